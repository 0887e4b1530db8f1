/*
 * Runs the single-phase meter devices on the simple poll engine. At start each tag is bound by its
 * stored full name to a catalogue row, then joins the read block, the write block or both that the
 * row names, according to its access type. Block states are made on first use per catalogue block
 * id and kept in FStates; read blocks go into FReadBlocks with the archive block last, and
 * writable ones go into FWriteBlocks. A write runs through one enabled write block at a time, and
 * its frame starts from its read block's last stored answer. Answers are checked here; a good
 * write forces a re-read, and archive answers go to the profile decoder.
 */
#include "drivers/meters/mercury200/Mercury200Device.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "drivers/meters/mercury200/Mercury200Codec.h"
#include "foundation/Clock.h"
#include "foundation/Logs.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceRequestLock.h"
#include "model/GroupUnit.h"

namespace zorvu {

namespace {

// The largest uint32, so SetPeriods can start each channel's period here and any tag's period
// lowers it; a block without tags keeps it.
constexpr uint32_t kNever = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kNewTryDelay = 30000;
constexpr uint32_t kTagPeriod = 10000;
// At most this much of a stored answer seeds a write request.
constexpr size_t kStoredCopyLimit = 101;


// Builds the codec's description of one row for one command: index, bit index and sub-command come
// from the row, while the value type and read-only flag come from the tag.
TMerc200Field FieldOf(const TMerc200Param& ARow, uint8_t ACmd, const TTag& ATag) {
  TMerc200Field field;
  field.Cmd = ACmd;
  field.Index = ARow.Index;
  field.BitIndex = ARow.BitIndex;
  field.SubCmd = ARow.SubCmd;
  field.VType = ATag.GetvType();
  field.ReadOnly = ATag.AccessType() == atRead;
  return field;
}

}  // namespace

// ---------------------------------------------------------------- block, tags

void TMerc200Block::SetPeriods() {
  // Both channels start at kNever, and the loop takes the smallest tag period for each channel.
  // Example: tags with channel-0 periods 10000 and 5000 leave channel 0 at 5000.
  SetPeriod(0, kNever);
  SetPeriod(1, kNever);
  for (int i = 0; i < Tags().Count(); ++i) {
    TTag* tag = Tags().GetItem(i);
    for (int channel = 0; channel < 2; ++channel)
      if (tag->GetPeriod(channel) < GetPeriod(channel)) SetPeriod(channel, tag->GetPeriod(channel));
  }
}

// A new tag polls both channels at kTagPeriod until loaded settings say otherwise.
TMerc200Tag::TMerc200Tag() {
  SetPeriod(0, kTagPeriod);
  SetPeriod(1, kTagPeriod);
}

// FIntName always follows the row, but the name and description are copied only for a new tag, so
// rebinding an existing tag keeps what the user set. The row's access value is cast straight to
// the tag access enum.
void TMerc200Tag::BindParam(const TMerc200Param& AParam, bool ANewTag) {
  FIntName = ParamCatalogue<TMerc200Param>::FullName(AParam);
  if (ANewTag) {
    SetName(AParam.Name);
    SetDescription(AParam.Description);
  }
  SetvType(AParam.VType);
  SetAccessType(static_cast<TTagAccessType>(AParam.Access));
}

// Only the bound name is copied, and only from another TMerc200Tag. FParam is not copied, so the
// copy stays unbound until StartBlocks binds it by name.
void TMerc200Tag::Assign(const TTag& ASource) {
  TSimpleTag::Assign(ASource);
  if (const auto* source = dynamic_cast<const TMerc200Tag*>(&ASource)) FIntName = source->FIntName;
}

std::unique_ptr<TTag> TMerc200Tag::CloneSelf() const {
  auto tag = std::make_unique<TMerc200Tag>();
  tag->Assign(*this);
  return tag;
}

void TMerc200Tag::SaveSettings(INode& ANode) const {
  TSimpleTag::SaveSettings(ANode);
  ANode.AppendString("intname", FIntName);
}

void TMerc200Tag::LoadSettings(const pugi::xml_node& ANode) {
  TSimpleTag::LoadSettings(ANode);
  FIntName = GetXmlAttribute(ANode, "intname", std::string());
  // The row pointer is dropped, and StartBlocks binds the loaded tag again by FIntName.
  FParam = nullptr;
}

// The history period is not among the fields Assign copies, so it is copied by hand.
std::unique_ptr<TTag> TMerc200HistoryTag::CloneSelf() const {
  auto tag = std::make_unique<TMerc200HistoryTag>();
  tag->Assign(*this);
  tag->FHistPeriod = FHistPeriod;
  return tag;
}

// ---------------------------------------------------------------- device: creation, settings

TMercury20x::TMercury20x() {
  // Uses the simple-poll try count and loaded delay, with this device's own delay for a new try.
  SetTryDefaults(
      {.Count = SIMPLE_POLL_DEFAULT_TRY_COUNT, .NewDelay = kNewTryDelay, .LoadedDelay = SIMPLE_POLL_LOADED_TRY_DELAY});
}

TMercury20x::~TMercury20x() {
  // Tags may still point at rows and blocks while the base frees them.
  if (FTags)
    for (int i = 0; i < FTags->Count(); ++i)
      if (auto* tag = dynamic_cast<TMerc200Tag*>(FTags->GetItem(i))) tag->SetParam(nullptr);
}

// A negative index or one past the end gives nullptr instead of indexing out of range.
const TMerc200Param* TMercury20x::GetParam(int AIndex) const {
  const std::vector<TMerc200Param>& rows = Catalogue().Rows;
  return AIndex < 0 || static_cast<size_t>(AIndex) >= rows.size() ? nullptr : &rows[static_cast<size_t>(AIndex)];
}

void TMercury20x::InitDefaults() {
  TSimplePollDevice::InitDefaults();
  // The permission set is assigned whole: editing the device, adding tag groups, switching polling
  // and changing group settings; every other bit is off.
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_ADD_TAGSGROUP | ENABLE_POLL_SWITCH | CHANGE_TAGS_GROUP_SETTINGS;
  // A fresh device starts at 0, while LoadSettings passes 1 as the default for a missing id.
  FID = 0;
  // The device's block states are views here; it owns them itself, for its whole life.
  FReadBlocks = std::make_unique<TBlocksList>(false);
  FWriteBlocks = std::make_unique<TBlocksList>(false);
  FStates.clear();
  // One empty slot per catalogue block, indexed by block id minus one; State fills a slot the
  // first time a tag needs it.
  FStates.resize(Catalogue().Blocks.size());
  FArchiveReadBlock = std::make_unique<TMerc200Block>();
  // Numbered after the catalogue's blocks, as the device numbers every block it makes.
  FArchiveReadBlock->SetName(fmt::format("Блок №{}", Catalogue().Blocks.size() + 1));
  // The archive block's command is set here, not from the catalogue, and the block is never
  // offered for OPC.
  FArchiveReadBlock->SetCmd(0x37);
  FArchiveReadBlock->SetEnableOPC(false);
}

void TMercury20x::CreateHistoryTags() {
  // Made again after a copy: one group, one tag.
  const std::string name = "Профиль мощности";
  // Removing the group and clearing FHistoryTags first keeps repeated calls from stacking
  // duplicate groups or tags.
  RemoveRootGroup(name);
  FHistoryTags->Clear();
  TGroup* raw = AddHistoryGroup(name);
  auto tag = std::make_unique<TMerc200HistoryTag>();
  tag->SetName("P");
  tag->SetDescription("Средняя мощность за получасовой интервал");
  tag->SetGroup(raw);
  // ProcessHistory batches tags by this period and by their advise time.
  tag->SetHistPeriod(mpHalfHour);
  tag->SetvType(varDouble);
  tag->SetAccessType(atRead);
  tag->SetOwner(this);
  FHistoryTags->Add(std::move(tag));
}

void TMercury20x::Assign(const TDevice& ASource) {
  TSimplePollDevice::Assign(ASource);
  if (const auto* source = dynamic_cast<const TMercury20x*>(&ASource)) FID = source->FID;
  // Runs after the base copy, so the copy's history tag is rebuilt with this device as its owner.
  CreateHistoryTags();
}

// Uses the ID tag's value when it holds one, and falls back to FID when there is no tag, the value
// is empty or null, or the read throws. Only the low 32 bits are kept: 4294967301 gives 5.
uint32_t TMercury20x::CurrentId() const {
  if (!FIDTag) return FID;
  try {
    const Value value = FIDTag->GetRawValue();
    if (value.IsEmpty() || value.IsNull()) return FID;
    return static_cast<uint32_t>(value.AsInt64() & 0xFFFFFFFF);
  } catch (const std::exception&) {
    return FID;
  }
}

void TMercury20x::SaveSettings(INode& ANode) const {
  TSimplePollDevice::SaveSettings(ANode);
  ANode.AppendNumber("id", Value(FID));
}

void TMercury20x::LoadSettings(const pugi::xml_node& ANode) {
  // FID is read before the base's settings, with 1 passed as the default for a missing id.
  FID = static_cast<uint32_t>(GetXmlIntAttribute(ANode, "id", 1, 0, 0xFFFFFFFFll));
  TSimplePollDevice::LoadSettings(ANode);
}

// ---------------------------------------------------------------- start: tags to blocks

TMerc200Block* TMercury20x::State(uint16_t AId) {
  // Ids are 1-based: id 0 and ids past the catalogue's block count give nullptr. Example: id 3
  // lives in FStates[2] and is named with 3. A new state takes the catalogue's command and write
  // flag, and a writable block stays out of config.
  if (AId == 0 || AId > FStates.size()) return nullptr;
  std::unique_ptr<TMerc200Block>& state = FStates[AId - 1];
  if (!state) {
    const TMerc200BlockDef& def = Catalogue().Blocks[AId - 1];
    state = std::make_unique<TMerc200Block>();
    state->SetName(fmt::format("Блок №{}", AId));
    state->SetCmd(def.Cmd);
    state->SetWriteable(def.Write);
    state->SetEnableOPC(false);
    state->SetEnableConfig(!def.Write);
  }
  return state.get();
}

// Unlike State, this never creates a slot, so it returns nullptr for a block no tag has used.
TMerc200Block* TMercury20x::BlockState(uint16_t AId) const {
  return AId == 0 || AId > FStates.size() ? nullptr : FStates[AId - 1].get();
}

// Every existing state loses its tags, write tags and stored answer before the tags are bound
// again, so no block keeps members from the previous run.
void TMercury20x::StartBlocks() {
  FReadBlocks->Clear();
  FWriteBlocks->Clear();
  for (auto& state : FStates)
    if (state) {
      state->Tags().Clear();
      state->WriteTags().clear();
      state->SetEnable(false);
      state->ClearData();  // the meter may have changed while the device was stopped
    }
  for (int i = 0; i < FTags->Count(); ++i) {
    auto* tag = dynamic_cast<TMerc200Tag*>(FTags->GetItem(i));
    if (!tag) continue;
    // A name with no matching row leaves the tag unbound, and the tag joins no block. A read-write
    // tag joins both its row's blocks, a write-only tag only the write block and a read-only tag
    // only the read block.
    const TMerc200Param* row = FindParam(tag->IntName());
    tag->SetParam(row);
    if (!row) continue;
    const TTagAccessType access = tag->AccessType();
    if (access != atWrite)
      if (TMerc200Block* block = State(row->ReadBlock)) block->AddTag(tag);
    if (access != atRead)
      if (TMerc200Block* block = State(row->WriteBlock)) block->AddTag(tag);
  }
  // The blocks poll in the catalogue's order, whatever the order of the tags.
  for (auto& state : FStates)
    if (state && !state->Tags().IsEmpty()) (state->Writeable() ? FWriteBlocks : FReadBlocks)->Add(state.get());
  // Only read blocks get periods; write blocks are enabled on demand by ProcessWriteTasks.
  for (int i = 0; i < FReadBlocks->Count(); ++i) static_cast<TMerc200Block*>(FReadBlocks->GetItem(i))->SetPeriods();
  // The profile block comes last: the reserve line's test takes the first read block.
  FArchiveReadBlock->Tags().Clear();
  FArchiveReadBlock->SetEnableConfig(false);
  FReadBlocks->Add(FArchiveReadBlock.get());
  TSimplePollDevice::StartBlocks();
  // The base start ran with the archive block in the list; the block is switched off again because
  // only the profile's data step enables it.
  FArchiveReadBlock->SetEnable(false);
  // The profile state machine restarts at its first step, and the slice counter is reset.
  FHistOperation = TMerc200HistOperation::choNone;
  FReadCounter = 0;
}

// Gives no test block when the second channel is missing or when the first read block is the
// archive block.
TBlock* TMercury20x::GetTestBlock() {
  if (!GetChannel(1) || FReadBlocks->IsEmpty()) return nullptr;
  TBlock* first = FReadBlocks->GetItem(0);
  return first == FArchiveReadBlock.get() ? nullptr : first;
}

// Fails when there is no check task; otherwise the received bytes are checked against the current
// address.
bool TMercury20x::CheckTestAnswer(int) {
  if (!FCheckTask) return false;
  const std::vector<uint8_t> reply = FCheckTask->GetRecBuff();
  return Merc200CheckTestAnswer(reply.data(), reply.size(), CurrentId());
}

// ---------------------------------------------------------------- link, Enable

bool TMercury20x::CheckConnection() {
  // While the channel is closed, every queued profile request is failed under the write lock
  // before reconnecting.
  if (IsChannelOpen()) return true;
  {
    TWriteLockGuard lock;
    FailHistoryOperations();
  }
  return CheckChannelConnection();
}

void TMercury20x::ProcessEnableTag() {
  TSimplePollDevice::ProcessEnableTag();
  // Nothing more is done while the enable tag reads true.
  if (TagBool(FEnableTag)) return;
  // A write cannot finish while the device is off: its writers are answered now.
  CancelWriteTasks();
  FWriteTags->Clear();
  // Write blocks are disabled and emptied, so no write chosen before the stop is sent when polling
  // resumes.
  for (int i = 0; i < FWriteBlocks->Count(); ++i) {
    auto* block = static_cast<TMerc200Block*>(FWriteBlocks->GetItem(i));
    block->SetEnable(false);
    block->WriteTags().clear();
  }
  // Only a connected device is marked down: read blocks go uncertain, every tag gets uncertain
  // quality and its fail value (nullptr means all tags), and the connected tag and both channels
  // go false.
  if (!TagBool(FConnectedTag)) return;
  ResetReadBlocks(QualityUncertain, true);
  SetTagsQuality(QualityUncertain, nullptr);
  FailBlockTags(nullptr);
  FConnectedTag->SetValue(Value(false));
  SetChannelConnected(0, false);
  SetChannelConnected(1, false);
}

// ---------------------------------------------------------------- writes

void TMercury20x::ProcessWriteTasks() {
  TSimplePollDevice::ProcessWriteTasks();
  if (FWriteTags->IsEmpty()) return;
  // Queued tags wait while any write block is still enabled.
  for (int i = 0; i < FWriteBlocks->Count(); ++i)
    if (FWriteBlocks->GetItem(i)->GetEnable()) return;  // one write block at a time
  TMerc200Block* chosen = nullptr;
  // The first tag with a usable write block chooses it, and later tags of that block join it. Tags
  // of other blocks stay queued for a later call, and i only advances then, since Delete shifts
  // the rest down. Example: queued A(5), B(7), C(5) sends A and C together and leaves B queued.
  for (int i = 0; i < FWriteTags->Count();) {
    auto* tag = dynamic_cast<TMerc200Tag*>(FWriteTags->GetItem(i));
    const TMerc200Param* row = tag ? tag->Param() : nullptr;
    TMerc200Block* block = row && tag->AccessType() != atRead ? BlockState(row->WriteBlock) : nullptr;
    if (!block || FWriteBlocks->IndexOf(block) < 0) {
      // Nothing writes it: its entry keeps E_FAIL.
      FWriteTags->Delete(i);
      continue;
    }
    if (!chosen) {
      chosen = block;
      chosen->WriteTags().clear();
      chosen->SetEnable(true);
    }
    if (block == chosen) {
      chosen->WriteTags().push_back(tag);
      FWriteTags->Delete(i);
      continue;
    }
    ++i;
  }
}

// Only the first write tag's row is consulted; the result is nullptr when there are no write tags,
// when that tag is unbound, or when its read block is not in FReadBlocks.
TMerc200Block* TMercury20x::ReadBlockOf(TMerc200Block* AWriteBlock) {
  if (!AWriteBlock || AWriteBlock->WriteTags().empty()) return nullptr;
  const auto* tag = static_cast<TMerc200Tag*>(AWriteBlock->WriteTags().front());
  // A read block no tag reads is not polled in this run: it holds no answer.
  TMerc200Block* read = tag->Param() ? BlockState(tag->Param()->ReadBlock) : nullptr;
  return read && FReadBlocks->IndexOf(read) >= 0 ? read : nullptr;
}

void TMercury20x::SetWriteTagsResult(TMerc200Block* ABlock, HRESULT AResult) {
  for (TTag* tag : ABlock->WriteTags()) SetWriteResult(tag, AResult);
}

// Disabling the block lets ProcessWriteTasks choose another; every writer gets E_FAIL before the
// list is emptied.
void TMercury20x::FailWrite(TMerc200Block* ABlock) {
  ABlock->SetEnable(false);
  SetWriteTagsResult(ABlock, E_FAIL);
  ABlock->WriteTags().clear();
}

void TMercury20x::SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) {
  SendWriteFrame(ATask, static_cast<TMerc200Block*>(ABlock), AChannelIndex);
}

