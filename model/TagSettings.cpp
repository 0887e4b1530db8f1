// Tag settings: copying, the configuration element, the CSV line and the MQTT topic names.
#include <limits>
#include <set>
#include <string_view>

#include "foundation/AuxilClasses.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "model/CsvFields.h"
#include "model/GroupUnit.h"
#include "model/TagSubscribers.h"
#include "model/TagsUnit.h"

namespace zorvu {

namespace {

// A tag's attribute: its default when missing. Booleans and fractions that do not read
// take the default; an integer that does not read or lies outside its range refuses the
// tag (EXmlError names the element, the attribute and the value).
std::string ReadText(const pugi::xml_node& ANode, const char* AName, const std::string& ADefault) {
  // Returns ADefault when the attribute is missing.
  return GetXmlAttribute(ANode, AName, ADefault);
}

// A missing attribute, or text that ParseXmlBool cannot read, gives ADefault.
bool ReadBool(const pugi::xml_node& ANode, const char* AName, bool ADefault) {
  pugi::xml_attribute attr = ANode.attribute(AName);
  bool value = ADefault;
  return attr && ParseXmlBool(attr.value(), value) ? value : ADefault;
}

// Passes explicit inclusive bounds. The overload below takes them from a TSettingRange.
long long ReadInt(const pugi::xml_node& ANode, const char* AName, long long ADefault, long long AMin,
                  long long AMax) {
  return GetXmlIntAttribute(ANode, AName, ADefault, AMin, AMax);
}

long long ReadInt(const pugi::xml_node& ANode, const char* AName, long long ADefault, const TSettingRange& ARange) {
  return GetXmlIntAttribute(ANode, AName, ADefault, ARange);
}

// A missing attribute, or text that ParseXmlFloat cannot read, gives ADefault.
double ReadFloat(const pugi::xml_node& ANode, const char* AName, double ADefault) {
  pugi::xml_attribute attr = ANode.attribute(AName);
  double value = ADefault;
  return attr && ParseXmlFloat(attr.value(), value) ? value : ADefault;
}

// These are the CSV column names that ProcessCSVData sends to ApplyCSVScaleField. The set is built
// once on first use, and std::less<> allows lookups without building a key.
const std::set<std::string, std::less<>>& ScaleColumns() {
  static const std::set<std::string, std::less<>> names = {"scale",  "bounds", "minraw",  "maxraw",
                                                           "mineu",  "maxeu",  "resmin",  "resmax",
                                                           "limtype", "limsource", "boundstime"};
  return names;
}

// These are the CSV column names sent to ApplyCSVMQTTField. They are not the same as the XML
// attribute names, for example "sub" and "pub" against "mqtt_subqos" and "mqtt_pubqos".
const std::set<std::string, std::less<>>& MqttColumns() {
  static const std::set<std::string, std::less<>> names = {
      "mqttauto", "naming", "topic", "publish", "subscribe", "mqtttype", "mqttformat",
      "broker",   "mqttstring", "sub", "pub", "retain", "pubsuf", "subsuf"};
  return names;
}

// CSV text becomes a bool or integer through Value's own conversion, not through the XML parsers.
bool CsvBool(const std::string& AText) { return Value(AText).AsBoolean(); }
int64_t CsvInt(const std::string& AText) { return Value(AText).AsInt64(); }

}  // namespace

// ---------------------------------------------------------------- copying

void TTag::Assign(const TTag& ASource) {
  // Self-assignment returns early. Without this, std::lock below would be handed the same mutex
  // twice.
  if (&ASource == this) return;
  FName = ASource.FName;
  FDescription = ASource.FDescription;
  FGroup = ASource.FGroup;
  // The type goes through the setter rather than the field, so anything that depends on the type
  // follows it.
  SetvType(ASource.GetvType());
  {
    // Both at once: an editor copies a device into its private copy and back, so a fixed order of
    // source then target would take two tags' locks in both orders.
    std::unique_lock source(ASource.FFieldsSection, std::defer_lock);
    std::unique_lock lock(FFieldsSection, std::defer_lock);
    // std::lock takes both locks without deadlocking, whatever order another thread uses.
    std::lock(source, lock);
    FEnableScale = ASource.FEnableScale;
    FEnableInverse = ASource.FEnableInverse;
    FEnableBounds = ASource.FEnableBounds;
    // The scale and bounds fields are guarded by FFieldsSection. The fields after the block are
    // copied without either lock.
    AssignParts(ASource);
    FLimitType = ASource.FLimitType;
    FLimitSource = ASource.FLimitSource;
    FBoundsTime = ASource.FBoundsTime;
  }
  FAccessType = ASource.FAccessType;
  FPeriod[0] = ASource.FPeriod[0];
  FPeriod[1] = ASource.FPeriod[1];
  FHistory = ASource.FHistory;
  FUnixTime = ASource.FUnixTime;
  FMQTTPublish = ASource.FMQTTPublish;
  FMQTTSubscribe = ASource.FMQTTSubscribe;
  FMQTTDataType = ASource.FMQTTDataType;
  FMQTTStringType = ASource.FMQTTStringType;
  FMQTTDataFormat = ASource.FMQTTDataFormat;
  FSUBMQTTQOS = ASource.FSUBMQTTQOS;
  FPUBMQTTQOS = ASource.FPUBMQTTQOS;
  FMQTTRetain = ASource.FMQTTRetain;
  FMQTTPoints = ASource.FMQTTPoints;
  FMQTTAutoConfig = ASource.FMQTTAutoConfig;
  FMQTTNaming = ASource.FMQTTNaming;
  FUpdateWithoutChanges = ASource.FUpdateWithoutChanges;
  FPollOnce = ASource.FPollOnce;
}

void TDefaultValueTag::Assign(const TTag& ASource) {
  // A source that is not a TDefaultValueTag goes to InvalidCastError. Otherwise the base fields
  // are copied first, and the self check after TTag::Assign keeps the default value from being
  // copied onto itself.
  auto source = dynamic_cast<const TDefaultValueTag*>(&ASource);
  if (!source) InvalidCastError();
  TTag::Assign(ASource);
  if (source == this) return;
  FEnableDefault = source->FEnableDefault;
  SetDefaultValue(source->DefaultValue());
}

// ---------------------------------------------------------------- configuration element

void TTag::SaveBaseSettings(INode& ANode) const {
  ANode.AppendString("name", FName);
  ANode.AppendNumber("type", Value(GetvType()));
  // The group is stored by its full name, and as an empty string when the tag has none.
  ANode.AppendString("group", FGroup ? FGroup->FullName() : std::string());
  ANode.AppendString("desc", FDescription);
  ANode.AppendNumber("period", Value(FPeriod[0]));
  ANode.AppendNumber("rperiod", Value(FPeriod[1]));
  ANode.AppendNumber("access", Value(static_cast<int32_t>(FAccessType)));
  ANode.AppendBool("unixtime", FUnixTime);
  ANode.AppendBool("updchanges", FUpdateWithoutChanges);
  ANode.AppendBool("pollonce", FPollOnce);
}

void TTag::SaveScaleSettings(INode& ANode) const {
  // The scale part is read under the field lock. NoScale() stands in when the tag has no scale
  // part. Raw and EU limits are written only with scaling on, and the result limits, limit type,
  // source and time only with bounds on.
  auto lock = LockFields();
  const TScalePart& scale = FScale ? *FScale : NoScale();
  ANode.AppendBool("scale", FEnableScale);
  if (FEnableScale) {
    ANode.AppendNumber("minraw", scale.MinRaw);
    ANode.AppendNumber("maxraw", scale.MaxRaw);
    ANode.AppendNumber("mineu", scale.MinEu);
    ANode.AppendNumber("maxeu", scale.MaxEu);
  }
  ANode.AppendBool("bounds", FEnableBounds);
  if (FEnableBounds) {
    ANode.AppendNumber("resmin", scale.ResultMin);
    ANode.AppendNumber("resmax", scale.ResultMax);
    ANode.AppendNumber("limtype", Value(static_cast<int32_t>(FLimitType)));
    ANode.AppendNumber("limsource", Value(static_cast<int32_t>(FLimitSource)));
    ANode.AppendNumber("boundstime", Value(FBoundsTime));
  }
  ANode.AppendBool("inverse", FEnableInverse);
}

void TTag::SaveMQTTSettings(INode& ANode) const {
  // A tag without a broker name writes no MQTT attributes, so on loading it takes
  // LoadMQTTSettings' defaults.
  if (MQTTBroker().empty()) return;
  ANode.AppendString("broker", MQTTBroker());
  ANode.AppendString("topic", MQTTTopic());
  ANode.AppendBool("publish", FMQTTPublish);
  ANode.AppendBool("subscribe", FMQTTSubscribe);
  ANode.AppendString("mqtt_template", MQTTJson());
  ANode.AppendNumber("mqtt_type", Value(FMQTTDataType));
  ANode.AppendNumber("mqtt_string_type", Value(static_cast<int32_t>(FMQTTStringType)));
  ANode.AppendNumber("mqtt_format", Value(static_cast<int32_t>(FMQTTDataFormat)));
  ANode.AppendNumber("mqtt_subqos", Value(static_cast<int32_t>(FSUBMQTTQOS)));
  ANode.AppendNumber("mqtt_pubqos", Value(static_cast<int32_t>(FPUBMQTTQOS)));
  ANode.AppendBool("mqtt_retain", FMQTTRetain);
  ANode.AppendNumber("mqtt_points", Value(static_cast<int32_t>(FMQTTPoints)));
  ANode.AppendBool("mqttautoconf", FMQTTAutoConfig);
  ANode.AppendNumber("mqttnaming", Value(static_cast<int32_t>(FMQTTNaming)));
  ANode.AppendString("mqttpubsuf", MQTTPublishSuffix());
  ANode.AppendString("mqttsubsuf", MQTTSubscribeSuffix());
}

void TTag::SaveOPCUAIdent(INode& ANode) const {
  // The OPC UA identifier is saved only while the shared environment flag asks for identifiers to
  // be kept.
  if (TagEnvironment().KeepOpcUaIdents.load()) ANode.AppendNumber("opcuaident", Value(FOPCUAIdentifier));
}

void TTag::SaveSettings(INode& ANode) const {
  SaveBaseSettings(ANode);
  SaveScaleSettings(ANode);
  SaveMQTTSettings(ANode);
  SaveOPCUAIdent(ANode);
}

uint16_t TTag::LoadDataType(const pugi::xml_node& ANode) const {
  // The default is varWord and the range is 0 to 0xFFFF. varString is stored as varOleStr, so a
  // loaded text tag always takes the OLE string type.
  auto type = static_cast<uint16_t>(ReadInt(ANode, "type", varWord, 0, 0xFFFF));
  return type == varString ? varOleStr : type;
}

uint16_t TTag::LoadMQTTDataType(const pugi::xml_node& ANode) const {
  return static_cast<uint16_t>(ReadInt(ANode, "mqtt_type", varWord, 0, 0xFFFF));
}

void TTag::LoadScaleSettings(const pugi::xml_node& ANode) {
  // The raw and EU limits are read only with scaling on; otherwise they keep what the scale part
  // already held. An out-of-range limtype or limsource refuses the tag.
  auto lock = LockFields();
  FEnableScale = ReadBool(ANode, "scale", false);
  if (FEnableScale) {
    TScalePart& scale = ScalePartLocked();
    scale.MinRaw = Value(ReadFloat(ANode, "minraw", 0));
    scale.MaxRaw = Value(ReadFloat(ANode, "maxraw", 0));
    scale.MinEu = Value(ReadFloat(ANode, "mineu", 0));
    scale.MaxEu = Value(ReadFloat(ANode, "maxeu", 0));
  }
  FEnableBounds = ReadBool(ANode, "bounds", false);
  if (FEnableBounds) {
    FLimitType = static_cast<TLimitType>(ReadInt(ANode, "limtype", ltBounds, ltBounds, ltLastValue));
    FLimitSource = static_cast<TLimitSource>(ReadInt(ANode, "limsource", lsScale, lsScale, lsManual));
    TScalePart& scale = ScalePartLocked();
    // Only a manual source reads resmin and resmax. For example, with scaling on, mineu 0, maxeu
    // 100 and limsource scale, the result limits become 0 and 100 and any resmin or resmax
    // attribute is ignored.
    if (FLimitSource == lsManual) {
      scale.ResultMin = Value(ReadFloat(ANode, "resmin", 0));
      scale.ResultMax = Value(ReadFloat(ANode, "resmax", 0));
    } else {
      scale.ResultMin = scale.MinEu;
      scale.ResultMax = scale.MaxEu;
    }
    FBoundsTime = static_cast<uint32_t>(ReadInt(ANode, "boundstime", 0, TAG_BOUNDS_TIME_RANGE));
  }
  FEnableInverse = ReadBool(ANode, "inverse", false);
}

void TTag::LoadMQTTSettings(const pugi::xml_node& ANode) {
  // A missing attribute resets publish, subscribe, auto-config, naming, string type, the texts and
  // the MQTT type to fixed defaults. Format, both QoS values, retain and points keep the tag's
  // current values, and QoS must lie between 0 and 2.
  SetMQTTBroker(ReadText(ANode, "broker", ""));
  SetMQTTTopic(ReadText(ANode, "topic", ""));
  FMQTTPublish = ReadBool(ANode, "publish", false);
  FMQTTSubscribe = ReadBool(ANode, "subscribe", false);
  SetMQTTJson(ReadText(ANode, "mqtt_template", ""));
  FMQTTDataType = LoadMQTTDataType(ANode);
  FMQTTStringType = static_cast<TStringType>(ReadInt(ANode, "mqtt_string_type", stASCII, stASCII, stUTF8));
  FMQTTDataFormat = static_cast<TMQTTDataFormat>(ReadInt(ANode, "mqtt_format", FMQTTDataFormat, mqttdfNone, mqttdfMSB));
  FSUBMQTTQOS = static_cast<uint8_t>(ReadInt(ANode, "mqtt_subqos", FSUBMQTTQOS, 0, 2));
  FPUBMQTTQOS = static_cast<uint8_t>(ReadInt(ANode, "mqtt_pubqos", FPUBMQTTQOS, 0, 2));
  FMQTTRetain = ReadBool(ANode, "mqtt_retain", FMQTTRetain);
  FMQTTPoints = static_cast<uint8_t>(ReadInt(ANode, "mqtt_points", FMQTTPoints, TAG_MQTT_POINTS_RANGE));
  FMQTTAutoConfig = ReadBool(ANode, "mqttautoconf", false);
  FMQTTNaming = static_cast<TMQTTNamingRule>(ReadInt(ANode, "mqttnaming", mqttNameManual, mqttNameManual, mqttNameHash));
  SetMQTTPublishSuffix(ReadText(ANode, "mqttpubsuf", ""));
  SetMQTTSubscribeSuffix(ReadText(ANode, "mqttsubsuf", ""));
}

void TTag::LoadOPCUAIdent(const pugi::xml_node& ANode) {
  // The default is 0, and any unsigned 32-bit value is accepted.
  FOPCUAIdentifier = static_cast<uint32_t>(ReadInt(ANode, "opcuaident", 0, 0, std::numeric_limits<uint32_t>::max()));
}

void TTag::LoadSettings(const pugi::xml_node& ANode) {
  // The type is set before the scale and MQTT parts are read. Both periods default to 10000 within
  // TAG_PERIOD_RANGE. No "group" attribute is read here.
  FName = ReadText(ANode, "name", "");
  SetvType(LoadDataType(ANode));
  FDescription = ReadText(ANode, "desc", "");
  FPeriod[0] = static_cast<uint32_t>(ReadInt(ANode, "period", 10000, TAG_PERIOD_RANGE));
  FPeriod[1] = static_cast<uint32_t>(ReadInt(ANode, "rperiod", 10000, TAG_PERIOD_RANGE));
  FAccessType = static_cast<TTagAccessType>(ReadInt(ANode, "access", atFull, atFull, atWrite));
  FUnixTime = ReadBool(ANode, "unixtime", false);
  FUpdateWithoutChanges = ReadBool(ANode, "updchanges", false);
  FPollOnce = ReadBool(ANode, "pollonce", false);
  LoadScaleSettings(ANode);
  LoadMQTTSettings(ANode);
  LoadOPCUAIdent(ANode);
}

void TDefaultValueTag::SaveSettings(INode& ANode) const {
  TTag::SaveSettings(ANode);
  ANode.AppendBool("endef", FEnableDefault);
  if (FEnableDefault) ANode.AppendString("defval", VarToStr(DefaultValue()));
}

void TDefaultValueTag::LoadSettings(const pugi::xml_node& ANode) {
  TTag::LoadSettings(ANode);
  // A default value is kept only when "endef" is true and "defval" exists, and it is kept as text.
  // In every other case it becomes Null.
  FEnableDefault = ReadBool(ANode, "endef", false);
  pugi::xml_attribute defval = ANode.attribute("defval");
  SetDefaultValue(FEnableDefault && defval ? Value(std::string(defval.value())) : Value::Null());
}

void TSystemTag::SaveSettings(INode& ANode) const {
  // A system tag saves only its name, MQTT part and OPC UA identifier. Loading reads no name.
  ANode.AppendString("name", Name());
  SaveMQTTSettings(ANode);
  SaveOPCUAIdent(ANode);
}

void TSystemTag::LoadSettings(const pugi::xml_node& ANode) {
  LoadMQTTSettings(ANode);
  LoadOPCUAIdent(ANode);
}

// ---------------------------------------------------------------- CSV

std::string TTag::GetTypeCSVString() const { return std::to_string(GetvType()); }

uint16_t TTag::ParseDataType(const std::string& AText) const {
  // The text is converted to varWord and then taken as an unsigned number.
  return static_cast<uint16_t>(VarAsType(Value(AText), varWord).AsUInt64());
}

std::string TTag::MakeCSVTagFields() const {
  // The columns are name, type, group, description and access. Any access other than read or write
  // is written as FULL.
  const char* access = FAccessType == atRead ? "READ" : FAccessType == atWrite ? "WRITE" : "FULL";
  return MakeString(FName) + ";" + GetTypeCSVString() + ";" + MakeString(FGroup ? FGroup->FullName() : "") + ";" +
         MakeString(FDescription) + ";" + access;
}

std::string TTag::MakeCSVScaleFields() const {
  // Unlike the XML element, every scale column is always written, read under the field lock.
  // ltLastValue is written as VALUE and reads back as ltLastValue, because ApplyCSVScaleField
  // takes anything other than BOUNDS that way.
  auto lock = LockFields();
  const TScalePart& scale = FScale ? *FScale : NoScale();
  return MakeString(FEnableScale) + ";" + MakeString(FEnableBounds) + ";" + MakeString(scale.MinRaw) + ";" +
         MakeString(scale.MaxRaw) + ";" + MakeString(scale.MinEu) + ";" + MakeString(scale.MaxEu) + ";" +
         MakeString(scale.ResultMin) + ";" + MakeString(scale.ResultMax) + ";" + (FLimitType == ltLastValue ? "VALUE" : "BOUNDS") + ";" +
         (FLimitSource == lsManual ? "MANUAL" : "SCALE") + ";" + MakeString(FBoundsTime);
}

std::string TTag::MakeCSVMQTTFields() const {
  // Any format other than none or MSB is written as LSB. The column order differs from the column
  // names that ProcessCSVData matches on.
  const char* format = FMQTTDataFormat == mqttdfNone ? "NONE" : FMQTTDataFormat == mqttdfMSB ? "MSB" : "LSB";
  return MakeString(FMQTTAutoConfig) + ";" + MakeString(static_cast<int>(FMQTTNaming)) + ";" + MakeString(MQTTTopic()) +
         ";" + MakeString(FMQTTPublish) + ";" + MakeString(FMQTTSubscribe) + ";" + MakeString(FMQTTDataType) + ";" +
         format + ";" + MakeString(MQTTBroker()) + ";" + MakeString(static_cast<int>(FMQTTStringType)) + ";" +
         MakeString(static_cast<int>(FSUBMQTTQOS)) + ";" + MakeString(static_cast<int>(FPUBMQTTQOS)) + ";" +
         MakeString(FMQTTRetain) + ";" + MakeString(MQTTPublishSuffix()) + ";" + MakeString(MQTTSubscribeSuffix());
}

std::string TTag::MakeCSVExportString() const {
  // The line is the tag columns, then the scale columns, then the MQTT columns, each group joined
  // with ";".
  std::string line = MakeCSVTagFields();
  std::string scale = MakeCSVScaleFields();
  if (!scale.empty()) line += ";" + scale;
  std::string mqtt = MakeCSVMQTTFields();
  if (!mqtt.empty()) line += ";" + mqtt;
  return line;
}

void TTag::ProcessCSVData(const std::vector<std::string>& AFields, const std::vector<std::string>& AValues,
                          const TGroupList* AGroups) {
  // Field names and values are paired by position up to the shorter list. For example, five names
  // with four values ignore the fifth name.
  const size_t count = std::min(AFields.size(), AValues.size());
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = AFields[i];
    // Scale and MQTT columns are checked by set membership first. Every other name goes to
    // ApplyCSVField, whose false result for an unknown name is not used here.
    if (ScaleColumns().count(name))
      ApplyCSVScaleField(name, AValues[i]);
    else if (MqttColumns().count(name))
      ApplyCSVMQTTField(name, AValues[i]);
    else
      ApplyCSVField(name, AValues[i], AGroups);
  }
}

