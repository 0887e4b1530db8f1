// The VSE frames against the worked bytes: the request per address, the byte-sum check and
// the answer's fields by its length.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drivers/flow/vse/VseCodec.h"

namespace zorvu::vse {
namespace {

// Each int becomes one byte, so every listed value must lie in 0..255.
std::vector<uint8_t> Bytes(std::initializer_list<int> AList) { return {AList.begin(), AList.end()}; }

// Head, 12.5 as a single, 1000, [100.0], and the negated sum.
std::vector<uint8_t> Answer(bool ARunning) {
  // The head equals the request for address 1. It is followed by 12.5 as a little-endian float (00
  // 00 48 41) and 1000 as E8 03 00 00, making 13 bytes so far.
  std::vector<uint8_t> answer = Bytes({0x06, 0xE6, 0x01, 0x00, 0x06, 0x00, 0x00, 0x48, 0x41, 0xE8, 0x03, 0x00, 0x00});
  // 100.0 as a float adds 00 00 C8 42, for 17 bytes before the sum.
  if (ARunning) answer.insert(answer.end(), {0x00, 0x00, 0xC8, 0x42});
  unsigned sum = 0;
  for (uint8_t b : answer) sum += b;
  // The added byte makes all the bytes sum to zero modulo 256. When the low byte of the sum is 0,
  // the value 0x100 wraps to 0.
  answer.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
  return answer;
}

// A request is 06 E6, the address low byte then high byte, 06, and a check byte. For address 1,
// 06+E6+01+00+06 = 0xF3, and 0x100 - 0xF3 = 0x0D.
TEST(VseCodec, RequestsCarryTheAddressLowByteFirstAndTheNegatedSum) {
  struct TCase {
    uint16_t Address;
    std::vector<uint8_t> Frame;
  };
  const TCase cases[] = {
      {1, Bytes({0x06, 0xE6, 0x01, 0x00, 0x06, 0x0D})},
      {0x0102, Bytes({0x06, 0xE6, 0x02, 0x01, 0x06, 0x0B})},
      {0, Bytes({0x06, 0xE6, 0x00, 0x00, 0x06, 0x0E})},
  };
  for (const TCase& c : cases) {
    const auto frame = MakeRequest(c.Address);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.end()), c.Frame) << c.Address;
  }
}

TEST(VseCodec, TheSumIsTheTwosComplementOfTheByteSum) {
  EXPECT_EQ(CalcVSESum(Bytes({0x06, 0xE6, 0x01, 0x00, 0x06})), 0x0D);
  // Empty input sums to 0, whose negation is also 0. CheckVSESum refuses empty input, since there
  // is no check byte to test.
  EXPECT_EQ(CalcVSESum({}), 0x00);
  EXPECT_TRUE(CheckVSESum(Bytes({0x06, 0xE6, 0x01, 0x00, 0x06, 0x0D})));
  EXPECT_FALSE(CheckVSESum(Bytes({0x06, 0xE6, 0x01, 0x00, 0x06, 0x0C})));
  EXPECT_FALSE(CheckVSESum({}));
  EXPECT_TRUE(CheckVSESum(Answer(true)));
}

TEST(VseCodec, TheAnswerLengthDecidesWhatItCarries) {
  const auto full = DecodeAnswer(Answer(true));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->Expense, 12.5f);
  EXPECT_EQ(full->Volume, 1000u);
  ASSERT_TRUE(full->Running);
  EXPECT_EQ(*full->Running, 100.0f);

  const auto brief = DecodeAnswer(Answer(false));  // 14 bytes
  ASSERT_TRUE(brief);
  EXPECT_EQ(brief->Volume, 1000u);
  EXPECT_FALSE(brief->Running);

  std::vector<uint8_t> seventeen = Answer(true);
  seventeen.resize(17);
  // Seventeen bytes end in a field byte rather than the sum, yet they still decode, without the
  // running value. Thirteen bytes, or none, decode to nothing.
  ASSERT_TRUE(DecodeAnswer(seventeen));
  EXPECT_FALSE(DecodeAnswer(seventeen)->Running);

  std::vector<uint8_t> thirteen = Answer(false);
  thirteen.resize(13);
  EXPECT_FALSE(DecodeAnswer(thirteen));
  EXPECT_FALSE(DecodeAnswer({}));
}

}  // namespace
}  // namespace zorvu::vse
