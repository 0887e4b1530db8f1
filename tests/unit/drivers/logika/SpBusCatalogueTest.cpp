// The compiled-in SPbus catalogues: row counts per model and section, the checked-in dumps,
// and the lookups the driver and the editors use.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "drivers/logika/SpBusCatalogue.h"

namespace zorvu {
namespace {

// Returns the catalogue of the model registered for AType and records a test failure when no model
// is found.
const TSpBusCatalogue& Catalogue(TDeviceType AType) {
  const TSpBusModel* model = FindSpBusModel(AType);
  EXPECT_NE(model, nullptr);
  return TSpBusCatalogue::Of(*model);
}

// One expected tally for a model and section: Whole counts rows of that kind with ParamIndex -1,
// Elements counts rows of that kind with any other index.
struct TSectionCount {
  TDeviceType Type;
  TSpChannelType Kind;
  size_t Whole, Elements;
};

// Each row of each listed model falls into the Whole or Elements bucket of its section. The
// per-model sums must then equal the full row counts. For SPT961_1, 51+783+6+31+11+12+43+91 =
// 1028, and for SPG761, 39+831+8+0+57+170 = 1105. So the listed sections cover every row, and no
// row of either model has an unlisted kind.
TEST(SpBusCatalogueTest, RowCountsPerModelAndSection) {
  const TSectionCount counts[] = {
      {dtSPT961_1, spSystem, 51, 783}, {dtSPT961_1, spAdd, 6, 31}, {dtSPT961_1, spMain, 11, 12},
      {dtSPT961_1, spPipe, 43, 91},    {dtSPG761, spSystem, 39, 831}, {dtSPG761, spConsumer, 8, 0},
      {dtSPG761, spPipe, 57, 170},
  };
  std::map<TDeviceType, size_t> totals;
  for (const TSectionCount& c : counts) {
    size_t whole = 0, elements = 0;
    // FindSpBusModel is dereferenced directly here, so every type in counts must have a registered
    // model.
    for (const TSpBusParam& row : FindSpBusModel(c.Type)->Rows)
      if (row.ChannelType == c.Kind) ++(row.ParamIndex == -1 ? whole : elements);
    EXPECT_EQ(whole, c.Whole) << c.Type << " kind " << int(c.Kind);
    EXPECT_EQ(elements, c.Elements) << c.Type << " kind " << int(c.Kind);
    // totals only adds up the listed kinds, which is what makes the comparison with Rows.size()
    // below meaningful.
    totals[c.Type] += whole + elements;
  }
  EXPECT_EQ(FindSpBusModel(dtSPT961_1)->Rows.size(), 1028u);
  EXPECT_EQ(FindSpBusModel(dtSPG761)->Rows.size(), 1105u);
  EXPECT_EQ(totals[dtSPT961_1], 1028u);
  EXPECT_EQ(totals[dtSPG761], 1105u);
}

// The compiled tables are the checked-in dumps, row for row.
TEST(SpBusCatalogueTest, TablesMatchTheGoldenDumps) {
  // Each registered model is rendered in the dump format and compared, byte for byte, with
  // tests/golden/catalogues/<Keyword>.txt. Any change to a table therefore needs the same change
  // in its dump file.
  for (const TSpBusModel* model : SpBusModels()) {
    // The path is built from ZORVU_SOURCE_DIR, so the files are found whatever the working
    // directory of the test run.
    std::ifstream file(std::string(ZORVU_SOURCE_DIR) + "/tests/golden/catalogues/" + model->Keyword + ".txt");
    ASSERT_TRUE(file) << model->Keyword;
    std::ostringstream dump;
    // The dump has two header lines, then one tab-separated line per row in table order. A seventh
    // column "secret" is added only for rows with Secret set.
    dump << "# " << model->Keyword << " " << model->Caption << ": " << model->Rows.size() << " rows\n"
         << "# param\tindex\tlabel\tdescription\taccess\tkind\tvtype\n";
    for (const TSpBusParam& row : model->Rows)
      dump << row.Param << '\t' << row.ParamIndex << '\t' << row.Name << '\t' << row.Description << '\t'
           << (row.ReadOnly ? 1 : 0) << '\t' << int(row.ChannelType) << '\t' << row.vType
           << (row.Secret ? "\tsecret" : "") << '\n';
    std::stringstream golden;
    // Reading through rdbuf takes the file whole, so the comparison also covers blank lines and
    // the final newline.
    golden << file.rdbuf();
    EXPECT_EQ(dump.str(), golden.str()) << model->Keyword;
  }
}

// Every row of every model must have description text; a failure names the row by its Name.
TEST(SpBusCatalogueTest, EveryRowHasADescription) {
  for (const TSpBusModel* model : SpBusModels())
    for (const TSpBusParam& row : model->Rows) EXPECT_STRNE(row.Description, "") << row.Name;
}

TEST(SpBusCatalogueTest, Spt961Mod12Lookups) {
  // FindParam looks up whole-parameter rows and accepts negative parameter numbers such as -2. It
  // returns null when no whole row exists, as for 28. FindSubParam with index -1 also returns
  // null, because -1 is not an element index.
  const TSpBusCatalogue& c = Catalogue(dtSPT961_1);
  EXPECT_STREQ(c.Model().Caption, "СПТ 961 мод. 1,2");
  ASSERT_NE(c.FindParam(-2), nullptr);
  EXPECT_STREQ(c.FindParam(-2)->Name, "0-2 serial");
  EXPECT_EQ(c.FindParam(28), nullptr);
  EXPECT_EQ(c.FindSubParam(32, -1), nullptr);
  // Maps a parameter number to its number of element rows. Parameter 45 has 99 elements, named
  // 045нн00 through 045нн98, so its indices run from 0 to 98.
  const std::map<int32_t, size_t> subs = {{45, 99}, {13, 100}, {38, 9}, {312, 3}, {32, 10}};
  for (const auto& [param, count] : subs) EXPECT_EQ(c.GetSubParamsList(param).size(), count) << param;
  EXPECT_EQ(c.GetSubParamsList(45).front().second->Name, std::string("045нн00"));
  EXPECT_EQ(c.GetSubParamsList(45).back().second->Name, std::string("045нн98"));
  // Each GetSubParamsList entry pairs a label of the form "<name> - <description>" with its row.
  // GetParamsList entries use the parameter number followed by " - " and the description.
  EXPECT_EQ(c.GetSubParamsList(312)[1].first, "312н01(У2г) - Значение ширины зоны гистерезиса для уставки ");
  EXPECT_EQ(c.GetSubParamsList(32).back().second->Name, std::string("032н09(IОПР)"));
  // These sizes match the Whole counts in RowCountsPerModelAndSection. A kind with no rows, such
  // as spConsumer here, gives an empty list.
  const std::map<TSpChannelType, size_t> kinds = {{spSystem, 51}, {spAdd, 6}, {spMain, 11}, {spPipe, 43}, {spConsumer, 0}};
  for (const auto& [kind, count] : kinds) EXPECT_EQ(c.GetParamsList(kind).size(), count) << int(kind);
  EXPECT_EQ(c.GetParamsList(spAdd).front().first, "032 - Описание  1-го датчика с токовым выходным сигналом");
  // Channel counts are given per kind and are independent of the row counts: spSystem has 51 rows
  // but 0 channels.
  const std::map<TSpChannelType, int32_t> channels = {{spSystem, 0}, {spAdd, 16}, {spMain, 6}, {spPipe, 12}, {spConsumer, 0}, {spReg, 0}};
  for (const auto& [kind, count] : channels) EXPECT_EQ(c.GetChannelsCount(kind), count) << int(kind);
  // Element coverage differs from one parameter to another: 33 has no element 5, while 34 has an
  // element 9.
  EXPECT_EQ(c.FindSubParam(33, 5), nullptr);
  EXPECT_NE(c.FindSubParam(34, 9), nullptr);
  ASSERT_NE(c.FindSubParam(115, 3), nullptr);
  EXPECT_STREQ(c.FindSubParam(115, 3)->Name, "115н03(Огр3)");
  // Access is set row by row, so elements of different parameters can be writable or read-only.
  EXPECT_FALSE(c.FindSubParam(115, 3)->ReadOnly);
  EXPECT_TRUE(c.FindSubParam(94, 5)->ReadOnly);
  EXPECT_TRUE(c.FindParam(340)->ReadOnly);
  // Latin I next to Cyrillic н, byte for byte.
  EXPECT_STREQ(c.FindSubParam(32, 0)->Name, "032\xd0\xbd" "00(IВКЛ)");
  // The channel list holds four (label, kind) pairs in a fixed order, and entry 2 is the spMain
  // one.
  const auto list = c.GetChannelsList();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[2].first, "Магистраль");
  EXPECT_EQ(list[2].second, spMain);
}

TEST(SpBusCatalogueTest, Spg761Lookups) {
  // SPG761 has no spAdd or spMain rows, but it has 8 whole consumer rows. The elements of 34 begin
  // at 3, and 13 has 99 elements ending at 013н98, while 45 has 100.
  const TSpBusCatalogue& c = Catalogue(dtSPG761);
  EXPECT_STREQ(c.Model().Caption, "СПГ 761");
  EXPECT_TRUE(c.GetParamsList(spAdd).empty());
  EXPECT_TRUE(c.GetParamsList(spMain).empty());
  EXPECT_EQ(c.GetParamsList(spConsumer).size(), 8u);
  for (int32_t param : {34, 109, 110, 113}) EXPECT_EQ(c.FindSubParam(param, 2), nullptr) << param;
  ASSERT_NE(c.FindSubParam(34, 3), nullptr);
  EXPECT_STREQ(c.FindSubParam(34, 3)->Name, "034н03(PбВМ)");
  EXPECT_EQ(c.GetSubParamsList(45).size(), 100u);
  EXPECT_EQ(c.GetSubParamsList(13).size(), 99u);
  EXPECT_STREQ(c.GetSubParamsList(13).back().second->Name, "013н98");
  EXPECT_EQ(c.GetChannelsCount(spPipe), 3);
  EXPECT_EQ(c.GetChannelsCount(spConsumer), 2);
  EXPECT_EQ(c.GetChannelsCount(spSystem), 0);
  EXPECT_TRUE(c.FindParam(99)->ReadOnly);
}

}  // namespace
}  // namespace zorvu