bool TTag::ApplyCSVField(const std::string& AName, const std::string& AValue, const TGroupList* AGroups) {
  if (AName == "name") {
    FName = AValue;
  } else if (AName == "type") {
    // Through the setter: the value and the last reported value take the new type, or the
    // first change test of a text tag would compare text with the old type's number.
    SetvType(ParseDataType(AValue));
  } else if (AName == "group") {
    // Without a group list, the tag is left with no group.
    FGroup = AGroups ? AGroups->GetItem(AGroups->FindGroupByFullName(AValue)) : nullptr;
  } else if (AName == "desc") {
    FDescription = AValue;
  } else if (AName == "access") {
    // Any text other than READ or WRITE gives full access.
    FAccessType = AValue == "READ" ? atRead : AValue == "WRITE" ? atWrite : atFull;
  } else {
    return false;
  }
  return true;
}

void TTag::ApplyCSVScaleField(const std::string& AName, const std::string& AValue) {
  // Takes the field lock. Scale limits are stored as Value built from the raw text. For limtype,
  // anything other than BOUNDS gives ltLastValue; for limsource, anything other than SCALE gives
  // lsManual.
  auto lock = LockFields();
  if (AName == "scale") FEnableScale = CsvBool(AValue);
  else if (AName == "bounds") FEnableBounds = CsvBool(AValue);
  else if (AName == "minraw") ScalePartLocked().MinRaw = Value(AValue);
  else if (AName == "maxraw") ScalePartLocked().MaxRaw = Value(AValue);
  else if (AName == "mineu") ScalePartLocked().MinEu = Value(AValue);
  else if (AName == "maxeu") ScalePartLocked().MaxEu = Value(AValue);
  else if (AName == "resmin") ScalePartLocked().ResultMin = Value(AValue);
  else if (AName == "resmax") ScalePartLocked().ResultMax = Value(AValue);
  else if (AName == "limtype") FLimitType = AValue == "BOUNDS" ? ltBounds : ltLastValue;
  else if (AName == "limsource") FLimitSource = AValue == "SCALE" ? lsScale : lsManual;
  else if (AName == "boundstime") FBoundsTime = static_cast<uint32_t>(VarAsType(Value(AValue), varLongWord).AsUInt64());
}