void TMercury20x::SendWriteFrame(TChannelTask* ATask, TMerc200Block* ABlock, int AChannelIndex) {
  if (ABlock->WriteTags().empty()) {
    FailWrite(ABlock);
    return;
  }
  const auto* first = static_cast<TMerc200Tag*>(ABlock->WriteTags().front());
  // The command for the whole frame comes from the first tag's row, and an unbound first tag gives
  // 0. A zero data size for the command fails the write.
  const uint8_t cmd = first->Param() ? first->Param()->WriteCmd : 0;
  TMerc200Block* read = ReadBlockOf(ABlock);
  const size_t size = Merc200WriteDataSize(cmd);
  if (size == 0) {
    FailWrite(ABlock);
    return;
  }
  std::vector<uint8_t> data(size, 0);
  // The request starts from the meter's last answer, or from zeros before any.
  if (read && read->HasData()) {
    const std::vector<uint8_t>& stored = read->DataBuff();
    const size_t end = std::min(stored.size(), kStoredCopyLimit);
    // Bytes after the header are copied until the stored answer, kStoredCopyLimit or the data
    // buffer runs out. Example: a 4-byte request takes the first 4 bytes that follow the header.
    for (size_t i = MERC200_HEADER; i < end && i - MERC200_HEADER < size; ++i) data[i - MERC200_HEADER] = stored[i];
  }
  std::vector<TMerc200WriteItem> items;
  for (TTag* tag : ABlock->WriteTags()) {
    const auto* bound = static_cast<TMerc200Tag*>(tag);
    // Unbound tags are skipped, and every field is built with the block's command.
    if (!bound->Param()) continue;
    items.push_back({FieldOf(*bound->Param(), cmd, *tag), tag->GetWriteValue()});
  }
  bool resetWritten = false;
  bool built = false;
  // A throwing builder counts as a failed build, so the writers get E_FAIL instead of the
  // exception leaving the poll step.
  try {
    built = Merc200BuildWriteData(cmd, items, data.data(), data.size(), resetWritten);
  } catch (const std::exception&) {
    built = false;
  }
  if (!built) {
    FailWrite(ABlock);
    return;
  }
  // Only the first write tag is reset, whichever item carried the reset.
  if (resetWritten) ABlock->WriteTags().front()->SetWriteValue(Value(false));
  const std::vector<uint8_t> frame = Merc200Frame(CurrentId(), cmd, data.data(), data.size());
  // Each new frame starts its tries from zero.
  ABlock->SetTryCounter(0);
  SendBuffer(ATask, ABlock, static_cast<uint16_t>(frame.size()), AChannelIndex, frame.data());
}

