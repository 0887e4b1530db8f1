#pragma once
// I-7044, I-7050 and I-7055: 8 digital outputs and 4, 7 or 8 digital inputs with counters.
// One block reads the I/O state ("$AA6", outputs in the low byte, inputs in the high
// byte), one block per input reads its counter ("#AAN"). Outputs are written together
// ("@AA" + two hex digits); a write to a counter clears it ("$AACN").
#include "drivers/dcon/DCONDevice.h"

namespace zorvu {

enum TI7050Type : uint8_t { tI7044 = 0, tI7050 = 1, tI7055 = 2 };

class TI7050Device : public TDCONDevice {
 public:
  static int InputCount(TI7050Type AType);
  TI7050Type I7050() const { return FI7050; }
  void SetI7050(TI7050Type AValue);
  uint16_t DI() const { return FDI; }

  bool ParseAnswer(TDCONBlock* ABlock, const std::string& AReply, uint16_t& AQuality) override;
  std::string MakeReadRequest(TDCONBlock* ABlock) override;
  std::string MakeWriteRequest(TDCONBlock* ABlock) override;
  void SetBlockQuality(TBlock* ABlock, uint16_t AQuality) override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::string GetDeviceTypeString() const override { return "I7055"; }
  void InitDefaults() override;
  void ProcessWriteTasks() override;
  void Start(bool AManual) override;

  void RebuildTags() override;
  void CreateTags() override;
  void CreateBlocks() override;
  void UpdateIOTags();

 protected:
  void AssignModel(const TDCONDevice& ASource) override;
  void LoadModel(const pugi::xml_node& ANode) override;
  void SaveModel(INode& ANode) const override;

 private:
  // The blocks' commands.
  enum : uint16_t { CmdReadIO = 1, CmdReadCounter = 2, CmdClearCounter = 3, CmdWriteDO = 5 };
  void AddInput(int AInput);
  bool InGroup(const TTag* ATag, const char* AName) const;
  uint16_t FDI = 0;
  uint8_t FDO = 0;
  TI7050Type FI7050 = tI7044;
};

}  // namespace zorvu
