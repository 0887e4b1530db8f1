/*
 * Implements the shared part of the meter drivers: the tag and block-state types, start and stop,
 * settings, system tags and the history bookkeeping. At Start, FReadBlocks lists every catalogue
 * and own block state. Each device tag is matched by its internal name to a catalogue row and
 * attached to that row's block, and block periods drop from kNever to the shortest period among
 * their tags. Both channel tasks are rebuilt on each Start and leave the Modbus pool on Stop, on
 * Start and on destruction. History requests wait in FHistOperations; the first is worked through
 * FReadHistoryTags and FOperTags, and every ending path clears them, disables the archive block
 * and returns FHistOperation to choNone.
 */
#include "drivers/meters/ElectricCounter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "drivers/modbus/ModbusTaskPool.h"
#include "foundation/Clock.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "foundation/TimeUtils.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceTagCopy.h"
#include "model/DeviceRequestLock.h"
#include "model/GroupUnit.h"
#include "model/ProgressUnit.h"

namespace zorvu {

namespace {

// Period value meaning the block is not polled on that channel; Start lowers it to a bound tag's
// period, and SwitchServiceBlock lowers it to 0.
constexpr uint32_t kNever = std::numeric_limits<uint32_t>::max();


// Reads an unsigned attribute bounded to the full 32-bit range, so values above what int holds
// still load.
uint32_t ReadUInt(const pugi::xml_node& ANode, const char* AName, uint32_t ADefault) {
  return static_cast<uint32_t>(GetXmlIntAttribute(ANode, AName, ADefault, 0, 0xFFFFFFFFll));
}

// The local day of each meter's last automatic correction, kept for the life of the process:
// a restart of polling after the daily moment must not correct the clock a second time.
class TCorrectionDays {
 public:
  // True when AKey had no correction on ADay yet; ADay is then its day.
  bool Take(const std::string& AKey, int ADay) {
    std::lock_guard lock(FLock);
    // A key seen for the first time starts at -1, which no day key equals, so its first Take
    // succeeds.
    int& day = FDays.try_emplace(AKey, -1).first->second;
    if (day == ADay) return false;
    day = ADay;
    return true;
  }

