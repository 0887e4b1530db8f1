// The CE303 and Gran simulators against the worked frames, so the end-to-end tests that use
// them stand on the meters' own bytes rather than on our encoder.
#include <gtest/gtest.h>

#include <utility>

#include "Meters2Sim.h"

namespace zorvu {
namespace {

TEST(Meters2Sim, WorkedFramesAndAnswers) {
  // IecFrame appends the 7-bit sum BCC, giving the same 0x75 and 0x5F as the codec's worked
  // frames.
  EXPECT_EQ(sim::IecFrame(std::string("\x01" "B0\x03")), std::string("\x01" "B0\x03\x75"));
  EXPECT_EQ(sim::IecFrame(std::string("\x01" "R1\x02" "VOLTA()\x03")), std::string("\x01" "R1\x02" "VOLTA()\x03\x5F"));

  sim::TIecMeter meter("1", "518204");
  const std::string signOn = "/?1!\r\n";
  // RequestLength counts only the first complete request in the buffer, here the six sign-on bytes
  // before the stray "x".
  EXPECT_EQ(meter.RequestLength(signOn + "x"), signOn.size());
  EXPECT_EQ(meter.Answer(signOn).substr(0, 1), "/");
  EXPECT_EQ(meter.Answer("/?2!\r\n"), "") << "another meter's sign-on";
  // The meter's own sign-on is answered again just before the option select.
  meter.Answer(signOn);
  // The option select is answered with a P0 frame, and its rate and mode characters are recorded
  // as "51".
  EXPECT_EQ(meter.Answer(std::string("\x06" "051\r\n")).substr(0, 3), std::string("\x01" "P0"));
  EXPECT_EQ(meter.OptionSelects().back(), "51");
  // The right password gets ACK (0x06), a wrong one NAK (0x15).
  EXPECT_EQ(meter.Answer(sim::IecFrame(std::string("\x01" "P1\x02(518204)\x03"))), "\x06");
  EXPECT_EQ(meter.Answer(sim::IecFrame(std::string("\x01" "P1\x02(1)\x03"))), "\x15");
  const std::string read = sim::IecFrame(std::string("\x01" "R1\x02" "VOLTA()\x03"));
  EXPECT_EQ(meter.RequestLength(read), read.size());
  EXPECT_EQ(meter.Answer(read),
            sim::IecFrame(std::string("\x02" "VOLTA(230.1)\r\nVOLTA(229.8)\r\nVOLTA(231.0)\r\n\x03")));
  // An unknown name is answered with an (ERR12) data frame.
  EXPECT_EQ(meter.Answer(sim::IecFrame(std::string("\x01" "R1\x02" "NOPE_()\x03"))),
            sim::IecFrame(std::string("\x02(ERR12)\x03")));
  // The written CTIME value becomes the clock offset, and the write is recorded for Writes().
  EXPECT_EQ(meter.Answer(sim::IecFrame(std::string("\x01" "W1\x02" "CTIME(12)\x03"))), "\x06");
  EXPECT_EQ(meter.ClockOffset(), 12);
  EXPECT_EQ(meter.Answer(std::string("\x01" "B0\x03\x75")), "\x06");
  EXPECT_EQ(meter.Writes(), std::vector<std::string>{"CTIME(12)"});
}

// The Gran frame's CRC against the worked requests, and the simulator's own switches.
TEST(Meters2Sim, GranWorkedFramesAndSwitches) {
  // GranFrame appends a two-byte CRC, here 0x3A 0x40, high byte first by default.
  EXPECT_EQ(sim::GranFrame(std::string("\x01\x03\x14\x00\x00\x00", 6)),
            std::string("\x01\x03\x14\x00\x00\x00\x3A\x40", 8));
  EXPECT_EQ(sim::GranFrame(std::string("\x01\x10\x20\x01", 4)), std::string("\x01\x10\x20\x01\x1D\xD8", 6));
  sim::TGranMeter meter(true);
  const std::string version = sim::GranFrame(std::string("\x01\x03\x14\x00\x00\x00", 6));
  const std::string good = meter.Answer(version);
  ASSERT_EQ(good, sim::GranFrame(std::string("\x01\x03\x14\x00" "3.24", 8)));
  // Low-byte-first order swaps the two CRC bytes of an otherwise identical answer.
  meter.SetLowByteFirstCrc(true);
  std::string swapped = good;
  std::swap(swapped[swapped.size() - 2], swapped[swapped.size() - 1]);
  EXPECT_EQ(meter.Answer(version), swapped);
  meter.SetLowByteFirstCrc(false);
  meter.SetNoise(true);
  // Noise puts one 0x7F byte before the answer.
  EXPECT_EQ(meter.Answer(version), "\x7F" + good);
  meter.SetNoise(false);
  meter.SetErrorStatus(7);
  // An error status replaces the version text with the status byte, framed with its own CRC.
  EXPECT_EQ(meter.Answer(version), sim::GranFrame(std::string("\x01\x03\x14\x07", 4)));
}

}  // namespace
}  // namespace zorvu
