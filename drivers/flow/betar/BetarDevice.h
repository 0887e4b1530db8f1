#pragma once
// The Betar water meters ("СХВЭ/СГВЭ"): TBetarDevice, the protocol base on the parameter
// device, and TBetarWaterDevice, the meter: one block "Состояние" with the forward and
// reverse counters and the seconds of magnetic influence. Nothing is writable.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/ParamsDevice.h"

namespace zorvu {

class TBetarParam : public TParam {
 public:
  TBetarParam(const char* AName, const char* AGroup, const char* ADescription, uint16_t AType, int32_t AIndex)
      : TParam(AName, AGroup, ADescription, AType, AIndex, true, false) {}
};

class TBetarBlock : public TParamBlock {};

class TBetarTag : public TParamTag {
 public:
  std::unique_ptr<TTag> CloneSelf() const override;
};

class TBetarDevice : public TParamsDevice {
 public:
  uint32_t ID() const { return FID; }
  void SetID(uint32_t AValue) { FID = AValue; }

  void Assign(const TDevice& ASource) override;
  std::string GetIDString() const override { return std::to_string(FID); }
  TSystemTagSet SystemTagSet() const override { return {.IDType = varLongWord}; }
  Value IDTagInitial() const override { return Value(FID); }
  void InitDefaults() override;
  void SaveSettings(INode& ANode) const override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TBetarTag>(); }
  Value GetIDTagValue() const override;
  // The meter has no writable parameter.
  void SendWriteRequest(TChannelTask*, TBlock*, int) override {}
  bool TakesWriteTasks() const override { return false; }

  // The framing checks with their texts logged: the offset of the answer in the reply and
  // 192, or -1 and the failure's quality.
  virtual int CheckAnswer(std::span<const uint8_t> AReply, size_t AExpectedSize, uint16_t& AQuality);

 protected:
  // The network number of the next request: the ID tag's value.
  uint32_t Number() const;

 private:
  uint32_t FID = 1;
};

class TBetarWaterDevice : public TBetarDevice {
 public:
  void InitDefaults() override;
  std::string GetDeviceTypeString() const override { return "СХВЭ/СГВЭ"; }
  bool CheckTestAnswer(int AIndex) override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  uint16_t ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  void CreateParams() override;
  // Also refuses the answer of a meter with another number.
  int CheckAnswer(std::span<const uint8_t> AReply, size_t AExpectedSize, uint16_t& AQuality) override;
};

}  // namespace zorvu
