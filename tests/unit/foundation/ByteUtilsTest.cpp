/*
 * Checks the byte helpers against fixed inputs: in-place swaps and reversals, single-bit access in
 * a buffer, packed-BCD conversions of bytes, buffers, words and 32-bit values, hex text in both
 * directions, and the additive checksum written as two hex digits. The tables of cases run the
 * same calls over empty, short, odd-length and malformed inputs as well as normal ones.
 */
#include "foundation/ByteUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zorvu {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ByteUtilsTest, Swaps) {
  EXPECT_EQ(Swap16(0x1234), 0x3412);
  // Only the low half is taken: 0xABCD1234 becomes 0x1234, which swaps to 0x3412.
  EXPECT_EQ(Swap16(0xABCD1234u), 0x3412);  // only the low 16 bits count
  EXPECT_EQ(SwapInt32(0x12345678), 0x78563412);
  EXPECT_EQ(SwapInt32(static_cast<int32_t>(0x80000001u)), 0x01000080);
  const float f = 1.5f;
  uint32_t in, out;
  std::memcpy(&in, &f, 4);
  // The swapped float is compared by its bit pattern, so the check does not depend on how the
  // swapped value compares as a float. Swapping twice must give 1.5 back.
  const float swapped = SwapSingle(f);
  std::memcpy(&out, &swapped, 4);
  EXPECT_EQ(out, __builtin_bswap32(in));
  EXPECT_EQ(SwapSingle(swapped), 1.5f);

  // Count limits the reversal to the first Count bytes. With 4 of {1,2,3,4,5} the fifth byte stays
  // in place, and counts of 1 and 0 leave the array untouched.
  const struct {
    Bytes In;
    int Count;
    Bytes Reversed;
  } reverse[] = {
      {{1, 2, 3, 4, 5}, 5, {5, 4, 3, 2, 1}},
      {{1, 2, 3, 4, 5}, 4, {4, 3, 2, 1, 5}},
      {{1, 2}, 1, {1, 2}},
      {{1, 2}, 0, {1, 2}},
  };
  for (const auto& c : reverse) {
    // Each reversal function gets its own copy, and both must give the same result.
    Bytes a = c.In, b = c.In;
    ReverseBytes(a.data(), c.Count);
    ReverseByteArray(b.data(), c.Count);
    EXPECT_EQ(a, c.Reversed);
    EXPECT_EQ(b, c.Reversed);
  }

  Bytes words{1, 2, 3, 4, 5};
  // The count is in 16-bit words. One word swaps bytes 0 and 1, giving {2,1,3,4,5}. Two words then
  // swap the pairs (0,1) and (2,3), giving {1,2,4,3,5}, and the fifth byte is never touched.
  SwapWordBytes(words.data(), 1);
  EXPECT_EQ(words, (Bytes{2, 1, 3, 4, 5}));
  SwapWordBytes(words.data(), 2);
  EXPECT_EQ(words, (Bytes{1, 2, 4, 3, 5}));
}

TEST(ByteUtilsTest, BufferBits) {
  Bytes b{0x00, 0x81};
  // The arguments are byte index then bit number, with bit 0 the lowest: 0x81 in byte 1 has bits 0
  // and 7 set.
  EXPECT_TRUE(GetBufferBit(1, 0, b.data()));
  EXPECT_TRUE(GetBufferBit(1, 7, b.data()));
  EXPECT_FALSE(GetBufferBit(1, 1, b.data()));
  // SetBufferBit takes the value first. These two calls set bit 3 of byte 0 (giving 0x08) and
  // clear bit 7 of byte 1 (0x81 becomes 0x01).
  SetBufferBit(true, 0, 3, b.data());
  SetBufferBit(false, 1, 7, b.data());
  EXPECT_EQ(b, (Bytes{0x08, 0x01}));
}

