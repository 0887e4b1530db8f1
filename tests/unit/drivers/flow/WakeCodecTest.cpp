// The WAKE frame: worked requests byte for byte (stuffed addresses included), stuffing both
// ways, and the answer checks in their order with their texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drivers/flow/wake/WakeCodec.h"

namespace zorvu::wake {
namespace {

using Bytes = std::vector<uint8_t>;

// A request frame is FEND, the address with bit 7 set, the command, the data length N, the data
// and a CRC, so address 1 goes out as 0x81.
TEST(WakeCodec, RequestsAsSent) {
  struct TCase {
    uint8_t Address, Command;
    Bytes Data, Sent;
  };
  const TCase cases[] = {
      {1, 7, {}, {0xC0, 0x81, 0x07, 0x00, 0xE8}},
      {1, 6, {0x00}, {0xC0, 0x81, 0x06, 0x01, 0x00, 0x44}},
      {64, 7, {}, {0xC0, 0xDB, 0xDC, 0x07, 0x00, 0x72}},  // address byte 0xC0
      {91, 7, {}, {0xC0, 0xDB, 0xDD, 0x07, 0x00, 0xF9}},  // address byte 0xDB
  };
  // The leading FEND is the one 0xC0 left unstuffed. Any later 0xC0 becomes DB DC, and any 0xDB
  // becomes DB DD.
  for (const TCase& c : cases) EXPECT_EQ(WakeStuff(BuildFrame(c.Address, c.Command, c.Data)), c.Sent) << int(c.Address);
}

TEST(WakeCodec, StuffingRoundTripsDataThatLooksLikeControlBytes) {
  const Bytes data{0xC0, 0xDB, 0xDC, 0xDD, 0x00, 0xDB};
  const Bytes frame = BuildFrame(5, 0x10, data);
  const Bytes sent = WakeStuff(frame);
  // After stuffing, only the leading FEND is left as 0xC0, although the data hold two control
  // bytes.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), kFend), 1);
  EXPECT_EQ(WakeUnstuff(sent), frame);
  const TChecked checked = CheckAnswer(sent, 5, 0x10);
  ASSERT_TRUE(checked.Ok) << checked.Error;
  const auto back = FrameData(checked.Frame);
  EXPECT_EQ(Bytes(back.begin(), back.end()), data);
}

TEST(WakeCodec, AnswerChecksInTheirOrder) {
  // Address 64 goes out as 0xC0, so the good answer already carries a stuffed address.
  const Bytes good = WakeStuff(BuildFrame(64, 5, Bytes{0x34, 0x12}));
  Bytes noise{0x00, 0x11};
  noise.insert(noise.end(), good.begin(), good.end());
  Bytes badCrc = good;
  badCrc.back() ^= 0x01;
  Bytes endsInEscape = good;
  endsInEscape.push_back(kFesc);
  Bytes badEscape = good;
  // This puts, after FEND, address and command, a FESC followed by 0x01, which is neither DC nor
  // DD.
  badEscape.insert(badEscape.begin() + 3, {kFesc, 0x01});
  // N says 3 where two data bytes came, with a CRC that fits the bytes.
  Bytes longN{0xC0, 0xC0, 0x05, 0x03, 0x34, 0x12};
  longN.push_back(WakeCRC8(longN));
  // Four cases share this text: no FEND, empty input, a trailing FESC and a bad escape pair.
  const char* stuffing = "Некорректная последовательность в символах стаффинга!";
  struct TCase {
    const char* Name;
    Bytes Received;
    bool Ok;
    const char* Error;
  };
  // Each failing case passes every check before the one it breaks, so its text shows which check
  // comes first: stuffing, CRC, address, command, then N.
  const TCase cases[] = {
      {"good", good, true, ""},
      {"noise first", noise, true, ""},
      {"no FEND", {0x81, 0x05, 0x00}, false, stuffing},
      {"empty", {}, false, stuffing},
      {"ends in DB", endsInEscape, false, stuffing},
      {"DB then 01", badEscape, false, stuffing},
      {"crc", badCrc, false, "Несовпадение контрольной суммы!"},
      {"other address", WakeStuff(BuildFrame(65, 5, Bytes{0x34, 0x12})), false,
       "Пришёл ответ от устройства с другим номером!"},
      {"other command", WakeStuff(BuildFrame(64, 3, Bytes{0x34, 0x12})), false,
       "Несовпадение кодов комманд в запросе и ответе!"},
      {"N one off", WakeStuff(longN), false, "Несоответствие размера принятых данных с размером указанным в пакете!"},
  };
  for (const TCase& c : cases) {
    // Every case is checked as an answer to address 64, command 5.
    const TChecked checked = CheckAnswer(c.Received, 64, 5);
    EXPECT_EQ(checked.Ok, c.Ok) << c.Name;
    EXPECT_EQ(checked.Error, c.Error) << c.Name;
  }
}

TEST(WakeCodec, AnAnswerAddressIsComparedWithBitSevenClear) {
  // Answers may carry the address with or without bit 7.
  Bytes plain{0xC0, 0x01, 0x02, 0x00};
  // A frame built by hand with address 0x01 and its own CRC is accepted, as is BuildFrame's 0x81.
  plain.push_back(WakeCRC8(plain));
  EXPECT_TRUE(CheckAnswer(WakeStuff(plain), 1, 2).Ok);
  EXPECT_TRUE(CheckAnswer(WakeStuff(BuildFrame(1, 2, {})), 1, 2).Ok);
}

}  // namespace
}  // namespace zorvu::wake
