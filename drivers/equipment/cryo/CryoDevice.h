#pragma once
// TCryoPump ("kdcppump"): a KDCP-IC cryopump controller on a serial line. Every parameter
// has its command text and the decoder of its answer; the status parameters share one
// read of the status word. Set points, valves, the motor and the regeneration commands are
// written; a regeneration command goes out only for a written true.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "drivers/equipment/cryo/CryoCodec.h"
#include "model/ParamsDevice.h"

namespace zorvu {

class TCryoParam : public TParam {
 public:
  TCryoParam(std::string AName, std::string AGroupName, std::string ADescription, std::string ACommand,
             bool AReadOnly, uint16_t AType, int32_t AIndex);
  const std::string& Command() const { return FCommand; }

 private:
  std::string FCommand;
};

class TCryoBlock : public TParamBlock {
 public:
  cryo::TDecoder CmdFunction = cryo::TDecoder::Write;
};

class TCryoTag : public TParamTag {
 public:
  std::unique_ptr<TTag> CloneSelf() const override;
};

class TCryoDevice : public TParamsDevice {
 public:
  uint8_t ID() const { return FID; }
  void SetID(uint8_t AValue) { FID = AValue; }
  virtual std::string GetAddressPrefix() const = 0;

  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TCryoTag>(); }
  Value GetIDTagValue() const override { return Value(FID); }
  void InitDefaults() override;
  void Assign(const TDevice& ASource) override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void SaveSettings(INode& ANode) const override;

  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  uint16_t ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  bool CheckTestAnswer(int AIndex) override;

 protected:
  // Decodes a reply text into the block's tags; the quality.
  uint16_t Decode(TCryoBlock& ABlock, const std::string& AText);

 private:
  uint8_t FID = 1;
};

class TCryoPump : public TCryoDevice {
 public:
  void InitDefaults() override;
  void CreateParams() override;
  std::string GetDeviceTypeString() const override { return "Крионасос KDCP-IC"; }
  std::string GetAddressPrefix() const override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  // Builds the write frame of the tag's value into its parameter's write block.
  TBlock* GetTagWriteBlock(TParamTag* ATag) override;
  void SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) override;

  // The request text of a write of that value (address prefix included); raises with the
  // reason when it cannot be written: TValueRefused for a value the command has no code for.
  std::string WriteText(const TCryoParam& AParam, const Value& AValue) const;
  // Reported as it is, not as a frame that failed to build.
  class TValueRefused : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };
};

}  // namespace zorvu
