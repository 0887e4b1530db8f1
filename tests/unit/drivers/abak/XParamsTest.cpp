// The register map: the built-in map's entries, the format rules on small maps, the folder
// of maps and the choice of a map for a new device.
#include <gtest/gtest.h>

#include <filesystem>

#include "drivers/abak/XParams.h"
#include "drivers/abak/XParamsList.h"
#include "tests/unit/drivers/abak/AbakTestSupport.h"

namespace zorvu {
namespace {

// Wraps groups in root and device, with the root's version set to 5 unless given.
std::string Map(const std::string& ABody, const std::string& AVersion = "5") {
  return "<?xml version=\"1.0\"?><root version=\"" + AVersion + "\"><device>" + ABody + "</device></root>";
}

// Null when the text does not build; AError, when given, gets the reason.
std::unique_ptr<TXParams> Parse(const std::string& AText, std::string* AError = nullptr) {
  return ParseXParamsText(AText, AError);
}

struct TBuiltInRow {
  const char* Tag;
  uint16_t Address;
  uint16_t Type;
  uint16_t Point;
};

TEST(XParamsBuiltIn, EntriesTheDriverNeedsStandWhereTheDeviceKeepsThem) {
  std::unique_ptr<TXParams> map = Parse(std::string(BuiltInXParamsText()));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->Version(), 42);
  EXPECT_FALSE(map->Complete());
  const TBuiltInRow rows[] = {
      {"P_VAL_LINE_1", 1, varSingle, 6},  {"P_VAL_LINE_3", 801, varSingle, 6}, {"P_VAL_LINE_12", 4401, varSingle, 6},
      {"CONTRACTHOUR", 10631, varWord, 0}, {"HOUR", 10632, varWord, 0},        {"MINUTE", 10633, varWord, 0},
      {"SECOND", 10634, varWord, 0},       {"YEAR", 10635, varWord, 0},        {"MONTH", 10636, varWord, 0},
      {"DAY", 10637, varWord, 0},          {"ARCH_DAY", 10801, varWord, 0},    {"ARCH_TYPELOG", 10806, varWord, 0},
      {"ARCH_READFLAG", 10810, varWord, 0}, {"ARCH_VALID", 10812, varWord, 0}, {"ARCH_PARAM0", 10813, varDouble, 6},
      {"ARCH_PARAM21", 10897, varDouble, 6},
  };
  for (const TBuiltInRow& row : rows) {
    SCOPED_TRACE(row.Tag);
    TXParam* param = map->GetParam(row.Tag);
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->Address(), row.Address);
    EXPECT_EQ(param->ParamType(), row.Type);
    EXPECT_EQ(param->Point(), row.Point);
  }
  EXPECT_EQ(map->GetParam("P_VAL_LINE"), nullptr);  // only with its line's number
  EXPECT_EQ(map->GetParam("p_val_line_1"), nullptr);
  TXParam* typelog = map->GetParam("ARCH_TYPELOG");
  // A value with an option gives that option's caption; one without comes back unchanged.
  EXPECT_EQ(typelog->GetValue(Value(uint16_t{2})).AsString(), "Суточный");
  EXPECT_EQ(typelog->GetValue(Value(uint16_t{9})), Value(uint16_t{9}));
  // Every line has its own objects, captions in Russian.
  EXPECT_EQ(map->GetParam("P_VAL_LINE_1")->Parent()->Parent()->Caption(), "Линия 1");
  EXPECT_NE(map->GetParam("P_VAL_LINE_1")->Parent(), map->GetParam("P_VAL_LINE_2")->Parent());
  EXPECT_EQ(map->GetParam("P_VAL_LINE_1")->Name(), "Давление");
}

