// VSE requests, the byte-sum check and the answer's values.
#include "drivers/flow/vse/VseCodec.h"

#include <bit>
#include <numeric>

namespace zorvu::vse {

namespace {

// Reads four bytes least significant first. Callers check the size first, since the span is
// indexed directly.
uint32_t LE32(std::span<const uint8_t> ABytes, size_t AOffset) {
  return static_cast<uint32_t>(ABytes[AOffset]) | static_cast<uint32_t>(ABytes[AOffset + 1]) << 8 |
         static_cast<uint32_t>(ABytes[AOffset + 2]) << 16 | static_cast<uint32_t>(ABytes[AOffset + 3]) << 24;
}

}  // namespace

// For the request bytes 06 E6 01 00 06 the sum is 0xF3, so the check byte is 0x0D.
uint8_t CalcVSESum(std::span<const uint8_t> ABytes) {
  const unsigned sum = std::accumulate(ABytes.begin(), ABytes.end(), 0u);
  return static_cast<uint8_t>(0u - sum);
}

// The frame passes when its last byte equals the negated sum of all the bytes before it.
bool CheckVSESum(std::span<const uint8_t> ABytes) {
  if (ABytes.empty()) return false;
  return ABytes.back() == CalcVSESum(ABytes.first(ABytes.size() - 1));
}

// The address is sent low byte first, and byte 5 closes the frame with the check over bytes 0-4.
std::array<uint8_t, kRequestSize> MakeRequest(uint16_t AAddress) {
  std::array<uint8_t, kRequestSize> frame{0x06, 0xE6, static_cast<uint8_t>(AAddress & 0xFF),
                                          static_cast<uint8_t>(AAddress >> 8), 0x06, 0};
  frame[5] = CalcVSESum(std::span<const uint8_t>(frame).first(5));
  return frame;
}

// Flow is the float bits at bytes 5-8 and volume the unsigned bytes 9-12. Running time, at bytes
// 13-16, is read only from 18 bytes up. In a 14-byte answer, byte 13 is the check byte.
std::optional<TValues> DecodeAnswer(std::span<const uint8_t> AAnswer) {
  if (AAnswer.size() < kMinAnswerSize) return std::nullopt;
  TValues values;
  values.Expense = std::bit_cast<float>(LE32(AAnswer, 5));
  values.Volume = LE32(AAnswer, 9);
  if (AAnswer.size() >= kRunningAnswerSize) values.Running = std::bit_cast<float>(LE32(AAnswer, 13));
  return values;
}

}  // namespace zorvu::vse
