#pragma once
// I-7017 family: 8, 10 or 20 analog inputs read with one "#AA" command, in engineering
// units or as hex words. Input only: the module takes no writes.
#include "drivers/dcon/DCONDevice.h"

namespace zorvu {

enum TI7017Type : uint8_t { I7017CRF = 0, I7017Z10 = 1, I7017Z20 = 2 };

class TI7017Device : public TDCONDevice {
 public:
  static int ChannelCount(TI7017Type AType);
  TI7017Type I7017() const { return FI7017; }
  // A plain field: a changed model takes effect when the device is loaded or copied.
  void SetI7017(TI7017Type AValue) { FI7017 = AValue; }

  bool ParseAnswer(TDCONBlock* ABlock, const std::string& AReply, uint16_t& AQuality) override;
  std::string MakeReadRequest(TDCONBlock* ABlock) override;
  std::string MakeWriteRequest(TDCONBlock*) override { return {}; }
  void SetBlockQuality(TBlock* ABlock, uint16_t AQuality) override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::string GetDeviceTypeString() const override { return "I7017"; }
  void InitDefaults() override;
  bool TakesWriteTasks() const override { return false; }

  void RebuildTags() override;
  void CreateTags() override;
  void CreateBlocks() override;

 protected:
  void AssignModel(const TDCONDevice& ASource) override;
  void LoadModel(const pugi::xml_node& ANode) override;
  void SaveModel(INode& ANode) const override;

 private:
  TI7017Type FI7017 = I7017CRF;
};

}  // namespace zorvu