TEST(XParamsFormat, AddressesTypesAndNamesFollowTheGroupRules) {
  // Template tpl lends its subgroup to the mgroup with typebase tpl, whose tagprefx X and objnum 2
  // turn A into XA_2. The address forms work like this: ++n adds the group base and the subgroup
  // base, +n adds the group base only, and a bare number is absolute.
  const std::string body =
      "<tpl><msubgroup regsubbase=\"+10\">"
      "<param tag=\"A\"><address>++2</address><type>ulong</type></param>"
      "<param tag=\"B\"><address>+3</address><type>bmask</type><point>8</point></param>"
      "<param tag=\"C\"><address>500</address><type>string</type><point>10</point></param>"
      "<param tag=\"D\" readonly=\"\"><address>++0</address><type>bmask</type><point>1</point></param>"
      "</msubgroup></tpl>"
      "<mgroup regbase=\"100\" objnum=\"2\" tagprefx=\"X\" typebase=\"tpl\"/>"
      "<mgroup regbase=\"200\"><msubgroup><param tag=\"E\"><address>++7</address><type>int</type></param></msubgroup>"
      "<msubgroup regsubbase=\"7\"><param tag=\"F\"><address>++1</address></param></msubgroup>"
      "<msubgroup regsubbase=\"+x\"><param tag=\"G\"><address>++1</address></param>"
      "<param tag=\"G\"><address>++2</address></param></msubgroup></mgroup>"
      "<mgroup regbase=\"65535\"><msubgroup regsubbase=\"+0\"><param tag=\"H\"><address>++2</address></param>"
      "</msubgroup></mgroup>";
  std::unique_ptr<TXParams> map = Parse(Map(body));
  ASSERT_TRUE(map);
  // XA_2 is 100 + 10 + 2 = 112, XB_2 is 100 + 3 = 103, and XD_2 is 100 + 10 + 0 = 110. A subgroup
  // with no regsubbase gives E just 7, and regsubbase 7 gives F 8. The unreadable +x falls back to
  // the group base, so G is 200 + 1 = 201. H is 65535 + 0 + 2, which wraps to 1. No type gives
  // varWord, as int does, and readonly counts when present, even empty.
  struct TRow {
    const char* Tag;
    uint16_t Address;
    uint16_t Type;
    int Size;
    bool ReadOnly;
  } rows[] = {
      {"XA_2", 112, varLongWord, 2, false}, {"XB_2", 103, varBoolean, 1, false}, {"XC_2", 500, varOleStr, 10, false},
      {"XD_2", 110, varBoolean, 1, true},   {"E", 7, varWord, 1, false},          {"F", 8, varWord, 1, false},
      {"G", 201, varWord, 1, false},        {"H", 1, varWord, 1, false},  // 16-bit sum
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Tag);
    TXParam* param = map->GetParam(row.Tag);
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->Address(), row.Address);
    EXPECT_EQ(param->ParamType(), row.Type);
    EXPECT_EQ(param->DataSize(), row.Size);
    EXPECT_EQ(param->ReadOnly(), row.ReadOnly);
  }
  // The first of two parameters of one tag name wins.
  EXPECT_EQ(map->GetParam("G")->Address(), 201);
  // The template is not a group: only the three mgroups count, and an index past the end gives
  // null.
  EXPECT_EQ(map->Groups().Count(), 3);
  EXPECT_EQ(map->Groups().GetItem(3), nullptr);
  // The subgroup with +x keeps both G entries even though lookup returns only the first; XA_2 is
  // not among them.
  EXPECT_EQ(map->Groups().GetItem(1)->SubGroups().GetItem(2)->Params().Count(), 2);
  EXPECT_EQ(map->Groups().GetItem(1)->SubGroups().GetItem(2)->Params().IndexOf(map->GetParam("XA_2")), -1);
}

