#pragma once
// The Pulsar meters' frame: the network number as 8 BCD digits, the function code, the
// frame's total length, data, a packet identifier and a CRC-16/MODBUS, low byte first (the
// numbers little-endian, the address not). Requests, the five answer checks in their order,
// the error codes' texts and the little-endian readers: functions of the bytes given only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvu::pulsar {

// Function codes.
constexpr uint8_t fnError = 0;
constexpr uint8_t fnValues = 1;
constexpr uint8_t fnWriteValues = 3;
constexpr uint8_t fnReadClock = 4;
constexpr uint8_t fnWriteClock = 5;
constexpr uint8_t fnWeights = 7;
constexpr uint8_t fnWriteWeights = 8;
constexpr uint8_t fnReadParam = 10;
constexpr uint8_t fnWriteParam = 11;
constexpr uint8_t fnAverages = 62;

constexpr size_t kDataOffset = 6;
constexpr size_t kMinFrame = 10;       // no data
constexpr size_t kMinAnswer = 11;      // the smallest answer the checks let through
constexpr size_t kRequestBufferSize = 200;
constexpr size_t kClockSize = 6;

using TAddress = std::array<uint8_t, 4>;
// Year - 2000, month, day, hour, minute, second.
using TClockRecord = std::array<uint8_t, kClockSize>;

// The network number as 8 decimal digits packed two per byte, most significant first. A
// longer number with an even digit count gives its first 8 digits; with an odd count, or a
// negative number, 00 00 00 00.
TAddress EncodeAddress(int64_t ANumber);

// Bit (c - 1) for every channel number c in 1..32; other numbers set nothing.
uint32_t ChannelMask(std::span<const int32_t> AChannels);

// A whole request: address, code, length, the data, the packet identifier, the CRC.
std::vector<uint8_t> BuildFrame(const TAddress& AAddress, uint8_t ACode, std::span<const uint8_t> AData,
                                uint16_t APacketId);

// The packet identifier of a frame: the word 4 bytes before its end (0 when shorter).
uint16_t PacketId(std::span<const uint8_t> AFrame);

struct TChecked {
  bool Ok = false;
  std::string Error;  // the failed check's text
  bool Foreign = false;  // the failure was another device's or another packet's answer
};
// The answer checks against the request it answers: the CRC frame, the minimum size, the
// length byte against the bytes received, the address, the packet identifier.
TChecked CheckAnswer(std::span<const uint8_t> AAnswer, std::span<const uint8_t> ARequest);

// The logged text of an error answer's code.
std::string ErrorText(uint8_t ACode);

// The data part of a checked answer: from byte 6, as many bytes as its length byte says
// (bounded by what is there).
std::span<const uint8_t> AnswerData(std::span<const uint8_t> AAnswer);

// Little-endian readers over the data; none when the bytes are not all there.
std::optional<uint16_t> ReadU16(std::span<const uint8_t> AData, size_t AOffset);
std::optional<uint32_t> ReadU32(std::span<const uint8_t> AData, size_t AOffset);
std::optional<float> ReadFloat(std::span<const uint8_t> AData, size_t AOffset);
std::optional<double> ReadDouble(std::span<const uint8_t> AData, size_t AOffset);

}  // namespace zorvu::pulsar
