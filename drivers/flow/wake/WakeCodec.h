#pragma once
// The WAKE frame: FEND (0xC0), the address (bit 7 set in a request), the command, the data
// count N, N data bytes and a CRC-8; every byte after the leading FEND is stuffed (0xC0 as
// DB DC, 0xDB as DB DD). The CRC starts at 0xDE and shifts right with 0x8C over the frame
// from its FEND, the address taken with bit 7 clear. Functions of the bytes given only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvu::wake {

constexpr uint8_t kFend = 0xC0;
constexpr uint8_t kFesc = 0xDB;
constexpr uint8_t kTfend = 0xDC;
constexpr uint8_t kTfesc = 0xDD;
constexpr size_t kOverhead = 5;  // FEND, address, command, N, CRC
constexpr size_t kMaxData = 255;

// Over the whole of AFrame (from its FEND, without the CRC byte).
uint8_t WakeCRC8(std::span<const uint8_t> AFrame);

// The unstuffed request: FEND, address | 0x80, command, N, data, CRC. Data beyond 255
// bytes is not sent.
std::vector<uint8_t> BuildFrame(uint8_t AAddress, uint8_t ACommand, std::span<const uint8_t> AData);

// The leading FEND as it is, every later byte stuffed.
std::vector<uint8_t> WakeStuff(std::span<const uint8_t> AFrame);
// From the first FEND on, unstuffed; none without a FEND, or with a DB not followed by DC or DD.
std::optional<std::vector<uint8_t>> WakeUnstuff(std::span<const uint8_t> AReceived);

struct TChecked {
  bool Ok = false;
  bool Foreign = false;  // another device's answer, or another command's
  std::string Error;
  std::vector<uint8_t> Frame;  // the unstuffed answer when good
};
// The answer checks in their order: the stuffing, the CRC, the address (bit 7 clear), the
// command, the data count against the length.
TChecked CheckAnswer(std::span<const uint8_t> AReceived, uint8_t AAddress, uint8_t ACommand);

// The data of a checked frame.
std::span<const uint8_t> FrameData(std::span<const uint8_t> AFrame);

}  // namespace zorvu::wake
