// TDCONDevice: framing, the exchange and reply steps, failures, block tags, settings.
#include "drivers/dcon/DCONDevice.h"

#include <typeinfo>

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "drivers/dcon/DconFrame.h"
#include "drivers/FixedTagsDevice.h"
#include "foundation/Clock.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceRequestLock.h"
#include "model/ProgressUnit.h"

namespace zorvu {

namespace {

// The zero a fixed tag starts with, in the tag's own type; unlisted types start as a 32-bit
// integer 0.
Value ZeroOf(uint16_t AType) {
  switch (AType) {
    case varSingle: return Value(0.0f);
    case varBoolean: return Value(false);
    case varWord: return Value(uint16_t{0});
    default: return Value(int32_t{0});
  }
}

// A module address the file cannot mean refuses the device.
uint8_t ReadId(const pugi::xml_node& ANode) { return static_cast<uint8_t>(GetXmlIntAttribute(ANode, "id", 1, 0, 255)); }

}  // namespace

// ---------------------------------------------------------------- block

void TDCONBlock::Assign(const TBlock& ASource) {
  TBlock::Assign(ASource);
  // Only a source that is also a TDCONBlock passes its command code; other blocks copy just the
  // base part.
  if (const auto* source = dynamic_cast<const TDCONBlock*>(&ASource)) FCmd = source->FCmd;
}

// ---------------------------------------------------------------- creation

void TDCONDevice::InitDefaults() {
  FMaxReceiveSize = 100;
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_POLL_SWITCH;
  FID = 1;
}

TDevice::TSystemTagSet TDCONDevice::SystemTagSet() const { return {.IDType = varByte, .BlockTags = true}; }

std::unique_ptr<TTag> TDCONDevice::CreateTag() { return std::make_unique<TSimpleTag>(); }

void TDCONDevice::Assign(const TDevice& ASource) {
  TDevice::Assign(ASource);
  const auto* source = dynamic_cast<const TDCONDevice*>(&ASource);
  if (!source) return;
  FID = source->FID;
  FDataFormat = source->FDataFormat;
  // A source of another derived class shares only the ID and data format. The model, blocks and
  // tags are rebuilt only when both objects are of the same class.
  if (typeid(*source) != typeid(*this)) return;
  // Tags and blocks are made by the model: made for the copied one, then they take the
  // source's settings by position (a tag's name and type too).
  AssignModel(*source);
  // The order matters. Blocks are created from the model just assigned, their groups only once
  // they exist, and the tags are cleared and recreated before AssignTagsByPosition pairs them
  // index by index.
  CreateBlocks();
  AssignBlocksFrom(*source);
  CreateBlocksGroups();
  FTags->Clear();
  CreateTags();
  AssignTagsByPosition(*this, *source);
}

TGroup* TDCONDevice::AddGroup(const std::string& AName) {
  // A group of that full name is reused, so two calls with one name give one group.
  if (const int index = FGroups->FindGroupByFullName(AName); index >= 0) return FGroups->GetItem(index);
  std::unique_ptr<TGroup> group = CreateGroup(nullptr);
  group->SetName(AName);
  TGroup* raw = group.get();
  FGroups->Add(std::move(group));
  return raw;
}

TTag* TDCONDevice::AddFixedTag(const std::string& AName, const std::string& ADescription, uint16_t AType,
                               TTagAccessType AAccess, TGroup* AGroup) {
  std::unique_ptr<TTag> tag = CreateTag();
  tag->SetName(AName);
  tag->SetDescription(ADescription);
  tag->SetvType(AType);
  tag->SetAccessType(AAccess);
  tag->SetGroup(AGroup);
  // Starting from the type's zero keeps the tag's value of its declared type before the first
  // reply.
  tag->InitValues(ZeroOf(AType));
  TTag* raw = tag.get();
  AddTag(std::move(tag));
  return raw;
}

void TDCONDevice::SetGood(TTag* ATag, const Value& AValue) {
  if (!ATag) return;
  ATag->SetValue(AValue);
  ATag->SetQuality(QualityGood);
}

// Returns false, leaving ABit untouched, when nothing usable was written: an empty or null value,
// or one AsBoolean cannot convert. Otherwise ABit is set and it returns true.
bool TDCONDevice::WrittenBit(TTag* ATag, bool& ABit) {
  try {
    const Value value = ATag->GetWriteValue();
    if (value.IsEmpty() || value.IsNull()) return false;
    ABit = value.AsBoolean();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Only the low four bits count, in upper case: 26 gives "A" and 255 gives "F".
std::string TDCONDevice::HexDigitText(int AValue) { return fmt::format("{:X}", AValue & 0xF); }

void TDCONDevice::ClearTags() {
  RemoveAllGroups();
  FTags->Clear();
}

TDCONBlock* TDCONDevice::AddReadBlock(uint16_t ACmd, const std::string& AName) {
  auto block = std::make_unique<TDCONBlock>();
  block->SetCmd(ACmd);
  block->SetName(AName);
  TDCONBlock* raw = block.get();
  FReadBlocks->Add(std::move(block));
  return raw;
}

TDCONBlock* TDCONDevice::AddWriteBlock(uint16_t ACmd) {
  auto block = std::make_unique<TDCONBlock>();
  block->SetCmd(ACmd);
  // Marked temporary, so an answer or a failure ends the block through FinishTemporary.
  block->SetTemporary(true);
  block->SetWriteable(true);
  TDCONBlock* raw = block.get();
  FWriteBlocks->Add(std::move(block));
  return raw;
}

int TDCONDevice::TagIndex(const TTag* ATag) const {
  for (int i = 0; i < FTags->Count(); ++i)
    if (FTags->GetItem(i) == ATag) return i;
  return -1;
}

void TDCONDevice::AssignBlocksFrom(const TDCONDevice& ASource) {
  // Pairs blocks by position up to the shorter list. Each block keeps the command set when the
  // model created it and takes the rest of the source block's settings.
  const int count = std::min(FReadBlocks->Count(), ASource.FReadBlocks->Count());
  for (int i = 0; i < count; ++i) {
    auto* block = dynamic_cast<TDCONBlock*>(FReadBlocks->GetItem(i));
    if (!block) continue;
    const uint16_t cmd = block->Cmd();
    block->Assign(*ASource.FReadBlocks->GetItem(i));
    block->SetCmd(cmd);
  }
}

// ---------------------------------------------------------------- addressing

uint8_t TDCONDevice::Address() const { return static_cast<uint8_t>(AddressFromIDTag(FIDTag, FID, 0xFF)); }

std::string TDCONDevice::AddressText() const { return DconAddressText(Address()); }

// ---------------------------------------------------------------- exchanges

void TDCONDevice::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  auto* block = dynamic_cast<TDCONBlock*>(ABlock);
  if (!ATask || !block) return;
  // The block's read command is framed, armed on the task and queued on the given channel.
  const std::string frame = MakeDconFrame(MakeReadRequest(block));
  ArmTask(ATask, reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), block, false, AChannelIndex);
  QueueTask(ATask, AChannelIndex);
}

void TDCONDevice::SendWriteBlock() {
  // Sends at most one write block per call, the first queued, and nothing without a task.
  if (FWriteBlocks->IsEmpty() || !FTask) return;
  auto* block = dynamic_cast<TDCONBlock*>(FWriteBlocks->GetItem(0));
  const std::string command = block ? MakeWriteRequest(block) : std::string();
  if (command.empty()) {
    // Nothing the module could be sent: its tags fail instead of the block waiting forever.
    SetBlockWriteResult(FWriteBlocks->GetItem(0), E_FAIL);
    FWriteBlocks->Delete(0);
    return;
  }
  const std::string frame = MakeDconFrame(command);
  ArmTask(FTask.get(), reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), block, true, FCurrChannel);
  QueueTask(FTask.get(), FCurrChannel);
  // Counted as sent only once a frame has actually been queued.
  IncCounter(FSentTag);
}

