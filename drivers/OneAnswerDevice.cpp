#include "drivers/OneAnswerDevice.h"

#include "drivers/FixedTagsDevice.h"
#include "foundation/Clock.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "model/ProgressUnit.h"
#include "model/Quality.h"

namespace zorvu {

void TOneAnswerDevice::InitOneAnswerDefaults(TDeviceType AType, std::unique_ptr<TBlock> ABlock) {
  FMaxReceiveSize = 100;
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_POLL_SWITCH;
  FDeviceType = AType;
  FID = 1;
  RebuildTags();
  FReadBlocks->Clear();
  FReadBlocks->Add(std::move(ABlock));
}

void TOneAnswerDevice::RebuildTags() {
  RemoveAllGroups();
  FTags->Clear();
  std::unique_ptr<TGroup> group = CreateGroup(nullptr);
  group->SetName("AI");
  TGroup* raw = group.get();
  FGroups->Add(std::move(group));
  for (const TFixedTagRow& row : FTagRows) {
    std::unique_ptr<TTag> tag = CreateTag();
    tag->SetName(row.Name);
    tag->SetDescription(row.Description);
    tag->SetvType(row.Type);
    tag->SetAccessType(atRead);
    tag->SetGroup(raw);
    tag->InitValues(row.Type == varSingle ? Value(0.0f) : Value(uint32_t{0}));
    AddTag(std::move(tag));
  }
}

std::unique_ptr<TTag> TOneAnswerDevice::CreateTag() { return std::make_unique<TSimpleTag>(); }

// The ID tag has sixteen bits, as the address setting: every address the instrument takes
// can be set. These kinds have no reserve period of their own and announce block tags on a
// change only.
TDevice::TSystemTagSet TOneAnswerDevice::SystemTagSet() const {
  return {.IDType = varWord, .BlockTags = true, .BlockRules = {.ApplyResPeriod = false, .FireEveryPass = false}};
}

uint16_t TOneAnswerDevice::Address() const {
  return static_cast<uint16_t>(AddressFromIDTag(FIDTag, FID, 0xFFFF));
}

void TOneAnswerDevice::Assign(const TDevice& ASource) {
  TDevice::Assign(ASource);
  const auto* source = dynamic_cast<const TOneAnswerDevice*>(&ASource);
  if (!source || source->FDeviceType != FDeviceType) return;
  FID = source->FID;
  if (!FReadBlocks->IsEmpty() && !source->FReadBlocks->IsEmpty())
    FReadBlocks->GetItem(0)->Assign(*source->FReadBlocks->GetItem(0));
  CreateBlocksGroups();
  RebuildTags();
  AssignTagsByPosition(*this, *source);
}

// A good answer marks the line connected (the engine's step) and the tags' fail values.
void TOneAnswerDevice::AnswerAccepted(TBlock* ABlock) {
  ABlock->SetTryCounter(0);
  ABlock->SetLastPollTime(static_cast<int64_t>(GetTickCountMs()));
  ABlock->SetFail(false);
  if (FAllGoodOnAnswer) SetAllQuality(QualityGood);
  ApplyFailValues();
  TDevice::AnswerAccepted(ABlock);
}

void TOneAnswerDevice::BlockFailed(TBlock* ABlock, uint16_t AQuality) {
  SetBlockFail(ABlock, AQuality);
  MarkLinkLost(AQuality);
}

void TOneAnswerDevice::SetAllQuality(uint16_t AQuality) {
  for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->SetQuality(AQuality);
}

void TOneAnswerDevice::ApplyFailValues() { ApplyFixedTagsFailValues(*this); }

// Every tag comes from the one answer.
void TOneAnswerDevice::MarkLinkLost(uint16_t AQuality) {
  SetAllQuality(AQuality);
  ApplyFailValues();
}

TBlock* TOneAnswerDevice::GetTestBlock() {
  return GetChannel(1) && !FReadBlocks->IsEmpty() ? FReadBlocks->GetItem(0) : nullptr;
}

void TOneAnswerDevice::BlockDisabled(TBlock* ABlock) {
  ABlock->SetLastPollTime(0);
  SetAllQuality(QualityUncertain);
  ApplyFailValues();
}

// An address the file cannot mean refuses the device. The tags are known by position: each
// takes its element's settings as they stand (the group is the device's own "AI"), and so
// does the block, its name included.
void TOneAnswerDevice::LoadSettings(const pugi::xml_node& ANode) {
  RebuildTags();
  TDevice::LoadSettings(ANode);
  FID = static_cast<uint16_t>(GetXmlIntAttribute(ANode, "id", 1, 0, 0xFFFF));
  int index = 0;
  for (pugi::xml_node element : ANode.child("tags").children()) {
    if (index >= FTags->Count()) break;
    TTag* tag = FTags->GetItem(index++);
    tag->LoadSettings(element);
    StepProgress();
  }
  if (pugi::xml_node element = ANode.child("blocks").first_child(); element && !FReadBlocks->IsEmpty()) {
    FReadBlocks->GetItem(0)->LoadSettings(element);
  }
  CreateBlocksGroups();
}

void TOneAnswerDevice::SaveSettings(INode& ANode) const {
  TDevice::SaveSettings(ANode);
  ANode.AppendNumber("id", Value(FID));
  if (INodePtr blocks = ANode.AppendArray("blocks")) {
    for (int i = 0; i < FReadBlocks->Count(); ++i)
      if (INodePtr node = blocks->AppendNode("block")) FReadBlocks->GetItem(i)->SaveSettings(*node);
  }
  if (INodePtr tags = ANode.AppendArray("tags")) {
    for (int i = 0; i < FTags->Count(); ++i) {
      if (INodePtr node = tags->AppendNode("tag")) FTags->GetItem(i)->SaveSettings(*node);
      StepProgress();
    }
  }
}

}  // namespace zorvu
