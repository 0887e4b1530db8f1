#pragma once
// TIVTM7Device: the IVTM-7M thermohygrometer. One read block, one ASCII register-read
// request, four measured values (temperature, humidity, supply voltage, air pressure) as
// read-only tags. It takes no writes.
#include <cstdint>
#include <memory>
#include <string>

#include "model/Blocks.h"
#include "model/DevicesUnit.h"

namespace zorvu {

class TIVTM7Block : public TBlock {};

class TIVTM7Device : public TDevice {
 public:
  uint16_t ID() const { return FID; }
  void SetID(uint16_t AValue) { FID = AValue; }
  // The address of the next request: the ID tag's value.
  uint16_t Address() const;

  void Assign(const TDevice& ASource) override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::unique_ptr<TTag> CreateTag() override;
  std::string GetIDString() const override { return std::to_string(FID); }
  std::string GetDeviceTypeString() const override { return "ИВТМ-7М"; }
  void CreateSystemTags() override;
  void InitSystemTags() override;
  void InitDefaults() override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void SaveSettings(INode& ANode) const override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  void SendWriteBlock() override {}
  void ProcessAnswer() override;
  bool CheckConnection() override;
  TBlock* GetTestBlock() override;
  bool CheckTestAnswer(int AIndex) override;
  void ProcessSystemTags() override;
  void UpdateTagsNames() override;
  bool TakesWriteTasks() const override { return false; }

  void RebuildTags();
  void ProcessBlockTags();
  void BlockDisabled(TBlock* ABlock) override;
  void ApplyFailValues();

 private:
  void FailExchange(TBlock* ABlock, uint16_t AQuality);
  void SetAllQuality(uint16_t AQuality);
  uint16_t FID = 1;
};

// Registers the IVTM-7M kind with the device factory (called once at program start-up).
void RegisterIvtmDeviceKind();

}  // namespace zorvu
