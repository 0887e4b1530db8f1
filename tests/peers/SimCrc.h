#pragma once
// CRC-16/MODBUS for the simulators, written from the protocols' descriptions apart from the
// drivers' code: a simulator sharing the driver's CRC would agree with its faults.
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvu::sim {

// The running CRC after one more byte.
inline uint16_t Crc16ModbusStep(uint16_t ACrc, unsigned char AByte) {
  ACrc ^= AByte;
  for (int i = 0; i < 8; ++i) ACrc = (ACrc & 1) ? static_cast<uint16_t>((ACrc >> 1) ^ 0xA001) : ACrc >> 1;
  return ACrc;
}

inline uint16_t Crc16Modbus(std::string_view ABytes) {
  uint16_t crc = 0xFFFF;
  for (unsigned char c : ABytes) crc = Crc16ModbusStep(crc, c);
  return crc;
}

// The frame with its CRC appended, low byte first.
inline std::string WithCrc16Modbus(std::string AFrame) {
  const uint16_t crc = Crc16Modbus(AFrame);
  AFrame += static_cast<char>(crc & 0xFF);
  AFrame += static_cast<char>(crc >> 8);
  return AFrame;
}

// The frame with the CRC's low byte, at AAt, spoiled so that no prefix of the bytes from
// AFrom on (of 3 bytes or more) ends in a valid CRC: a receiver that finds a frame's end by
// its CRC takes no shorter frame for it. Spoiling the high byte would not do: when its true
// value is 0, the prefix that ends at the low byte checks whatever the high byte is.
inline std::string BreakCrc16Modbus(std::string AFrame, size_t AAt, size_t AFrom = 0) {
  if (AAt >= AFrame.size() || AFrom > AAt) return AFrame;
  const auto prefixChecks = [&] {
    uint16_t crc = 0xFFFF;
    for (size_t k = AFrom; k < AFrame.size(); ++k) {
      crc = Crc16ModbusStep(crc, static_cast<unsigned char>(AFrame[k]));
      if (crc == 0 && k + 1 - AFrom >= 3) return true;
    }
    return false;
  };
  const unsigned char low = static_cast<unsigned char>(AFrame[AAt]);
  for (unsigned step = 0; step < 0xFF; ++step) {
    const unsigned mask = (0x5A - 1 + step) % 0xFF + 1;  // 0x5A first, never 0
    AFrame[AAt] = static_cast<char>(low ^ mask);
    if (!prefixChecks()) return AFrame;
  }
  // A prefix inside the data checks on its own; no spoiled CRC helps that.
  AFrame[AAt] = static_cast<char>(low ^ 0x5A);
  return AFrame;
}

// The same for a frame that ends in its CRC.
inline std::string BreakTrailingCrc16Modbus(std::string AFrame) {
  if (AFrame.size() < 2) return AFrame;
  const size_t at = AFrame.size() - 2;
  return BreakCrc16Modbus(std::move(AFrame), at);
}

}  // namespace zorvu::sim
