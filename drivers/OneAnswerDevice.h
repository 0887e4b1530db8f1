#pragma once
// TOneAnswerDevice: an instrument asked by one fixed request on one read block, whose answer
// fills the kind's tags in the group "AI" by position (the VSE flow meter, the IVTM-7M); the
// file may rename and retype them. The kinds differ only in the request, the answer's
// decoding and the tag table.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "model/Blocks.h"
#include "model/DevicesUnit.h"

namespace zorvu {

struct TFixedTagRow {
  const char* Name;
  const char* Description;
  TVarType Type;
};

class TOneAnswerDevice : public TDevice {
 public:
  uint16_t ID() const { return FID; }
  void SetID(uint16_t AValue) { FID = AValue; }
  // The address of the next request: the ID tag's value.
  uint16_t Address() const;

  void Assign(const TDevice& ASource) override;
  std::unique_ptr<TTag> CreateTag() override;
  std::string GetIDString() const override { return std::to_string(FID); }
  TSystemTagSet SystemTagSet() const override;
  Value IDTagInitial() const override { return Value(FID); }
  void LoadSettings(const pugi::xml_node& ANode) override;
  void SaveSettings(INode& ANode) const override;
  void AnswerAccepted(TBlock* ABlock) override;
  // A block disabled meanwhile is not asked again.
  bool RetryAllowed(TBlock* ABlock) override { return ABlock->GetEnable(); }
  void BlockFailed(TBlock* ABlock, uint16_t AQuality) override;
  void MarkLinkLost(uint16_t AQuality) override;
  TBlock* GetTestBlock() override;
  bool TakesWriteTasks() const override { return false; }
  void BlockDisabled(TBlock* ABlock) override;

  // Drops every group and tag and makes the group "AI" with the kind's tags.
  void RebuildTags();
  void ApplyFailValues();

 protected:
  // ATags: the kind's tags in answer order. AAllGoodOnAnswer: a good answer makes every tag
  // good (otherwise the decoding sets each value's quality).
  TOneAnswerDevice(std::span<const TFixedTagRow> ATags, bool AAllGoodOnAnswer)
      : FTagRows(ATags), FAllGoodOnAnswer(AAllGoodOnAnswer) {}
  // The kind's defaults: its type, one read block of ABlock, the tags.
  void InitOneAnswerDefaults(TDeviceType AType, std::unique_ptr<TBlock> ABlock);
  void SetAllQuality(uint16_t AQuality);

 private:
  std::span<const TFixedTagRow> FTagRows;
  bool FAllGoodOnAnswer;
  uint16_t FID = 1;
};

}  // namespace zorvu
