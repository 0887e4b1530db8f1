#pragma once
// The Televac gauges' frames: a 5-byte request (start byte, "0" + address, "S", mode, CR)
// and an 8-byte answer (start byte, "0" + address, "S" data or "N" error, four characters,
// CR), leading noise before the start byte dropped. Functions of the bytes given only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvu::televac {

constexpr uint8_t kStartCC10 = 0x02;
constexpr uint8_t kStartMX4A = 0x2A;
constexpr uint8_t kCommand = 'S';
constexpr size_t kAnswerSize = 8;

std::vector<uint8_t> MakeRequest(uint8_t AStart, uint8_t AAddress, uint8_t AMode);

struct TChecked {
  uint16_t Quality = 0;  // 192, or the failure's
  std::string Error;     // the failure's text
  std::vector<uint8_t> Answer;  // the 8 bytes from the start byte, when good
};
// Frames and checks an answer to the gauge at AAddress.
TChecked CheckAnswer(const std::vector<uint8_t>& AReply, uint8_t AStart, uint8_t AAddress);

// The text of an error answer's code (byte 6).
std::string ErrorAnswerText(uint8_t ACode);
// Mode "1": mantissa d3 + d4/10, exponent d6, negative when byte 5 is "0".
double DecodePressure(const std::vector<uint8_t>& AAnswer);
// Modes "8" and "9": the four characters as Windows-1251 text up to a zero byte, in UTF-8.
std::string DecodeText(const std::vector<uint8_t>& AAnswer);
// Modes "5" and "7": the flag at position 0..3; none above.
std::optional<bool> DecodeFlag(const std::vector<uint8_t>& AAnswer, unsigned APosition);

}  // namespace zorvu::televac
