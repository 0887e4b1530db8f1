#include "drivers/flow/vse/VseDevice.h"

#include <algorithm>

#include "drivers/FixedTagsDevice.h"
#include "drivers/flow/vse/VseCodec.h"
#include "foundation/Clock.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/ProgressUnit.h"
#include "model/Quality.h"

namespace zorvu {

namespace {

struct TVseTagInfo {
  const char* Name;
  const char* Description;
  TVarType Type;
};
// By position: the answer fills them in this order.
constexpr TVseTagInfo VseTags[] = {
    {"Expense", "Расход", varSingle},
    {"Volume", "Объем", varLongWord},
    {"Running", "Наработка", varSingle},
};
enum : int { kExpense = 0, kVolume = 1, kRunning = 2 };

}  // namespace

// ---------------------------------------------------------------- creation

void TVSEDevice::InitDefaults() {
  FMaxReceiveSize = 100;
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_POLL_SWITCH;
  FDeviceType = dtVSE;
  FID = 1;
  CreateDefaultGroups();
  FReadBlocks->Clear();
  FReadBlocks->Add(std::make_unique<TVSEBlock>());
}

void TVSEDevice::CreateDefaultGroups() {
  RemoveAllGroups();
  FTags->Clear();
  std::unique_ptr<TGroup> group = CreateGroup(nullptr);
  group->SetName("AI");
  TGroup* raw = group.get();
  FGroups->Add(std::move(group));
  for (const TVseTagInfo& info : VseTags) {
    std::unique_ptr<TTag> tag = CreateTag();
    tag->SetName(info.Name);
    tag->SetDescription(info.Description);
    tag->SetvType(info.Type);
    tag->SetAccessType(atRead);
    tag->SetGroup(raw);
    tag->InitValues(info.Type == varSingle ? Value(0.0f) : Value(uint32_t{0}));
    AddTag(std::move(tag));
  }
}

std::unique_ptr<TTag> TVSEDevice::CreateTag() { return std::make_unique<TSimpleTag>(); }

TDevice::TSystemTagSet TVSEDevice::SystemTagSet() const {
  return {.IDType = varWord, .BlockTags = true, .BlockRules = {.ApplyResPeriod = false, .FireEveryPass = false}};
}

uint16_t TVSEDevice::Address() const { return static_cast<uint16_t>(AddressFromIDTag(FIDTag, FID, 0xFFFF)); }

void TVSEDevice::Assign(const TDevice& ASource) {
  TDevice::Assign(ASource);
  const auto* source = dynamic_cast<const TVSEDevice*>(&ASource);
  if (!source) return;
  FID = source->FID;
  if (!FReadBlocks->IsEmpty() && !source->FReadBlocks->IsEmpty())
    FReadBlocks->GetItem(0)->Assign(*source->FReadBlocks->GetItem(0));
  CreateBlocksGroups();
  CreateDefaultGroups();
  AssignFixedTags(*this, *source);
}

std::unique_ptr<TDevice> TVSEDevice::CloneSelf() const {
  auto device = MakeDevice<TVSEDevice>();
  device->Assign(*this);
  return device;
}

// ---------------------------------------------------------------- exchange

void TVSEDevice::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  if (!ATask || !ABlock) return;
  const auto frame = vse::MakeRequest(Address());
  ArmTask(ATask, frame.data(), frame.size(), ABlock, false, AChannelIndex);
  QueueTask(ATask, AChannelIndex);
}

TAnswerResult TVSEDevice::DecodeAnswer(TBlock*, const std::vector<uint8_t>& AAnswer) {
  if (!vse::CheckVSESum(AAnswer)) {
    MessageString("Несовпадение контрольной суммы!");
    IncCounter(FBadTag);
    return TAnswerResult::Failed(TAnswerKind::BadCheck, QualityCommFailure);
  }
  const std::optional<vse::TValues> values = vse::DecodeAnswer(AAnswer);
  if (!values) {
    MessageString("Размер пакета недостаточен для разбора!");
    IncCounter(FBadTag);
    return TAnswerResult::Failed(TAnswerKind::WrongReply, QualityCommFailure);
  }
  FTags->GetItem(kExpense)->SetValue(Value(values->Expense));
  FTags->GetItem(kVolume)->SetValue(Value(values->Volume));
  if (values->Running) FTags->GetItem(kRunning)->SetValue(Value(*values->Running));
  return TAnswerResult::Good();
}

// A good answer marks the line connected (the engine's step) and every tag good.
void TVSEDevice::AnswerAccepted(TBlock* ABlock) {
  ABlock->SetTryCounter(0);
  ABlock->SetLastPollTime(static_cast<int64_t>(GetTickCountMs()));
  ABlock->SetFail(false);
  SetAllQuality(QualityGood);
  ApplyFixedTagsFailValues(*this);
  TDevice::AnswerAccepted(ABlock);
}

void TVSEDevice::BlockFailed(TBlock* ABlock, uint16_t AQuality) {
  SetBlockFail(ABlock, AQuality);
  MarkLinkLost(AQuality);
}

void TVSEDevice::SetAllQuality(uint16_t AQuality) {
  for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->SetQuality(AQuality);
}

// Every tag comes from the one answer.
void TVSEDevice::MarkLinkLost(uint16_t AQuality) {
  SetAllQuality(AQuality);
  ApplyFixedTagsFailValues(*this);
}

TBlock* TVSEDevice::GetTestBlock() {
  return GetChannel(1) && !FReadBlocks->IsEmpty() ? FReadBlocks->GetItem(0) : nullptr;
}

bool TVSEDevice::CheckTestAnswer(int) {
  if (!FCheckTask) return false;
  const std::vector<uint8_t> bytes = FCheckTask->GetRecBuff();
  return bytes.size() >= vse::kMinAnswerSize && vse::CheckVSESum(bytes);
}

void TVSEDevice::BlockDisabled(TBlock* ABlock) {
  ABlock->SetLastPollTime(0);
  SetAllQuality(QualityUncertain);
  ApplyFixedTagsFailValues(*this);
}

// ---------------------------------------------------------------- settings

void TVSEDevice::LoadSettings(const pugi::xml_node& ANode) {
  CreateDefaultGroups();
  TDevice::LoadSettings(ANode);
  FID = static_cast<uint16_t>(GetXmlIntAttribute(ANode, "id", 1, 0, 0xFFFF));
  int index = 0;
  for (pugi::xml_node element : ANode.child("tags").children()) {
    if (index >= FTags->Count()) break;
    TTag* tag = FTags->GetItem(index++);
    ApplyKeepingFixed(tag, [&] { tag->LoadSettings(element); });
    StepProgress();
  }
  index = 0;
  for (pugi::xml_node element : ANode.child("blocks").children()) {
    if (index >= FReadBlocks->Count()) break;
    TBlock* block = FReadBlocks->GetItem(index++);
    const std::string name = block->Name();
    block->LoadSettings(element);
    block->SetName(name);
  }
  CreateBlocksGroups();
}

void TVSEDevice::SaveSettings(INode& ANode) const {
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
