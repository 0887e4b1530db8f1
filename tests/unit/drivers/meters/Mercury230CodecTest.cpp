// The Mercury 230 codec: request frames byte for byte, the answer check (the frame scan, the
// address), the status texts and the value decoders as tables of cases.
#include <gtest/gtest.h>

#include <cmath>

#include "drivers/meters/mercury230/Mercury230Codec.h"
#include "drivers/modbus/Modbus.h"
#include "foundation/TimeUtils.h"

namespace zorvu {
namespace {

using Bytes = std::vector<uint8_t>;

// The frame is resized first, so AppendModbusCRC, given the length without the CRC, has the two
// extra bytes at the end to write into.
Bytes WithCrc(Bytes AFrame) {
  AFrame.resize(AFrame.size() + 2);
  AppendModbusCRC(AFrame.data(), static_cast<uint16_t>(AFrame.size() - 2));
  return AFrame;
}

TEST(Mercury230Codec, RequestFramesByteForByte) {
  struct TCase {
    const char* What;
    Bytes Frame;
    Bytes Expected;  // before the CRC
  };
  // Worked cases: the hex password "583920" becomes one byte per digit, 5 8 3 9 2 0, after a level
  // byte. Level argument 1 sends 2 and 0 sends 1. A short password is padded with zeros to six
  // bytes. Clock values go as BCD in second, minute, hour order: 7, 59, 23 become 0x07 0x59 0x23.
  // Sub-parameter 0xFFFF leaves that byte out. Memory address 0x10010 turns memory byte 0x03 into
  // 0x83 and keeps the low 16 bits, 0x0010.
  const TCase cases[] = {
      {"test", Merc230TestRequest(3), {3, 0x00}},
      {"open admin, six digits", Merc230OpenRequest(1, 1, "583920", true), {1, 0x01, 2, 5, 8, 3, 9, 2, 0}},
      {"open user, short hex password gets 0x00", Merc230OpenRequest(1, 0, "12", true), {1, 0x01, 1, 1, 2, 0, 0, 0, 0}},
      {"open, text password", Merc230OpenRequest(1, 0, "abc", false), {1, 0x01, 1, 'a', 'b', 'c', 0, 0, 0}},
      {"fix", Merc230FixRequest(1), {1, 0x03, 0x08}},
      {"clock 23:59:07", Merc230ClockRequest(1, 7, 59, 23), {1, 0x03, 0x0D, 0x07, 0x59, 0x23}},
      {"load on", Merc230LoadRequest(1, true), {1, 0x03, 0x31, 0x00}},
      {"load off", Merc230LoadRequest(1, false), {1, 0x03, 0x31, 0x01}},
      {"read, no sub-parameter", Merc230ReadRequest(1, 0x08, 0x12, 0xFFFF), {1, 0x08, 0x12}},
      {"read energy", Merc230ReadRequest(1, 0x05, 0x31, 2), {1, 0x05, 0x31, 0x02}},
      {"memory 3", Merc230MemoryRequest(1, 0x1230, 15), {1, 0x06, 0x03, 0x12, 0x30, 15}},
      {"memory above 0xFFFF", Merc230MemoryRequest(1, 0x10010, 15), {1, 0x06, 0x83, 0x00, 0x10, 15}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The whole frame is compared, CRC included, so both the payload and the checksum must match.
    EXPECT_EQ(c.Frame, WithCrc(c.Expected));
  }
}

TEST(Mercury230Codec, AnswerCheck) {
  // Address 3 and three data bytes: Length 4 counts the address and the data but not the CRC.
  const Bytes good = WithCrc({3, 0x12, 0x34, 0x56});  // 0x08 0x03: three data bytes
  struct TCase {
    const char* What;
    Bytes Answer;
    uint8_t Id;
    TMerc230Check Result;
    size_t Length;
  };
  // Variants of the good frame: trailing zero bytes, trailing non-zero bytes, and an altered last
  // CRC byte.
  Bytes trailing = good;
  trailing.insert(trailing.end(), {0x00, 0x00, 0x00});
  Bytes junk = good;
  junk.insert(junk.end(), {0xAB, 0xCD});
  Bytes broken = good;
  broken.back() ^= 0x5A;
  const TCase cases[] = {
      {"good", good, 3, TMerc230Check::Ok, 4},
      {"trailing zeros are not part of it", trailing, 3, TMerc230Check::Ok, 4},
      {"trailing junk ignored", junk, 3, TMerc230Check::Ok, 4},
      {"bad CRC", broken, 3, TMerc230Check::BadCrc, 0},
      {"another address", WithCrc({5, 0x12, 0x34, 0x56}), 3, TMerc230Check::ForeignAddress, 0},
      {"ID 0 takes any address", WithCrc({5, 0x12, 0x34, 0x56}), 0, TMerc230Check::Ok, 4},
      {"too short", {3, 0x00}, 3, TMerc230Check::BadCrc, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Starts at 99 so the test can see that the call writes it: 0 on every failure, 4 on success.
    size_t length = 99;
    EXPECT_EQ(Merc230CheckAnswer(c.Answer.data(), c.Answer.size(), c.Id, {4, 6}, length), c.Result);
    EXPECT_EQ(length, c.Length);
  }
}

// Code 0 gives an empty text; the unknown code 0x0F falls back to the generic text with the code
// in decimal, 15.
TEST(Mercury230Codec, StatusTexts) {
  EXPECT_EQ(Merc230StatusText(0x00), "");
  EXPECT_EQ(Merc230StatusText(0x01), "Недопустимая команда или параметр");
  EXPECT_EQ(Merc230StatusText(0x05), "Не открыт канал связи");
  EXPECT_EQ(Merc230StatusText(0x14), "Часы уже корректировались");
  EXPECT_EQ(Merc230StatusText(0x0F), "Неизвестная ошибка, код: 15");
}

// Ratios default to {} and the meter version to 0, the values most cases use.
Value Decode(TMerc230Field AField, Bytes AData, TMerc230Ratios ARatios = {}, uint32_t AVersion = 0) {
  return Merc230DecodeValue(AField, AData.data(), AData.size(), ARatios, AVersion);
}

// Null and Empty values are rejected first, so a decoder that produces nothing fails instead of
// comparing the AsDouble of no value.
bool Near(const Value& AValue, double AExpected) {
  return !AValue.IsNull() && !AValue.IsEmpty() && std::fabs(AValue.AsDouble() - AExpected) < 1e-6;
}

TEST(Mercury230Codec, NumberDecoders) {
  struct TCase {
    const char* What;
    // Command, parameter and sub-parameter (0xFFFF where the request has none), then two
    // positions. In these cases the fourth member is the byte offset of the value in Data: fixed P
    // with 4 reads bytes 4..7.
    TMerc230Field Field;
    Bytes Data;
    // The first ratio multiplies currents ({7,3} gives 5.123×7) and the second multiplies voltages
    // (230.15×3). Energy takes both (1000/1000×10×2 = 20). Frequency takes neither, giving 50 with
    // {9,9}.
    TMerc230Ratios Ratios;
    // Three-byte values take the low bits of byte 0 and then bytes 2 and 1: 00 E7 59 gives 0x59E7
    // = 23015, /100 = 230.15, and 00 03 14 gives 0x1403 = 5123, /1000. Bit 0x80 of byte 0 makes P
    // and the power factor negative and 0x40 makes Q negative, while S ignores both. P: 0x1234 =
    // 4660, /100 ×100 gives -4660.
    double Expected;
  };
  // Energy values are four bytes with each word's bytes swapped: 00 01 00 02 reads as 0x01000200 =
  // 16777728, /1000 = 16777.728. Offset 4 picks 12 34 56 78 and reads 0x34127856.
  const TCase cases[] = {
      {"energy bytes 0x00 0x01 0x00 0x02", {0x05, 0x00, 0, 0, 0}, Bytes{0x00, 0x01, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0},
       {}, 16777.728},
      {"energy 0x12345678 order", {0x05, 0x00, 0, 4, 0}, Bytes{0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0, 0, 0},
       {}, double(0x34127856u) / 1000.0},
      {"energy scaled by Ki then Ku", {0x05, 0x00, 0, 0, 0}, Bytes{0x00, 0x00, 0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0},
       {10, 2}, 20.0},
      {"P negative, ktManual Ki 100", {0x08, 0x11, 0x00, 0, 0}, Bytes{0x80, 0x34, 0x12}, {100, 1}, -4660.0},
      {"Q bit 22 negative", {0x08, 0x11, 0x04, 0, 0}, Bytes{0x40, 0x10, 0x00}, {}, -0.16},
      {"S never negative", {0x08, 0x11, 0x08, 0, 0}, Bytes{0xC0, 0x10, 0x00}, {}, 0.16},
      {"voltage scaled by Ku", {0x08, 0x11, 0x11, 0, 0}, Bytes{0x00, 0xE7, 0x59}, {7, 3}, 230.15 * 3},
      {"current scaled by Ki", {0x08, 0x11, 0x21, 0, 0}, Bytes{0x00, 0x03, 0x14}, {7, 3}, 5.123 * 7},
      {"power factor negative", {0x08, 0x11, 0x30, 0, 0}, Bytes{0x80, 0xB6, 0x03}, {}, -0.95},
      {"frequency", {0x08, 0x11, 0x40, 0, 0}, Bytes{0x00, 0x88, 0x13}, {9, 9}, 50.0},
      {"fixed P bit 31 negative", {0x08, 0x14, 0x00, 4, 0},
       Bytes{0, 0, 0, 0, 0x00, 0x80, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, {}, -0.16},
      {"fixed Q bit 30 negative", {0x08, 0x14, 0x04, 0, 0},
       Bytes{0x00, 0x40, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, -0.16},
      {"fixed current / 1000", {0x08, 0x14, 0x20, 3, 0}, Bytes{0, 0, 0, 0x00, 0x03, 0x14, 0, 0, 0}, {}, 5.123},
      {"fixed energy", {0x08, 0x14, 0xF1, 0, 0}, Bytes{0x00, 0x00, 0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {},
       1.0},
      {"ratio high byte first", {0x08, 0x02, 0xFFFF, 2, 0}, Bytes{0x00, 0x01, 0x01, 0x2C}, {}, 300.0},
      {"constant code 1", {0x08, 0x12, 0xFFFF, 1, 0}, Bytes{0, 0x01, 0, 0, 0, 0}, {}, 25000.0},
      {"nominal voltage 230", {0x08, 0x12, 0xFFFF, 0, 2}, Bytes{0x04, 0, 0, 0, 0, 0}, {}, 230.0},
      {"memory 3 large", {0x08, 0x12, 0xFFFF, 3, 7}, Bytes{0, 0, 0, 0x80, 0, 0}, {}, 1048.0},
      {"loss power / 10", {0x08, 0x1F, 0xFFFF, 2, 0}, Bytes{0, 0, 0x10, 0x27, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 1000.0},
      {"profile period", {0x08, 0x13, 0xFFFF, 8, 0}, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 30}, {}, 30.0},
  };
  // Fixed values use the same swap on four bytes: 00 80 10 00 is 0x80000010, where bit 31 is the
  // sign and 16/100 = 0.16. The ratio read is high byte first (01 2C = 300); loss power is low
  // byte first (10 27 = 10000, /10 = 1000).
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const Value value = Decode(c.Field, c.Data, c.Ratios);
    // The failure message prints "Null" instead of calling AsDouble on a missing value.
    EXPECT_TRUE(Near(value, c.Expected)) << (value.IsNull() ? std::string("Null") : std::to_string(value.AsDouble()));
  }
}

TEST(Mercury230Codec, NullsTextsAndDates) {
  // 0xFFFFFFFF is no value.
  EXPECT_TRUE(Decode({0x05, 0, 0, 0, 0}, Bytes(16, 0xFF)).IsNull());
  // A wrong length gives no value.
  EXPECT_TRUE(Decode({0x08, 0x03, 0xFFFF, 0, 0}, Bytes{7, 1}).IsNull());
  // The version answer is three bytes long (7.1.0 below), so two bytes fail the length check,
  // matching the Null decode above.
  EXPECT_FALSE(Merc230DataLengthOk(0x08, 0x03, 0xFFFF, 2));
  // Serial number: each byte two decimal digits.
  EXPECT_EQ(Decode({0x08, 0x00, 0xFFFF, 0, 0}, Bytes{1, 2, 3, 4, 15, 6, 20}).AsString(), "01020304");
  // Manufacture date with day 0.
  EXPECT_TRUE(Decode({0x08, 0x00, 0xFFFF, 4, 0}, Bytes{1, 2, 3, 4, 0, 6, 20}).IsNull());
  // Offset 4 reads day, month and year as plain binary (15, 6, 20), not BCD, and year 20 becomes
  // 2020.
  EXPECT_DOUBLE_EQ(Decode({0x08, 0x00, 0xFFFF, 4, 0}, Bytes{1, 2, 3, 4, 15, 6, 20}).AsDateTime(),
                   EncodeDate(2020, 6, 15));
  // Version and the shift of the profile pointer from 7.1.0 on.
  EXPECT_EQ(Decode({0x08, 0x03, 0xFFFF, 0, 0}, Bytes{0x07, 0x01, 0x00}).AsString(), "7.1.0");
  // From byte 3 this holds the BCD time 12:30 and date 15.06.26, then the period 30. The pointer
  // decoded at offset 0 from the same bytes depends on the version: 7.1.0 gives 0x11000 and 7.0.9
  // gives 0x10100.
  const Bytes state{0x01, 0x00, 0x10, 0x12, 0x30, 0x15, 0x06, 0x26, 30};
  EXPECT_EQ(Decode({0x08, 0x13, 0xFFFF, 0, 0}, state, {}, Merc230Version(Bytes{0x07, 0x01, 0x00}.data(), 3)).AsInt64(),
            0x11000);
  EXPECT_EQ(Decode({0x08, 0x13, 0xFFFF, 0, 0}, state, {}, Merc230Version(Bytes{0x07, 0x00, 0x09}.data(), 3)).AsInt64(),
            0x10100);
  // Offset 3 decodes 0x12 0x30 0x15 0x06 0x26 as 12:30 on 15.06.2026.
  EXPECT_DOUBLE_EQ(Decode({0x08, 0x13, 0xFFFF, 3, 0}, state).AsDateTime(), EncodeDateTime(2026, 6, 15, 12, 30, 0, 0));
  // Current time: weekday text, winter flag, the date.
  const Bytes now{0x05, 0x04, 0x03, 0x02, 0x15, 0x06, 0x26, 0x01};
  // Time bytes run seconds 05, minutes 04, hours 03, weekday 02, day 15, month 06, year 26, then
  // the winter flag 01 at offset 7; weekday 2 gives "Вторник".
  EXPECT_EQ(Decode({0x04, 0x00, 0xFFFF, 3, 0}, now).AsString(), "Вторник");
  EXPECT_TRUE(Decode({0x04, 0x00, 0xFFFF, 7, 0}, now).AsBoolean());
  // Offset 0 builds the date-time and skips the weekday byte: 03:04:05 on 15.06.2026.
  EXPECT_DOUBLE_EQ(Decode({0x04, 0x00, 0xFFFF, 0, 0}, now).AsDateTime(), EncodeDateTime(2026, 6, 15, 3, 4, 5, 0));
  // A weekday out of range leaves the tag as it is.
  EXPECT_TRUE(Decode({0x04, 0x00, 0xFFFF, 3, 0}, Bytes{0, 0, 0, 0x09, 0x15, 0x06, 0x26, 0}).IsEmpty());
  // Journal: the second row reads bytes 6..11.
  const Bytes record{0, 0x10, 0x08, 0x01, 0x02, 0x26, 0, 0x20, 0x09, 0x01, 0x02, 0x26};
  // Bytes 6..11, 00 20 09 01 02 26, decode as seconds 0, minutes 20, hours 9, 01.02.2026.
  EXPECT_DOUBLE_EQ(Decode({0x04, 0x01, 0, 6, 0}, record).AsDateTime(), EncodeDateTime(2026, 2, 1, 9, 20, 0, 0));
  // Location in Windows-1251 up to the first zero byte.
  EXPECT_EQ(Decode({0x08, 0x0B, 0xFFFF, 0, 0}, Bytes{0xD6, 0xE5, 0xF5, 0x00}).AsString(), "Цех");
  // Variant: interface text, unknown constant code.
  EXPECT_EQ(Decode({0x08, 0x12, 0xFFFF, 3, 2}, Bytes{0, 0, 0, 0x04, 0, 0}).AsString(), "RS-485");
  // Constant code 0x0F is not a known constant, so the decode gives Null, where code 1 gave 25000
  // above.
  EXPECT_TRUE(Decode({0x08, 0x12, 0xFFFF, 1, 0}, Bytes{0, 0x0F, 0, 0, 0, 0}).IsNull());
  // State words are read from the end of the data.
  EXPECT_TRUE(Decode({0x08, 0x0A, 0xFFFF, 1, 5}, Bytes{0, 0, 0, 0, 0x20, 0}).AsBoolean());
}

TEST(Mercury230Codec, ProfileRecord) {
  // Status 0x02, BCD 12:30 on 15.06.26, period 30, then little-endian pulse words 0x0010 = 16,
  // 0xFFFF, 0x0001 and 0x0000: 15 bytes in all.
  const Bytes raw{0x02, 0x12, 0x30, 0x15, 0x06, 0x26, 30, 0x10, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00};
  TMerc230Record record;
  ASSERT_TRUE(Merc230DecodeRecord(raw.data(), raw.size(), record));
  EXPECT_TRUE(record.TimeValid);
  EXPECT_DOUBLE_EQ(record.Time, EncodeDateTime(2026, 6, 15, 12, 30, 0, 0));
  EXPECT_EQ(record.Status, 0x02);
  EXPECT_EQ(record.Period, 30);
  EXPECT_EQ(record.Pulses[0], 16);
  EXPECT_EQ(record.Pulses[1], 0xFFFF);
  // One byte short of the 15 the record needs, so decoding fails.
  EXPECT_FALSE(Merc230DecodeRecord(raw.data(), 14, record));
  // An all-0xFF slot still decodes; the empty slot shows up through TimeValid, not through the
  // return value.
  const Bytes empty(15, 0xFF);
  ASSERT_TRUE(Merc230DecodeRecord(empty.data(), empty.size(), record));
  EXPECT_FALSE(record.TimeValid);
}

}  // namespace
}  // namespace zorvu
