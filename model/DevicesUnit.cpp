// TDevice: construction, copy, persistence, system tags and the small services.
#include "model/DevicesUnit.h"

#include <fmt/format.h>

#include <map>
#include <type_traits>
#include <stdexcept>
#include <unordered_set>

#include "foundation/Clock.h"
#include "foundation/Logs.h"
#include "foundation/XmlUtils.h"
#include "model/Blocks.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/ExecuteThreadUnit.h"
#include "model/LoadRefusals.h"
#include "model/ProgressUnit.h"
#include "model/WriteTaskUnit.h"

namespace zorvu {

namespace {

// The name a new device gets, and the one loading falls back to when "name" is missing.
const char* const DefaultDeviceName = "Устройство";
// Name of the root system group. System tags that are given no group join it.
const char* const SystemGroupName = "System";
// Name of the system group's child under which each OPC-enabled read block gets its own group.
const char* const BlocksGroupName = "Блоки";

std::string ReadText(const pugi::xml_node& ANode, const char* AName, const std::string& ADefault) {
  return GetXmlAttribute(ANode, AName, ADefault);
}

}  // namespace

// ---------------------------------------------------------------- construction

TDevice::TDevice()
    : FTags(std::make_unique<TTagsList>(true)),
      FSystemTags(std::make_unique<TTagsList>(true)),
      FHistoryTags(std::make_unique<TTagsList>(true)),
      FReadHistoryTags(std::make_unique<TTagsList>(false)),
      FBlocksTags(std::make_unique<TTagsList>(true)),
      FWriteTags(std::make_unique<TTagsList>(false)),
      FSystemGroups(std::make_unique<TGroupList>(true)),
      FReadBlocks(std::make_unique<TBlocksList>(true)),
      FWriteBlocks(std::make_unique<TBlocksList>(true)) {
  // Slot 0 is the main channel and slot 1 the reserve. This matches the "r"-prefixed keys
  // SaveChannel and LoadChannel use for index 1.
  FConnSett[0] = std::make_unique<TComPortSettings>();
  FConnSett[1] = std::make_unique<TComPortSettings>();
  FName = DefaultDeviceName;
  // The system group lives in its own owning list, apart from FGroups, so RemoveAllGroups never
  // touches it. FSystemGroup is only a non-owning handle.
  auto system = std::make_unique<TGroup>(true);
  system->SetName(SystemGroupName);
  FSystemGroup = system.get();
  FSystemGroups->Add(std::move(system));
}

// Runs once; later calls return at once. FGroups is made here, not in the constructor, so the
// destructor runs ClearSettings only for a device that was initialized.
void TDevice::Initialize() {
  if (FInitialized) return;
  FInitialized = true;
  FGroups = CreateGroupsList(true);
  CreateHistoryTags();
  InitDefaults();
  CreateSystemTags();
}

TDevice::~TDevice() {
  // Queued write tasks and history requests belong to their issuers and are not freed.
  FWriteTasks.clear();
  // ClearSettings walks FGroups, so it is skipped for a device that was never initialized.
  if (FGroups) ClearSettings();
}

// ---------------------------------------------------------------- properties

std::string TDevice::FullName() const { return FOwner ? FOwner->FullName() + "." + FName : FName; }

std::string TDevice::GetChannel1Name() const { return FChannels[0] ? FChannels[0]->Name() : std::string(); }

std::string TDevice::Channel2Name() const { return FChannels[1] ? FChannels[1]->Name() : std::string(); }

std::string TDevice::ActiveChannelName() const {
  IDeviceChannel* channel = FChannels[Idx(FCurrChannel)];
  return channel ? channel->Name() : std::string();
}

// Polling switched off in the settings gives the off text before the link is looked at. Otherwise
// the text follows GetConnected, that is, the Connected system tag.
std::string TDevice::ConnectionString() const {
  if (!FEnablePoll) return "откл.";
  return GetConnected() ? "есть" : "нет";
}

// Reads the Poll command tag's current value. A device without that tag reports false.
bool TDevice::Poll() const { return FPollTag ? TagBool(FPollTag) : false; }

// Stores the request only as the Poll tag's write value and leaves its current value alone.
// Without that tag nothing happens.
void TDevice::SetPoll(bool AValue) {
  if (FPollTag) FPollTag->SetWriteValue(Value(AValue));
}

// History tags are left out of this total, though UpdateGlobalTagsList does publish them.
int TDevice::AllTagsCount() const { return FTags->Count() + FSystemTags->Count() + FBlocksTags->Count(); }

// Every system tag counts. An own tag counts only if the configuration knows its broker GUID.
// Without a configuration, only the system tags count.
int TDevice::MQTTTagsCount() const {
  int count = FSystemTags->Count();
  IDeviceConfiguration* config = DeviceConfiguration();
  if (!config) return count;
  for (int i = 0; i < FTags->Count(); ++i)
    if (config->HasMQTTBroker(FTags->GetItem(i)->MQTTBrokerGuid())) ++count;
  return count;
}

// A null tag, a null or empty value, and any std::exception from reading or converting all give
// false, so callers never see that exception.
bool TDevice::TagBool(TTag* ATag) {
  if (!ATag) return false;
  try {
    Value value = ATag->GetValue();
    return !value.IsNull() && !value.IsEmpty() && value.AsBoolean();
  } catch (const std::exception&) {
    return false;
  }
}

// Reads the raw value, treats null, empty or unreadable as 0, and adds with uint32 wrap-around.
// For example, 4294967295 plus a delta of 2 stores 1.
void TDevice::IncCounter(TTag* ATag, uint32_t ADelta) {
  if (!ATag) return;
  uint32_t current = 0;
  try {
    Value value = ATag->GetRawValue();
    if (!value.IsNull() && !value.IsEmpty()) current = static_cast<uint32_t>(value.AsInt64());
  } catch (const std::exception&) {
    current = 0;
  }
  ATag->SetValue(Value(static_cast<uint32_t>(current + ADelta)));
}

// True only when an Enable tag exists and reads false. A device without one is never disabled by
// tag.
bool TDevice::PollDisabledByTag() const { return FEnableTag && !TagBool(FEnableTag); }

// ---------------------------------------------------------------- messages

namespace {
// Per thread, so silencing one thread's device messages leaves other threads' logging alone.
thread_local bool gQuietDeviceMessages = false;
}  // namespace

// Keeps the previous flag and restores it on destruction. With nested guards, the inner one's exit
// leaves the outer silence in place.
TQuietDeviceMessages::TQuietDeviceMessages() : FOld(gQuietDeviceMessages) { gQuietDeviceMessages = true; }
TQuietDeviceMessages::~TQuietDeviceMessages() { gQuietDeviceMessages = FOld; }

// Dropped entirely while a TQuietDeviceMessages guard is alive on this thread.
void TDevice::MessageString(const std::string& AText) const {
  if (gQuietDeviceMessages) return;
  AddLog(fmt::format("Устройство \"{}\": {}.", FullName(), AText));
}

void TDevice::RefuseLoadedTag(const std::string& AText) {
  // Collected in FLoadRefusals as well as logged, so the refusals of a load can be read back
  // afterwards.
  FLoadRefusals.push_back(AText);
  // A refusal is never one of the quiet device messages: a check of a save collects it quietly.
  LogRefusal(fmt::format("Устройство \"{}\": {}.", FullName(), AText));
}

// Logs the message and returns the same text, so the caller can use it further.
std::string TDevice::ErrorString(const std::string& AText) const {
  std::string text = fmt::format("Ошибка в устройстве \"{}\": {}", FullName(), AText);
  AddLog(text);
  return text;
}

// ---------------------------------------------------------------- copy

void TDevice::Assign(const TDevice& ASource) {
  // Copies settings, not run state. Name, options, channel bindings, groups and system-tag
  // settings follow the source. Own tags are not copied here (CopyTagsByGroup does that), and
  // queues, blocks and poll state stay untouched.
  FName = ASource.FName;
  FDescription = ASource.FDescription;
  // The owner pointer is shared, not cloned, so both devices then sit under the same device group.
  FOwner = ASource.FOwner;
  FPollAfterWrite = ASource.FPollAfterWrite;
  FAllTagsBad = ASource.FAllTagsBad;
  FEnablePoll = ASource.FEnablePoll;
  FChanelSwitch = ASource.FChanelSwitch;
  FMQTTBroker = ASource.FMQTTBroker;
  FMQTTBrokerGuid = ASource.FMQTTBrokerGuid;
  FMQTTAutoConfig = ASource.FMQTTAutoConfig;
  FMQTTNaming = ASource.FMQTTNaming;
  AssignChannelSettings(ASource);
  AssignGroups(ASource);
  // System tags are paired by position, not by name, up to the shorter list. Extra tags on either
  // side are left as they are.
  const int count = std::min(FSystemTags->Count(), ASource.FSystemTags->Count());
  for (int i = 0; i < count; ++i) {
    TTag* tag = FSystemTags->GetItem(i);
    // The group is saved and restored around Assign, so the tag stays in this device's own group
    // whatever Assign copies.
    TGroup* group = tag->Group();
    tag->Assign(*ASource.FSystemTags->GetItem(i));
    tag->SetGroup(group);
  }
}

// Channel pointers and GUIDs are shared with the source. The port settings are copied into this
// device's own objects.
void TDevice::AssignChannelSettings(const TDevice& ASource) {
  for (int i = 0; i < 2; ++i) {
    FChannels[i] = ASource.FChannels[i];
    FChannelsGuid[i] = ASource.FChannelsGuid[i];
    FUseChannelSettings[i] = ASource.FUseChannelSettings[i];
    FConnSett[i]->Assign(*ASource.FConnSett[i]);
  }
}

// Two passes: clone each visible source group, then link the parents by full name. For example,
// with source groups A, A.B and a hidden H, it clones A and B and skips H. B's parent "A" resolves
// to the clone of A, while A's parent finds nothing and stays null. A visible group whose parent
// was hidden therefore becomes a root.
void TDevice::AssignGroups(const TDevice& ASource) {
  // RemoveAllGroups goes through RemoveGroup, so the own and history tags in the old groups go
  // too.
  RemoveAllGroups();
  std::map<std::string, TGroup*> byFullName;
  std::map<TGroup*, std::string> parentOf;
  for (int i = 0; i < ASource.FGroups->Count(); ++i) {
    TGroup* source = ASource.FGroups->GetItem(i);
    if (!source->Visible()) continue;
    auto clone = source->CloneSelf();
    TGroup* raw = clone.get();
    FGroups->Add(std::move(clone));
    byFullName[source->FullName()] = raw;
    parentOf[raw] = source->ParentFullName();
  }
  // Parents are linked only after every clone exists, since a child may come before its parent in
  // the source list.
  for (int i = 0; i < FGroups->Count(); ++i) {
    TGroup* group = FGroups->GetItem(i);
    auto it = byFullName.find(parentOf[group]);
    group->SetParent(it == byFullName.end() ? nullptr : it->second);
  }
  // Keys are rebuilt once, after the whole tree is linked.
  FGroups->UpdateKeys();
}

// ---------------------------------------------------------------- groups and tags

std::unique_ptr<TGroup> TDevice::CreateGroup(TGroup* AParent) {
  auto group = std::make_unique<TDeviceGroup>(true);
  group->SetParent(AParent);
  return group;
}

std::unique_ptr<TGroupList> TDevice::CreateGroupsList(bool AOwnsObjects) {
  return std::make_unique<TGroupList>(AOwnsObjects);
}

void TDevice::AddTag(std::unique_ptr<TTag> ATag) { InsertTag(std::move(ATag)); }

void TDevice::InsertTag(std::unique_ptr<TTag> ATag) {
  // The owner is set before the list takes the tag, so the tag already knows its device when it is
  // added.
  ATag->SetOwner(this);
  FTags->Add(std::move(ATag));
}

void TDevice::RemoveTag(TTag* ATag) {
  // Matches by pointer. FTags owns its tags (constructor), so a matched tag leaves with the list's
  // removal.
  RemoveTags([ATag](const TTag* AOther) { return AOther == ATag; });
}

void TDevice::RemoveTags(const std::function<bool(const TTag*)>& AWhich) { FTags->RemoveIf(AWhich); }

// Each element must name an existing group by full name; otherwise it is refused and skipped. Only
// an EXmlError from the tag's own settings is caught, so any other exception ends the whole load.
void TDevice::LoadTagsIntoGroups(const pugi::xml_node& ATags) {
  const std::string device = FullName();
  for (pugi::xml_node node = ATags.first_child(); node; node = node.next_sibling()) {
    const std::string groupName = node.attribute("group").as_string();
    const int index = FGroups->FindGroupByFullName(groupName);
    if (index < 0) {
      RefuseLoadedTag(fmt::format("Тег \"{}\" не загружен: в устройстве нет группы \"{}\"",
                                  node.attribute("name").as_string(), groupName));
      continue;
    }
    std::unique_ptr<TTag> tag = CreateTag();
    try {
      tag->LoadSettings(node);
    } catch (const EXmlError& e) {
      // A tag that cannot be what the file says is refused; the device loads the rest.
      RefuseLoadedTag(fmt::format("Тег \"{}\" не загружен: {}", node.attribute("name").as_string(), e.what()));
      continue;
    }
    TGroup* group = FGroups->GetItem(index);
    tag->SetGroup(group);
    // The full name is device, group path, then tag. For example, device "D", group "A.B" and tag
    // "T" give "D.A.B.T".
    tag->SetFullName(device + "." + group->FullName() + "." + tag->Name());
    InsertTag(std::move(tag));
    // Progress steps only for tags actually added, never for refused ones.
    StepProgress();
  }
}

// FWriteTags does not own its tags, so this only records the pointer. InitPollState clears it at
// each start.
void TDevice::AddWriteTag(TTag* ATag) { FWriteTags->Add(ATag); }

// The output is cleared first. Tags with no group, or in a hidden group, are always left out. A
// null group means every tag in any visible group.
void TDevice::GetTagsByGroup(const TGroup* AGroup, std::vector<TTag*>& AList) const {
  AList.clear();
  if (!AGroup) {
    for (int i = 0; i < FTags->Count(); ++i) {
      TTag* tag = FTags->GetItem(i);
      if (tag->Group() && tag->Group()->Visible()) AList.push_back(tag);
    }
    return;
  }
  // The group itself is seeded so its direct tags count. GetGroupChilds then appends its
  // descendants.
  std::vector<TGroup*> groups{const_cast<TGroup*>(AGroup)};
  FGroups->GetGroupChilds(AGroup, groups);
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    if (!tag->Group() || !tag->Group()->Visible()) continue;
    if (std::find(groups.begin(), groups.end(), tag->Group()) != groups.end()) AList.push_back(tag);
  }
}

