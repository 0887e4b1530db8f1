/*
 * Drives a VKT7 device through a session kept as a state machine, with tags bound to the fixed
 * parameter rows in Vkt7Params. GetNextBlock picks the block for FCurrentState and skips states
 * with nothing to do. BuildRequest makes the frame for that state. DecodeAnswer checks the frame,
 * and ApplyAnswer stores the data and moves to the next state. A pass opens the session, reads the
 * version, programs properties and reads the active elements, then loops over current values,
 * integral values, device info, archive dates and the clock. FRequestTags, FActiveParams,
 * FDeviceActiveParams and FOldState carry data between these calls, and failures retry and then
 * restart from the session state.
 */
#include "drivers/flow/vkt7/VKT7Device.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "drivers/modbus/Modbus.h"
#include "foundation/Clock.h"
#include "foundation/XmlUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/ConfigTree.h"
#include "model/DeviceTagCopy.h"
#include "model/DeviceFactory.h"
#include "model/DeviceRequestLock.h"
#include "model/ProgressUnit.h"

namespace zorvu {

namespace {


// Default poll period that each new tag gets on both channels.
constexpr uint32_t VKT7_TAG_PERIOD = 10000;
// Result of SmallestPeriod for an empty tag list; callers only use the period when the list has
// tags.
constexpr uint32_t NEVER = std::numeric_limits<uint32_t>::max();

// Linear search, so insertion order is kept and each item appears once; the cost grows with the
// square of the list length.
template <class T>
void AddDistinct(std::vector<T>& AList, const T& AItem) {
  if (std::find(AList.begin(), AList.end(), AItem) == AList.end()) AList.push_back(AItem);
}

// States whose requests are reads and whose answers must carry function 0x03; DecodeAnswer expects
// 0x10, the write answer, for every other state.
bool ReadsRegister03(TVKT7State AState) {
  switch (AState) {
    case vkt7stVersion:
    case vkt7stGetElProp:
    case vkt7stGetActiveCurrVal:
    case vkt7stGetReadCurrVal:
    case vkt7stGetReadTotalVal:
    case vkt7stGetDeviceInfo:
    case vkt7stGetDateInterval:
    case vkt7stGetDateTime: return true;
    default: return false;
  }
}

}  // namespace

// ---------------------------------------------------------------- the tag

TVKT7Tag::TVKT7Tag() {
  // Channel indexes 0 and 1 both start with the same period.
  SetPeriod(0, VKT7_TAG_PERIOD);
  SetPeriod(1, VKT7_TAG_PERIOD);
}

// With ANewTag false the user's name and description are kept; the internal name, value type and
// read-only access always come from the parameter.
void TVKT7Tag::BindParam(const TVKT7Param& AParam, bool ANewTag) {
  FInternalName = AParam.FullName();
  if (ANewTag) {
    SetName(AParam.Row().Name);
    SetDescription(AParam.Row().Description);
  }
  SetvType(AParam.Row().Type);
  // Every parameter of the tree is read-only.
  SetAccessType(atRead);
}

// The parameter pointer is not copied here; the owning device binds the tag again by internal
// name.
void TVKT7Tag::Assign(const TTag& ASource) {
  TTag::Assign(ASource);
  if (const auto* source = dynamic_cast<const TVKT7Tag*>(&ASource)) FInternalName = source->FInternalName;
}

// The clone keeps the internal name through Assign, which is what lets a copied device rebind it.
std::unique_ptr<TTag> TVKT7Tag::CloneSelf() const {
  auto tag = std::make_unique<TVKT7Tag>();
  tag->Assign(*this);
  return tag;
}

void TVKT7Tag::SaveSettings(INode& ANode) const {
  TTag::SaveSettings(ANode);
  ANode.AppendString("intname", FInternalName);
}

// A loaded tag stays unbound until RebindTags or AddTag finds its parameter by internal name.
void TVKT7Tag::LoadSettings(const pugi::xml_node& ANode) {
  TTag::LoadSettings(ANode);
  FInternalName = GetXmlAttribute(ANode, "intname", std::string());
  FParam = nullptr;
}

// ---------------------------------------------------------------- creation

TVKT7Device::~TVKT7Device() {
  // Tags must not keep pointers into FParams, which the device owns and destroys.
  for (TVKT7Tag* tag : AllTags()) tag->SetParam(nullptr);
}

void TVKT7Device::InitDefaults() {
  FMaxReceiveSize = 512;
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_ADD_TAGSGROUP | ENABLE_POLL_SWITCH | CHANGE_TAGS_GROUP_SETTINGS;
  FDeviceType = dtVKT7;
  FID = 1;
  FExtID = 1;
  ResetTries();
  FAddrType = vatSimple;
  // Builds the blocks and the parameter list, so every device starts with a full tree.
  CreateParams();
}

// Blocks are never scheduled by themselves; GetNextBlock returns them by state. The raw pointers
// stay valid only until FReadBlocks is cleared again.
void TVKT7Device::CreateBlocks() {
  FReadBlocks->Clear();
  auto add = [this](uint16_t AAddr, uint8_t AType) {
    auto block = std::make_unique<TVKT7Block>(AAddr, AType);
    block->SetName("Блок");
    block->SetEnable(false);
    block->SetEnableConfig(false);
    block->SetEnableOPC(false);
    TVKT7Block* raw = block.get();
    FReadBlocks->Add(std::move(block));
    return raw;
  };
  FStartSeansBlock = add(VKT7_REG_SESSION, 255);
  // The current and integral data blocks share one register; types 4 and 5 match the value kinds
  // BuildRequest sends for each.
  FDataBlock = add(VKT7_REG_READ, 4);
  FTotalDataBlock = add(VKT7_REG_READ, 5);
  FSetDataTypeBlock = add(VKT7_REG_VALUE_KIND, 255);
  FGetActiveElementsBlock = add(VKT7_REG_ACTIVE, 255);
  // Shares the session register with the start block, since element lists are written there.
  FSetActiveElementsBlock = add(VKT7_REG_SESSION, 255);
  FDeviceInfoBlock = add(VKT7_REG_INFO, 255);
  FDateIntervalBlock = add(VKT7_REG_DATES, 255);
  FGetDateTimeBlock = add(VKT7_REG_CLOCK, 255);
  FGetOutputsBlock = add(VKT7_REG_OUTPUTS, 255);
}

// Recreating the parameters frees the old ones, so tags are unlinked and every list holding
// parameter pointers is cleared first. Callers must run RebindTags afterwards.
void TVKT7Device::CreateParams() {
  CreateBlocks();
  for (TVKT7Tag* tag : AllTags()) tag->SetParam(nullptr);
  FActiveParams.clear();
  FDeviceActiveParams.clear();
  FReportedStatus.clear();
  FParams.clear();
  for (const TVkt7ParamRow& row : Vkt7Params) FParams.push_back(std::make_unique<TVKT7Param>(row));
}

void TVKT7Device::CreateSystemTags() {
  TDevice::CreateSystemTags();
  // Holds the extended network number; Address reads it in place of FExtID when it has a value.
  FExtIDTag = CreateSystemTag("ExtID", "Расширенный сетевой номер устройства", varByte, Value(uint8_t{0}), atFull);
}

void TVKT7Device::InitSystemTags() {
  // The base starts "ID" from IDTagInitial. "ExtID" takes its write value too: a write value
  // left at the tag's default would be taken as a client's write and replace the setting.
  TDevice::InitSystemTags();
  if (FExtIDTag) FExtIDTag->InitValues(Value(FExtID));
}

// A write to ExtID is only stored in the tag and reported through its event; no request is sent
// and the base handling is skipped.
void TVKT7Device::ProcessSystemTag(TSystemTag* ATag) {
  if (ATag && ATag == FExtIDTag) {
    const Value written = ATag->GetWriteValue();
    ATag->SetValue(written);
    ATag->UpdateEventProc(written);
    return;
  }
  TDevice::ProcessSystemTag(ATag);
}

// Takes the low byte of each address tag and falls back to the stored setting when the tag is
// missing, empty, null or fails to convert. For example, a value of 300 gives 44.
TVkt7Address TVKT7Device::Address() const {
  auto byteOf = [](TSystemTag* ATag, uint8_t ADefault) -> uint8_t {
    if (!ATag) return ADefault;
    try {
      const Value value = ATag->GetRawValue();
      if (value.IsEmpty() || value.IsNull()) return ADefault;
      return static_cast<uint8_t>(value.AsInt64() & 0xFF);
    } catch (const std::exception&) {
      return ADefault;
    }
  };
  return {FAddrType, byteOf(FIDTag, FID), byteOf(FExtIDTag, FExtID)};
}

// ---------------------------------------------------------------- the tree

TVKT7Param* TVKT7Device::FindParam(const std::string& AFullName) const {
  // Returns the first parameter whose full name matches, or null.
  for (const auto& param : FParams)
    if (param->FullName() == AFullName) return param.get();
  return nullptr;
}

TVKT7Param* TVKT7Device::GetParam(int AIndex) const {
  // Out-of-range indexes give null rather than throwing.
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= FParams.size()) return nullptr;
  return FParams[static_cast<size_t>(AIndex)].get();
}

