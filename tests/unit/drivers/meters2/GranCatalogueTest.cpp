// The Gran СС-101 and СС-301 catalogues against the checked-in dump (full name, type,
// index, block as command.code.offset.tariff) that a change of a catalogue must update.
// ZORVU_REGENERATE_GOLDEN=1 writes the dump anew.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "drivers/meters2/gran/GranDevice.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

std::string Dump(const TGranElectro& ADevice) {
  std::string text;
  for (const auto& param : ADevice.Params())
    text += fmt::format("{}\t{}\t{}\t{}\n", param->FullName(), param->vType(), param->Index(),
                        param->ReadBlock() ? param->ReadBlock()->Name() : std::string("-"));
  return text;
}

TEST(GranCatalogue, MatchesTheCheckedInDump) {
  test::TTagFixture fixture;
  auto g101 = MakeDevice<TGran101>();
  auto g301 = MakeDevice<TGran301>();
  const std::string dump = "# СС-101\n" + Dump(*g101) + "# СС-301\n" + Dump(*g301);
  const std::string path = ZORVU_SOURCE_DIR "/tests/golden/catalogues/gran.tsv";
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
