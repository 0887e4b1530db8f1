#pragma once
// What the OPC UA library receives for one tag: the tag's handle, its value in the exact
// form of the tag's type (none when the value is left out) and the status.
#include <cstdint>
#include <string>
#include <variant>

namespace zorvu {

struct TOpcUaTagValue {
  using TData = std::variant<std::monostate, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t,
                             int64_t, uint64_t, float, double, bool, std::u16string>;
  static constexpr uint32_t StatusGood = 0;
  static constexpr uint32_t StatusUncertain = 0x40000000;
  static constexpr uint32_t StatusBad = 0x80000000;

  uint64_t Handle = 0;
  TData Data;  // monostate = no value
  uint32_t Status = StatusGood;

  bool HasValue() const { return !std::holds_alternative<std::monostate>(Data); }
};

}  // namespace zorvu