// Pairs of row name and parameter for one group, in FParams order.
std::vector<std::pair<std::string, TVKT7Param*>> TVKT7Device::GetParamsList(const std::string& AGroupName) const {
  std::vector<std::pair<std::string, TVKT7Param*>> list;
  for (const auto& param : FParams)
    if (AGroupName == param->Row().Group) list.emplace_back(param->Row().Name, param.get());
  return list;
}

// Only tags of the VKT7 type are returned, and an empty list is returned when FTags is null. The
// result is a snapshot, so callers may remove tags while they walk it.
std::vector<TVKT7Tag*> TVKT7Device::AllTags() const {
  std::vector<TVKT7Tag*> tags;
  if (!FTags) return tags;
  for (int i = 0; i < FTags->Count(); ++i)
    if (auto* tag = dynamic_cast<TVKT7Tag*>(FTags->GetItem(i))) tags.push_back(tag);
  return tags;
}

// Each TagsList is cleared first, so the joins below rebuild the lists from scratch without stale
// entries.
void TVKT7Device::RebindTags() {
  for (const auto& param : FParams) param->TagsList.clear();
  for (TVKT7Tag* tag : AllTags()) {
    // An existing tag: the name and description the user gave it stay.
    if (TVKT7Param* param = FindParam(tag->InternalName())) {
      tag->BindParam(*param, false);
      JoinParam(*tag, *param);
    } else {
      // An unmatched tag loses its internal name and becomes inactive; RemoveUnboundTags then
      // drops it.
      tag->SetInternalName("");
      tag->SetParam(nullptr);
      tag->Active = false;
    }
  }
}

