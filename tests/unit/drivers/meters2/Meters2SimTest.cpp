// The CE303 simulator against the worked frames, so the end-to-end tests that use it stand
// on the meter's own bytes rather than on our encoder.
#include <gtest/gtest.h>

#include "Meters2Sim.h"

namespace zorvu {
namespace {

TEST(Meters2Sim, WorkedFramesAndAnswers) {
  EXPECT_EQ(sim::IecFrame(std::string("\x01" "B0\x03")), std::string("\x01" "B0\x03\x75"));
  EXPECT_EQ(sim::IecFrame(std::string("\x01" "R1\x02" "VOLTA()\x03")), std::string("\x01" "R1\x02" "VOLTA()\x03\x5F"));

  sim::TIecMeter meter("1", "518204");
  const std::string signOn = "/?1!\r\n";
  EXPECT_EQ(meter.RequestLength(signOn + "x"), signOn.size());
  EXPECT_EQ(meter.Answer(signOn).substr(0, 1), "/");
  EXPECT_EQ(meter.Answer("/?2!\r\n"), "") << "another meter's sign-on";
  meter.Answer(signOn);
  EXPECT_EQ(meter.Answer(std::string("\x06" "051\r\n")).substr(0, 3), std::string("\x01" "P0"));
  EXPECT_EQ(meter.OptionSelects().back(), "51");
  EXPECT_EQ(meter.Answer(sim::IecFrame(std::string("\x01" "P1\x02(518204)\x03"))), "\x06");
  EXPECT_EQ(meter.Answer(sim::IecFrame(std::string("\x01" "P1\x02(1)\x03"))), "\x15");
  const std::string read = sim::IecFrame(std::string("\x01" "R1\x02" "VOLTA()\x03"));
  EXPECT_EQ(meter.RequestLength(read), read.size());
  EXPECT_EQ(meter.Answer(read),
            sim::IecFrame(std::string("\x02" "VOLTA(230.1)\r\nVOLTA(229.8)\r\nVOLTA(231.0)\r\n\x03")));
  EXPECT_EQ(meter.Answer(sim::IecFrame(std::string("\x01" "R1\x02" "NOPE_()\x03"))),
            sim::IecFrame(std::string("\x02(ERR12)\x03")));
  EXPECT_EQ(meter.Answer(sim::IecFrame(std::string("\x01" "W1\x02" "CTIME(12)\x03"))), "\x06");
  EXPECT_EQ(meter.ClockOffset(), 12);
  EXPECT_EQ(meter.Answer(std::string("\x01" "B0\x03\x75")), "\x06");
  EXPECT_EQ(meter.Writes(), std::vector<std::string>{"CTIME(12)"});
}

}  // namespace
}  // namespace zorvu
