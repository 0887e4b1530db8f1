/*
 * Drives the ABAK+ flow computer as a Modbus device whose tags are bound by name to entries of a
 * shared register map. Assign, LoadSettings and CreateDefaultBlocks each pick the map first, then
 * rebuild the seven clock tags, then call BindTags so every tag takes its type and address from
 * its entry. Clients adding or removing items only set FCalcReadBlocks under
 * FCalcReadBlocksSection. IsPollEnabled, holding the same mutex, replans the read blocks when no
 * exchange is in flight, so a reply never refers to a deleted block. After each answer the clock
 * tags are combined into FAbakDateTime, and answers from the two archive blocks go to the history
 * code instead of the Modbus handlers.
 */
#include "drivers/abak/AbakDevice.h"

#include <fmt/format.h>

#include "drivers/abak/XParamsList.h"
#include "drivers/common/SettingsWithout.h"
#include "foundation/Crypter.h"
#include "foundation/Logs.h"
#include "foundation/TimeUtils.h"
#include "foundation/XmlUtils.h"
#include "model/Blocks.h"
#include "model/ConfigTree.h"
#include "model/CsvFields.h"
#include "model/DeviceRequestLock.h"
#include "model/Quality.h"

namespace zorvu {

namespace {

// The clock tags, in the order they are made; the entries they are bound to.
constexpr const char* kClockNames[7] = {"HOUR", "MINUTE", "SECOND", "DAY", "MONTH", "YEAR", "CONTRACTHOUR"};
// Indices into FClockTags, in the same order as kClockNames, so FClockTags[ckYear] is the tag
// named "YEAR".
enum { ckHour, ckMinute, ckSecond, ckDay, ckMonth, ckYear, ckContractHour };

bool ReadBool(const pugi::xml_node& ANode, const char* AName, bool ADefault) {
  return GetXmlSettingAttribute<bool>(ANode, AName, ADefault);
}

// The bounds passed cover the whole uint32_t range, matching the cast that follows.
uint32_t ReadUInt(const pugi::xml_node& ANode, const char* AName, uint32_t ADefault) {
  return static_cast<uint32_t>(GetXmlIntAttribute(ANode, AName, ADefault, 0, 0xFFFFFFFFLL));
}

}  // namespace

// ---------------------------------------------------------------- the tag

void TAbakTag::SetAbakTagname(const std::string& AName) {
  FAbakTagname = AName;
  // With no owner, no map or no entry of that name, FParam becomes null, ApplyParam returns at
  // once, and the tag keeps its earlier register settings.
  TXParams* map = FAbakOwner ? FAbakOwner->XParams() : nullptr;
  FParam = map ? map->GetParam(AName) : nullptr;
  ApplyParam();
}

void TAbakTag::SetParam(TXParam* AParam) {
  FParam = AParam;
  // Rebinding renames the tag to the entry's own tag name; given null, the name is cleared, so
  // under BindTags a tag whose name has no entry loses its name.
  FAbakTagname = AParam ? AParam->Tag() : std::string();
  ApplyParam();
}

void TAbakTag::ApplyParam() {
  if (!FParam) return;
  SetvType(FParam->ParamType());
  SetSpaceType(msRHR);
  // 32-bit types and 64-bit types get their own word orders; for strings, Point gives the register
  // count, while for booleans it is the bit mask.
  switch (FParam->ParamType()) {
    case varSingle:
    case varLongWord:
    case varInteger: SetDataFormat(mf_1032); break;
    case varDouble:
    case varDate:
    case varInt64: SetDataFormat(mf_10325476); break;
    case varOleStr:
      SetDataFormat(mf_01);
      SetRegsCount(FParam->Point());
      break;
    default: SetDataFormat(mf_10); break;
  }
  // The map counts from 1, so map address 1 becomes wire register 0; reads and writes use the same
  // register.
  const uint16_t address = static_cast<uint16_t>(FParam->Address() - 1);  // the map counts from 1
  SetAddr(address);
  SetWriteAddr(address);
  if (FParam->ParamType() == varBoolean) {
    uint8_t bit = 0;
    // The bit index is the floor of log2(Point), capped at 15: Point 8 runs 8→4→2→1 and gives bit
    // 3, while Point 1 or 0 gives bit 0.
    for (uint16_t point = FParam->Point(); point > 1 && bit < 15; point /= 2) ++bit;
    SetBitAddr(bit);
    SetWriteBitAddr(bit);
  }
  // Name, access and description come from the entry only when empty, so names and descriptions
  // set by the user survive every rebinding.
  if (Name().empty()) {
    SetName(FParam->Tag());
    SetAccessType(FParam->ReadOnly() ? atRead : atFull);
  }
  if (Description().empty()) SetDescription(FParam->Name());
}

std::string TAbakTag::GetPropertyText(const std::string& AName) {
  if (AName == "AbakTagname") return FAbakTagname;
  return TModbusRegister::GetPropertyText(AName);
}

std::unique_ptr<TTag> TAbakTag::CloneSelf() const {
  auto copy = std::make_unique<TAbakTag>();
  copy->Assign(*this);
  return copy;
}

void TAbakTag::Assign(const TTag& ASource) {
  TModbusRegister::Assign(ASource);
  // Fields are copied only from another ABAK tag; the owner and entry pointers are shared, so the
  // copy refers to the same device and map entry.
  if (const auto* source = dynamic_cast<const TAbakTag*>(&ASource)) {
    FAbakTagname = source->FAbakTagname;
    FAbakOwner = source->FAbakOwner;
    FParam = source->FParam;
  }
}

void TAbakTag::SaveSettings(INode& ANode) const {
  TModbusRegister::SaveSettings(ANode);
  // Only the name is stored; the entry is looked up again once the device binds its tags after
  // loading.
  ANode.AppendString("abaktagname", FAbakTagname);
}

void TAbakTag::LoadSettings(const pugi::xml_node& ANode) {
  TModbusRegister::LoadSettings(ANode);
  // Bound by the device once every tag is loaded.
  FAbakTagname = GetXmlAttribute(ANode, "abaktagname", "");
}

std::string TAbakTag::MakeCSVTagFields() const {
  // The name is the last field, matching the "tagname" column that ends the device's CSV header.
  return TModbusRegister::MakeCSVTagFields() + ";" + MakeString(FAbakTagname);
}

bool TAbakTag::ApplyCSVField(const std::string& AName, const std::string& AValue, const TGroupList* AGroups) {
  // Only the name is set here; CheckImportedTag validates it against the map and binds the entry.
  if (AName == "tagname") {
    FAbakTagname = AValue;
    return true;
  }
  return TModbusRegister::ApplyCSVField(AName, AValue, AGroups);
}

// ---------------------------------------------------------------- creation

TAbakDevice::TAbakDevice() : TDeviceTries(TTryDefaults{}) {}
TAbakDevice::~TAbakDevice() = default;

void TAbakDevice::InitDefaults() {
  TModbusDevice::InitDefaults();
  FPermissions = ENABLE_IMPEXP | ENABLE_EDIT_DEVICE | ENABLE_ADD_TAGSGROUP | ENABLE_POLL_SWITCH;
  // A new device starts on whatever map EnsureXParams yields, and records that map's version as
  // its base number.
  FXParams = EnsureXParams();
  FBaseNum = FXParams->Version();
  FDeviceType = dtAbak;
  ResetTries();
  FPeriods[0] = FPeriods[1] = 1000;
  FArchiveTime = 500;
  SetDefTryCount(FTryCount);
  SetDefTryDelay(FTryDelay);
  CreateDefaultBlocks();
}

void TAbakDevice::CreateDefaultBlocks() {
  // The clock tags are made before binding so BindTags binds them along with the rest.
  CreateDateTimeTags();
  BindTags();
}

std::unique_ptr<TDevice> TAbakDevice::CloneSelf() const {
  auto device = MakeDevice<TAbakDevice>();
  device->Assign(*this);
  return device;
}

void TAbakDevice::Assign(const TDevice& ASource) {
  // The Modbus copy replaces the tag list: the clock tags are made again below.
  for (TAbakTag*& tag : FClockTags) tag = nullptr;
  TModbusDevice::Assign(ASource);
  const auto* source = dynamic_cast<const TAbakDevice*>(&ASource);
  // A source of another device type gives only the Modbus copy, and the clock tags are not
  // rebuilt.
  if (!source) return;
  AssignTries(*source);
  FBaseNum = source->FBaseNum;
  FPeriods[0] = source->FPeriods[0];
  FPeriods[1] = source->FPeriods[1];
  FEnableOPC = source->FEnableOPC;
  FEnablePollWithoutOPC = source->FEnablePollWithoutOPC;
  FContractHour = source->FContractHour;
  FArchiveTime = source->FArchiveTime;
  FFtpUser = source->FFtpUser;
  FFtpPassword = source->FFtpPassword;
  // The source's map version is preferred, then the newest map; with neither, the current map
  // stays. FBaseNum keeps the source's number either way.
  TXParams* map = GetXParamsByVersion(FBaseNum);
  if (!map) map = GetNewestXParams();
  if (map) FXParams = map;
  // The base copy leaves out the hidden groups: the archive tree and the clock are made again.
  CreateHistoryTags();
  CreateDateTimeTags();
  BindTags();
}

std::unique_ptr<TTag> TAbakDevice::CreateTag() {
  auto tag = std::make_unique<TAbakTag>();
  tag->SetAbakOwner(this);
  return tag;
}

void TAbakDevice::AddTag(std::unique_ptr<TTag> ATag) {
  ATag->SetOwner(this);
  if (auto* tag = dynamic_cast<TAbakTag*>(ATag.get())) tag->SetAbakOwner(this);
  InsertTag(std::move(ATag));
}

// Any index outside 0..6 yields null rather than reading past the array.
TAbakTag* TAbakDevice::ClockTag(int AIndex) const { return AIndex >= 0 && AIndex < 7 ? FClockTags[AIndex] : nullptr; }

namespace {

// Whether a list still holds the object; by address only, as the object may be gone.
template <class TList, class T>
bool Holds(const TList& AList, const T* AItem) {
  // A linear scan; a null item returns false without scanning.
  for (int i = 0; AItem && i < AList.Count(); ++i)
    if (AList.GetItem(i) == AItem) return true;
  return false;
}

}  // namespace

void TAbakDevice::CreateDateTimeTags() {
  // After a copy or load the group list may be new, so the stored group is checked by address and
  // recreated when absent.
  if (!Holds(*FGroups, FDateTimeGroup)) FDateTimeGroup = nullptr;
  if (!FDateTimeGroup) {
    auto group = std::make_unique<TGroup>(false);
    group->SetName("DateTime");
    FDateTimeGroup = group.get();
    FGroups->Add(std::move(group));
  }
  for (TAbakTag*& tag : FClockTags) {
    // Old clock tags are removed only if the current list still holds them.
    if (Holds(*FTags, tag)) FTags->Remove(tag);
    tag = nullptr;
  }
  // SetAbakTagname runs before SetAbakOwner, so no entry is bound here; every caller follows with
  // BindTags, which binds them.
  for (int i = 0; i < 7; ++i) {
    auto tag = std::make_unique<TAbakTag>();
    tag->SetName(kClockNames[i]);
    tag->SetAbakTagname(kClockNames[i]);
    tag->SetGroup(FDateTimeGroup);
    tag->SetOwner(this);
    tag->SetAbakOwner(this);
    FClockTags[i] = tag.get();
    FTags->Add(std::move(tag));
  }
}

bool TAbakDevice::TagInUse(const TTag* ATag) const {
  // Clock tags always count as in use, so the device clock stays polled even with no client items.
  if (FEnablePollWithoutOPC || ATag->References() > 0) return true;
  for (const TAbakTag* clock : FClockTags)
    if (clock == ATag) return true;
  return false;
}

void TAbakDevice::BindTags() {
  // Non-ABAK tags are skipped; with no map loaded every ABAK tag is unbound and, through SetParam,
  // loses its name.
  for (int i = 0; i < FTags->Count(); ++i) {
    auto* tag = dynamic_cast<TAbakTag*>(FTags->GetItem(i));
    if (!tag) continue;
    tag->SetOwner(this);
    tag->SetAbakOwner(this);
    tag->SetParam(FXParams ? FXParams->GetParam(tag->AbakTagname()) : nullptr);
  }
}

// ---------------------------------------------------------------- system tags

void TAbakDevice::CreateSystemTags() {
  TModbusDevice::CreateSystemTags();
  // The five extra system tags start from the current field values.
  FTryCountTag = CreateSystemTag("TryCount", "Максимальное количество отказов", varLongWord, Value(FTryCount), atFull);
  FTryDelayTag = CreateSystemTag("TryDelay", "Пауза после отказа, мс", varLongWord, Value(FTryDelay), atFull);
  FPeriodTag = CreateSystemTag("Period", "Период опроса по основному каналу, мс", varLongWord, Value(FPeriods[0]), atFull);
  FResPeriodTag =
      CreateSystemTag("ResPeriod", "Период опроса по резервному каналу, мс", varLongWord, Value(FPeriods[1]), atFull);
  FContractHourTag =
      CreateSystemTag("ContractHour", "Контрактный час ИВК Абак+", varWord, Value(FContractHour), atFull);
}

void TAbakDevice::InitSystemTags() {
  TModbusDevice::InitSystemTags();
  // Each tag is reloaded from its field, skipping any that was not created.
  if (FTryCountTag) FTryCountTag->InitValues(Value(FTryCount));
  if (FTryDelayTag) FTryDelayTag->InitValues(Value(FTryDelay));
  if (FPeriodTag) FPeriodTag->InitValues(Value(FPeriods[0]));
  if (FResPeriodTag) FResPeriodTag->InitValues(Value(FPeriods[1]));
  if (FContractHourTag) FContractHourTag->InitValues(Value(FContractHour));
}

void TAbakDevice::ProcessSystemTag(TSystemTag* ATag) {
  // Maps the written tag to the field it edits; the contract hour has no 32-bit field and is
  // handled apart, and any other tag goes to the Modbus handler.
  uint32_t* field = nullptr;
  if (ATag == FTryCountTag) field = &FTryCount;
  if (ATag == FTryDelayTag) field = &FTryDelay;
  if (ATag == FPeriodTag) field = &FPeriods[0];
  if (ATag == FResPeriodTag) field = &FPeriods[1];
  if (!field && ATag != FContractHourTag) {
    TModbusDevice::ProcessSystemTag(ATag);
    return;
  }
  uint32_t written = 0;
  try {
    written = static_cast<uint32_t>(ATag->GetWriteValue().AsInt64());
  } catch (const std::exception&) {
    // A write value that cannot be read as a number echoes the current value back and leaves the
    // fields unchanged.
    ATag->UpdateEventProc(ATag->GetValue());
    return;
  }
  if (!field) {
    // Only the low 16 bits are kept, and no block is touched, since the contract hour is used only
    // by the archive code.
    FContractHour = static_cast<uint16_t>(written);
    ATag->SetValue(Value(FContractHour));
    ATag->UpdateEventProc(Value(FContractHour));
    return;
  }
  // Blocks are updated only when the value changes; temporary blocks keep their own settings.
  if (written != *field) {
    *field = written;
    for (int i = 0; i < FReadBlocks->Count(); ++i) {
      TBlock* block = FReadBlocks->GetItem(i);
      if (block->Temporary()) continue;
      if (ATag == FTryCountTag) block->SetTryCount(written);
      if (ATag == FTryDelayTag) block->SetTryDelay(written);
      if (ATag == FPeriodTag) block->SetPeriod(0, written);
      if (ATag == FResPeriodTag) block->SetPeriod(1, written);
    }
  }
  // The value is echoed whether or not it changed, which confirms the write to the client.
  ATag->SetValue(Value(*field));
  ATag->UpdateEventProc(Value(*field));
}

void TAbakDevice::UpdateGlobalTagsList() {
  TModbusDevice::UpdateGlobalTagsList();
  IDeviceConfiguration* config = DeviceConfiguration();
  TTagsList* global = config ? config->GlobalTags() : nullptr;
  if (!global) return;
  // The five tags appear in the global list only while "enableopc" is on; the presence check
  // prevents adding a tag twice.
  for (TSystemTag* tag : {FTryCountTag, FTryDelayTag, FPeriodTag, FResPeriodTag, FContractHourTag}) {
    if (!tag) continue;
    const bool present = global->IndexOf(tag) >= 0;
    if (FEnableOPC && !present) global->Add(tag);
    if (!FEnableOPC && present) global->Remove(tag);
  }
}

// ---------------------------------------------------------------- settings

void TAbakDevice::SaveSettings(INode& ANode) const {
  // The read blocks are planned from the tags in use, never saved.
  TSettingsWithout node(ANode, "blocks");
  // The Modbus part is saved through the wrapper, while the device's own fields go straight to
  // ANode.
  TModbusDevice::SaveSettings(node);
  SaveTries(ANode);
  ANode.AppendNumber("basenum", Value(FBaseNum));
  ANode.AppendNumber("period1", Value(FPeriods[0]));
  ANode.AppendNumber("period2", Value(FPeriods[1]));
  ANode.AppendBool("enableopc", FEnableOPC);
  ANode.AppendBool("enablepollwithoutopc", FEnablePollWithoutOPC);
  ANode.AppendNumber("contracthour", Value(FContractHour));
  ANode.AppendNumber("archivetime", Value(FArchiveTime));
  // The factory account stays out of the file.
  if (FFtpUser != ABAK_DEFAULT_FTP_USER) ANode.AppendString("ftpuser", FFtpUser);
  if (FFtpPassword != ABAK_DEFAULT_FTP_PASSWORD) ANode.AppendString("ftppassword", EncryptPassword(FFtpPassword));
}

void TAbakDevice::LoadSettings(const pugi::xml_node& ANode) {
  TModbusDevice::LoadSettings(ANode);
  LoadTries(ANode);
  // A missing "basenum" keeps the current number; the value is bounded to 16 bits.
  FBaseNum = static_cast<uint16_t>(GetXmlIntAttribute(ANode, "basenum", FBaseNum, 0, 0xFFFF));
  FPeriods[0] = ReadUInt(ANode, "period1", 1000);
  FPeriods[1] = ReadUInt(ANode, "period2", 1000);
  // A missing "enableopc" loads as true, although a device that has never been loaded starts with
  // false.
  FEnableOPC = ReadBool(ANode, "enableopc", true);
  FContractHour = static_cast<uint16_t>(GetXmlIntAttribute(ANode, "contracthour", 0, ABAK_CONTRACT_HOUR_RANGE));
  FArchiveTime = ReadUInt(ANode, "archivetime", 500);
  FEnablePollWithoutOPC = ReadBool(ANode, "enablepollwithoutopc", false);
  FFtpUser = GetXmlAttribute(ANode, "ftpuser", std::string(ABAK_DEFAULT_FTP_USER));
  const std::string ftpPassword = GetXmlAttribute(ANode, "ftppassword", std::string());
  // A missing or empty password falls back to the factory one, the reverse of SaveSettings leaving
  // it out.
  FFtpPassword = ftpPassword.empty() ? std::string(ABAK_DEFAULT_FTP_PASSWORD) : DecryptPassword(ftpPassword);
  // The loaded values are pushed into the retry defaults and the channel periods.
  SetDefTryCount(FTryCount);
  SetDefTryDelay(FTryDelay);
  SetPeriod(0, FPeriods[0]);
  SetPeriod(1, FPeriods[1]);
  TXParams* map = GetXParamsByVersion(FBaseNum);
  if (!map) {
    map = GetNewestXParams();
    // When the saved version's map is absent, the newest map is used and FBaseNum follows it, so
    // the next save records the version actually in use.
    if (map) FBaseNum = map->Version();
  }
  if (map) FXParams = map;
  // The Modbus load replaced the tag list: the clock tags are made again.
  for (TAbakTag*& tag : FClockTags) tag = nullptr;
  CreateDateTimeTags();
  BindTags();
}

// ---------------------------------------------------------------- what is polled

void TAbakDevice::AddItemFromOPC(TTag* ATag) {
  // The same mutex guards the rebuild in IsPollEnabled and ProcessAnswer, so the plan never
  // changes during either.
  std::lock_guard<std::mutex> lock(FCalcReadBlocksSection);
  TModbusDevice::AddItemFromOPC(ATag);
  // With "enablepollwithoutopc" every tag is already in use, so client items never change the
  // plan.
  if (!FEnablePollWithoutOPC) FCalcReadBlocks.store(true, std::memory_order_release);
}

void TAbakDevice::RemoveItemFromOPC(TTag* ATag) {
  std::lock_guard<std::mutex> lock(FCalcReadBlocksSection);
  TModbusDevice::RemoveItemFromOPC(ATag);
  // A tag no longer in use stops being polled, so its value is marked uncertain; Holds skips tags
  // this device does not own.
  if (Holds(*FTags, ATag) && !TagInUse(ATag)) ATag->SetQuality(QualityUncertain);
  if (!FEnablePollWithoutOPC) FCalcReadBlocks.store(true, std::memory_order_release);
}

void TAbakDevice::RebuildReadBlocks() {
  // The archive answer block is no part of the plan.
  std::unique_ptr<TBlock> answer;
  // Extracting the answer block keeps it alive through the delete loop; it is added back after
  // planning.
  if (Holds(*FReadBlocks, FArchiveReadBlock)) answer.reset(FReadBlocks->Extract(FArchiveReadBlock));
  // Deleting runs backwards so the indices still to visit stay valid.
  for (int i = FReadBlocks->Count() - 1; i >= 0; --i)
    if (!FReadBlocks->GetItem(i)->Temporary()) FReadBlocks->Delete(i);
  // PrepareBlocks plans only the tags that LeavesOutOfPlan keeps, which are the tags in use.
  PrepareBlocks();
  // With no enable tag the blocks are enabled.
  const bool enable = !FEnableTag || TagBool(FEnableTag);
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TBlock* block = FReadBlocks->GetItem(i);
    if (block->Temporary()) continue;
    block->SetPeriod(0, FPeriods[0]);
    block->SetPeriod(1, FPeriods[1]);
    block->SetTryCount(FTryCount);
    block->SetTryDelay(FTryDelay);
    block->SetEnableConfig(enable);
    block->SetEnable(enable);
    block->Start();
  }
  // The reserve line is tested with one of the new blocks.
  if (GetChannel(1)) FCheckBlock = GetTestBlock();
  if (answer) FReadBlocks->Add(std::move(answer));
  // After a replan, polling starts again from the first block.
  FBlockIndex = 0;
}

