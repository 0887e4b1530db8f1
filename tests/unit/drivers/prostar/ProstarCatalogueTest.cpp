// The Prostar PR6100 catalogue: its groups and counts, its registers and access, the
// editor's look-ups, and the checked-in dump it must match.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "drivers/prostar/ProstarDevice.h"
#include "model/DeviceFactory.h"
#include "tests/unit/model/DeviceTestKit.h"

namespace zorvu {
namespace {

// Renders the whole table in the golden file's format: a header line, then one semicolon-separated
// line per entry in table order, giving the register as 0x and four upper-case hex digits, R for
// read-only or RW, the value type as its number, and ? only for unconfirmed entries.
std::string Dump() {
  std::string text = "# Prostar PR6100 catalogue: register;name;group;access;type;description;unconfirmed\n";
  for (size_t i = 0; i < PROSTAR_PARAMS_COUNT; ++i) {
    const TProstarParam& p = ProstarParams()[i];
    char addr[8];
    // Up to 0xFFFF the text is seven characters plus the terminator, so it fits the eight-byte
    // buffer; snprintf cuts a longer text short instead of writing past the buffer.
    std::snprintf(addr, sizeof addr, "0x%04X", p.Addr);
    text += std::string(addr) + ";" + p.Name + ";" + p.Group + ";" + (p.ReadOnly ? "R" : "RW") + ";" +
            std::to_string(p.vType) + ";" + p.Description + ";" + (p.Unconfirmed ? "?" : "") + "\n";
  }
  return text;
}

TEST(ProstarCatalogueTest, GroupsCountsRegistersAndAccess) {
  TRuntimeScope scope;
  auto device = MakeDevice<TProstarPR6100>();
  EXPECT_EQ(device->ParamsCount(), 199);
  // The expected groups in the order GroupsList gives them; the counts add up to 199, the same as
  // ParamsCount.
  const std::vector<std::pair<std::string, size_t>> groups = {
      {"Диагностика", 28},
      {"Основные функции", 24},
      {"Настройки электродвигателя", 15},
      {"Команды \"ПУСК\" и \"СТОП\"", 43},
      {"Инициализация и индикация пульта управления", 8},
      {"Цифровые входы и выходы", 17},
      {"Аналоговые и высокочастотные импульсные входы и выходы", 15},
      {"Режим ПИД-регулирования", 15},
      {"Программный режим", 18},
      {"Сетевой обмен", 5},
      {"Защитные функции", 4},
      {"Дополнительные функции", 7},
  };
  ASSERT_EQ(device->GroupsList().size(), groups.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    SCOPED_TRACE(groups[i].first);
    EXPECT_EQ(device->GroupsList()[i], groups[i].first);
    EXPECT_EQ(device->GetParamsList(groups[i].first).size(), groups[i].second);
  }
  for (int i = 0; i < device->ParamsCount(); ++i) {
    const TProstarParam* p = device->GetParam(i);
    SCOPED_TRACE(p->Name);
    const std::string name = p->Name;
    EXPECT_EQ(p->vType, varWord);
    // Only D- entries are read-only; every P entry must be writable.
    EXPECT_EQ(p->ReadOnly, name[0] == 'D');
    // Pg.nn is g x 256 + nn, D-nn is 0x0D00 + nn.
    const unsigned number = static_cast<unsigned>(std::stoi(name.substr(name.size() - 2)));
    // The group digit is read as hex, so Pa.nn maps to 0x0Ann, and the last two characters as
    // decimal: D-27 gives 0x0D * 256 + 27 = 0x0D1B and P8.00 gives 0x0800.
    const unsigned group = name[0] == 'D' ? 0x0D : static_cast<unsigned>(std::stoi(name.substr(1, 1), nullptr, 16));
    EXPECT_EQ(p->Addr, group * 256 + number);
  }
  // Index 199 is one past the last entry and gives null, not an error.
  EXPECT_EQ(device->GetParam(199), nullptr);
}

TEST(ProstarCatalogueTest, EditorLookUps) {
  TRuntimeScope scope;
  auto device = MakeDevice<TProstarPR6100>();
  // FindParam looks an entry up by its register: 0x0D1B is 0x0D00 + 27, the D-27 entry.
  const TProstarParam* d27 = device->FindParam(0x0D1B);
  ASSERT_NE(d27, nullptr);
  EXPECT_STREQ(d27->Name, "D-27");
  EXPECT_STREQ(d27->Description, "Температура IGBT при последней неисправности, °C");
  EXPECT_EQ(device->FindParam(0x0109), nullptr);  // P1.09 is not a parameter
  // Each list item pairs a display text, the name followed by the description in brackets, with
  // the table entry itself.
  const auto list = device->GetParamsList("Сетевой обмен");
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].first, "P8.00 (Локальный адрес)");
  EXPECT_EQ(list[0].second->Addr, 0x0800);
  // An unknown group gives an empty list rather than a failure.
  EXPECT_TRUE(device->GetParamsList("Нет такой").empty());
}

TEST(ProstarCatalogueTest, MatchesTheCheckedInDump) {
  // The golden file is read from the source tree, so the test does not depend on the working
  // directory; any change to the table must be made in that file too.
  std::ifstream file(std::string(ZORVU_SOURCE_DIR) + "/tests/golden/catalogues/prostar_pr6100.txt");
  ASSERT_TRUE(file.is_open());
  std::stringstream golden;
  golden << file.rdbuf();
  EXPECT_EQ(Dump(), golden.str());
}

}  // namespace
}  // namespace zorvu
