/*
 * Tests the XML helpers: the file layout SaveXmlDocument writes, what LoadXmlText and LoadXmlFile
 * refuse, their size limit and encodings, and the attribute and child helpers. A saved file starts
 * with a UTF-8 BOM and puts CR LF after each literal '>' character. A refused load returns false,
 * fills the error text and leaves the document without children. Typed attribute reads convert the
 * text or raise EXmlError, and on a null node they give the default.
 */
#include "foundation/XmlUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder; Path places a file name inside it.
class XmlFileTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return FTemp / name; }
  // The file is read in binary, so the BOM and CR LF bytes are compared exactly as written.
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  zorvu::testing::TTempFolder FTemp;
};

TEST_F(XmlFileTest, SavesInTheProgramLineLayout) {
  // Breaks follow each literal '>' in the output. "x &gt; y" holds none, so it gets no break,
  // while the CDATA "a>b" gets one inside it. A line feed inside text is written as CR LF.
  struct Case {
    const char* name;
    const char* source;  // parsed, then saved
    const char* file;    // after the BOM
  } cases[] = {
      {"two children", "<root><a>1</a><b x=\"y\">text</b></root>",
       "<root>\r\n<a>\r\n1</a>\r\n<b x=\"y\">\r\ntext</b>\r\n</root>\r\n"},
      {"escaped > gives no break", "<root v=\"a&gt;b\">x &gt; y</root>",
       "<root v=\"a&gt;b\">\r\nx &gt; y</root>\r\n"},
      {"plain > in CDATA breaks", "<root><![CDATA[a>b]]></root>", "<root>\r\n<![CDATA[a>\r\nb]]>\r\n</root>\r\n"},
      {"line feed in text becomes CR LF", "<root>a\nb</root>", "<root>\r\na\r\nb</root>\r\n"},
      {"empty element", "<root/>", "<root/>\r\n"},
  };
  // Every case saves to the same out.xml, overwriting the previous case's file.
  for (const auto& c : cases) {
    TXmlDocumentPtr doc = CreateXmlDocument();
    std::string error;
    ASSERT_TRUE(LoadXmlText(*doc, c.source, &error)) << c.name << ": " << error;
    SaveXmlDocument(*doc, Path("out.xml"));
    EXPECT_EQ(ReadAll(Path("out.xml")), std::string("\xEF\xBB\xBF") + c.file) << c.name;
  }
}

TEST_F(XmlFileTest, AttributesReadBackUnchanged) {
  // The values hold '>', '<', '&', quotes, a newline, a tab and Cyrillic text. Each must read back
  // byte for byte, even though the save adds line breaks after '>'.
  const std::string values[] = {"a>b", "x > 5 && y < 3", "line1\nline2\ttab", "\"quoted\" 'single'", "Привет >"};
  TXmlDocumentPtr doc = CreateXmlDocument();
  TXmlNode root = doc->append_child("root");
  for (size_t i = 0; i < std::size(values); ++i)
    SetXmlAttribute(root.append_child("item"), "v", values[i]);
  SaveXmlDocument(*doc, Path("attrs.xml"));

  TXmlDocument again;
  std::string error;
  ASSERT_TRUE(LoadXmlFile(again, Path("attrs.xml"), &error)) << error;
  size_t i = 0;
  // Items come back in document order, so the i-th item must hold the i-th value.
  for (TXmlNode item : again.document_element().children("item")) {
    ASSERT_LT(i, std::size(values));
    EXPECT_EQ(GetXmlAttribute(item, "v", ""), values[i++]);
  }
  // No item may be lost or added on the way.
  EXPECT_EQ(i, std::size(values));
}

TEST_F(XmlFileTest, SaveToAnUnwritablePlaceRaises) {
  TXmlDocumentPtr doc = CreateXmlDocument();
  doc->append_child("root");
  // The missing folders are not created; the save raises EXmlError.
  EXPECT_THROW(SaveXmlDocument(*doc, Path("missing/dir/out.xml")), EXmlError);
}