int TDevice::GetTagsCountByGroup(const TGroup* AGroup) const {
  std::vector<TTag*> list;
  GetTagsByGroup(AGroup, list);
  return static_cast<int>(list.size());
}

// Always takes the first group, since RemoveGroup also removes descendants and shifts indices. It
// loops until FGroups is empty.
void TDevice::RemoveAllGroups() {
  while (FGroups->Count() > 0) RemoveGroup(FGroups->GetItem(0));
}

// Removes the group's subtree together with the tags in it, then the group itself.
void TDevice::RemoveGroup(TGroup* AGroup) {
  std::vector<TGroup*> groups{AGroup};
  FGroups->GetGroupChilds(AGroup, groups);
  std::unordered_set<const TGroup*> plain, history;
  // Tags of history groups live in FHistoryTags and the others' in FTags, so each set of groups
  // clears only its own list.
  for (TGroup* group : groups) (dynamic_cast<THistoryGroup*>(group) ? history : plain).insert(group);
  RemoveTags([&plain](const TTag* ATag) { return plain.count(ATag->Group()) > 0; });
  FHistoryTags->RemoveIf([&history](const TTag* ATag) { return history.count(ATag->Group()) > 0; });
  FGroups->Remove(AGroup, true);
}

// Rebuilds every full name from the device name. A groupless tag "T" on device "D" becomes "D.T";
// in group "A" it becomes "D.A.T". Block tags are renamed only when the system-tag set has block
// tags.
void TDevice::UpdateTagsNames() {
  const std::string device = FullName();
  auto rename = [&device](TTagsList& AList) {
    for (int i = 0; i < AList.Count(); ++i) {
      TTag* tag = AList.GetItem(i);
      const std::string group = tag->Group() ? tag->Group()->FullName() : std::string();
      tag->SetFullName(group.empty() ? device + "." + tag->Name() : device + "." + group + "." + tag->Name());
      // Tells the list about the new name at the same index after each rename.
      AList.UpdateTagFullName(i, tag);
    }
  };
  rename(*FSystemTags);
  rename(*FTags);
  rename(*FHistoryTags);
  if (SystemTagSet().BlockTags) rename(*FBlocksTags);
}

