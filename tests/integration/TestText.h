#pragma once
// Small text helpers of the end-to-end tests: configuration edits and MQTT payload bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace zorvu::testing {

// Replaces the first `AFrom` of a configuration text; a missing one fails the test.
inline void Replace(std::string& AText, const std::string& AFrom, const std::string& ATo) {
  const size_t at = AText.find(AFrom);
  ASSERT_NE(at, std::string::npos) << AFrom;
  AText.replace(at, AFrom.size(), ATo);
}

// A 32-bit integer as the four little-endian bytes of a payload.
inline std::string Le32(int32_t AValue) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &AValue, 4);
  return bytes;
}

}  // namespace zorvu::testing