// ---------------------------------------------------------------- requests and answers

void TMercury20x::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  auto* block = static_cast<TMerc200Block*>(ABlock);
  uint8_t sub = 0;
  // The sub-command comes from the first tag's row, and 0 is used for an empty block or an unbound
  // first tag. The profile cursor FCurrTime is passed for every command.
  if (block->Tags().Count() > 0)
    if (const auto* tag = dynamic_cast<TMerc200Tag*>(block->Tags().GetItem(0)); tag && tag->Param())
      sub = tag->Param()->SubCmd;
  const std::vector<uint8_t> request = Merc200ReadRequest(CurrentId(), block->Cmd(), sub, FCurrTime);
  // A command without a read form waits its period and is offered again.
  if (request.empty()) return;
  SendBuffer(ATask, ABlock, static_cast<uint16_t>(request.size()), AChannelIndex, request.data());
}

void TMercury20x::ResendExchange(TBlock* ABlock) {
  // The same request again: a write's frame is built once (the latch reset puts its value
  // back as it is built).
  TDevice::ResendExchange(ABlock);
}

// The channel name is empty when there is no current channel.
void TMercury20x::LogCheckFailure(const char* AText) const {
  IDeviceChannel* channel = GetChannel(FCurrChannel);
  AddLog(fmt::format("Канал: {}; Устройство: {}, {}", channel ? channel->Name() : std::string(), Name(), AText));
}