// Only system and own tags have their topics refreshed; history and block tags are not touched.
void TDevice::UpdateMQTTTopicNames() {
  for (int i = 0; i < FSystemTags->Count(); ++i) FSystemTags->GetItem(i)->UpdateMQTTTopicNames();
  for (int i = 0; i < FTags->Count(); ++i) FTags->GetItem(i)->UpdateMQTTTopicNames();
}

// Only appends; clearing the global list is TDevicesList's job. Each device adds its system,
// block, own and history tags, in that order.
void TDevice::UpdateGlobalTagsList() {
  IDeviceConfiguration* config = DeviceConfiguration();
  TTagsList* global = config ? config->GlobalTags() : nullptr;
  if (!global) return;
  for (TTagsList* list : {FSystemTags.get(), FBlocksTags.get(), FTags.get(), FHistoryTags.get()})
    for (int i = 0; i < list->Count(); ++i) global->Add(list->GetItem(i));
}

// Each enqueue is followed by WakeSteps.
void TDevice::AddHistoryOperation(const THistoryOperationPtr& AOperation) {
  FHistOperations.Add(AOperation);
  WakeSteps();
}

// Appended in arrival order. WakeSteps then runs, and this device is added to WriteWakeUps.
void TDevice::AddWriteTask(TDeviceWriteTaskPtr ATask) {
  FWriteTasks.push_back(std::move(ATask));
  WakeSteps();
  WriteWakeUps().Add(this);
}