bool TAbakDevice::IsPollEnabled() {
  {
    std::lock_guard<std::mutex> lock(FCalcReadBlocksSection);
    // Not while an exchange of a block is in flight: its reply still refers to it.
    if (FCalcReadBlocks.load(std::memory_order_acquire) && !(FTask && FTask->Data()) &&
        !(FCheckTask && FCheckTask->Data())) {
      // The flag is cleared only after a rebuild; if an exchange is in flight it stays set, and
      // the next call tries again.
      RebuildReadBlocks();
      FCalcReadBlocks.store(false, std::memory_order_release);
    }
  }
  return TModbusDevice::IsPollEnabled();
}

void TAbakDevice::Start(bool AManual) {
  // A manual start (the service's, the window's Start) gives every tag a permanent reference,
  // so every tag is polled; only a start by a client or the window's autostart polls just the
  // items clients add.
  if (!FEnablePollWithoutOPC && !AManual)
    MessageString("опрашиваются только теги, добавленные клиентами OPC DA; клиенты OPC UA и MQTT получают "
                  "значения тегов только при включенном параметре \"enablepollwithoutopc\"");
  // The map is shared by every device that takes it: said once.
  if (FXParams && FXParams->TakeIncompleteNotice())
    AddLog(fmt::format("База параметров ИВК Абак+ версии {} неполная; полная база загружается из прибора или "
                       "копированием файла xparams_<версия>.xml в папку \"{}\"",
                       FXParams->Version(), GetXParamsFolder()));
  // Archive state and all blocks are cleared before the Modbus start; the archive blocks are made
  // after it, on the new block lists.
  FHistOperation = ahoNone;
  FArchiveReadBlock = nullptr;
  FReadBlocks->Clear();
  TModbusDevice::Start(AManual);
  CreateArchiveBlocks();
  // With every tag in use the start's plan is final; otherwise the first poll step plans from
  // the items clients have added.
  FCalcReadBlocks.store(!FEnablePollWithoutOPC, std::memory_order_release);
}

