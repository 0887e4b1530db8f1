#pragma once
// The Pulsar Modbus counter's register catalogue for 10 or 16 channels. A row's address
// carries its area: below 4096 a coil, 0x4000 + n holding register n. Byte fields share a
// register: Index 0 is its first byte on the wire, Index 8 the second.
#include <cstdint>
#include <string>
#include <vector>

namespace zorvu::pulsar {

struct TPulsarModbusParam {
  uint16_t Addres = 0;
  std::string Group;  // "GroupName"
  std::string Name;   // "IntName"
  uint16_t vType = 0;
  bool ReadOnly = false;
  std::string FullName;
  std::string Description;
  uint8_t Index = 0;
};

constexpr uint16_t kPmHoldingArea = 0x4000;
constexpr uint16_t kPmClockReg = 0;        // 0..2: year/month, day/hour, minute/second
constexpr uint16_t kPmCommandReg = 3;      // 3..9: the archive read command
constexpr uint16_t kPmCommandRegs = 7;
constexpr uint16_t kPmValuesReg = 0x100;   // the archive values, one float per two registers
constexpr int kPmValueCount = 62;

constexpr const char* kPmClockGroup = "Системное время";
constexpr const char* kPmCommandGroup = "Команда чтения архива";
constexpr const char* kPmValuesGroup = "Массив архивных значений";

// The catalogue in its order, for AChannels channels (10 or 16).
std::vector<TPulsarModbusParam> PulsarModbusParams(int AChannels);

}  // namespace zorvu::pulsar
