// The Betar frames against the worked bytes: the request, the sum, the answer checks with
// their texts and the BCD counters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/flow/betar/BetarCodec.h"

namespace zorvu::betar {
namespace {

// Each int is narrowed to a byte, so these lists can be written as plain integer literals.
std::vector<uint8_t> Bytes(std::initializer_list<int> AList) { return {AList.begin(), AList.end()}; }

// An answer of meter 1: forward bytes as given, reverse 42, 7 s of magnet.
std::vector<uint8_t> Answer(std::vector<uint8_t> AForward = {0x78, 0x56, 0x34, 0x12}, uint32_t ANumber = 1) {
  // The start byte 0x5A is followed by the meter number, high byte first.
  std::vector<uint8_t> answer = {0x5A, static_cast<uint8_t>(ANumber >> 24), static_cast<uint8_t>(ANumber >> 16),
                                 static_cast<uint8_t>(ANumber >> 8), static_cast<uint8_t>(ANumber)};
  answer.insert(answer.end(), AForward.begin(), AForward.end());
  // The reverse counter is 0x42, read as BCD 42, and the magnet seconds are 7; four zero bytes
  // close the data.
  answer.insert(answer.end(), {0x42, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00});
  // The sum runs over every byte after 0x5A and its low byte is appended, giving 1+4+4+9+1 = 19
  // bytes in all.
  unsigned sum = 0;
  for (size_t i = 1; i < answer.size(); ++i) sum += answer[i];
  answer.push_back(static_cast<uint8_t>(sum));
  return answer;
}

// After 0xCD come the number, high byte first, then 0x71 and the low byte of the sum of everything
// after 0xCD. For number 1 that is 1+0x71 = 0x72, and for 0x01020304 it is 1+2+3+4+0x71 = 0x7B.
TEST(BetarCodec, TheRequestCarriesTheNumberHighByteFirstAndTheLowSum) {
  const auto one = MakeRequest(1);
  EXPECT_EQ(std::vector<uint8_t>(one.begin(), one.end()), Bytes({0xCD, 0x00, 0x00, 0x00, 0x01, 0x71, 0x72}));
  const auto big = MakeRequest(0x01020304);
  EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.end()), Bytes({0xCD, 0x01, 0x02, 0x03, 0x04, 0x71, 0x7B}));
}

TEST(BetarCodec, TheChecksumIsThePlainSum) {
  // The full unsigned sum is returned, here 0x61+0x62+0x63 = 294. Callers keep only its low byte,
  // 294-256 = 38, which is 0x26.
  EXPECT_EQ(CalcBetarChecksum(Bytes({0x61, 0x62, 0x63})), 294u);
  EXPECT_EQ(static_cast<uint8_t>(CalcBetarChecksum(Bytes({0x61, 0x62, 0x63}))), 0x26);
  EXPECT_EQ(CalcBetarChecksum({}), 0u);
}

// Offset is the position of 0x5A in the reply. The checks run in this order: empty, then start
// byte, then the count from 0x5A against 19, with the total received in parentheses, then the sum.
TEST(BetarCodec, AnswerChecksInTheirOrder) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Reply;
    int Offset;  // -1: refused
    std::string Text;
  };
  std::vector<uint8_t> noisy = Answer();
  noisy.insert(noisy.begin(), {0x00, 0xFF});
  std::vector<uint8_t> eighteen = Answer();
  eighteen.pop_back();
  eighteen.insert(eighteen.begin(), {0x01, 0x02});  // 20 received, 18 from 5A
  std::vector<uint8_t> badSum = Answer();
  // Flipping bit 4 of the last byte breaks only the sum, so the earlier checks still pass.
  badSum.back() ^= 0x10;
  std::vector<uint8_t> long20 = Answer();
  // An extra trailing byte makes 20 bytes from 0x5A, and 20 in total.
  long20.push_back(0x00);
  const TCase cases[] = {
      {"good", Answer(), 0, ""},
      {"two noise bytes first", noisy, 2, ""},
      {"empty", {}, -1, "Нет ответа"},
      {"no start byte", Bytes({0x01, 0x02, 0x03}), -1, "Не найдена стартовая последовательность"},
      {"18 bytes from 5A", eighteen, -1, "Количество байт 18(20) не равно ожидаемому 19"},
      {"20 bytes from 5A", long20, -1, "Количество байт 20(20) не равно ожидаемому 19"},
      {"bad sum", badSum, -1, "Несовпадение контрольной суммы"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TChecked checked = CheckAnswer(c.Reply, kAnswerSize);
    EXPECT_EQ(checked.Offset, c.Offset);
    // The check reports 192 for an accepted answer and 24 for a refused one.
    EXPECT_EQ(checked.Quality, c.Offset < 0 ? 24 : 192);
    EXPECT_EQ(checked.Error, c.Text);
  }
}

TEST(BetarCodec, CountersAreBcdWithTheLowPairFirst) {
  const std::vector<uint8_t> answer = Answer();
  EXPECT_EQ(AnswerNumber(answer), 1u);
  // The forward bytes 78 56 34 12, read with the low pair first, give 12345678.
  EXPECT_EQ(DecodeCounter(answer, kForwardOffset), 12345678u);
  EXPECT_EQ(DecodeCounter(answer, kReverseOffset), 42u);
  EXPECT_EQ(DecodeMagnetSeconds(answer), 7u);
  // A nibble above 9 in either half of a byte makes the counter undecodable.
  for (uint8_t bad : {0x1A, 0xA1, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(bad));
    EXPECT_FALSE(DecodeCounter(Answer({bad, 0x00, 0x00, 0x00}), kForwardOffset));
  }
  EXPECT_EQ(DecodeCounter(Answer({0x99, 0x99, 0x99, 0x99}), kForwardOffset), 99999999u);
  // A two-byte reply gives no value, so the counter is not read past the end.
  EXPECT_FALSE(DecodeCounter(Bytes({0x5A, 0x00}), kForwardOffset));
}

}  // namespace
}  // namespace zorvu::betar
