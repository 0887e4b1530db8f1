#pragma once
// The sixteen SET/PSCh/SEB models: each fixes its kind through the model table and has its
// own class, so that a device's class always matches its kind.
#include "drivers/meters/set/SetDevice.h"

namespace zorvu {

template <TDeviceType K>
class TSetModelOf : public TSetCounter {
 public:
  TSetModelOf() : TSetCounter(K, SetModel(K)->MaxRowsCount, SetModel(K)->MaxInSize) {}
  std::string GetDeviceTypeString() const override { return SetModel(K)->Caption; }
};

#define ZORVU_SET_MODEL(Class, Kind)                                        \
  class Class : public TSetModelOf<Kind> {                                  \
   public:                                                                  \
    std::unique_ptr<TDevice> CloneSelf() const override;                    \
  }
ZORVU_SET_MODEL(TPSch4TM05, dtPSCh405);
ZORVU_SET_MODEL(TPSch4TM05M, dtPSCh405M);
ZORVU_SET_MODEL(TPSch4TM05D, dtPSCh405D);
ZORVU_SET_MODEL(TPSch4TM05MD, dtPSCh405MD);
ZORVU_SET_MODEL(TPSch4TM05MK, dtPSCh405MK);
ZORVU_SET_MODEL(TPSch4TM05MN, dtPSCh405MN);
ZORVU_SET_MODEL(TSet4TM02M, dtSet4TM02M);
ZORVU_SET_MODEL(TSet4TM03M, dtSet4TM03M);
ZORVU_SET_MODEL(TSeb1TM01, dtSeb1TM01);
ZORVU_SET_MODEL(TSeb1TM02, dtSeb1TM02);
ZORVU_SET_MODEL(TSeb1TM02M, dtSeb1TM02M);
ZORVU_SET_MODEL(TSeb1TM03, dtSeb1TM03);
#undef ZORVU_SET_MODEL

// The first SET-4TM models speak the one-byte address form only.
#define ZORVU_SET_SHORT_MODEL(Class, Kind)                                  \
  class Class : public TSetModelOf<Kind> {                                  \
   public:                                                                  \
    std::unique_ptr<TDevice> CloneSelf() const override;                    \
    void LoadCounterSettings(const pugi::xml_node& ANode) override;         \
  }
ZORVU_SET_SHORT_MODEL(TSet4TM01, dtSet4TM01);
ZORVU_SET_SHORT_MODEL(TSet4TM02, dtSet4TM02);
ZORVU_SET_SHORT_MODEL(TSet4TM03, dtSet4TM03);
#undef ZORVU_SET_SHORT_MODEL

// No transformer-ratio block: energies are scaled with ratios 1; its own power scales.
class TSeb1TM02D : public TSetModelOf<dtSeb1TM02D> {
 public:
  TSeb1TM02D();
  std::unique_ptr<TDevice> CloneSelf() const override;
  TBlock* GetNextBlock() override;
};

}  // namespace zorvu
