#pragma once
// Frames written by the tests from the protocols' rules, independent of the drivers' encoders.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ByteUtils.h"

namespace zorvu::testkit {

inline std::vector<uint8_t> Bytes(std::string_view AText) { return {AText.begin(), AText.end()}; }

// "01 03 0A" and "01030A" alike.
inline std::vector<uint8_t> Hex(std::string_view AText) {
  std::vector<uint8_t> bytes(AText.size());
  bytes.resize(static_cast<size_t>(HexStrToBytes(AText, bytes.data(), static_cast<int>(bytes.size()))));
  return bytes;
}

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
