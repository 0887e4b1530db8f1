#pragma once
// Tag values on their way to the OPC UA server. The system's side (MakeOpcUaValue) takes a
// tag's value, quality and time as they are, leaving the value out where the rules say so;
// the server's side (OpcUaScalarOf) puts a value into the exact form of a variable's type.
// The model keeps only `Value`.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "foundation/Value.h"
#include "servers/opcua/OpcUaLibrary.h"

namespace zorvu {

class TTag;

// The status of a tag quality: any good quality is Good, also one with a substatus.
uint32_t OpcUaStatusOf(uint16_t AQuality);

// What a tag hands to the server: its handle, its value (Null: left out), quality and time.
struct TOpcUaTagValue {
  static constexpr uint32_t StatusGood = OPCUA_STATUS_GOOD;
  static constexpr uint32_t StatusUncertain = OPCUA_STATUS_UNCERTAIN;
  static constexpr uint32_t StatusBad = OPCUA_STATUS_BAD;

  uint64_t Handle = 0;
  Value Data = Value::Null();
  uint16_t Quality = 0;
  int64_t TimeMs = 0;  // Unix ms; 0: now

  bool HasValue() const { return !Data.IsNull(); }
  uint32_t Status() const { return OpcUaStatusOf(Quality); }
};

// The library's type code of a tag type (a scaled tag counts as 5); none for a type the
// library has no value type for.
std::optional<uint32_t> OpcUaTypeCodeOf(uint16_t AVarType);
std::optional<uint32_t> OpcUaTypeCodeOf(const TTag& ATag);

// The record the server receives for the tag: false while the tag has no handle. The value
// is left out when it is Null, unreadable, of a type without a code (logged through the tag)
// or (failaction 2) not of good quality. A plain date-time tag holds local time and goes as
// UTC; a Unix-time tag's date-time already is UTC.
bool MakeOpcUaValue(TTag& ATag, TOpcUaTagValue& ARecord);

// A value in the exact form of a type code's variable: dates as Unix seconds, texts UTF-8.
// None (monostate) when it does not convert or the code is unknown.
using TOpcUaScalar = std::variant<std::monostate, bool, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t,
                                  int64_t, uint64_t, float, double, std::string>;
TOpcUaScalar OpcUaScalarOf(const Value& AValue, uint32_t ATypeCode);

}  // namespace zorvu
