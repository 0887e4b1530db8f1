// DCON and IVTM-7M frames: requests, checksum tests and reply decoding. Expected frames
// are written out by hand from the protocol's rules (checksum = byte sum, two upper-case
// hex digits, CR).
#include <gtest/gtest.h>

#include "drivers/dcon/DconFrame.h"
#include "drivers/ivtm/IvtmFrame.h"

namespace zorvu {
namespace {

TEST(DconFrame, RequestsCarryTheirChecksumAndCR) {
  // "#01" sums to 0x23 + 0x30 + 0x31 = 0x84, so the frame is the text, then the digits "84", then
  // CR.
  const std::string frame = MakeDconFrame("#01");
  EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.end()),
            (std::vector<uint8_t>{0x23, 0x30, 0x31, 0x38, 0x34, 0x0D}));
  EXPECT_EQ(DconAddressText(10), "0A");
  // 0x23 + 0x30 + 0x41 = 0x94
  EXPECT_EQ(MakeDconFrame("#" + DconAddressText(10)), "#0A94\r");
  EXPECT_EQ(CalcDCONCRC("$016"), "BB");
}

TEST(DconFrame, ChecksumTest) {
  struct TCase {
    const char* Name;
    std::string Reply;
    bool Passes;
  };
  // As the cases show, the two characters before the last one are the checksum of everything ahead
  // of them, and the last character is never examined. The sum is compared as upper-case hex text,
  // so the data may be in any case but the digits may not. ">3E\r" passes because '>' alone is
  // 0x3E. For the upper-case case the data sums to 722, whose low byte is 0xD2.
  const TCase cases[] = {
      {"good", ">+01.234-00.567EE\r", true},
      {"terminator not examined", ">+01.234-00.567EEX", true},
      {"shortest", ">3E\r", true},
      {"three characters", "3E\r", false},
      {"empty", "", false},
      {"lower-case data", "!3fff00E6\r", true},
      {"upper-case checksum", ">+00.000-00.000D2\r", true},
      {"lower-case checksum digits", ">+00.000-00.000d2\r", false},
      {"wrong checksum", ">+01.234-00.567EF\r", false},
      {"no checksum at all", ">+01.234-00.567\r", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(CheckDCONCRC(c.Reply), c.Passes);
  }
}

TEST(DconFrame, ReplyTextEndsAtTheFirstZeroByte) {
  const uint8_t bytes[] = {'>', '3', 'E', '\r', 0, 'x'};
  // The text stops at the first zero byte or at the given length, whichever comes first.
  EXPECT_EQ(DconReplyText(bytes, sizeof bytes), ">3E\r");
  EXPECT_EQ(DconReplyText(bytes, 2), ">3");
  // The data is whatever lies between the leading marker and the checksum with CR. With nothing in
  // between, or too little text to hold both, the result is empty.
  EXPECT_EQ(DconReplyData(">+01.234B5\r"), "+01.234");
  EXPECT_EQ(DconReplyData(">B5\r"), "");
  EXPECT_EQ(DconReplyData("B5\r"), "");
  // The tail skips the given count of leading characters ("!01") and drops the checksum and CR.
  EXPECT_EQ(DconReplyTail("!0100070000XX\r", 3), "00070000");
  EXPECT_EQ(DconReplyTail("!0\r", 3), "");
}

TEST(DconFrame, EngineeringUnits) {
  struct TCase {
    const char* Data;
    size_t Max;
    std::vector<std::optional<double>> Values;
  };
  // A sign starts each new value and Max caps how many come back. A group that does not parse
  // still takes its place as an empty entry, and a lone sign counts as one.
  const TCase cases[] = {
      {"+01.234-00.567", 8, {1.234, -0.567}},
      {"+01.234-00.567+10.000", 2, {1.234, -0.567}},
      {"+1.5+x.y-2", 8, {1.5, std::nullopt, -2.0}},
      {"", 8, {}},
      {"+", 8, {std::nullopt}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Data);
    const auto values = DecodeDconReals(c.Data, c.Max);
    ASSERT_EQ(values.size(), c.Values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(values[i].has_value(), c.Values[i].has_value());
      if (values[i]) {
        EXPECT_DOUBLE_EQ(*values[i], *c.Values[i]);
      }
    }
  }
}

TEST(DconFrame, HexWordsAndCounters) {
  // The groups are FFFF, 0001, ffff, 7fZZ and the short 12: five entries, each a signed 16-bit
  // value, with either case of hex accepted.
  const auto words = DecodeDconHexWords("FFFF0001ffff7fZZ12", 8);
  ASSERT_EQ(words.size(), 5u);
  EXPECT_EQ(words[0], int16_t{-1});
  EXPECT_EQ(words[1], int16_t{1});
  EXPECT_EQ(words[2], int16_t{-1});
  EXPECT_FALSE(words[3].has_value());
  EXPECT_FALSE(words[4].has_value());  // a short group is no value
  EXPECT_EQ(DecodeDconHexWords("FFFF0001", 1).size(), 1u);

  // Only the first four digits are used; with the flag off the two bytes are swapped, so 3F FF
  // gives 0xFF3F.
  EXPECT_EQ(DecodeDconWord("3FFF00", true), uint16_t{0x3FFF});
  EXPECT_EQ(DecodeDconWord("3FFF00", false), uint16_t{0xFF3F});
  EXPECT_FALSE(DecodeDconWord("3FF", true).has_value());

  // The counter is decimal, kept modulo 65536: 70000 - 65536 = 4464.
  EXPECT_EQ(DecodeDconCounter("00070000"), uint16_t{4464});
  EXPECT_EQ(DecodeDconCounter("65535"), uint16_t{65535});
  // 10^26 is a multiple of 65536.
  EXPECT_EQ(DecodeDconCounter("99999999999999999999999999"), uint16_t{65535});
  EXPECT_FALSE(DecodeDconCounter("").has_value());
  EXPECT_FALSE(DecodeDconCounter("12a").has_value());
  EXPECT_FALSE(DecodeDconCounter("-1").has_value());
}

TEST(IvtmFrame, RequestOfAddressOne) {
  // The checksum AA is the low byte of 682, the byte sum of "$0001RR000010".
  EXPECT_EQ(MakeIvtmRequest(1), "$0001RR000010AA\r");
  EXPECT_EQ(MakeIvtmRequest(0x1A2B).substr(0, 13), "$1A2BRR000010");
}

TEST(IvtmFrame, RepliesAndTheirValues) {
  // "!0001RR" + data, the checksum and CR are added below from the bytes.
  auto frame = [](const std::string& ABody) {
    unsigned sum = 0;
    for (unsigned char c : ABody) sum += c;
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
    return ABody + digits + "\r";
  };
  // Each eight-digit group is four bytes, least significant first: 0000C841 is 0x41C80000 = 25.0f
  // and CDCC4C41 is 12.8f. The last group is taken as the integer 0x2F6 = 758.
  const std::string full = frame("!0001RR0000C8410000B442CDCC4C41F6020000");
  EXPECT_TRUE(CheckIvtmReply(full));
  EXPECT_TRUE(IsIvtmGoodAnswer(full));
  TIvtmValues values = DecodeIvtmReply(full);
  EXPECT_EQ(values[0], 25.0f);
  EXPECT_EQ(values[1], 90.0f);
  EXPECT_FLOAT_EQ(*values[2], 12.8f);
  EXPECT_EQ(values[3], 758.0f);

  values = DecodeIvtmReply(frame("!0001RR0000C8410000B442"));
  EXPECT_EQ(values[0], 25.0f);
  EXPECT_EQ(values[1], 90.0f);
  EXPECT_FALSE(values[2].has_value());
  EXPECT_FALSE(values[3].has_value());

  values = DecodeIvtmReply(frame("!0001RR0000C8410000XX42F602"));
  EXPECT_EQ(values[0], 25.0f);
  EXPECT_FALSE(values[1].has_value());
  EXPECT_EQ(values[2], std::nullopt);

  // FF is not the sum of this body; a reply starting with '?' is not good even with a right
  // checksum.
  EXPECT_FALSE(CheckIvtmReply("!0001RR0000C841FF\r"));
  EXPECT_FALSE(IsIvtmGoodAnswer(frame("?0001RR")));
  EXPECT_FALSE(DecodeIvtmReply("!0\r")[0].has_value());
}

}  // namespace
}  // namespace zorvu
