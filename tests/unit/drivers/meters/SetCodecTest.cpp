// The SET/PSCh/SEB codec: frames byte for byte in both address forms, the answer check, the
// status texts, the parameter, energy and journal decoders and the profile memory, as tables.
#include <gtest/gtest.h>

#include <cmath>

#include "drivers/meters/set/SetCodec.h"
#include "drivers/modbus/Modbus.h"
#include "foundation/FormatSettings.h"
#include "foundation/TimeUtils.h"

namespace zorvu {
namespace {

using Bytes = std::vector<uint8_t>;

// Grows the frame by two bytes and asks AppendModbusCRC for the checksum of the original size−2
// bytes, so the two new bytes hold the CRC; the tables then list only address, command and data.
Bytes WithCrc(Bytes AFrame) {
  AFrame.resize(AFrame.size() + 2);
  AppendModbusCRC(AFrame.data(), static_cast<uint16_t>(AFrame.size() - 2));
  return AFrame;
}

// Device 1 in the short form, with one address byte, used by most cases below.
const TSetAddress kShort1{1, false};

// Each case is compared with the complete frame. Some worked values: 74565 is 0x012345, sent as 00
// 01 23 45 after the 0xFC marker; 23:59:07 goes out seconds first in BCD as 07 59 23; an open pads
// a short password with zeros and cuts a long one to six characters; a parameter sub of 0xFFFF
// adds no byte, 0x0120 adds 01 20 and 0x0001 only 01.
TEST(SetCodec, RequestFramesByteForByte) {
  struct TCase {
    const char* What;
    Bytes Frame;
    Bytes Expected;  // the whole frame
  };
  const TCase cases[] = {
      {"test, short address 1", SetTestRequest(kShort1), {0x01, 0x00, 0x00, 0x20}},
      {"test, extended address 74565", SetTestRequest({74565, true}), {0xFC, 0x00, 0x01, 0x23, 0x45, 0x00, 0xD6, 0x81}},
      {"open, two characters padded", SetOpenRequest(kShort1, "12"), WithCrc({1, 0x01, '1', '2', 0, 0, 0, 0})},
      {"open, eight characters cut to six", SetOpenRequest(kShort1, "12345678"),
       WithCrc({1, 0x01, '1', '2', '3', '4', '5', '6'})},
      {"fix", SetFixRequest(kShort1), WithCrc({1, 0x03, 0x08, 0x55, 0xAA, 0x33, 0xCC})},
      {"clock 23:59:07 in BCD", SetClockRequest(kShort1, 7, 59, 23), WithCrc({1, 0x03, 0x0D, 0x07, 0x59, 0x23})},
      {"parameter 0x1B, both sub bytes", SetBlockRequest(kShort1, dtSet4TM03M, 8, 0x1B, 0x0120),
       WithCrc({1, 0x08, 0x1B, 0x01, 0x20})},
      {"parameter, no sub", SetBlockRequest(kShort1, dtSet4TM03M, 8, 0x05, 0xFFFF), WithCrc({1, 0x08, 0x05})},
      {"parameter, sub low byte", SetBlockRequest(kShort1, dtSet4TM03M, 8, 0x05, 0x0001), WithCrc({1, 0x08, 0x05, 0x01})},
      {"energy 0x05", SetBlockRequest(kShort1, dtSet4TM02, 5, 3, 49), WithCrc({1, 0x05, 49, 3})},
      {"journal 0x09", SetBlockRequest(kShort1, dtPSCh405, 9, 0x07, 2), WithCrc({1, 0x09, 0x07, 0x02})},
      {"energy 0x0A, three-phase kind", SetBlockRequest(kShort1, dtPSCh405MK, 10, 2, 0x0301),
       WithCrc({1, 0x0A, 0x03, 0x01, 2, 0x0F, 0x00})},
      {"energy 0x0A, 32-byte kind", SetBlockRequest(kShort1, dtSet4TM03M, 10, 0, 0xFF00),
       WithCrc({1, 0x0A, 0xFF, 0x00, 0, 0xFF, 0x00})},
      {"energy 0x0A, pulse input: mask 1 whatever the kind", SetBlockRequest(kShort1, dtSet4TM03M, 10, 0x0B, 0),
       WithCrc({1, 0x0A, 0x00, 0x00, 0x0B, 0x01, 0x00})},
      {"memory of array 1", SetMemoryRequest(kShort1, 0, 0x1230, 88), WithCrc({1, 0x06, 0x03, 0x12, 0x30, 88})},
      {"memory of array 2", SetMemoryRequest(kShort1, 1, 0x0008, 8), WithCrc({1, 0x06, 0x08, 0x00, 0x08, 8})},
      {"memory of array 3, extended", SetMemoryRequest({0x01020304, true}, 2, 0, 16),
       WithCrc({0xFC, 1, 2, 3, 4, 0x06, 0x09, 0x00, 0x00, 16})},
  };
  // SCOPED_TRACE labels any failure with the case text, because the table has no other way to tell
  // its rows apart.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(c.Frame, c.Expected);
  }
  // The password sits where the traffic log masks it.
  EXPECT_EQ(SetOpenRequest({7, true}, "647315")[SetPasswordOffset({7, true})], '6');
  // The password starts after the address and the command byte: at index 2 in the short form, and
  // at index 6 in the extended form (0xFC, four address bytes, command). The traffic log masks the
  // bytes from this offset.
  EXPECT_EQ(SetOpenRequest(kShort1, "647315")[SetPasswordOffset(kShort1)], '6');
}

// SetCheckAnswer takes the awaited number of data bytes that follow the address. It returns Ok,
// BadCrc or ForeignAddress and fills out only on Ok. In the short form out holds the address and
// the data without the CRC. In the extended form it starts at the last address byte, so data sits
// at out[1] in both forms.
TEST(SetCodec, AnswerCheck) {
  const Bytes data3 = WithCrc({3, 0x12, 0x34, 0x56});
  Bytes trailing = data3;
  // These bytes come after a valid CRC. Only the awaited length is checked, so they are never
  // read.
  trailing.insert(trailing.end(), {0x00, 0x00, 0x00, 0x7E});
  Bytes corrupt = data3;
  // Flipping one data bit is enough to fail the CRC check.
  corrupt[2] ^= 0x01;
  // A frame whose CRC happens to check one byte early: the expected length wins.
  struct TCase {
    const char* What;
    Bytes Answer;
    TSetAddress Address;
    size_t Expected;
    TSetCheck Result;
    Bytes Out;
  };
  const TCase cases[] = {
      {"short answer", data3, {3, false}, 3, TSetCheck::Ok, {3, 0x12, 0x34, 0x56}},
      {"trailing bytes ignored", trailing, {3, false}, 3, TSetCheck::Ok, {3, 0x12, 0x34, 0x56}},
      {"bad CRC", corrupt, {3, false}, 3, TSetCheck::BadCrc, {}},
      {"too short", {3, 0x00}, {3, false}, 1, TSetCheck::BadCrc, {}},
      {"answer from 5 while ID is 3", WithCrc({5, 0x00}), {3, false}, 1, TSetCheck::ForeignAddress, {}},
      {"ID 0 takes any address", WithCrc({5, 0x00}), {0, false}, 1, TSetCheck::Ok, {5, 0x00}},
      {"status answer while data awaited", WithCrc({3, 0x01}), {3, false}, 16, TSetCheck::Ok, {3, 0x01}},
      {"extended: data moved behind one byte", WithCrc({0xFC, 0, 1, 0x23, 0x45, 0xAA, 0xBB}), {74565, true}, 2,
       TSetCheck::Ok, {0x45, 0xAA, 0xBB}},
      {"extended: another address", WithCrc({0xFC, 0, 1, 0x23, 0x46, 0x00}), {74565, true}, 1,
       TSetCheck::ForeignAddress, {}},
      {"extended: low byte alike, rest differs", WithCrc({0xFC, 1, 1, 0x23, 0x45, 0x00}), {74565, true}, 1,
       TSetCheck::ForeignAddress, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Bytes out;
    // out is compared only for Ok cases. On failure its content is not part of what these cases
    // pin down.
    EXPECT_EQ(SetCheckAnswer(c.Answer.data(), c.Answer.size(), c.Address, c.Expected, out), c.Result);
    if (c.Result == TSetCheck::Ok) {
      EXPECT_EQ(out, c.Out);
    }
  }
}

// Each frame is address, four data bytes, then 1 to 3 zero bytes, with two zeros after its CRC.
// For example, with zeros = 2 the awaited length is 6 and out must be 7 bytes: address plus data,
// with the CRC and the extra zeros dropped.
TEST(SetCodec, AnswerWithTrailingZerosKeepsItsLength) {
  // Data ending in zeros: the awaited length is taken, not the last position where the CRC
  // residue is zero.
  for (size_t zeros = 1; zeros <= 3; ++zeros) {
    Bytes frame = {1, 0x10, 0x20, 0x30, 0x40};
    frame.insert(frame.end(), zeros, 0x00);
    const Bytes good = WithCrc(frame);
    Bytes received = good;
    received.insert(received.end(), {0x00, 0x00});
    Bytes out;
    ASSERT_EQ(SetCheckAnswer(received.data(), received.size(), kShort1, 4 + zeros, out), TSetCheck::Ok);
    EXPECT_EQ(out.size(), frame.size());
  }
}

// Status 0 gives an empty text, and unknown codes give a text carrying a code. 0xFF is reported as
// code 15, so the number printed is not the raw byte.
TEST(SetCodec, StatusTexts) {
  const std::pair<uint8_t, const char*> cases[] = {
      {0x00, ""},
      {0x01, "Недопустимая команда или параметр"},
      {0x03, "Не достаточен уровень доступа"},
      {0x14, "Часы уже корректировались"},
      {0x05, "Не открыт канал связи"},
      {0x08, "Счетчик занят аналогичным процессом"},
      {0x09, "Неизвестная ошибка, код: 9"},
      {0xFF, "Неизвестная ошибка, код: 15"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(SetStatusText(status), text) << int(status);
}

// The 16-byte kinds use mask 0x0F and the 32-byte kinds use 0xFF. Parameters 0x0A and 0x0B give 4
// bytes and mask 0x01 on every kind listed, which matches the mask byte sent in the 0x0A request
// cases.
TEST(SetCodec, EnergyLengthsAndMasksByKind) {
  struct TCase {
    TDeviceType Kind;
    uint8_t Param;
    size_t Length;
    uint8_t Mask;
  };
  const TCase cases[] = {
      {dtPSCh405, 0, 16, 0x0F},   {dtSet4TM03, 0, 32, 0xFF}, {dtSet4TM02M, 3, 32, 0xFF},
      {dtSet4TM03M, 9, 32, 0xFF}, {dtSeb1TM03, 1, 16, 0x0F}, {dtSet4TM03M, 0x0A, 4, 0x01},
      {dtPSCh405MK, 0x0B, 4, 0x01},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(SetEnergyLength(c.Kind, c.Param), c.Length) << int(c.Kind);
    EXPECT_EQ(SetEnergyMask(c.Kind, c.Param), c.Mask) << int(c.Kind);
  }
}

// Renders a decoded Value for the tables. Empty means the decoder left the row untouched and is
// checked before Null, which means the row is known but has no value. %.10g prints 230 as "230"
// and 0.5 as "0.5", with no trailing zeros.
std::string Text(const Value& AValue) {
  if (AValue.IsEmpty()) return "<unchanged>";
  if (AValue.IsNull()) return "<null>";
  if (AValue.VarType() == varDate) return FormatDateTime("dd.mm.yyyy hh:nn:ss", AValue.AsDateTime());
  if (AValue.VarType() == varOleStr) return AValue.AsString();
  if (AValue.VarType() == varBoolean) return AValue.AsBoolean() ? "true" : "false";
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", AValue.AsDouble());
  return text;
}

// Index is the byte offset in the answer and SubIndex a bit or field position. Power threshold:
// 0x0BB8 = 3000 gives 3000 × 60000 / (2 × 5000 × 30) = 600, and 0xFFFF = 65535 gives 13107; with A
// 0 the row is Null. The serial is 0x0001E240 = 123456, and the BCD bytes 31 12 19 at index 4 give
// 31.12.2019.
TEST(SetCodec, ParameterDecoders) {
  TSetScale scale;
  scale.Kn = 1.0;
  scale.Ki = 1.0;
  scale.A = 5000.0;
  scale.Ti0 = 30.0;
  TSetScale noConstant = scale;
  noConstant.A = 0.0;
  struct TCase {
    const char* What;
    uint8_t Param;
    uint16_t Sub;
    uint8_t Index, SubIndex;
    Bytes Data;
    const char* Expected;
    const TSetScale* Scale;
  };
  // Bytes of parameter 0x12. Each variant case reads a different field of it by byte and bit
  // position, and a constant code outside the decoder's table yields Null.
  const Bytes variant = {0x14, 0x42, 0x00};
  const Bytes serial = {0x00, 0x01, 0xE2, 0x40, 0x31, 0x12, 0x19};
  // Slice answer: 0xB0 reads as minute 30 once its top bit is cleared, then BCD hour 14, day 01,
  // month 01 and year 24. The bytes at index 5 give 0x0240 = 576.
  const Bytes slice = {0xB0, 0x14, 0x01, 0x01, 0x24, 0x02, 0x40};
  const TCase cases[] = {
      {"variant: nominal current", 0x12, 0xFFFF, 0, 0, variant, "5", &scale},
      {"variant: nominal voltage", 0x12, 0xFFFF, 0, 2, variant, "230", &scale},
      {"variant: reactive class", 0x12, 0xFFFF, 0, 4, variant, "0.5", &scale},
      {"variant: active class", 0x12, 0xFFFF, 0, 6, variant, "0.2", &scale},
      {"variant: meter constant", 0x12, 0xFFFF, 1, 0, variant, "1250", &scale},
      {"variant: phases", 0x12, 0xFFFF, 1, 4, variant, "3", &scale},
      {"variant: temperature range", 0x12, 0xFFFF, 1, 6, variant, "-40", &scale},
      {"variant: directions", 0x12, 0xFFFF, 1, 7, variant, "2", &scale},
      {"variant: constant code outside the table", 0x12, 0xFFFF, 1, 0, {0, 0x0F, 0}, "<null>", &scale},
      {"variant: 57.7 V", 0x12, 0xFFFF, 0, 2, {0x00, 0, 0}, "57.7", &scale},
      {"serial number", 0x00, 0xFFFF, 0, 0, serial, "123456", &scale},
      {"manufacture date", 0x00, 0xFFFF, 4, 0, serial, "31.12.2019 00:00:00", &scale},
      {"manufacture day 0", 0x00, 0xFFFF, 4, 0, {0, 1, 0xE2, 0x40, 0x00, 0x12, 0x19}, "<null>", &scale},
      {"serial with day 0", 0x00, 0xFFFF, 0, 0, {0, 1, 0xE2, 0x40, 0x00, 0x12, 0x19}, "123456", &scale},
      {"slice time, flag bit dropped", 0x04, 0, 0, 0, slice, "01.01.2024 14:30:00", &scale},
      {"array pointer at its byte offset", 0x04, 0, 5, 0, slice, "576", &scale},
      {"slice answer, other row", 0x04, 0, 2, 0, slice, "<unchanged>", &scale},
      {"tariff number", 0x0E, 0xFFFF, 6, 0, {0, 0, 0, 1, 1, 0x24, 0x43}, "3", &scale},
      {"tariff bit 6", 0x0E, 0xFFFF, 6, 6, {0, 0, 0, 1, 1, 0x24, 0x43}, "true", &scale},
      {"tariff bit 7", 0x0E, 0xFFFF, 6, 7, {0, 0, 0, 1, 1, 0x24, 0x43}, "false", &scale},
      {"voltage, top bits dropped", 0x11, 0x11, 0, 0, {0xC0, 0x59, 0xD8}, "230", &scale},
      {"voltage without ratio", 0x11, 0x11, 0, 0, {0xC0, 0x59, 0xD8}, "<null>", nullptr},
      {"software checksum", 0x03, 1, 0, 0, {0x1A, 0x2B, 0x00}, "1A 2B", &scale},
      {"software version", 0x03, 0xFFFF, 0, 0, {0x01, 0x02, 0x15}, "1.2.15", &scale},
      {"power threshold FFFF", 0x15, 8, 1, 0, {0, 0xFF, 0xFF}, "13107", &scale},
      {"power threshold 0BB8", 0x15, 8, 1, 0, {0, 0x0B, 0xB8}, "600", &scale},
      {"power threshold, constant 0", 0x15, 8, 1, 0, {0, 0x0B, 0xB8}, "<null>", &noConstant},
      {"quality, sub 1", 0x15, 1, 2, 0, {7, 0, 25}, "2.5", &scale},
      {"quality, unknown sub", 0x15, 12, 0, 0, {7, 0, 25}, "<null>", &scale},
      {"status word bit", 0x0A, 0xFFFF, 1, 3, {0, 0x08, 0, 0, 0}, "true", &scale},
      {"state word past the data", 0x0A, 2, 4, 0, {0, 0, 0, 0}, "<null>", &scale},
      {"flags sub 0 bit 2 set", 0x09, 0, 0, 2, {0x04, 0}, "5", &scale},
      {"flags sub 0 bit 0 clear", 0x09, 0, 0, 0, {0x00, 0}, "true", &scale},
      {"flags sub 2 index 1 bit 5", 0x09, 2, 1, 5, {0, 0x20}, "2", &scale},
      {"flags, unlisted", 0x09, 1, 0, 1, {0xFF, 0xFF}, "<unchanged>", &scale},
      {"metering point name", 0x0B, 0xFFFF, 0, 0, {'L', 'a', 'b', 0, 'x', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Lab",
       &scale},
      {"no decoder", 0x13, 0xFFFF, 0, 0, {1, 2, 3}, "<unchanged>", &scale},
      {"float, meter ratios", 0x1B, 0x0100, 0, 0, {0x00, 0x00, 0x20, 0x41}, "10", &scale},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TSetScale empty;
    // Every field asks for varDouble, yet rows come back as booleans, dates and strings, so the
    // decoder picks the type per row.
    const TSetField field{0x08, c.Param, c.Sub, c.Index, c.SubIndex, varDouble};
    EXPECT_EQ(Text(SetDecodeParam(field, c.Data.data(), c.Data.size(), c.Scale ? *c.Scale : empty)), c.Expected);
  }
  // The same slice answer whose minutes lost their top bit reads as overflowed.
  EXPECT_TRUE(SetOverflowFlag(slice.data(), slice.size()));
}

// Lengths depend on kind and sub. Parameter 0x05 sub 1 is 2 bytes on SET-4TM01 but 4 on PSCh405,
// and 0x0A is 4 versus 5 bytes. Parameter 0x13, which has no decoder, gives −1.
TEST(SetCodec, ParameterLengths) {
  struct TCase {
    TDeviceType Kind;
    uint8_t Param;
    uint16_t Sub;
    int Length;
  };
  const TCase cases[] = {
      {dtPSCh405, 0x1B, 0x0100, 4}, {dtPSCh405, 0x1B, 0x0200, 16}, {dtSet4TM01, 0x05, 1, 2},
      {dtPSCh405, 0x05, 0, 2},      {dtPSCh405, 0x05, 1, 4},       {dtSet4TM01, 0x0A, 0xFFFF, 4},
      {dtPSCh405, 0x0A, 0xFFFF, 5}, {dtPSCh405, 0x0A, 4, 16},      {dtPSCh405, 0x14, 0x50, 8},
      {dtPSCh405, 0x14, 0xF0, 16},  {dtPSCh405, 0x11, 0x21, 3},    {dtPSCh405, 0x13, 0xFFFF, -1},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(SetParamLength(c.Kind, c.Param, c.Sub), c.Length) << int(c.Param) << " " << c.Sub;
}

// Bytes 4..7 hold 0x00002710 = 10000 pulses. As a double this is 10000 / (2 × 5000) × 1 × 1 = 1,
// and as varLongWord the raw 10000. Index 16 lies past the 16 bytes and gives Null.
TEST(SetCodec, EnergyDecoder) {
  TSetScale scale;
  scale.Kn = scale.Ki = 1.0;
  scale.A = 5000.0;
  Bytes data(16, 0);
  data[6] = 0x27;
  data[7] = 0x10;
  EXPECT_EQ(Text(SetDecodeEnergy({10, 0, 0, 4, 0, varDouble}, data.data(), data.size(), scale)), "1");
  EXPECT_EQ(Text(SetDecodeEnergy({10, 0, 0, 4, 0, varLongWord}, data.data(), data.size(), scale)), "10000");
  EXPECT_EQ(Text(SetDecodeEnergy({10, 0, 0, 16, 0, varDouble}, data.data(), data.size(), scale)), "<null>");
  TSetScale manual = scale;
  manual.Kn.reset();
  // With Kn unset and UseKoef 2, the manual ratios apply: 1 × 2 × 3 = 6.
  manual.UseKoef = 2;
  manual.ManualKi = 2.0;
  manual.ManualKu = 3.0;
  EXPECT_EQ(Text(SetDecodeEnergy({10, 0, 0, 4, 0, varDouble}, data.data(), data.size(), manual)), "6");
  // A constant of 0 would divide by zero, so the decoder returns Null instead.
  scale.A = 0.0;
  EXPECT_EQ(Text(SetDecodeEnergy({10, 0, 0, 4, 0, varDouble}, data.data(), data.size(), scale)), "<null>");
}

TEST(SetCodec, JournalDecoder) {
  const Bytes counters = {0x05, 0x04, 0x03, 0x01, 0x02, 0x03, 0x24, 7, 8, 0, 0x00, 0x64, 0x01, 0x2C};
  const Bytes clock = {0x59, 0x30, 0x12, 0x02, 0x15, 0x06, 0x26, 0};
  const Bytes pair = {0x00, 0x10, 0x08, 0x01, 0x01, 0x02, 0x26, 0x30, 0x45, 0x09, 0x01, 0x01, 0x02, 0x26};
  struct TCase {
    const char* What;
    uint8_t Param;
    uint8_t Index, SubIndex;
    const Bytes* Data;
    const char* Expected;
  };
  const TCase cases[] = {
      {"0x4E, 16-bit at 10", 0x4E, 10, 0, &counters, "100"},
      {"0x4E, 16-bit at 12", 0x4E, 12, 0, &counters, "300"},
      {"0x46, 32-bit for both", 0x46, 12, 0, &counters, "6553900"},
      {"0x40, other p keeps 10", 0x40, 10, 0, &counters, "<unchanged>"},
      {"0x40, byte 7", 0x40, 7, 0, &counters, "7"},
      {"0x40, stamp", 0x40, 0, 0, &counters, "02.03.2024 03:04:05"},
      {"0x40, other index", 0x40, 3, 0, &counters, "<null>"},
      {"0x4C, bit", 0x4C, 8, 3, &counters, "true"},
      {"clock", 0x00, 0, 0, &clock, "15.06.2026 12:30:59"},
      {"event pair, second stamp", 0x07, 7, 0, &pair, "01.02.2026 09:45:30"},
      {"0x3C changes nothing", 0x3C, 0, 0, &pair, "<unchanged>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Text(SetDecodeJournal({0x09, c.Param, 0, c.Index, c.SubIndex, varDouble}, c.Data->data(), c.Data->size())),
              c.Expected);
  }
  // Parameters 0x3C, 0x55 and 0x57 have length 0. This matches 0x3C decoding to unchanged above.
  const std::pair<uint8_t, size_t> lengths[] = {{0x00, 8},  {0x01, 14}, {0x03, 7},  {0x3B, 14}, {0x3C, 0},
                                                {0x3D, 7},  {0x4A, 14}, {0x4B, 7},  {0x54, 7},  {0x55, 0},
                                                {0x56, 14}, {0x57, 0}};
  for (const auto& [param, length] : lengths) EXPECT_EQ(SetJournalLength(param), length) << int(param);
}

// A header's byte 6 is the byte sum of its date bytes: 0x14 + 0x05 + 0x03 + 0x24 = 0x40. An
// all-zero header is rejected even though its sum matches. 0x14 + 0x32 + 0x02 + 0x24 = 0x6C sums
// correctly, but day 32 gives BadDate.
TEST(SetCodec, ProfileHeadersAndRecords) {
  struct THeader {
    const char* What;
    Bytes Data;
    TSetHeader Result;
  };
  const THeader headers[] = {
      {"14:00 05.03.2024, sum 0x40", {0x14, 0x05, 0x03, 0x24, 0, 0, 0x40, 0}, TSetHeader::Valid},
      {"sum byte wrong", {0x14, 0x05, 0x03, 0x24, 0, 0, 0x41, 0}, TSetHeader::BadSum},
      {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, TSetHeader::BadSum},
      {"erased", Bytes(8, 0xFF), TSetHeader::BadSum},
      {"good sum, no such date", {0x14, 0x32, 0x02, 0x24, 0, 0, 0x6C, 0}, TSetHeader::BadDate},
  };
  for (const THeader& h : headers) {
    SCOPED_TRACE(h.What);
    TDateTime hour = 0;
    EXPECT_EQ(SetDecodeHeader(h.Data.data(), hour), h.Result);
    if (h.Result == TSetHeader::Valid) {
      EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn", hour), "05.03.2024 14:00");
    }
  }
  // An hour with 30-minute slices takes 24 bytes. 8192 × 8 = 65536 bytes hold 2730 whole blocks
  // (65520 bytes), and Ti 0 gives size 0 rather than dividing.
  EXPECT_EQ(SetHourBlockSize(30), 24u);
  EXPECT_EQ(8192u * 8 / SetHourBlockSize(30), 2730u);
  EXPECT_EQ(SetHourBlockSize(0), 0u);
  TSetScale scale;
  scale.Kn = scale.Ki = 1.0;
  scale.A = 1000.0;
  // With energy set, the top bit of 0x8005 is dropped: 5 / (2 × 1000). As power, 100 × 60 / (2000
  // × 30) = 0.1. The SEB case at index 6 reads 0xF6 as signed −10, and 23000 reads as 230.
  EXPECT_DOUBLE_EQ(*SetRecordValue(dtPSCh405, 0, true, 0x8005, 30, scale), 5.0 / 2000.0);
  EXPECT_DOUBLE_EQ(*SetRecordValue(dtPSCh405, 0, false, 0x0064, 30, scale), 100 * 60.0 / (2000.0 * 30));
  EXPECT_DOUBLE_EQ(*SetRecordValue(dtSeb1TM02, 6, false, 0x00F6, 30, scale), -10.0);
  EXPECT_DOUBLE_EQ(*SetRecordValue(dtSeb1TM02M, 2, false, 23000, 30, scale), 230.0);
  EXPECT_FALSE(SetRecordValue(dtPSCh405, 0, false, 0x0064, 0, scale).has_value());  // Ti 0 never divides
  scale.A.reset();
  EXPECT_FALSE(SetRecordValue(dtPSCh405, 0, true, 0x0064, 30, scale).has_value());
}

}  // namespace
}  // namespace zorvu
