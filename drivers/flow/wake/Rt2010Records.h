#pragma once
// The regulator's memory as it travels in the answers: packed records, multi-byte values low
// byte first, kept as byte arrays with named offsets and read and written through spans.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zorvu::rt2010 {

// One regulator: its state, relay, setpoints, settings and the return-water graph.
namespace regulator {
constexpr size_t kState = 0, kRele = 28, kSetPoints = 39, kSettings = 309, kGraph = 346, kSize = 448;
}
constexpr size_t kStateSize = 28;
constexpr size_t kReleSize = 11;
constexpr size_t kDayKinds = 9;
constexpr size_t kDaySize = 30;  // six entries: hour, minute, value (16-bit), relay flag
constexpr size_t kSettingsSize = 37;
constexpr size_t kGraphPoints = 51;
constexpr size_t kClockSize = 7;
constexpr size_t kSensorSize = 7;  // val, kb, kc (16-bit), error
constexpr size_t kSensors = 9;
constexpr size_t kHolidaysSize = 32;
constexpr size_t kRegulators = 2;
static_assert(regulator::kRele == regulator::kState + kStateSize);
static_assert(regulator::kSetPoints == regulator::kRele + kReleSize);
static_assert(regulator::kSettings == regulator::kSetPoints + kDayKinds * kDaySize);
static_assert(regulator::kGraph == regulator::kSettings + kSettingsSize);
static_assert(regulator::kSize == regulator::kGraph + 2 * kGraphPoints);
namespace sensor {
constexpr size_t kVal = 0, kB = 2, kC = 4, kError = 6;
}
static_assert(sensor::kError + 1 == kSensorSize);

using TRegulator = std::array<uint8_t, regulator::kSize>;
using TClock = std::array<uint8_t, kClockSize>;
using TSensor = std::array<uint8_t, kSensorSize>;
using THolidays = std::array<uint8_t, kHolidaysSize>;

inline int16_t GetI16(std::span<const uint8_t> ARecord, size_t AOffset) {
  return static_cast<int16_t>(ARecord[AOffset] | (ARecord[AOffset + 1] << 8));
}
inline uint16_t GetU16(std::span<const uint8_t> ARecord, size_t AOffset) {
  return static_cast<uint16_t>(ARecord[AOffset] | (ARecord[AOffset + 1] << 8));
}
inline void PutU16(std::span<uint8_t> ARecord, size_t AOffset, uint16_t AValue) {
  ARecord[AOffset] = static_cast<uint8_t>(AValue);
  ARecord[AOffset + 1] = static_cast<uint8_t>(AValue >> 8);
}

}  // namespace zorvu::rt2010