// Binding marks the tag active; GetActiveCurrVal later narrows this down to the elements the
// device reports.
void TVKT7Device::JoinParam(TVKT7Tag& ATag, TVKT7Param& AParam) {
  ATag.SetParam(&AParam);
  ATag.Active = true;
  if (std::find(AParam.TagsList.begin(), AParam.TagsList.end(), &ATag) == AParam.TagsList.end())
    AParam.TagsList.push_back(&ATag);
}

// The cast is taken before ownership moves into the base list.
void TVKT7Device::AddTag(std::unique_ptr<TTag> ATag) {
  auto* tag = dynamic_cast<TVKT7Tag*>(ATag.get());
  TDevice::AddTag(std::move(ATag));
  if (!tag) return;
  if (TVKT7Param* param = FindParam(tag->InternalName())) JoinParam(*tag, *param);
}

// Tags are removed from the parameters' lists before the base deletes them, so no TagsList keeps a
// pointer to a freed tag.
void TVKT7Device::RemoveTags(const std::function<bool(const TTag*)>& AWhich) {
  for (const auto& param : FParams) std::erase_if(param->TagsList, AWhich);
  TDevice::RemoveTags(AWhich);
}

// Works on the AllTags snapshot, so removing a tag does not upset the walk.
void TVKT7Device::RemoveUnboundTags() {
  for (TVKT7Tag* tag : AllTags())
    if (!tag->Param()) RemoveTag(tag);
}

// Tags whose parameter row belongs to block role ARole; unbound tags are left out.
std::vector<TVKT7Tag*> TVKT7Device::BoundTags(TVkt7BlockRole ARole) const {
  std::vector<TVKT7Tag*> tags;
  for (TVKT7Tag* tag : AllTags())
    if (tag->Param() && tag->Param()->Row().Block == ARole) tags.push_back(tag);
  return tags;
}

// Uses the periods of the current channel; gives NEVER when ATags is empty.
uint32_t TVKT7Device::SmallestPeriod(const std::vector<TVKT7Tag*>& ATags) const {
  uint32_t period = NEVER;
  for (TVKT7Tag* tag : ATags) period = std::min(period, tag->GetPeriod(FCurrChannel));
  return period;
}

// ---------------------------------------------------------------- settings and copy

void TVKT7Device::Assign(const TDevice& ASource) {
  // The order matters here. Tags are copied and added while the old parameters still exist.
  // CreateParams then replaces the parameters, RebindTags binds the copies by internal name, and
  // unmatched copies are removed.
  TDevice::Assign(ASource);
  const auto* source = dynamic_cast<const TVKT7Device*>(&ASource);
  if (!source) return;
  FID = source->FID;
  FExtID = source->FExtID;
  AssignTries(*source);
  FAddrType = source->FAddrType;
  FTags->Clear();
  const std::string device = FullName();
  CopyTagsByGroup(*this, *source, true, [this, &device](const TTag& AFrom, TGroup* AGroup) {
    std::unique_ptr<TTag> tag = AFrom.CloneSelf();
    tag->SetGroup(AGroup);
    // The full name is built as device, group path and tag name joined by dots, such as "Dev.G.T",
    // or "Dev.T" when there is no group.
    tag->SetFullName(device + "." + (AGroup ? AGroup->FullName() + "." : std::string()) + tag->Name());
    AddTag(std::move(tag));
  });
  CreateParams();
  RebindTags();
  RemoveUnboundTags();
}

std::unique_ptr<TDevice> TVKT7Device::CloneSelf() const {
  auto device = MakeDevice<TVKT7Device>();
  device->Assign(*this);
  return device;
}

void TVKT7Device::LoadSettings(const pugi::xml_node& ANode) {
  TDevice::LoadSettings(ANode);
  // A missing id or extid attribute gives 1.
  FID = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "id", 1, VKT7_ADDRESS_RANGE));
  FExtID = static_cast<uint8_t>(GetXmlIntAttribute(ANode, "extid", 1, VKT7_ADDRESS_RANGE));
  LoadTries(ANode);
  // A missing address type gives 0; the bounds passed are 0 and 2.
  FAddrType = static_cast<TVKTAddresType>(GetXmlIntAttribute(ANode, "addrtype", 0, 0, 2));
  // Tags are reloaded from scratch, then bound by internal name; a tag whose name matches no
  // parameter is dropped.
  FTags->Clear();
  FGroups->LoadSettings(ANode.child("groups"), false);
  LoadTagsIntoGroups(ANode.child("tags"));
  RebindTags();
  RemoveUnboundTags();
}

void TVKT7Device::SaveSettings(INode& ANode) const {
  TDevice::SaveSettings(ANode);
  ANode.AppendNumber("id", Value(FID));
  ANode.AppendNumber("extid", Value(FExtID));
  SaveTries(ANode);
  ANode.AppendNumber("addrtype", Value(static_cast<uint8_t>(FAddrType)));
  INodePtr array = ANode.AppendArray("tags");
  if (!array) return;
  for (int i = 0; i < FTags->Count(); ++i) {
    TTag* tag = FTags->GetItem(i);
    // Tags with no group or in a hidden group are not saved, and progress steps only for the tags
    // that are saved.
    if (!tag->Group() || !tag->Group()->Visible()) continue;
    if (INodePtr node = array->AppendNode("tag")) tag->SaveSettings(*node);
    StepProgress();
  }
}