void TAbakDevice::Stop() {
  TModbusDevice::Stop();
  // Clearing the read blocks destroys the answer block, so its pointer is dropped with it.
  FArchiveReadBlock = nullptr;
  FReadBlocks->Clear();
}

void TAbakDevice::ProcessEnableTag() {
  // Switched off while connected, the data turn uncertain; a device already silent keeps its
  // failure, so a client still sees why it has no values.
  if (FConnectedTag && TagBool(FConnectedTag))
    TModbusDevice::ProcessEnableTag();
  else
    TImportCSVDevice::ProcessEnableTag();
  const bool enable = TagBool(FEnableTag);
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TBlock* block = FReadBlocks->GetItem(i);
    // Temporary blocks and the archive answer block keep their enable state; the history code
    // controls the answer block.
    if (block->Temporary() || block == FArchiveReadBlock) continue;
    block->SetEnableConfig(enable);
    block->SetEnable(enable);
  }
}

bool TAbakDevice::CheckConnection() {
  // An open channel counts as connected; otherwise any history operation is dropped under the
  // write lock before the channel is checked.
  if (IsChannelOpen()) return true;
  {
    TWriteLockGuard lock;
    DropHistory();
  }
  return CheckChannelConnection();
}

void TAbakDevice::ProcessAnswer() {
  std::lock_guard<std::mutex> lock(FCalcReadBlocksSection);
  TModbusDevice::ProcessAnswer();
  // The device clock is recomputed after every answer, under the planning mutex.
  UpdateAbakDateTime();
}

