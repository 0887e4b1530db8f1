#pragma once
// I-7041, I-7053 and I-7052: 14, 16 or 8 digital inputs, each with a counter. One block
// reads the input state ("$AA6"), one block per channel reads its counter ("#AAN"); any
// write to a counter clears it on the module ("$AACN").
#include "drivers/dcon/DCONDevice.h"

namespace zorvu {

enum TI7041Type : uint8_t { tI7041 = 0, tI7053 = 1, tI7052 = 2 };

class TI7041Device : public TDCONDevice {
 public:
  static int ChannelCount(TI7041Type AType);
  TI7041Type I7041() const { return FI7041; }
  // Changes the model: DI/COUNTER pairs appended or removed at the end, blocks made anew.
  void SetI7041(TI7041Type AValue);

  bool ParseAnswer(TDCONBlock* ABlock, const std::string& AReply, uint16_t& AQuality) override;
  std::string MakeReadRequest(TDCONBlock* ABlock) override;
  std::string MakeWriteRequest(TDCONBlock* ABlock) override;
  void SetBlockQuality(TBlock* ABlock, uint16_t AQuality) override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::string GetDeviceTypeString() const override { return "I7041"; }
  void InitDefaults() override;
  void ProcessWriteTasks() override;

  void RebuildTags() override;
  void CreateTags() override;
  void CreateBlocks() override;

 protected:
  void AssignModel(const TDCONDevice& ASource) override;
  void LoadModel(const pugi::xml_node& ANode) override;
  void SaveModel(INode& ANode) const override;

 private:
  // The blocks' commands.
  enum : uint16_t { CmdReadDI = 1, CmdReadCounter = 2, CmdClearCounter = 3 };
  void AddChannel(int AChannel);
  TI7041Type FI7041 = tI7041;
};

}  // namespace zorvu
