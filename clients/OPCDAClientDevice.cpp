/*
 * Implements the OPC DA client's tag, group and device. Tags carry an item id that is kept in XML
 * and CSV, and they read their update rate and deadband from their own group. Groups add an active
 * flag and export rate and deadband to CSV. The device creates ten server-status system tags under
 * a "Server status" group and refreshes them from the connection on each IsPollEnabled call. On
 * Start it hands each visible group, with its tags, to the connection, which binds the tags to
 * server groups; CanWriteTag accepts only tags bound this way.
 */
#include "clients/OPCDAClientDevice.h"

#include <fmt/format.h>

#include "clients/OPCDAServerClient.h"
#include "foundation/FormatSettings.h"
#include "foundation/TimeUtils.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "model/CsvFields.h"
#include "model/DeviceFactory.h"
#include "model/Quality.h"

namespace zorvu {

// ---------------------------------------------------------------- tag

void TOPCDAClientTag::Assign(const TTag& ASource) {
  TOPCClientTag::Assign(ASource);
  // The item id is copied only when the source is also a DA tag; for any other source this tag
  // keeps its own item id.
  if (const auto* source = dynamic_cast<const TOPCDAClientTag*>(&ASource)) FItemID = source->FItemID;
}

std::unique_ptr<TTag> TOPCDAClientTag::CloneSelf() const {
  auto tag = std::make_unique<TOPCDAClientTag>();
  tag->Assign(*this);
  return tag;
}

uint16_t TOPCDAClientTag::LoadDataType(const pugi::xml_node& ANode) const {
  // The "type" attribute is read as an integer with the bounds 0 and 0xFFFF passed here, so the
  // result fits the 16-bit type code.
  return static_cast<uint16_t>(GetXmlIntAttribute(ANode, "type", 0, 0, 0xFFFF));
}

void TOPCDAClientTag::LoadSettings(const pugi::xml_node& ANode) {
  TOPCClientTag::LoadSettings(ANode);
  FItemID = GetXmlAttribute(ANode, "itemid", std::string());
}

void TOPCDAClientTag::SaveSettings(INode& ANode) const {
  TOPCClientTag::SaveSettings(ANode);
  ANode.AppendString("itemid", FItemID);
}

std::string TOPCDAClientTag::MakeCSVTagFields() const {
  // The item id is the last CSV field, in the same place as the ";itemid" that GetTagsCSVHeader
  // appends to the header.
  return TOPCClientTag::MakeCSVTagFields() + ";" + MakeString(FItemID);
}

bool TOPCDAClientTag::ApplyCSVField(const std::string& AName, const std::string& AValue, const TGroupList* AGroups) {
  // Base fields are tried first. Only "itemid" is handled here, and any other name returns false
  // to the caller.
  if (TOPCClientTag::ApplyCSVField(AName, AValue, AGroups)) return true;
  if (AName != "itemid") return false;
  FItemID = AValue;
  return true;
}

void TOPCDAClientTag::Start(ITagOwner* AOwner, bool AManual) {
  TOPCClientTag::Start(AOwner, AManual);
  // The binding is dropped at start, so CanWriteTag refuses this tag until the connection's
  // AddOPCGroup binds it again.
  SetOPCGroup(nullptr);
}

std::string TOPCDAClientTag::GetPropertyText(const std::string& AName) {
  if (AName == "ItemID") return FItemID;
  if (AName == "UpdateRate") return std::to_string(UpdateRate());
  if (AName == "DeadBand") return fmt::format("{}", DeadBand());
  return TOPCClientTag::GetPropertyText(AName);
}

uint32_t TOPCDAClientTag::UpdateRate() const {
  // The rate comes from the tag's group only when that group is a DA group; otherwise it is 0.
  // DeadBand below works the same way.
  auto* group = dynamic_cast<TOPCDAClientGroup*>(Group());
  return group ? group->UpdateRate() : 0;
}

double TOPCDAClientTag::DeadBand() const {
  auto* group = dynamic_cast<TOPCDAClientGroup*>(Group());
  return group ? group->DeadBand() : 0;
}

// ---------------------------------------------------------------- group

void TOPCDAClientGroup::Assign(const TGroup& ASource) {
  TOPCClientGroup::Assign(ASource);
  // The active flag is copied only from another DA group.
  if (const auto* source = dynamic_cast<const TOPCDAClientGroup*>(&ASource)) FActive = source->FActive;
}

void TOPCDAClientGroup::LoadSettings(const pugi::xml_node& ANode) {
  TOPCClientGroup::LoadSettings(ANode);
  // A node without "active" loads as false, although a newly constructed group starts as true.
  FActive = GetXmlAttribute<bool>(ANode, "active", false);
}

void TOPCDAClientGroup::SaveSettings(INode& ANode) const {
  TOPCClientGroup::SaveSettings(ANode);
  ANode.AppendBool("active", FActive);
}

std::string TOPCDAClientGroup::MakeCSVExportString() const {
  // Rate and deadband are appended in the order of GetGroupsCSVHeader's ";updaterate;deadband",
  // and the deadband is formatted with FixedFormatSettings.
  return TOPCClientGroup::MakeCSVExportString() + ";" + std::to_string(UpdateRate()) + ";" +
         FloatToStr(DeadBand(), FixedFormatSettings());
}

// ---------------------------------------------------------------- device

namespace {

// One row per status tag: its name, description and type code.
struct TStatusTagRow {
  const char* Name;
  const char* Description;
  uint16_t Type;
};

// Row i pairs with value i in UpdateServerStatusTags and is stored in FStatusTags[i], so
// reordering the rows means reordering those values as well.
constexpr TStatusTagRow STATUS_ROWS[TOPCDAClientDevice::STATUS_TAGS] = {
    {"StartDate", "Время старта", varDate},
    {"CurrentTime", "Текущее время", varDate},
    {"LastUpdateTime", "Время обновления", varDate},
    {"ServerState", "Состояние сервера", varLongWord},
    {"GroupCount", "Количество групп", varLongWord},
    {"BandWidth", "Band Width", varLongWord},
    {"MajorVersion", "Мажорная версия", varWord},
    {"MinorVersion", "Минорная версия", varWord},
    {"BuildNumber", "Номер сборки", varWord},
    {"VendorInfo", "Информация о производителе", varOleStr},
};

}  // namespace

void TOPCDAClientDevice::InitDefaults() {
  TOPCClientDevice::InitDefaults();
  FDeviceType = dtOPCDAServer;
}

std::unique_ptr<TDevice> TOPCDAClientDevice::CloneSelf() const {
  auto device = MakeDevice<TOPCDAClientDevice>();
  device->Assign(*this);
  return device;
}

std::unique_ptr<TGroupList> TOPCDAClientDevice::CreateGroupsList(bool AOwnsObjects) {
  return std::make_unique<TOPCDAGroupList>(AOwnsObjects);
}

std::unique_ptr<TOPCClientGroup> TOPCDAClientDevice::CreateClientGroup(TGroup* AParent) {
  auto group = std::make_unique<TOPCDAClientGroup>(true);
  group->SetParent(AParent);
  return group;
}

void TOPCDAClientDevice::CreateSystemTags() {
  TOPCClientDevice::CreateSystemTags();
  // The status group hangs under FSystemGroup and is owned by FSystemGroups; the raw pointer kept
  // below stays valid while that list holds it.
  auto group = std::make_unique<TGroup>(true);
  group->SetName("Server status");
  group->SetParent(FSystemGroup);
  TGroup* status = group.get();
  FSystemGroups->Add(std::move(group));
  for (int i = 0; i < STATUS_TAGS; ++i) {
    const TStatusTagRow& row = STATUS_ROWS[i];
    // The initial value matches the row's type: date rows get date 0, the string row gets an empty
    // string, word rows get a 16-bit zero, and all others get a 32-bit zero.
    const Value initial = row.Type == varDate     ? Value::FromDate(0)
                          : row.Type == varOleStr ? Value(std::string())
                          : row.Type == varWord   ? Value(uint16_t{0})
                                                  : Value(uint32_t{0});
    // Status tags are read-only.
    FStatusTags[i] = CreateSystemTag(row.Name, row.Description, row.Type, initial, atRead, status);
  }
}

bool TOPCDAClientDevice::CanWriteTag(TTag* ATag) {
  auto* tag = dynamic_cast<TOPCDAClientTag*>(ATag);
  // Only DA tags that the connection has bound to a server group can be written.
  return tag && tag->OPCGroup();
}

void TOPCDAClientDevice::UpdateServerStatusTags() {
  // Status() returns a copy taken under the connection's status lock, so the values stay
  // consistent with each other while the worker thread updates them.
  auto* connection = dynamic_cast<TOPCDAServerClient*>(FindConnection());
  if (connection && connection->Connected()) {
    const TServerStatus status = connection->Status();
    const Value values[STATUS_TAGS] = {Value::FromDate(status.StartTime),   Value::FromDate(status.CurrentTime),
                                       Value::FromDate(status.LastUpdateTime), Value(status.ServerState),
                                       Value(status.GroupCount),            Value(status.BandWidth),
                                       Value(status.MajorVersion),          Value(status.MinorVersion),
                                       Value(status.BuildNumber),           Value(status.VendorInfo)};
    for (int i = 0; i < STATUS_TAGS; ++i)
      if (FStatusTags[i]) FStatusTags[i]->SetVQT(values[i], QualityGood, 0);
    return;
  }
  // Without a connection, or while it is disconnected, every created status tag gets a null value
  // with bad quality.
  for (TSystemTag* tag : FStatusTags)
    if (tag) tag->SetVQT(Value::Null(), QualityBad, 0);
}

bool TOPCDAClientDevice::IsPollEnabled() {
  // The status tags are refreshed and published on each call, before the base class decides
  // whether polling runs.
  UpdateServerStatusTags();
  for (TSystemTag* tag : FStatusTags)
    if (tag) tag->UpdateOnChange();
  return TOPCClientDevice::IsPollEnabled();
}

void TOPCDAClientDevice::Start(bool AManual) {
  TOPCClientDevice::Start(AManual);
  RegisterGroups();
}

void TOPCDAClientDevice::RegisterGroups() {
  auto* connection = dynamic_cast<TOPCDAServerClient*>(FindConnection());
  // When no connection is found, nothing is bound, so none of the tags can be written.
  if (!connection) return;
  for (int i = 0; i < FGroups->Count(); ++i) {
    auto* group = dynamic_cast<TOPCDAClientGroup*>(FGroups->GetItem(i));
    // Invisible groups are skipped, and their tags are never bound.
    if (!group || !group->Visible()) continue;
    // Each tag goes with its own group only, so it is bound once.
    std::vector<TTag*> tags;
    // Each tag is collected only for the group it belongs to, so one pass over all tags is made
    // per group.
    for (int t = 0; t < FTags->Count(); ++t)
      if (FTags->GetItem(t)->Group() == group) tags.push_back(FTags->GetItem(t));
    // The connection ignores an empty tag list, so a group without tags gets no server group.
    connection->AddOPCGroup(group, tags);
  }
}

void TOPCDAClientDevice::ImportGroupField(const std::string& AName, const std::string& AValue, pugi::xml_node AGroup) {
  // Rate and deadband are stored as XML attributes of the group node, under the same names as the
  // CSV header columns.
  if (AName == "updaterate" || AName == "deadband")
    SetXmlAttribute(AGroup, AName.c_str(), AValue);
  else
    TOPCClientDevice::ImportGroupField(AName, AValue, AGroup);
}

std::string TOPCDAClientDevice::GetGroupsCSVHeader() const {
  std::string header = TOPCClientDevice::GetGroupsCSVHeader();
  // The column order matches the fields that MakeCSVExportString appends.
  header.append(";updaterate;deadband");
  return header;
}

std::string TOPCDAClientDevice::GetTagsCSVHeader() const {
  std::string header = TOPCClientDevice::GetTagsCSVHeader();
  header.append(";itemid");
  return header;
}

void RegisterOPCDAClientDeviceKind() {
  // Registers the factory that creates this device for the dtOPCDAServer kind.
  RegisterDeviceKind(dtOPCDAServer,
                     [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TOPCDAClientDevice>(); });
}

}  // namespace zorvu
