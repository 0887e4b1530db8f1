// The Prostar PR6100 codec: parameter names, control words and the checks of a reply.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "drivers/prostar/ProstarFrames.h"
#include "model/Quality.h"
#include "tests/unit/FrameBytes.h"

namespace zorvu {
namespace {

using testkit::WithCrc;

// The high byte becomes the page, a hex digit such as a for 0x0A, and the low byte two decimal
// digits, so 0x0A06 gives Pa.06; page 0x0D is written d-nn, 0x0D1B giving d-27.
TEST(ProstarFramesTest, AddressTexts) {
  EXPECT_EQ(ProstarAddressText(0x0105), "P1.05");
  EXPECT_EQ(ProstarAddressText(0x0003), "P0.03");
  EXPECT_EQ(ProstarAddressText(0x0A06), "Pa.06");
  EXPECT_EQ(ProstarAddressText(0x0D05), "d-05");
  EXPECT_EQ(ProstarAddressText(0x0D1B), "d-27");
}

TEST(ProstarFramesTest, ControlWords) {
  struct TCase {
    bool Run;
    float Freq;
    uint16_t Command, Setpoint;
    float Sent;
    bool Clamped;
  };
  // The setpoint is the frequency times 100: 50.01 gives 5001 and 655.35 is the top that needs no
  // clamping; 700 clamps to 65535, -5 and NaN to 0, each flagged Clamped with the frequency
  // actually sent.
  for (const TCase& c : {TCase{true, 50.0f, 18, 5000, 50.0f, false}, TCase{true, 49.5f, 18, 4950, 49.5f, false},
                         TCase{false, 49.5f, 1, 4950, 49.5f, false}, TCase{true, 50.01f, 18, 5001, 50.01f, false},
                         TCase{true, -5.0f, 18, 0, 0.0f, true}, TCase{true, 655.35f, 18, 65535, 655.35f, false},
                         TCase{true, 700.0f, 18, 65535, 655.35f, true}, TCase{true, NAN, 18, 0, 0.0f, true}}) {
    SCOPED_TRACE(c.Freq);
    const TProstarControl control = ProstarControlWords(c.Run, c.Freq);
    EXPECT_EQ(control.Command, c.Command);
    EXPECT_EQ(control.Setpoint, c.Setpoint);
    EXPECT_FLOAT_EQ(control.Freq, c.Sent);
    EXPECT_EQ(control.Clamped, c.Clamped);
  }
}

TEST(ProstarFramesTest, ReplyChecks) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Reply;
    bool Rtu;
    uint8_t Cmd;
    TProstarReplyError Error;
  };
  const uint16_t id = 0x0102;  // on the wire low byte first: 02 01
  // RTU replies start at the unit byte; TCP replies carry a six-byte header with the transaction
  // id low byte first and a length counting the bytes after it, 5 for 01 03 02 00 07, so 6 or 4
  // fail the length check.
  const TCase cases[] = {
      {"RTU read", WithCrc({0x01, 0x03, 0x02, 0x00, 0x07}), true, 3, TProstarReplyError::None},
      {"RTU bad CRC", {0x01, 0x03, 0x02, 0x00, 0x07, 0x00, 0x00}, true, 3, TProstarReplyError::Crc},
      {"RTU truncated", {0x01, 0x03, 0x02, 0x00}, true, 3, TProstarReplyError::Crc},
      {"another unit", WithCrc({0x02, 0x03, 0x02, 0x00, 0x07}), true, 3, TProstarReplyError::WrongUnit},
      {"exception", WithCrc({0x01, 0x83, 0x02}), true, 3, TProstarReplyError::Exception},
      {"another function", WithCrc({0x01, 0x04, 0x02, 0x00, 0x07}), true, 3, TProstarReplyError::WrongFunction},
      {"write echo", WithCrc({0x01, 0x10, 0x00, 0x03, 0x00, 0x01}), true, 16, TProstarReplyError::None},
      {"TCP read", {0x02, 0x01, 0, 0, 0, 5, 0x01, 0x03, 0x02, 0x00, 0x07}, false, 3, TProstarReplyError::None},
      {"TCP other transaction", {0x03, 0x01, 0, 0, 0, 5, 0x01, 0x03, 0x02, 0x00, 0x07}, false, 3,
       TProstarReplyError::TransactionId},
      {"TCP length too large", {0x02, 0x01, 0, 0, 0, 6, 0x01, 0x03, 0x02, 0x00, 0x07}, false, 3,
       TProstarReplyError::Length},
      {"TCP length too small", {0x02, 0x01, 0, 0, 0, 4, 0x01, 0x03, 0x02, 0x00, 0x07}, false, 3,
       TProstarReplyError::Length},
      {"TCP header only", {0x02, 0x01, 0, 0}, false, 3, TProstarReplyError::Length},
      {"TCP byte count past the reply", {0x02, 0x01, 0, 0, 0, 4, 0x01, 0x03, 0x04, 0x00}, false, 3,
       TProstarReplyError::Malformed},
  };
  // A truncated RTU reply is reported as a CRC error; in the last TCP case the length 4 matches,
  // but the byte count asks for four data bytes where one remains, which is Malformed.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TProstarReply reply = CheckProstarReply(c.Reply.data(), c.Reply.size(), c.Rtu, id, 1, c.Cmd, 1);
    EXPECT_EQ(reply.Error, c.Error);
    // Data points at the register bytes after the byte count, high byte first, so the value 7 sits
    // in Data[1].
    if (c.Error == TProstarReplyError::None && c.Cmd == 3) {
      ASSERT_EQ(reply.DataSize, 2u);
      EXPECT_EQ(reply.Data[1], 0x07);
    }
  }
  // Unit, function and exception errors are blamed on the device, length errors on the line; an
  // exception has no text of its own.
  EXPECT_EQ(ProstarReplyErrorQuality(TProstarReplyError::WrongUnit), QualityDeviceFailure);
  EXPECT_EQ(ProstarReplyErrorQuality(TProstarReplyError::Exception), QualityDeviceFailure);
  EXPECT_EQ(ProstarReplyErrorQuality(TProstarReplyError::Length), QualityCommFailure);
  EXPECT_STREQ(ProstarReplyErrorText(TProstarReplyError::Exception), "");
}

}  // namespace
}  // namespace zorvu
