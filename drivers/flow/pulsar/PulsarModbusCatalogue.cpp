/*
 * Builds the Pulsar Modbus register catalogue as one flat list in a fixed order: clock byte pairs,
 * four per-channel float groups, controller coils, archive command byte pairs, then the archive
 * value floats. AddPairs turns each byte-field register into two rows at the same address, Index 0
 * for the low byte and Index 8 for the high one. Add fills a single row and derives FullName from
 * the group and the name. Holding-register rows get kPmHoldingArea added to their register number.
 * Coil rows keep their plain number.
 */
#include "drivers/flow/pulsar/PulsarModbusCatalogue.h"

#include <fmt/format.h>

#include "foundation/Value.h"

namespace zorvu::pulsar {

namespace {

// A byte-field register: two rows, Index 0 and Index 8.
struct TBytePair {
  uint16_t Reg;
  const char* Low;
  const char* High;
};

// Registers 0..2 (kPmClockReg onward); within each pair the first text becomes the Index 0 row and
// the second the Index 8 row.
constexpr TBytePair kClock[] = {{0, "Год", "Месяц"}, {1, "День", "Час"}, {2, "Минута", "Секунда"}};
constexpr TBytePair kCommand[] = {
    {3, "Год начала архива", "Месяц начала архива"},
    {4, "День начала архива", "Час начала архива"},
    {5, "Минута начала архива", "Секунда начала архива"},
    {6, "Год окончания архива", "Месяц окончания архива"},
    {7, "День окончания архива", "Час окончания архива"},
    {8, "Минута окончания архива", "Секунда окончания архива"},
    {9, "Тип архива", "Канал"},
};

// A channel group: a float per channel, two registers apart.
struct TChannelGroup {
  const char* Group;
  uint16_t First;
  const char* Description;  // with the channel number
};

// First is channel 1's register; channel c sits at First + 2 * (c - 1), e.g. the pulse weight of
// channel 3 is 0x40 + 4 = 0x44, address 0x4044.
constexpr TChannelGroup kChannelGroups[] = {
    {"Текущие значения", 0x20, "Текущее значение канала №{}"},
    {"Веса импульсов", 0x40, "Вес импульса канала №{}"},
    {"Длительности импульсов", 0x60, "Длительность импульса канала №{}"},
    {"Длительности пауз", 0x80, "Длительность паузы канала №{}"},
};

constexpr const char* kFlagsGroup = "Флаги контроллера";

void Add(std::vector<TPulsarModbusParam>& AList, const char* AGroup, uint16_t AAddres, std::string AName,
         uint16_t AType, std::string ADescription, uint8_t AIndex = 0, bool AReadOnly = false) {
  TPulsarModbusParam row;
  row.Addres = AAddres;
  row.Group = AGroup;
  row.Name = std::move(AName);
  row.vType = AType;
  row.ReadOnly = AReadOnly;
  // Names such as "Канал №1" repeat in every channel group, so only the group prefix keeps
  // FullName unique, and FullName is the key tags are found by.
  row.FullName = row.Group + "." + row.Name;
  row.Description = std::move(ADescription);
  row.Index = AIndex;
  AList.push_back(std::move(row));
}

void AddPairs(std::vector<TPulsarModbusParam>& AList, const char* AGroup, const TBytePair* APairs, size_t ACount) {
  for (size_t i = 0; i < ACount; ++i) {
    // Both rows of a pair share this address and differ only in Index.
    const uint16_t address = static_cast<uint16_t>(kPmHoldingArea + APairs[i].Reg);
    Add(AList, AGroup, address, APairs[i].Low, varWord, APairs[i].Low, 0);
    Add(AList, AGroup, address, APairs[i].High, varWord, APairs[i].High, 8);
  }
}

}  // namespace

std::vector<TPulsarModbusParam> PulsarModbusParams(int AChannels) {
  std::vector<TPulsarModbusParam> list;
  // Exact row count: 6 clock rows, 4 floats per channel, 4 fixed flags, one diode flag per
  // channel, 14 command rows and kPmValueCount values; for 16 channels 6 + 64 + 4 + 16 + 14 + 62 =
  // 166.
  list.reserve(6 + 4 * AChannels + 4 + AChannels + 14 + kPmValueCount);
  AddPairs(list, kPmClockGroup, kClock, std::size(kClock));
  for (const TChannelGroup& group : kChannelGroups)
    for (int c = 1; c <= AChannels; ++c)
      Add(list, group.Group, static_cast<uint16_t>(kPmHoldingArea + group.First + 2 * (c - 1)),
          fmt::format("Канал №{}", c), varSingle, fmt::format(fmt::runtime(group.Description), c));
  // Flag rows carry bare coil numbers without kPmHoldingArea, which is what marks them as coils
  // when a tag binds to them.
  Add(list, kFlagsGroup, 0, "Признак автоперехода", varBoolean,
      "Автоматический перевод часов на летнее время и обратно");
  Add(list, kFlagsGroup, 1, "Диагностика прибора", varBoolean, "Запуск диагностики прибора");
  // Read-only diode error coils at 15 + c, so channel 1 is coil 16 and channel 16 is coil 31.
  for (int c = 1; c <= AChannels; ++c)
    Add(list, kFlagsGroup, static_cast<uint16_t>(15 + c), fmt::format("Ошибка диода №{}", c), varBoolean,
        fmt::format("Флаг ошибки диода №{}", c), 0, true);
  Add(list, kFlagsGroup, 46, "Неисправность батареи", varBoolean, "Неисправность батареи питания");
  Add(list, kFlagsGroup, 47, "Неисправность EEPROM", varBoolean, "Неисправность микросхемы памяти");
  AddPairs(list, kPmCommandGroup, kCommand, std::size(kCommand));
  // Value i is at register 0x100 + 2 * (i - 1); value 62 is at 0x4000 + 0x100 + 122 = 0x417A.
  for (int i = 1; i <= kPmValueCount; ++i) {
    std::string name = fmt::format("Архивное значение №{}", i);
    Add(list, kPmValuesGroup, static_cast<uint16_t>(kPmHoldingArea + kPmValuesReg + 2 * (i - 1)), name, varSingle,
        name);
  }
  return list;
}

}  // namespace zorvu::pulsar
