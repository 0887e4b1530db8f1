// The same tags written through the XML and the JSON configuration trees read back to the
// same tags. The program reads only XML; here the JSON text is turned into the equivalent
// element (keys as attributes) to show that both back ends carry every setting.
#include <gtest/gtest.h>

#include <sstream>

#include "foundation/CodePages.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "model/GroupUnit.h"
#include "model/TagsUnit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

// Just enough JSON for the configuration tree's output: objects become elements whose
// scalar keys are attributes; an array under a key becomes a child element of that name
// holding one "item" element per object.
class TJsonToXml {
 public:
  // The parser expects compact text: no whitespace is skipped, so a space where a token is due
  // fails Expect.
  explicit TJsonToXml(std::string AText) : FText(std::move(AText)) {}
  // Parses the object starting at FPos into AElement; an empty "{}" adds nothing.
  void Object(pugi::xml_node AElement) {
    Expect('{');
    if (Peek() == '}') {
      ++FPos;
      return;
    }
    while (true) {
      std::string key = String();
      Expect(':');
      char c = Peek();
      // An array may hold only objects; each becomes an "item" child of an element named after the
      // key.
      if (c == '[') {
        ++FPos;
        pugi::xml_node list = AElement.append_child(key.c_str());
        while (Peek() != ']') {
          Object(list.append_child("item"));
          if (Peek() == ',') ++FPos;
        }
        ++FPos;
      } else if (c == '"') {
        AElement.append_attribute(key.c_str()) = String().c_str();
      } else {
        size_t end = FText.find_first_of(",}", FPos);
        AElement.append_attribute(key.c_str()) = FText.substr(FPos, end - FPos).c_str();
        FPos = end;
      }
      // A comma means another key follows; anything else must be the closing brace.
      if (Peek() == ',') {
        ++FPos;
        continue;
      }
      Expect('}');
      return;
    }
  }

 private:
  // Past the end Peek gives '\0', so Expect fails there.
  char Peek() const { return FPos < FText.size() ? FText[FPos] : '\0'; }
  // ASSERT_EQ in a void helper returns only from Expect; the test is already marked failed, but
  // parsing goes on.
  void Expect(char AChar) {
    ASSERT_EQ(Peek(), AChar) << "at " << FPos << ": " << FText;
    ++FPos;
  }
  std::string String() {
    std::u16string text;
    ++FPos;  // opening quote
    while (Peek() != '"') {
      char c = FText[FPos++];
      if (c != '\\') {
        text += static_cast<char16_t>(static_cast<unsigned char>(c));
        continue;
      }
      char e = FText[FPos++];
      switch (e) {
        case 'u': text += static_cast<char16_t>(std::stoi(FText.substr(FPos, 4), nullptr, 16)); FPos += 4; break;
        case 'n': text += u'\n'; break;
        case 't': text += u'\t'; break;
        case 'r': text += u'\r'; break;
        case 'b': text += u'\b'; break;
        case 'f': text += u'\f'; break;
        default: text += static_cast<char16_t>(e); break;
      }
    }
    ++FPos;
    return Utf16ToUtf8(text);
  }
  std::string FText;
  size_t FPos = 0;
};

// Every setting the element carries, as text.
std::string SettingsText(const TTag& ATag) {
  // Both sides are formatted the same way, so fields run together without separators still compare
  // exactly. A default-value tag also adds its enable flag and default.
  std::ostringstream s;
  s << ATag.Name() << '|' << ATag.GetvType() << '|' << ATag.Description() << '|' << ATag.GetPeriod(0) << '|'
    << ATag.GetPeriod(1) << '|' << int(ATag.AccessType()) << ATag.UnixTime() << ATag.UpdateWithoutChanges()
    << ATag.PollOnce() << ATag.EnableScale() << ATag.EnableBounds() << ATag.EnableInverse() << '|'
    << ATag.MinRaw().AsDouble() << '|' << ATag.MaxRaw().AsDouble() << '|' << ATag.MinEu().AsDouble() << '|'
    << ATag.MaxEu().AsDouble() << '|' << ATag.ResultMin().AsDouble() << '|' << ATag.ResultMax().AsDouble() << '|'
    << int(ATag.LimitType()) << int(ATag.LimitSource()) << '|' << ATag.BoundsTime() << '|' << ATag.MQTTBroker() << '|'
    << ATag.MQTTTopic() << ATag.MQTTPublish() << ATag.MQTTSubscribe() << '|' << ATag.MQTTJson() << '|'
    << ATag.MQTTDataType() << int(ATag.MQTTStringType()) << int(ATag.MQTTDataFormat()) << int(ATag.MQTTSUBQOS())
    << int(ATag.MQTTPUBQOS()) << ATag.MQTTRetain() << int(ATag.MQTTPoints()) << ATag.MQTTAutoConfig()
    << int(ATag.MQTTNaming()) << '|' << ATag.MQTTPublishSuffix() << '|' << ATag.MQTTSubscribeSuffix() << '|'
    << ATag.OPCUAIdentifier();
  if (auto def = dynamic_cast<const TDefaultValueTag*>(&ATag))
    s << '|' << def->EnableDefault() << VarToStr(def->DefaultValue());
  return s.str();
}