 private:
  std::mutex FLock;
  std::map<std::string, int> FDays;
};

}  // namespace

// ---------------------------------------------------------------- block, tags

void TMercuryBlock::Start() {
  TBlock::Start();
  // Periods start at kNever on both channels; the device's Start lowers them only for blocks that
  // got a tag.
  SetPeriod(0, kNever);
  SetPeriod(1, kNever);
}

void TMercuryTag::SetParam(const TMercuryParam* AParam) {
  FParam = AParam;
  // A null row (a name unknown to the catalogue) or a read-only row gives atRead, so clients
  // cannot write the tag.
  SetAccessType(!AParam || AParam->ReadOnly ? atRead : atFull);
}

void TMercuryTag::BindParam(const TMercuryParam& AParam, bool ANewTag) {
  // FIntName keeps the row's full name, the key Start later passes to FindParam. Name and
  // description are set only for a new tag, so a user's renaming survives rebinding.
  FIntName = AParam.FullName();
  if (ANewTag) {
    SetName(AParam.IntName());
    SetDescription(AParam.Description);
  }
  SetvType(AParam.vType);
  SetAccessType(AParam.ReadOnly ? atRead : atFull);
}

void TMercuryTag::Assign(const TTag& ASource) {
  TSimpleTag::Assign(ASource);
  // Only a TMercuryTag source carries the access level and internal name; FParam and FBlock are
  // not copied and are bound again by Start.
  if (const auto* source = dynamic_cast<const TMercuryTag*>(&ASource)) {
    FAccessLevel = source->FAccessLevel;
    FIntName = source->FIntName;
  }
}

std::unique_ptr<TTag> TMercuryTag::CloneSelf() const {
  auto tag = std::make_unique<TMercuryTag>();
  tag->Assign(*this);
  return tag;
}

void TMercuryTag::SaveSettings(INode& ANode) const {
  TSimpleTag::SaveSettings(ANode);
  ANode.AppendNumber("accesslevel", Value(int32_t(FAccessLevel)));
  ANode.AppendString("intname", FIntName);
}

void TMercuryTag::LoadSettings(const pugi::xml_node& ANode) {
  TSimpleTag::LoadSettings(ANode);
  // The attribute is clamped to 0..1, and anything but 1 reads as maUser; the old row pointer is
  // dropped until Start finds it again by FIntName.
  FAccessLevel = GetXmlIntAttribute(ANode, "accesslevel", 0, 0, 1) == 1 ? maAdmin : maUser;
  FIntName = GetXmlAttribute(ANode, "intname", std::string());
  FParam = nullptr;
}

std::unique_ptr<TTag> TMercuryHistoryTag::CloneSelf() const {
  auto tag = std::make_unique<TMercuryHistoryTag>();
  tag->Assign(*this);
  // The index, array number and energy flag are copied here explicitly after Assign.
  tag->FIndex = FIndex;
  tag->FArrNumm = FArrNumm;
  tag->FEnergy = FEnergy;
  return tag;
}

// ---------------------------------------------------------------- device

TElectricCounter::TElectricCounter() : TDeviceTries(TTryDefaults{}) {}

namespace {

// A task still in the pool is used by its worker: it leaves the pool before it goes.
void LeaveTaskPool(TChannelTask* ATask, TChannelTask* ACheckTask) {
  // Only TModbusTask instances are removed, matching HandTask, which only adds those to the pool.
  if (TModbusTasksPool* pool = ModbusTasksPool())
    for (TChannelTask* task : {ATask, ACheckTask})
      if (auto* modbus = dynamic_cast<TModbusTask*>(task)) pool->RemoveTask(modbus);
}

}  // namespace

TElectricCounter::~TElectricCounter() {
  // The tasks leave the pool before the unique_ptr members destroy them.
  LeaveTaskPool(FTask.get(), FCheckTask.get());
  // Tags may still point at block states the device frees first.
  if (FTags)
    for (int i = 0; i < FTags->Count(); ++i)
      if (auto* tag = dynamic_cast<TMercuryTag*>(FTags->GetItem(i))) tag->SetBlock(nullptr);
}

TMercuryBlock* TElectricCounter::CatalogueBlock(uint16_t AId) const {
  // Ids index FCatalogueBlocks in catalogue order, as InitParams fills it; an id past the end
  // gives nullptr.
  return AId < FCatalogueBlocks.size() ? FCatalogueBlocks[AId].get() : nullptr;
}

void TElectricCounter::SetCorrMoment(uint8_t AHour, uint8_t AMinute, uint8_t ASecond) {
  FHourCorr = AHour;
  FMinCorr = AMinute;
  FSecondCorr = ASecond;
}

void TElectricCounter::Assign(const TDevice& ASource) {
  // Only settings are copied here; tags go through CopyTags, and block states and run state come
  // from Start.
  TDevice::Assign(ASource);
  const auto* source = dynamic_cast<const TElectricCounter*>(&ASource);
  if (!source) return;
  FMaxInSize = source->FMaxInSize;
  AssignTries(*source);
  FTestPeriod = source->FTestPeriod;
  FAutoCorrectTime = source->FAutoCorrectTime;
  FHourCorr = source->FHourCorr;
  FMinCorr = source->FMinCorr;
  FSecondCorr = source->FSecondCorr;
}

void TElectricCounter::CopyTags(const TElectricCounter& ASource) {
  // The device's own tags are cleared first; the lambda clones each source tag into the matching
  // group that CopyTagsByGroup hands it.
  FTags->Clear();
  CopyTagsByGroup(*this, ASource, true, [this](const TTag& ATag, TGroup* AGroup) {
    std::unique_ptr<TTag> copy = ATag.CloneSelf();
    copy->SetGroup(AGroup);
    AddTag(std::move(copy));
  });
  // History tags are rebuilt rather than copied.
  CreateHistoryTags();
}

void TElectricCounter::InitDefaults() {
  FAllTagsBad = true;
  ResetTries();
  FTestPeriod = 20000;
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_ADD_TAGSGROUP | ENABLE_POLL_SWITCH | CHANGE_TAGS_GROUP_SETTINGS;
  FMaxReceiveSize = 512;
  // The blocks polled in a run are views of the device's block states.
  FReadBlocks = std::make_unique<TBlocksList>(false);
  // Service tags, unlike the read blocks, are owned by this list and live outside FTags.
  FPermanentTags = std::make_unique<TTagsList>(true);
  FTempBuff.reserve(500);
  // Must come after FPermanentTags exists, since AddServiceTag adds into it.
  CreateServiceTags();
}

void TElectricCounter::InitParams() {
  // All block lists are cleared first, so a second call rebuilds the states instead of appending.
  // FReadBlocks goes first because it points into the others.
  FReadBlocks->Clear();
  FAuxilBlocks.clear();
  FOwnBlocks.clear();
  FCatalogueBlocks.clear();
  const std::vector<TMercuryBlockRequest>& requests = Catalogue().Blocks();
  FCatalogueBlocks.reserve(requests.size());
  // One state per catalogue request, in the same order, so a row's BlockId indexes it. Each starts
  // disabled and hidden from config and OPC.
  for (const TMercuryBlockRequest& request : requests) {
    auto block = std::make_unique<TMercuryBlock>();
    block->SetName("Блок");
    block->SetRequest(request.Cmd, request.Param, request.SubParam, request.Energy);
    block->SetPowerThreshHold(request.PowerThreshHold);
    block->SetEnable(false);
    block->SetEnableConfig(false);
    block->SetEnableOPC(false);
    FCatalogueBlocks.push_back(std::move(block));
  }
}

// Own blocks go after the catalogue's, with no energy flag, and start disabled. The returned
// pointer lives while FOwnBlocks holds it, which lasts until the next InitParams clears the list.
TMercuryBlock* TElectricCounter::AddBlock(uint8_t ACmd, uint8_t AParam, uint16_t ASub, const char* AName) {
  auto block = std::make_unique<TMercuryBlock>();
  block->SetName(AName);
  block->SetRequest(ACmd, AParam, ASub, false);
  block->SetEnable(false);
  block->SetEnableConfig(false);
  block->SetEnableOPC(false);
  FOwnBlocks.push_back(std::move(block));
  return FOwnBlocks.back().get();
}

TMercuryTag* TElectricCounter::AddServiceTag(uint16_t AType, const std::string& AIntName) {
  auto tag = std::make_unique<TMercuryTag>();
  tag->SetvType(AType);
  tag->SetIntName(AIntName);
  // The given name is both the catalogue key and the display name; ResetServiceTag binds the tag
  // by this key.
  tag->SetName(AIntName);
  TMercuryTag* raw = tag.get();
  FPermanentTags->Add(std::move(tag));
  return raw;
}

void TElectricCounter::AddHistoryTag(const std::string& AName, const std::string& ADescription, TGroup* AGroup,
                                     uint8_t AIndex, uint8_t AArrNum, bool AEnergy, uint16_t AType) {
  auto tag = std::make_unique<TMercuryHistoryTag>();
  tag->SetName(AName);
  tag->SetDescription(ADescription);
  tag->SetGroup(AGroup);
  tag->SetIndex(AIndex);
  tag->SetArrNum(AArrNum);
  tag->SetEnergy(AEnergy);
  tag->SetvType(AType);
  tag->SetAccessType(atRead);
  tag->SetOwner(this);
  FHistoryTags->Add(std::move(tag));
}

void TElectricCounter::CreateSystemTags() {
  TDevice::CreateSystemTags();
  // The pointers are kept so ProcessSystemTag can tell writes to these tags apart; the six
  // correction tags sit in a Time Correction group under the system group.
  FSessionOpenedTag = CreateSystemTag("SessionOpened", "Сессия открыта", varBoolean, Value(false), atRead);
  FFix = CreateSystemTag("Fix", "Команда фиксации данных в счетчике", varBoolean, Value(false), atFull);
  FFixTime = CreateSystemTag("FixTime", "Дата и время фиксации данных в счетчике", varDate, Value::FromDate(0), atRead);
  auto group = std::make_unique<TGroup>(true);
  group->SetName("Time Correction");
  group->SetParent(FSystemGroup);
  TGroup* corr = group.get();
  FSystemGroups->Add(std::move(group));
  FCorrSecond = CreateSystemTag("Second", "Секунда для коррекции времени счетчика", varByte, Value(uint8_t{0}), atFull,
                                corr);
  FCorrMinute = CreateSystemTag("Minute", "Минута для коррекции времени счетчика", varByte, Value(uint8_t{0}), atFull,
                                corr);
  FCorrHour = CreateSystemTag("Hour", "Час для коррекции времени счетчика", varByte, Value(uint8_t{0}), atFull, corr);
  FCorrCmd = CreateSystemTag("Correct", "Команда коррекции времени счетчика", varBoolean, Value(false), atFull, corr);
  FCorrState = CreateSystemTag("Status", "Результат по последней коррекции", varOleStr, Value(""), atRead, corr);
  FAutoCorrectTimeTag =
      CreateSystemTag("Auto", "Автоматическая коррекция времени", varBoolean, Value(false), atFull, corr);
}

void TElectricCounter::InitSystemTags() {
  TDevice::InitSystemTags();
  // The Auto tag starts from FAutoCorrectTime as loaded from settings.
  if (FAutoCorrectTimeTag) FAutoCorrectTimeTag->InitValues(Value(FAutoCorrectTime));
}

void TElectricCounter::ProcessSystemTag(TSystemTag* ATag) {
  if (!ATag) return;
  // Accepts a written time part only when it converts to an integer in 0..AMax. Null, empty,
  // unconvertible or out-of-range writes keep the old value and send it back in the event; for
  // example, writing 60 to Minute fails 60 <= 59 and reports the previous minute.
  auto timePart = [&](int AMax) {
    const Value written = ATag->GetWriteValue();
    int64_t v = -1;
    try {
      if (!written.IsNull() && !written.IsEmpty()) v = written.AsInt64();
    } catch (const std::exception&) {
      v = -1;
    }
    if (v >= 0 && v <= AMax) {
      ATag->SetValue(written);
      ATag->UpdateEventProc(written);
    } else {
      ATag->UpdateEventProc(ATag->GetValue());
    }
  };
  if (ATag == FCorrSecond || ATag == FCorrMinute) {
    timePart(59);
  } else if (ATag == FCorrHour) {
    timePart(23);
  } else if (ATag == FCorrCmd || ATag == FFix) {
    // The write is stored, but false is reported back at once: the command is latched in FFixFlag
    // or FCorrCmdFlag for the session. Writing false sets no flag and clears none.
    ATag->SetValue(ATag->GetWriteValue());
    ATag->UpdateEventProc(Value(false));
    if (TagBool(ATag)) (ATag == FFix ? FFixFlag : FCorrCmdFlag) = true;
  } else if (ATag == FAutoCorrectTimeTag) {
    // The Auto switch takes any written value as it is; AutoCorrectionDue reads it through
    // TagBool.
    const Value written = ATag->GetWriteValue();
    ATag->SetValue(written);
    ATag->UpdateEventProc(written);
  } else {
    TDevice::ProcessSystemTag(ATag);
  }
}

void TElectricCounter::SetTagsConnected(bool AValue) {
  // Only the Connected system tag changes; callers set tag qualities separately.
  if (FConnectedTag) FConnectedTag->SetValue(Value(AValue));
}

void TElectricCounter::ProcessEnableTag() {
  TDevice::ProcessEnableTag();
  // Nothing more happens while enabled or when already not connected. Disabling a connected device
  // makes every tag uncertain with fail values and marks the device and both channels
  // disconnected.
  if (TagBool(FEnableTag) || !TagBool(FConnectedTag)) return;
  ResetReadBlocks(QualityUncertain, true);
  SetTagsQuality(QualityUncertain, nullptr);
  FailBlockTags(nullptr);
  SetTagsConnected(false);
  SetChannelConnected(0, false);
  SetChannelConnected(1, false);
}

void TElectricCounter::FailHistoryOperations() {
  // FHistOperation goes to choNone first. Every waiting request is then finished as failed and
  // ready, with its results cleared, and the lists are emptied.
  FHistOperation = choNone;
  for (int i = 0; i < FHistOperations.Count(); ++i) {
    THistoryOperation* op = FHistOperations.GetOperation(i);
    op->ClearResults();
    op->SetSuccess(false);
    op->SetReady(true);
  }
  FHistOperations.Clear();
  FReadHistoryTags->Clear();
  FOperTags.clear();
}

bool TElectricCounter::CheckConnection() {
  // With the channel open nothing changes. Otherwise, under the write lock, tags are marked not
  // connected only on the first check after a live link, so repeated failures fire no new change
  // events; history fails and the session tag drops on every such check.
  if (IsChannelOpen()) return true;
  TWriteLockGuard lock;
  if (FChannelWasConnected) {
    MarkLinkLost(QualityNotConnected);
    FChannelWasConnected = false;
  }
  if (FArchiveReadBlock) FArchiveReadBlock->SetEnable(false);
  FailHistoryOperations();
  ResetConnection();
  if (FSessionOpenedTag) FSessionOpenedTag->SetValue(Value(false));
  return false;
}

void TElectricCounter::MarkLinkLost(uint16_t AQuality) {
  // Block states first, then qualities, then fail values with change events for every device tag.
  ResetReadBlocks(AQuality, false);
  SetTagsQuality(AQuality, nullptr);
  FailBlockTags(nullptr);
}

bool TElectricCounter::IsPollEnabled() {
  // A missing Enable tag means enabled. When Enable is false, polling is refused, and once
  // FTestPeriod ms have passed since FLastPollTime the session tag is set false too.
  if (FEnableTag && !TagBool(FEnableTag)) {
    if (FSessionOpenedTag && GetTickCountMs() - FLastPollTime >= FTestPeriod)
      FSessionOpenedTag->SetValue(Value(false));
    return false;
  }
  return true;
}

TBlock* TElectricCounter::GetTestBlock() {
  // Without a reserve channel there is no test block. FSecondChannelPeriod only grows, to at least
  // FTestPeriod and the reserve channel's timeout: a 20000 ms test period and a 30000 ms timeout
  // give 30000.
  if (!GetChannel(1)) return nullptr;
  uint32_t period = std::max(FSecondChannelPeriod, FTestPeriod);
  if (IDeviceChannel* reserve = GetChannel(1)) period = std::max(period, reserve->Timeout());
  FSecondChannelPeriod = period;
  return FTestBlock;
}

void TElectricCounter::SetBlockFail(TBlock* ABlock, uint16_t AQuality) {
  TDevice::SetBlockFail(ABlock, AQuality);
  // Only meter blocks pass their tags the quality the base just set on the block.
  if (ABlock && dynamic_cast<TMercuryBlock*>(ABlock)) {
    SetTagsQuality(ABlock->Quality(), ABlock);
    FailBlockTags(ABlock);
  }
}

void TElectricCounter::SetTagsQuality(uint16_t AQuality, TBlock* ABlock) {
  if (!ABlock) {
    for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->SetQuality(AQuality);
    return;
  }
  for (int i = 0; i < ABlock->Tags().Count(); ++i) {
    TTag* tag = ABlock->Tags().GetItem(i);
    // Good quality on a tag that never got a value becomes uncertain; the all-tags path above
    // makes no such check.
    tag->SetQuality(AQuality == QualityGood && tag->GetRawValue().IsNull() ? QualityUncertain : AQuality);
  }
}

void TElectricCounter::FailBlockTags(TBlock* ABlock) {
  // Without a block, every device tag is handled; the owner check skips service tags that sit in a
  // block's list.
  const TTagsList& list = ABlock ? ABlock->Tags() : *FTags;
  for (int i = 0; i < list.Count(); ++i) {
    TTag* tag = list.GetItem(i);
    // Service tags live outside the device's tags: nobody subscribes to them.
    if (tag->Owner() != this) continue;
    tag->SetFailValue();
    tag->UpdateOnChange();
  }
}

bool TElectricCounter::AreServiceTagsRead() const {
  // An empty list counts as read.
  for (int i = 0; i < FPermanentTags->Count(); ++i)
    if (FPermanentTags->GetItem(i)->GetRawValue().IsNull()) return false;
  return true;
}

void TElectricCounter::SwitchServiceBlock(bool AEnable, TMercuryBlock* ABlock, const std::vector<TMercuryTag*>& ATags) {
  // Nothing happens with no block, or when the block holds more tags than ATags lists. Enabling
  // clears the tags to Null, so AreServiceTagsRead waits for fresh values.
  if (!ABlock || ABlock->Tags().Count() > static_cast<int>(ATags.size())) return;
  if (AEnable)
    for (TMercuryTag* tag : ATags) tag->SetValue(Value::Null());
  ABlock->SetEnable(AEnable);
  // A last poll time of 0 makes the block due now, and kNever periods drop to 0; periods that a
  // tag set are kept.
  ABlock->SetLastPollTime(0);
  for (int i = 0; i < 2; ++i)
    if (ABlock->GetPeriod(i) == kNever) ABlock->SetPeriod(i, 0);
}

void TElectricCounter::ResetServiceTag(TMercuryTag* ATag) {
  if (!ATag) return;
  // Rebinds the tag to the row named by its internal name. A name the model's catalogue lacks
  // leaves it read-only with no block.
  ATag->SetValue(Value::Null());
  const TMercuryParam* param = FindParam(ATag->IntName());
  ATag->SetParam(param);
  ATag->SetBlock(param ? CatalogueBlock(param->BlockId) : nullptr);
}

bool TElectricCounter::IsServiceBlock(const TBlock* ABlock) const {
  return std::find(FAuxilBlocks.begin(), FAuxilBlocks.end(), ABlock) != FAuxilBlocks.end();
}

// The smaller of FMaxReceiveSize (512 by default) and the configured FMaxInSize: 512 and 256 give
// 256.
uint32_t TElectricCounter::GetMaxInSize() const { return std::min<uint32_t>(FMaxReceiveSize, FMaxInSize); }

std::optional<TDateTime> TElectricCounter::TagDate(const TTag* ATag) {
  // A null tag, an empty value, or a value whose conversion throws all give nullopt.
  if (!ATag) return std::nullopt;
  try {
    const Value value = ATag->GetRawValue();
    if (value.IsNull() || value.IsEmpty()) return std::nullopt;
    return value.AsDateTime();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int64_t TElectricCounter::ElapsedMinutes(TDateTime A, TDateTime B) {
  // TDateTime counts days, so the absolute difference times 1440, rounded, is minutes: points a
  // quarter day apart give 360 in either order.
  return static_cast<int64_t>(std::llround(std::fabs(A - B) * 1440.0));
}

// ---------------------------------------------------------------- start

void TElectricCounter::Stop() {
  // The tasks leave the pool before the base stops the device.
  LeaveTaskPool(FTask.get(), FCheckTask.get());
  TDevice::Stop();
  // Block states start afresh at the next start; the catalogue itself is shared.
  for (auto& block : FCatalogueBlocks) {
    // Bound user tags are removed from each state, and tags lose their block pointers, so nothing
    // points at a state the next Start rebinds.
    block->Tags().Clear();
    block->SetEnable(false);
  }
  for (int i = 0; i < FTags->Count(); ++i)
    if (auto* tag = dynamic_cast<TMercuryTag*>(FTags->GetItem(i))) tag->SetBlock(nullptr);
}

void TElectricCounter::Start(bool AManual) {
  // Every block state takes part in the run; the model leaves out those nobody reads.
  FReadBlocks->Clear();
  for (auto& block : FCatalogueBlocks) FReadBlocks->Add(block.get());
  for (auto& block : FOwnBlocks) FReadBlocks->Add(block.get());
  // Old tasks leave the pool before the loop below replaces them, since reassigning the
  // unique_ptrs destroys them.
  LeaveTaskPool(FTask.get(), FCheckTask.get());
  TDevice::Start(AManual);
  // Service tags are rebound to their rows for this run.
  ResetServiceTags();
  FBlockIndex = 0;
  // Pending commands and history state from the previous run are dropped.
  FFixFlag = false;
  FCorrCmdFlag = false;
  FHistOperation = choNone;
  FOperTags.clear();
  for (auto* task : {&FTask, &FCheckTask}) {
    // Each channel gets a fresh TModbusTask with the device's receive limit.
    auto modbus = std::make_unique<TModbusTask>();
    modbus->SetMaxRecSize(FMaxReceiveSize);
    *task = std::move(modbus);
  }
  // Tag lists are emptied before binding, so a restart does not add tags twice.
  for (int i = 0; i < FReadBlocks->Count(); ++i) FReadBlocks->GetItem(i)->Tags().Clear();
  for (int i = 0; i < FTags->Count(); ++i) {
    auto* tag = dynamic_cast<TMercuryTag*>(FTags->GetItem(i));
    if (!tag) continue;
    const TMercuryParam* param = FindParam(tag->IntName());
    if (!param) {
      // Never read: a tag bound to no row is read-only for clients.
      tag->SetParam(nullptr);
      tag->SetBlock(nullptr);
      continue;
    }
    TMercuryBlock* block = CatalogueBlock(param->BlockId);
    if (!block) continue;
    block->AddTag(tag);
    tag->SetBlock(block);
    for (int channel = 0; channel < 2; ++channel)
      if (tag->GetPeriod(channel) < block->GetPeriod(channel)) block->SetPeriod(channel, tag->GetPeriod(channel));
    tag->SetParam(param);
  }
  for (int i = 0; i < FReadBlocks->Count(); ++i) FReadBlocks->GetItem(i)->CheckPollOnce();
  PrepareServiceBlocks(true);
  // The run always begins in msTest, with the reserve channel's test block when there is one.
  FCheckBlock = GetTestBlock();
  FState = msTest;
  FSentState = msTest;
  FStatusError = false;
}

void TElectricCounter::HandTask(TChannelTask* ATask, int AChannelIndex) {
  // Goes through the Modbus pool in non-TCP mode only when the channel, the pool and a TModbusTask
  // are all present; otherwise the device's own queue takes it.
  IDeviceChannel* channel = GetChannel(AChannelIndex);
  auto* task = dynamic_cast<TModbusTask*>(ATask);
  TModbusTasksPool* pool = ModbusTasksPool();
  if (channel && task && pool) {
    task->SetTCP(false);
    pool->AddTask(task, channel);
    return;
  }
  QueueTask(ATask, AChannelIndex);
}

void TElectricCounter::SendFrame(TChannelTask* ATask, TBlock* ABlock, const std::vector<uint8_t>& AFrame,
                                 int AChannelIndex, uint32_t AMaskOffset, uint32_t AMaskCount) {
  std::vector<TChannelTask::TSecretBytes> secret;
  // A zero count adds no masked range; otherwise one range of AMaskCount bytes starts at
  // AMaskOffset.
  if (AMaskCount) secret.push_back({AMaskOffset, AMaskCount});
  ArmTask(ATask, AFrame.data(), AFrame.size(), ABlock, false, AChannelIndex, std::move(secret));
  // Each send sets the task's receive limit to FMaxReceiveSize.
  ATask->SetMaxRecSize(FMaxReceiveSize);
  HandTask(ATask, AChannelIndex);
}

// ---------------------------------------------------------------- settings

void TElectricCounter::LoadSettings(const pugi::xml_node& ANode) {
  TDevice::LoadSettings(ANode);
  LoadTries(ANode);
  FTestPeriod = ReadUInt(ANode, "testperiod", 20000);
  // maxinsize keeps its current value when absent; the correction moment is clamped to valid clock
  // ranges.
  FMaxInSize = static_cast<uint16_t>(GetXmlIntAttribute(ANode, "maxinsize", FMaxInSize, 0, 0xFFFF));
  FAutoCorrectTime = GetXmlSettingAttribute<bool>(ANode, "autocorrectime", false);
  FHourCorr = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "correcthour", 0, HOUR_OF_DAY_RANGE));
  FMinCorr = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "correctminute", 0, MINUTE_RANGE));
  FSecondCorr = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "correctsecond", 0, SECOND_RANGE));
  LoadCounterSettings(ANode);
  // Groups load before tags, so LoadTagsIntoGroups can place tags in them.
  if (pugi::xml_node groups = ANode.child("groups")) FGroups->LoadSettings(groups, false);
  LoadTagsIntoGroups(ANode.child("tags"));
}