TEST(ByteUtilsTest, PackedBcd) {
  EXPECT_EQ(BcdToByte(0x42), 42);
  // Each nibble is taken as a decimal digit with no range check: 15 * 10 + 15 = 165.
  EXPECT_EQ(BcdToByte(0xFF), 165);  // bad nibbles are not rejected
  EXPECT_EQ(ByteToBcd(99), 0x99);
  EXPECT_EQ(ByteToBcd(7), 0x07);

  Bytes buf{0x12, 0x99, 0x05};
  // The buffer is converted in place. The returned 5 equals the last byte converted, and a count
  // of 0 returns 0.
  EXPECT_EQ(BcdBufferToBin(buf.data(), 3), 5);
  EXPECT_EQ(buf, (Bytes{12, 99, 5}));
  BinBufferToBcd(buf.data(), 2);
  EXPECT_EQ(buf, (Bytes{0x12, 0x99, 5}));
  EXPECT_EQ(BcdBufferToBin(buf.data(), 0), 0);

  const Bytes two{0x34, 0x12};
  // The flag picks the byte order. False reads the first byte as the low two digits (0x34, 0x12
  // gives 1234); true reads it as the high two (3412).
  EXPECT_EQ(Bcd2ToWord(two.data(), false), 1234);
  EXPECT_EQ(Bcd2ToWord(two.data(), true), 3412);
  Bytes out2(2);
  WordToBcd2(1234, out2.data(), false);
  EXPECT_EQ(out2, (Bytes{0x34, 0x12}));
  WordToBcd2(1234, out2.data(), true);
  EXPECT_EQ(out2, (Bytes{0x12, 0x34}));

  Bytes out4(4);
  IntToBcd4(12345678, out4.data(), false);
  EXPECT_EQ(out4, (Bytes{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(Bcd4ToInt(out4.data(), false), 12345678);
  IntToBcd4(12345678, out4.data(), true);
  EXPECT_EQ(out4, (Bytes{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(Bcd4ToInt(out4.data(), true), 12345678);
  // Reading the bytes 12 34 56 78 low byte first gives 78563412, so the flag alone decides the
  // order.
  EXPECT_EQ(Bcd4ToInt(out4.data(), false), 78563412);
  IntToBcd4(99999999, out4.data(), false);
  // 99999999 is the largest value eight BCD digits can hold.
  EXPECT_EQ(Bcd4ToInt(out4.data(), false), 99999999);
}

TEST(ByteUtilsTest, BytesToHex) {
  const Bytes b{0x00, 0x0F, 0xF0};
  EXPECT_EQ(BytesToHexStr(b.data(), 3, true), "00 0F F0");
  EXPECT_EQ(BytesToHexStr(b.data(), 3, false), "000FF0");
  EXPECT_EQ(BytesToHexStr(b.data(), 0, true), "");
  // A zero or negative count gives empty text rather than an error.
  EXPECT_EQ(BytesToHexStr(b.data(), -1, false), "");
  EXPECT_EQ(ByteArrayToHexStr({0x01, 0xA2, 0xFF}, true), "01 A2 FF");
  EXPECT_EQ(ByteArrayToHexStr({0x01, 0xA2, 0xFF}, false), "01A2FF");
}

TEST(ByteUtilsTest, HexToBytes) {
  const struct {
    const char* Text;
    int BufferSize;
    int Result;
    Bytes Written;
  } cases[] = {
      {"0a 1B", 8, 2, {0x0A, 0x1B}},
      {"0a1", 8, 0, {}},  // odd digit count
      {"0x12", 8, 0, {}},  // the letter x
      {"5", 8, 0, {}},  // one character
      {"", 8, 0, {}},
      {"01 02\t03", 8, 0, {}},  // only code 32 counts as a blank
      {"  ff  ", 8, 1, {0xFF}},
      {"0102030405060708090A0B0C0D0E0F1011121314", 4, 4, {1, 2, 3, 4}},
  };
  // The last case holds 20 bytes of hex but a size of 4. Conversion stops at the buffer size and
  // reports 4.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // The buffer is prefilled with 0xEE and the expected bytes are padded with it. Any byte
    // written past the returned count, or written for a rejected input, then shows as a mismatch.
    Bytes buf(8, 0xEE);
    EXPECT_EQ(HexStrToBytes(c.Text, buf.data(), c.BufferSize), c.Result);
    Bytes expected = c.Written;
    expected.resize(8, 0xEE);
    EXPECT_EQ(buf, expected);  // nothing written past the result
  }
}

TEST(ByteUtilsTest, AdditiveChecksum) {
  // Only the low byte of the sum is kept. 'a'+'b'+'c' is 97+98+99 = 294 = 0x126, written "26";
  // "$012" sums 36+48+49+50 = 183 = 0xB7.
  EXPECT_EQ(CalcSumHex("abc"), "26");
  EXPECT_EQ(CalcSumHex(""), "00");
  EXPECT_EQ(CalcSumHex("$012"), "B7");
  // Cyrillic text is summed in the single-byte code page: 'Я' is 0xDF there.
  EXPECT_EQ(CalcSumHex("Я"), "DF");
  const struct {
    std::string Frame;
    bool Ok;
  } frames[] = {
      {"abc26\r", true},
      {"abc27\r", false},
      {"\x01\x01\x0a" "0c\r", false},  // right digits in lower case
      {"\x01\x01\x0a" "0C\r", true},
      {"00\r", true},  // empty body
      // Received bytes are summed as they are, even when they read as UTF-8 ("Я" is D0 AF):
      // 0xD0 + 0xAF = 0x17F.
      {"\xD0\xAF" "7F\r", true},
      {"\xD0\xAF" "DF\r", false},
      {"0\r", false},
      {"", false},
  };
  // A frame is the body, two upper-case hex digits of the body's sum, then a carriage return.
  // Frames too short to hold those three characters fail.
  for (const auto& f : frames) EXPECT_EQ(CheckSumHex(f.Frame), f.Ok) << f.Frame;
}

}  // namespace
}  // namespace zorvu