void TDCONDevice::WrongReply(uint16_t& AQuality) {
  AQuality = QualityDeviceFailure;
  IncCounter(FBadTag);
}

// Modules share one RS-485 line: a silent module is that module's failure ("not connected"),
// not the line's, so its block fails alone and the line is neither marked lost nor switched.
// A garbled reply (a checksum mismatch) is the line's.
TAnswerResult TDCONDevice::DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  auto* block = dynamic_cast<TDCONBlock*>(ABlock);
  if (!block) return TAnswerResult::Failed(TAnswerKind::WrongReply, QualityDeviceFailure);
  // An empty answer is checked before the checksum, so silence is never counted in FBadTag as a
  // garbled reply.
  if (AAnswer.empty()) return TAnswerResult::Failed(TAnswerKind::Timeout, QualityNotConnected);
  const std::string reply = DconReplyText(AAnswer.data(), AAnswer.size());
  if (!CheckDCONCRC(reply)) {
    MessageString("Несовпадение контрольной суммы!");
    IncCounter(FBadTag);
    return TAnswerResult::Failed(TAnswerKind::BadCheck, QualityCommFailure);
  }
  // NotConnected stands unless ParseAnswer sets another quality on failure.
  uint16_t quality = QualityNotConnected;
  if (!ParseAnswer(block, reply, quality)) return TAnswerResult::Failed(TAnswerKind::WrongReply, quality);
  return TAnswerResult::Good();
}