void TAbakDevice::UpdateAbakDateTime() {
  auto part = [this](int AIndex) -> int {
    TAbakTag* tag = FClockTags[AIndex];
    // A part counts as missing (-1) when its tag is absent, unbound, of bad quality or unreadable.
    if (!tag || !tag->Param() || !IsGoodQuality(tag->GetQuality())) return -1;
    try {
      return static_cast<int>(tag->GetValue().AsInt64());
    } catch (const std::exception&) {
      return -1;
    }
  };
  TDateTime date = 0, time = 0;
  const int year = part(ckYear), month = part(ckMonth), day = part(ckDay);
  const int hour = part(ckHour), minute = part(ckMinute), second = part(ckSecond);
  // The device year is offset by 2000, so 24 becomes 2024; any part that does not encode leaves
  // FAbakDateTime at 0.
  if (year >= 0 && TryEncodeDate(year + 2000, month, day, date) && TryEncodeTime(hour, minute, second, 0, time))
    FAbakDateTime = date + time;
  else
    FAbakDateTime = 0;
}

void TAbakDevice::UpdateTagsFromSpace(TBlock* ABlock) {
  // A null block means every tag of the device.
  TTagsList& list = ABlock ? ABlock->Tags() : *FTags;
  for (int i = 0; i < list.Count(); ++i) {
    auto* tag = dynamic_cast<TModbusRegister*>(list.GetItem(i));
    if (!tag) continue;
    // Tags not in use are not read from the space but still get their fail value and change
    // notification.
    if (TagInUse(tag)) {
      try {
        const TModbusPoint point = tag->Point();
        tag->SetValue(ReadModbusPoint(Space(), point));
        tag->SetQuality(ModbusPointQuality(Space(), point));
      } catch (const std::exception& e) {
        MessageString("Ошибка при обновлении тега \"" + tag->Name() + "\":" + e.what());
      }
    }
    tag->SetFailValue();
    tag->UpdateOnChange();
  }
  // On a lost connection, each block polled at least once gets a comm failure and has its tags
  // refreshed; clearing PolledOnce first keeps the recursive call from handling the same block
  // again.
  const bool connected = CheckBlocksConnection(ABlock);
  if (!connected) {
    for (int i = 0; i < FReadBlocks->Count(); ++i) {
      TBlock* block = FReadBlocks->GetItem(i);
      if (!block->PolledOnce()) continue;
      block->SetQuality(QualityCommFailure);
      block->SetPolledOnce(false);
      UpdateTagsFromSpace(block);
    }
  }
  if (FConnectedTag) FConnectedTag->SetValue(Value(connected));
}

