#pragma once
// The VSE flow meter's frames: one fixed 6-byte request and an answer of at least 14 bytes
// (flow, volume and, from 18 bytes on, the running time, least significant byte first),
// both closed by the two's complement of their byte sum. Answer bytes 0..4 carry nothing
// the device uses and stay unchecked. Functions of the bytes given only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zorvu::vse {

constexpr size_t kRequestSize = 6;
constexpr size_t kMinAnswerSize = 14;
constexpr size_t kRunningAnswerSize = 18;

// 0 - (sum of the bytes) modulo 256.
uint8_t CalcVSESum(std::span<const uint8_t> ABytes);
// True when the last byte is the CalcVSESum of those before it; false for no bytes.
bool CheckVSESum(std::span<const uint8_t> ABytes);

std::array<uint8_t, kRequestSize> MakeRequest(uint16_t AAddress);

struct TValues {
  float Expense = 0;
  uint32_t Volume = 0;
  std::optional<float> Running;  // only in an answer of 18 bytes or more
};
// The values of an answer already checked; none when it is shorter than 14 bytes.
std::optional<TValues> DecodeAnswer(std::span<const uint8_t> AAnswer);

}  // namespace zorvu::vse
