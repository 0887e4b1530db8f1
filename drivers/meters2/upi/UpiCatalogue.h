#pragma once
// The names a concentrator's configuration turns into channels: the 64 current-value
// parameters of a meter's mask, and the seven counter groups made for every measuring
// channel with the function and period index that read them.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvu::upi {

constexpr size_t CurrentParamCount = 64;
// The name of current-value parameter 1..64 ("" outside).
std::string CurrentParamName(unsigned ANumber);

struct TCounterGroupRow {
  const char* Name;
  uint16_t Command;
  int ParamIndex;
};
inline constexpr TCounterGroupRow CounterGroups[] = {
    {"Текущие сутки", 0x40, 0},           {"Предыдущие сутки", 0x40, 1},
    {"Текущий месяц", 0x42, 0},           {"Предыдущий месяц", 0x42, 1},
    {"Начало текущего месяца", 0x80, 0},  {"Начало предыдущего месяца", 0x80, 1},
    {"От сброса", 0x85, 0},
};
constexpr const char* CurrentGroupName = "Мгновенные значения";

}  // namespace zorvu::upi
