// The UPI parameter names and counter groups against the checked-in dump, which a change of
// the tables must update (ZORVU_REGENERATE_GOLDEN=1 writes it anew), and their counts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "drivers/meters2/upi/UpiCatalogue.h"

namespace zorvu {
namespace {

TEST(UpiCatalogue, MatchesTheCheckedInDump) {
  std::string dump = "# current values\n";
  size_t params = 0;
  for (unsigned n = 1; !upi::CurrentParamName(n).empty(); ++n, ++params)
    dump += fmt::format("{}\t{}\n", n, upi::CurrentParamName(n));
  dump += "# counter groups\n";
  for (const auto& row : upi::CounterGroups) dump += fmt::format("{}\t{}\t{}\n", row.Name, row.Command, row.ParamIndex);
  EXPECT_EQ(params, 64u);
  EXPECT_EQ(std::size(upi::CounterGroups), 7u);
  const std::string path = ZORVU_SOURCE_DIR "/tests/golden/catalogues/upi.tsv";
  if (const char* regenerate = std::getenv("ZORVU_REGENERATE_GOLDEN"); regenerate && *regenerate == '1')
    std::ofstream(path, std::ios::binary) << dump;
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path;
  std::stringstream stored;
  stored << file.rdbuf();
  EXPECT_EQ(stored.str(), dump);
}

}  // namespace
}  // namespace zorvu