// ---------------------------------------------------------------- start

void TVKT7Device::Start(bool AManual) {
  // Rebinding comes before the base start, so polling begins with tags linked to the current
  // parameters.
  RebindTags();
  TDevice::Start(AManual);
  FFailTime = 0;
  // A read time of 0 makes every tag due at once, and the session starts from opening.
  for (TVKT7Tag* tag : AllTags()) tag->LastReadTime = 0;
  FCurrentState = FOldState = vkt7stSeans;
  FCurrentReadTime = FTotalReadTime = 0;
}

void TVKT7Device::StartBlocks() {
  TDevice::StartBlocks();
  // The session, not the block scheduler, decides what is read. Only the outputs block stays
  // enabled: it tells the channel the session's next due time (IsPollEnabled).
  for (int i = 0; i < FReadBlocks->Count(); ++i) FReadBlocks->GetItem(i)->SetEnable(false);
  FGetOutputsBlock->SetEnable(true);
  // With period 0 on both channels, the block's due time is just the last poll time that
  // IsPollEnabled stores.
  FGetOutputsBlock->SetPeriod(0, 0);
  FGetOutputsBlock->SetPeriod(1, 0);
  FGetOutputsBlock->SetLastPollTime(0);
}

// ---------------------------------------------------------------- the session

bool TVKT7Device::IsPollEnabled() {
  // The channel learns when the session needs it next from the read blocks' execute times;
  // the outputs block, which no state reads, carries that time.
  FGetOutputsBlock->SetLastPollTime(NextSessionTick());
  // Back-off after a failed exchange: FFailTime 0 means no failure is pending. For example, with a
  // fail at 5000 and FTryDelay 3000, polling is refused at 7000 and resumes at 8000.
  if (FFailTime != 0 && TickNow() - FFailTime < static_cast<int64_t>(FTryDelay)) return false;
  FFailTime = 0;
  return TDevice::IsPollEnabled();
}

// After a failure the next tick is the end of the back-off. While values are being polled it is
// the earliest due time of any kind. For example, a current read at 1000 with smallest period
// 10000 gives 11000, and a clock tag read at 5000 with period 3000 gives 8000, so 8000 is
// returned.
int64_t TVKT7Device::NextSessionTick() const {
  const int64_t now = TickNow();
  if (FFailTime != 0) return FFailTime + FTryDelay;
  // Inside a pass every state goes on at once.
  if (FCurrentState != vkt7stCurrValues) return now;
  int64_t next = std::numeric_limits<int64_t>::max();
  auto consider = [&](int64_t ALast, uint32_t APeriod) { next = std::min(next, ALast == 0 ? now : ALast + APeriod); };
  for (TVkt7BlockRole role : {vbCurrent, vbTotal}) {
    const std::vector<TVKT7Tag*> tags = BoundTags(role);
    // Current and integral values are read as a whole kind, so each kind's last read time is
    // paired with its smallest tag period.
    if (!tags.empty()) consider(role == vbCurrent ? FCurrentReadTime : FTotalReadTime, SmallestPeriod(tags));
  }
  for (TVkt7BlockRole role : {vbInfo, vbDates, vbClock})
    for (TVKT7Tag* tag : BoundTags(role)) consider(tag->LastReadTime, tag->GetPeriod(FCurrChannel));
  // With no bound tags at all, the session counts as due now.
  return next == std::numeric_limits<int64_t>::max() ? now : next;
}

// A tag is due if it was never read or its own period has passed since its last read.
std::vector<TVKT7Tag*> TVKT7Device::DueTags(TVkt7BlockRole ARole) const {
  std::vector<TVKT7Tag*> due;
  const int64_t now = TickNow();
  for (TVKT7Tag* tag : BoundTags(ARole))
    if (tag->LastReadTime == 0 || now - tag->LastReadTime >= static_cast<int64_t>(tag->GetPeriod(FCurrChannel)))
      due.push_back(tag);
  return due;
}

// Keeps the distinct parameters of FRequestTags that the device reported as active, in request
// order. False means there is nothing to read, and the caller skips this kind.
bool TVKT7Device::PrepareValues(TVkt7BlockRole ARole) {
  FActiveParams.clear();
  for (TVKT7Tag* tag : FRequestTags)
    if (tag->Param()) AddDistinct(FActiveParams, tag->Param());
  std::erase_if(FActiveParams, [this](TVKT7Param* AParam) {
    return std::find(FDeviceActiveParams.begin(), FDeviceActiveParams.end(), AParam) == FDeviceActiveParams.end();
  });
  (void)ARole;
  // Parameters past the item limit are not read in this pass.
  if (FActiveParams.size() > VKT7_MAX_ITEMS) FActiveParams.resize(VKT7_MAX_ITEMS);
  return !FActiveParams.empty();
}