void TTag::ApplyCSVMQTTField(const std::string& AName, const std::string& AValue) {
  // Converts the text to varByte and stores it as an unsigned 8-bit value.
  auto byte = [&](const std::string& AText) { return static_cast<uint8_t>(VarAsType(Value(AText), varByte).AsUInt64()); };
  if (AName == "mqttauto") FMQTTAutoConfig = CsvBool(AValue);
  else if (AName == "publish") FMQTTPublish = CsvBool(AValue);
  else if (AName == "subscribe") FMQTTSubscribe = CsvBool(AValue);
  else if (AName == "retain") FMQTTRetain = CsvBool(AValue);
  else if (AName == "naming") {
    int64_t naming = CsvInt(AValue);
    // An out-of-range naming rule falls back to manual instead of refusing the tag as the XML load
    // does. The string type below does the same with ASCII.
    FMQTTNaming = naming >= mqttNameManual && naming <= mqttNameHash ? static_cast<TMQTTNamingRule>(naming) : mqttNameManual;
  } else if (AName == "mqtttype") FMQTTDataType = static_cast<uint16_t>(VarAsType(Value(AValue), varWord).AsUInt64());
  else if (AName == "mqttstring") {
    int64_t type = CsvInt(AValue);
    FMQTTStringType = type >= stASCII && type <= stUTF8 ? static_cast<TStringType>(type) : stASCII;
  } else if (AName == "sub") FSUBMQTTQOS = byte(AValue);
  else if (AName == "pub") FPUBMQTTQOS = byte(AValue);
  else if (AName == "topic") SetMQTTTopic(AValue);
  else if (AName == "pubsuf") SetMQTTPublishSuffix(AValue);
  else if (AName == "subsuf") SetMQTTSubscribeSuffix(AValue);
  else if (AName == "mqttformat") {
    // Unknown format text leaves the format unchanged.
    if (AValue == "NONE") FMQTTDataFormat = mqttdfNone;
    else if (AValue == "LSB") FMQTTDataFormat = mqttdfLSB;
    else if (AValue == "MSB") FMQTTDataFormat = mqttdfMSB;
  } else if (AName == "broker") {
    SetMQTTBroker(AValue);
    // The GUID is replaced only when a broker with that name is known; otherwise the previous GUID
    // stays.
    if (auto guid = TagMqttBrokers()->GetGuidByName(AValue)) SetMQTTBrokerGuid(*guid);
  }
}