TDeviceWriteTaskPtr TDevice::CreateWriteTask() { return std::make_shared<TDeviceWriteTask>(); }

// The device's own timeout applies only when it overrides the channel's settings on a channel with
// serial settings, and a negative value clamps to 0 (e.g. -5 gives 0). Otherwise the main
// channel's timeout is used, or 0 with no main channel. The reserve channel is never consulted.
uint32_t TDevice::TimeoutMs() const {
  if (!FUseChannelSettings[0] && FChannels[0] && FChannels[0]->SerialPortSettings())
    return static_cast<uint32_t>(std::max<int32_t>(FConnSett[0]->Timeout(), 0));
  return FChannels[0] ? FChannels[0]->Timeout() : 0;
}

// ---------------------------------------------------------------- system tags

TSystemTag* TDevice::CreateSystemTag(const std::string& AName, const std::string& ADescription, uint16_t ADataType,
                                     const Value& ADefault, TTagAccessType AAccess, TGroup* AGroup,
                                     TTagsList* AList) {
  // Defaults to the root system group and FSystemTags. Blocks pass their own group and FBlocksTags
  // instead. The tag starts with ADefault as its values and good quality.
  auto tag = std::make_unique<TSystemTag>(ADefault, true);
  tag->SetName(AName);
  tag->SetDescription(ADescription);
  tag->SetvType(ADataType);
  tag->SetAccessType(AAccess);
  tag->SetGroup(AGroup ? AGroup : FSystemGroup);
  tag->SetOwner(this);
  tag->InitValues(ADefault);
  tag->SetQuality(QualityGood);
  // The pointer is taken before the move; from here on the list owns the tag.
  TSystemTag* raw = tag.get();
  (AList ? AList : FSystemTags.get())->Add(std::move(tag));
  return raw;
}

// A blank system tag owned by the caller. It is tied to this device only as its owner and sits in
// no list.
std::unique_ptr<TSystemTag> TDevice::NewSystemTag() {
  auto tag = std::make_unique<TSystemTag>();
  tag->SetOwner(this);
  return tag;
}

// String types get an empty string, boolean gets false, and any other type gets an int32 0. A
// varByte ID, for example, starts as int32 0.
TSystemTag* TDevice::CreateIDTag(uint16_t ADataType) {
  Value def;
  if (ADataType == varOleStr || ADataType == varString || ADataType == varUString || ADataType == varLocalText)
    def = Value(std::string());
  else if (ADataType == varBoolean)
    def = Value(false);
  else
    def = Value(int32_t{0});
  return CreateSystemTag("ID", "Сетевой номер устройства", ADataType, def, atFull);
}

TSystemTag* TDevice::CreateEnableTag() {
  return CreateSystemTag("Enable", "Флаг разрешающий опрос устройства", varBoolean, Value(false), atFull);
}

// Driven entirely by SystemTagSet(): the standard set, then an ID tag when its type is non-zero,
// then the block groups when block tags are on.
void TDevice::CreateSystemTags() {
  const TSystemTagSet set = SystemTagSet();
  switch (set.Standard) {
    case TStandardTags::All: CreateStandardSystemTags(); break;
    case TStandardTags::PollAndDescription:
      FPollTag = CreatePollTag();
      FDescTag = CreateDescriptionTag();
      break;
    case TStandardTags::None: break;
  }
  if (set.IDType != 0) FIDTag = CreateIDTag(set.IDType);
  if (set.BlockTags) CreateBlocksGroups();
}

// Creation order is the order of FSystemTags. SaveSystemTags writes in that order, and Assign
// pairs system tags by that position.
void TDevice::CreateStandardSystemTags() {
  FEnableTag = CreateEnableTag();
  FPollTag = CreatePollTag();
  FConnectedTag = CreateSystemTag("Connected", "Наличие связи с устройством", varBoolean, Value(false), atRead);
  FMainConnectedTag = CreateSystemTag("MainConnected", "Наличие связи с устройством по основному каналу", varBoolean,
                                      Value(false), atRead);
  FResConnectedTag = CreateSystemTag("ResConnected", "Наличие связи с устройством по резервному каналу", varBoolean,
                                     Value(false), atRead);
  FChannNumTag =
      CreateSystemTag("CurrChannel", "Текущий используемый канал связи", varByte, Value(uint8_t{1}), atRead);
  FChanChangeTag =
      CreateSystemTag("ChangeChannel", "Команда переключения канала связи", varBoolean, Value(false), atFull);
  FSentTag = CreateSystemTag("SentPackets", "Количество отправленных пакетов", varLongWord, Value(uint32_t{0}), atRead);
  FRecTag = CreateSystemTag("ReceivedPackets", "Количество принятых пакетов", varLongWord, Value(uint32_t{0}), atRead);
  FBadTag = CreateSystemTag("BadPackets", "Нераспознанные пакеты", varLongWord, Value(uint32_t{0}), atRead);
  FGoodTag =
      CreateSystemTag("GoodPackets", "Пакеты с достоверной информацией", varLongWord, Value(uint32_t{0}), atRead);
  FResetFlag = CreateSystemTag("Reset", "Команда сброса статистики", varBoolean, Value(false), atFull);
  FDescTag = CreateDescriptionTag();
}

TSystemTag* TDevice::CreatePollTag() {
  return CreateSystemTag("Poll", "Команда принудительного опроса устройства", varBoolean, Value(false), atFull);
}

// Starts from FDescription at creation. InitSystemTags refreshes it at each start.
TSystemTag* TDevice::CreateDescriptionTag() {
  return CreateSystemTag("Description", "Описание устройства", varOleStr, Value(FDescription), atRead);
}

// Enable takes IsPollAllowed and Description takes FDescription. When the set announces the ID,
// its initial value is set as both value and write value; otherwise it is only initialized.
void TDevice::InitSystemTags() {
  if (FEnableTag) FEnableTag->InitValues(Value(IsPollAllowed()));
  if (FDescTag) FDescTag->InitValues(Value(FDescription));
  if (!FIDTag) return;
  const Value id = IDTagInitial();
  if (SystemTagSet().IDAnnounced) {
    FIDTag->SetValue(id);
    FIDTag->SetWriteValue(id);
  } else {
    FIDTag->InitValues(id);
  }
}

