// Mercury 200-series codec: request frames byte-exact, the answer check in its order, the
// read decoders and the write-data builders on the meter's own examples.
#include <gtest/gtest.h>

#include <cmath>

#include "drivers/meters/mercury200/Mercury200Codec.h"

namespace zorvu {
namespace {

using Bytes = std::vector<uint8_t>;

// An answer of meter 1 to ACmd with AData (no CRC).
Bytes Answer(uint8_t ACmd, const Bytes& AData) {
  // Meter number 1 as four big-endian bytes, then the echoed command, then the data. This matches
  // what Merc200CheckAnswer hands back once the CRC is removed.
  Bytes a = {0x00, 0x00, 0x00, 0x01, ACmd};
  a.insert(a.end(), AData.begin(), AData.end());
  return a;
}

// Frames through Merc200Frame itself, so cases built with it check agreement with the framer
// rather than fixed bytes.
Bytes WithCrc(uint8_t ACmd, const Bytes& AData, uint32_t AAddress = 1) {
  return Merc200Frame(AAddress, ACmd, AData.data(), AData.size());
}

TEST(Mercury200Codec, RequestsAreByteExact) {
  // The profile cursor passed to every request; of these cases, only the 0x37 frame carries bytes
  // from it.
  const TDateTime cursor = EncodeDateTime(2024, 3, 5, 13, 0, 0, 0);
  struct TCase {
    uint8_t Cmd, Sub;
    Bytes Frame;
  } cases[] = {
      {0x28, 0, {0x00, 0x00, 0x00, 0x01, 0x28, 0x25, 0x8E}},
      {0x30, 2, {0x00, 0x00, 0x00, 0x01, 0x30, 0x02, 0xC4, 0x1A}},
      {0x37, 0, {0x00, 0x00, 0x00, 0x01, 0x37, 0x13, 0x05, 0x03, 0x24, 0xEA, 0x8B}},
      {0x36, 9, WithCrc(0x36, {0x09})},  // one sub-command byte
      {0x83, 0, {}},                     // no read form: nothing is sent
      {0x11, 0, {}},
  };
  // Frames are address, command, an optional sub-command byte and two CRC bytes. 0x28 is sent with
  // no sub byte, 0x30 and 0x36 with theirs, and commands with no read form return an empty vector.
  for (const TCase& c : cases) EXPECT_EQ(Merc200ReadRequest(1, c.Cmd, c.Sub, cursor), c.Frame) << int(c.Cmd);
  // The address is sent most significant byte first: 0x12345678 starts with 0x12. The cursor
  // argument can be left out.
  EXPECT_EQ(Merc200ReadRequest(0x12345678, 0x20, 0).front(), 0x12);
  uint8_t midnight[4];
  // A cursor in the last minute of 2031 encodes to the four bytes checked next.
  Merc200ProfileCursor(EncodeDateTime(2031, 12, 31, 23, 59, 0, 0), midnight);
  EXPECT_EQ(Bytes(midnight, midnight + 4), (Bytes{0x15, 0x31, 0x12, 0x31}));
  // Data size of the write frame per command; 0x08 reports 0.
  for (auto [cmd, size] : {std::pair{0x01, 4}, {0x02, 7}, {0x10, 17}, {0x11, 33}, {0x12, 9}, {0x75, 1}, {0x08, 0}})
    EXPECT_EQ(Merc200WriteDataSize(uint8_t(cmd)), size_t(size)) << cmd;
}

TEST(Mercury200Codec, AnswerCheckInItsOrder) {
  // A valid read answer of meter 1 to 0x22 with data 12 34; the bad cases below are built from it.
  const Bytes good = WithCrc(0x22, {0x12, 0x34});
  auto plus = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Bytes badCrc = good;
  // Flipping the lowest bit of the last CRC byte is enough to fail the check.
  badCrc.back() ^= 1;
  Bytes wakeOne = plus({0xFF}, good);
  struct TCase {
    const char* Name;
    Bytes Reply;
    bool Write;
    TMerc200Check Result;
  } cases[] = {
      {"good", good, false, TMerc200Check::Ok},
      {"short", {0x00, 0x00, 0x01}, false, TMerc200Check::BadCrc},
      {"wake-up bytes", plus({0xFF, 0xFF, 0xFF}, good), false, TMerc200Check::Ok},
      {"only wake-up bytes", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, TMerc200Check::BadCrc},
      {"one leading 0xFF is not stripped", wakeOne, false, TMerc200Check::BadCrc},
      {"bad crc", badCrc, false, TMerc200Check::BadCrc},
      {"trailing zeros", plus(good, {0x00, 0x00, 0x00}), false, TMerc200Check::Ok},
      {"stray bytes", plus(good, {0x13, 0x77}), false, TMerc200Check::Ok},
      {"another meter", WithCrc(0x22, {0x12, 0x34}, 2), false, TMerc200Check::ForeignAddress},
      {"wrong echo", WithCrc(0x23, {0x12, 0x34}), false, TMerc200Check::WrongCommand},
      {"write answer of any length", WithCrc(0x22, {}), true, TMerc200Check::Ok},
  };
  for (const TCase& c : cases) {
    Bytes answer;
    // Only frames with a valid CRC report ForeignAddress or WrongCommand here. A short frame, a
    // lone leading 0xFF or a bad CRC all give BadCrc, while bytes after a valid frame are ignored.
    EXPECT_EQ(Merc200CheckAnswer(c.Reply.data(), c.Reply.size(), 1, 0x22, c.Write, answer), c.Result) << c.Name;
    // The stripped answer is compared only for good reads; write answers pass at any length and
    // their data is not checked.
    if (c.Result == TMerc200Check::Ok && !c.Write) {
      EXPECT_EQ(answer, Answer(0x22, {0x12, 0x34})) << c.Name;
    }
  }
  EXPECT_STREQ(Merc200CheckText(TMerc200Check::WrongCommand), "Несовпадение команды в ответе с клмандой в запросе!");
  EXPECT_STREQ(Merc200CheckText(TMerc200Check::ForeignAddress), "Пришел ответ от устройства с другим номером!");
  EXPECT_STREQ(Merc200CheckText(TMerc200Check::BadCrc), "Несовпадение контрольной суммы!");

  // The reserve-channel test: the whole reply, no stripping, any command.
  EXPECT_TRUE(Merc200CheckTestAnswer(good.data(), good.size(), 1));
  EXPECT_FALSE(Merc200CheckTestAnswer(good.data(), good.size(), 2));
  const Bytes trailing = plus(good, {0x13});
  EXPECT_FALSE(Merc200CheckTestAnswer(trailing.data(), trailing.size(), 1));
  const Bytes woken = plus({0xFF, 0xFF}, good);
  EXPECT_FALSE(Merc200CheckTestAnswer(woken.data(), woken.size(), 1));

  // Lengths: fixed per command, 0x31 at least, unknown commands any.
  EXPECT_TRUE(Merc200AnswerLengthOk(0x27, 21));
  EXPECT_FALSE(Merc200AnswerLengthOk(0x27, 20));
  EXPECT_TRUE(Merc200AnswerLengthOk(0x31, 40));
  EXPECT_FALSE(Merc200AnswerLengthOk(0x31, 20));
  // 0x36 is not a known read command, so any length passes, here 3.
  EXPECT_TRUE(Merc200AnswerLengthOk(0x36, 3));
  EXPECT_FALSE(Merc200KnownReadCmd(0x36));
}

TEST(Mercury200Codec, ReadDecoders) {
  // Calendar data is read as BCD digits: 02 14 35 20 05 03 24 gives weekday 2, 14:35:20, day 5 and
  // month 3, and year byte 0x24 becomes 2024.
  const Bytes calendar = Answer(0x21, {0x02, 0x14, 0x35, 0x20, 0x05, 0x03, 0x24});
  Bytes energy(16, 0x00);
  energy[7] = 0x99;                                // tariff 2: 00 00 00 99
  for (int i = 8; i < 12; ++i) energy[i] = 0xFF;  // tariff 3 not kept
  const Bytes energies = Answer(0x27, energy);
  Bytes holidays(16, 0x15);
  // 0xFF marks an unprogrammed holiday byte, which decodes to Null.
  holidays[4] = holidays[5] = 0xFF;
  const Bytes zones = Answer(0x31, {0x95, 0x30, 0xFF, 0xFF, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x00, 0x00});
  const Bytes relay = Answer(0x6D, {0xAA});
  const TDateTime when = EncodeDateTime(2024, 3, 5, 14, 35, 20, 0);
  struct TCase {
    const char* Name;
    TMerc200Field Field;
    Bytes Answer;
    Value Expected;
  } cases[] = {
      {"weekday", {0x21, 0}, calendar, Value(uint16_t{2})},
      {"hour", {0x21, 1}, calendar, Value(uint16_t{14})},
      {"minute", {0x21, 2}, calendar, Value(uint16_t{35})},
      {"second", {0x21, 3}, calendar, Value(uint16_t{20})},
      {"day", {0x21, 4}, calendar, Value(uint16_t{5})},
      {"month", {0x21, 5}, calendar, Value(uint16_t{3})},
      {"year", {0x21, 6}, calendar, Value(uint16_t{2024})},
      {"calendar as a date", {0x21, 0, 0, 0, varDate}, calendar, Value::FromDate(when)},
      {"impossible date", {0x21, 0, 0, 0, varDate}, Answer(0x21, {2, 0x14, 0x35, 0x20, 0x31, 0x02, 0x24}), Value::Null()},
      {"tariff 2 energy", {0x27, 4}, energies, Value(uint32_t{990})},
      {"energy not kept", {0x27, 8}, energies, Value::Null()},
      {"holiday day", {0x30, 0}, Answer(0x30, holidays), Value(uint8_t{15})},
      {"unprogrammed holiday", {0x30, 4}, Answer(0x30, holidays), Value::Null()},
      {"zone tariff", {0x31, 0, 7}, zones, Value(uint32_t{3})},
      {"zone hour", {0x31, 0, 0}, zones, Value(uint8_t{15})},
      {"zone minute", {0x31, 1}, zones, Value(uint8_t{30})},
      {"cleared zone", {0x31, 2, 7}, zones, Value::Null()},
      {"power limit", {0x22}, Answer(0x22, {0x12, 0x34}), Value(12.34)},
      {"energy limit", {0x23}, Answer(0x23, {0x12, 0x34}), Value(1234.0)},
      {"tariff count", {0x25}, Answer(0x25, {0xE4}), Value(uint8_t{4})},
      {"version", {0x28, 0}, Answer(0x28, {0x07, 0x12, 0x10, 0x15, 0x06, 0x21}), Value("7.12")},
      {"made", {0x28, 2}, Answer(0x28, {0x07, 0x12, 0x10, 0x15, 0x06, 0x21}),
       Value::FromDate(EncodeDateTime(2021, 6, 15, 10, 0, 0, 0))},
      {"bit 3", {0x2A, 0, 3}, Answer(0x2A, {0x08}), Value(true)},
      {"voltage extreme", {0x33, 0, 0, 0}, Answer(0x33, Bytes(16, 0x23)), Value(232.3)},
      {"current extreme", {0x33, 8, 0, 1}, Answer(0x33, Bytes(16, 0x23)), Value(23.23)},
      {"unknown extreme", {0x33, 0, 0, 5}, Answer(0x33, Bytes(16, 0x23)), Value::Empty()},
      {"state over 1", {0x34, 0}, Answer(0x34, {0x02, 0, 0, 0, 1, 1, 0x24}), Value::Null()},
      {"instant voltage", {0x63, 0}, Answer(0x63, {0x22, 0x05, 0x01, 0x50, 0x00, 0x34, 0x56}), Value(220.5)},
      {"instant current", {0x63, 2}, Answer(0x63, {0x22, 0x05, 0x01, 0x50, 0x00, 0x34, 0x56}), Value(1.5)},
      {"instant power", {0x63, 4}, Answer(0x63, {0x22, 0x05, 0x01, 0x50, 0x00, 0x34, 0x56}), Value(uint32_t{3456})},
      {"instant other", {0x63, 5}, Answer(0x63, {0x22, 0x05, 0x01, 0x50, 0x00, 0x34, 0x56}), Value::Null()},
      {"limit on", {0x65, 1}, Answer(0x65, {0x00, 0x55}), Value(true)},
      {"date", {0x66}, Answer(0x66, {0x05, 0x03, 0x24}), Value::FromDate(EncodeDate(2024, 3, 5))},
      {"limit bits", {0x68, 1, 0}, Answer(0x68, {0x09, 0xC7}), Value(uint8_t{7})},
      {"limit bit 6", {0x68, 1, 6}, Answer(0x68, {0x09, 0xC7}), Value(true)},
      {"hours", {0x69, 3}, Answer(0x69, {0, 0, 0, 0x01, 0x23, 0x45}), Value(uint32_t{12345})},
      {"relay limit control", {0x6D, 0}, relay, Value(false)},
      {"relay on", {0x6D, 1}, relay, Value(false)},
      {"latch read-only", {0x6E, 3, 0, 0, 0, true}, Answer(0x6E, Bytes(16, 0xAA)), Value(true)},
      {"latch writeable", {0x6E, 3}, Answer(0x6E, Bytes(16, 0xAA)), Value(uint8_t{0})},
      {"frequency", {0x81, 0}, Answer(0x81, {0x50, 0x01, 0, 0x04, 0, 0, 0, 0, 0, 0}), Value(50.01)},
      {"serial", {0x86}, Answer(0x86, {0x12, 0x34, 0x56, 0x78}), Value(uint32_t{12345678})},
      {"address", {0x20}, Answer(0x20, {0x00, 0x01, 0x02, 0x03}), Value(uint32_t{0x010203})},
      {"wrong length", {0x27, 4}, Answer(0x27, Bytes(15, 0)), Value::Empty()},
      {"no decoder", {0x36}, Answer(0x36, {1, 2, 3}), Value::Empty()},
  };
  // The same bytes 12 34 give 12.34 for the power limit and 1234.0 for the energy limit, so
  // decoding depends on the command. An impossible date or 0xFF fields give Null; an unknown field
  // or an answer of the wrong length gives Empty.
  for (const TCase& c : cases) {
    const Value v = Merc200DecodeValue(c.Field, c.Answer.data(), c.Answer.size());
    // The variant type is compared first, so Null, Empty and the integer width all count.
    EXPECT_EQ(v.VarType(), c.Expected.VarType()) << c.Name;
    // Null and Empty carry no value to compare, and a type mismatch has already been reported.
    if (v.IsNull() || v.IsEmpty() || v.VarType() != c.Expected.VarType()) continue;
    // Strings compare as text and all other values as doubles within 1e-9, so 12.34 and 232.3
    // match despite binary rounding.
    if (v.VarType() == varOleStr) {
      EXPECT_EQ(v.AsString(), c.Expected.AsString()) << c.Name;
    } else {
      EXPECT_NEAR(v.AsDouble(), c.Expected.AsDouble(), 1e-9) << c.Name;
    }
  }
}

TEST(Mercury200Codec, WriteBuilders) {
  struct TCase {
    const char* Name;
    uint8_t Cmd;
    Bytes Stored;  // the data last read (zeros when none)
    // Each item pairs a field of the frame with the value to put there; several items can change
    // one buffer.
    std::vector<TMerc200WriteItem> Items;
    bool Ok;
    Bytes Data;
  } cases[] = {
      {"hour alone recomputes the weekday", 0x02, {0x02, 0x14, 0x35, 0x20, 0x05, 0x03, 0x24},
       {{{0x02, 1}, Value(7)}}, true, {0x02, 0x07, 0x35, 0x20, 0x05, 0x03, 0x24}},
      {"whole calendar", 0x02, Bytes(7, 0),
       {{{0x02, 0}, Value::FromDate(EncodeDateTime(2024, 3, 10, 8, 9, 10, 0))}}, true,
       {0x00, 0x08, 0x09, 0x10, 0x10, 0x03, 0x24}},
      {"impossible calendar", 0x02, {0x02, 0x14, 0x35, 0x20, 0x05, 0x03, 0x24}, {{{0x02, 4}, Value(31)}, {{0x02, 5}, Value(2)}},
       false, {}},
      {"tariff 2 over hour 23", 0x11, Bytes(33, 0x23), {{{0x11, 4, 7, 0x35}, Value(2)}}, true,
       [] { Bytes b(33, 0x23); b[4] = 0x63; b[32] = 0x35; return b; }()},
      {"tariff 2 over a cleared zone", 0x11, Bytes(33, 0xFF), {{{0x11, 4, 7, 0x35}, Value(2)}}, true,
       [] { Bytes b(33, 0xFF); b[4] = 0x40; b[32] = 0x35; return b; }()},
      {"zone cleared", 0x11, Bytes(33, 0x23), {{{0x11, 4, 7, 0x12}, Value(0)}}, true,
       [] { Bytes b(33, 0x23); b[4] = b[5] = 0xFF; b[32] = 0x12; return b; }()},
      {"zone hour keeps the tariff", 0x11, Bytes(33, 0x63), {{{0x11, 2, 0, 0x12}, Value(17)}}, true,
       [] { Bytes b(33, 0x63); b[2] = 0x57; b[32] = 0x12; return b; }()},
      {"latch reset false", 0x0C, Bytes(2, 0), {{{0x0C}, Value(false)}}, false, {}},
      {"latch reset true", 0x0C, Bytes(2, 0), {{{0x0C}, Value(true)}}, true, {0x04, 0x00}},
      {"limit control false keeps the byte", 0x71, {0xAA}, {{{0x71, 0}, Value(false)}}, true, {0xAA}},
      {"relay off", 0x71, {0x00}, {{{0x71, 1}, Value(false)}}, true, {0xAA}},
      {"button", 0x71, {0x00}, {{{0x71, 2}, Value(true)}}, true, {0x5A}},
      {"power limit", 0x03, {0, 0}, {{{0x03}, Value(12.5)}}, true, {0x12, 0x50}},
      {"power limit too large", 0x03, {0, 0}, {{{0x03}, Value(100.0)}}, false, {}},
      {"group address", 0x01, Bytes(4, 0), {{{0x01}, Value(0x01020304)}}, true, {0x01, 0x02, 0x03, 0x04}},
      {"season flag", 0x05, {0}, {{{0x05}, Value(true)}}, true, {0xFF}},
      {"display bits", 0x09, {0x0F}, {{{0x09, 0, 0}, Value(false)}, {{0x09, 0, 7}, Value(true)}}, true, {0x8E}},
      {"display times", 0x0D, {1, 2, 3, 4}, {{{0x0D, 2}, Value(9)}}, true, {1, 2, 9, 4}},
      {"display times out of the frame", 0x0D, {1, 2, 3, 4}, {{{0x0D, 4}, Value(9)}}, false, {}},
      {"threshold and display", 0x0F, {0x01, 0xF3}, {{{0x0F, 1, 0}, Value(5)}, {{0x0F, 1, 6}, Value(false)}}, true,
       {0x01, 0x85}},
      {"holidays", 0x10, Bytes(17, 0), {{{0x10, 0, 0, 1}, Value(25)}, {{0x10, 1, 0, 1}, Value(0)}}, true,
       [] { Bytes b(17, 0); b[0] = 0x25; b[1] = 0xFF; b[16] = 1; return b; }()},
      {"maximum reset", 0x12, Bytes(9, 0x77), {{{0x12, 0, 0, 2}, Value(true)}}, true,
       {0, 0, 0, 0, 0, 0, 0, 0, 2}},
      {"display 203", 0x70, {0x00, 0x00}, {{{0x70, 0, 2}, Value(true)}, {{0x70, 1}, Value(30)}}, true, {0x04, 30}},
      {"battery display", 0x73, {0}, {{{0x73}, Value(true)}}, true, {0x55}},
      {"no rule", 0x08, {0}, {{{0x08}, Value(1)}}, false, {}},
      {"not a number", 0x0A, {0}, {{{0x0A}, Value("x")}}, false, {}},
  };
  for (const TCase& c : cases) {
    // The builder writes into a copy of the stored bytes, so bytes no item touches are kept: the
    // display times write changes only the third byte.
    Bytes data = c.Stored;
    bool reset = false;
    // reset is an out flag, set only by a successful 0x0C latch reset.
    EXPECT_EQ(Merc200BuildWriteData(c.Cmd, c.Items, data.data(), data.size(), reset), c.Ok) << c.Name;
    // A failed build is checked only for its result; whatever it left in data is not examined.
    if (c.Ok) {
      EXPECT_EQ(data, c.Data) << c.Name;
    }
    EXPECT_EQ(reset, c.Ok && c.Cmd == 0x0C) << c.Name;
  }
  // The whole write frame of the hour write.
  const Bytes hour = {0x02, 0x07, 0x35, 0x20, 0x05, 0x03, 0x24};
  // Address 00 00 00 01, command 0x02, the seven calendar bytes built above, then two CRC bytes.
  EXPECT_EQ(Merc200Frame(1, 0x02, hour.data(), hour.size()),
            (Bytes{0x00, 0x00, 0x00, 0x01, 0x02, 0x02, 0x07, 0x35, 0x20, 0x05, 0x03, 0x24, 0x5D, 0x12}));
}

TEST(Mercury200Codec, ProfileRecords) {
  // Eight records: 250 (50.0), no value, then 1 .. 6; bytes 2 and 3 of a record are not read.
  Bytes answer = {0x00, 0x00, 0x00, 0x01, 0x37, 0xFA, 0x00, 0x12, 0x34, 0xFF, 0xFF, 0x00, 0x00};
  // Records 1 to 6 hold r in their first byte, so the last decodes to 6 × 0.2 = 1.2. Their FF FF
  // does not make them Null, since those bytes are not read.
  for (uint8_t r = 1; r <= 6; ++r) answer.insert(answer.end(), {r, 0x00, 0xFF, 0xFF});
  Value values[MERC200_PROFILE_RECORDS];
  ASSERT_TRUE(Merc200DecodeProfile(answer.data(), answer.size(), values));
  EXPECT_DOUBLE_EQ(values[0].AsDouble(), 50.0);
  EXPECT_TRUE(values[1].IsNull());
  EXPECT_DOUBLE_EQ(values[7].AsDouble(), 6 * 0.2);
  answer.push_back(0);
  // One byte more than header plus records, and the decoder refuses the whole answer.
  EXPECT_FALSE(Merc200DecodeProfile(answer.data(), answer.size(), values));
}

}  // namespace
}  // namespace zorvu
