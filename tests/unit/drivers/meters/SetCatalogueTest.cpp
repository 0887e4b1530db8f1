// The SET/PSCh/SEB catalogue per kind: rows of each built family against the counts of each
// kind, the kind-specific blocks and rows, and the shared per-kind build.
#include <gtest/gtest.h>

#include "drivers/meters/set/SetCatalogue.h"
#include "drivers/meters/set/SetModels.h"

namespace zorvu {
namespace {

const TMercuryBlockRequest* BlockOf(const TMercuryCatalogue& ACat, const std::string& AFullName) {
  const TMercuryParam* row = ACat.FindParam(AFullName);
  return row ? &ACat.Blocks()[row->BlockId] : nullptr;
}

TEST(SetCatalogue, RowsPerKindAndFamily) {
  struct TCase {
    TDeviceType Kind;
    size_t Params, Current, Fixed, PeriodGroup, CurrentTariff, Events;
  };
  const TCase cases[] = {
      {dtPSCh405, 31, 44, 45, 20, 4, 350},   {dtPSCh405M, 31, 44, 45, 26, 4, 490},
      {dtPSCh405D, 31, 44, 45, 25, 4, 540},  {dtPSCh405MD, 31, 44, 45, 85, 4, 630},
      {dtPSCh405MK, 31, 45, 46, 37, 4, 600}, {dtPSCh405MN, 31, 44, 45, 86, 4, 610},
      {dtSet4TM01, 30, 0, 0, 36, 4, 160},    {dtSet4TM02, 30, 67, 56, 36, 4, 160},
      {dtSet4TM03, 30, 73, 62, 72, 8, 330},  {dtSet4TM02M, 31, 68, 57, 82, 8, 560},
      {dtSet4TM03M, 34, 73, 62, 82, 8, 560}, {dtSeb1TM01, 30, 16, 16, 5, 4, 180},
      {dtSeb1TM02, 33, 16, 16, 15, 4, 190},  {dtSeb1TM02D, 26, 13, 9, 6, 4, 270},
      {dtSeb1TM02M, 31, 16, 18, 21, 4, 350}, {dtSeb1TM03, 32, 16, 18, 20, 4, 550},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Kind));
    const TMercuryCatalogue& cat = SetCatalogue(c.Kind);
    EXPECT_EQ(cat.GroupCount(SET_GROUP_PARAMS), c.Params);
    EXPECT_EQ(cat.GroupCount(SET_GROUP_CURRENT), c.Current);
    EXPECT_EQ(cat.GroupCount(SET_GROUP_FIXED), c.Fixed);
    EXPECT_EQ(cat.GroupCount("Энергия за январь"), c.PeriodGroup);
    EXPECT_EQ(cat.GroupCount("Энергия текущего тарифа"), c.CurrentTariff);
    EXPECT_EQ(cat.GroupCount("Журналы событий"), c.Events);
    // Every row resolves to itself by its full name (no clashes inside a group).
    for (int i = 0; i < static_cast<int>(cat.Count()); ++i) {
      const TMercuryParam* row = cat.GetParam(i);
      ASSERT_EQ(cat.FindParam(row->FullName()), row) << row->FullName();
    }
  }
}

