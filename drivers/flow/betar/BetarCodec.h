#pragma once
// The Betar water meters' frames: a 7-byte request ("CD", network number most significant
// byte first, "71", the low byte of the sum of bytes 1..5) and a 19-byte answer from 0x5A
// (noise before it skipped): the number, two 8-digit BCD counters with the least significant
// pair first, the seconds of magnetic influence little-endian, a spare byte and the low byte
// of the sum of bytes 1..17. Functions of the bytes given only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zorvu::betar {

constexpr uint8_t kRequestStart = 0xCD;
constexpr uint8_t kRequestCommand = 0x71;
constexpr uint8_t kAnswerStart = 0x5A;
constexpr size_t kRequestSize = 7;
constexpr size_t kAnswerSize = 19;
// Field offsets in the answer, counted from its 0x5A.
constexpr size_t kForwardOffset = 5;
constexpr size_t kReverseOffset = 9;
constexpr size_t kMagnetOffset = 13;

// The plain sum of the bytes; frames carry its low byte.
uint32_t CalcBetarChecksum(std::span<const uint8_t> ABytes);

std::array<uint8_t, kRequestSize> MakeRequest(uint32_t ANumber);

struct TChecked {
  uint16_t Quality = 0;  // 192, or the failure's
  std::string Error;     // the failure's text
  int Offset = -1;       // where the answer's 0x5A is in the reply, when good
};
// The framing checks of a reply expected to hold an answer of AExpectedSize bytes.
TChecked CheckAnswer(std::span<const uint8_t> AReply, size_t AExpectedSize);

// The network number of an answer already checked (bytes 1..4, most significant first).
uint32_t AnswerNumber(std::span<const uint8_t> AAnswer);
// A counter: the 4 bytes at AOffset read in reverse as 8 decimal digits; none when a digit
// is above 9.
std::optional<uint32_t> DecodeCounter(std::span<const uint8_t> AAnswer, size_t AOffset);
// The seconds of magnetic influence.
uint32_t DecodeMagnetSeconds(std::span<const uint8_t> AAnswer);

}  // namespace zorvu::betar