// ---------------------------------------------------------------- MQTT topics

std::string TTag::TopicWithSuffix(bool APublish) {
  // Without a topic and a broker there is no MQTT part to speak of.
  if (!FMqtt || FMqtt->Topic.empty() || FMqtt->BrokerGuid.IsEmpty()) return std::string();
  // The suffix is a reference into the MQTT part, so whatever auto-configuration sets or clears is
  // stored in the tag.
  std::string topic = FMqtt->Topic;
  std::string& suffix = APublish ? FMqtt->PublishSuffix : FMqtt->SubscribeSuffix;
  if (FMQTTAutoConfig) {
    auto broker = TagMqttBrokers()->FindBrokerTopics(FMqtt->BrokerGuid);
    // With auto-configuration on and an unknown broker, the stored suffix is cleared and the bare
    // topic is returned.
    if (!broker) {
      suffix.clear();
      return topic;
    }
    // For example, topic "a", broker prefix "p" and broker publish suffix "set" give "p/a/set".
    // Without auto-configuration, the tag's own suffix "x" would give "a/x".
    if (!broker->TopicPrefix.empty()) topic = broker->TopicPrefix + "/" + topic;
    suffix = APublish ? broker->PublishSuffix : broker->SubscribeSuffix;
  }
  if (!suffix.empty()) topic += "/" + suffix;
  return topic;
}

std::string TTag::GetMQTTPublishTopic() { return TopicWithSuffix(true); }

std::string TTag::GetMQTTSubscribeTopic() { return TopicWithSuffix(false); }

// Stores both topic names in the MQTT part. Under auto-configuration this also refreshes the
// stored suffixes from the broker.
void TTag::UpdateMQTTTopicNames() {
  SetMqttText(&TMqttPart::SubTopic, GetMQTTSubscribeTopic());
  SetMqttText(&TMqttPart::PubTopic, GetMQTTPublishTopic());
}

}  // namespace zorvu
