/*
 * Implements the Pulsar Modbus counter and its register tags. A tag binds to a catalogue row by
 * its full name ("intname"), and BindParam turns the row into address, area, data format, bit
 * field and access. Each change of counter type rebuilds the catalogue and rebinds the tags and
 * history tags, and so does every assign or load. Start adds three fixed, disabled archive blocks:
 * a clock read, a command write and a values read. AnswerAccepted and BlockFailed intercept these
 * blocks and move FHistOperation along (a clock answer in pmoNone leads to pmoDate, a command
 * answer in pmoCmd to pmoData, a values answer in pmoData stores the values); all other blocks go
 * to TModbusDevice.
 */
#include "drivers/flow/pulsar/PulsarModbusCounter.h"

#include <fmt/format.h>

#include "drivers/common/SettingsWithout.h"
#include "foundation/Clock.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "model/DeviceRequestLock.h"
#include "model/GroupUnit.h"

namespace zorvu {

namespace {

// Catalogue addresses below this are coils.
constexpr uint16_t kCoilLimit = 4096;
// Two registers, the size of one archive value float.
constexpr uint16_t kMinRegs = PULSAR_MODBUS_REGS_COUNT_RANGE.Min;  // room for one archive value

}  // namespace

// ---------------------------------------------------------------- the tags

void TPulsarModbusTag::BindParam(const TPulsarModbusParam& AParam, bool ANewTag) {
  // Keeps the low 12 bits as the register or coil number, e.g. 0x4044 becomes 0x044; coil 16 stays
  // 16.
  const uint16_t address = AParam.Addres & 0x0FFF;
  SetAddr(address);
  SetWriteAddr(address);
  // An address from 4096 up to 0x3FFF, or above 0x4FFF, matches neither branch and leaves the
  // space type unchanged.
  if (AParam.Addres < kCoilLimit)
    SetSpaceType(msRC);
  else if (AParam.Addres >= pulsar::kPmHoldingArea && AParam.Addres <= 0x4FFF)
    SetSpaceType(msRHR);
  FInternalName = AParam.FullName;
  SetvType(AParam.vType);
  if (AParam.vType == varSingle) SetDataFormat(mf_3210);
  // Byte rows read 8 bits starting at Index: Index 0 gives bits 0..7, Index 8 gives bits 8..15.
  if (AParam.vType == varWord) {
    SetEnableBits(true);
    SetFirstBit(AParam.Index);
    SetLastBit(static_cast<uint8_t>(AParam.Index + 7));
    SetDataFormat(mf_01);
  }
  SetAccessType(AParam.ReadOnly ? atRead : atFull);
  FOnlyForRead = AParam.ReadOnly;
  // Rebinding (ANewTag false) keeps the name and description the user gave the tag.
  if (ANewTag) {
    SetName(AParam.Name);
    SetDescription(AParam.Description);
  }
}

std::unique_ptr<TTag> TPulsarModbusTag::CloneSelf() const {
  auto copy = std::make_unique<TPulsarModbusTag>();
  copy->Assign(*this);
  return copy;
}

void TPulsarModbusTag::Assign(const TTag& ASource) {
  TModbusRegister::Assign(ASource);
  // The Pulsar fields are copied only from a source of the same class; other sources get only the
  // base assign.
  if (const auto* source = dynamic_cast<const TPulsarModbusTag*>(&ASource)) {
    FInternalName = source->FInternalName;
    FOnlyForRead = source->FOnlyForRead;
  }
}

void TPulsarModbusTag::SaveSettings(INode& ANode) const {
  TModbusRegister::SaveSettings(ANode);
  ANode.AppendString("intname", FInternalName);
}

void TPulsarModbusTag::LoadSettings(const pugi::xml_node& ANode) {
  TModbusRegister::LoadSettings(ANode);
  // Without the attribute the name is empty, and RebindTags then leaves the tag unbound.
  FInternalName = GetXmlAttribute(ANode, "intname", "");
}

std::unique_ptr<TTag> TPulsarModbusHistTag::CloneSelf() const {
  auto copy = std::make_unique<TPulsarModbusHistTag>();
  copy->Assign(*this);
  return copy;
}

void TPulsarModbusHistTag::Assign(const TTag& ASource) {
  THistoryTag::Assign(ASource);
  if (const auto* source = dynamic_cast<const TPulsarModbusHistTag*>(&ASource)) {
    FArchivePeriod = source->FArchivePeriod;
    FChannelNum = source->FChannelNum;
  }
}

// ---------------------------------------------------------------- the device

TPulsarModbusCounter::TPulsarModbusCounter() : TDeviceTries(TTryDefaults{}) {}
TPulsarModbusCounter::~TPulsarModbusCounter() = default;

void TPulsarModbusCounter::InitDefaults() {
  TModbusDevice::InitDefaults();
  FDeviceType = dtPulsarModbusCounter;
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_ADD_TAGSGROUP | ENABLE_POLL_SWITCH | CHANGE_TAGS_GROUP_SETTINGS;
  // The default try count and delay are taken from the values just reset.
  ResetTries();
  SetDefTryCount(FTryCount);
  SetDefTryDelay(FTryDelay);
  SetRegsBreak(1);
  SetBitsBreak(1);
  SetMaxRegsCount(20);
  SetPollAfterWrite(false);
  // The counter type must be set before CreateParams, since the row count depends on Channels().
  FCounterType = pmtCH16;
  CreateParams();
}

void TPulsarModbusCounter::CreateParams() {
  // The catalogue is rebuilt right after FParams, so lookups always match the current list.
  FParams = pulsar::PulsarModbusParams(Channels());
  FCatalogue = ParamCatalogue<TPulsarModbusParam>(FParams);
}

void TPulsarModbusCounter::SetCounterType(TPulsarModbusType AType) {
  FCounterType = AType;
  CreateParams();
  // Tags whose rows vanished, e.g. channels 11..16 after a switch to 10 channels, lose their
  // internal name but stay on the device.
  RebindTags();
  CreateHistoryTags();
}

const TPulsarModbusParam* TPulsarModbusCounter::FindParam(const std::string& AFullName) const {
  return FCatalogue.FindParam(AFullName);
}

const TPulsarModbusParam* TPulsarModbusCounter::GetParam(int AIndex) const {
  // Out-of-range indexes, negative ones included, give nullptr.
  return AIndex < 0 || AIndex >= static_cast<int>(FParams.size()) ? nullptr : &FParams[AIndex];
}

std::vector<std::pair<std::string, const TPulsarModbusParam*>> TPulsarModbusCounter::GetParamsList(
    const std::string& AGroup) const {
  return FCatalogue.GetParamsList(AGroup);
}

std::unique_ptr<TDevice> TPulsarModbusCounter::CloneSelf() const {
  auto device = MakeDevice<TPulsarModbusCounter>();
  device->Assign(*this);
  return device;
}

void TPulsarModbusCounter::Assign(const TDevice& ASource) {
  TModbusDevice::Assign(ASource);
  const auto* source = dynamic_cast<const TPulsarModbusCounter*>(&ASource);
  if (!source) return;
  AssignTries(*source);
  FCounterType = source->FCounterType;
  // The catalogue follows the source's counter type; unlike LoadSettings, tags left unbound are
  // then deleted.
  CreateParams();
  RebindTags();
  RemoveUnboundTags();
  CreateHistoryTags();
}

std::unique_ptr<TTag> TPulsarModbusCounter::CreateTag() { return std::make_unique<TPulsarModbusTag>(); }

void TPulsarModbusCounter::RebindTags() {
  for (int i = 0; i < FTags->Count(); ++i) {
    auto* tag = dynamic_cast<TPulsarModbusTag*>(FTags->GetItem(i));
    if (!tag) continue;
    // A tag with an empty name skips the lookup and stays unbound.
    const TPulsarModbusParam* param = tag->InternalName().empty() ? nullptr : FindParam(tag->InternalName());
    if (param)
      tag->BindParam(*param, false);
    else
      tag->SetInternalName("");
  }
}

void TPulsarModbusCounter::RemoveUnboundTags() {
  // Walks backwards so Delete(i) never shifts a tag that is still to be visited.
  for (int i = FTags->Count() - 1; i >= 0; --i) {
    auto* tag = dynamic_cast<TPulsarModbusTag*>(FTags->GetItem(i));
    if (tag && tag->InternalName().empty()) FTags->Delete(i);
  }
}

void TPulsarModbusCounter::SaveSettings(INode& ANode) const {
  // The read blocks are planned from the tags at start, never saved.
  TSettingsWithout node(ANode, "blocks");
  TModbusDevice::SaveSettings(node);
  SaveTries(ANode);
  ANode.AppendNumber("countertype", Value(static_cast<int>(FCounterType)));
}

void TPulsarModbusCounter::LoadSettings(const pugi::xml_node& ANode) {
  TModbusDevice::LoadSettings(ANode);
  LoadTries(ANode);
  // The attribute is clamped to 0..1 with default 1; 0 selects 10 channels and anything else 16.
  FCounterType = GetXmlIntAttribute(ANode, "countertype", 1, 0, 1) == 0 ? pmtCH10 : pmtCH16;
  SetDefTryCount(FTryCount);
  SetDefTryDelay(FTryDelay);
  // The counter's own default; no fewer registers than one archive value takes.
  const auto maxRegs = GetXmlIntAttribute(ANode, "maxregs", 20, 0, PULSAR_MODBUS_REGS_COUNT_RANGE.Max);
  // A stored maxregs of 0 or 1 becomes 2 and is logged; the default is 20.
  SetMaxRegsCount(static_cast<uint16_t>(maxRegs < kMinRegs ? kMinRegs : maxRegs));
  if (maxRegs < kMinRegs)
    MessageString(fmt::format("Параметр \"maxregs\" = {} меньше 2 (одно архивное значение), установлено 2", maxRegs));
  // The catalogue is rebuilt only once the counter type is loaded, and the tags are rebound
  // against it.
  CreateParams();
  SetRegsBreak(1);
  SetBitsBreak(1);
  RebindTags();
  CreateHistoryTags();
}

void TPulsarModbusCounter::Start(bool AManual) {
  // Both block lists are cleared and the block pointers nulled before the base Start, so no
  // pointer outlives the blocks it named and the read blocks are planned afresh.
  FReadBlocks->Clear();
  FWriteBlocks->Clear();
  FDateTimeBlock = FArchiveCmdBlock = FArchiveReadBlock = nullptr;
  TModbusDevice::Start(AManual);
  FHistOperation = pmoNone;
  // The archive blocks are added after the base Start has planned the ordinary blocks.
  CreateArchiveBlocks();
}

void TPulsarModbusCounter::Stop() {
  TModbusDevice::Stop();
  // The pointers are nulled before the lists are cleared, so nothing refers to a freed block.
  FDateTimeBlock = FArchiveCmdBlock = FArchiveReadBlock = nullptr;
  FReadBlocks->Clear();
  FWriteBlocks->Clear();
}

void TPulsarModbusCounter::CreateArchiveBlocks() {
  auto make = [this](const char* AName, uint8_t ACmd, uint16_t AStart, uint16_t ACount) {
    auto block = std::make_unique<TModbusBlock>();
    block->SetName(AName);
    block->SetCmd(ACmd);
    // Registers AStart..AStart + ACount - 1, e.g. the command block covers 3..9 with a count of 7.
    block->Range().SetRaw(AStart, static_cast<uint16_t>(AStart + ACount - 1), ACount);
    // Function 3 reads holding registers; any other code, here 16 (write multiple registers),
    // makes the block writeable.
    block->SetWriteable(ACmd != 3);
    block->SetEnableOPC(false);
    block->SetFixed(true);
    block->SetEnableDublicate(true);
    block->SetTryCount(FTryCount);
    block->SetTryDelay(FTryDelay);
    // Zero periods and a disabled start mean the block runs only when enabled; each answer or
    // failure disables it again.
    block->SetPeriod(0, 0);
    block->SetPeriod(1, 0);
    block->SetEnableConfig(false);
    block->SetEnable(false);
    return block;
  };
  auto clock = make("DateTimeBlock", 3, pulsar::kPmClockReg, 3);
  FDateTimeBlock = clock.get();
  FReadBlocks->Add(std::move(clock));
  auto command = make("ArchiveCmdBlock", 16, pulsar::kPmCommandReg, pulsar::kPmCommandRegs);
  FArchiveCmdBlock = command.get();
  FWriteBlocks->Add(std::move(command));
  // Over 123 registers the read takes 124, exactly the 62 value floats; otherwise it is rounded
  // down to even, e.g. 21 gives 20 and 1 gives 0, which is then raised to 2.
  const uint16_t regs = MaxRegsCount() > 123 ? 124 : static_cast<uint16_t>(MaxRegsCount() & ~1u);
  auto values = make("ArchiveReadBlock", 3, pulsar::kPmValuesReg, regs < kMinRegs ? kMinRegs : regs);
  FArchiveReadBlock = values.get();
  FReadBlocks->Add(std::move(values));
}

void TPulsarModbusCounter::DisableArchiveBlocks() {
  for (TModbusBlock* block : {FDateTimeBlock, FArchiveCmdBlock, FArchiveReadBlock})
    if (block) block->SetEnable(false);
}

bool TPulsarModbusCounter::CheckConnection() {
  if (IsChannelOpen()) return true;
  {
    // With the channel closed, pending history fails and the archive blocks stop, all under the
    // write lock, before a reconnect is tried.
    TWriteLockGuard lock;
    FHistOperation = pmoNone;
    FailAllHistory();
    DisableArchiveBlocks();
  }
  return CheckChannelConnection();
}

// An answer counts for the pass only in the step that asked for it: a block still in flight
// when its operation was cancelled must not act on the next one.
bool TPulsarModbusCounter::ExpectedArchiveBlock(const TBlock* ABlock) const {
  return (ABlock == FDateTimeBlock && FHistOperation == pmoNone) ||
         (ABlock == FArchiveCmdBlock && FHistOperation == pmoCmd) ||
         (ABlock == FArchiveReadBlock && FHistOperation == pmoData);
}

void TPulsarModbusCounter::AnswerAccepted(TBlock* ABlock) {
  // Only the three archive blocks are handled here; every other block goes to the base class.
  if (ABlock && (ABlock == FDateTimeBlock || ABlock == FArchiveCmdBlock || ABlock == FArchiveReadBlock)) {
    const bool expected = ExpectedArchiveBlock(ABlock);
    // Every accepted answer disables its block and counts as good traffic, even a stale one, so
    // the channel still counts as connected.
    ABlock->SetEnable(false);
    ABlock->SetTryCounter(0);
    ABlock->SetFail(false);
    IncCounter(FGoodTag);
    SetChannelConnected(FCurrChannel, true);
    // A stale answer must not advance the current operation.
    if (!expected) return;
    if (ABlock == FDateTimeBlock) {
      FHistOperation = pmoDate;
    } else if (ABlock == FArchiveCmdBlock) {
      FHistOperation = pmoData;
      // Records the tick at which the command was acknowledged.
      FCommandTime = GetTickCountMs();
    } else {
      StoreArchiveValues();
    }
    return;
  }
  TModbusDevice::AnswerAccepted(ABlock);
}

void TPulsarModbusCounter::BlockFailed(TBlock* ABlock, uint16_t AQuality) {
  if (ABlock && (ABlock == FDateTimeBlock || ABlock == FArchiveCmdBlock || ABlock == FArchiveReadBlock)) {
    const bool expected = ExpectedArchiveBlock(ABlock);
    ABlock->SetEnable(false);
    // Only a failure of the step in progress ends the operation; a stale failure just disables its
    // block.
    if (expected) FinishHistOperation(false);
    return;
  }
  TModbusDevice::BlockFailed(ABlock, AQuality);
}

}  // namespace zorvu
