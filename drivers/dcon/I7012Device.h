#pragma once
// I-7012: one analog input ("#AA"), one digital input with the two outputs ("@AADI"), an
// event counter ("@AARE", cleared by "@AACE") and two digital outputs ("@AADO" + two hex
// digits). The analog input is always read in engineering units.
#include "drivers/dcon/DCONDevice.h"

namespace zorvu {

class TI7012Device : public TDCONDevice {
 public:
  uint8_t DOState() const { return FDOState; }

  bool ParseAnswer(TDCONBlock* ABlock, const std::string& AReply, uint16_t& AQuality) override;
  std::string MakeReadRequest(TDCONBlock* ABlock) override;
  std::string MakeWriteRequest(TDCONBlock* ABlock) override;
  void SetBlockQuality(TBlock* ABlock, uint16_t AQuality) override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::string GetDeviceTypeString() const override { return "I7012"; }
  void InitDefaults() override;
  void ProcessWriteTasks() override;
  void Start(bool AManual) override;

  void RebuildTags() override;
  void CreateTags() override;
  void CreateBlocks() override;
  void UpdateDOTags();

 private:
  // The blocks' commands.
  enum : uint16_t { CmdReadAI = 0, CmdReadDIDO = 9, CmdReadCounter = 10, CmdClearCounter = 11, CmdWriteDO = 12 };
  TDCONBlock* FAIBlock = nullptr;
  TDCONBlock* FDIDOBlock = nullptr;
  TDCONBlock* FCounterBlock = nullptr;
  uint8_t FDOState = 0;
  uint8_t FDOWrite = 0;
};

}  // namespace zorvu
