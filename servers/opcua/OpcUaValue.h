#pragma once
// A tag's value in the form the OPC UA library receives: the tag's handle, its value in the
// exact form of the tag's type (none when the value is left out) and the status. The model
// keeps values as `Value`; only the OPC UA server converts them.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "foundation/Value.h"

namespace zorvu {

class TTag;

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

// The status of a tag quality: any good quality is Good, also one with a substatus.
uint32_t OpcUaStatusOf(uint16_t AQuality);

// A value in the form of the tag's OPC UA type (OPCType: a scaled tag is a Double). A
// date-time goes as Unix seconds: local time is shifted to UTC unless the tag holds Unix
// time (AUnixTime or the type itself). No value (monostate) when it does not convert;
// nullopt when the type has no OPC UA form.
std::optional<TOpcUaTagValue::TData> OpcUaDataOf(const Value& AValue, uint16_t AType, bool AUnixTime);

// The record the OPC UA server receives for the tag: false while the tag has no handle.
// The value is left out when it is Null, unreadable or (failaction 2) not of good quality.
bool MakeOpcUaValue(TTag& ATag, TOpcUaTagValue& ARecord);

}  // namespace zorvu
