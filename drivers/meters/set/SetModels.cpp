/*
 * Provides the model table by kind, the per-class clone methods, the short-ID settings loaders,
 * the dtSeb1TM02D specifics and the factory that builds a device from its kind. SetModel indexes
 * the table by the kind's offset from dtPSCh405, so the table order must follow the kinds one for
 * one. Clone and the factory both create devices through MakeDevice. Cloning then copies the
 * source's state through Assign.
 */
#include "drivers/meters/set/SetModels.h"

namespace zorvu {

namespace {

// By kind 25..40; the caption of kind 39 ends in a Latin M.
constexpr TSetModel kModels[] = {
    {dtPSCh405, "ПСЧ-4ТМ.05", 4096, 93},     {dtPSCh405M, "ПСЧ-4ТМ.05М", 8192, 93},
    {dtPSCh405D, "ПСЧ-4ТМ.05Д", 8192, 93},   {dtPSCh405MD, "ПСЧ-4ТМ.05МД", 8192, 93},
    {dtPSCh405MK, "ПСЧ-4ТМ.05МК", 8192, 93}, {dtPSCh405MN, "ПСЧ-4ТМ.05МН", 8192, 93},
    {dtSet4TM01, "СЭТ-4ТМ.01", 8192, 16},    {dtSet4TM02, "СЭТ-4ТМ.02", 8192, 24},
    {dtSet4TM03, "СЭТ-4ТМ.03", 8192, 93},    {dtSet4TM02M, "СЭТ-4ТМ.02М", 8192, 93},
    {dtSet4TM03M, "СЭТ-4ТМ.03М", 8192, 93},  {dtSeb1TM01, "СЭБ-1ТМ.01", 4096, 93},
    {dtSeb1TM02, "СЭБ-1ТМ.02", 4096, 93},    {dtSeb1TM02D, "СЭБ-1ТМ.02Д", 8192, 93},
    {dtSeb1TM02M, "СЭБ-1ТМ.02M", 8192, 93},  {dtSeb1TM03, "СЭБ-1ТМ.03", 8192, 93},
};

// Builds a fresh device of the concrete class, then copies settings and tags from the source
// through Assign.
template <class T>
std::unique_ptr<TDevice> Clone(const TDevice& ASource) {
  auto device = MakeDevice<T>();
  device->Assign(ASource);
  return device;
}

}  // namespace

// Kinds outside 25..40 give nullptr. Inside that range the table entry sits at the kind minus
// dtPSCh405, so dtSet4TM01 maps to index 6.
const TSetModel* SetModel(TDeviceType AKind) {
  if (AKind < dtPSCh405 || AKind > dtSeb1TM03) return nullptr;
  return &kModels[AKind - dtPSCh405];
}

// Each concrete model clones itself as its own class, keeping its kind and overrides.
#define ZORVU_SET_CLONE(Class) \
  std::unique_ptr<TDevice> Class::CloneSelf() const { return Clone<Class>(*this); }
ZORVU_SET_CLONE(TPSch4TM05)
ZORVU_SET_CLONE(TPSch4TM05M)
ZORVU_SET_CLONE(TPSch4TM05D)
ZORVU_SET_CLONE(TPSch4TM05MD)
ZORVU_SET_CLONE(TPSch4TM05MK)
ZORVU_SET_CLONE(TPSch4TM05MN)
ZORVU_SET_CLONE(TSet4TM01)
ZORVU_SET_CLONE(TSet4TM02)
ZORVU_SET_CLONE(TSet4TM03)
ZORVU_SET_CLONE(TSet4TM02M)
ZORVU_SET_CLONE(TSet4TM03M)
ZORVU_SET_CLONE(TSeb1TM01)
ZORVU_SET_CLONE(TSeb1TM02)
ZORVU_SET_CLONE(TSeb1TM02D)
ZORVU_SET_CLONE(TSeb1TM02M)
ZORVU_SET_CLONE(TSeb1TM03)
#undef ZORVU_SET_CLONE

#define ZORVU_SET_SHORT_LOAD(Class)                                  \
  void Class::LoadCounterSettings(const pugi::xml_node& ANode) {     \
    TSetCounter::LoadCounterSettings(ANode);                         \
    if (ID() > 255) SetID(0);                                        \
    SetExtendedID(false);                                            \
  }
ZORVU_SET_SHORT_LOAD(TSet4TM01)
ZORVU_SET_SHORT_LOAD(TSet4TM02)
ZORVU_SET_SHORT_LOAD(TSet4TM03)
#undef ZORVU_SET_SHORT_LOAD

TSeb1TM02D::TSeb1TM02D() {
  // These scale factors reach the decoders through Scale. Every other model leaves them at 0.0.
  FKc = 10.0;
  FCi = 10.0;
}

// Sets Kn and Ki to 1.0 before each block choice, so energies never wait for those ratios and are
// scaled by 1.
TBlock* TSeb1TM02D::GetNextBlock() {
  if (FKnTag) FKnTag->SetValue(Value(1.0));
  if (FKiTag) FKiTag->SetValue(Value(1.0));
  return TSetCounter::GetNextBlock();
}

// One model class per kind. Any other kind gives nullptr, matching SetModel.
std::unique_ptr<TDevice> CreateSetCounter(TDeviceType AKind) {
  switch (AKind) {
    case dtPSCh405: return MakeDevice<TPSch4TM05>();
    case dtPSCh405M: return MakeDevice<TPSch4TM05M>();
    case dtPSCh405D: return MakeDevice<TPSch4TM05D>();
    case dtPSCh405MD: return MakeDevice<TPSch4TM05MD>();
    case dtPSCh405MK: return MakeDevice<TPSch4TM05MK>();
    case dtPSCh405MN: return MakeDevice<TPSch4TM05MN>();
    case dtSet4TM01: return MakeDevice<TSet4TM01>();
    case dtSet4TM02: return MakeDevice<TSet4TM02>();
    case dtSet4TM03: return MakeDevice<TSet4TM03>();
    case dtSet4TM02M: return MakeDevice<TSet4TM02M>();
    case dtSet4TM03M: return MakeDevice<TSet4TM03M>();
    case dtSeb1TM01: return MakeDevice<TSeb1TM01>();
    case dtSeb1TM02: return MakeDevice<TSeb1TM02>();
    case dtSeb1TM02D: return MakeDevice<TSeb1TM02D>();
    case dtSeb1TM02M: return MakeDevice<TSeb1TM02M>();
    case dtSeb1TM03: return MakeDevice<TSeb1TM03>();
    default: return nullptr;
  }
}

}  // namespace zorvu