// States that need no request are walked inside this loop; the 16-step bound ends the walk, and
// null means nothing is due yet.
TBlock* TVKT7Device::GetNextBlock() {
  // With no tags, the session restarts from opening.
  if (FTags->Count() == 0) FCurrentState = vkt7stSeans;
  const int64_t now = TickNow();
  // States that pass on without a request are walked here; a cycle has at most one of each.
  for (int step = 0; step < 16; ++step) {
    switch (FCurrentState) {
      case vkt7stSeans: return FStartSeansBlock;
      case vkt7stVersion: return FDataBlock;
      case vkt7stProperties: return FSetDataTypeBlock;
      // Gathers the tags of the current and integral roles. Parameters without a property, number
      // 255, get 0 points. Their distinct property numbers, up to the item limit, form the list
      // written next.
      case vkt7stSetElProp: {
        FRequestTags.clear();
        for (TVKT7Tag* tag : AllTags()) {
          TVKT7Param* param = tag->Param();
          if (!param || (param->Row().Block != vbCurrent && param->Row().Block != vbTotal)) continue;
          if (param->PropNum() == 255) param->Points = 0;
          FRequestTags.push_back(tag);
        }
        FActiveParams.clear();
        FPropertiesList.clear();
        for (TVKT7Tag* tag : FRequestTags) {
          AddDistinct(FActiveParams, tag->Param());
          if (tag->Param()->PropNum() != 255) AddDistinct(FPropertiesList, tag->Param()->PropNum());
        }
        if (FPropertiesList.size() > VKT7_MAX_ITEMS) FPropertiesList.resize(VKT7_MAX_ITEMS);
        // When there are no properties to program, the write and the points read are skipped.
        if (FPropertiesList.empty()) {
          FCurrentState = vkt7stGetActiveCurrVal;
          continue;
        }
        return FSetActiveElementsBlock;
      }
      case vkt7stGetElProp: return FDataBlock;
      case vkt7stCurrValues:
      case vkt7stTotalValues: {
        const bool current = FCurrentState == vkt7stCurrValues;
        const TVkt7BlockRole role = current ? vbCurrent : vbTotal;
        const std::vector<TVKT7Tag*> tags = BoundTags(role);
        const int64_t last = current ? FCurrentReadTime : FTotalReadTime;
        // For example, a last read at 1000 with smallest period 10000 is not due at 9000 but is
        // due at 11000; a kind that was never read is due at once.
        const bool due = !tags.empty() && (last == 0 || now - last >= static_cast<int64_t>(SmallestPeriod(tags)));
        const TVKT7State read = current ? vkt7stGetReadCurrVal : vkt7stGetReadTotalVal;
        const TVKT7State next = current ? vkt7stTotalValues : vkt7stGetDeviceInfo;
        if (!due) {
          FCurrentState = next;
          continue;
        }
        // FOldState is only set to a read state after that read succeeds, and the session resets
        // it. A match means no other kind was programmed since, so this step is skipped.
        if (FOldState == read) {
          // The device still holds this value kind and element list.
          FCurrentState = read;
          continue;
        }
        // PrepareValues reads FRequestTags, so it must be filled first.
        FRequestTags = tags;
        if (!PrepareValues(role)) {
          FCurrentState = next;
          continue;
        }
        // The state stays on the values step, so BuildRequest sends value kind 4 or 5 with this
        // block.
        return FSetDataTypeBlock;
      }
      case vkt7stGetActiveCurrVal: return FGetActiveElementsBlock;
      case vkt7stSetReadCurrVal:
      case vkt7stSetReadTotalVal: return FSetActiveElementsBlock;
      case vkt7stGetReadCurrVal:
      case vkt7stGetReadTotalVal: return FDataBlock;
      case vkt7stGetDeviceInfo:
      case vkt7stGetDateInterval:
      case vkt7stGetDateTime: {
        // Each of these states reads only the tags of its own role that are due.
        const TVkt7BlockRole role = FCurrentState == vkt7stGetDeviceInfo  ? vbInfo
                                    : FCurrentState == vkt7stGetDateInterval ? vbDates
                                                                            : vbClock;
        FRequestTags = DueTags(role);
        if (!FRequestTags.empty())
          return role == vbInfo ? FDeviceInfoBlock : role == vbDates ? FDateIntervalBlock : FGetDateTimeBlock;
        // Moves to the next state in enum order, and wraps from the clock back to the values step.
        FCurrentState = static_cast<TVKT7State>(FCurrentState == vkt7stGetDateTime ? vkt7stCurrValues
                                                                                   : FCurrentState + 1);
        // A full turn without a due block waits for the next step.
        if (FCurrentState == vkt7stCurrValues) return nullptr;
        continue;
      }
    }
  }
  // Reached only when all 16 steps pass without returning.
  return nullptr;
}