void TElectricCounter::SaveSettings(INode& ANode) const {
  TDevice::SaveSettings(ANode);
  SaveTries(ANode);
  ANode.AppendNumber("testperiod", Value(FTestPeriod));
  ANode.AppendNumber("maxinsize", Value(FMaxInSize));
  ANode.AppendBool("autocorrectime", FAutoCorrectTime);
  ANode.AppendNumber("correcthour", Value(FHourCorr));
  ANode.AppendNumber("correctminute", Value(FMinCorr));
  ANode.AppendNumber("correctsecond", Value(FSecondCorr));
  SaveCounterSettings(ANode);
  if (INodePtr tags = ANode.AppendArray("tags")) {
    for (int i = 0; i < FTags->Count(); ++i) {
      TTag* tag = FTags->GetItem(i);
      // Tags in hidden groups are not saved; tags without a group are.
      if (tag->Group() && !tag->Group()->Visible()) continue;
      if (INodePtr node = tags->AppendNode("tag")) tag->SaveSettings(*node);
      StepProgress();
    }
  }
}

// ---------------------------------------------------------------- history

bool TElectricCounter::CheckHistoryOperations() {
  // With the link down, every request fails; service blocks are turned off (index 255) only when
  // requests were waiting.
  TWriteLockGuard lock;
  if (!TagBool(FConnectedTag)) {
    if (FArchiveReadBlock) FArchiveReadBlock->SetEnable(false);
    const bool had = FHistOperations.Count() > 0;
    FailHistoryOperations();
    if (had) EnableServiceBlocks(false, 255);
    return false;
  }
  // Walks backwards so Delete(i) does not shift indexes still to visit. Cancelling request 0, the
  // one in progress, also drops its read state.
  for (int i = FHistOperations.Count() - 1; i >= 0; --i) {
    THistoryOperation* op = FHistOperations.GetOperation(i);
    if (!op->Canceled()) continue;
    op->ClearResults();
    op->SetReady(true);
    if (i == 0) {
      FReadHistoryTags->Clear();
      FOperTags.clear();
      FHistOperation = choNone;
      if (FArchiveReadBlock) FArchiveReadBlock->SetEnable(false);
    }
    FHistOperations.Delete(i);
  }
  if (FHistOperations.Count() > 0) return true;
  // When the queue has just emptied after a running pass, the service blocks are turned off.
  if (FHistOperation != choNone) EnableServiceBlocks(false, 255);
  FHistOperation = choNone;
  return false;
}