TEST(XParamsFormat, WindowsCyrillicTextIsReadByItsDeclaration) {
  const std::string utf8 =
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?><root version=\"9\"><device>"
      "<mgroup caption=\"Линия\"><msubgroup caption=\"Текущие\"><param tag=\"T\"><pName>Температура</pName>"
      "<address>3</address><type>float</type><options><option caption=\"Ноль\" value=\"0\"/></options></param>"
      "</msubgroup></mgroup></device></root>";
  std::string text;
  for (size_t i = 0; i < utf8.size(); ++i) {  // UTF-8 Cyrillic (U+0410..U+044F) to windows-1251
    const auto c = static_cast<unsigned char>(utf8[i]);
    // Lead bytes 0xD0 and 0xD1 start the two-byte UTF-8 forms of U+0410 to U+044F; every other
    // byte is copied.
    if ((c == 0xD0 || c == 0xD1) && i + 1 < utf8.size()) {
      // Five bits from the lead byte and six from the next give the code point. 'Л' is D0 9B, so
      // 0x10 << 6 | 0x1B = 0x41B.
      const unsigned code = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
      // windows-1251 puts U+0410 to U+044F at 0xC0 to 0xFF in order, so 0x41B becomes 0xDB.
      text += static_cast<char>(0xC0 + (code - 0x410));
    } else {
      text += static_cast<char>(c);
    }
  }
  std::unique_ptr<TXParams> map = Parse(text);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->Version(), 9);
  // The names come out in UTF-8, so the parser converted the text by its declared encoding.
  EXPECT_EQ(map->GetParam("T")->Name(), "Температура");
  EXPECT_EQ(map->Groups().GetItem(0)->Caption(), "Линия");
  // The option's value 0 matches a float zero of the param's type.
  EXPECT_EQ(map->GetParam("T")->GetValue(Value(0.0f)).AsString(), "Ноль");
}

TEST(XParamsFormat, TextsThatDoNotBuildAreRefusedAndOddDocumentsGiveEmptyMaps) {
  // Any bad number, an option value that does not fit the param's type, or a missing option
  // template refuses the whole text. A document without device, or whose root element is not named
  // root, still builds with version 0, and only the latter reads its groups.
  struct TRow {
    const char* Name;
    std::string Text;
    bool Builds;
    int Groups;
  } rows[] = {
      {"address no number", Map("<mgroup><msubgroup><param tag=\"A\"><address>x1</address></param></msubgroup></mgroup>"),
       false, 0},
      {"point no number",
       Map("<mgroup><msubgroup><param tag=\"A\"><address>1</address><point>p</point></param></msubgroup></mgroup>"), false,
       0},
      {"option not of the type",
       Map("<mgroup><msubgroup><param tag=\"A\"><address>1</address><options><option value=\"abc\"/></options>"
           "</param></msubgroup></mgroup>"),
       false, 0},
      {"missing option template",
       Map("<mgroup><msubgroup><param tag=\"A\" optypebase=\"nosuch\"><address>1</address></param></msubgroup></mgroup>"),
       false, 0},
      {"no device element", "<root version=\"7\"><mgroup/></root>", true, 0},
      {"version read only from root", "<base version=\"7\"><device><mgroup/></device></base>", true, 1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::string error;
    std::unique_ptr<TXParams> map = Parse(row.Text, &error);
    EXPECT_EQ(static_cast<bool>(map), row.Builds);
    if (!map) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(map->Version(), 0);
    EXPECT_EQ(map->Groups().Count(), row.Groups);
  }
}

class XParamsFolderTest : public ::testing::Test {
 protected:
  test::TAbakDataFolder FData;
};

TEST_F(XParamsFolderTest, VersionsAreListedHighestFirstAndTheNewestIsLoaded) {
  // Of these five files the list takes versions 57, 42 and 7; notes.xml and the .txt file are not
  // listed.
  FData.Write("xparams_42.xml", Map("<mgroup/>", "42"));
  FData.Write("xparams_57.xml", Map("<mgroup/><mgroup/>", "57"));
  FData.Write("notes.xml", Map("", "3"));
  FData.Write("map7.xml", Map("", "7"));
  FData.Write("xparams_9.txt", Map("", "9"));
  RefreshXParamsList(false);
  TXParamsList& list = XParamsList();
  ASSERT_EQ(list.VersCount(), 3);
  EXPECT_EQ(list.GetVersion(0), 57u);
  EXPECT_EQ(list.GetVersion(1), 42u);
  EXPECT_EQ(list.GetVersion(2), 7u);
  TXParams* newest = GetNewestXParams();
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->Version(), 57);
  EXPECT_EQ(newest->Path(), FData.Folder() + "/xparams_57.xml");
  EXPECT_TRUE(FData.Log().WaitFor("Загрузка базы данных параметров ИВК Абак+: " + newest->Path()));
  // map7.xml is listed, but version 7 is looked for under its own file name.
  EXPECT_EQ(GetXParamsByVersion(7), nullptr);
  EXPECT_EQ(GetXParamsByVersion(57), newest);
  // Listing loads nothing: only the newest, asked for above, is held, and the lookup of 57 returns
  // it again.
  EXPECT_EQ(list.Count(), 1);
}

