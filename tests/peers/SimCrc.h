#pragma once
// CRC-16/MODBUS for the simulators, written from the protocols' descriptions apart from the
// drivers' code: a simulator sharing the driver's CRC would agree with its faults.
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvu::sim {

inline uint16_t Crc16Modbus(std::string_view ABytes) {
  uint16_t crc = 0xFFFF;
  for (unsigned char c : ABytes) {
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// The frame with its CRC appended, low byte first.
inline std::string WithCrc16Modbus(std::string AFrame) {
  const uint16_t crc = Crc16Modbus(AFrame);
  AFrame += static_cast<char>(crc & 0xFF);
  AFrame += static_cast<char>(crc >> 8);
  return AFrame;
}

}  // namespace zorvu::sim
