// The Gran СС-101 and СС-301 catalogues against the checked-in dump (full name, type,
// index, block's request as command.code.offset.tariff) that a change of a catalogue must
// update; the blocks' names.
// ZORVU_REGENERATE_GOLDEN=1 writes the dump anew.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "drivers/meters2/gran/GranDevice.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

std::string Request(const TBlock* ABlock) {
  const auto* block = dynamic_cast<const TGranBlock*>(ABlock);
  return block ? fmt::format("{}.{}.{}.{}", block->Command(), block->Code(), block->Offset(), block->Tariff())
               : std::string("-");
}

std::string Dump(const TGranElectro& ADevice) {
  std::string text;
  for (const auto& param : ADevice.Params())
    text += fmt::format("{}\t{}\t{}\t{}\n", param->FullName(), param->vType(), param->Index(),
                        Request(param->ReadBlock()));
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

// A block is "Блок №N" by the order of building: the constants, the model's instant values,
// the energy groups, the date and time. The СС-301's line-voltage block sends the
// phase-voltage request and still has a name of its own.
TEST(GranCatalogue, BlocksAreNumberedInTheOrderOfBuilding) {
  test::TTagFixture fixture;
  auto g101 = MakeDevice<TGran101>();
  auto g301 = MakeDevice<TGran301>();
  struct TCase {
    TGranElectro* Device;
    const char* Row;
    const char* Block;
  } cases[] = {
      {g101.get(), "Константы.ID номер", "Блок №1"},
      {g101.get(), "Константы.Версия ПО", "Блок №5"},
      {g101.get(), "Константы.KU", "Блок №11"},
      {g101.get(), "Мгновенные значения.Напряжение", "Блок №14"},
      {g101.get(), "Энергия от момента запуска.E+_0", "Блок №18"},
      {g101.get(), "Энергия за предыдущий год.R-_4", "Блок №72"},
      {g101.get(), "Дата и время.Год", "Блок №83"},
      {g301.get(), "Мгновенные значения.Напряжение фаза A", "Блок №15"},
      {g301.get(), "Мгновенные значения.Напряжение AB", "Блок №16"},
      {g301.get(), "Мгновенные значения.Температура", "Блок №21"},
      {g301.get(), "Энергия от момента запуска.E+_0", "Блок №22"},
      {g301.get(), "Энергия на начало предыдущего года.E+_8", "Блок №138"},
      {g301.get(), "Дата и время.Дата и время", "Блок №139"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Row);
    const TParam* param = c.Device->FindParam(c.Row);
    ASSERT_NE(param, nullptr);
    ASSERT_NE(param->ReadBlock(), nullptr);
    EXPECT_EQ(param->ReadBlock()->Name(), c.Block);
  }
  // Every name once.
  for (TGranElectro* device : {static_cast<TGranElectro*>(g101.get()), static_cast<TGranElectro*>(g301.get())}) {
    std::set<std::string> names;
    for (int i = 0; i < device->Blocks().Count(); ++i)
      EXPECT_TRUE(names.insert(device->Blocks().GetItem(i)->Name()).second) << device->Blocks().GetItem(i)->Name();
  }
}

}  // namespace
}  // namespace zorvu
