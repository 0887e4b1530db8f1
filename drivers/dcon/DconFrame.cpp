/*
 * Builds DCON request frames and takes replies apart. The checksum helpers wrap the hex byte-sum
 * routines, and a received reply is first cut at its first zero byte. Its data is then sliced out
 * between the leading character and the trailing checksum and terminator. The decoders turn that
 * slice into reals, hex words, bytes or counters, and each returns an empty optional instead of
 * failing.
 */
#include "drivers/dcon/DconFrame.h"

#include "foundation/ByteUtils.h"
#include "foundation/FormatSettings.h"

namespace zorvu {

std::string CalcDCONCRC(std::string_view AText) { return CalcSumHex(AText); }

// The length test runs first, so a reply too short to hold a checksum is refused before the
// checksum is examined.
bool CheckDCONCRC(std::string_view AReply) { return AReply.size() >= 4 && CheckSumHex(AReply); }

std::string MakeDconFrame(std::string_view ACommand) {
  std::string frame(ACommand);
  frame += CalcDCONCRC(ACommand);
  frame += '\r';
  return frame;
}

std::string DconAddressText(uint8_t AAddress) { return BytesToHexStr(&AAddress, 1, false); }

std::string DconReplyText(const uint8_t* AData, size_t ASize) {
  size_t length = 0;
  while (length < ASize && AData[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(AData), length);
}

std::string_view DconReplyData(std::string_view AReply) { return DconReplyTail(AReply, 1); }

// For example, ">+01.234AB\r" has 11 characters, and offset 1 gives substr(1, 7) = "+01.234". The
// size test also keeps the unsigned length from underflowing on short replies.
std::string_view DconReplyTail(std::string_view AReply, size_t AOffset) {
  if (AReply.size() < AOffset + 3) return {};
  return AReply.substr(AOffset, AReply.size() - 3 - AOffset);
}

std::vector<std::optional<double>> DecodeDconReals(std::string_view AData, size_t AMax) {
  std::vector<std::optional<double>> values;
  size_t pos = 0;
  while (pos < AData.size() && values.size() < AMax) {
    // The first character is the sign; the number runs to the next sign.
    size_t next = AData.find_first_of("+-", pos + 1);
    if (next == std::string_view::npos) next = AData.size();
    values.push_back(DecodeDconReal(AData.substr(pos, next - pos)));
    pos = next;
  }
  return values;
}

std::vector<std::optional<int16_t>> DecodeDconHexWords(std::string_view AData, size_t AMax) {
  std::vector<std::optional<int16_t>> values;
  // A trailing group shorter than four digits is still passed on and yields an empty entry,
  // because DecodeDconWord needs four digits.
  for (size_t pos = 0; pos < AData.size() && values.size() < AMax; pos += 4) {
    std::optional<uint16_t> word = DecodeDconWord(AData.substr(pos, 4), true);
    values.push_back(word ? std::optional<int16_t>(static_cast<int16_t>(*word)) : std::nullopt);
  }
  return values;
}

std::optional<uint8_t> DecodeDconByte(std::string_view AText, size_t AOffset) {
  if (AText.size() < AOffset + 2) return std::nullopt;
  const int high = HexDigit(AText[AOffset]), low = HexDigit(AText[AOffset + 1]);
  if (high < 0 || low < 0) return std::nullopt;
  // For example, "3F" gives high 3 and low 15, so the byte is 0x3F.
  return static_cast<uint8_t>(high << 4 | low);
}

std::optional<uint16_t> DecodeDconWord(std::string_view AData, bool AFirstHigh) {
  const std::optional<uint8_t> first = DecodeDconByte(AData, 0), second = DecodeDconByte(AData, 2);
  if (!first || !second) return std::nullopt;
  // For "1234", first is 0x12 and second is 0x34, which gives 0x1234 with AFirstHigh and 0x3412
  // without it.
  return AFirstHigh ? static_cast<uint16_t>(*first << 8 | *second) : static_cast<uint16_t>(*second << 8 | *first);
}

std::optional<uint16_t> DecodeDconCounter(std::string_view AText) {
  if (AText.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : AText) {
    if (c < '0' || c > '9') return std::nullopt;
    // Reducing at each step keeps value below 65536, so value * 10 + 9 fits in 32 bits. "70000"
    // ends as 4464.
    value = (value * 10 + static_cast<uint32_t>(c - '0')) % 65536u;
  }
  return static_cast<uint16_t>(value);
}

std::optional<double> DecodeDconReal(std::string_view AText) {
  double value = 0;
  if (AText.empty() || !TryStrToFloat(AText, value)) return std::nullopt;
  return value;
}

}  // namespace zorvu
