#pragma once
// The SNMP tag editor's types: the list items with their ASN.1 codes, the decode items of a
// type, and the value type a type and decode index give a tag. Data, so the table is tested
// without the form.
#include <cstdint>
#include <optional>
#include <span>

#include "foundation/Value.h"

namespace zorvu::gui {

// A byte array (an octet string decoded as octets, an Opaque value).
constexpr uint16_t SNMP_BYTE_ARRAY_TYPE = 0x2000 | varByte;

struct TSnmpTypeItem {
  const char* Text;
  uint8_t ASNType;
};
constexpr TSnmpTypeItem SNMP_TYPE_ITEMS[] = {
    {"INTEGER", 2},       {"GAUGE", 66},     {"COUNTER", 65},    {"COUNTER64", 70},
    {"OCTET STRING", 4},  {"TIMETICKS", 67}, {"IP ADDRESS", 64}, {"OBJECT ID", 6},
};

// The type list's item of a code; -1 for a code without one (Opaque among them).
int SnmpTypeItemOf(uint8_t AASNType);
// The decode list of a type; empty: the list is hidden.
std::span<const char* const> SnmpDecodeItems(uint8_t AASNType);
// The value type of a type and decode index; none for a decode index without a row (the tag
// keeps its type) and for a code the table lacks.
std::optional<uint16_t> SnmpValueType(uint8_t AASNType, uint8_t ADecodeIndex);

}  // namespace zorvu::gui