// The frame depends only on FCurrentState and the current address, not on the block passed to
// SendBlock.
std::vector<uint8_t> TVKT7Device::BuildRequest() const {
  const TVkt7Address address = Address();
  std::vector<uint8_t> items;
  switch (FCurrentState) {
    case vkt7stSeans: return MakeVkt7SessionOpen(address);
    // Value kind 6 selects properties; 4 and 5 select current and integral values.
    case vkt7stProperties: return MakeVkt7ValueKind(address, 6);
    case vkt7stCurrValues: return MakeVkt7ValueKind(address, 4);
    case vkt7stTotalValues: return MakeVkt7ValueKind(address, 5);
    case vkt7stSetElProp:
      // One item of size 1 per property number; the count passed is the byte length of the item
      // list.
      for (uint8_t prop : FPropertiesList) AppendVkt7Item(items, prop, 1);
      return MakeVkt7Write(address, VKT7_REG_SESSION, static_cast<uint8_t>(items.size()), items);
    case vkt7stSetReadCurrVal:
    case vkt7stSetReadTotalVal:
      // The element list uses each parameter's number and the DataSize learned from the
      // active-elements answer.
      for (const TVKT7Param* param : FActiveParams) AppendVkt7Item(items, param->ParamNum(), param->DataSize);
      return MakeVkt7Write(address, VKT7_REG_SESSION, static_cast<uint8_t>(items.size()), items);
    case vkt7stGetActiveCurrVal: return MakeVkt7Read(address, VKT7_REG_ACTIVE);
    case vkt7stGetDeviceInfo: return MakeVkt7Read(address, VKT7_REG_INFO);
    case vkt7stGetDateInterval: return MakeVkt7Read(address, VKT7_REG_DATES);
    case vkt7stGetDateTime: return MakeVkt7Read(address, VKT7_REG_CLOCK);
    // Covers the version, property points and both value reads, which are all reads of the data
    // register.
    default: return MakeVkt7Read(address, VKT7_REG_READ);
  }
}

void TVKT7Device::SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool) {
  if (!ATask || !ABlock) return;
  // A new request starts with a fresh retry count.
  ABlock->SetTryCounter(0);
  const std::vector<uint8_t> request = BuildRequest();
  ArmTask(ATask, request.data(), request.size(), ABlock, false, AChannelIndex);
  QueueTask(ATask, AChannelIndex);
}

// Used for answers that are well formed but wrong for the state; these count as device failures,
// not line failures.
TAnswerResult TVKT7Device::StateFailed(const char* AText) {
  MessageString(AText);
  IncCounter(FBadTag);
  return TAnswerResult::Failed(TAnswerKind::WrongReply, QualityDeviceFailure);
}

TAnswerResult TVKT7Device::DecodeAnswer(TBlock*, const std::vector<uint8_t>& AAnswer) {
  const TVkt7Answer answer =
      CheckVkt7Answer(AAnswer.data(), AAnswer.size(), Address(), ReadsRegister03(FCurrentState) ? 0x03 : 0x10);
  switch (answer.Check) {
    case TVkt7Check::NoFrame:
      MessageString("Несовпадение контрольной суммы!");
      IncCounter(FBadTag);
      return TAnswerResult::Failed(TAnswerKind::BadCheck, QualityCommFailure);
    case TVkt7Check::Foreign:
      MessageString("Пришел ответ от устройства с другим номером!");
      IncCounter(FBadTag);
      return TAnswerResult::Failed(TAnswerKind::ForeignAddress, QualityCommFailure);
    default: break;
  }
  // Past the checksum and address checks the device has answered, so the line counts as connected
  // even if the answer is rejected later.
  SetConnectedTag(true);
  if (answer.Check == TVkt7Check::Exception) {
    IncCounter(FBadTag);
    // The exception code is taken from frame byte 2, or 0 when the frame is too short.
    const uint8_t code = answer.Frame.size() > 2 ? answer.Frame[2] : 0;
    return TAnswerResult::Failed(TAnswerKind::Exception, QualityDeviceFailure, code);
  }
  if (answer.Check == TVkt7Check::WrongFunction) return StateFailed("Несовпадение команд в запросе и ответе!");
  const char* text = nullptr;
  if (!ApplyAnswer(answer, text)) return StateFailed(text);
  return TAnswerResult::Good();
}