// Polling must be enabled in the settings. When a main channel is bound, that channel must also
// allow devices; with no main channel the settings alone decide.
bool TDevice::IsPollAllowed() const {
  if (!FEnablePoll) return false;
  return FChannels[0] ? FChannels[0]->EnableDevices() : true;
}

// Re-checks the count on each step, since removing a group may take more than one item out of the
// list.
void TDevice::RemoveRootGroup(const std::string& AName) {
  for (int i = FGroups->Count() - 1; i >= 0; --i)
    if (i < FGroups->Count() && FGroups->GetItem(i)->Name() == AName && !FGroups->GetItem(i)->Parent())
      FGroups->Remove(FGroups->GetItem(i), true);
}

// Goes into FGroups, not FSystemGroups. RemoveGroup later sends its tags' removal to FHistoryTags.
TGroup* TDevice::AddHistoryGroup(const std::string& AName, TGroup* AParent) {
  auto group = std::make_unique<THistoryGroup>();
  group->SetName(AName);
  group->SetParent(AParent);
  TGroup* made = group.get();
  FGroups->Add(std::move(group));
  return made;
}

// ---------------------------------------------------------------- blocks

void TDevice::RemoveBlocksGroup() {
  // Block tags are cleared before the group they point at is removed.
  if (!FBlocksGroup) return;
  FBlocksTags->Clear();
  FSystemGroups->Remove(FBlocksGroup, true);
  FBlocksGroup = nullptr;
}

// Rebuilds from scratch, so calling it again does not duplicate anything. Only read blocks with
// EnableOPC get a group, under the blocks group.
void TDevice::CreateBlocksGroups() {
  RemoveBlocksGroup();
  auto blocks = std::make_unique<TGroup>(true);
  blocks->SetName(BlocksGroupName);
  blocks->SetParent(FSystemGroup);
  FBlocksGroup = blocks.get();
  FSystemGroups->Add(std::move(blocks));
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    TBlock* block = FReadBlocks->GetItem(i);
    if (!block->EnableOPC()) continue;
    auto group = std::make_unique<TGroup>(true);
    group->SetName(block->Name());
    group->SetParent(FBlocksGroup);
    TGroup* raw = group.get();
    // Tags are made while the local pointer still owns the group. raw stays valid after the move
    // into FSystemGroups.
    CreateBlockTags(block, raw);
    FSystemGroups->Add(std::move(group));
  }
}

// Six tags per block, with starting values taken from the block. The last step ties the group back
// to the block.
void TDevice::CreateBlockTags(TBlock* ABlock, TGroup* AGroup) {
  TTagsList* list = FBlocksTags.get();
  CreateSystemTag("Enable", "Тег разрешающий блоку опрос", varBoolean, Value(ABlock->EnableConfig()), atFull, AGroup,
                  list);
  CreateSystemTag("TryCount", "Максимальное количестов разрешенных ошибок подряд", varLongWord,
                  Value(uint32_t(ABlock->TryCount())), atFull, AGroup, list);
  CreateSystemTag("TryCounter", "Текущее количество ошибок подряд", varLongWord, Value(uint32_t{0}), atRead, AGroup,
                  list);
  CreateSystemTag("TryDelay", "Пауза после возникновения ошибки, мс", varLongWord, Value(uint32_t(ABlock->TryDelay())),
                  atFull, AGroup, list);
  CreateSystemTag("Period", "Период опроса, мс", varLongWord, Value(uint32_t(ABlock->GetPeriod(0))), atFull, AGroup,
                  list);
  CreateSystemTag("ResPeriod", "Период опроса резервного канала, мс", varLongWord,
                  Value(uint32_t(ABlock->GetPeriod(1))), atFull, AGroup, list);
  // This link is how ProcessBlockTagsPass gets from a tag back to its block.
  AGroup->SetData(ABlock);
}

// For each block tag: TryCounter always mirrors the block. Otherwise BlockTagValue gets first say,
// and then a non-empty written value goes to both tag and block. With ApplyResPeriod false,
// writing 500 to ResPeriod shows 500 on the tag but leaves the block's reserve period unchanged.
void TDevice::ProcessBlockTagsPass(const TBlockTagsRules& ARules) {
  for (int i = 0; i < FBlocksTags->Count(); ++i) {
    TTag* tag = FBlocksTags->GetItem(i);
    try {
      // Relies on CreateBlockTags having stored the block as the group's data. Tags without a
      // group or without data are skipped.
      TBlock* block = tag->Group() ? static_cast<TBlock*>(tag->Group()->Data()) : nullptr;
      if (!block) continue;
      const std::string& name = tag->Name();
      const Value written = tag->GetWriteValue();
      if (name == "TryCounter") {
        tag->SetValue(Value(uint32_t(block->TryCounter())));
      } else if (BlockTagValue(tag, block)) {
      } else if (!written.IsEmpty() && !written.IsNull()) {
        tag->SetValue(written);
        if (name == "Enable") {
          block->SetEnable(written.AsBoolean());
          // Turning a block off calls BlockDisabled at once; turning it on needs nothing more.
          if (!block->GetEnable()) BlockDisabled(block);
        } else if (name == "TryCount") {
          block->SetTryCount(static_cast<uint32_t>(written.AsInt64()));
        } else if (name == "TryDelay") {
          block->SetTryDelay(static_cast<uint32_t>(written.AsInt64()));
        } else if (name == "Period") {
          block->SetPeriod(0, static_cast<uint32_t>(written.AsInt64()));
        } else if (name == "ResPeriod" && ARules.ApplyResPeriod) {
          block->SetPeriod(1, static_cast<uint32_t>(written.AsInt64()));
        }
      }
      // Quality is set good on every pass. ARules decides whether the event fires each pass or
      // only on change.
      tag->SetQuality(QualityGood);
      if (ARules.FireEveryPass)
        tag->UpdateEventProc(tag->GetValue());
      else
        tag->UpdateOnChange();
    } catch (const std::exception&) {
      // Logged per tag; the loop goes on with the next tag.
      MessageString("Не удалось обновить тег блока - " + tag->FullName());
    }
  }
}

