#pragma once
// The UPI tag, the request blocks of a UPI device and the planning that packs the device's
// value tags into as few blocks as the concentrator's longest reply (L) allows: current
// values by meter under a 64-bit parameter mask ((L - 16) div 4 per block), counters by
// command, period index and tariff over channel ranges ((L - 16) div 4, since reset
// (L - 16) div 10).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/meters2/upi/UpiCodec.h"
#include "model/Blocks.h"
#include "model/TagsUnit.h"

namespace zorvu {

class TUpiChannel;

class TUPITag : public TSimpleTag {
 public:
  enum TValueType : uint8_t { vtCurrent = 0, vtCounter = 1 };
  TUPITag();
  int ParamIndex = 0;
  int DataIndex = 0;
  uint16_t ChannelNumber = 1;
  uint16_t DeviceNumber = 1;
  uint16_t Command = upi::fnSinceReset;
  TValueType VauleType = vtCurrent;
  uint8_t Tariff = 0;
  // Takes a channel of the concentrator's structure: its name (dots made underscores) and
  // the numbers that read it.
  void BindParam(const TUpiChannel& AChannel);

  void Assign(const TTag& ASource) override;
  std::unique_ptr<TTag> CloneSelf() const override;
  std::string MakeCSVTagFields() const override;
  std::string MakeCSVScaleFields() const override { return {}; }
  bool ApplyCSVField(const std::string& AName, const std::string& AValue, const TGroupList* AGroups) override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
};

class TUPIBlock;
using TUpiCommandFunction = std::function<uint16_t(TUPIBlock& ABlock, const upi::TResponse& AResponse)>;

class TUPIBlock : public TBlock {
 public:
  explicit TUPIBlock(uint16_t AFunction) : FFunc(AFunction) {}
  uint16_t Func() const { return FFunc; }
  uint16_t ControlCode() const { return FControlCode; }
  const TUpiCommandFunction& CmdFunction() const { return FCmdFunction; }
  void SetCmdFunction(TUpiCommandFunction AValue) { FCmdFunction = std::move(AValue); }
  virtual size_t GetDataSize() const { return 0; }
  virtual upi::TBytes FillData() const { return {}; }
  // The request; a repeat resends the stored control code.
  upi::TBytes MakeRequest(uint8_t AAddress, bool ARepeat);
  upi::TResponse CheckPacket(const upi::TBytes& AReply, uint8_t AAddress);

 private:
  uint16_t FFunc;
  uint16_t FControlCode = 0;
  TUpiCommandFunction FCmdFunction;
};

class TUpiPasswordBlock : public TUPIBlock {
 public:
  explicit TUpiPasswordBlock(std::function<std::string()> APassword)
      : TUPIBlock(upi::fnPassword), FPassword(std::move(APassword)) {}
  size_t GetDataSize() const override { return upi::PasswordLength; }
  upi::TBytes FillData() const override { return upi::PasswordPayload(FPassword ? FPassword() : std::string()); }

 private:
  std::function<std::string()> FPassword;
};

// A value block: each period the smallest of its tags' (compared unsigned).
class TReadDataBlock : public TUPIBlock {
 public:
  using TUPIBlock::TUPIBlock;
  void Start() override;
};

class TCurrentValuesBlock : public TReadDataBlock {
 public:
  explicit TCurrentValuesBlock(uint16_t ADeviceNum) : TReadDataBlock(upi::fnCurrent), FDeviceNum(ADeviceNum) {}
  uint16_t DeviceNum() const { return FDeviceNum; }
  uint64_t Mask() const { return FBitMask; }
  uint8_t ParamsCount() const { return FParamsCount; }
  // A tag of parameter 1..64; the caller refuses the others.
  void AddTag(TTag* ATag) override;
  size_t GetDataSize() const override { return 14; }
  upi::TBytes FillData() const override { return upi::CurrentValuesPayload(FDeviceNum, FBitMask); }
  void Start() override;

 private:
  uint64_t FBitMask = 0;
  uint16_t FDeviceNum;
  uint8_t FParamsCount = 0;
};

class TCounterFromStartValuesBlock : public TReadDataBlock {
 public:
  TCounterFromStartValuesBlock(uint16_t AFunction, uint16_t AChan, uint8_t ATariff);
  uint16_t Chan() const { return FChan; }
  uint16_t ChanCount() const { return FChanCount; }
  uint8_t Tariff() const { return FTariff; }
  void AddTag(TTag* ATag) override;
  size_t GetDataSize() const override { return 6; }
  upi::TBytes FillData() const override { return upi::SinceResetPayload(FChan, FChanCount, FTariff); }
  void Start() override;

 protected:
  uint16_t FChan;
  uint16_t FChanCount = 0;
  uint8_t FTariff;
};

class TCounterValuesBlock : public TCounterFromStartValuesBlock {
 public:
  TCounterValuesBlock(uint16_t AFunction, uint16_t AChan, uint16_t ADataIndex, uint8_t ATariff)
      : TCounterFromStartValuesBlock(AFunction, AChan, ATariff), FDataIndex(ADataIndex) {}
  uint16_t DataIndex() const { return FDataIndex; }
  size_t GetDataSize() const override { return 8; }
  upi::TBytes FillData() const override { return upi::CounterPayload(FChan, FChanCount, FDataIndex, FTariff); }

 private:
  uint16_t FDataIndex;
};

// Planning over the device's tags in their list order; the blocks come out started. Log:
// the lines the planning has to say (a refused tag, no room for a value).
struct TUpiPlan {
  std::vector<std::unique_ptr<TUPIBlock>> Blocks;
  std::vector<std::string> Log;
};
TUpiPlan PlanCurrentValues(const std::vector<TUPITag*>& ATags, uint16_t AReplyLength);
// ASinceReset: the tags of command 0x85; otherwise those of the other commands.
TUpiPlan PlanCounters(const std::vector<TUPITag*>& ATags, uint16_t AReplyLength, bool ASinceReset);

}  // namespace zorvu
