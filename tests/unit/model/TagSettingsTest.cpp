// Tag settings: the configuration element, copying, the CSV line and the MQTT topics.
#include <gtest/gtest.h>

#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "model/GroupUnit.h"
#include "model/TagsUnit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

using test::TTagFixture;

// The test notes a parse failure but still returns the child, which is an empty node if the text
// did not parse.
pugi::xml_node ParseTag(pugi::xml_document& ADoc, const std::string& AAttributes) {
  EXPECT_TRUE(LoadXmlText(ADoc, "<tag " + AAttributes + "/>"));
  return ADoc.child("tag");
}

// The tag's element as the configuration writes it, parsed back.
pugi::xml_node SaveTag(const TTag& ATag, pugi::xml_document& ADoc) {
  // Writes through the real configuration writer into an array entry "tag" under the root, then
  // reparses the text so that pugixml can inspect the element.
  TXmlConfig config;
  auto node = config.GetRoot()->AppendArray("tag");
  ATag.SaveSettings(*node);
  EXPECT_TRUE(LoadXmlText(ADoc, config.GetText()));
  return ADoc.child("root").child("tag");
}

// A freshly built tag and a tag loaded from an element with no attributes disagree: construction
// gives MQTT type 8 with UTF-8, while missing attributes read as type 18 with ASCII.
TEST(TagSettings, MissingAttributesReadAsTheReadDefaults) {
  TTagFixture fixture;
  TSimpleTag fresh;
  EXPECT_EQ(fresh.MQTTDataType(), 8);
  EXPECT_EQ(fresh.MQTTStringType(), stUTF8);

  pugi::xml_document doc;
  TSimpleTag tag;
  tag.SetMQTTPoints(3);
  tag.SetMQTTRetain(true);
  // Only "name" is present, so the type reads as varWord, both periods as 10000 and access as
  // atFull; the MQTT format, points and retain flag are not read when absent and keep their
  // values.
  tag.LoadSettings(ParseTag(doc, "name=\"T\""));
  EXPECT_EQ(tag.Name(), "T");
  EXPECT_EQ(tag.GetvType(), varWord);
  EXPECT_EQ(tag.GetPeriod(0), 10000u);
  EXPECT_EQ(tag.GetPeriod(1), 10000u);
  EXPECT_EQ(tag.AccessType(), atFull);
  EXPECT_EQ(tag.MQTTDataType(), 18);
  EXPECT_EQ(tag.MQTTStringType(), stASCII);
  EXPECT_EQ(tag.MQTTDataFormat(), mqttdfLSB) << "kept from the tag";
  EXPECT_EQ(tag.MQTTPoints(), 3) << "kept from the tag";
  EXPECT_TRUE(tag.MQTTRetain()) << "kept from the tag";
  EXPECT_EQ(tag.OPCUAIdentifier(), 0u);

  // A tag saved with no broker writes no MQTT attribute, so it reads back the same way.
  TSimpleTag saved;
  // The saved tag has no broker and the identifier is not kept, so none of these attributes are
  // written.
  saved.SetName("S");
  pugi::xml_document out;
  pugi::xml_node element = SaveTag(saved, out);
  EXPECT_FALSE(element.attribute("broker"));
  EXPECT_FALSE(element.attribute("mqtt_type"));
  EXPECT_FALSE(element.attribute("opcuaident"));
  TSimpleTag loaded;
  loaded.LoadSettings(element);
  EXPECT_EQ(loaded.MQTTDataType(), 18);
  EXPECT_EQ(loaded.MQTTStringType(), stASCII);
  // The constructor's period of 1000 is written out, so reading it back gives 1000 rather than the
  // 10000 used when the attribute is missing.
  EXPECT_EQ(loaded.GetPeriod(0), 1000u) << "written, so read as written";
}

