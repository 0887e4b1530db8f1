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
  EXPECT_EQ(device.RequestLength(wire + "\x10\x01"), wire.size());
  EXPECT_EQ(device.RequestLength(wire.substr(0, wire.size() - 1)), 0u);
}

TEST(SpbusSimTest, AnswersReadsAndRecordsWrites) {
  TSpbusSim device(5);
  ASSERT_TRUE(device.SetFromText("0:3=abc"));
  ASSERT_TRUE(device.SetFromText("1:45:2=x"));
  EXPECT_FALSE(device.SetFromText("1=2"));
  EXPECT_EQ(device.Answer(TSpbusSim::Frame(false, 0, 0, 0x1D, "\t0\t3\x0C")),
            TSpbusSim::Frame(false, 0, 5, 0x03, "\t0\t3\x0C\tabc\x0C"));
  // Addressed to another device: no answer.
  EXPECT_EQ(device.Answer(TSpbusSim::Frame(true, 6, 0, 0x1D, "\t0\t3\x0C")), "");
  EXPECT_EQ(device.Answer(TSpbusSim::Frame(true, 5, 9, 0x0C, "\t1\t45\t2\t3\x0C")),
            TSpbusSim::Frame(true, 9, 5, 0x14, "\t1\t45\t2\x0C\tx\x0C"));
  EXPECT_EQ(device.Answer(TSpbusSim::Frame(true, 5, 9, 0x14, "\t1\t45\t2\t1\x0C\ty\x0C")),
            TSpbusSim::Frame(true, 9, 5, 0x7F, ""));
  ASSERT_EQ(device.Writes().size(), 1u);
  EXPECT_EQ(device.Get(1, 45, 2), "y");
}

}  // namespace
}  // namespace zorvu::sim
