/*
 * Tests the XML and JSON back ends of the config tree, both written through the same INode calls
 * so their outputs can be compared. WriteSample fills either root with one object holding values
 * and a list of two elements, and each back end's text or saved file is checked against exact
 * expected strings. XML turns values into attributes, drops empty strings and replaces a repeated
 * value name. JSON keeps every key in call order, writes numbers as doubles and booleans as -1 or
 * 0, and hands a throwing node to calls that break the object/list contract.
 */
#include "model/ConfigTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "foundation/XmlUtils.h"
#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

// Reads in binary mode so leading bytes and CR LF line ends reach the comparison unchanged.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// One writer for both back ends, following the contract: values on object nodes, lists
// made with AppendArray, their elements with AppendNode.
void WriteSample(INode& root) {
  root.AppendString("name", "Котельная");
  root.AppendBool("blocked", false);
  auto devices = root.AppendArray("devices");
  for (int i = 1; i <= 2; ++i) {
    auto device = devices->AppendNode("device");
    device->AppendString("name", "Device " + std::to_string(i));
    device->AppendNumber("address", i);
    device->AppendNumber("scale", 2.5);
    // The empty comment lets the XML test show the attribute is dropped, while JSON keeps it as
    // "comment":"".
    device->AppendString("comment", "");
    // Only the first device is enabled, so both true and false appear in each back end's output.
    device->AppendBool("enabled", i == 1);
  }
}

TEST(ConfigTreeXml, SampleGivesSectionElementsWithAttributes) {
  TXmlConfig config;
  WriteSample(*config.GetRoot());
  // Elements with no children are written self-closing, and the empty "comment" attribute is
  // absent.
  EXPECT_EQ(config.GetText(),
            "<root name=\"Котельная\" blocked=\"false\"><devices>"
            "<device name=\"Device 1\" address=\"1\" scale=\"2.5\" enabled=\"true\"/>"
            "<device name=\"Device 2\" address=\"2\" scale=\"2.5\" enabled=\"false\"/>"
            "</devices></root>");
}

