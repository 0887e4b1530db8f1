// SNMP value decoders and the DateAndTime encoder.
#include "drivers/equipment/snmp/SnmpCodec.h"

#include <fmt/format.h>

#include <charconv>

#include "foundation/TimeUtils.h"

namespace zorvu::snmp {

namespace {

struct TAsnName {
  uint8_t Code;
  const char* Name;
};
constexpr TAsnName kAsnNames[] = {
    {2, "INTEGER"},     {4, "OCTET STRING"}, {6, "OBJECT ID"},  {64, "IP ADDRESS"},
    {65, "COUNTER"},    {66, "GAUGE"},       {67, "TIMETICKS"}, {70, "COUNTER64"},
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// This is a linear scan of kAsnNames. An unknown code gives an empty name, so GetvTypeString then
// shows only " (type)".
const char* AsnTypeName(uint8_t AType) {
  for (const TAsnName& name : kAsnNames)
    if (name.Code == AType) return name.Name;
  return "";
}

std::string DecodeHex(std::string_view AOctets) {
  // Each octet becomes two uppercase digits, with a dash between octets. For example, octets 0x00
  // and 0x7F give "00-7F". Three characters per octet is enough room for the text.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(AOctets.size() * 3);
  for (size_t i = 0; i < AOctets.size(); ++i) {
    if (i) text += '-';
    const auto octet = static_cast<uint8_t>(AOctets[i]);
    text += kDigits[octet >> 4];
    text += kDigits[octet & 0x0F];
  }
  return text;
}

// Separators are skipped wherever they stand, and digits must come in pairs in either case. "A-B"
// fails because 'A' is followed by '-'. Empty or separator-only text gives an empty octet string,
// not nullopt.
std::optional<std::string> ParseHex(std::string_view AText) {
  std::string octets;
  size_t i = 0;
  while (i < AText.size()) {
    if (AText[i] == '-' || AText[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= AText.size()) return std::nullopt;
    const int high = HexDigit(AText[i]);
    const int low = HexDigit(AText[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    octets += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return octets;
}

std::optional<Value> DecodeDateAndTime(std::string_view AOctets) {
  if (AOctets.size() < 8) return std::nullopt;
  auto octet = [&](size_t i) { return static_cast<int>(static_cast<uint8_t>(AOctets[i])); };
  TDateTime date = 0;
  TDateTime time = 0;
  // The year is big-endian in the first two octets: 0x07, 0xE8 gives 7*256+232 = 2024. The eighth
  // octet holds tenths of a second and becomes milliseconds through *100.
  if (!TryEncodeDate(octet(0) * 256 + octet(1), octet(2), octet(3), date) ||
      !TryEncodeTime(octet(4), octet(5), octet(6), octet(7) * 100, time))
    return std::nullopt;
  return Value::FromDate(date + time);
}

std::string EncodeDateAndTime(const Value& ADate) {
  int year, month, day, hour, minute, second, ms;
  zorvu::DecodeDateTime(ADate.AsDateTime(), year, month, day, hour, minute, second, ms);
  // The year is split into high and low octets. Milliseconds are truncated to tenths: 999 ms gives
  // 9.
  const char octets[8] = {static_cast<char>(year >> 8), static_cast<char>(year & 0xFF), static_cast<char>(month),
                          static_cast<char>(day),       static_cast<char>(hour),        static_cast<char>(minute),
                          static_cast<char>(second),    static_cast<char>(ms / 100)};
  return std::string(octets, sizeof octets);
}

std::optional<std::string> DecodeTimeTicks(std::string_view AText) {
  uint32_t ticks = 0;
  const char* end = AText.data() + AText.size();
  const auto [ptr, ec] = std::from_chars(AText.data(), end, ticks);
  // from_chars rejects a sign, trailing characters and any number above the uint32 range.
  if (AText.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  // Ticks are hundredths of a second. For example, 360000 ticks are 3600 s and give "1 ч. 0 мин. 0
  // сек. (360000)". Hours do not wrap at a day.
  const uint32_t s = ticks / 100;
  return fmt::format("{} ч. {} мин. {} сек. ({})", s / 3600, (s / 60) % 60, s % 60, AText);
}

Value DecodeBytes(std::string_view AOctets) {
  // Empty octets give Null rather than an empty text.
  if (AOctets.empty()) return Value::Null();
  return Value(DecodeHex(AOctets));
}

}  // namespace zorvu::snmp
