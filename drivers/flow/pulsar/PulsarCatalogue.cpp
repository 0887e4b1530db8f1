// The Pulsar catalogues.
#include "drivers/flow/pulsar/PulsarCatalogue.h"

#include <array>
#include <string>

#include "foundation/Value.h"

namespace zorvu::pulsar {

namespace {

constexpr const char* kCurrent = "Текущие значения";
constexpr const char* kAverage = "Средние значения";
constexpr const char* kWeights = "Веса импульсов";
constexpr const char* kSettings = "Настроечные параметры и диагностика";

// Row fields in order: group, name, description (nullptr means the name is used), read code and
// sub-code, write code and sub-code (0 for none), Index, type, read-only flag and correction flag.
// The two diagnostic rows share read sub-code 6, so they land in one block and differ only by
// Index, the bit that DecodeParamAnswer tests.
constexpr TPulsarRow kPulseSettings[] = {
    {kSettings, "Признак автоперехода на летнее время и обратно", nullptr, fnReadParam, 1, fnWriteParam, 1, 0,
     varBoolean, false, false},
    {kSettings, "Длительность импульса", "Длительность импульса, мс", fnReadParam, 3, fnWriteParam, 3, 0, varSingle,
     false, false},
    {kSettings, "Длительность паузы", "Длительность паузы, мс", fnReadParam, 4, fnWriteParam, 4, 0, varSingle, false,
     false},
    {kSettings, "Версия прошивки", nullptr, fnReadParam, 5, 0, 0, 0, varWord, true, false},
    {kSettings, "Ошибка записи в EEPROM", nullptr, fnReadParam, 6, 0, 0, 2, varBoolean, true, false},
    {kSettings, "Отрицательное значение в канале", nullptr, fnReadParam, 6, 0, 0, 3, varBoolean, true, false},
};

// V4 current values; SANEXT mono RM has the first seven of them.
constexpr TPulsarRow kV4Rows[] = {
    {kCurrent, "Температура под", "Температура под [°C]", fnValues, 0, 0, 0, 3, varSingle, true, false},
    {kCurrent, "Температура обр", "Температура обр [°C]", fnValues, 0, 0, 0, 4, varSingle, true, false},
    {kCurrent, "Перепад температур", "Перепад температур, [°C]", fnValues, 0, 0, 0, 5, varSingle, true, false},
    {kCurrent, "Мощность", "Мощность [Гкал/ч]", fnValues, 0, 0, 0, 6, varSingle, true, false},
    {kCurrent, "Энергия", "Энергия [Гкал]", fnValues, 0, 0, 0, 7, varSingle, true, false},
    {kCurrent, "Объем", "Объем [м3]", fnValues, 0, 0, 0, 8, varSingle, true, false},
    {kCurrent, "Расход", "Расход [м3/ч]", fnValues, 0, 0, 0, 9, varSingle, true, false},
    {kCurrent, "Имп вход 1", "Имп.вход 1, [м3]", fnValues, 0, 0, 0, 10, varSingle, true, true},
    {kCurrent, "Имп вход 2", "Имп.вход 2, [м3]", fnValues, 0, 0, 0, 11, varSingle, true, true},
    {kCurrent, "Имп вход 3", "Имп.вход 3, [м3]", fnValues, 0, 0, 0, 12, varSingle, true, true},
    {kCurrent, "Имп вход 4", "Имп.вход 4, [м3]", fnValues, 0, 0, 0, 13, varSingle, true, true},
    {kCurrent, "Расход (по энергии)", "Расход (по энергии) [м3/ч]", fnValues, 0, 0, 0, 14, varSingle, true, false},
    {kCurrent, "Время нормальной работы", "Время нормальной работы [ч]", fnValues, 0, 0, 0, 20, varLongWord, true,
     false},
    {kSettings, "Версия прошивки", nullptr, fnReadParam, 5, 0, 0, 0, varWord, true, false},
    {kSettings, "Время наработки", "Время наработки, [ч]", fnReadParam, 12, fnWriteParam, 12, 0, varLongWord, true,
     false},
};

// The rows are copied by value: the first seven current values, then elements 13 and 14, the
// firmware version and running time. These positions must follow any reordering of kV4Rows.
constexpr TPulsarRow kSanextRows[] = {
    kV4Rows[0], kV4Rows[1], kV4Rows[2], kV4Rows[3], kV4Rows[4], kV4Rows[5], kV4Rows[6], kV4Rows[13], kV4Rows[14],
};

// Rows with the same read code and sub-code share one block. Sub-code 2 therefore gives one
// request for five parameters, and sub-code 16 gives one request for twelve flags, told apart by
// their Index.
constexpr TPulsarRow kWaterRows[] = {
    {kCurrent, "Объем", "Объем, м3", fnValues, 0, 0, 0, 1, varSingle, true, false},
    {kCurrent, "Расход", "Расход, м3/ч", fnValues, 0, 0, 0, 2, varSingle, true, false},
    {kSettings, "Идентификатор", nullptr, fnReadParam, 0, 0, 0, 0, varWord, true, false},
    {kSettings, "Сетевой номер", nullptr, fnReadParam, 1, 0, 0, 0, varLongWord, true, false},
    {kSettings, "Номер прошивки", nullptr, fnReadParam, 2, 0, 0, 0, varWord, true, false},
    {kSettings, "Аппаратная версия", nullptr, fnReadParam, 2, 0, 0, 2, varWord, true, false},
    {kSettings, "Программная версия", nullptr, fnReadParam, 2, 0, 0, 4, varWord, true, false},
    {kSettings, "Номер ревизии", nullptr, fnReadParam, 2, 0, 0, 6, varByte, true, false},
    {kSettings, "Модификация", nullptr, fnReadParam, 2, 0, 0, 7, varByte, true, false},
    {kSettings, "Запись запрещена", nullptr, fnReadParam, 3, 0, 0, 0, varByte, true, false},
    {kSettings, "RAM", "Сброс даты, времени, всех значений счетчиков", fnReadParam, 16, 0, 0, 0, varBoolean, true, false},
    {kSettings, "FLASH", "Ошибка чтения/записи FLASH", fnReadParam, 16, 0, 0, 1, varBoolean, true, false},
    {kSettings, "EEPROM", "Ошибка чтения/записи EEPROM", fnReadParam, 16, 0, 0, 2, varBoolean, true, false},
    {kSettings, "BATARY", "Разрядилась батарея питания", fnReadParam, 16, 0, 0, 3, varBoolean, true, false},
    {kSettings, "Геркон", "Замкнут геркон", fnReadParam, 16, 0, 0, 4, varBoolean, true, false},
    {kSettings, "RF", "Неисправность модуля RF", fnReadParam, 16, 0, 0, 5, varBoolean, true, false},
    {kSettings, "Квартц", "Неисправность часового кварца", fnReadParam, 16, 0, 0, 6, varBoolean, true, false},
    {kSettings, "Дроссель 1", "Обрыв/Замыкание дроселя 1", fnReadParam, 16, 0, 0, 7, varBoolean, true, false},
    {kSettings, "Дроссель 2", "Обрыв/Замыкание дроселя 2", fnReadParam, 16, 0, 0, 8, varBoolean, true, false},
    {kSettings, "Поток", "Ошибка направления потока", fnReadParam, 16, 0, 0, 9, varBoolean, true, false},
    {kSettings, "FLOW_LOW", "Зафиксирован расход ниже настраиваемого порога", fnReadParam, 16, 0, 0, 10, varBoolean,
     true, false},
    {kSettings, "FLOW_HI", "Зафиксирован расход выше настраиваемого порога", fnReadParam, 16, 0, 0, 11, varBoolean,
     true, false},
};

// "Канал №1" .. "Канал №32", made once; the rows point into it.
const std::array<std::string, kMaxChannels>& ChannelNames() {
  // The function-local static is built once on first call and lives until exit, so the c_str
  // pointers that rows keep stay valid.
  static const std::array<std::string, kMaxChannels> names = [] {
    std::array<std::string, kMaxChannels> list;
    // Names count from 1, so list[0] is "Канал №1".
    for (int c = 1; c <= kMaxChannels; ++c) list[static_cast<size_t>(c - 1)] = "Канал №" + std::to_string(c);
    return list;
  }();
  return names;
}

}  // namespace

std::vector<TPulsarRow> PulseCounterRows(int AChannels) {
  // The count is clamped into 0..kMaxChannels: -3 gives 0, 40 gives 32, 16 stays 16.
  const int count = AChannels < 0 ? 0 : (AChannels > kMaxChannels ? kMaxChannels : AChannels);
  struct TGroup {
    const char* Name;
    uint8_t Read, Write;
    uint16_t Type;
  };
  // Averages have write code 0. Their rows are therefore read-only (group.Write == 0), and AddRows
  // gives them no write block.
  constexpr TGroup groups[] = {{kCurrent, fnValues, fnWriteValues, varDouble},
                               {kAverage, fnAverages, 0, varDouble},
                               {kWeights, fnWeights, fnWriteWeights, varSingle}};
  std::vector<TPulsarRow> rows;
  // This is exactly three rows per channel plus the settings, so 16 channels gives 48 + 6 = 54
  // rows.
  rows.reserve(static_cast<size_t>(3 * count) + std::size(kPulseSettings));
  // All channels of the current group come first, then averages, then weights. Each row's Index is
  // its channel number c, which ChannelMask later turns into bit c - 1.
  for (const TGroup& group : groups)
    for (int c = 1; c <= count; ++c) {
      const char* name = ChannelNames()[static_cast<size_t>(c - 1)].c_str();
      rows.push_back({group.Name, name, nullptr, group.Read, 0, group.Write, 0, c, group.Type, group.Write == 0, false});
    }
  // The settings rows always come after the channel groups, whatever the channel count.
  rows.insert(rows.end(), std::begin(kPulseSettings), std::end(kPulseSettings));
  return rows;
}

// The spans view static arrays, so they stay valid for the whole program.
std::span<const TPulsarRow> V4Rows() { return kV4Rows; }
std::span<const TPulsarRow> SanextRows() { return kSanextRows; }
std::span<const TPulsarRow> WaterCounterRows() { return kWaterRows; }

}  // namespace zorvu::pulsar
