// The CE303 catalogue against its tables: rows per group, the 168 energy rows made by
// rule, and the checked-in dump (full name, type, index, block command) that a change of
// the catalogue must update. ZORVU_REGENERATE_GOLDEN=1 writes the dump anew.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "drivers/meters2/ce303/Ce303Device.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

std::string Dump(const TIEC61107Device& ADevice) {
  std::string text;
  const auto& list = ADevice.ParamsList();
  for (size_t i = 0; i < list.Count(); ++i) {
    const TIEC61107Param& row = list[i];
    text += fmt::format("{}\t{}\t{}\t{}\n", row.FullName(), row.vType, row.ParamIndex,
                        row.Block ? row.Block->Command() : std::string("-"));
  }
  return text;
}

TEST(Ce303Catalogue, RowsPerGroup) {
  test::TTagFixture fixture;
  auto device = MakeDevice<TCE303Device>();
  std::map<std::string, int> counts;
  const auto& list = device->ParamsList();
  for (size_t i = 0; i < list.Count(); ++i) ++counts[list[i].Group];
  EXPECT_EQ(counts["Информация"], 6);
  EXPECT_EQ(counts["Дата и время"], 11);
  EXPECT_EQ(counts["Параметры сети"], 32);
  int energy = 0;
  for (const TCe303EnergyGroup& group : Ce303EnergyGroups) {
    EXPECT_EQ(counts[group.Group], 24) << group.Group;
    energy += counts[group.Group];
  }
  EXPECT_EQ(energy, 168);
  EXPECT_EQ(device->ParamsGroups().size(), 10u);
  EXPECT_EQ(device->ParamsGroups().front(), "Информация");
  // One block per command: 28 energy commands, DATE_ and TIME_ shared by their rows.
  EXPECT_EQ(device->Blocks().Count(), 6 + 4 + 12 + 28);
  // The editors list a group's rows sorted by name.
  const auto rows = device->GetParamsList("Дата и время");
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows.front().first, "Время");
}

TEST(Ce303Catalogue, MatchesTheCheckedInDump) {
  test::TTagFixture fixture;
  auto device = MakeDevice<TCE303Device>();
  const std::string dump = Dump(*device);
  const std::string path = ZORVU_SOURCE_DIR "/tests/golden/catalogues/ce303.tsv";
  if (const char* regenerate = std::getenv("ZORVU_REGENERATE_GOLDEN"); regenerate && *regenerate == '1') {
    std::ofstream(path, std::ios::binary) << dump;
  }
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path;
  std::stringstream stored;
  stored << file.rdbuf();
  EXPECT_EQ(stored.str(), dump);
}

}  // namespace
}  // namespace zorvu
