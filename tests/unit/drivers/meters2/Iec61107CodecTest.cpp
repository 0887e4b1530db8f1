// The IEC 61107 wire layer: worked frames byte for byte, the 7-bit sum BCC, the answer
// tests and the text functions.
#include <gtest/gtest.h>

#include "drivers/meters2/iec61107/Iec61107Codec.h"
#include "tests/unit/FrameBytes.h"

namespace zorvu {
namespace {

using namespace iec61107;

// Narrows each int literal to uint8_t, so frames can be written as hex lists rather than as
// escaped strings.
TBytes B(std::initializer_list<int> ABytes) {
  TBytes out;
  for (int b : ABytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

using testkit::Bytes;

TEST(Iec61107Codec, WorkedFrames) {
  // The break frame's BCC is the 7-bit sum of the bytes after SOH up to and including ETX: 0x42 +
  // 0x30 + 0x03 = 0x75.
  EXPECT_EQ(MakeBreak(), B({0x01, 0x42, 0x30, 0x03, 0x75}));
  // Same sum for the read: 0x52, 0x31, 0x02, the five name bytes, 0x28, 0x29 and 0x03 add to
  // 0x25F, which kept to 7 bits is 0x5F; the name goes out with empty parentheses.
  EXPECT_EQ(MakeRead("VOLTA"), B({0x01, 0x52, 0x31, 0x02, 0x56, 0x4F, 0x4C, 0x54, 0x41, 0x28, 0x29, 0x03, 0x5F}));
  EXPECT_EQ(MakeSignOn("1"), Bytes("/?1!\r\n"));
  const TBytes id = Bytes("/XYZ5ABC\r\n");
  const auto z = CheckIdentification(id.data(), id.size());
  ASSERT_TRUE(z);
  // The rate character '5' is the fifth byte of "/XYZ5ABC"; the bool picks the last character, '1'
  // for true and '0' for false.
  EXPECT_EQ(MakeOptionSelect(*z, true), B({0x06, 0x30, 0x35, 0x31, 0x0D, 0x0A}));
  EXPECT_EQ(MakeOptionSelect(*z, false), B({0x06, 0x30, 0x35, 0x30, 0x0D, 0x0A}));
  const auto password = MakePassword("518204");
  ASSERT_TRUE(password);
  // The six password characters sit at PasswordOffset inside a complete frame whose own BCC
  // checks.
  EXPECT_EQ(TBytes(password->begin() + iec61107::PasswordOffset, password->begin() + iec61107::PasswordOffset + 6), Bytes("518204"));
  EXPECT_TRUE(CheckCRC(password->data(), password->size()));
}

TEST(Iec61107Codec, BlockCheckIsASevenBitSum) {
  const TBytes noStart = Bytes("ABC");
  // Without an SOH there is nothing to sum and the result is 0.
  EXPECT_EQ(CalcCRC(noStart.data(), noStart.size()), 0);
  const TBytes two = B({0x01, 0x00});
  // Two bytes are too few to hold a frame with its check.
  EXPECT_FALSE(CheckCRC(two.data(), two.size()));
  // An exclusive-or would give 0x71 here; the sum gives 0x75.
  TBytes frame = B({0x01, 0x42, 0x30, 0x03, 0x75});
  EXPECT_TRUE(CheckCRC(frame.data(), frame.size()));
  frame.back() |= 0x80;  // bit 7 set never matches
  EXPECT_FALSE(CheckCRC(frame.data(), frame.size()));
  // Bytes before the SOH do not count.
  const TBytes noisy = B({0x7F, 0x01, 0x42, 0x30, 0x03, 0x75});
  EXPECT_TRUE(CheckCRC(noisy.data(), noisy.size()));
}

TEST(Iec61107Codec, IdentificationNeedsEightBytesSlashAndCrLf) {
  struct TCase {
    const char* Text;
    bool Valid;
  };
  // Eight bytes is the least that passes: "/XYZ5A\r\n" is accepted and the seven-byte "/XYZ5\r\n"
  // refused; the first byte must be '/' and the last two CR LF.
  for (const TCase& c : {TCase{"/XYZ5ABC\r\n", true}, TCase{"/XYZ5A\r\n", true}, TCase{"/XYZ5\r\n", false},
                         TCase{"XXYZ5ABC\r\n", false}, TCase{"/XYZ5ABCD\r", false}, TCase{"", false}}) {
    const TBytes bytes = Bytes(c.Text);
    EXPECT_EQ(CheckIdentification(bytes.data(), bytes.size()).has_value(), c.Valid) << c.Text;
  }
}

TEST(Iec61107Codec, ModeCRatesAndTheirCharacters) {
  EXPECT_EQ(ModeCBaudChar(300), '0');
  EXPECT_EQ(ModeCBaudChar(9600), '5');
  EXPECT_EQ(ModeCBaudChar(19200), '6');
  // Rates without a Mode C character give an empty result.
  EXPECT_FALSE(ModeCBaudChar(115200));
  EXPECT_FALSE(ModeCBaudChar(38400));
}

TEST(Iec61107Codec, CommandFrameTest) {
  const TBytes p0 = Bytes("\x01P0\x02(1234)\x03");
  TBytes frame = p0;
  frame.push_back(CalcCRC(frame.data(), frame.size()));
  bool framed = false;
  // framed reports whether the bytes form a sound frame, whichever command was asked for.
  EXPECT_TRUE(IsCommandFrame(frame.data(), frame.size(), "P0", framed));
  EXPECT_FALSE(IsCommandFrame(frame.data(), frame.size(), "P1", framed));
  EXPECT_TRUE(framed);  // a sound frame of another command: the device failed
  // Flipping the BCC's low bit breaks the check, so neither the command match nor framed holds.
  frame.back() ^= 1;
  EXPECT_FALSE(IsCommandFrame(frame.data(), frame.size(), "P0", framed));
  EXPECT_FALSE(framed);
}

TEST(Iec61107Codec, TextFunctions) {
  std::string name, value;
  EXPECT_TRUE(ExtractDataPair("ET0PE(12.5)", name, value));
  EXPECT_EQ(name, "ET0PE");
  EXPECT_EQ(value, "12.5");
  EXPECT_TRUE(ExtractDataPair("(12.5)", name, value));
  EXPECT_EQ(name, "");
  EXPECT_EQ(value, "12.5");
  for (const char* bad : {"ET0PE(", "ET0PE(12.5", "ET0PE"}) {
    EXPECT_FALSE(ExtractDataPair(bad, name, value)) << bad;
    // A failed parse leaves both outputs empty, whatever an earlier call had put in them.
    EXPECT_TRUE(name.empty() && value.empty());
  }
  EXPECT_EQ(CheckErrorResponse("(ERR12)"), "ERR12");
  // The closing parenthesis is not needed to get the error text.
  EXPECT_EQ(CheckErrorResponse("(ERR12"), "ERR12");
  EXPECT_EQ(CheckErrorResponse("VOLTA(1)"), "");

  // Lines are taken between STX and ETX; the SOH after ETX is ignored.
  const TBytes reply = Bytes("\x02VOLTA(230.1)\r\nVOLTA(229.8)\r\n\x03\x01");
  const std::string text = ExtractDataString(reply.data(), reply.size());
  EXPECT_EQ(SplitLines(text), (std::vector<std::string>{"VOLTA(230.1)", "VOLTA(229.8)"}));
  // A reply lacking STX or ETX, or with nothing between them, gives an empty string.
  for (const char* empty : {"\x02\x03", "VOLTA(1)\x03", "\x02VOLTA(1)"}) {
    const TBytes bytes = Bytes(empty);
    EXPECT_EQ(ExtractDataString(bytes.data(), bytes.size()), "") << empty;
  }
  const TBytes zero = B({0x02, 'A', 0x00, 'B', 0x03});
  // A zero byte ends the text.
  EXPECT_EQ(ExtractDataString(zero.data(), zero.size()), "A");
  // Texts come back from Windows-1251.
  const TBytes cyrillic = B({0x02, 0xC0, 0x03});
  EXPECT_EQ(ExtractDataString(cyrillic.data(), cyrillic.size()), "А");
}

TEST(Iec61107Codec, RawPacketSpellsOutWholeControlTokens) {
  struct TCase {
    const char* In;
    const char* Out;
  };
  for (const TCase& c : {TCase{"01 52 31 02 03", "SOH 52 31 STX ETX"}, TCase{"04", "EOT"},
                         TCase{"06 15", "ACK NACK"},
                         // Inside other bytes nothing is replaced.
                         TCase{"106 0150 30", "106 0150 30"}, TCase{"", ""}}) {
    // Only tokens that are a whole control byte are spelled out, so 106 and 0150 stay as they are.
    EXPECT_EQ(RawPacketToIECData(c.In), c.Out) << c.In;
  }
}

TEST(Iec61107Codec, TextsTooLongOrOutsideTheCodePageAreRefused) {
  // One character over MaxFrameText makes no frame.
  EXPECT_FALSE(MakeRead(std::string(MaxFrameText + 1, 'A')));
  // The CJK character has no Windows-1251 byte, so the password is refused; the Cyrillic word
  // alone passes.
  EXPECT_FALSE(MakePassword("пароль中"));
  EXPECT_TRUE(MakePassword("пароль"));
}

}  // namespace
}  // namespace zorvu
