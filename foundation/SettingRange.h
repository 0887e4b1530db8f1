#pragma once
// The range of a number setting of a device: its loader refuses a value outside it, and its
// editor's field takes exactly this range. Declared once beside the setting.
#include <cstdint>

namespace zorvu {

struct TSettingRange {
  int64_t Min = 0;
  int64_t Max = 0;
  constexpr bool Contains(int64_t AValue) const { return AValue >= Min && AValue <= Max; }
};

// A moment of the day (the meters' daily clock correction).
inline constexpr TSettingRange HOUR_OF_DAY_RANGE{0, 23};
inline constexpr TSettingRange MINUTE_RANGE{0, 59};
inline constexpr TSettingRange SECOND_RANGE{0, 59};

}  // namespace zorvu
