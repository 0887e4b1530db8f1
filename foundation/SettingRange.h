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

}  // namespace zorvu
