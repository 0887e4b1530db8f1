// The Mercury 230 catalogue: rows per group family, lookups, and the whole catalogue against
// its checked-in dump (tests/golden/catalogues/mercury230.txt; ZORVU_UPDATE_GOLDEN=1 rewrites it).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "drivers/meters/mercury230/Mercury230Catalogue.h"

namespace zorvu {
namespace {

// Shorthand for the catalogue under test; every test here only reads from it.
const TMercuryCatalogue& Cat() { return Mercury230Catalogue(); }

// Sums the rows of each group whose name starts with "Накопленн" (rfind at position 0 is a prefix
// test), and checks that exactly 34 such groups exist.
size_t EnergyRows() {
  size_t rows = 0, groups = 0;
  for (const std::string& group : Cat().ParamsGroups())
    if (group.rfind("Накопленн", 0) == 0) {
      rows += Cat().GroupCount(group);
      ++groups;
    }
  EXPECT_EQ(groups, 34u);
  return rows;
}

TEST(Mercury230Catalogue, RowsPerGroupFamily) {
  EXPECT_EQ(Cat().GroupCount(MERC230_GROUP_CURRENT), 26u);
  EXPECT_EQ(Cat().GroupCount(MERC230_GROUP_FIXED), 46u);
  EXPECT_EQ(Cat().GroupCount(MERC230_GROUP_PARAMS), 73u);
  EXPECT_EQ(Cat().GroupCount(MERC230_GROUP_STATE), 45u);
  EXPECT_EQ(EnergyRows(), 810u);
  EXPECT_EQ(Cat().GroupCount(MERC230_GROUP_TIME), 3u);
  EXPECT_EQ(Cat().GroupCount(MERC230_GROUP_JOURNALS), 590u);
  // The total must equal the seven families added up: 26+46+73+45+810+3+590 = 1593, so a row
  // outside these families would fail here.
  EXPECT_EQ(Cat().Count(), 26u + 46 + 73 + 45 + 810 + 3 + 590);
  // Groups in the order they are built.
  ASSERT_GE(Cat().ParamsGroups().size(), 7u);
  // Only the ends of the build order are pinned: current values first, journals last.
  EXPECT_EQ(Cat().ParamsGroups().front(), MERC230_GROUP_CURRENT);
  EXPECT_EQ(Cat().ParamsGroups().back(), MERC230_GROUP_JOURNALS);
}

TEST(Mercury230Catalogue, Lookups) {
  // A row reaches its request through BlockId, an index into Blocks(); the command, parameter and
  // sub-parameter of that block pin the exchange this journal row is read from.
  const TMercuryParam* row = Cat().FindParam("Журналы.Время №10 возврата за макс предельное допустимое значение частоты сети");
  ASSERT_NE(row, nullptr);
  const TMercuryBlockRequest& block = Cat().Blocks()[row->BlockId];
  EXPECT_EQ(block.Cmd, 0x04);
  EXPECT_EQ(block.Param, 0x2F);
  EXPECT_EQ(block.SubParam, 9);
  EXPECT_EQ(row->Index, 6);
  row = Cat().FindParam("Накопленная энергия за месяц март.R- по тарифу №4, кВар*ч");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(Cat().Blocks()[row->BlockId].Param, 0x33);
  EXPECT_EQ(Cat().Blocks()[row->BlockId].SubParam, 4);
  // Energy marks the block as one of the energy reads.
  EXPECT_TRUE(Cat().Blocks()[row->BlockId].Energy);
  EXPECT_EQ(row->Index, 12);
  row = Cat().FindParam("Накопленная активная энергия прямого направления.A+ потери по фазе №3, кВт*ч");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Index, 8);
  row = Cat().FindParam("Параметры счетчика.Режим управления нагрузкой по тарифу 2");
  ASSERT_NE(row, nullptr);
  // The description can differ from the name; Dump prints it only when it differs.
  EXPECT_EQ(row->Description,
            "Режим управления нагрузкой при контроле превышения лимита энергии по тарифу 2 (0 - вкл; 1 - выкл)");
  // Edge cases: an empty name finds no row, and GetParam rejects -1 and Count() (one past the last
  // index) while 0 is valid.
  EXPECT_EQ(Cat().FindParam(""), nullptr);
  EXPECT_EQ(Cat().GetParam(-1), nullptr);
  EXPECT_EQ(Cat().GetParam(static_cast<int>(Cat().Count())), nullptr);
  EXPECT_NE(Cat().GetParam(0), nullptr);
  const auto list = Cat().GetParamsList(MERC230_GROUP_TIME);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].first, "День");
  EXPECT_EQ(list[1].second->Description, "День недели");
}

// Writes one line per row in index order: group|name|command parameter sub-parameter in hex, " E"
// for energy blocks|Index SubIndex|vType|description. For example, the journal row above prints
// "04 2F 0009".
std::string Dump() {
  std::ostringstream out;
  for (int i = 0; i < static_cast<int>(Cat().Count()); ++i) {
    const TMercuryParam& row = *Cat().GetParam(i);
    const TMercuryBlockRequest& b = Cat().Blocks()[row.BlockId];
    out << fmt::format("{}|{}|{:02X} {:02X} {:04X}{}|{} {}|{}|{}\n", row.Group, row.Name, b.Cmd, b.Param, b.SubParam,
                       b.Energy ? " E" : "", row.Index, row.SubIndex, row.vType,
                       row.Description == row.Name ? "" : row.Description);
  }
  return out.str();
}

TEST(Mercury230Catalogue, MatchesTheCheckedInDump) {
  // ZORVU_SOURCE_DIR is joined by string-literal concatenation, so it has to expand to a string
  // literal.
  const std::string path = ZORVU_SOURCE_DIR "/tests/golden/catalogues/mercury230.txt";
  const std::string dump = Dump();
  // When ZORVU_UPDATE_GOLDEN starts with '1', the dump is written first, so the comparison below
  // then passes. The temporary ofstream is closed at the end of this statement, before the file is
  // reopened for reading.
  if (const char* update = std::getenv("ZORVU_UPDATE_GOLDEN"); update && *update == '1') std::ofstream(path) << dump;
  std::ifstream file(path);
  ASSERT_TRUE(file.good()) << path;
  std::stringstream golden;
  golden << file.rdbuf();
  // EXPECT_TRUE reports only the path on failure, not the two whole dumps.
  EXPECT_TRUE(golden.str() == dump) << "the catalogue differs from " << path;
}

}  // namespace
}  // namespace zorvu
