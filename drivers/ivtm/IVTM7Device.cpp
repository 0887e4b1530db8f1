#include "drivers/ivtm/IVTM7Device.h"

#include <algorithm>

#include "drivers/ivtm/IvtmFrame.h"
#include "drivers/FixedTagsDevice.h"
#include "foundation/Clock.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceFactory.h"
#include "model/DeviceRequestLock.h"
#include "model/ProgressUnit.h"

namespace zorvu {

namespace {

struct TIvtmTagInfo {
  const char* Name;
  const char* Description;
};
constexpr TIvtmTagInfo IvtmTags[] = {
    {"Temperature", "Температура, °C"},
    {"Humidity", "Влажность, %"},
    {"Voltage", "Напряжение, В"},
    {"Pressure", "Давление, мм.рт.ст."},
};

// An instrument address the file cannot mean refuses the device.
uint16_t ReadId(const pugi::xml_node& ANode) {
  return static_cast<uint16_t>(GetXmlIntAttribute(ANode, "id", 1, 0, 0xFFFF));
}

}  // namespace

// ---------------------------------------------------------------- creation

void TIVTM7Device::InitDefaults() {
  FMaxReceiveSize = 100;
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_POLL_SWITCH;
  FDeviceType = dtIVTM7M;
  FID = 1;
  RebuildTags();
  FReadBlocks->Clear();
  FReadBlocks->Add(std::make_unique<TIVTM7Block>());
}

void TIVTM7Device::RebuildTags() {
  RemoveAllGroups();
  FTags->Clear();
  std::unique_ptr<TGroup> group = CreateGroup(nullptr);
  group->SetName("AI");
  TGroup* raw = group.get();
  FGroups->Add(std::move(group));
  for (const TIvtmTagInfo& info : IvtmTags) {
    std::unique_ptr<TTag> tag = CreateTag();
    tag->SetName(info.Name);
    tag->SetDescription(info.Description);
    tag->SetvType(varSingle);
    tag->SetAccessType(atRead);
    tag->SetGroup(raw);
    tag->InitValues(Value(0.0f));
    AddTag(std::move(tag));
  }
}

std::unique_ptr<TTag> TIVTM7Device::CreateTag() { return std::make_unique<TSimpleTag>(); }

// The ID tag has sixteen bits, as the address setting: every address the instrument takes
// can be set. This kind has no reserve period of its own and announces block tags on a
// change only.
TDevice::TSystemTagSet TIVTM7Device::SystemTagSet() const {
  return {.IDType = varWord, .BlockTags = true, .BlockRules = {.ApplyResPeriod = false, .FireEveryPass = false}};
}

uint16_t TIVTM7Device::Address() const { return static_cast<uint16_t>(AddressFromIDTag(FIDTag, FID, 0xFFFF)); }

void TIVTM7Device::Assign(const TDevice& ASource) {
  TDevice::Assign(ASource);
  const auto* source = dynamic_cast<const TIVTM7Device*>(&ASource);
  if (!source) return;
  FID = source->FID;
  if (!FReadBlocks->IsEmpty() && !source->FReadBlocks->IsEmpty())
    FReadBlocks->GetItem(0)->Assign(*source->FReadBlocks->GetItem(0));
  CreateBlocksGroups();
  RebuildTags();
  AssignFixedTags(*this, *source);
}

std::unique_ptr<TDevice> TIVTM7Device::CloneSelf() const {
  auto device = MakeDevice<TIVTM7Device>();
  device->Assign(*this);
  return device;
}

// ---------------------------------------------------------------- exchange

void TIVTM7Device::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  if (!ATask || !ABlock) return;
  const std::string frame = MakeIvtmRequest(Address());
  ArmTask(ATask, reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), ABlock, false, AChannelIndex);
  QueueTask(ATask, AChannelIndex);
}

