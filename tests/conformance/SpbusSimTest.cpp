// The SPbus simulator's own framing against the protocol's worked example, and its store.
#include <gtest/gtest.h>

#include "SpbusSim.h"

namespace zorvu::sim {
namespace {

TEST(SpbusSimTest, FramesTheWorkedExampleByteForByte) {
  const std::string wire = TSpbusSim::Frame(false, 0, 0, 0x1D, "\t0\t3\x0C");
  EXPECT_EQ(wire, std::string("\x10\x01\x10\x1F\x1D\x10\x02\x09\x30\x09\x33\x0C\x10\x03\x74\xD3", 16));
  EXPECT_EQ(TSpbusSim::Crc(wire), 0);
  TSpbusSim device(1);
  // RequestLength reports only the first complete frame's length, even when the next frame's
  // opening bytes already follow it in the buffer.
  EXPECT_EQ(device.RequestLength(wire + "\x10\x01"), wire.size());
  // A frame short of its final check byte is incomplete, and incompleteness is reported as 0.
  EXPECT_EQ(device.RequestLength(wire.substr(0, wire.size() - 1)), 0u);
}

// Answers as a device frames them, byte for byte (values, array and unaddressed write).
TEST(SpbusSimTest, FramesAnswersAsTheProtocolSays) {
  struct TCase {
    uint8_t Fnc;
    std::string Data, Wire;
  };
  const TCase cases[] = {
      {0x03, "\t1\t160\x0C\t123.4\t\xF2\x0C",
       "\x10\x01\x10\x1F\x03\x10\x02\x09\x31\x09\x31\x36\x30\x0C\x09\x31\x32\x33\x2E\x34\x09\xF2\x0C\x10\x03\x0C\xE0"},
      {0x14, "\t0\t45\t0\x0C\tA\x0C\tB\x0C\tC\x0C",
       "\x10\x01\x10\x1F\x14\x10\x02\x09\x30\x09\x34\x35\x09\x30\x0C\x09\x41\x0C\x09\x42\x0C\x09\x43\x0C\x10\x03\xFA\xC7"},
      {0x03, "\t0\t8\x0C\t12\x0C",
       "\x10\x01\x10\x1F\x03\x10\x02\x09\x30\x09\x38\x0C\x09\x31\x32\x0C\x10\x03\xD9\xEF"},
  };
  for (const TCase& c : cases) EXPECT_EQ(TSpbusSim::Frame(false, 0, 0, c.Fnc, c.Data), c.Wire);
}

TEST(SpbusSimTest, AnswersReadsAndRecordsWrites) {
  // The constructor's argument becomes the device's own address: 5 appears as the sender in every
  // answer below, and a frame addressed to 6 is ignored.
  TSpbusSim device(5);
  ASSERT_TRUE(device.SetFromText("0:3=abc"));
  ASSERT_TRUE(device.SetFromText("1:45:2=x"));
  // A key with a single part is refused, while the two- and three-part keys above are accepted.
  EXPECT_FALSE(device.SetFromText("1=2"));
  EXPECT_EQ(device.Answer(TSpbusSim::Frame(false, 0, 0, 0x1D, "\t0\t3\x0C")),
            TSpbusSim::Frame(false, 0, 5, 0x03, "\t0\t3\x0C\tabc\x0C"));
  // Addressed to another device: no answer.
  EXPECT_EQ(device.Answer(TSpbusSim::Frame(true, 6, 0, 0x1D, "\t0\t3\x0C")), "");
  // An addressed request swaps the address pair in the answer: the request from 9 to 5 is answered
  // from 5 to 9.
  EXPECT_EQ(device.Answer(TSpbusSim::Frame(true, 5, 9, 0x0C, "\t1\t45\t2\t3\x0C")),
            TSpbusSim::Frame(true, 9, 5, 0x14, "\t1\t45\t2\x0C\tx\x0C"));
  // A 0x14 request with a value is acknowledged by an empty 0x7F answer, and it is recorded both
  // in Writes and in the store.
  EXPECT_EQ(device.Answer(TSpbusSim::Frame(true, 5, 9, 0x14, "\t1\t45\t2\t1\x0C\ty\x0C")),
            TSpbusSim::Frame(true, 9, 5, 0x7F, ""));
  ASSERT_EQ(device.Writes().size(), 1u);
  EXPECT_EQ(device.Get(1, 45, 2), "y");
  // The canned answer replaces the normal reply to every request until ClearCannedAnswer is
  // called.
  device.SetCannedAnswer(0x7F, "\tx\x0C");
  EXPECT_EQ(device.Answer(TSpbusSim::Frame(false, 0, 0, 0x1D, "\t0\t3\x0C")),
            TSpbusSim::Frame(false, 0, 5, 0x7F, "\tx\x0C"));
  device.ClearCannedAnswer();
  EXPECT_EQ(device.Answer(TSpbusSim::Frame(false, 0, 0, 0x1D, "\t0\t3\x0C")),
            TSpbusSim::Frame(false, 0, 5, 0x03, "\t0\t3\x0C\tabc\x0C"));
}

}  // namespace
}  // namespace zorvu::sim