void TAbakDevice::AnswerAccepted(TBlock* ABlock) {
  // An accepted archive command disables its block and moves the history operation into its data
  // phase, bypassing the Modbus handling.
  if (ABlock && ABlock == FArchiveCmdBlock) {
    FArchiveCmdBlock->SetEnable(false);
    FArchiveCmdBlock->SetTryCounter(0);
    IncCounter(FGoodTag);
    SetChannelConnected(FCurrChannel, true);
    FHistOperation = ahoData;
    return;
  }
  // An accepted archive answer advances FBlockIndex before ArchiveAnswer reads it.
  if (ABlock && ABlock == FArchiveReadBlock) {
    FArchiveReadBlock->SetTryCounter(0);
    IncCounter(FGoodTag);
    SetChannelConnected(FCurrChannel, true);
    ++FBlockIndex;
    ArchiveAnswer();
    return;
  }
  TModbusDevice::AnswerAccepted(ABlock);
}

void TAbakDevice::BlockFailed(TBlock* ABlock, uint16_t AQuality) {
  // A failure of either archive block ends the history operation as failed, and the Modbus failure
  // handling is skipped.
  if (ABlock && (ABlock == FArchiveCmdBlock || ABlock == FArchiveReadBlock)) {
    ABlock->SetEnable(false);
    FinishHistOperation(false);
    return;
  }
  TModbusDevice::BlockFailed(ABlock, AQuality);
}

// ---------------------------------------------------------------- CSV

bool TAbakDevice::CheckImportedTag(TTag* ATag) {
  if (!TImportCSVDevice::CheckImportedTag(ATag)) return false;
  auto* tag = dynamic_cast<TAbakTag*>(ATag);
  if (!tag) return true;
  // An imported ABAK tag is rejected if it has no name or its name has no map entry.
  if (tag->AbakTagname().empty()) {
    MessageString(fmt::format("Не указан параметр для тега \"{}\"", tag->Name()));
    return false;
  }
  if (!FXParams || !FXParams->GetParam(tag->AbakTagname())) {
    MessageString(fmt::format("Отсутствует параметр к которому привязан тег \"{}\"", tag->Name()));
    return false;
  }
  tag->SetAbakOwner(this);
  // Rebinding after the owner is set fills in the type, address and access from the entry.
  tag->SetAbakTagname(tag->AbakTagname());
  return true;
}

// Tag names are refreshed once the whole import is done.
void TAbakDevice::FinishImport() { UpdateTagsNames(); }

}  // namespace zorvu
