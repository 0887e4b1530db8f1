#pragma once
// I-7042 and I-7043/I-7045: 13 or 16 digital outputs. One block reads the output state
// ("@AA"); a write sets all outputs at once ("@AA" + four hex digits), starting from the
// state last read or confirmed.
#include "drivers/dcon/DCONDevice.h"

namespace zorvu {

enum TI7043Type : uint8_t { tI7042 = 0, tI7043 = 1 };

class TI7043Device : public TDCONDevice {
 public:
  static int ChannelCount(TI7043Type AType) { return AType == tI7042 ? 13 : 16; }
  TI7043Type I7043() const { return FI7043; }
  void SetI7043(TI7043Type AValue);
  uint16_t DOState() const { return FDOState; }

  bool ParseAnswer(TDCONBlock* ABlock, const std::string& AReply, uint16_t& AQuality) override;
  std::string MakeReadRequest(TDCONBlock* ABlock) override;
  std::string MakeWriteRequest(TDCONBlock* ABlock) override;
  void SetBlockQuality(TBlock* ABlock, uint16_t AQuality) override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::string GetDeviceTypeString() const override { return "I7043"; }
  void InitDefaults() override;
  void ProcessWriteTasks() override;

  void RebuildTags() override;
  void CreateTags() override;
  void CreateBlocks() override;
  void UpdateDOTags();

 protected:
  void AssignModel(const TDCONDevice& ASource) override;
  void LoadModel(const pugi::xml_node& ANode) override;
  void SaveModel(INode& ANode) const override;

 private:
  // The blocks' commands.
  enum : uint16_t { CmdReadDO = 4, CmdWriteDO = 5 };
  uint16_t FDOState = 0;
  uint16_t FDO = 0;
  TI7043Type FI7043 = tI7043;
};

}  // namespace zorvu
