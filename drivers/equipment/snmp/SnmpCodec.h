#pragma once
// SNMP values to tag values and back: the octet-string forms (text, hexadecimal text,
// DateAndTime, octets) and the time-ticks text. Pure functions of the agent's bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace zorvu::snmp {

// Decode indexes of an OCTET STRING tag, and of a TIMETICKS tag.
constexpr uint8_t DecodeText = 0;
constexpr uint8_t DecodeHexText = 1;
constexpr uint8_t DecodeDateTime = 2;
constexpr uint8_t DecodeOctets = 3;
constexpr uint8_t DecodeTicksRaw = 0;
constexpr uint8_t DecodeTicksText = 1;

// The name of an ASN.1 type code shown beside the tag's data type; empty when unknown.
const char* AsnTypeName(uint8_t AType);

// "0A-1B-FF"; empty for no octets.
std::string DecodeHex(std::string_view AOctets);
// The octets of a DecodeHex text (separators "-", " " or none); nullopt for anything else.
std::optional<std::string> ParseHex(std::string_view AText);
// The eight octets of DateAndTime as a local date and time; nullopt for fewer octets or an
// invalid date. Octets after the eighth (the zone) are ignored.
std::optional<Value> DecodeDateAndTime(std::string_view AOctets);
// The eight octets of DateAndTime for a date and time (milliseconds in tenths of a second).
std::string EncodeDateAndTime(const Value& ADate);
// "%d ч. %d мин. %d сек. (%s)"; nullopt when the text is no unsigned 32-bit number.
std::optional<std::string> DecodeTimeTicks(std::string_view AText);
// The octets as a tag value. A tag value holds no byte array, so they go as their
// hexadecimal text (DecodeHex); no octets give Null.
Value DecodeBytes(std::string_view AOctets);

}  // namespace zorvu::snmp