TEST(ConfigTreeXml, EmptyStringWritesNoAttributeSoTheReaderDefaultApplies) {
  TXmlConfig config;
  config.GetRoot()->AppendString("host", "");
  config.GetRoot()->AppendString("port", "502");
  const pugi::xml_node root = config.Document().child("root");
  EXPECT_FALSE(XmlAttributeExists(root, "host"));
  // With the attribute absent, GetXmlAttribute falls back to the default passed in.
  EXPECT_EQ(GetXmlAttribute(root, "host", "127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(GetXmlAttribute(root, "port", "0"), "502");
}

TEST(ConfigTreeXml, NodesOfTheSameNameAreSiblingsInCallOrder) {
  TXmlConfig config;
  auto tags = config.GetRoot()->AppendArray("tags");
  tags->AppendNode("tag")->AppendString("name", "first");
  tags->AppendNode("tag")->AppendString("name", "second");
  // AppendArray on a list also adds a sibling element in XML, whereas in JSON it yields a node
  // that throws.
  tags->AppendArray("tag")->AppendString("name", "third");  // XML takes either call
  std::vector<std::string> names;
  for (pugi::xml_node tag : config.Document().child("root").child("tags").children("tag"))
    names.push_back(tag.attribute("name").value());
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(ConfigTreeXml, NumbersAndBooleansReadBackThroughTheXmlReaders) {
  struct Case {
    const char* name;
    Value value;
    const char* text;
  };
  // The int64 value is one past 2^53 in magnitude, so a double could not carry it and its exact
  // text shows integers stay integers. 1e-7 prints in exponent form as "1e-07", and 0.1f prints as
  // "0.1" rather than its widened double digits, unlike JSON.
  const Case cases[] = {
      {"int", Value(5), "5"},
      {"negative", Value(-17), "-17"},
      {"uint32", Value(std::numeric_limits<uint32_t>::max()), "4294967295"},
      {"int64", Value(int64_t(-9007199254740993)), "-9007199254740993"},
      {"double", Value(2.5), "2.5"},
      {"small", Value(1e-7), "1e-07"},
      {"single", Value(0.1f), "0.1"},
      {"booltrue", Value(true), "true"},
      {"boolfalse", Value(false), "false"},
  };
  TXmlConfig config;
  for (const auto& c : cases) config.GetRoot()->AppendNumber(c.name, c.value);
  // AppendBool writes "true" just as Value(true) does through AppendNumber.
  config.GetRoot()->AppendBool("flag", true);
  const pugi::xml_node root = config.Document().child("root");
  for (const auto& c : cases) EXPECT_EQ(GetXmlAttribute(root, c.name, ""), c.text) << c.name;
  // The typed readers parse the text back to exactly the values written.
  EXPECT_EQ(GetXmlAttribute(root, "double", 0.0), 2.5);
  EXPECT_EQ(GetXmlAttribute(root, "small", 0.0), 1e-7);
  EXPECT_EQ(GetXmlAttribute(root, "single", 0.0f), 0.1f);
  EXPECT_EQ(GetXmlAttribute(root, "int64", int64_t(0)), int64_t(-9007199254740993));
  EXPECT_TRUE(GetXmlAttribute(root, "booltrue", false));
  EXPECT_TRUE(GetXmlAttribute(root, "flag", false));

  // A second value of the same name replaces the first.
  config.GetRoot()->AppendNumber("int", 6);
  // root was fetched before the second call and still sees the replaced value, "6". JSON would
  // keep both entries instead.
  EXPECT_EQ(GetXmlAttribute(root, "int", ""), "6");
}

TEST(ConfigTreeXml, SaveWritesTheProgramLayoutAndReadsBack) {
  testing::TTempFolder temp;
  TXmlConfig config;
  WriteSample(*config.GetRoot());
  const std::string path = temp / "config.cfx";
  config.Save(path);
  const std::string file = ReadFile(path);
  // The saved file starts with three fixed bytes. The length p + 2 - 3 for the first CR LF at
  // offset p takes everything from offset 3 through that CR LF.
  EXPECT_EQ(file.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(file.substr(3, file.find("\r\n") + 2 - 3), "<root name=\"Котельная\" blocked=\"false\">\r\n");

  pugi::xml_document doc;
  // Reloading proves the file parses and keeps both device elements.
  ASSERT_TRUE(LoadXmlFile(doc, path));
  EXPECT_EQ(GetXmlAttribute(doc.child("root"), "name", ""), "Котельная");
  EXPECT_EQ(std::distance(doc.child("root").child("devices").children("device").begin(),
                          doc.child("root").child("devices").children("device").end()),
            2);
  // A missing folder makes Save throw. Only std::exception is required here, while the JSON test
  // expects EConfigTreeError.
  EXPECT_THROW(config.Save(temp / "missing-folder/config.cfx"), std::exception);
}

TEST(ConfigTreeXml, NodesKeepTheirDocumentAlive) {
  INodePtr node;
  {
    TXmlConfig config;
    node = config.GetRoot()->AppendArray("devices");
  }
  // The node is used after its TXmlConfig is destroyed, so it must keep the document alive itself.
  node->AppendNode("device")->AppendString("name", "x");  // no use after free (checked under ASan)
}

TEST(ConfigTreeJson, SampleGivesSectionArraysOfObjects) {
  TJsonConfig config;
  WriteSample(*config.GetRoot());
  EXPECT_EQ(config.GetText(),
            "{\"name\":\"\\u041a\\u043e\\u0442\\u0435\\u043b\\u044c\\u043d\\u0430\\u044f\",\"blocked\":false,"
            "\"devices\":[{\"name\":\"Device 1\",\"address\":1,\"scale\":2.5,\"comment\":\"\",\"enabled\":true},"
            "{\"name\":\"Device 2\",\"address\":2,\"scale\":2.5,\"comment\":\"\",\"enabled\":false}]}");
}

TEST(ConfigTreeJson, NumbersAreDoublesAndBooleansMinusOneOrZero) {
  struct Case {
    Value value;
    const char* text;
  };
  // Booleans become -1 and 0, -0.0 prints as "0", and 2^53 is exact. The float 0.1f is widened to
  // a double before printing, the string "42" is written as a bare number, and NaN and infinity
  // become null.
  const Case cases[] = {
      {Value(5), "5"},
      {Value(2.5), "2.5"},
      {Value(true), "-1"},
      {Value(false), "0"},
      {Value(-3), "-3"},
      {Value(-0.0), "0"},
      {Value(std::numeric_limits<uint32_t>::max()), "4294967295"},
      {Value(int64_t(1) << 53), "9007199254740992"},
      {Value(1e20), "1e+20"},
      {Value(-0.125), "-0.125"},
      {Value(0.1f), "0.10000000149011612"},  // converted to a double
      {Value("42"), "42"},
      {Value(std::nan("")), "null"},  // no NaN or infinity in JSON
      {Value(HUGE_VAL), "null"},
  };
  for (const auto& c : cases) {
    // A fresh config per case makes the whole text exactly one key.
    TJsonConfig config;
    config.GetRoot()->AppendNumber("v", c.value);
    EXPECT_EQ(config.GetText(), std::string("{\"v\":") + c.text + "}") << c.value;
  }
}

TEST(ConfigTreeJson, KeysKeepCallOrderAndDuplicates) {
  TJsonConfig config;
  auto root = config.GetRoot();
  root->AppendString("b", "1");
  root->AppendString("a", "2");
  root->AppendString("b", "3");
  root->AppendArray("a");
  // Keys repeat and keep call order, and a value and a list may share a name.
  EXPECT_EQ(config.GetText(), R"({"b":"1","a":"2","b":"3","a":[]})");
}

TEST(ConfigTreeJson, BrokenContractYieldsNoNodeAndDropsListValues) {
  TJsonConfig config;
  auto root = config.GetRoot();
  auto list = root->AppendArray("idents");
  // Values appended straight onto a list have nowhere to go in JSON, so the list stays [].
  list->AppendString("s", "x");
  list->AppendNumber("n", 1);
  list->AppendBool("b", true);  // lost in JSON
  const std::string before = config.GetText();
  EXPECT_EQ(before, R"({"idents":[]})");

  // An object holds no list elements, a list no lists: the writer gets no node, and
  // writing into it fails the save instead of losing data silently.
  INodePtr notAnElement = root->AppendNode("device");
  INodePtr notAList = list->AppendArray("groups");
  for (const INodePtr& none : {notAnElement, notAList}) {
    ASSERT_NE(none, nullptr);
    EXPECT_THROW(none->AppendString("name", "x"), EConfigTreeError);
    EXPECT_THROW(none->AppendNumber("n", 1), EConfigTreeError);
    EXPECT_THROW(none->AppendBool("b", true), EConfigTreeError);
    EXPECT_THROW(none->AppendArray("a"), EConfigTreeError);
    EXPECT_THROW(none->AppendNode("n"), EConfigTreeError);
  }
  EXPECT_EQ(config.GetText(), before);
}

TEST(ConfigTreeJson, GetTextIsAsciiAndSaveIsUtf8WithoutMark) {
  TJsonConfig config;
  // Covers non-ASCII letters, a quote, a backslash, a tab, a control byte and a character beyond
  // the basic plane.
  config.GetRoot()->AppendString("name", "Щит №2 \"A\\B\"\t\x01 😀");
  EXPECT_EQ(config.GetText(),
            R"({"name":"\u0429\u0438\u0442 \u21162 \"A\\B\"\t\u0001 \ud83d\ude00"})");
  for (char c : config.GetText()) EXPECT_LT(static_cast<unsigned char>(c), 128);

  testing::TTempFolder temp;
  const std::string path = temp / "export.json";
  config.Save(path);
  // Save writes raw UTF-8 with no leading mark, escaping only the quote, backslash, tab and
  // control byte.
  EXPECT_EQ(ReadFile(path), "{\"name\":\"Щит №2 \\\"A\\\\B\\\"\\t\\u0001 😀\"}");
  EXPECT_THROW(config.Save(temp / "missing-folder/export.json"), EConfigTreeError);
}

TEST(ConfigTreeJson, InvalidUtf8IsRepairedRatherThanWrittenAsIs) {
  TJsonConfig config;
  // The literal is split so the hex escape stops at FF. Written as "\xFFb", the b would be read as
  // a further hex digit.
  config.GetRoot()->AppendString("s", "a\xFF" "b");
  EXPECT_EQ(config.GetText(), R"({"s":"a\ufffdb"})");
  EXPECT_EQ(JsonText(*[] {
    auto v = std::make_unique<TJsonValue>();
    v->Data = std::string("a\xFF" "b");
    return v;
  }(), false), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(ConfigTreeJson, NodesKeepTheirDocumentAlive) {
  INodePtr node;
  {
    TJsonConfig config;
    node = config.GetRoot()->AppendArray("devices");
  }
  // Same lifetime check for the JSON back end.
  node->AppendNode("device")->AppendString("name", "x");  // no use after free (checked under ASan)
}

}  // namespace
}  // namespace zorvu