TAnswerResult TIVTM7Device::DecodeAnswer(TBlock*, const std::vector<uint8_t>& AAnswer) {
  const std::string reply(AAnswer.begin(), AAnswer.end());
  if (!CheckIvtmReply(reply)) {
    MessageString("Несовпадение контрольной суммы!");
    IncCounter(FBadTag);
    return TAnswerResult::Failed(TAnswerKind::BadCheck, QualityCommFailure);
  }
  if (!IsIvtmGoodAnswer(reply)) {
    IncCounter(FBadTag);
    return TAnswerResult::Failed(TAnswerKind::WrongReply, QualityDeviceFailure);
  }
  const TIvtmValues values = DecodeIvtmReply(reply);
  for (size_t i = 0; i < values.size() && static_cast<int>(i) < FTags->Count(); ++i) {
    if (!values[i]) continue;
    TTag* tag = FTags->GetItem(static_cast<int>(i));
    tag->SetValue(Value(*values[i]));
    tag->SetQuality(QualityGood);
  }
  return TAnswerResult::Good();
}

void TIVTM7Device::AnswerAccepted(TBlock* ABlock) {
  ABlock->SetTryCounter(0);
  ABlock->SetLastPollTime(static_cast<int64_t>(GetTickCountMs()));
  ABlock->SetFail(false);
  ApplyFailValues();
  TDevice::AnswerAccepted(ABlock);
}

void TIVTM7Device::BlockFailed(TBlock* ABlock, uint16_t AQuality) {
  SetBlockFail(ABlock, AQuality);
  MarkLinkLost(AQuality);
}

void TIVTM7Device::SetAllQuality(uint16_t AQuality) {
  for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->SetQuality(AQuality);
}

void TIVTM7Device::ApplyFailValues() { ApplyFixedTagsFailValues(*this); }

// Every tag of the instrument comes from its one answer.
void TIVTM7Device::MarkLinkLost(uint16_t AQuality) {
  SetAllQuality(AQuality);
  ApplyFailValues();
}

TBlock* TIVTM7Device::GetTestBlock() {
  return GetChannel(1) && !FReadBlocks->IsEmpty() ? FReadBlocks->GetItem(0) : nullptr;
}

bool TIVTM7Device::CheckTestAnswer(int) {
  if (!FCheckTask) return false;
  const std::vector<uint8_t> bytes = FCheckTask->GetRecBuff();
  return CheckIvtmReply(std::string(bytes.begin(), bytes.end()));
}

// ---------------------------------------------------------------- block tags

void TIVTM7Device::ProcessBlockTags() { ProcessBlockTagsPass(SystemTagSet().BlockRules); }

void TIVTM7Device::BlockDisabled(TBlock* ABlock) {
  ABlock->SetLastPollTime(0);
  SetAllQuality(QualityUncertain);
  ApplyFailValues();
}

// ---------------------------------------------------------------- settings

void TIVTM7Device::LoadSettings(const pugi::xml_node& ANode) {
  RebuildTags();
  TDevice::LoadSettings(ANode);
  FID = ReadId(ANode);
  int index = 0;
  for (pugi::xml_node element : ANode.child("tags").children()) {
    if (index >= FTags->Count()) break;
    TTag* tag = FTags->GetItem(index++);
    ApplyKeepingFixed(tag, [&] { tag->LoadSettings(element); });
    StepProgress();
  }
  if (pugi::xml_node element = ANode.child("blocks").first_child(); element && !FReadBlocks->IsEmpty()) {
    TBlock* block = FReadBlocks->GetItem(0);
    const std::string name = block->Name();
    block->LoadSettings(element);
    block->SetName(name);
  }
  CreateBlocksGroups();
}

void TIVTM7Device::SaveSettings(INode& ANode) const {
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

void RegisterIvtmDeviceKind() {
  RegisterDeviceKind(dtIVTM7M, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TIVTM7Device>(); });
}

}  // namespace zorvu
