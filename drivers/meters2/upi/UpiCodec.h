#pragma once
// The UPI concentrator wire layer as pure functions of bytes: requests (leader 0x55,
// big-endian length and function, control code and CRC-16/MODBUS low byte first), the
// reply check in its order with its texts and qualities, the data-size check, the request
// payloads and the decoders of reply data. Every decoder reads only the bytes it is given.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/TimeUtils.h"

namespace zorvu::upi {

using TBytes = std::vector<uint8_t>;

constexpr uint8_t RequestLeader = 0x55;
constexpr uint8_t ReplyLeader = 0xC3;
constexpr size_t RequestOverhead = 10;
constexpr size_t MinReplyLength = 16;
constexpr size_t PasswordLength = 8;
constexpr size_t InfoDataLength = 82;
constexpr size_t ClockDataLength = 6;

enum TFunction : uint16_t {
  fnClock = 0x01,
  fnDay = 0x40,
  fnMonth = 0x42,
  fnMonthStart = 0x80,
  fnSinceReset = 0x85,
  fnInfo = 0xD0,
  fnTypes = 0xD1,
  fnCounters = 0xD2,
  fnChannels = 0xD3,
  fnPassword = 0xE0,
  fnCurrent = 0xF1,
};

// The process-wide control code (a runtime service): 1 for the first request, wrapping
// 65535 → 0. Polling devices and counter readers take codes from their own threads.
uint16_t NextControlCode();

// CRC-16/MODBUS of the bytes (stored low byte first).
uint16_t CalcCRC(const uint8_t* AData, size_t ASize);
// The length of the longest prefix whose last two bytes are its valid CRC; 0 for none.
size_t CheckCRC(const uint8_t* AData, size_t ASize);
// Leader, address, the array's length and the function in bytes 0 to 5.
void FillHeader(uint8_t AAddress, uint16_t AFunction, TBytes& AFrame);
// A new control code unless repeating, written before the CRC, then the CRC.
void FillFooter(TBytes& AFrame, uint16_t& AControlCode, bool ARepeat);
// The whole request: header, payload, footer.
TBytes MakeRequest(uint8_t AAddress, uint16_t AFunction, const TBytes& APayload, uint16_t& AControlCode,
                   bool ARepeat);
std::string ErrorToString(uint8_t AStatus);

// The reply as the check leaves it. Text: the message of the failing step (empty when
// usable with status 0, 1, or 6 to the password).
struct TResponse {
  TBytes Data;
  TDateTime DT = 0;
  uint16_t Quality = 24;
  uint8_t Status = 0;
  bool Failed = true;
  std::string Text;
  // An error status: the exchange is not repeated; status 4 also asks for the password.
  bool NoRetry = false;
  bool AskPassword = false;
};
TResponse CheckPacket(const uint8_t* AData, size_t ASize, uint8_t AAddress, uint16_t AFunction,
                      uint16_t AControlCode);
inline TResponse CheckPacket(const TBytes& AReply, uint8_t AAddress, uint16_t AFunction, uint16_t AControlCode) {
  return CheckPacket(AReply.data(), AReply.size(), AAddress, AFunction, AControlCode);
}
// Status other than 0: the response's quality unchecked; else 192 when the data are
// exactly (AExact) or at least AExpected bytes, 12 otherwise.
uint16_t CheckDataSize(const TResponse& AResponse, size_t AExpected, bool AExact);
// The log text of a wrong size.
std::string DataSizeText(const std::string& ABlockName);

// ---- payloads
TBytes PasswordPayload(std::string_view APassword);
// Where the password lies in the request (for the traffic masks).
constexpr uint32_t PasswordOffset = 6;
TBytes CurrentValuesPayload(uint16_t ADevice, uint64_t AMask);
TBytes SinceResetPayload(uint16_t AChan, uint16_t ACount, uint8_t ATariff);
TBytes CounterPayload(uint16_t AChan, uint16_t ACount, uint16_t ADataIndex, uint8_t ATariff);
// First item (1-based) and count of the configuration requests.
TBytes RangePayload(uint16_t AFirst, uint16_t ACount);

// ---- device reply data
// The 82-byte information block; a shorter one leaves what it lacks empty.
struct TInfo {
  std::optional<std::string> Info, Object;
  std::optional<uint32_t> Serial;
  // Version, channels, groups, tariffs, max devices, devices, reply length.
  std::array<std::optional<uint16_t>, 7> Words;
};
TInfo DecodeInfo(const TBytes& AData);
// Second, minute, hour, day, month, year - 2000; DT only when they form a valid date.
struct TClockData {
  std::array<std::optional<uint8_t>, 6> Parts;
  std::optional<TDateTime> DT;
};
TClockData DecodeClock(const TBytes& AData);
// The 4-byte big-endian singles that fit.
std::vector<float> DecodeFloats(const TBytes& AData);
// 10-byte records: time (invalid: none) and value.
struct TSinceReset {
  std::optional<TDateTime> Time;
  float Value = 0;
};
std::vector<TSinceReset> DecodeSinceReset(const TBytes& AData);
// Year + 2000, month, day, hour, minute, second as a date; nullopt when invalid.
std::optional<TDateTime> MakeDate(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond);

// ---- configuration replies (offsets within the whole reply)
constexpr size_t UspdInfoLength = 98;
struct TUspdInfo {
  uint16_t Channels = 0, Tariffs = 0, MaxDevices = 0, Devices = 0, MaxReply = 0;
  std::string Object;
  uint32_t Serial = 0;
};
std::optional<TUspdInfo> DecodeUspdInfo(const TBytes& AReply);
struct TTypeRecord {
  uint16_t Id = 0;
  std::string Name;
};
struct TCounterRecord {
  uint16_t Number = 0, Type = 0;
  uint32_t Serial = 0;
  uint16_t NetNum = 0, Channels = 0;
  uint64_t Mask = 0;
};
struct TChannelRecord {
  uint16_t Channel = 0, Meter = 0;
  std::string Name;
};
constexpr size_t TypeRecordLength = 18, CounterRecordLength = 64, ChannelRecordLength = 52;
// Records per reply of the reply length L: (L - 16) div the record length.
size_t RecordsFit(size_t AReplyLength, size_t ARecord);
std::vector<TTypeRecord> DecodeTypes(const TBytes& AReply);
std::vector<TCounterRecord> DecodeCounters(const TBytes& AReply);
std::vector<TChannelRecord> DecodeChannels(const TBytes& AReply);

}  // namespace zorvu::upi