void TDevice::ArmTask(TChannelTask* ATask, const uint8_t* ARequest, size_t ASize, TBlock* ABlock, bool AWriteable,
                      int AChannelIndex, std::vector<TChannelTask::TSecretBytes> ASecret) {
  // Arms one request: the receive size is reset to 0, and the given slot's connection settings are
  // attached (null when the channel is gone or unbound). The task is activated last.
  ATask->SetSendBuff(ARequest, static_cast<uint32_t>(ASize));
  ATask->SetSecretBytes(std::move(ASecret));
  ATask->SetData(ABlock);
  ATask->SetWriteable(AWriteable);
  ATask->SetRecSize(0);
  ATask->SetConnectionSettings(GetConnSettings(AChannelIndex));
  ATask->SetActive(true);
}

bool TDevice::HasWriteBlocks() const {
  for (int i = 0; i < FWriteBlocks->Count(); ++i) {
    TBlock* block = FWriteBlocks->GetItem(i);
    // A temporary block counts even when it is disabled.
    if (block->Temporary() || block->GetEnable()) return true;
  }
  return false;
}

void TDevice::SetBlockFail(TBlock* ABlock, uint16_t AQuality) {
  // A null block means every read block.
  if (!ABlock) {
    for (int i = 0; i < FReadBlocks->Count(); ++i) SetBlockFail(FReadBlocks->GetItem(i), AQuality);
    return;
  }
  FSystemTagsDue.store(true, std::memory_order_release);
  // The try counter is reset and the poll time stamped now, and the block is marked failed with
  // the given quality and as not yet polled.
  ABlock->SetTryCounter(0);
  ABlock->SetLastPollTime(static_cast<int64_t>(GetTickCountMs()));
  ABlock->SetFail(true);
  ABlock->SetQuality(AQuality);
  ABlock->SetPolledOnce(false);
}

void TDevice::StartBlocks() {
  FSystemTagsDue.store(true, std::memory_order_release);
  // Only read blocks are started here.
  for (int i = 0; i < FReadBlocks->Count(); ++i) FReadBlocks->GetItem(i)->Start();
}

// Groups and their tags go first, then the block group and block tags, and only then the blocks.
// That way no block tag is left pointing at a freed block.
void TDevice::ClearSettings() {
  RemoveAllGroups();
  RemoveBlocksGroup();
  FReadBlocks->Clear();
  FWriteBlocks->Clear();
}

// ---------------------------------------------------------------- channels

void TDevice::SetChannel(int AIndex, IDeviceChannel* AChannel) {
  const int i = Idx(AIndex);
  FChannels[i] = AChannel;
  // A null channel gets a fresh GUID rather than keeping the old one, so AssignChannels does not
  // find the old binding again.
  FChannelsGuid[i] = AChannel ? AChannel->ChannelGuid() : CreateGUID();
}

void TDevice::AssignChannels() {
  IDeviceConfiguration* config = DeviceConfiguration();
  // Rebinds purely by GUID. A GUID the configuration lacks, or having no configuration, leaves the
  // slot empty.
  for (int i = 0; i < 2; ++i) FChannels[i] = config ? config->FindChannelByGuid(FChannelsGuid[i]) : nullptr;
}

namespace {
// A bound channel that has left the configuration's list (no configuration: keep it).
bool ChannelGone(const IDeviceChannel* AChannel) {
  IDeviceConfiguration* config = DeviceConfiguration();
  return AChannel && config && !config->HasChannel(AChannel);
}
}  // namespace

const TComPortSettings* TDevice::GetConnSettings(int AIndex) {
  const int i = Idx(AIndex);
  // An unbound slot gives null.
  if (!FChannels[i]) return nullptr;
  // A binding to a channel removed from the configuration is dropped, so it is not used again.
  if (ChannelGone(FChannels[i])) {
    FChannels[i] = nullptr;
    return nullptr;
  }
  // A device override gives its own settings. Otherwise the channel's serial settings are used,
  // which may be null.
  if (!FUseChannelSettings[i]) return FConnSett[i].get();
  return FChannels[i]->SerialPortSettings();
}

// Drops bindings to channels that are gone. From each channel that has them, only the
// handshake-line modes are copied into the device's own settings; baud rate and the other fields
// stay as they are.
void TDevice::ValidateChannels() {
  for (int i = 0; i < 2; ++i) {
    if (ChannelGone(FChannels[i])) FChannels[i] = nullptr;
    if (!FChannels[i]) continue;
    // Read only when CopySerialLineSettings returns true; otherwise the device's settings keep
    // their handshake modes.
    TComPortSettings port;
    if (FChannels[i]->CopySerialLineSettings(port)) {
      FConnSett[i]->SetRTSMode(port.RTSMode());
      FConnSett[i]->SetDTRMode(port.DTRMode());
      FConnSett[i]->SetCTSEnable(port.CTSEnable());
      FConnSett[i]->SetDSREnable(port.DSREnable());
    }
  }
}

bool TDevice::GetConnected() const { return TagBool(FConnectedTag); }

// When the set says the ID moves requests, the ID tag's raw value wins. For example, configured 5
// and ID 12 give 12. A null, empty or unreadable ID gives the configured value.
int64_t TDevice::RequestAddress(int64_t AConfigured) const {
  if (!FIDTag || !SystemTagSet().IDMovesRequests) return AConfigured;
  try {
    const Value id = FIDTag->GetRawValue();
    return id.IsNull() || id.IsEmpty() ? AConfigured : id.AsInt64();
  } catch (const std::exception&) {
    return AConfigured;
  }
}

void TDevice::SetChannelConnected(int AIndex, bool AValue) {
  const int i = Idx(AIndex);
  FConnected[i] = AValue;
  // Slot 0 updates MainConnected and the other slot ResConnected; a missing tag is skipped.
  TSystemTag* tag = i == 0 ? FMainConnectedTag : FResConnectedTag;
  if (tag) tag->SetValue(Value(AValue));
}

TChanConnectState TDevice::GetChannelState(int AIndex) const {
  IDeviceChannel* channel = FChannels[Idx(AIndex)];
  return channel ? channel->ConnectedState() : csDisconnected;
}