void TElectricCounter::EndHistoryOperation(bool ASuccess) {
  // The read state is dropped before EndFirst finishes request 0 with ASuccess.
  TWriteLockGuard lock;
  if (FArchiveReadBlock) FArchiveReadBlock->SetEnable(false);
  FReadHistoryTags->Clear();
  FOperTags.clear();
  FHistOperations.EndFirst(ASuccess);
  FHistOperation = choNone;
}

bool TElectricCounter::TakeHistoryTags() {
  // Call only while a request waits, since it reads request 0. The list is filled only when empty,
  // so later calls keep the tags that remain. Each tag gets its set's AdwiseTime in Unix ms, and
  // sets whose tag is not a meter history tag are skipped.
  if (FReadHistoryTags->Count() == 0) {
    THistoryOperation* op = FHistOperations.GetOperation(0);
    for (int i = 0; i < op->ItemsCount(); ++i) {
      THistoryValuesSet* set = op->GetItems(i);
      auto* tag = dynamic_cast<TMercuryHistoryTag*>(set->Tag());
      if (!tag) continue;
      tag->SetAdwiseTime(DateTimeToUnixMs(set->AdwiseTime()));
      FReadHistoryTags->Add(tag);
    }
  }
  if (FReadHistoryTags->Count() > 0) return true;
  EndHistoryOperation(true);
  return false;
}

