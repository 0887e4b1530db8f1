/*
 * Gives OPC UA client tags their node id and monitoring settings, with XML load and save and with
 * semicolon-separated CSV export and import whose columns follow the device's header strings. It
 * also gives the device its UA group classes and its write expiry. Settings read from XML are
 * limited to fixed ranges and fall back to defaults, while CSV values out of range throw
 * EConvertError. TOPCUAItem builds browse leaves only from elements that carry a name, a node id,
 * a browse path, an access level and a known type.
 */
#include "clients/OPCUAClientDevice.h"

#include "clients/OPCUAServerClient.h"
#include "clients/OpcUaClientLibrary.h"
#include "foundation/ConvertErrors.h"
#include "foundation/FormatSettings.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "model/CsvFields.h"
#include "model/DeviceFactory.h"

namespace zorvu {

namespace {

bool CsvBoolean(const std::string& AText) { return VarAsType(Value(AText), varBoolean).AsBoolean(); }

// Rejects text outside 0..AMax with EConvertError: with AMax 2, "3" and "-1" both throw, and "2"
// gives 2.
uint32_t CsvNumber(const std::string& AText, uint32_t AMax) {
  const int64_t value = StrToInt64(AText);
  if (value < 0 || static_cast<uint64_t>(value) > AMax) throw EConvertError("\"" + AText + "\" is out of range");
  return static_cast<uint32_t>(value);
}
// Same check against a setting range, so CSV import keeps the bounds that the XML loader uses.
uint32_t CsvNumber(const std::string& AText, const TSettingRange& ARange) {
  const int64_t value = StrToInt64(AText);
  if (!ARange.Contains(value)) throw EConvertError("\"" + AText + "\" is out of range");
  return static_cast<uint32_t>(value);
}

}  // namespace

// ---------------------------------------------------------------- tag

void TOPCUAClientTag::Assign(const TTag& ASource) {
  TOPCClientTag::Assign(ASource);
  // Only the base fields are copied from a non-UA tag; the library handle is never copied, so a
  // clone starts with UINT64_MAX.
  const auto* source = dynamic_cast<const TOPCUAClientTag*>(&ASource);
  if (!source) return;
  FDeadbandValue = source->FDeadbandValue;
  FIdent = source->FIdent;
  FSamplingInterval = source->FSamplingInterval;
  FChangeTrigger = source->FChangeTrigger;
  FDeadbandType = source->FDeadbandType;
  FIdentType = source->FIdentType;
  FNameSpace = source->FNameSpace;
  FQueueSize = source->FQueueSize;
  FDiscardOldest = source->FDiscardOldest;
  FEnableFilter = source->FEnableFilter;
}

std::unique_ptr<TTag> TOPCUAClientTag::CloneSelf() const {
  auto tag = std::make_unique<TOPCUAClientTag>();
  tag->Assign(*this);
  return tag;
}

void TOPCUAClientTag::SaveSettings(INode& ANode) const {
  TOPCClientTag::SaveSettings(ANode);
  ANode.AppendNumber("deadband", Value(FDeadbandValue));
  ANode.AppendNumber("identtype", Value(static_cast<int32_t>(FIdentType)));
  ANode.AppendString("ident", FIdent);
  ANode.AppendNumber("sampinterval", Value(FSamplingInterval));
  ANode.AppendNumber("trigger", Value(static_cast<int32_t>(FChangeTrigger)));
  ANode.AppendNumber("deadtype", Value(static_cast<int32_t>(FDeadbandType)));
  ANode.AppendNumber("namespace", Value(static_cast<int32_t>(FNameSpace)));
  ANode.AppendNumber("queuesize", Value(static_cast<int32_t>(FQueueSize)));
  ANode.AppendBool("discard", FDiscardOldest);
  ANode.AppendBool("filter", FEnableFilter);
}

void TOPCUAClientTag::LoadSettings(const pugi::xml_node& ANode) {
  TOPCClientTag::LoadSettings(ANode);
  FDeadbandValue = GetXmlAttribute<double>(ANode, "deadband", 0.0);
  FIdentType = static_cast<TUAIdentType>(GetXmlIntAttribute(ANode, "identtype", 1, 0, 1));
  // Read after identtype because its default depends on it: "0" for a numeric ident, empty for a
  // string one.
  FIdent = GetXmlAttribute(ANode, "ident", FIdentType == uaitString ? "" : "0");
  FSamplingInterval =
      static_cast<uint32_t>(GetXmlIntAttribute(ANode, "sampinterval", 1000, OPCUA_SAMPLING_INTERVAL_RANGE));
  FChangeTrigger = static_cast<TUAChangeTrigger>(GetXmlIntAttribute(ANode, "trigger", 1, 0, 2));
  FDeadbandType = static_cast<TUADeadbandType>(GetXmlIntAttribute(ANode, "deadtype", 0, 0, 2));
  FNameSpace = static_cast<uint16_t>(GetXmlIntAttribute(ANode, "namespace", 0, OPCUA_NAMESPACE_RANGE));
  FQueueSize = static_cast<uint16_t>(GetXmlIntAttribute(ANode, "queuesize", 1, OPCUA_QUEUE_SIZE_RANGE));
  FDiscardOldest = GetXmlAttribute<bool>(ANode, "discard", true);
  FEnableFilter = GetXmlAttribute<bool>(ANode, "filter", false);
}

std::string TOPCUAClientTag::MakeCSVTagFields() const {
  // Column order must match GetTagsCSVHeader. The deadband is formatted with the same fixed format
  // settings that ApplyCSVField parses it with.
  return TOPCClientTag::MakeCSVTagFields() + ";" + MakeString(UpdateWithoutChanges()) + ";" +
         FloatToStr(FDeadbandValue, FixedFormatSettings()) + ";" + MakeString(static_cast<int>(FIdentType)) + ";" +
         MakeString(FIdent) + ";" + MakeString(FSamplingInterval) + ";" + MakeString(static_cast<int>(FChangeTrigger)) +
         ";" + MakeString(static_cast<int>(FDeadbandType)) + ";" + MakeString(static_cast<int>(FNameSpace)) + ";" +
         MakeString(static_cast<int>(FQueueSize)) + ";" + MakeString(FDiscardOldest) + ";" + MakeString(FEnableFilter);
}

bool TOPCUAClientTag::ApplyCSVField(const std::string& AName, const std::string& AValue, const TGroupList* AGroups) {
  // Base columns are tried first. An unknown name returns false to the caller, and bad text
  // escapes as the conversion's exception.
  if (TOPCClientTag::ApplyCSVField(AName, AValue, AGroups)) return true;
  if (AName == "updchanges") SetUpdateWithoutChanges(CsvBoolean(AValue));
  else if (AName == "deadband") FDeadbandValue = StrToFloat(AValue, FixedFormatSettings());
  else if (AName == "identtype") FIdentType = static_cast<TUAIdentType>(CsvNumber(AValue, 1));
  else if (AName == "ident") FIdent = AValue;
  else if (AName == "sampinterval") FSamplingInterval = CsvNumber(AValue, OPCUA_SAMPLING_INTERVAL_RANGE);
  else if (AName == "trigger") FChangeTrigger = static_cast<TUAChangeTrigger>(CsvNumber(AValue, 2));
  else if (AName == "deadtype") FDeadbandType = static_cast<TUADeadbandType>(CsvNumber(AValue, 2));
  else if (AName == "namespace") FNameSpace = static_cast<uint16_t>(CsvNumber(AValue, OPCUA_NAMESPACE_RANGE));
  else if (AName == "queuesize") FQueueSize = static_cast<uint16_t>(CsvNumber(AValue, OPCUA_QUEUE_SIZE_RANGE));
  else if (AName == "discard") FDiscardOldest = CsvBoolean(AValue);
  else if (AName == "filter") FEnableFilter = CsvBoolean(AValue);
  else return false;
  return true;
}

// ---------------------------------------------------------------- group

std::string TOPCUaClientGroup::MakeCSVExportString() const {
  // The extra column pairs with ";updaterate" in GetGroupsCSVHeader and with the attribute that
  // ImportGroupField writes.
  return TOPCClientGroup::MakeCSVExportString() + ";" + std::to_string(UpdateRate());
}

// ---------------------------------------------------------------- device

void TOPCUAClientDevice::InitDefaults() {
  TOPCClientDevice::InitDefaults();
  // Set after the base defaults so that the base cannot overwrite the device type.
  FDeviceType = dtOPCUAServer;
}

std::unique_ptr<TDevice> TOPCUAClientDevice::CloneSelf() const {
  auto device = MakeDevice<TOPCUAClientDevice>();
  device->Assign(*this);
  return device;
}

std::unique_ptr<TGroupList> TOPCUAClientDevice::CreateGroupsList(bool AOwnsObjects) {
  return std::make_unique<TOPCUAGroupList>(AOwnsObjects);
}

std::unique_ptr<TOPCClientGroup> TOPCUAClientDevice::CreateClientGroup(TGroup* AParent) {
  // Groups made here own their children (true), like those built by CreateGroup.
  auto group = std::make_unique<TOPCUaClientGroup>(true);
  group->SetParent(AParent);
  return group;
}

void TOPCUAClientDevice::ImportGroupField(const std::string& AName, const std::string& AValue, pugi::xml_node AGroup) {
  // Only the update rate is stored directly as a group attribute; every other group column goes to
  // the base.
  if (AName == "updaterate")
    SetXmlAttribute(AGroup, AName.c_str(), AValue);
  else
    TOPCClientDevice::ImportGroupField(AName, AValue, AGroup);
}

std::string TOPCUAClientDevice::GetGroupsCSVHeader() const {
  return TOPCClientDevice::GetGroupsCSVHeader().append(";updaterate");
}

std::string TOPCUAClientDevice::GetTagsCSVHeader() const {
  return TOPCClientDevice::GetTagsCSVHeader().append(
      ";updchanges;deadband;identtype;ident;sampinterval;trigger;deadtype;namespace;queuesize;discard;filter");
}

bool TOPCUAClientDevice::ProcessQueue() {
  // Runs only when the device's connection is a UA one.
  if (auto* connection = dynamic_cast<TOPCUAServerClient*>(FindConnection())) connection->ExpireWrites();
  return TOPCClientDevice::ProcessQueue();
}

// ---------------------------------------------------------------- browse item

bool TOPCUAItem::GetNodeIdInfo(const pugi::xml_node& ANode, uint16_t& AIndex, uint64_t& AIdType, Value& AIdent) {
  // 65535 marks a missing index, so a node whose namespace index is 65535 is treated as having no
  // id.
  AIndex = static_cast<uint16_t>(GetXmlIntAttribute(ANode, "index", 65535, 0, 65535));
  if (AIndex == 65535) return false;
  const std::string idType = GetXmlAttribute(ANode, "idtype", "");
  // An absent idtype leaves UINT64_MAX, which the switch compares truncated to 32 bits.
  // Non-numeric text returns false before AIdType is set.
  uint64_t type = UINT64_MAX;
  if (!idType.empty()) {
    try {
      type = std::stoull(idType);
    } catch (const std::exception&) {
      return false;
    }
  }
  AIdType = type;
  // AIdType is already written here, so callers see it even when false is returned.
  switch (static_cast<uint32_t>(type)) {
    case UA_NODEID_NUMERIC: {
      const long long ident = GetXmlIntAttribute(ANode, "ident", -1, INT64_MIN, INT64_MAX);
      AIdent = Value(static_cast<int64_t>(ident));
      // -1 doubles as the absent marker, so a numeric ident of -1 is rejected too.
      return ident != -1;
    }
    case UA_NODEID_STRING: {
      const std::string ident = GetXmlAttribute(ANode, "ident", "");
      AIdent = Value(ident);
      return !ident.empty();
    }
    default:
      return false;
  }
}

std::unique_ptr<TOPCUAItem> TOPCUAItem::LoadValueNode(const pugi::xml_node& ANode) {
  const std::string name = GetXmlAttribute(ANode, "name", "");
  // Each required part that is missing, or equal to its sentinel, yields nullptr rather than a
  // partial item.
  if (name.empty()) return nullptr;
  uint16_t index = 0;
  uint64_t idType = 0;
  Value ident;
  if (!GetNodeIdInfo(ANode, index, idType, ident)) return nullptr;
  const std::string browse = GetXmlAttribute(ANode, "browse", "");
  if (browse.empty()) return nullptr;
  const std::string description = GetXmlAttribute(ANode, "desc", "");
  const long long access = GetXmlIntAttribute(ANode, "accesslevel", 255, INT64_MIN, INT64_MAX);
  if (access == 255) return nullptr;
  TTagAccessType accessType;
  // Only the low two access bits count: accesslevel 7 gives 3, full access, while 4 gives 0 and
  // the element is dropped.
  switch (access & 3) {
    case 1: accessType = atRead; break;
    case 2: accessType = atWrite; break;
    case 3: accessType = atFull; break;
    default: return nullptr;
  }
  const std::optional<uint16_t> type = UaBrowseVarType(GetXmlIntAttribute(ANode, "type", -1, INT64_MIN, INT64_MAX));
  if (!type) return nullptr;
  // The name becomes the item's browse id and the browse path its item id, following the
  // constructor's parameter order.
  return std::make_unique<TOPCUAItem>(name, browse, description, *type, accessType, index, idType, std::move(ident));
}

void RegisterOPCUAClientDeviceKind() {
  // Lets the device factory build a TOPCUAClientDevice through MakeDevice whenever a dtOPCUAServer
  // device is created.
  RegisterDeviceKind(dtOPCUAServer,
                     [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TOPCUAClientDevice>(); });
}

}  // namespace zorvu