// An empty answer is a timeout. A communication-failure quality counts a bad packet; any other
// non-good quality counts a good packet but is reported as a wrong reply.
TAnswerResult TMercury20x::DecodeAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  if (AAnswer.empty()) return TAnswerResult::Failed(TAnswerKind::Timeout, QualityCommFailure);
  const uint16_t quality = ParseAnswer(ABlock, AAnswer);
  if (quality == QualityGood) return TAnswerResult::Good();
  if (IsCommFailure(quality)) {
    IncCounter(FBadTag);
    return TAnswerResult::Failed(TAnswerKind::BadCheck, quality);
  }
  // The frame passed its checks: a good packet, whose length the command does not have.
  IncCounter(FGoodTag);
  return TAnswerResult::Failed(TAnswerKind::WrongReply, quality);
}

uint16_t TMercury20x::ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) {
  auto* block = static_cast<TMerc200Block*>(ABlock);
  if (AAnswer.empty()) return QualityCommFailure;
  std::vector<uint8_t> answer;
  const TMerc200Check check =
      Merc200CheckAnswer(AAnswer.data(), AAnswer.size(), CurrentId(), block->Cmd(), block->Writeable(), answer);
  if (check != TMerc200Check::Ok) {
    LogCheckFailure(Merc200CheckText(check));
    return QualityCommFailure;
  }
  if (block->Writeable()) {
    // The written values are read back at the next poll step.
    if (TMerc200Block* reread = ReadBlockOf(block)) reread->SetLastPollTime(0);
    return QualityGood;
  }
  return DecodeReadAnswer(block, answer);
}