void TElectricCounter::CompleteHistoryTags() {
  // Each tag handled in this pass gets its values sorted in the order PlanInterval chose and
  // bounded by the request. The request is marked ready only once no tags remain in
  // FReadHistoryTags.
  TWriteLockGuard lock;
  if (FArchiveReadBlock) FArchiveReadBlock->SetEnable(false);
  FHistOperation = choNone;
  if (FHistOperations.Count() == 0) {
    FOperTags.clear();
    return;
  }
  const THistoryOperationPtr op = FHistOperations.Shared(0);
  for (TMercuryHistoryTag* tag : FOperTags) {
    if (THistoryValuesSet* set = op->GetValuesSetByTag(tag)) {
      set->Sort(FSortAsc);
      set->ProcessBounds(*op);
    }
  }
  FOperTags.clear();
  if (FReadHistoryTags->Count() == 0) {
    FHistOperations.ReadyFirst();
  }
}

// Days to whole rounded minutes: 1.5 days gives 2160.
int64_t TElectricCounter::Minutes(TDateTime ADate) { return std::llround(ADate * 1440.0); }

TDateTime TElectricCounter::FromMinutes(int64_t AMinutes) { return static_cast<TDateTime>(AMinutes) / 1440.0; }

bool TElectricCounter::PlanInterval(int64_t APeriod, int64_t ALast, int64_t& AStart) {
  THistoryOperation* op = FHistOperations.GetOperation(0);
  const int64_t t = APeriod;
  const int64_t S = op->StartTime() != 0 ? Minutes(op->StartTime()) : 0;
  const int64_t E = op->EndTime() != 0 ? Minutes(op->EndTime()) : 0;
  const int64_t N = op->Count();
  int64_t start = 0, end = 0;
  // Ascending by default; reversed bounds and an end-only request read descending.
  FSortAsc = true;
  // With both bounds, it reads between them, and equal bounds give one period. With only a start
  // it reads N periods forward, and with only an end N periods back; for example, t = 30, S = 1000
  // and N = 4 give 1000..1120.
  if (S && E) {
    if (S < E) start = S, end = E;
    else if (S > E) start = E, end = S, FSortAsc = false;
    else start = S, end = S + t;
  } else if (S) {
    start = S, end = S + N * t;
  } else if (E) {
    end = E, start = E - N * t, FSortAsc = false;
  } else {
    // With neither bound, it reads from the first handled tag's adwise time (0 when there are
    // none) up to the last record.
    start = Minutes(UnixMsToDateTime(FOperTags.empty() ? 0 : FOperTags.front()->AdwiseTime()));
    end = ALast;
  }
  FStartTime = FromMinutes(start);
  FEndTime = FromMinutes(end);
  AStart = start;
  // For example, a start of 1120 with ALast at 1100 ends the pass, and the request is ready if no
  // tags remain.
  if (start <= ALast) return true;
  // Nothing recorded there yet.
  FOperTags.clear();
  FHistOperation = choNone;
  if (FReadHistoryTags->Count() == 0) {
    FHistOperations.ReadyFirst();
  }
  return false;
}