// With no main channel it is false, whatever the reserve does. A connected line on either slot
// gives true and latches its was-connected flags. Pending on either gives true without latching,
// and anything else gives false.
bool TDevice::IsChannelOpen() {
  if (!FChannels[0]) return false;
  const TChanConnectState main = GetChannelState(0);
  const TChanConnectState reserve = FChannels[1] ? GetChannelState(1) : csDisconnected;
  if (main == csConnected) FLineWasConnected[0] = true;
  if (reserve == csConnected) FLineWasConnected[1] = true;
  if (main == csConnected || reserve == csConnected) {
    FChannelWasConnected = true;
    return true;
  }
  return main == csPending || reserve == csPending;
}

// ---------------------------------------------------------------- start and stop

void TDevice::InitPollState() {
  FCurrChannel = 0;
  FBlockIndex = 0;
  FChangeChannel = false;
  // A line that never connected has no loss to show: the data stay as they started.
  FChannelWasConnected = false;
  // The queue is emptied without freeing; the tasks belong to their issuers.
  FWriteTasks.clear();
  FWriteTags->Clear();
  SetChannelConnected(0, false);
  SetChannelConnected(1, false);
  // Fresh tasks each start. Stop took the previous ones out of the channel queues and freed them.
  FTask = std::make_unique<TChannelTask>();
  FTask->SetMaxRecSize(FMaxReceiveSize);
  FCheckTask = std::make_unique<TChannelTask>();
  FCheckTask->SetMaxRecSize(FMaxReceiveSize);
  FSecondChannelTime = 0;
  FSecondChannelFail = false;
  FLineWasConnected[0] = FLineWasConnected[1] = false;
  FOldConnected = false;
}

void TDevice::StartTags(bool AManual) {
  // Own, system, history and block tags start in that order, then the read blocks.
  for (TTagsList* list : {FTags.get(), FSystemTags.get(), FHistoryTags.get(), FBlocksTags.get()})
    for (int i = 0; i < list->Count(); ++i) list->GetItem(i)->Start(this, AManual);
  StartBlocks();
}

void TDevice::Start(bool AManual) {
  // Tasks left queued from an earlier run would be answered into freed memory.
  FWriteTasks.clear();
  InitPollState();
  StartTags(AManual);
  // ValidateChannels runs before InitSystemTags, since IsPollAllowed reads the main channel that
  // ValidateChannels may have just dropped.
  ValidateChannels();
  InitSystemTags();
  FSecondChannelPeriod = DEFAULT_SECOND_CHANNEL_PERIOD;
  FCheckBlock = GetTestBlock();
}

void TDevice::Stop() {
  // Write tasks are cancelled and temporary blocks removed before the poll tasks are pulled from
  // the queues.
  CancelWriteTasks();
  RemoveTemporaryBlocks();
  // A task still queued on a channel must not outlive its queue entry.
  for (TChannelTask* task : {FTask.get(), FCheckTask.get()}) {
    if (!task) continue;
    // Both the main and the reserve channel, and both their read and write queues, are searched
    // for each task.
    for (IDeviceChannel* channel : FChannels)
      if (channel) {
        channel->ReadQueue().Remove(task);
        channel->WriteQueue().Remove(task);
      }
  }
  FCheckBlock = nullptr;
  FTask.reset();
  FCheckTask.reset();
}

// ---------------------------------------------------------------- persistence

void TDevice::SaveDeviceType(INode& ANode) const {
  const char* keyword = DeviceTypeKeyword(FDeviceType);
  // Throws std::runtime_error for a kind with no keyword, before anything else is written.
  if (!keyword) throw std::runtime_error("Неизвестный тип устройства");
  ANode.AppendString("type", keyword);
}

void TDevice::SaveSystemTags(INode& ANode) const {
  // Every system tag is written in list order as a "tag" element. When the array or a node cannot
  // be appended, that part is skipped.
  INodePtr array = ANode.AppendArray("systemtags");
  if (!array) return;
  for (int i = 0; i < FSystemTags->Count(); ++i) {
    INodePtr node = array->AppendNode("tag");
    if (node) FSystemTags->GetItem(i)->SaveSettings(*node);
  }
}

// Matched by name, not position; the first element with a tag's name wins. Tags with no element
// keep their defaults, and elements naming no tag are ignored. A missing "systemtags" is a null
// node in pugixml, which has no children, so nothing loads. Progress steps once per system tag.
void TDevice::LoadSystemTags(const pugi::xml_node& ANode) {
  pugi::xml_node array = ANode.child("systemtags");
  for (int i = 0; i < FSystemTags->Count(); ++i) {
    TTag* tag = FSystemTags->GetItem(i);
    for (pugi::xml_node node = array.first_child(); node; node = node.next_sibling()) {
      if (ReadText(node, "name", "") == tag->Name()) {
        tag->LoadSettings(node);
        break;
      }
    }
    StepProgress();
  }
}

void TDevice::SavePollOptions(INode& ANode) const {
  ANode.AppendBool("enable", FEnablePoll);
  ANode.AppendBool("writepoll", FPollAfterWrite);
  ANode.AppendNumber("chswitch", Value(int32_t(FChanelSwitch)));
  ANode.AppendBool("alltagsbad", FAllTagsBad);
}

void TDevice::LoadPollOptions(const pugi::xml_node& ANode) {
  // A missing "writepoll", "alltagsbad" or "enable" reads as true. "chswitch" defaults to csManual
  // and is limited to csManual..csAutoBack.
  FPollAfterWrite = GetXmlSettingAttribute<bool>(ANode, "writepoll", true);
  FChanelSwitch = static_cast<TChannelSwitch>(GetXmlIntAttribute(ANode, "chswitch", csManual, csManual, csAutoBack));
  FAllTagsBad = GetXmlSettingAttribute<bool>(ANode, "alltagsbad", true);
  FEnablePoll = GetXmlSettingAttribute<bool>(ANode, "enable", true);
}