TEST(SetCatalogue, KindSpecificBlocksAndRows) {
  struct TCase {
    const char* What;
    TDeviceType Kind;
    const char* Row;  // full name
    bool Present;
    uint8_t Cmd, Param;
    uint16_t Sub;
  };
  const TCase cases[] = {
      {"January, command 5", dtSet4TM02, "Энергия за январь.Энергия по тарифу 1 A+", true, 5, 1, 49},
      {"January, command 10", dtPSCh405MK, "Энергия за январь.Энергия по тарифу 1 A+", true, 10, 1, 769},
      {"current tariff, command 10", dtPSCh405MK, "Энергия текущего тарифа.Энергия текущего тарифа A+", true, 10, 0,
       65280},
      {"current tariff, parameter 13", dtSet4TM01, "Энергия текущего тарифа.Энергия текущего тарифа A+", true, 8, 13,
       0xFFFF},
      {"kind 38 energy, command 5", dtSeb1TM02D, "Энергия за январь.Энергия по сумме тарифов A+", true, 5, 0, 49},
      {"kind 38 pulses, command 10", dtSeb1TM02D, "Энергия за январь.Число импульсов по импульсному входу 1", true, 10,
       10, 769},
      {"kind 38 first array pointer", dtSeb1TM02D, "Параметры счетчика.Указатель 1-го массива профиля мощности", true,
       8, 4, 0xFFFF},
      {"kind 38 second array", dtSeb1TM02D, "Параметры счетчика.Указатель 2-го массива профиля мощности", false, 0, 0,
       0},
      {"kind 38 has no ratio block", dtSeb1TM02D, "Параметры счетчика.Коэффициент трансформации по току", false, 0, 0,
       0},
      {"third array only for kind 35", dtSet4TM03M,
       "Параметры счетчика.Время интегрирования 3-го массива профиля мощности, мин", true, 8, 6, 2},
      {"no third array for kind 34", dtSet4TM02M,
       "Параметры счетчика.Время интегрирования 3-го массива профиля мощности, мин", false, 0, 0, 0},
      {"CRC of software, kind 40", dtSeb1TM03, "Параметры счетчика.CRC ПО", true, 8, 3, 1},
      {"no CRC of software elsewhere", dtSeb1TM02M, "Параметры счетчика.CRC ПО", false, 0, 0, 0},
      {"short network address", dtSet4TM03, "Параметры счетчика.Сетевой адрес", true, 8, 5, 0xFFFF},
      {"no extended network address", dtSeb1TM01, "Параметры счетчика.Расширенный сетевой адрес", false, 0, 0, 0},
      {"limit rows, kind 37", dtSeb1TM02, "Параметры счетчика.После превышения лимита энергии", true, 8, 14, 0xFFFF},
      {"limit rows not for 39", dtSeb1TM02M, "Параметры счетчика.После превышения лимита энергии", false, 0, 0, 0},
      {"zero-sequence current, kind 29", dtPSCh405MK, "Текущие значения.Ток нулевой последовательности", true, 8, 27,
       544},
      {"fixed zero-sequence current", dtPSCh405MK, "Фиксированные значения.Ток нулевой последовательности", true, 8,
       27, 800},
      {"no zero-sequence current for 28", dtPSCh405MD, "Текущие значения.Ток нулевой последовательности", false, 0, 0,
       0},
      {"no temperature for 32", dtSet4TM02, "Текущие значения.Температура внутри счетчика", false, 0, 0, 0},
      {"kind 38 temperature", dtSeb1TM02D, "Текущие значения.Температура внутри счетчика", true, 8, 1, 0xFFFF},
      {"losses of kind 25", dtPSCh405, "Энергия активных потерь от сброса.Энергия по сумме тарифов A+", true, 10, 0,
       4096},
      {"no losses group for 26", dtPSCh405M, "Энергия активных потерь от сброса.Энергия по сумме тарифов A+", false, 0,
       0, 0},
      {"day groups, kind 40", dtSeb1TM03, "Энергия на начало 31 числа.Энергия по сумме тарифов A+", true, 10, 0,
       134 * 256 + 31},
      {"no day groups, kind 31", dtSet4TM01, "Энергия за 1 число.Энергия по сумме тарифов A+", false, 0, 0, 0},
      {"kind 37 limit variants", dtSeb1TM02, "Энергия за январь.Энергия по тарифу 2 до превышения лимита A+", true,
       10, 66, 769},
      {"pulse input 2", dtPSCh405MN, "Энергия от сброса.Число импульсов по импульсному входу 2", true, 10, 11, 0},
      {"journal 1 of kind 40 has 50 records", dtSeb1TM03, "Журналы событий.Время включения счетчика №50", true, 9, 1,
       49},
      {"journal 1 elsewhere has 10", dtSeb1TM02M, "Журналы событий.Время включения счетчика №11", false, 0, 0, 0},
      {"digital input 2", dtSeb1TM02D, "Журналы событий.Состояние цифрового входа 2 на время №20", true, 9, 76, 19},
      {"load control, kind 40", dtSeb1TM03, "Журналы управления нагрузкой.Причина управление нагрузкой №100", true, 9,
       72, 99},
      {"payment journal", dtSeb1TM02D, "Журналы начисления единиц оплаты.Начислено №10", true, 9, 73, 9},
      {"no payment journal for 39", dtSeb1TM02M, "Журналы начисления единиц оплаты.Начислено №1", false, 0, 0, 0},
      {"phase tariff", dtPSCh405MN, "Энергия от сброса.Энергия по фазе 3 по тарифу 4 R-", true, 10, 52, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TMercuryBlockRequest* block = BlockOf(SetCatalogue(c.Kind), c.Row);
    ASSERT_EQ(block != nullptr, c.Present);
    if (!block) continue;
    EXPECT_EQ(block->Cmd, c.Cmd);
    EXPECT_EQ(block->Param, c.Param);
    EXPECT_EQ(block->SubParam, c.Sub);
  }
  // The only energy rows of the value groups are the fixed energies.
  EXPECT_TRUE(BlockOf(SetCatalogue(dtPSCh405), "Фиксированные значения.Значение энергии от сброса по сумме тарифов A+")
                  ->Energy);
  EXPECT_FALSE(BlockOf(SetCatalogue(dtPSCh405), "Текущие значения.Напряжение по фазе 1")->Energy);
}

TEST(SetCatalogue, BuiltOncePerKindAndShared) {
  auto a = CreateSetCounter(dtPSCh405MK);
  auto b = CreateSetCounter(dtPSCh405MK);
  auto* first = static_cast<TSetCounter*>(a.get());
  auto* second = static_cast<TSetCounter*>(b.get());
  EXPECT_EQ(&first->Catalogue(), &second->Catalogue());
  EXPECT_EQ(first->FindParam("Текущие значения.Ток по фазе 1"), second->FindParam("Текущие значения.Ток по фазе 1"));
  EXPECT_NE(&first->Catalogue(), &SetCatalogue(dtPSCh405));
  EXPECT_EQ(first->ParamsGroups().front(), SET_GROUP_PARAMS);
  EXPECT_FALSE(first->GetParamsList(SET_GROUP_CURRENT).empty());
}

TEST(SetModels, TableFactoryAndClones) {
  struct TCase {
    TDeviceType Kind;
    const char* Caption;
    uint16_t MaxRows, MaxInSize;
  };
  const TCase cases[] = {
      {dtPSCh405, "ПСЧ-4ТМ.05", 4096, 93},     {dtPSCh405MD, "ПСЧ-4ТМ.05МД", 8192, 93},
      {dtPSCh405MK, "ПСЧ-4ТМ.05МК", 8192, 93}, {dtPSCh405MN, "ПСЧ-4ТМ.05МН", 8192, 93},
      {dtSet4TM01, "СЭТ-4ТМ.01", 8192, 16},    {dtSet4TM02, "СЭТ-4ТМ.02", 8192, 24},
      {dtSet4TM03, "СЭТ-4ТМ.03", 8192, 93},    {dtSeb1TM01, "СЭБ-1ТМ.01", 4096, 93},
      {dtSeb1TM02M, "СЭБ-1ТМ.02M", 8192, 93},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Caption);
    auto device = CreateSetCounter(c.Kind);
    ASSERT_TRUE(device);
    auto* set = static_cast<TSetCounter*>(device.get());
    EXPECT_EQ(device->DeviceType(), c.Kind);
    EXPECT_EQ(device->GetDeviceTypeString(), c.Caption);
    EXPECT_EQ(set->MaxRowsCount(), c.MaxRows);
    EXPECT_EQ(set->MaxInSize(), c.MaxInSize);
    auto clone = device->CloneSelf();
    const TDevice& original = *device;
    const TDevice& copy = *clone;
    EXPECT_EQ(typeid(copy), typeid(original));
    EXPECT_EQ(clone->DeviceType(), c.Kind);
  }
  // The Latin M: the byte 'M', not the Cyrillic letter.
  EXPECT_EQ(std::string(SetModel(dtSeb1TM02M)->Caption).back(), 'M');
  EXPECT_FALSE(CreateSetCounter(dtMercury230));
  EXPECT_FALSE(CreateSetCounter(dtVSE));
  // The model's own scales and history arrays.
  auto seb02d = CreateSetCounter(dtSeb1TM02D);
  EXPECT_DOUBLE_EQ(static_cast<TSetCounter*>(seb02d.get())->Kc(), 10.0);
  EXPECT_EQ(seb02d->HistoryTags().Count(), 6);
  EXPECT_EQ(CreateSetCounter(dtSeb1TM01)->HistoryTags().Count(), 0);
  EXPECT_EQ(CreateSetCounter(dtSet4TM03M)->HistoryTags().Count(), 27);
  EXPECT_EQ(CreateSetCounter(dtSeb1TM02M)->HistoryTags().Count(), 16);
  EXPECT_DOUBLE_EQ(static_cast<TSetCounter*>(CreateSetCounter(dtSeb1TM03).get())->Kc(), 0.0);
}

}  // namespace
}  // namespace zorvu