bool TElectricCounter::AutoCorrectionDue() {
  if (!TagBool(FAutoCorrectTimeTag)) return false;
  int year, month, day, hour, minute, second, ms;
  DecodeDateTime(Now(), year, month, day, hour, minute, second, ms);
  // month*32 + day lies between 33 and 415, so each date gets its own key; month 3, day 5 adds 101
  // to year*400.
  const int today = year * 400 + month * 32 + day;
  // Seconds into the day: 02:30:15 gives 9015, and earlier times return false.
  const int moment = FHourCorr * 3600 + FMinCorr * 60 + FSecondCorr;
  if (hour * 3600 + minute * 60 + second < moment) return false;
  // Keyed by the device's FullName(), once per day key.
  if (!Runtime().Service<TCorrectionDays>().Take(FullName(), today)) return false;
  // The hour, minute and second tags take the current time as both their value and their write
  // value.
  for (auto [tag, v] : {std::pair{FCorrHour, hour}, std::pair{FCorrMinute, minute}, std::pair{FCorrSecond, second}}) {
    tag->SetValue(Value(uint8_t(v)));
    tag->SetWriteValue(Value(uint8_t(v)));
  }
  return true;
}

void TElectricCounter::StartTimeCorrection() {
  // The manual command flag is cleared whichever way the correction started.
  FCorrCmdFlag = false;
  const std::string text = "Запуск процедуры корректировки времени";
  MessageString(text);
  if (LogsCorrectionStartBare()) AddLog(text);
  FCorrState->SetValue(Value(text));
  FCorrState->UpdateOnChange();
}

void TElectricCounter::SessionOpened() {
  // Temporary blocks are left as they are; each other read block gets a last poll time of 0 and is
  // marked not yet polled.
  FSessionOpenedTag->SetValue(Value(true));
  FSessionOpenedTag->UpdateOnChange();
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TBlock* b = FReadBlocks->GetItem(i);
    if (b->Temporary()) continue;
    b->SetLastPollTime(0);
    b->SetPolledOnce(false);
  }
}

void TElectricCounter::DataFixed() {
  // The cast relies on FReadBlocks holding only meter blocks, as Start fills it. Only blocks with
  // this command and parameter are made due again.
  FFixTime->SetValue(Value::FromDate(Now()));
  FFixTime->UpdateOnChange();
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    auto* b = static_cast<TMercuryBlock*>(FReadBlocks->GetItem(i));
    if (b->Cmd() != 0x08 || b->Param() != 0x14) continue;
    b->SetLastPollTime(0);
    b->SetPolledOnce(false);
  }
}

}  // namespace zorvu