// Each case checks the answer for FCurrentState and then moves the state on. On false the state is
// not changed and AText explains the failure to StateFailed.
bool TVKT7Device::ApplyAnswer(const TVkt7Answer& AAnswer, const char*& AText) {
  static constexpr const char* kAddress = "Несовпадение адреса в запросе и ответе!";
  static constexpr const char* kData = "Ошибка при разборе пакета с данными от вычислителя!";
  auto expectRegister = [&](uint16_t ARegister) {
    if (AAnswer.Register() == ARegister) return true;
    AText = kAddress;
    return false;
  };
  const std::vector<uint8_t> data = AAnswer.Data();
  const int64_t now = TickNow();
  switch (FCurrentState) {
    case vkt7stSeans: {
      if (!expectRegister(VKT7_REG_SESSION)) return false;
      const std::vector<TVKT7Tag*> tags = AllTags();
      // A new session makes all values doubtful. FOldState is reset, so each value kind is
      // programmed again before it is read.
      for (TVKT7Tag* tag : tags) tag->SetQuality(QualityUncertain);
      SetTagsFailed();
      FOldState = vkt7stSeans;
      FCurrentState = vkt7stVersion;
      return true;
    }
    case vkt7stVersion:
      if (AAnswer.FrameLength != VKT7_VERSION_FRAME) {
        AText = "Некорректный ответ на запрос получения версии!";
        return false;
      }
      // The version is the byte at offset 64, read only after the frame length matches the fixed
      // version size.
      FServerVersion = AAnswer.Frame[64];
      FCurrentState = vkt7stProperties;
      return true;
    case vkt7stProperties:
      if (!expectRegister(VKT7_REG_VALUE_KIND)) return false;
      FCurrentState = vkt7stSetElProp;
      return true;
    case vkt7stSetElProp:
      if (!expectRegister(VKT7_REG_SESSION)) return false;
      FCurrentState = vkt7stGetElProp;
      return true;
    case vkt7stGetElProp:
      // Only the entries the answer holds are read.
      for (size_t k = 0; k < FPropertiesList.size(); ++k) {
        const std::optional<uint8_t> points = Vkt7PropertyPoints(data, k);
        if (!points) break;
        for (TVKT7Param* param : FActiveParams)
          if (param->PropNum() == FPropertiesList[k]) param->Points = *points;
      }
      FCurrentState = vkt7stGetActiveCurrVal;
      return true;
    case vkt7stGetActiveCurrVal:
      FDeviceActiveParams.clear();
      // Tags are active only while the device reports their element; each reported element's size
      // sets DataSize, and elements with no parameter are skipped.
      for (TVKT7Tag* tag : AllTags()) tag->Active = false;
      for (const auto& [number, size] : DecodeVkt7ActiveElements(data)) {
        const auto element = number;  // a lambda may not capture a structured binding in every compiler
        auto it = std::find_if(FParams.begin(), FParams.end(),
                               [element](const auto& AParam) { return AParam->ParamNum() == element; });
        if (it == FParams.end()) continue;
        (*it)->DataSize = size;
        for (TVKT7Tag* tag : (*it)->TagsList) tag->Active = true;
        FDeviceActiveParams.push_back(it->get());
      }
      FCurrentState = vkt7stCurrValues;
      return true;
    case vkt7stCurrValues:
    case vkt7stTotalValues:
      if (!expectRegister(VKT7_REG_VALUE_KIND)) return false;
      FCurrentState = FCurrentState == vkt7stCurrValues ? vkt7stSetReadCurrVal : vkt7stSetReadTotalVal;
      return true;
    case vkt7stSetReadCurrVal:
    case vkt7stSetReadTotalVal:
      if (!expectRegister(VKT7_REG_SESSION)) return false;
      // Moves from each element-list write to the matching read, which is the next value in the
      // enum.
      FCurrentState = static_cast<TVKT7State>(FCurrentState + 1);
      return true;
    case vkt7stGetReadCurrVal:
    case vkt7stGetReadTotalVal: {
      if (!DecodeValues(data)) {
        AText = kData;
        return false;
      }
      SetTagsFailed(&FRequestTags);
      const bool current = FCurrentState == vkt7stGetReadCurrVal;
      // Recording the kind lets the next due pass skip programming it again.
      FOldState = FCurrentState;
      // Each kind of values keeps its own last read, so the integral values wait for their period.
      (current ? FCurrentReadTime : FTotalReadTime) = now;
      (current ? FDataBlock : FTotalDataBlock)->SetLastPollTime(now);
      FCurrentState = current ? vkt7stTotalValues : vkt7stGetDeviceInfo;
      return true;
    }
    case vkt7stGetDeviceInfo:
    case vkt7stGetDateInterval:
    case vkt7stGetDateTime: {
      // The device info and archive dates need exact sizes, while the clock accepts any size
      // IsVkt7ClockSize allows.
      const bool sizeOk = FCurrentState == vkt7stGetDeviceInfo      ? data.size() == VKT7_INFO_SIZE
                          : FCurrentState == vkt7stGetDateInterval ? data.size() == VKT7_DATES_SIZE
                                                                   : IsVkt7ClockSize(data.size());
      if (!sizeOk) {
        AText = kData;
        return false;
      }
      for (TVKT7Tag* tag : FRequestTags) {
        tag->LastReadTime = now;
        const int index = tag->Param()->Row().Index;
        if (FCurrentState == vkt7stGetDeviceInfo) {
          // Info fields start as null, so a field that fails to decode does not keep an old value;
          // quality is set good only on success.
          tag->SetValue(Value::Null());
          if (std::optional<Value> value = DecodeVkt7DeviceInfo(data, index)) {
            tag->SetValue(*value);
            tag->SetQuality(QualityGood);
          }
          continue;
        }
        const Value value =
            FCurrentState == vkt7stGetDateInterval ? DecodeVkt7ArchiveDate(data, index) : DecodeVkt7DateTime(data);
        tag->SetValue(value);
        // Dates and the clock become good only when a value was decoded.
        if (!value.IsNull()) tag->SetQuality(QualityGood);
      }
      SetTagsFailed(&FRequestTags);
      FCurrentState = FCurrentState == vkt7stGetDateTime ? vkt7stCurrValues
                                                         : static_cast<TVKT7State>(FCurrentState + 1);
      return true;
    }
  }
  return false;
}

