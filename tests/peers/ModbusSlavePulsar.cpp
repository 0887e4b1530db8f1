/*
 * Serves a counter's archive through Modbus registers. LoadPulsarArchive fills a file-scope map
 * from type, channel and UTC record time to a float. PulsarArchiveBeforeReply, run before each
 * reply, answers a write of the seven command registers by filling the value area with the records
 * from the start time to the end time, one step of the archive type apart.
 */
#include "ModbusSlavePulsar.h"

#include "ModbusSlaveArchive.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <sstream>
#include <tuple>

namespace zorvu::peers {

namespace {

constexpr int kCommandReg = 3;
constexpr int kCommandRegs = 7;
constexpr int kValuesReg = 0x100;
constexpr int kValueCount = 62;

using TKey = std::tuple<int, int, int64_t>;  // type, channel, record time (seconds, UTC calendar)
std::map<TKey, float> GTable;

int64_t Seconds(int AYear, int AMonth, int ADay, int AHour) {
  std::tm tm{};
  tm.tm_year = AYear - 1900;
  tm.tm_mon = AMonth - 1;
  tm.tm_mday = ADay;
  tm.tm_hour = AHour;
  return static_cast<int64_t>(timegm(&tm));
}

// Hourly and daily types add fixed seconds. Any other type moves to the next month at the same day
// and hour, and timegm normalizes a month or day that overflows.
int64_t Step(int64_t ATime, int AType) {
  if (AType == 1) return ATime + 3600;
  if (AType == 2) return ATime + 86400;
  const std::time_t t = static_cast<std::time_t>(ATime);
  std::tm tm{};
  gmtime_r(&t, &tm);
  tm.tm_mon += 1;
  return static_cast<int64_t>(timegm(&tm));
}

void PutFloat(uint16_t* ARegisters, int AAddr, float AValue) {
  uint32_t bits = 0;
  std::memcpy(&bits, &AValue, sizeof bits);
  ARegisters[AAddr] = static_cast<uint16_t>(bits >> 16);
  ARegisters[AAddr + 1] = static_cast<uint16_t>(bits);
}

}  // namespace

bool LoadPulsarArchive(const std::string& APath, std::string& AError) {
  return ReadArchiveTable(APath, AError, [](const TArchiveLineHead& AHead, std::istringstream& AFields) {
    std::string value;
    if (!(AFields >> value)) return false;
    GTable[TKey{AHead.First, AHead.Second, Seconds(AHead.Year, AHead.Month, AHead.Day, AHead.Hour)}] =
        value == "nan" ? std::numeric_limits<float>::quiet_NaN() : std::strtof(value.c_str(), nullptr);
    return true;
  });
}

std::string PulsarArchiveBeforeReply(const uint8_t* APdu, int ALength, uint16_t* ARegisters, int ASize) {
  // The value area needs registers 0x100..0x17B, and the PDU must hold its header and the 14
  // command bytes.
  if (ASize < kValuesReg + 2 * kValueCount || ALength < 6 + 2 * kCommandRegs) return "";
  const int function = APdu[0], address = APdu[1] << 8 | APdu[2], count = APdu[3] << 8 | APdu[4];
  if (function != 0x10 || address != kCommandReg || count != kCommandRegs) return "";
  const uint8_t* b = APdu + 6;  // the registers, high byte first: the fields in wire order
  // Year bytes count from 2000. Minutes and seconds, b[4..5] and b[10..11], are ignored, so the
  // range starts and ends on whole hours.
  const int64_t from = Seconds(2000 + b[0], b[1], b[2], b[3]);
  const int64_t to = Seconds(2000 + b[6], b[7], b[8], b[9]);
  const int type = b[12], channel = b[13];
  int k = 0;
  // At most 62 records are filled. A start after the end fills none, and each time missing from
  // the table gets a quiet NaN.
  for (int64_t t = from; t <= to && k < kValueCount; t = Step(t, type), ++k) {
    auto it = GTable.find(TKey{type, channel, t});
    PutFloat(ARegisters, kValuesReg + 2 * k, it == GTable.end() ? std::numeric_limits<float>::quiet_NaN() : it->second);
  }
  std::string text = "pulsar command";
  char hex[4];
  for (int i = 0; i < 2 * kCommandRegs; ++i) {
    std::snprintf(hex, sizeof hex, " %02X", b[i]);
    text += hex;
  }
  return text + " records " + std::to_string(k);
}

}  // namespace zorvu::peers
