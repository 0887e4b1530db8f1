// The Mercury 200, 203 and 206 catalogues: rows per kind and per group, the lookups, the
// spellings kept byte for byte, and the checked-in dumps (tests/golden/catalogues/
// mercury20N.txt; ZORVU_UPDATE_GOLDEN=1 rewrites them).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "drivers/meters/mercury200/Mercury200Catalogue.h"

namespace zorvu {
namespace {

// std::map::operator[] starts an unseen group at zero, so a group with no rows reads as 0 in the
// checks below.
std::map<std::string, size_t> RowsPerGroup(const TMerc200Catalogue& ACatalogue) {
  std::map<std::string, size_t> counts;
  for (const TMerc200Param& row : ACatalogue.Rows) ++counts[row.Group];
  return counts;
}

TEST(Mercury200Catalogue, RowsPerKindAndGroup) {
  struct TCase {
    TMerc200Kind Kind;
    // Total rows, number of groups, and the rows expected in the common-parameters and
    // tariff-accumulator groups.
    size_t Rows, Groups, Common, Tariffs;
  } cases[] = {
      {TMerc200Kind::M200, 2426, 19, 11, 5},
      {TMerc200Kind::M203, 2742, 23, 35, 6},
      {TMerc200Kind::M206, 2799, 24, 36, 10},
  };
  for (const TCase& c : cases) {
    const TMerc200Catalogue& cat = Merc200Catalogue(c.Kind);
    SCOPED_TRACE(int(c.Kind));
    EXPECT_EQ(cat.Rows.size(), c.Rows);
    // The index holds one entry per row and the same number of groups as the Groups list.
    EXPECT_EQ(cat.Index.Count(), c.Rows);
    EXPECT_EQ(cat.Groups.size(), c.Groups);
    EXPECT_EQ(cat.Index.Groups().size(), c.Groups);
    auto counts = RowsPerGroup(cat);
    EXPECT_EQ(counts["Общие параметры"], c.Common);
    EXPECT_EQ(counts["Тарифные аккумуляторы"], c.Tariffs);
    EXPECT_EQ(counts["Срезы энергий по месяцам"], 52u);
    EXPECT_EQ(counts["Календарь"], 10u);
    EXPECT_EQ(counts["Первая половина таблицы празничных дней"], 16u);
    size_t zones = 0;
    // The twelve month zone groups are found by building their names with Merc200MonthName. A
    // misspelt month adds 0 and fails the total of 2304.
    for (int m = 1; m <= 12; ++m) zones += counts[fmt::format("Тарифные зоны на {} месяц", Merc200MonthName(m))];
    EXPECT_EQ(zones, 2304u);
    // count() is used because operator[] would insert the group and make it present. M200 has no
    // maximums group, and only M206 has monthly reactive energy slices.
    EXPECT_EQ(counts.count("Максимумы"), c.Kind == TMerc200Kind::M200 ? 0u : 1u);
    EXPECT_EQ(counts.count("Срезы реактивных энергий по месяцам"), c.Kind == TMerc200Kind::M206 ? 1u : 0u);
    // Every row's blocks exist and carry its commands.
    for (const TMerc200Param& row : cat.Rows) {
      // Block numbers are 1-based and 0 means no block, hence the zero check and the index minus
      // one. ASSERT_LE stops before an out-of-range read.
      if (row.ReadBlock) {
        ASSERT_LE(row.ReadBlock, cat.Blocks.size());
        EXPECT_EQ(cat.Blocks[row.ReadBlock - 1].Cmd, row.ReadCmd) << row.Name;
      }
      if (row.WriteBlock) {
        ASSERT_LE(row.WriteBlock, cat.Blocks.size());
        EXPECT_EQ(cat.Blocks[row.WriteBlock - 1].Cmd, row.WriteCmd) << row.Name;
      }
    }
  }
  const auto& m203 = Merc200Catalogue(TMerc200Kind::M203).Groups;
  // Groups keep their order: the seventeenth group of M203 is the tariff limits, and the last is
  // the open/close event buffer.
  EXPECT_EQ(m203[16], "Потарифные лимиты");
  EXPECT_EQ(m203.back(), "Буфер событий откр/закр");
}

TEST(Mercury200Catalogue, LookupsAndSpellings) {
  const TMerc200Catalogue& cat = Merc200Catalogue(TMerc200Kind::M203);
  // Keys are the group name, a dot, then the row name.
  const TMerc200Param* hour = cat.Index.FindParam("Календарь.Часы");
  ASSERT_NE(hour, nullptr);
  EXPECT_EQ(hour->Index, 1);
  EXPECT_EQ(hour->WriteCmd, 0x02);
  // Lookup is exact: the same key in lower case finds nothing, and an unknown group gives an empty
  // list.
  EXPECT_EQ(cat.Index.FindParam("календарь.часы"), nullptr);
  EXPECT_TRUE(cat.Index.GetParamsList("Нет такой группы").empty());
  // The calendar rows share one read and one write block; the weekday only reads.
  const TMerc200Param* weekday = cat.Index.FindParam("Календарь.День недели");
  ASSERT_NE(weekday, nullptr);
  EXPECT_EQ(weekday->ReadBlock, hour->ReadBlock);
  // WriteBlock 0 means the row has no write block.
  EXPECT_EQ(weekday->WriteBlock, 0);

  const TMerc200Param* march = cat.Index.FindParam("Тарифные зоны на март месяц.Номер тарифа пятница-1");
  const TMerc200Param* december = cat.Index.FindParam("Тарифные зоны на декабрь месяц.Час смены тарифа зоны праздник-8");
  ASSERT_NE(march, nullptr);
  ASSERT_NE(december, nullptr);
  EXPECT_EQ(march->SubCmd, 0x35);
  EXPECT_EQ(december->SubCmd, 0xC7);
  EXPECT_EQ(december->Index, 14);

  // A Latin C and a Latin c where the meter's tables have them; a tab in the opto text.
  EXPECT_NE(cat.Index.FindParam("Общие параметры.C\xD0\xB5рийный номер"), nullptr);
  EXPECT_NE(cat.Index.FindParam("Буфер событий вкл/выкл.Со" "c" "тояние №64"), nullptr);
  const TMerc200Param* opto = cat.Index.FindParam("Общие параметры.Функция выходного оптрона");
  ASSERT_NE(opto, nullptr);
  EXPECT_NE(opto->Description.find("3 -\tуправление нагрузкой"), std::string::npos);
  // Reset commands only write, each on a block of its own.
  const TMerc200Param* reset = cat.Index.FindParam("Максимумы.Сброс мощн пер");
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->Access, maWrite);
  // ReadBlock 0 on a row that can only be written.
  EXPECT_EQ(reset->ReadBlock, 0);
  EXPECT_EQ(reset->SubCmd, 2);
  EXPECT_EQ(Merc200DayName(9), std::string("праздник"));
  // Month 0 is accepted and yields the December name.
  EXPECT_EQ(Merc200MonthName(0), std::string("декабрь"));
}

std::string Dump(const TMerc200Catalogue& ACatalogue) {
  std::ostringstream out;
  for (const std::string& group : ACatalogue.Groups) out << "# " << group << "\n";
  for (const TMerc200Param& row : ACatalogue.Rows)
    out << fmt::format("{}|{}|{:02X} {:02X} {:02X}|{} {}|{} {}|r{} w{}|{}\n", row.Group, row.Name, row.ReadCmd,
                       row.WriteCmd, row.SubCmd, row.Index, row.BitIndex, row.VType, "FRW"[row.Access], row.ReadBlock,
                       row.WriteBlock, row.Description == row.Name ? "" : row.Description);
  return out.str();
}

TEST(Mercury200Catalogue, MatchesTheCheckedInDumps) {
  const std::pair<TMerc200Kind, const char*> kinds[] = {
      {TMerc200Kind::M200, "mercury200"}, {TMerc200Kind::M203, "mercury203"}, {TMerc200Kind::M206, "mercury206"}};
  for (auto [kind, stem] : kinds) {
    const std::string path = fmt::format("{}/tests/golden/catalogues/{}.txt", ZORVU_SOURCE_DIR, stem);
    const std::string dump = Dump(Merc200Catalogue(kind));
    // With the variable starting with '1', the dump overwrites the file first. The temporary
    // ofstream closes at the end of that statement, so the read below sees the new text and
    // passes.
    if (const char* update = std::getenv("ZORVU_UPDATE_GOLDEN"); update && *update == '1') std::ofstream(path) << dump;
    std::ifstream file(path);
    ASSERT_TRUE(file.good()) << path;
    std::stringstream golden;
    golden << file.rdbuf();
    // A plain bool check keeps the failure message to the path instead of printing both dumps.
    EXPECT_TRUE(golden.str() == dump) << "the catalogue differs from " << path;
  }
}

}  // namespace
}  // namespace zorvu