void TDCONDevice::AnswerAccepted(TBlock* ABlock) {
  // Retries are reset, the poll time is stamped and the block is marked good. A temporary block is
  // then finished as a success, while a read block has its fail flag cleared. Fail values are
  // reapplied, and the base class runs last.
  ABlock->SetTryCounter(0);
  ABlock->SetLastPollTime(static_cast<int64_t>(GetTickCountMs()));
  SetBlockQuality(ABlock, QualityGood);
  if (ABlock->Temporary())
    FinishTemporary(ABlock, true);
  else
    ABlock->SetFail(false);
  ApplyFailValues();
  TDevice::AnswerAccepted(ABlock);
}

// Retries go on only while the enable tag reads true and the block is enabled in its
// configuration.
bool TDCONDevice::RetryAllowed(TBlock* ABlock) { return TagBool(FEnableTag) && ABlock->EnableConfig(); }

void TDCONDevice::RetryRefused(TBlock* ABlock) {
  if (ABlock->Temporary()) FinishTemporary(ABlock, false);
}

void TDCONDevice::BlockFailed(TBlock* ABlock, uint16_t AQuality) {
  // A failed temporary block is only finished as a failure; only other blocks get a fail quality
  // and reapplied fail values.
  if (ABlock->Temporary()) {
    FinishTemporary(ABlock, false);
    return;
  }
  SetBlockFail(ABlock, AQuality);
  ApplyFailValues();
}

void TDCONDevice::SetBlockFail(TBlock* ABlock, uint16_t AQuality) {
  TDevice::SetBlockFail(ABlock, AQuality);
  if (ABlock) SetBlockQuality(ABlock, AQuality);
}

void TDCONDevice::ApplyFailValues() { ApplyFixedTagsFailValues(*this); }

void TDCONDevice::MarkLinkLost(uint16_t AQuality) {
  SetBlockQuality(nullptr, AQuality);
  ApplyFailValues();
}

TBlock* TDCONDevice::GetTestBlock() {
  // No test block without channel 1; otherwise the first read block that is not temporary.
  if (!GetChannel(1)) return nullptr;
  for (int i = 0; i < FReadBlocks->Count(); ++i)
    if (!FReadBlocks->GetItem(i)->Temporary()) return FReadBlocks->GetItem(i);
  return nullptr;
}

bool TDCONDevice::CheckTestAnswer(int) {
  if (!FCheckTask) return false;
  const std::vector<uint8_t> bytes = FCheckTask->GetRecBuff();
  // A test reply passes on its checksum alone; its content is not parsed.
  return CheckDCONCRC(DconReplyText(bytes.data(), bytes.size()));
}

// ---------------------------------------------------------------- writes

