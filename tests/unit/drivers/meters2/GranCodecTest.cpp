// The Gran wire layer: worked requests byte for byte, the CRC sent high byte first, the
// answer check in its steps and the decoding of answer data.
#include <gtest/gtest.h>

#include "drivers/meters2/gran/GranCodec.h"

namespace zorvu {
namespace {

using namespace gran;

// An answer with its CRC: CalcGranCRC as it lies in little-endian memory.
TBytes Answer(TBytes ABody) {
  // The CRC's low byte goes first, as the 16-bit value lies in little-endian memory; the "crc low
  // byte first" case swaps these two bytes to make a frame the check must refuse.
  const uint16_t crc = CalcGranCRC(ABody.data(), ABody.size());
  ABody.push_back(static_cast<uint8_t>(crc & 0xFF));
  ABody.push_back(static_cast<uint8_t>(crc >> 8));
  return ABody;
}

TEST(GranCodec, WorkedRequests) {
  // 0x14 is the code 20, and three zero bytes come before the two CRC bytes.
  EXPECT_EQ(MakeReadRequest(1, 3, 20), (TBytes{0x01, 0x03, 0x14, 0x00, 0x00, 0x00, 0x3A, 0x40}));
  EXPECT_EQ(MakeClockRequest(1, cmSynch, {}), (TBytes{0x01, 0x10, 0x20, 0x01, 0x1D, 0xD8}));
  // Byte 3 carries the mode (1 for cmSynch above, 2 here), then the clock fields in TClock order,
  // with the year cut to two digits: 2025 becomes 25.
  const TBytes set = MakeClockRequest(1, cmSet, {5, 4, 3, 2, 1, 2025});
  ASSERT_EQ(set.size(), 12u);
  EXPECT_EQ(TBytes(set.begin() + 3, set.begin() + 10), (TBytes{2, 5, 4, 3, 2, 1, 25}));
  const auto password = MakePasswordRequest(1, "73915286");
  ASSERT_TRUE(password);
  ASSERT_EQ(password->size(), 14u);
  EXPECT_EQ(std::string(password->begin() + gran::PasswordOffset, password->begin() + gran::PasswordOffset + 8), "73915286");
  EXPECT_EQ((*MakePasswordRequest(1, "12"))[6], 0) << "zero-filled";
  // Nine characters do not fit the eight-byte field, so no request is built at all.
  EXPECT_FALSE(MakePasswordRequest(1, "123456789")) << "longer than the request holds";
}

// Quality 24 marks faults in the frame itself, 12 marks mismatches and refusals, and 192 marks a
// good answer; an error code from the device still leaves Failed false.
TEST(GranCodec, AnswerCheckSteps) {
  struct TCase {
    const char* Name;
    TBytes Reply;
    bool Failed;
    uint16_t Quality;
    const char* Text;
  };
  // This is a valid answer with its two CRC bytes exchanged, so only their order is wrong.
  TBytes lowFirst = Answer({1, 3, 20, 0, '3', '.', '2', '4'});
  std::swap(lowFirst[lowFirst.size() - 1], lowFirst[lowFirst.size() - 2]);
  const TCase cases[] = {
      {"silence", {}, true, 24, "Устройство не отвечает"},
      {"short", {1, 3, 20, 0, 0}, true, 24, "Некорректный пакет, размер меньше минимального 5 < 6"},
      {"crc low byte first", lowFirst, true, 24, "Несовпадение контрольной суммы"},
      {"other address", Answer({2, 3, 20, 0, '3', '.', '2', '4'}), true, 24,
       "Пришел ответ от устройства с другим номером!"},
      {"other command", Answer({1, 4, 20, 0}), true, 12, "Несовпадение кодов команды в запросе и ответе!"},
      {"other code", Answer({1, 3, 21, 0}), true, 12, "Несовпадение кодов параметров в запросе и ответе!"},
      {"refused", Answer({1, 0x83, 20, 1}), false, 12, "Устройство ответило кодом ошибки \"Неизвестная функция\"!"},
      {"unknown code", Answer({1, 3, 20, 9}), false, 12, "Устройство ответило кодом ошибки \"Неизвестный код: 9\"!"},
      {"good", Answer({1, 3, 20, 0, '3', '.', '2', '4'}), false, 192, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The expected address is 1, the command 3 and the code 20.
    const TResponse r = CheckAnswer(c.Reply.data(), c.Reply.size(), 1, 3, 20);
    EXPECT_EQ(r.Failed, c.Failed);
    EXPECT_EQ(r.Quality, c.Quality);
    EXPECT_EQ(r.Text, c.Text);
  }
  const TBytes good = Answer({1, 3, 20, 0, '3', '.', '2', '4'});
  const TResponse r = CheckAnswer(good.data(), good.size(), 1, 3, 20);
  // The answer's data starts after the four header bytes.
  EXPECT_EQ(TextOf(r.Data), "3.24");
  EXPECT_DOUBLE_EQ(*VersionOf(TextOf(r.Data)), 3.24);
  EXPECT_FALSE(VersionOf("x.1"));
  EXPECT_TRUE(CheckAnswer(good.data(), good.size(), 1, 3, 20).DeviceError == false);
}

TEST(GranCodec, DataDecoding) {
  // Counter 1000 with Ke 100, KI 5 and KU 1 is 500.
  const TBytes energy{0xE8, 0x03, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  EXPECT_DOUBLE_EQ(*EnergyAt(energy, 0, 1, 5, 100), 500.0);
  // The counter at offset 12 is 3, and 3 × 1 × 1 × 1000 / 1000 gives 3.
  EXPECT_DOUBLE_EQ(*EnergyAt(energy, 12, 1, 1, 1000), 3.0);
  // Offset 16 leaves no four bytes in the 16-byte buffer.
  EXPECT_FALSE(EnergyAt(energy, 16, 1, 1, 1));
  EXPECT_FALSE(EnergyAt(TBytes(12, 0), 12, 1, 1, 1));
  // The float 1.0f is stored as 00 00 80 3F little-endian, then 0x1234 as 34 12.
  const TBytes mixed{0x00, 0x00, 0x80, 0x3F, 0x34, 0x12};
  EXPECT_FLOAT_EQ(*FloatAt(mixed, 0), 1.0f);
  EXPECT_EQ(*U16At(mixed, 4), 0x1234);
  // Each of these reads would run past the sixth byte.
  EXPECT_FALSE(U16At(mixed, 5));
  EXPECT_FALSE(FloatAt(mixed, 3));
  // Status 0 is no error and gives empty text; 7 is the busy meter.
  EXPECT_EQ(GranErrorToString(0), "");
  EXPECT_EQ(GranErrorToString(7), "Счетчик занят");
}

}  // namespace
}  // namespace zorvu
