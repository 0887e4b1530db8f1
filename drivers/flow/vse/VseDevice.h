#pragma once
// TVSEDevice: the VSE flow meter ("ВСЭ И(БИ)-485"). One read block, one fixed request, three
// read-only tags by position: flow, volume and running time. It takes no writes: a client
// write is answered failed at once.
#include <cstdint>
#include <memory>
#include <string>

#include "model/Blocks.h"
#include "model/DevicesUnit.h"

namespace zorvu {

class TVSEBlock : public TBlock {};

class TVSEDevice : public TDevice {
 public:
  uint16_t ID() const { return FID; }
  void SetID(uint16_t AValue) { FID = AValue; }
  // The address of the next request: the ID tag's value.
  uint16_t Address() const;

  void Assign(const TDevice& ASource) override;
  std::unique_ptr<TDevice> CloneSelf() const override;
  std::unique_ptr<TTag> CreateTag() override;
  std::string GetIDString() const override { return std::to_string(FID); }
  std::string GetDeviceTypeString() const override { return "ВСЭ И(БИ)-485"; }
  TSystemTagSet SystemTagSet() const override;
  Value IDTagInitial() const override { return Value(FID); }
  void InitDefaults() override;
  void LoadSettings(const pugi::xml_node& ANode) override;
  void SaveSettings(INode& ANode) const override;
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override;
  // ---- the poll engine's protocol steps: the byte sum, the size, then the values
  TAnswerResult DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override;
  void AnswerAccepted(TBlock* ABlock) override;
  // A block disabled meanwhile is not asked again.
  bool RetryAllowed(TBlock* ABlock) override { return ABlock->GetEnable(); }
  void BlockFailed(TBlock* ABlock, uint16_t AQuality) override;
  void MarkLinkLost(uint16_t AQuality) override;
  TBlock* GetTestBlock() override;
  bool CheckTestAnswer(int AIndex) override;
  bool TakesWriteTasks() const override { return false; }
  void BlockDisabled(TBlock* ABlock) override;

  // Drops every group and tag and makes the group "AI" with the three tags.
  void CreateDefaultGroups();

 private:
  void SetAllQuality(uint16_t AQuality);
  uint16_t FID = 1;
};

}  // namespace zorvu