void TDCONDevice::RefuseWrite(TTag* ATag) { SetWriteResult(ATag, E_FAIL); }

void TDCONDevice::RefuseReadOnlyWrites() {
  // Walks backward so that Delete(i) cannot shift an unchecked tag into a slot already passed.
  for (int i = FWriteTags->Count() - 1; i >= 0; --i) {
    TTag* tag = FWriteTags->GetItem(i);
    if (tag->AccessType() != atRead) continue;
    // An input written by a client would otherwise reach the module as another command.
    MessageString(fmt::format("Запись в тег \"{}\" невозможна, тег доступен только для чтения", tag->FullName()));
    RefuseWrite(tag);
    FWriteTags->Delete(i);
  }
}

// ---------------------------------------------------------------- block tags

void TDCONDevice::ProcessBlockTags() { ProcessBlockTagsPass(SystemTagSet().BlockRules); }

void TDCONDevice::BlockDisabled(TBlock* ABlock) {
  // Acts only while the connected tag reads true. The block turns uncertain, its poll time goes
  // back to 0, and a pending write on it fails.
  if (!TagBool(FConnectedTag)) return;
  ABlock->SetQuality(QualityUncertain);
  ABlock->SetLastPollTime(0);
  SetBlockQuality(ABlock, QualityUncertain);
  SetBlockWriteResult(ABlock, E_FAIL);
  ApplyFailValues();
}

// ---------------------------------------------------------------- settings

void TDCONDevice::LoadBaseSettings(const pugi::xml_node& ANode) {
  const pugi::xml_node tags = ANode.child("tags");
  const pugi::xml_node blocks = ANode.child("blocks");
  // Both sections are required before any base setting, tag or block is touched.
  if (!tags || !blocks) throw std::runtime_error("нет раздела \"tags\" или \"blocks\"");
  TDevice::LoadSettings(ANode);
  FID = ReadId(ANode);
  int index = 0;
  for (pugi::xml_node element : tags.children()) {
    // Elements are matched to tags by position. Extra elements are ignored, and tags past the last
    // element keep what they had.
    if (index >= FTags->Count()) break;
    TTag* tag = FTags->GetItem(index++);
    // The element applies as it stands, its name and type too; the group stays the model's.
    tag->LoadSettings(element);
    StepProgress();
  }
  index = 0;
  for (pugi::xml_node element : blocks.children()) {
    if (index >= FReadBlocks->Count()) break;
    TBlock* block = FReadBlocks->GetItem(index++);
    // A block's name is the model's: loaded settings may carry another, so the name is put back
    // afterwards.
    const std::string name = block->Name();
    block->LoadSettings(element);
    block->SetName(name);
  }
}

void TDCONDevice::LoadSettings(const pugi::xml_node& ANode) {
  // The model comes first because the tags and blocks are built from it. The base settings then
  // fill them by position, and block groups come last, once blocks exist.
  LoadModel(ANode);
  RebuildTags();
  CreateBlocks();
  LoadBaseSettings(ANode);
  CreateBlocksGroups();
}

void TDCONDevice::SaveSettings(INode& ANode) const {
  TDevice::SaveSettings(ANode);
  ANode.AppendNumber("id", Value(FID));
  // AppendArray may give no node, as TSettingsWithout does for its left-out list; the blocks are
  // then not written.
  if (INodePtr blocks = ANode.AppendArray("blocks")) {
    for (int i = 0; i < FReadBlocks->Count(); ++i) {
      TBlock* block = FReadBlocks->GetItem(i);
      // Temporary blocks are left out of the saved list.
      if (block->Temporary()) continue;
      if (INodePtr node = blocks->AppendNode("block")) block->SaveSettings(*node);
    }
  }
  if (INodePtr tags = ANode.AppendArray("tags")) {
    for (int i = 0; i < FTags->Count(); ++i) {
      if (INodePtr node = tags->AppendNode("tag")) FTags->GetItem(i)->SaveSettings(*node);
      StepProgress();
    }
  }
  // The model is written last, after the tags and blocks built from it.
  SaveModel(ANode);
}

}  // namespace zorvu