// Specs follow FActiveParams order, so decoded value i belongs to FActiveParams[i]; a decode
// failure leaves every tag unchanged.
bool TVKT7Device::DecodeValues(const std::vector<uint8_t>& AData) {
  std::vector<TVkt7ValueSpec> specs;
  specs.reserve(FActiveParams.size());
  for (const TVKT7Param* param : FActiveParams) specs.push_back({param->DataSize, param->Points, param->PropNum()});
  const auto values = DecodeVkt7Values(AData, specs);
  if (!values) return false;
  const int64_t now = TickNow();
  for (size_t i = 0; i < values->size(); ++i) {
    TVKT7Param* param = FActiveParams[i];
    const TVkt7Value& value = (*values)[i];
    // The message is written only when FReportedStatus accepts a new entry, so a status already
    // recorded is not reported again.
    if (!value.Status.Defined && FReportedStatus.emplace(param, value.S1).second)
      MessageString(fmt::format("Параметр \"{}\": байт состояния {:02X} не является качеством OPC, качество 0",
                                param->FullName(), value.S1));
    for (TVKT7Tag* tag : param->TagsList) {
      tag->SetValue(value.Data);
      tag->SetQuality(value.Status.Quality);
      tag->LastReadTime = now;
    }
  }
  return true;
}

// Counts a good answer and marks the current channel connected again.
void TVKT7Device::AnswerAccepted(TBlock* ABlock) {
  ABlock->SetTryCounter(0);
  IncCounter(FGoodTag);
  SetChannelConnected(FCurrChannel, true);
}

void TVKT7Device::SetConnectedTag(bool AValue) {
  if (FConnectedTag) FConnectedTag->SetValue(Value(AValue));
}

// A good quality on a tag that holds no value is lowered to uncertain.
void TVKT7Device::SetTagsQuality(uint16_t AQuality, const std::vector<TVKT7Tag*>& ATags) {
  for (TVKT7Tag* tag : ATags) {
    const Value value = tag->GetRawValue();
    tag->SetQuality(AQuality == QualityGood && value.IsNull() ? QualityUncertain : AQuality);
  }
}

// A null list means all tags; the full list is built only in that case.
void TVKT7Device::SetTagsFailed(const std::vector<TVKT7Tag*>* AList) {
  const std::vector<TVKT7Tag*> all = AList ? std::vector<TVKT7Tag*>() : AllTags();
  for (TVKT7Tag* tag : AList ? *AList : all) {
    tag->SetFailValue();
    tag->UpdateOnChange();
  }
}

// The same request again on the current channel, armed as a new one (its port settings too).
void TVKT7Device::ResendExchange(TBlock* ABlock) {
  // Sends the last buffer again without rebuilding it, so the state is not changed.
  const std::vector<uint8_t> request = FTask->SendBuff();
  ArmTask(FTask.get(), request.data(), request.size(), ABlock, false, FCurrChannel);
  IncCounter(FSentTag);
  HandTask(FTask.get(), FCurrChannel);
}

// Resends while the block's try count is below FTryCount; with FTryCount 2 there are two resends
// after the first send. After that the session restarts. On a line failure, control goes to
// another connected channel if switching is not manual; otherwise the device waits FTryDelay
// before it polls again.
void TVKT7Device::FailExchange(TBlock* ABlock, uint16_t AQuality) {
  if (!ABlock) return;
  if (ABlock->TryCounter() < FTryCount) {
    ABlock->SetTryCounter(ABlock->TryCounter() + 1);
    ResendExchange(ABlock);
    return;
  }
  ABlock->SetTryCounter(0);
  FCurrentState = vkt7stSeans;
  FOldState = vkt7stSeans;
  const std::vector<TVKT7Tag*> tags = AllTags();
  if (IsCommFailure(AQuality)) {
    SetChannelConnected(FCurrChannel, false);
    if ((ChannelConnectedFlag(0) || ChannelConnectedFlag(1)) && FChanelSwitch != csManual) {
      FChangeChannel = true;
      SetTagsFailed();
      return;
    }
    SetConnectedTag(false);
  }
  FFailTime = TickNow();
  // A read time of 0 makes every tag due once polling resumes.
  for (TVKT7Tag* tag : tags) tag->LastReadTime = 0;
  SetTagsQuality(AQuality, tags);
  SetTagsFailed();
}

// Every block and tag takes the given quality. Poll and read times are cleared, so everything is
// due when the line comes back.
void TVKT7Device::MarkLinkLost(uint16_t AQuality) {
  for (int i = 0; i < FReadBlocks->Count(); ++i) {
    FReadBlocks->GetItem(i)->SetQuality(AQuality);
    FReadBlocks->GetItem(i)->SetLastPollTime(0);
  }
  const std::vector<TVKT7Tag*> tags = AllTags();
  for (TVKT7Tag* tag : tags) {
    tag->SetQuality(AQuality);
    tag->LastReadTime = 0;
  }
  SetTagsFailed();
  SetConnectedTag(false);
  // A line that comes back starts a new session.
  FCurrentState = FOldState = vkt7stSeans;
}

// The test block is offered only when channel 1 exists.
TBlock* TVKT7Device::GetTestBlock() { return GetChannel(1) ? FStartSeansBlock : nullptr; }

bool TVKT7Device::CheckTestAnswer(int) {
  if (!FCheckTask) return false;
  const std::vector<uint8_t> bytes = FCheckTask->GetRecBuff();
  // Accepts 3 to 65535 bytes with a valid Modbus CRC whose first byte matches the device's current
  // address byte.
  return bytes.size() >= 3 && bytes.size() <= 0xFFFF &&
         CheckModbusCRC(bytes.data(), static_cast<uint16_t>(bytes.size())) && bytes[0] == Address().ID;
}

}  // namespace zorvu