std::vector<std::unique_ptr<TTag>> SampleTags() {
  std::vector<std::unique_ptr<TTag>> tags;
  auto plain = std::make_unique<TSimpleTag>();
  plain->SetName("Простой");
  // Without a broker no MQTT attribute is written and these read back as the read defaults.
  plain->SetMQTTDataType(18);
  plain->SetMQTTStringType(stASCII);
  tags.push_back(std::move(plain));

  // A default-value tag whose default of "12.5" is enabled, to check that both show up in
  // SettingsText.
  auto full = std::make_unique<TDefaultValueTag>(Value("12.5"), true);
  // Quotes, a newline and non-ASCII letters make both back ends escape text; the JSON has to come
  // out as pure ASCII.
  full->SetName("Давление \"P1\"");
  full->SetvType(varSingle);
  full->SetDescription("line\none; ünïcode");
  full->SetPeriod(0, 2500);
  full->SetPeriod(1, 0);
  full->SetAccessType(atWrite);
  full->SetPollOnce(true);
  full->SetEnableScale(true);
  full->SetScale(Value(0.0), Value(4000.0), Value(-1.5), Value(10.25));
  full->SetEnableBounds(true);
  full->SetLimitType(ltLastValue);
  full->SetLimitSource(lsManual);
  full->SetBounds(Value(0.5), Value(9.5));
  full->SetBoundsTime(3000);
  full->SetMQTTBroker("Брокер");
  full->SetMQTTTopic("завод/p1");
  full->SetMQTTPublish(true);
  full->SetMQTTJson("{\"v\":%s}");
  full->SetMQTTDataType(5);
  full->SetMQTTStringType(stUnicode);
  full->SetMQTTDataFormat(mqttdfMSB);
  full->SetMQTTSUBQOS(1);
  full->SetMQTTPUBQOS(2);
  full->SetMQTTRetain(true);
  full->SetMQTTPoints(3);
  full->SetMQTTAutoConfig(true);
  full->SetMQTTNaming(mqttNameFull);
  full->SetMQTTPublishSuffix("set");
  // This identifier is beyond the signed 32-bit range.
  full->SetOPCUAIdentifier(4000000000u);
  tags.push_back(std::move(full));

  // A status tag with a broker and topic but no other MQTT settings.
  auto status = std::make_unique<TSystemTag>();
  status->SetName("Статус");
  status->SetMQTTBroker("B");
  status->SetMQTTTopic("s");
  tags.push_back(std::move(status));
  return tags;
}

// Makes an empty tag of the same kind to load into, so SettingsText compares the same fields;
// default-value tags are made with the default constructor.
std::unique_ptr<TTag> EmptyLike(const TTag& ATag) {
  if (dynamic_cast<const TSystemTag*>(&ATag)) {
    auto tag = std::make_unique<TSystemTag>();
    tag->SetName(ATag.Name());  // a status tag's name comes from its device
    return tag;
  }
  if (dynamic_cast<const TDefaultValueTag*>(&ATag)) return std::make_unique<TDefaultValueTag>();
  return std::make_unique<TSimpleTag>();
}

// In XML this gives "tag" children under "tags"; in JSON an array, which TJsonToXml turns into
// "item" children, so walking siblings works for both.
void WriteTags(IConfig& AConfig, const std::vector<std::unique_ptr<TTag>>& ATags) {
  auto list = AConfig.GetRoot()->AppendArray("tags");
  for (const auto& tag : ATags) tag->SaveSettings(*list->AppendNode("tag"));
}

TEST(TagConfigTree, XmlAndJsonCarryTheSameTags) {
  test::TTagFixture fixture;
  // Set before writing, so the identifier is kept in what both trees save.
  TagEnvironment().KeepOpcUaIdents = true;
  auto tags = SampleTags();

  TXmlConfig xml;
  WriteTags(xml, tags);
  pugi::xml_document xmlDoc;
  ASSERT_TRUE(LoadXmlText(xmlDoc, xml.GetText()));
  pugi::xml_node xmlList = xmlDoc.child("root").child("tags");

  TJsonConfig json;
  WriteTags(json, tags);
  const std::string jsonText = json.GetText();
  // Checked before parsing, since TJsonToXml widens each byte on its own.
  for (unsigned char c : jsonText) ASSERT_LT(c, 128) << "the JSON text is pure ASCII";
  pugi::xml_document jsonDoc;
  TJsonToXml(jsonText).Object(jsonDoc.append_child("root"));
  pugi::xml_node jsonList = jsonDoc.child("root").child("tags");

  // The XML children are "tag" and the JSON ones "item", so only their order pairs them with the
  // sample tags.
  pugi::xml_node xmlTag = xmlList.first_child();
  pugi::xml_node jsonTag = jsonList.first_child();
  for (const auto& tag : tags) {
    ASSERT_TRUE(xmlTag && jsonTag);
    auto fromXml = EmptyLike(*tag);
    fromXml->LoadSettings(xmlTag);
    auto fromJson = EmptyLike(*tag);
    fromJson->LoadSettings(jsonTag);
    // Each reloaded tag must match the original setting for setting, and the whole written text is
    // printed when it does not.
    EXPECT_EQ(SettingsText(*fromXml), SettingsText(*tag)) << xml.GetText();
    EXPECT_EQ(SettingsText(*fromJson), SettingsText(*tag)) << jsonText;
    xmlTag = xmlTag.next_sibling();
    jsonTag = jsonTag.next_sibling();
  }
}

}  // namespace
}  // namespace zorvu
