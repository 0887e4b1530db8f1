/*
 * Checks FindCrc16FrameLength, which takes a buffer, its size and an expected length (0 when
 * unknown) and returns the length of a CRC-16-checked frame at the buffer's start, or 0 when none
 * checks. Frames are built with the Modbus CRC helper, and every case runs through one table, with
 * the case name printed on failure.
 */
#include "drivers/common/Crc16Frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "drivers/modbus/Modbus.h"

namespace zorvu {
namespace {

// Bytes with their CRC-16 appended (low byte first).
std::vector<uint8_t> Framed(std::vector<uint8_t> ABytes) {
  // Room for the two CRC bytes is made first. The CRC is then computed over the original bytes
  // only and written into that room.
  ABytes.resize(ABytes.size() + 2);
  AppendModbusCRC(ABytes.data(), static_cast<uint16_t>(ABytes.size() - 2));
  return ABytes;
}

std::vector<uint8_t> Join(std::vector<uint8_t> AFirst, const std::vector<uint8_t>& ASecond) {
  AFirst.insert(AFirst.end(), ASecond.begin(), ASecond.end());
  return AFirst;
}

TEST(Crc16FrameTest, Table) {
  const std::vector<uint8_t> shortFrame = Framed({0x01, 0x02});                  // 4 bytes
  const std::vector<uint8_t> longFrame = Framed({0x10, 0x20, 0x30, 0x40, 0x50});  // 7 bytes
  // A reply whose first 4 bytes are a frame of their own: the expected length wins.
  const std::vector<uint8_t> nested = Framed(Join(shortFrame, {0x99, 0x98}));      // 8 bytes
  // A frame whose CRC's high byte is 0: its prefix one byte shorter checks too.
  std::vector<uint8_t> zeroHigh = Framed({0x01, 0x03, 0x02, 0x00, 0x00});
  // Tries values in data bytes 3 and 4 until the last byte (the CRC's high byte) is 0. It stops at
  // the first hit, or after all 65536 values.
  for (int v = 0; v < 0x10000 && zeroHigh.back() != 0; ++v) {
    zeroHigh[3] = static_cast<uint8_t>(v >> 8);
    zeroHigh[4] = static_cast<uint8_t>(v);
    // Reframes from the first five bytes, so the old CRC is dropped before the new one is
    // appended.
    zeroHigh = Framed({zeroHigh.begin(), zeroHigh.begin() + 5});
  }
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    size_t Expected;
    size_t Length;
  };
  // An Expected of 0 means the length is unknown. A Length of 0 means no frame must be found.
  const std::vector<TCase> cases = {
      {"empty", {}, 0, 0},
      {"below four bytes", {0x01, 0x02, 0x03}, 0, 0},
      {"whole frame, length unknown", longFrame, 0, 7},
      {"whole frame, length expected", longFrame, 7, 7},
      {"trailing junk is left", Join(longFrame, {0xAA, 0xBB}), 7, 7},
      {"expected length that does not check: the longest", Join(longFrame, {0xAA}), 8, 7},
      {"expected length past the data: the longest", longFrame, 20, 7},
      {"nested frame, length unknown: the longest", nested, 0, 8},
      {"CRC high byte 0, length unknown: the whole frame", zeroHigh, 0, 7},
      {"nested frame, length expected", nested, 8, 8},
      {"broken CRC", Join(std::vector<uint8_t>(longFrame.begin(), longFrame.end() - 1), {0x00}), 7, 0},
      {"truncated", std::vector<uint8_t>(longFrame.begin(), longFrame.end() - 1), 7, 0},
      {"expected below the minimum is ignored", shortFrame, 2, 4},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(FindCrc16FrameLength(c.Bytes.data(), c.Bytes.size(), c.Expected), c.Length) << c.Name;
  // A null buffer yields 0 even with a nonzero size.
  EXPECT_EQ(FindCrc16FrameLength(nullptr, 10, 0), 0u);
}

}  // namespace
}  // namespace zorvu
