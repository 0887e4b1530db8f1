#pragma once
// The OWEN protocol's frames: the binary frame (address, request flag and data count, the
// parameter's hash, data, CRC-16 high byte first), its printable tetrad-ASCII packet ("#",
// two characters "G".."V" per byte, CR), the CRC and the checks an answer passes, and the
// texts of the devices' network error codes. Free functions shared by the device driver and
// the packet tool; every one is bounded by the bytes it is given.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvu::owen {

// The largest frame a packet may decode to (a device answer never comes near it).
constexpr size_t kMaxFrameSize = 500;
constexpr uint8_t kRequestFlag = 0x10;

// The frame bytes of an ASCII packet, or an empty frame with AError saying why it is refused
// (AError is cleared first). A packet longer than 2 * kMaxFrameSize + 2 is refused by length.
size_t AsciiToFrame(std::string_view APacket, std::vector<uint8_t>& AFrame, std::string& AError);
// "#", two characters per byte, CR.
std::string FrameToAscii(std::span<const uint8_t> AFrame);
// CRC-16, polynomial 0x8F57, initial 0, no reflection, no final XOR; 0 over no bytes.
uint16_t CalcCRC(std::span<const uint8_t> ABytes);
// Appends the CRC of the frame so far, high byte first.
void AppendCRC(std::vector<uint8_t>& AFrame);
// The CRC over the whole frame, its own CRC included, is 0.
bool CheckCRC(std::span<const uint8_t> AFrame);
// The data byte count the frame's second byte declares (0 for a frame shorter than that).
uint8_t BlockDataSize(std::span<const uint8_t> AFrame);
// ASize (the frame's length without its CRC) holds the head and the declared data.
bool PacketSizeCorrect(std::span<const uint8_t> AFrame, size_t ASize);
// The answer's address (first byte and the top three bits of the second) is the request's;
// otherwise false with the error text. Request flag and data count are not compared.
bool IsPacketsForSameDevice(std::span<const uint8_t> AReceived, std::span<const uint8_t> ASent, std::string& AError);
// The text of a device's network error code (the low byte counts).
const char* GetNetErrorText(uint32_t ACode);

}  // namespace zorvu::owen
