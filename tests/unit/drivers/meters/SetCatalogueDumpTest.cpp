// The SET/PSCh/SEB catalogue of every kind against its checked-in dump under
// tests/golden/catalogues/: the literal families row by row, the generated energy groups and
// journals as their group list with row counts plus the expanded rows of one period group and
// one journal. ZORVU_WRITE_GOLDEN=1 rewrites the dumps after a deliberate change.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "drivers/meters/set/SetCatalogue.h"

namespace zorvu {
namespace {

std::string Dump(TDeviceType AKind) {
  const TMercuryCatalogue& cat = SetCatalogue(AKind);
  std::string out;
  auto rows = [&](const std::string& AGroup) {
    for (const auto& [name, row] : cat.GetParamsList(AGroup)) {
      const TMercuryBlockRequest& b = cat.Blocks()[row->BlockId];
      out += fmt::format("  {} | ({}, {}, {}){} | {}.{} | {}\n", name, b.Cmd, b.Param,
                         b.SubParam == 0xFFFF ? std::string("none") : std::to_string(b.SubParam),
                         std::string(b.Energy ? " energy" : "") + (b.PowerThreshHold ? " threshold" : ""), row->Index,
                         row->SubIndex, row->vType);
    }
  };
  for (const std::string& group : cat.ParamsGroups()) {
    out += fmt::format("{} [{}]\n", group, cat.GroupCount(group));
    if (group == SET_GROUP_PARAMS || group == SET_GROUP_FLAGS || group == SET_GROUP_CURRENT ||
        group == SET_GROUP_FIXED || group == SET_GROUP_QUALITY || group == "Энергия за январь" ||
        group == "Энергия текущего тарифа")
      rows(group);
  }
  // One journal: the first record block of the event journals; then that of every excursion
  // journal, which carries the journal's text.
  for (const char* group : {"Журналы событий", "Журналы показателей качества электричества",
                            "Журналы превышения порогов мощности"})
    for (const auto& [name, row] : cat.GetParamsList(group))
      if (name.ends_with(" №1"))
        out += fmt::format("  {} | (9, {}) | {}.{} | {}\n", name, cat.Blocks()[row->BlockId].Param, row->Index,
                           row->SubIndex, row->vType);
  return out;
}

TEST(SetCatalogue, MatchesTheCheckedInDumpOfEveryKind) {
  const bool write = std::getenv("ZORVU_WRITE_GOLDEN") != nullptr;
  for (int kind = dtPSCh405; kind <= dtSeb1TM03; ++kind) {
    SCOPED_TRACE(kind);
    const std::string path = fmt::format("{}/tests/golden/catalogues/set-kind{}.txt", ZORVU_SOURCE_DIR, kind);
    const std::string dump = Dump(static_cast<TDeviceType>(kind));
    if (write) std::ofstream(path) << dump;
    std::ifstream file(path);
    ASSERT_TRUE(file) << path;
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), dump) << "rewrite with ZORVU_WRITE_GOLDEN=1 after a deliberate change";
  }
}

}  // namespace
}  // namespace zorvu