uint16_t TMercury20x::DecodeReadAnswer(TMerc200Block* ABlock, const std::vector<uint8_t>& AAnswer) {
  // Archive answers bypass the stored buffer and go to the profile decoder.
  if (ABlock == FArchiveReadBlock.get()) return DecodeProfileAnswer(AAnswer);
  const uint8_t cmd = ABlock->Cmd();
  // Kept as it came, whatever its length: the next write of the block starts from it.
  ABlock->SetDataBuff(AAnswer.data(), AAnswer.size());
  // A wrong length is a device failure even though the answer was stored. A known length for a
  // command with no decoder is accepted without updating any tag.
  if (!Merc200AnswerLengthOk(cmd, AAnswer.size())) return QualityDeviceFailure;
  if (!Merc200KnownReadCmd(cmd)) return QualityGood;
  for (int i = 0; i < ABlock->Tags().Count(); ++i) {
    auto* tag = dynamic_cast<TMerc200Tag*>(ABlock->Tags().GetItem(i));
    if (!tag || !tag->Param()) continue;
    const Value value = Merc200DecodeValue(FieldOf(*tag->Param(), cmd, *tag), AAnswer.data(), AAnswer.size());
    // An empty decoded value leaves the tag's value as it was.
    if (!value.IsEmpty()) tag->SetValue(value);
  }
  return QualityGood;
}