// Type codes map as 256 to varOleStr, 11 to varBoolean and 273 to varLocalText; a missing period
// reads as 10000.
TEST(TagSettings, TypeCodesAndUnreadableAttributes) {
  TTagFixture fixture;
  struct Case {
    const char* Attributes;
    uint16_t Type;
    TTagAccessType Access;
    uint32_t Period;
  } cases[] = {
      {"type=\"256\"", varOleStr, atFull, 10000},
      {"type=\"11\" access=\"1\" period=\"500\"", varBoolean, atRead, 500},
      {"type=\"273\" access=\"2\"", varLocalText, atWrite, 10000},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    TSimpleTag tag;
    tag.LoadSettings(ParseTag(doc, c.Attributes));
    EXPECT_EQ(tag.GetvType(), c.Type) << c.Attributes;
    EXPECT_EQ(tag.AccessType(), c.Access) << c.Attributes;
    EXPECT_EQ(tag.GetPeriod(0), c.Period) << c.Attributes;
  }
  // A number that cannot be what the file says is not replaced by a default: the tag is
  // refused, the error naming the first such attribute.
  const std::pair<const char*, const char*> refused[] = {
      {"type=\"x\" access=\"7\" period=\"-1\"", "Неверное значение \"x\" атрибута \"type\" элемента \"tag\""},
      {"type=\"2\" access=\"7\"", "Неверное значение \"7\" атрибута \"access\" элемента \"tag\""},
      {"type=\"273\" period=\"abc\"", "Неверное значение \"abc\" атрибута \"period\" элемента \"tag\""},
  };
  // The first case has three bad attributes, yet the message names only "type", which is checked
  // first; ADD_FAILURE marks a load that did not throw.
  for (const auto& [attributes, message] : refused) {
    pugi::xml_document doc;
    TSimpleTag tag;
    try {
      tag.LoadSettings(ParseTag(doc, attributes));
      ADD_FAILURE() << attributes;
    } catch (const EXmlError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  // Changing the type to 256 resets the stored value to that type's empty text value.
  pugi::xml_document doc;
  TSimpleTag tag;
  tag.LoadSettings(ParseTag(doc, "type=\"256\""));
  EXPECT_TRUE(tag.GetRawValue().IsText()) << "the value is reset to the type's empty value";
}

// The resmin and resmax columns give the expected bounds after loading, which are not always the
// attribute values.
TEST(TagSettings, ScaleAndBoundsAttributes) {
  TTagFixture fixture;
  struct Case {
    const char* Attributes;
    double MinRaw, MaxRaw, MinEu, MaxEu, ResMin, ResMax;
    TLimitSource Source;
  } cases[] = {
      // limsource 0: the bounds are the engineering range even when resmin/resmax are present
      {"scale=\"true\" minraw=\"0\" maxraw=\"4000\" mineu=\"-50\" maxeu=\"150.5\" bounds=\"1\" limsource=\"0\" "
       "resmin=\"1\" resmax=\"2\"",
       0, 4000, -50, 150.5, -50, 150.5, lsScale},
      {"scale=\"true\" minraw=\"abc\" maxraw=\"10\" mineu=\"0\" maxeu=\"1\" bounds=\"true\" limsource=\"1\" "
       "resmin=\"0.25\" resmax=\"zz\"",
       0, 10, 0, 1, 0.25, 0, lsManual},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    TSimpleTag tag;
    tag.LoadSettings(ParseTag(doc, c.Attributes));
    EXPECT_TRUE(tag.EnableScale());
    EXPECT_TRUE(tag.EnableBounds());
    EXPECT_EQ(tag.MinRaw().AsDouble(), c.MinRaw) << c.Attributes;
    EXPECT_EQ(tag.MaxRaw().AsDouble(), c.MaxRaw) << c.Attributes;
    EXPECT_EQ(tag.MinEu().AsDouble(), c.MinEu) << c.Attributes;
    EXPECT_EQ(tag.MaxEu().AsDouble(), c.MaxEu) << c.Attributes;
    EXPECT_EQ(tag.ResultMin().AsDouble(), c.ResMin) << c.Attributes;
    EXPECT_EQ(tag.ResultMax().AsDouble(), c.ResMax) << c.Attributes;
    EXPECT_EQ(tag.LimitSource(), c.Source) << c.Attributes;
  }
  // Off switches leave the ranges as the tag held them and write none of them.
  TSimpleTag tag;
  // With scale off, minraw 9 in the element is ignored and the tag keeps 1; saving with scale and
  // bounds off writes neither the ranges nor the limit type.
  tag.SetScale(Value(1), Value(2), Value(3), Value(4));
  pugi::xml_document doc;
  tag.LoadSettings(ParseTag(doc, "scale=\"false\" minraw=\"9\""));
  EXPECT_EQ(tag.MinRaw().AsInteger(), 1);
  pugi::xml_document out;
  pugi::xml_node element = SaveTag(tag, out);
  EXPECT_FALSE(element.attribute("minraw"));
  EXPECT_FALSE(element.attribute("limtype"));
}

// A tag with every setting away from its default.
void FillSettings(TTag& ATag, TGroup* AGroup, const TGUID& ABroker) {
  // The description holds a semicolon and quotes so that CSV quoting is exercised.
  ATag.SetName("Давление");
  ATag.SetvType(varSingle);
  ATag.SetGroup(AGroup);
  ATag.SetDescription("desc; \"quoted\"");
  ATag.SetPeriod(0, 2500);
  ATag.SetPeriod(1, 7000);
  ATag.SetAccessType(atRead);
  ATag.SetUnixTime(true);
  ATag.SetUpdateWithoutChanges(true);
  ATag.SetPollOnce(true);
  ATag.SetEnableScale(true);
  ATag.SetScale(Value(0.0), Value(4000.0), Value(-1.5), Value(10.25));
  ATag.SetEnableBounds(true);
  ATag.SetLimitType(ltLastValue);
  ATag.SetLimitSource(lsManual);
  ATag.SetBounds(Value(0.5), Value(9.5));
  ATag.SetBoundsTime(3000);
  ATag.SetEnableInverse(true);
  ATag.SetMQTTBroker("Брокер");
  ATag.SetMQTTBrokerGuid(ABroker);
  ATag.SetMQTTTopic("plant/p1");
  ATag.SetMQTTPublish(true);
  ATag.SetMQTTSubscribe(true);
  ATag.SetMQTTJson("{\"v\":%s}");
  ATag.SetMQTTDataType(5);
  ATag.SetMQTTStringType(stUnicode);
  ATag.SetMQTTDataFormat(mqttdfMSB);
  ATag.SetMQTTSUBQOS(1);
  ATag.SetMQTTPUBQOS(2);
  ATag.SetMQTTRetain(true);
  ATag.SetMQTTPoints(3);
  ATag.SetMQTTAutoConfig(true);
  ATag.SetMQTTNaming(mqttNameHash);
  ATag.SetMQTTPublishSuffix("set");
  ATag.SetMQTTSubscribeSuffix("get");
  ATag.SetOPCUAIdentifier(77);
}

// Every setting that the element and Assign carry, as text, for comparing two tags.
std::string Settings(const TTag& ATag) {
  // The OPC UA identifier, broker GUID and full name are left out of the string, so each test
  // checks them separately.
  std::ostringstream s;
  s << ATag.Name() << '|' << ATag.GetvType() << '|' << ATag.Group() << '|' << ATag.Description() << '|'
    << ATag.GetPeriod(0) << '|' << ATag.GetPeriod(1) << '|' << int(ATag.AccessType()) << '|' << ATag.UnixTime()
    << ATag.UpdateWithoutChanges() << ATag.PollOnce() << ATag.EnableScale() << ATag.EnableBounds()
    << ATag.EnableInverse() << '|' << ATag.MinRaw().AsDouble() << '|' << ATag.MaxRaw().AsDouble() << '|'
    << ATag.MinEu().AsDouble() << '|' << ATag.MaxEu().AsDouble() << '|' << ATag.ResultMin().AsDouble() << '|'
    << ATag.ResultMax().AsDouble() << '|' << int(ATag.LimitType()) << int(ATag.LimitSource()) << '|' << ATag.BoundsTime()
    << '|' << ATag.MQTTBroker() << '|' << ATag.MQTTTopic() << '|' << ATag.MQTTPublish() << ATag.MQTTSubscribe()
    << '|' << ATag.MQTTJson() << '|' << ATag.MQTTDataType() << '|' << int(ATag.MQTTStringType())
    << int(ATag.MQTTDataFormat()) << int(ATag.MQTTSUBQOS()) << int(ATag.MQTTPUBQOS()) << ATag.MQTTRetain() << '|'
    << int(ATag.MQTTPoints()) << ATag.MQTTAutoConfig() << int(ATag.MQTTNaming()) << '|' << ATag.MQTTPublishSuffix()
    << '|' << ATag.MQTTSubscribeSuffix();
  return s.str();
}

TEST(TagSettings, ElementRoundTripAndAssignCarryEverySetting) {
  TTagFixture fixture;
  // Identifiers are written only while KeepOpcUaIdents is on, which is why "opcuaident" appears as
  // 77.
  TagEnvironment().KeepOpcUaIdents = true;
  TGroup group;
  group.SetName("G");
  const TGUID broker = CreateGUID();
  TDefaultValueTag source;
  FillSettings(source, &group, broker);
  source.SetEnableDefault(true);
  source.SetDefaultValue(Value(1.5));

  pugi::xml_document doc;
  pugi::xml_node element = SaveTag(source, doc);
  EXPECT_STREQ(element.attribute("group").value(), "G");
  EXPECT_STREQ(element.attribute("opcuaident").value(), "77");
  TDefaultValueTag loaded;
  loaded.LoadSettings(element);
  // The element names the group only as "G", so the test sets the group object itself; it also
  // sets the broker GUID before comparing.
  loaded.SetGroup(&group);  // the owner resolves "group"
  loaded.SetMQTTBrokerGuid(broker);
  EXPECT_EQ(Settings(loaded), Settings(source));
  EXPECT_EQ(loaded.OPCUAIdentifier(), 77u);
  EXPECT_TRUE(loaded.EnableDefault());
  EXPECT_EQ(VarToStr(loaded.DefaultValue()), "1.5");

  // The clone keeps the concrete type, broker GUID and default value, but gets 0xFFFFFFFF as its
  // identifier and an empty full name.
  auto clone = source.CloneSelf();
  EXPECT_EQ(Settings(*clone), Settings(source));
  EXPECT_NE(dynamic_cast<TDefaultValueTag*>(clone.get()), nullptr);
  EXPECT_EQ(clone->MQTTBrokerGuid(), broker);
  EXPECT_EQ(clone->OPCUAIdentifier(), 0xFFFFFFFFu) << "the identifier is not copied";
  EXPECT_EQ(clone->FullName(), "");
  EXPECT_EQ(VarToStr(static_cast<TDefaultValueTag&>(*clone).DefaultValue()), "1.5");
  // A plain tag copied over a filled one takes every setting back to its default.
  TDefaultValueTag plain;
  // Assigning a default-built tag of the same type returns every compared setting to its default
  // and empties the broker GUID.
  clone->Assign(plain);
  EXPECT_EQ(Settings(*clone), Settings(plain));
  EXPECT_TRUE(clone->MQTTBrokerGuid().IsEmpty());
  TSimpleTag simple;
  // Assigning a TSimpleTag to a TDefaultValueTag is refused with EInvalidCast.
  EXPECT_THROW(loaded.Assign(simple), EInvalidCast);
  THistoryTag history;
  EXPECT_NE(dynamic_cast<THistoryTag*>(history.CloneSelf().get()), nullptr);
}

TEST(TagSettings, DefaultValueIsReadOnlyWhenEnabled) {
  TTagFixture fixture;
  struct Case {
    const char* Attributes;
    bool Enabled;
    const char* Default;  // nullptr: Null
  } cases[] = {
      {"endef=\"true\" defval=\"12\"", true, "12"},
      {"endef=\"false\" defval=\"12\"", false, nullptr},
      {"endef=\"true\"", true, nullptr},
      {"", false, nullptr},
  };
  // Each tag starts with 5 as its value; the default value is read only when "endef" is true and
  // "defval" is present, and otherwise stays Null.
  for (const auto& c : cases) {
    pugi::xml_document doc;
    TDefaultValueTag tag(Value(5), true);
    tag.LoadSettings(ParseTag(doc, c.Attributes));
    EXPECT_EQ(tag.EnableDefault(), c.Enabled) << c.Attributes;
    if (c.Default)
      EXPECT_EQ(VarToStr(tag.DefaultValue()), c.Default) << c.Attributes;
    else
      EXPECT_TRUE(tag.DefaultValue().IsNull()) << c.Attributes;
  }
}

// For a system tag only the name, the MQTT settings and the identifier are saved; the attributes
// start with "name" and end with "opcuaident".
TEST(TagSettings, SystemTagsKeepOnlyNameMqttAndIdentifier) {
  TTagFixture fixture;
  TagEnvironment().KeepOpcUaIdents = true;
  TSystemTag status;
  status.SetName("Статус");
  status.SetPeriod(0, 50);
  status.SetDescription("d");
  status.SetMQTTBroker("B");
  status.SetMQTTTopic("t");
  status.SetOPCUAIdentifier(5);
  pugi::xml_document doc;
  pugi::xml_node element = SaveTag(status, doc);
  std::vector<std::string> names;
  for (auto attr : element.attributes()) names.push_back(attr.name());
  EXPECT_EQ(names.front(), "name");
  EXPECT_EQ(names.back(), "opcuaident");
  EXPECT_FALSE(element.attribute("period")) << "a changed period of a status tag is not saved";
  EXPECT_FALSE(element.attribute("desc"));
  EXPECT_STREQ(element.attribute("topic").value(), "t");

  TSystemTag loaded;
  loaded.SetName("Fixed");
  loaded.SetPeriod(0, 1000);
  pugi::xml_document in;
  // Loading keeps the tag's own name and period and takes only the MQTT topic and the identifier
  // from the element.
  loaded.LoadSettings(ParseTag(in, "name=\"Other\" period=\"5\" broker=\"B\" topic=\"x\" opcuaident=\"9\""));
  EXPECT_EQ(loaded.Name(), "Fixed");
  EXPECT_EQ(loaded.GetPeriod(0), 1000u);
  EXPECT_EQ(loaded.MQTTTopic(), "x");
  EXPECT_EQ(loaded.OPCUAIdentifier(), 9u);
}

// In the CSV line fields are separated by semicolons; a description with a semicolon is quoted
// with its quotes doubled, and booleans are written as True or False.
TEST(TagSettings, CsvLineAndImport) {
  TTagFixture fixture;
  TGroupList groups(true);
  auto group = std::make_unique<TGroup>();
  group->SetName("G");
  TGroup* g = group.get();
  groups.Add(std::move(group));
  TSimpleTag tag;
  FillSettings(tag, g, CreateGUID());
  // varSingle is written as 4, the limit type and source as VALUE and MANUAL, naming as 2 and the
  // Unicode string type as 1; neither the periods nor the identifier are part of the line.
  EXPECT_EQ(tag.MakeCSVExportString(),
            "Давление;4;G;\"desc; \"\"quoted\"\"\";READ;"
            "True;True;0;4000;-1.5;10.25;0.5;9.5;VALUE;MANUAL;3000;"
            "True;2;plant/p1;True;True;5;MSB;Брокер;1;1;2;True;set;get");

  TSimpleTag plain;
  // A default tag gives the name "Тег", type 18, FULL access, LSB format and an empty broker.
  EXPECT_EQ(plain.MakeCSVExportString(),
            "Тег;18;;;FULL;False;False;0;0;0;0;0;0;BOUNDS;SCALE;0;False;0;;False;False;8;LSB;;2;0;0;False;;");
}

// Each value is applied through the header name at the same position, so the column order is free.
TEST(TagSettings, CsvColumnsApplyByName) {
  TTagFixture fixture;
  TGroupList groups(true);
  auto group = std::make_unique<TGroup>();
  group->SetName("G");
  TGroup* g = group.get();
  groups.Add(std::move(group));
  const TGUID known = CreateGUID();
  fixture.Mqtt->Brokers.push_back({known, "Брокер", 0, true, {}});

  const std::vector<std::string> header = {"name",   "type",     "group",     "desc",      "access",     "scale",
                                           "bounds", "minraw",   "maxraw",    "mineu",     "maxeu",      "resmin",
                                           "resmax", "limtype",  "limsource", "boundstime", "mqttauto",  "naming",
                                           "topic",  "publish",  "subscribe", "mqtttype",  "mqttformat", "broker",
                                           "mqttstring", "sub",  "pub",       "retain",    "pubsuf",     "subsuf"};
  const std::vector<std::string> values = {"P",    "5",     "G",       "d",      "WRITE", "True",  "true", "0",
                                           "4000", "-1.5",  "10.25",   "1",      "2",     "Bounds", "scale", "3000",
                                           "True", "2",     "t/1",     "True",   "False", "4",     "MSB",  "Брокер",
                                           "1",    "1",     "2",       "True",   "ps",    "ss"};
  TSimpleTag tag;
  tag.SetValue(Value(7));
  // Type 5 makes the tag varDouble and converts the stored 7 to that type; the broker name is
  // turned into a GUID through the registered brokers.
  tag.ProcessCSVData(header, values, &groups);
  EXPECT_EQ(tag.Name(), "P");
  EXPECT_EQ(tag.GetvType(), varDouble);
  EXPECT_EQ(tag.GetRawValue().VarType(), varDouble) << "the type column gives the value its type";
  EXPECT_EQ(tag.Group(), g);
  EXPECT_EQ(tag.Description(), "d");
  EXPECT_EQ(tag.AccessType(), atWrite);
  EXPECT_TRUE(tag.EnableScale());
  EXPECT_TRUE(tag.EnableBounds());
  EXPECT_EQ(tag.MinEu().AsDouble(), -1.5);
  // "Bounds" and "scale" are not in capitals, so they give the other choice; the boolean columns
  // accept both "True" and "true".
  EXPECT_EQ(tag.LimitType(), ltLastValue) << "only \"BOUNDS\" in capitals gives ltBounds";
  EXPECT_EQ(tag.LimitSource(), lsManual) << "only \"SCALE\" in capitals gives lsScale";
  EXPECT_EQ(tag.BoundsTime(), 3000u);
  EXPECT_TRUE(tag.MQTTAutoConfig());
  EXPECT_EQ(tag.MQTTNaming(), mqttNameHash);
  EXPECT_EQ(tag.MQTTTopic(), "t/1");
  EXPECT_TRUE(tag.MQTTPublish());
  EXPECT_FALSE(tag.MQTTSubscribe());
  EXPECT_EQ(tag.MQTTDataType(), 4);
  EXPECT_EQ(tag.MQTTDataFormat(), mqttdfMSB);
  EXPECT_EQ(tag.MQTTBroker(), "Брокер");
  EXPECT_EQ(tag.MQTTBrokerGuid(), known);
  EXPECT_EQ(tag.MQTTStringType(), stUnicode);
  EXPECT_EQ(tag.MQTTSUBQOS(), 1);
  EXPECT_EQ(tag.MQTTPUBQOS(), 2);
  EXPECT_TRUE(tag.MQTTRetain());
  EXPECT_EQ(tag.MQTTPublishSuffix(), "ps");
  EXPECT_EQ(tag.MQTTSubscribeSuffix(), "ss");

  // Fewer values than columns: only the columns with a value apply.
  TSimpleTag partial;
  // Only name and type get values here; the other columns leave their defaults, such as atFull and
  // LSB.
  partial.ProcessCSVData(header, {"Q", "3"}, &groups);
  EXPECT_EQ(partial.Name(), "Q");
  EXPECT_EQ(partial.GetvType(), varInteger);
  EXPECT_EQ(partial.AccessType(), atFull);
  EXPECT_EQ(partial.MQTTDataFormat(), mqttdfLSB);

  struct Case {
    const char* Column;
    const char* Value;
  } odd[] = {{"mqttformat", "lsb"}, {"broker", "Unknown"}, {"group", "Missing"}, {"comment", "x"}};
  // The test expects lower-case "lsb" to leave MSB alone, an unknown broker to keep the old GUID,
  // an unknown group to clear the group to nullptr, and an unknown column to change nothing.
  for (const auto& c : odd) {
    TSimpleTag other;
    other.SetMQTTDataFormat(mqttdfMSB);
    other.SetMQTTBrokerGuid(known);
    other.SetGroup(g);
    other.ProcessCSVData({c.Column}, {c.Value}, &groups);
    EXPECT_EQ(other.MQTTDataFormat(), mqttdfMSB) << c.Column;
    EXPECT_EQ(other.MQTTBrokerGuid(), known) << c.Column;
    EXPECT_EQ(other.Group(), std::string(c.Column) == "group" ? nullptr : g) << c.Column;
  }
  // ApplyCSVField reports an unknown column by returning false.
  EXPECT_FALSE(TSimpleTag().ApplyCSVField("comment", "x", &groups));

  // In these numeric and boolean columns, text that cannot be read throws EConvertError instead of
  // falling back to a default.
  for (const char* column : {"type", "boundstime", "naming", "sub", "scale", "mqttauto"}) {
    TSimpleTag bad;
    EXPECT_THROW(bad.ProcessCSVData({column}, {"abc"}, &groups), EConvertError) << column;
  }
}

// With auto-configuration, the topics are built as broker prefix, topic and broker suffix joined
// by "/", for example "P/T/S" for publishing and "P/T/R" for subscribing, and the broker's publish
// suffix replaces the tag's own.
TEST(TagSettings, MqttTopicsFromBrokerPrefixAndSuffixes) {
  TTagFixture fixture;
  const TGUID known = CreateGUID();
  fixture.Mqtt->Brokers.push_back({known, "B", 0, true, {"P", "S", "R"}});
  const TGUID bare = CreateGUID();
  fixture.Mqtt->Brokers.push_back({bare, "E", 0, true, {"", "", ""}});
  struct Case {
    const char* Name;
    TGUID Guid;
    bool Auto;
    const char* Topic;
    const char* PubSuffix;
    const char* SubSuffix;
    const char* Pub;
    const char* Sub;
    const char* PubSuffixAfter;
  } cases[] = {
      {"auto: prefix/topic/suffix", known, true, "T", "own", "own2", "P/T/S", "P/T/R", "S"},
      {"auto, empty prefix and suffix", bare, true, "T", "own", "own2", "T", "T", ""},
      {"auto, unknown broker", CreateGUID(), true, "T", "own", "own2", "T", "T", ""},
      {"manual: the tag's suffixes", known, false, "T", "own", "", "T/own", "T", "own"},
      {"zero GUID", TGUID(), true, "T", "own", "own2", "", "", "own"},
      {"zero GUID, manual", TGUID(), false, "T", "own", "own2", "", "", "own"},
      {"no topic", known, true, "", "own", "own2", "", "", "own"},
  };
  // In the manual case the publish topic is the topic plus "/own", and the empty subscribe suffix
  // leaves "T"; a zero GUID or an empty topic gives two empty topics and keeps the tag's suffix.
  for (const auto& c : cases) {
    TSimpleTag tag;
    tag.SetMQTTBrokerGuid(c.Guid);
    tag.SetMQTTAutoConfig(c.Auto);
    tag.SetMQTTTopic(c.Topic);
    tag.SetMQTTPublishSuffix(c.PubSuffix);
    tag.SetMQTTSubscribeSuffix(c.SubSuffix);
    tag.UpdateMQTTTopicNames();
    EXPECT_EQ(tag.MQTTPubTopic(), c.Pub) << c.Name;
    EXPECT_EQ(tag.MQTTSubTopic(), c.Sub) << c.Name;
    EXPECT_EQ(tag.MQTTPublishSuffix(), c.PubSuffixAfter) << c.Name;
  }
}

}  // namespace
}  // namespace zorvu
