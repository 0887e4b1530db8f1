/*
 * Builds the IVTM request text and decodes the reply into up to four optional values. The reply
 * data runs from DataOffset up to the last three characters. It is cut into groups of eight
 * characters. The first three groups become IEEE singles, and the fourth group's first four hex
 * digits become a 16-bit word. Each group that is short or not hex yields no value.
 */
#include "drivers/ivtm/IvtmFrame.h"

#include <cctype>
#include <cstring>

#include "foundation/ByteUtils.h"

namespace zorvu {

namespace {

constexpr size_t DataOffset = 7;
constexpr size_t GroupSize = 8;

// Hex digits to bytes, exactly: false for any character that is no hex digit.
bool HexBytes(std::string_view AText, uint8_t* ABytes) {
  for (char c : AText)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  // The character check comes before the conversion, and the conversion must then produce exactly
  // one byte per two characters. Callers pass 8 or 4 characters here, which gives 4 or 2 bytes.
  return HexStrToBytes(AText, ABytes, static_cast<int>(AText.size() / 2)) == static_cast<int>(AText.size() / 2);
}

}  // namespace

std::string MakeIvtmRequest(uint16_t AAddress) {
  // The high byte is placed first, so the address reads naturally in hex: address 1 becomes bytes
  // 00 01, which gives "0001".
  const uint8_t address[] = {static_cast<uint8_t>(AAddress >> 8), static_cast<uint8_t>(AAddress & 0xFF)};
  std::string text = "$" + BytesToHexStr(address, 2, false) + "RR000010";
  // The checksum covers everything built so far, including the "$". It goes before the closing CR.
  return text + CalcSumHex(text) + "\r";
}

bool CheckIvtmReply(std::string_view AReply) { return CheckSumHex(AReply); }

TIvtmValues DecodeIvtmReply(std::string_view AReply) {
  TIvtmValues values;
  // A reply shorter than DataOffset + 3 characters returns all four values empty.
  if (AReply.size() < DataOffset + 3) return values;
  // The last three characters are left out of the data. For example, a 42-character reply gives
  // data from position 7 to position 38, which is 32 characters or four full groups.
  const std::string_view data = AReply.substr(DataOffset, AReply.size() - 3 - DataOffset);
  for (size_t i = 0; i < values.size(); ++i) {
    const size_t start = i * GroupSize;
    // A short reply loses its later groups: with 20 data characters, groups 0 and 1 are whole,
    // group 2 is a short 4-character piece (and so skipped), and group 3 is never reached.
    if (start >= data.size()) break;
    const std::string_view group = data.substr(start, GroupSize);
    if (i < 3) {
      uint8_t bytes[4];
      if (group.size() < GroupSize || !HexBytes(group, bytes)) continue;
      // Least significant byte first on the wire.
      const uint32_t bits = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                            uint32_t(bytes[3]) << 24;
      float value = 0;
      // The bits are copied into the float rather than cast. For example, the group "0000803F"
      // gives bytes 00 00 80 3F, then bits 0x3F800000, which is 1.0.
      std::memcpy(&value, &bits, sizeof value);
      values[i] = value;
    } else {
      uint8_t bytes[2];
      if (group.size() < 4 || !HexBytes(group.substr(0, 4), bytes)) continue;
      // Only the first four characters of the pressure group are used. For example, "F402" gives
      // bytes F4 02, which is word 0x02F4, or 756.
      values[i] = static_cast<float>(uint16_t(bytes[0] | bytes[1] << 8));
    }
  }
  return values;
}

}  // namespace zorvu
