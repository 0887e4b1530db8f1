#pragma once
// The end of a CRC-16 framed reply for the protocols that are not Modbus (the meters that
// put a CRC-16/MODBUS, low byte first, after their frame). Modbus keeps its own search,
// which knows its function codes (FindModbusFrameLength).
#include <cstddef>
#include <cstdint>

namespace zorvu {

// The shortest frame the scan accepts: one byte of data, one more, and the CRC.
constexpr size_t CRC16_FRAME_MIN_LENGTH = 4;

// Among the prefixes of at least CRC16_FRAME_MIN_LENGTH bytes whose CRC checks: the one of
// AExpected bytes when that is one of them (a CRC that happens to check early inside the
// data must not cut the reply), else the longest (a frame whose CRC's high byte is 0 checks
// one byte early too). 0 when none checks. Reads no byte past ASize; AExpected 0 means the
// length is not known.
size_t FindCrc16FrameLength(const uint8_t* AData, size_t ASize, size_t AExpected);

}  // namespace zorvu