void TDevice::SaveChannel(INode& ANode, int AIndex) const {
  // Index 1 prefixes every key with "r", so its baud rate is saved as "rbaudrate".
  const char* prefix = AIndex == 0 ? "" : "r";
  auto key = [prefix](const char* AName) { return std::string(prefix) + AName; };
  ANode.AppendBool(key("usechannel"), FUseChannelSettings[AIndex]);
  IDeviceChannel* channel = FChannels[AIndex];
  // This is the same condition LoadChannel uses to read the fields back, so a channel's own port
  // settings are never stored in the device.
  if (FUseChannelSettings[AIndex] || !channel || !channel->SerialPortSettings()) return;
  const TComPortSettings& port = *FConnSett[AIndex];
  ANode.AppendNumber(key("baudrate"), Value(uint32_t(port.BaudRate())));
  ANode.AppendNumber(key("bytesize"), Value(uint32_t(port.ByteSize())));
  ANode.AppendNumber(key("parity"), Value(uint32_t(port.Parity())));
  ANode.AppendNumber(key("stopbits"), Value(uint32_t(port.StopBits())));
  ANode.AppendNumber(key("timeout"), Value(uint32_t(port.Timeout())));
  ANode.AppendNumber(key("interval"), Value(uint32_t(port.Interval())));
}

void TDevice::LoadChannel(const pugi::xml_node& ANode, int AIndex) {
  const std::string prefix = AIndex == 0 ? "" : "r";
  const std::string channelKey = AIndex == 0 ? "channel" : "rchannel";
  // An empty or missing name leaves the slot as it is.
  const std::string name = ReadText(ANode, channelKey.c_str(), "");
  if (IDeviceConfiguration* config = DeviceConfiguration()) {
    if (IDeviceChannel* channel = name.empty() ? nullptr : config->FindChannelByName(name)) {
      FChannels[AIndex] = channel;
      FChannelsGuid[AIndex] = channel->ChannelGuid();
    } else if (!name.empty()) {
      // Loaded all the same (the channel may be added later), but never polled until then.
      MessageString(fmt::format("канал \"{}\" не найден в конфигурации", name));
    }
  }
  // usechannel is read before the port fields, since the fields are read only when the device
  // overrides the channel.
  FUseChannelSettings[AIndex] = GetXmlSettingAttribute<bool>(ANode, (prefix + "usechannel").c_str(), true);
  IDeviceChannel* channel = FChannels[AIndex];
  const TComPortSettings* current = channel ? channel->SerialPortSettings() : nullptr;
  if (FUseChannelSettings[AIndex] || !current) return;
  TComPortSettings& port = *FConnSett[AIndex];
  auto key = [&prefix](const char* AName) { return prefix + AName; };
  // Each missing field falls back to the bound channel's current value. With no "rbaudrate", for
  // example, the reserve channel's baud rate is copied.
  port.SetBaudRate(static_cast<int32_t>(
      GetXmlSettingAttribute<uint32_t>(ANode, key("baudrate").c_str(), static_cast<uint32_t>(current->BaudRate()))));
  port.SetByteSize(GetXmlSettingAttribute<uint8_t>(ANode, key("bytesize").c_str(), current->ByteSize()));
  port.SetParity(GetXmlSettingAttribute<uint8_t>(ANode, key("parity").c_str(), current->Parity()));
  port.SetStopBits(GetXmlSettingAttribute<uint8_t>(ANode, key("stopbits").c_str(), current->StopBits()));
  port.SetTimeout(static_cast<int32_t>(
      GetXmlSettingAttribute<uint32_t>(ANode, key("timeout").c_str(), static_cast<uint32_t>(current->Timeout()))));
  port.SetInterval(static_cast<int32_t>(
      GetXmlSettingAttribute<uint32_t>(ANode, key("interval").c_str(), static_cast<uint32_t>(current->Interval()))));
}

void TDevice::SaveSettings(INode& ANode) const {
  SaveDeviceType(ANode);
  ANode.AppendString("name", FName);
  if (!FDescription.empty()) ANode.AppendString("description", FDescription);
  SavePollOptions(ANode);
  // A binding to a channel that left the configuration is written as none.
  IDeviceChannel* main = ChannelGone(FChannels[0]) ? nullptr : FChannels[0];
  IDeviceChannel* reserve = ChannelGone(FChannels[1]) ? nullptr : FChannels[1];
  // The cleared bindings are written back into the device, so the saved file and the in-memory
  // bindings agree.
  const_cast<TDevice*>(this)->FChannels[0] = main;
  const_cast<TDevice*>(this)->FChannels[1] = reserve;
  // An empty string stands for no channel, and LoadChannel reads an empty name as no binding.
  ANode.AppendString("channel", main ? main->Name() : std::string());
  ANode.AppendString("rchannel", reserve ? reserve->Name() : std::string());
  if (FOwner) ANode.AppendString("owner", FOwner->FullName());
  if (INodePtr groups = ANode.AppendArray("groups")) FGroups->SaveSettings(*groups);
  SaveChannel(ANode, 0);
  SaveChannel(ANode, 1);
  if (!FMQTTBroker.empty()) ANode.AppendString("broker", FMQTTBroker);
  ANode.AppendBool("mqttautoconf", FMQTTAutoConfig);
  ANode.AppendNumber("mqttnaming", Value(int32_t(FMQTTNaming)));
  SaveSystemTags(ANode);
}

// Reads only the settings shared by every kind; "type", "owner" and "groups" are not read here.
// LoadSystemTags fills only tags that already exist, so the system tags must have been made by
// Initialize first.
void TDevice::LoadSettings(const pugi::xml_node& ANode) {
  FName = ReadText(ANode, "name", DefaultDeviceName);
  FDescription = ReadText(ANode, "description", "");
  LoadPollOptions(ANode);
  LoadChannel(ANode, 0);
  LoadChannel(ANode, 1);
  FMQTTBroker = ReadText(ANode, "broker", "");
  FMQTTAutoConfig = GetXmlSettingAttribute<bool>(ANode, "mqttautoconf", false);
  FMQTTNaming = static_cast<TMQTTNamingRule>(
      GetXmlIntAttribute(ANode, "mqttnaming", mqttNameManual, mqttNameManual, mqttNameHash));
  LoadSystemTags(ANode);
}

}  // namespace zorvu
