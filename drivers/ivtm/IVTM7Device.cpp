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

constexpr uint16_t QualityNotConnected = 8;
constexpr uint16_t QualityDeviceFailure = 12;
constexpr uint16_t QualityCommFailure = 24;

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

void TIVTM7Device::CreateSystemTags() {
  TDevice::CreateSystemTags();
  // Sixteen bits, as the address setting: every address the instrument takes can be set.
  FIDTag = CreateIDTag(varWord);
  CreateBlocksGroups();
}

void TIVTM7Device::InitSystemTags() {
  TDevice::InitSystemTags();
  if (FIDTag) FIDTag->InitValues(Value(FID));
}

uint16_t TIVTM7Device::Address() const {
  if (!FIDTag) return FID;
  try {
    const Value value = FIDTag->GetRawValue();
    if (value.IsEmpty() || value.IsNull()) return FID;
    return static_cast<uint16_t>(value.AsInt64() & 0xFFFF);
  } catch (const std::exception&) {
    return FID;
  }
}

void TIVTM7Device::Assign(const TDevice& ASource) {
  TDevice::Assign(ASource);
  const auto* source = dynamic_cast<const TIVTM7Device*>(&ASource);
  if (!source) return;
  FID = source->FID;
  if (!FReadBlocks->IsEmpty() && !source->FReadBlocks->IsEmpty())
    FReadBlocks->GetItem(0)->Assign(*source->FReadBlocks->GetItem(0));
  CreateBlocksGroups();
  RebuildTags();
  const int count = std::min(FTags->Count(), source->FTags->Count());
  for (int i = 0; i < count; ++i) {
    TTag* tag = FTags->GetItem(i);
    ApplyKeepingFixed(tag, [&] { tag->Assign(*source->FTags->GetItem(i)); });
  }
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

void TIVTM7Device::ProcessAnswer() {
  if (!IsAnswerReady()) return;
  auto* block = static_cast<TBlock*>(FTask->Data());
  FTask->SetData(nullptr);
  if (FTask->RecSize() == 0) {
    FailExchange(block, QualityCommFailure);
    return;
  }
  IncCounter(FRecTag);
  std::vector<uint8_t> bytes = FTask->GetRecBuff();
  if (bytes.size() > FMaxReceiveSize) bytes.resize(FMaxReceiveSize);
  const std::string reply(bytes.begin(), bytes.end());
  if (!CheckIvtmReply(reply)) {
    MessageString("Несовпадение контрольной суммы!");
    IncCounter(FBadTag);
    FailExchange(block, QualityCommFailure);
    return;
  }
  if (!IsIvtmGoodAnswer(reply)) {
    IncCounter(FBadTag);
    FailExchange(block, QualityDeviceFailure);
    return;
  }
  const TIvtmValues values = DecodeIvtmReply(reply);
  for (size_t i = 0; i < values.size() && static_cast<int>(i) < FTags->Count(); ++i) {
    if (!values[i]) continue;
    TTag* tag = FTags->GetItem(static_cast<int>(i));
    tag->SetValue(Value(*values[i]));
    tag->SetQuality(QualityGood);
  }
  block->SetTryCounter(0);
  block->SetLastPollTime(static_cast<int64_t>(GetTickCountMs()));
  block->SetFail(false);
  IncCounter(FGoodTag);
  ApplyFailValues();
  SetChannelConnected(FCurrChannel, true);
  ++FBlockIndex;
}

void TIVTM7Device::FailExchange(TBlock* ABlock, uint16_t AQuality) {
  if (ABlock->TryCounter() < ABlock->TryCount() && !ABlock->Fail()) {
    if (!ABlock->GetEnable()) return;
    ABlock->SetTryCounter(ABlock->TryCounter() + 1);
    FTask->SetData(ABlock);
    FTask->SetRecSize(0);
    FTask->SetActive(true);
    IncCounter(FSentTag);
    QueueTask(FTask.get(), FCurrChannel);
    return;
  }
  // The exchange is over: the block waits for its next turn.
  ++FBlockIndex;
  const bool commFailure = (AQuality & 0xFC) == QualityCommFailure;
  if (commFailure) SetChannelConnected(FCurrChannel, false);
  if (commFailure && (FConnected[0] || FConnected[1]) && FChanelSwitch != csManual) {
    FChangeChannel = true;
    return;
  }
  SetBlockFail(ABlock, AQuality);
  SetAllQuality(AQuality);
  ApplyFailValues();
}

void TIVTM7Device::SetAllQuality(uint16_t AQuality) {
  for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->SetQuality(AQuality);
}

void TIVTM7Device::ApplyFailValues() { ApplyFixedTagsFailValues(*this); }

bool TIVTM7Device::CheckConnection() {
  if (IsChannelOpen()) return true;
  TWriteLockGuard lock;
  if (FChannelWasConnected) {
    SetAllQuality(QualityNotConnected);
    ApplyFailValues();
    FChannelWasConnected = false;
  }
  ResetConnection();
  return false;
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

void TIVTM7Device::ProcessSystemTags() {
  TDevice::ProcessSystemTags();
  ProcessBlockTags();
}

// This kind has no reserve period of its own and announces block tags on a change only.
void TIVTM7Device::ProcessBlockTags() { ProcessBlockTagsPass({.ApplyResPeriod = false, .FireEveryPass = false}); }

void TIVTM7Device::BlockDisabled(TBlock* ABlock) {
  ABlock->SetLastPollTime(0);
  SetAllQuality(QualityUncertain);
  ApplyFailValues();
}

void TIVTM7Device::UpdateTagsNames() {
  RenameBlockTags(*this);
  TDevice::UpdateTagsNames();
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
