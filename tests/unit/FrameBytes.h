#pragma once
// Frames written by the tests from the protocols' rules, independent of the drivers' encoders.
#include <cstdint>
#include <string>
#include <vector>

namespace zorvu::testkit {

inline std::vector<uint8_t> Bytes(const std::string& AText) { return {AText.begin(), AText.end()}; }

// The frame with its CRC-16/MODBUS appended, low byte first.
inline std::vector<uint8_t> WithCrc(std::vector<uint8_t> AFrame) {
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : AFrame) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  AFrame.push_back(static_cast<uint8_t>(crc & 0xFF));
  AFrame.push_back(static_cast<uint8_t>(crc >> 8));
  return AFrame;
}

}  // namespace zorvu::testkit