// A write block steps FWriteIndex, is disabled and answers its writers with S_OK. A read block
// steps FBlockIndex, and its tags take good quality unless it is the archive block.
void TMercury20x::AnswerAccepted(TBlock* ABlock) {
  auto* block = static_cast<TMerc200Block*>(ABlock);
  IncCounter(FGoodTag);
  FLastPollTime = TickNow();
  block->SetQuality(QualityGood);
  block->SetLastPollTime(TickNow());
  block->SetTryCounter(0);
  block->SetFail(false);
  // PolledOnce becomes true only for a block marked PollOnce.
  block->SetPolledOnce(block->PollOnce());
  if (block->Writeable()) {
    ++FWriteIndex;
    block->SetEnable(false);
    SetWriteTagsResult(block, S_OK);
    block->WriteTags().clear();
  } else {
    ++FBlockIndex;
    if (block != FArchiveReadBlock.get()) {
      SetTagsQuality(QualityGood, block);
      FailBlockTags(block);
    }
  }
  if (FConnectedTag) FConnectedTag->SetValue(Value(true));
  SetChannelConnected(FCurrChannel, true);
}

void TMercury20x::BlockFailed(TBlock* ABlock, uint16_t AQuality) {
  auto* block = static_cast<TMerc200Block*>(ABlock);
  // A write block's writers get E_FAIL, and only a communication failure drops the connected tag.
  // Any failure also ends the first profile request as failed, whichever block failed.
  if (block->Writeable()) FailWrite(block);
  if (IsCommFailure(AQuality) && FConnectedTag) FConnectedTag->SetValue(Value(false));
  SetBlockFail(block, AQuality);
  EndHistoryOperation(false);
}