TEST_F(XmlFileTest, RefusesDtdsAndBadInput) {
  // The text of this file must never reach a loaded document.
  std::ofstream(Path("secret.txt")) << "SECRET";
  // An external entity pointing at that file through a file URL.
  const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + Path("secret.txt") +
                               "\">]><r>&x;</r>";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"external entity", external},
      {"entity expansion", "<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><r>&b;</r>"},
      {"external DTD", "<!DOCTYPE r SYSTEM \"http://127.0.0.1:1/x.dtd\"><r/>"},
      {"not well formed", "<r><a></r>"},
      {"empty", ""},
      {"no root element", "<?xml version=\"1.0\"?>"},
      // The parser stops silently at a NUL: what follows would be lost without a word.
      {"NUL after the root", std::string("<r/>\0<x/>", 9)},
      {"NUL in UTF-8 with a BOM", std::string("\xEF\xBB\xBF<r>\0</r>", 11)},
  };
  // Each case starts with a fresh document, so leftover content cannot hide a refusal.
  for (const auto& c : cases) {
    TXmlDocument doc;
    std::string error;
    EXPECT_FALSE(LoadXmlText(doc, c.text, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    // A refused load leaves no partial tree behind.
    EXPECT_FALSE(doc.first_child()) << c.name;
    // Even a refused load must never have pulled in the file's text.
    EXPECT_EQ(XmlDocumentText(doc).find("SECRET"), std::string::npos) << c.name;
  }
}

TEST_F(XmlFileTest, BoundsTheSizeOfWhatIsRead) {
  // The file is 6 + 1000 + 7 = 1013 bytes.
  std::ofstream(Path("big.xml")) << "<root>" << std::string(1000, 'x') << "</root>";
  TXmlDocument doc;
  std::string error;
  // The last argument is the byte limit: 1013 is over 500, so the load fails, and the error names
  // the file.
  EXPECT_FALSE(LoadXmlFile(doc, Path("big.xml"), &error, 500));
  EXPECT_NE(error.find("big.xml"), std::string::npos);
  // With a limit of 2000 the same file loads.
  EXPECT_TRUE(LoadXmlFile(doc, Path("big.xml"), &error, 2000)) << error;
  // The limit also applies to text: 600 bytes is over 500.
  EXPECT_FALSE(LoadXmlText(doc, std::string(600, ' '), &error, 500));
  // A missing file is a false return, not an exception.
  EXPECT_FALSE(LoadXmlFile(doc, Path("none.xml"), &error));
}

TEST(XmlUtils, ReadsTheDeclaredWindows1251) {
  TXmlDocument doc;
  std::string error;
  // The declared single-byte encoding is converted on load, so the attribute must equal the UTF-8
  // literal.
  ASSERT_TRUE(LoadXmlText(doc, "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r n=\"\xCF\xF0\xE8\"/>", &error))
      << error;
  EXPECT_EQ(GetXmlAttribute(doc.document_element(), "n", ""), "При");
  // A UTF-8 text with a BOM must give the same attribute.
  ASSERT_TRUE(LoadXmlText(doc, "\xEF\xBB\xBF<r n=\"При\"/>", &error)) << error;
  EXPECT_EQ(GetXmlAttribute(doc.document_element(), "n", ""), "При");
}

TEST(XmlUtils, AttributeTextWithDefaults) {
  TXmlDocument doc;
  ASSERT_TRUE(LoadXmlText(doc, "<r a=\"x\" empty=\"\"/>"));
  TXmlNode r = doc.document_element();
  struct Case {
    TXmlNode node;
    const char* name;
    const char* want;
  } cases[] = {
      {r, "a", "x"}, {r, "empty", ""}, {r, "missing", "def"}, {TXmlNode(), "a", "def"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetXmlAttribute(c.node, c.name, "def"), c.want) << c.name;
  EXPECT_TRUE(XmlAttributeExists(r, "empty"));
  EXPECT_FALSE(XmlAttributeExists(r, "missing"));
  // On a null node, the exists check is simply false.
  EXPECT_FALSE(XmlAttributeExists(TXmlNode(), "a"));
}

TEST(XmlUtils, TypedAttributesConvertOrRaise) {
  TXmlDocument doc;
  ASSERT_TRUE(LoadXmlText(doc,
                          "<r t1=\"true\" t2=\"TRUE\" t3=\"-1\" t4=\" 1 \" f1=\"False\" f2=\"0\" bad=\"yes\" "
                          "i=\"-42\" big=\"3000000000\" u=\"65535\" neg=\"-1\" d1=\"1.5\" d2=\"2,25\" d3=\"1e3\" "
                          "abc=\"abc\" blank=\"\"/>"));
  TXmlNode r = doc.document_element();
  // Accepted true forms: "true" in any case, "-1", and " 1 " with its spaces trimmed.
  for (const char* name : {"t1", "t2", "t3", "t4"}) EXPECT_TRUE(GetXmlAttribute(r, name, false)) << name;
  // The default is true here, so a false result can only come from the attribute's text.
  for (const char* name : {"f1", "f2"}) EXPECT_FALSE(GetXmlAttribute(r, name, true)) << name;
  EXPECT_TRUE(GetXmlAttribute(r, "missing", true));
  EXPECT_EQ(GetXmlAttribute(r, "i", 0), -42);
  EXPECT_EQ(GetXmlAttribute(r, "big", int64_t(0)), 3000000000LL);
  EXPECT_EQ(GetXmlAttribute(r, "u", uint16_t(0)), 65535);
  EXPECT_DOUBLE_EQ(GetXmlAttribute(r, "d1", 0.0), 1.5);
  // Here a comma is accepted as the decimal point, unlike the Value conversion, where "1,5"
  // raises.
  EXPECT_DOUBLE_EQ(GetXmlAttribute(r, "d2", 0.0), 2.25);
  EXPECT_DOUBLE_EQ(GetXmlAttribute(r, "d3", 0.0), 1000.0);
  EXPECT_EQ(GetXmlAttribute(TXmlNode(), "i", 7), 7);

  EXPECT_THROW(GetXmlAttribute(r, "bad", false), EXmlError);
  // 3000000000 fits int64 but exceeds the int maximum of 2147483647.
  EXPECT_THROW(GetXmlAttribute(r, "big", 0), EXmlError);           // out of int range
  EXPECT_THROW(GetXmlAttribute(r, "neg", 0u), EXmlError);          // negative into unsigned
  EXPECT_THROW(GetXmlAttribute(r, "u", int8_t(0)), EXmlError);     // out of range
  EXPECT_THROW(GetXmlAttribute(r, "abc", 0.0), EXmlError);
  EXPECT_THROW(GetXmlAttribute(r, "blank", 0), EXmlError);
  // "1.5" is not rounded into an integer; it raises.
  EXPECT_THROW(GetXmlAttribute(r, "d1", 0), EXmlError);
}

// Texts in UTF-16 hold NUL bytes by nature and still load.
TEST(XmlUtils, WideTextsWithNulBytesLoad) {
  TXmlDocument doc;
  std::string error;
  // Each ASCII character is followed by a zero byte, giving UTF-16 little-endian text.
  auto utf16 = [](std::string_view ascii) {
    std::string wide;
    for (char c : ascii) wide += std::string{c, '\0'};
    return wide;
  };
  // FF FE is the UTF-16 little-endian byte order mark.
  EXPECT_TRUE(LoadXmlText(doc, "\xFF\xFE" + utf16("<r/>"), &error)) << error;
  EXPECT_STREQ(doc.document_element().name(), "r");
  // With no BOM, the wide encoding must be recognised from the zero bytes in the declaration.
  EXPECT_TRUE(LoadXmlText(doc, utf16("<?xml version=\"1.0\"?><q/>"), &error)) << error;
  EXPECT_STREQ(doc.document_element().name(), "q");
  // A lone NUL after 8-bit text is refused; the error gives its offset, 4, which is just after
  // "<r/>".
  EXPECT_FALSE(LoadXmlText(doc, std::string("<r/>\0", 5), &error));
  EXPECT_NE(error.find("позиция 4"), std::string::npos) << error;
}

TEST(XmlUtils, BoundedIntegersReadOrNameWhatIsWrong) {
  TXmlDocument doc;
  // Every read uses the range 0 to 0xFFFF and the default 9.
  ASSERT_TRUE(LoadXmlText(doc, "<tag lo=\"0\" hi=\"65535\" over=\"65536\" neg=\"-1\" x=\"12x\" blank=\"\" sp=\" 7 \"/>"));
  TXmlNode tag = doc.document_element();
  struct Case {
    const char* name;
    long long want;  // -2: raises
  } cases[] = {{"lo", 0}, {"hi", 65535}, {"sp", 7}, {"missing", 9}, {"over", -2}, {"neg", -2}, {"x", -2}, {"blank", -2}};
  for (const auto& c : cases) {
    if (c.want != -2) {
      EXPECT_EQ(GetXmlIntAttribute(tag, c.name, 9, 0, 0xFFFF), c.want) << c.name;
      continue;
    }
    try {
      GetXmlIntAttribute(tag, c.name, 9, 0, 0xFFFF);
      ADD_FAILURE() << c.name;
    } catch (const EXmlError& e) {
      // The message is exact: the attribute's raw text, its name and the element name, each in
      // quotes.
      EXPECT_EQ(std::string(e.what()), std::string("Неверное значение \"") + tag.attribute(c.name).value() +
                                           "\" атрибута \"" + c.name + "\" элемента \"tag\"");
    }
  }
  // A null node gives the default, whatever the range.
  EXPECT_EQ(GetXmlIntAttribute(TXmlNode(), "lo", 3, 0, 5), 3);
}

TEST(XmlUtils, SetsAttributesInTheWrittenForms) {
  TXmlDocumentPtr doc = CreateXmlDocument();
  TXmlNode r = doc->append_child("r");
  // Written forms: true as "true", -5 as "-5", 0.1 as "0.1", and the text escaped by the writer.
  SetXmlAttribute(r, "b", true);
  SetXmlAttribute(r, "n", -5);
  SetXmlAttribute(r, "d", 0.1);
  SetXmlAttribute(r, "s", "a<b>&\"c\"");
  SetXmlAttribute(r, "s", std::string("replaced"));  // same name replaces
  // s stays in its first place after d, so setting it again replaces only the value.
  EXPECT_EQ(XmlDocumentText(*doc), "<r b=\"true\" n=\"-5\" d=\"0.1\" s=\"replaced\"/>");
  // Writing to a null node raises instead of doing nothing.
  EXPECT_THROW(SetXmlAttribute(TXmlNode(), "x", 1), EXmlError);
  // "0.1" reads back as the same double.
  EXPECT_DOUBLE_EQ(GetXmlAttribute(r, "d", 0.0), 0.1);
}

TEST(XmlUtils, GetOrAddChildFindsOrAppends) {
  TXmlDocumentPtr doc = CreateXmlDocument();
  TXmlNode root = doc->append_child("root");
  root.append_child("first");
  // The document overload and the node-only overload must find the same child; the first call
  // appends it.
  TXmlNode a = GetOrAddXmlChild(*doc, root, "child");
  TXmlNode b = GetOrAddXmlChild(root, "child");
  EXPECT_EQ(a, b);
  // A new child goes after the existing ones.
  EXPECT_EQ(root.last_child(), a);
  TXmlNode nested = GetOrAddXmlChild(a, "inner");
  // A slash in the name walks down the levels, so "child/inner" finds the nested node.
  EXPECT_EQ(GetOrAddXmlChild(root, "child/inner"), nested);
  EXPECT_EQ(XmlDocumentText(*doc), "<root><first/><child><inner/></child></root>");
  // A null parent raises.
  EXPECT_THROW(GetOrAddXmlChild(TXmlNode(), "x"), EXmlError);
}

}  // namespace
}  // namespace zorvu