TEST_F(XParamsFolderTest, AMapThatDoesNotBuildIsLoggedAndNotKept) {
  FData.Write("xparams_3.xml",
              Map("<mgroup><msubgroup><param tag=\"A\"><address>x</address></param></msubgroup></mgroup>", "3"));
  FData.Write("xparams_4.xml", "this is no XML");
  // A file that does not build is logged, left on disk and yields null; text that is no XML at all
  // gives an empty map instead.
  EXPECT_EQ(GetXParamsByVersion(3), nullptr);
  EXPECT_TRUE(FData.Log().WaitFor("Ошибка при загрузке базы параметров ИВК Абак+: "));
  EXPECT_TRUE(std::filesystem::exists(FData.Folder() + "/xparams_3.xml"));
  TXParams* empty = GetXParamsByVersion(4);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Version(), 0);
  EXPECT_EQ(empty->Groups().Count(), 0);
}

TEST_F(XParamsFolderTest, AFileWhoseRootVersionDiffersFromItsNameIsLoadedOnce) {
  // The name says 57 and the root says 42. The map is found under 57 though its version reads 42,
  // and repeat lookups reuse it without loading or logging again.
  FData.Write("xparams_57.xml", Map("<mgroup/>", "42"));
  TXParams* first = GetXParamsByVersion(57);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Version(), 42);
  EXPECT_EQ(GetXParamsByVersion(57), first);
  EXPECT_EQ(GetXParamsByVersion(57), first);
  EXPECT_EQ(XParamsList().Count(), 1);
  EXPECT_TRUE(FData.Log().WaitFor("версия в файле 42 не совпадает"));
  EXPECT_EQ(FData.Log().Count("Загрузка базы данных параметров"), 1);
  EXPECT_EQ(FData.Log().Count("не совпадает с номером"), 1);
}

TEST_F(XParamsFolderTest, AnEmptyFolderGetsTheBuiltInMapWrittenUnchanged) {
  // With no map in the folder, the built-in text is written there as xparams_42.xml and loaded
  // from that file.
  TXParams* map = EnsureXParams();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->Version(), 42);
  const std::string file = FData.Folder() + "/xparams_42.xml";
  EXPECT_EQ(map->Path(), file);
  EXPECT_EQ(testing::ReadTextFile(file), std::string(BuiltInXParamsText()));
  EXPECT_TRUE(FData.Log().WaitFor("Проверка наличия файла xparams"));
  EXPECT_EQ(FData.Log().Count("Cоздание директории - \"" + FData.Folder() + "\""), 1);
  // A second device takes the same map.
  EXPECT_EQ(EnsureXParams(), map);
}

TEST_F(XParamsFolderTest, AFolderThatCannotHoldMapsStillGivesTheBuiltInMap) {
  std::filesystem::create_directories(FData.Root() + "/Zorvu");
  // A plain file takes the folder's path, so no map can be written there; the built-in map is
  // still returned, and the same one each call.
  std::ofstream(FData.Folder()) << "a file where the folder should be";
  TXParams* map = EnsureXParams();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->Version(), 42);
  ASSERT_NE(map->GetParam("HOUR"), nullptr);
  EXPECT_TRUE(FData.Log().WaitFor("используется встроенная база параметров"));
  EXPECT_EQ(EnsureXParams(), map);
}

}  // namespace
}  // namespace zorvu