void TMercury20x::SetBlockFail(TBlock* ABlock, uint16_t AQuality) {
  // Write blocks and the archive block are skipped; only read blocks take the base's failure
  // handling, the failure quality and the fail values.
  if (!ABlock || ABlock->Writeable() || ABlock == FArchiveReadBlock.get()) return;
  TDevice::SetBlockFail(ABlock, AQuality);
  SetTagsQuality(AQuality, ABlock);
  FailBlockTags(ABlock);
}

void TMercury20x::FailBlockTags(TBlock* ABlock) {
  // The archive block's tags are history tags, so they never take fail values.
  if (ABlock == FArchiveReadBlock.get()) return;
  TTagsList& tags = ABlock ? ABlock->Tags() : *FTags;
  for (int i = 0; i < tags.Count(); ++i) {
    TTag* tag = tags.GetItem(i);
    tag->SetFailValue();
    tag->UpdateOnChange();
  }
}

// ---------------------------------------------------------------- kinds

std::unique_ptr<TDevice> TMercury200::CloneSelf() const {
  // MakeDevice builds the kind, and Assign then copies settings and rebuilds the history tags.
  auto device = MakeDevice<TMercury200>();
  device->Assign(*this);
  return device;
}

void TMercury200::InitDefaults() {
  FDeviceType = dtMercury200;
  TMercury20x::InitDefaults();
}

std::unique_ptr<TDevice> TMercury203::CloneSelf() const {
  auto device = MakeDevice<TMercury203>();
  device->Assign(*this);
  return device;
}

// Each later kind runs its parent's defaults first and then sets its own type, so the last
// assignment wins.
void TMercury203::InitDefaults() {
  TMercury200::InitDefaults();
  FDeviceType = dtMercury203;
}

std::unique_ptr<TDevice> TMercury206::CloneSelf() const {
  auto device = MakeDevice<TMercury206>();
  device->Assign(*this);
  return device;
}

void TMercury206::InitDefaults() {
  TMercury203::InitDefaults();
  FDeviceType = dtMercury206;
}

}  // namespace zorvu
