/*
 * Exercises TModbusSpace, a sparse image of the four Modbus address spaces that holds register
 * bytes, coil and input bits, and a quality per address. Typed readers and writers pack values of
 * 2, 4 and 8 bytes in fifteen byte orders, strings in single-byte or UTF-16 form, and bit fields
 * inside a register. The free functions ReadModbusPoint, WriteModbusPoint and ModbusPointQuality
 * drive these from a TModbusPoint. PutRegs and GetRegs move raw hex text through BuffToSpace and
 * SpaceToBuff, so expectations are written as the bytes seen in the image. Further tests cover
 * per-page allocation, quality defaults, clamping at address 65535 and reuse of a scratch image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/modbus/ModbusSpace.h"
#include "foundation/ByteUtils.h"
#include "foundation/Runtime.h"
#include "foundation/TimeUtils.h"
#include "tests/unit/FrameBytes.h"

namespace zorvu {
namespace {

using testkit::Hex;

// The register count is the byte count halved and rounded down, so the hex text should hold two
// bytes per register.
void PutRegs(TModbusSpace& s, uint16_t addr, std::string_view hex, int space = msRHR) {
  auto b = Hex(hex);
  s.BuffToSpace(addr, static_cast<uint32_t>(b.size() / 2), b.data(), space);
}

// Returns count registers of raw image bytes as spaced hex, the same form PutRegs takes, so tests
// compare against literal bytes.
std::string GetRegs(const TModbusSpace& s, uint16_t addr, uint32_t count, int space = msRHR) {
  std::vector<uint8_t> b(count * 2);
  s.SpaceToBuff(addr, count, b.data(), space);
  return ByteArrayToHexStr(b, true);
}

// The image bytes of the value whose bytes are 01 02 ... 08 (least significant first),
// for each byte order, at widths 2, 4 and 8: orders of another width fall back to the
// width's default.
struct OrderCase {
  // Each case must read back as the bytes 01 to 08 taken least significant first, so a width-2
  // value is 0x0201.
  TModbusFormat format;
  const char* text;
  // One register. Only mf_01 changes it; every other order falls back to the default, which puts
  // the high byte first.
  const char* w2;
  // Two registers. The default matches mf_1032, and only the four-digit orders differ from it.
  const char* w4;
  // Four registers. Only the eight-digit orders differ, and mf_10325476 spells out the default.
  const char* w8;
};
// Each digit string lists which value byte sits at each image position, left to right. For
// example, mf_3210 at width 4 gives value bytes 3 2 1 0, that is 04 03 02 01, and mf_2301 gives 03
// 04 01 02.
const OrderCase kOrders[] = {
    {mf_None, "", "02 01", "02 01 04 03", "02 01 04 03 06 05 08 07"},
    {mf_01, "01", "01 02", "02 01 04 03", "02 01 04 03 06 05 08 07"},
    {mf_10, "10", "02 01", "02 01 04 03", "02 01 04 03 06 05 08 07"},
    {mf_0123, "0123", "02 01", "01 02 03 04", "02 01 04 03 06 05 08 07"},
    {mf_1032, "1032", "02 01", "02 01 04 03", "02 01 04 03 06 05 08 07"},
    {mf_2301, "2301", "02 01", "03 04 01 02", "02 01 04 03 06 05 08 07"},
    {mf_3210, "3210", "02 01", "04 03 02 01", "02 01 04 03 06 05 08 07"},
    {mf_01234567, "01234567", "02 01", "02 01 04 03", "01 02 03 04 05 06 07 08"},
    {mf_10325476, "10325476", "02 01", "02 01 04 03", "02 01 04 03 06 05 08 07"},
    {mf_23016745, "23016745", "02 01", "02 01 04 03", "03 04 01 02 07 08 05 06"},
    {mf_32107654, "32107654", "02 01", "02 01 04 03", "04 03 02 01 08 07 06 05"},
    {mf_45670123, "45670123", "02 01", "02 01 04 03", "05 06 07 08 01 02 03 04"},
    {mf_54761032, "54761032", "02 01", "02 01 04 03", "06 05 08 07 02 01 04 03"},
    {mf_67452301, "67452301", "02 01", "02 01 04 03", "07 08 05 06 03 04 01 02"},
    {mf_76543210, "76543210", "02 01", "02 01 04 03", "08 07 06 05 04 03 02 01"},
};

// Every order is checked both ways in the holding and input spaces. Reading decodes the bytes in
// the table, and writing the value gives the same bytes back, which shows orders of another width
// are ignored in both directions.
TEST(ModbusSpace, FifteenByteOrdersByWidth) {
  for (const auto& c : kOrders) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(ModbusFormatText(c.format), c.text);
    for (int space : {msRHR, msRIR}) {
      TModbusSpace s;
      PutRegs(s, 10, c.w2, space);
      PutRegs(s, 20, c.w4, space);
      PutRegs(s, 30, c.w8, space);
      EXPECT_EQ(s.WordFromSpace(10, space, c.format), 0x0201);
      EXPECT_EQ(s.ShortFromSpace(10, space, c.format), 0x0201);
      EXPECT_EQ(s.DWordFromSpace(20, space, c.format), 0x04030201u);
      EXPECT_EQ(s.IntFromSpace(20, space, c.format), 0x04030201);
      EXPECT_EQ(s.UInt64FromSpace(30, space, c.format), 0x0807060504030201u);
      EXPECT_EQ(s.Int64FromSpace(30, space, c.format), 0x0807060504030201);

      // Encoding gives the same image bytes back.
      TModbusSpace w;
      w.WordToSpace(0x0201, 10, space, c.format);
      w.DWordToSpace(0x04030201u, 20, space, c.format);
      w.UInt64ToSpace(0x0807060504030201u, 30, space, c.format);
      EXPECT_EQ(GetRegs(w, 10, 1, space), c.w2);
      EXPECT_EQ(GetRegs(w, 20, 2, space), c.w4);
      EXPECT_EQ(GetRegs(w, 30, 4, space), c.w8);
    }
  }
}

// Negative and floating values round-trip in every order, including the fallbacks. The addresses
// are spaced by each value's width so no write overlaps the next, and -2 also reads as the
// unsigned word 0xFFFE.
TEST(ModbusSpace, SignedAndFloatingValuesInEveryOrder) {
  for (const auto& c : kOrders) {
    SCOPED_TRACE(c.text);
    TModbusSpace s;
    s.ShortToSpace(-2, 0, msRHR, c.format);
    s.IntToSpace(-100000, 2, msRHR, c.format);
    s.FloatToSpace(-1.5f, 4, msRHR, c.format);
    s.DoubleToSpace(123456.789, 6, msRHR, c.format);
    s.Int64ToSpace(-5000000000LL, 10, msRHR, c.format);
    EXPECT_EQ(s.ShortFromSpace(0, msRHR, c.format), -2);
    EXPECT_EQ(s.WordFromSpace(0, msRHR, c.format), 0xFFFE);
    EXPECT_EQ(s.IntFromSpace(2, msRHR, c.format), -100000);
    EXPECT_EQ(s.FloatFromSpace(4, msRHR, c.format), -1.5f);
    EXPECT_EQ(s.DoubleFromSpace(6, msRHR, c.format), 123456.789);
    EXPECT_EQ(s.Int64FromSpace(10, msRHR, c.format), -5000000000LL);
  }
}

TEST(ModbusSpace, FloatTen) {
  TModbusSpace s;
  PutRegs(s, 10, "41 20 00 00");
  // mf_3210 reads the high byte first. With the register pair swapped, mf_1032 gives the same
  // float, and mf_None falls back to mf_1032 at width 4.
  EXPECT_EQ(s.FloatFromSpace(10, msRHR, mf_3210), 10.0f);
  PutRegs(s, 10, "00 00 41 20");
  EXPECT_EQ(s.FloatFromSpace(10, msRHR, mf_1032), 10.0f);
  EXPECT_EQ(s.FloatFromSpace(10, msRHR, mf_None), 10.0f);
}

// Typed access works only on register spaces. Writes to coils or discrete inputs do not even
// allocate the space, and reads give zero; space 7 reads zero as well.
TEST(ModbusSpace, TypedAccessOnBitSpacesDoesNothing) {
  TModbusSpace s;
  s.WordToSpace(0x1234, 5, msRC, mf_10);
  s.DoubleToSpace(1.0, 5, msRDI, mf_None);
  EXPECT_FALSE(s.IsAllocated(msRC));
  EXPECT_EQ(s.WordFromSpace(5, msRC, mf_10), 0);
  EXPECT_EQ(s.DoubleFromSpace(5, 7, mf_None), 0.0);
}

// An 8-byte value at 65535 runs three registers past the last address. The write and the read both
// use spare bytes after it, so the whole value comes back, and the word at 65535 is its low two
// bytes.
TEST(ModbusSpace, ValuesAtTheLastAddressStayInTheField) {
  TModbusSpace s;
  s.UInt64ToSpace(0x0807060504030201u, 65535, msRHR, mf_01234567);
  EXPECT_EQ(s.UInt64FromSpace(65535, msRHR, mf_01234567), 0x0807060504030201u);
  EXPECT_EQ(s.WordFromSpace(65535, msRHR, mf_01), 0x0201);
}

// The same bytes give different bit numbers under mf_10 and mf_1032, so the bit index depends on
// the byte order passed. Bits 16 and above read false.
TEST(ModbusSpace, BitsInRegisters) {
  TModbusSpace s;
  PutRegs(s, 40, "00 01");
  EXPECT_TRUE(s.BitFromSpace(40, 0, msRHR, mf_10));
  EXPECT_FALSE(s.BitFromSpace(40, 0, msRHR, mf_1032));
  EXPECT_TRUE(s.BitFromSpace(40, 8, msRHR, mf_1032));
  EXPECT_FALSE(s.BitFromSpace(40, 16, msRHR, mf_10));
  EXPECT_FALSE(s.BitFromSpace(40, 200, msRHR, mf_1032));

  // Bits 15 and 3 under mf_10 make 0x8008, stored high byte first as 80 08. Clearing bit 15 then
  // leaves 00 08.
  s.BitToSpace(true, 41, 15, msRHR, mf_10);
  s.BitToSpace(true, 41, 3, msRHR, mf_10);
  EXPECT_EQ(GetRegs(s, 41, 1), "80 08");
  s.BitToSpace(false, 41, 15, msRHR, mf_10);
  EXPECT_EQ(GetRegs(s, 41, 1), "00 08");
  s.BitToSpace(true, 42, 3, msRHR, mf_None);
  s.BitToSpace(true, 42, 9, msRHR, mf_None);
  // Under mf_None the two bits land as 08 02, with the byte holding bit 3 first.
  EXPECT_EQ(GetRegs(s, 42, 1), "08 02");
  s.BitToSpace(true, 42, 16, msRHR, mf_None);  // no such bit: nothing changes
  EXPECT_EQ(GetRegs(s, 42, 1), "08 02");

  // In the bit spaces the offset is not used.
  s.BitToSpace(true, 7, 5, msRC, mf_10);
  // The coil written at 7 reads back with bit 0. Discrete inputs are a separate bit space, so
  // address 7 there stays false.
  EXPECT_TRUE(s.BitFromSpace(7, 0, msRC, mf_None));
  EXPECT_FALSE(s.BitFromSpace(7, 0, msRDI, mf_None));
}

TEST(ModbusSpace, BitFields) {
  TModbusSpace s;
  PutRegs(s, 0, "AB CD");
  TModbusPoint p;
  p.DataType = varWord;
  p.Format = mf_10;
  p.EnableBits = true;
  p.FirstBit = 4;
  p.LastBit = 7;
  // With bits enabled, a point reads only bits FirstBit..LastBit, shifted down: bits 4..7 of
  // 0xABCD are 0xC.
  EXPECT_EQ(ReadModbusPoint(s, p).AsInteger(), 0xC);
  struct Case {
    uint8_t first, last;
    uint16_t read;
    uint32_t write;
    uint16_t after;
  };
  // Each case reads a field from 0xABCD and writes a value into it, leaving the other bits alone.
  // For example, bits 8..11 hold 0xB, and writing 5 there gives 0xA5CD.
  const Case cases[] = {
      {0, 15, 0xABCD, 0x1234, 0x1234}, {8, 11, 0xB, 5, 0xA5CD},     {0, 0, 1, 0, 0xABCC},
      {15, 15, 1, 0, 0x2BCD},          {4, 7, 0xC, 0x1F, 0xABFD},  // value bits beyond the field are cut
      {0, 200, 0xABCD, 7, 0x0007},  // a last bit beyond 15 counts as 15
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModbusBitField(0xABCD, c.first, c.last), c.read) << int(c.first) << ".." << int(c.last);
    EXPECT_EQ(ModbusSetBitField(0xABCD, c.write, c.first, c.last), c.after) << int(c.first) << ".." << int(c.last);
  }
}

TEST(ModbusSpace, Strings) {
  TModbusSpace s;
  PutRegs(s, 0, "41 42 43 00");
  for (const auto& c : kOrders) {
    // ASCII text stops at the first zero byte. Only mf_10 swaps the bytes within each register,
    // giving 42 41 00 43, which ends at the zero as BA.
    const std::string expected = c.format == mf_10 ? "BA" : "ABC";
    EXPECT_EQ(s.StringFromSpace(0, 2, msRHR, c.format, mstASCII), expected) << c.text;
  }
  // No zero byte: the text is the whole register count.
  PutRegs(s, 10, "41 42 43 44 45 46");
  EXPECT_EQ(s.StringFromSpace(10, 2, msRHR, mf_None, mstASCII), "ABCD");
  // Windows-1251.
  PutRegs(s, 20, "CF F0 E8 E2 E5 F2");
  // The returned text is UTF-8, so six single-byte characters become six two-byte ones.
  EXPECT_EQ(s.StringFromSpace(20, 3, msRHR, mf_None, mstASCII), "Привет");
  // UTF-16, low byte first.
  PutRegs(s, 30, "1F 04 40 04 38 04 00 00 41 00");
  // UTF-16 stops at the first zero unit, so the A after it is never read. With a count of 2, only
  // two characters fit.
  EXPECT_EQ(s.StringFromSpace(30, 5, msRHR, mf_None, mstUnicode), "При");
  EXPECT_EQ(s.StringFromSpace(30, 2, msRHR, mf_None, mstUnicode), "Пр");
  // Reading takes the input registers for any space but the holding registers.
  PutRegs(s, 50, "58 59 00 00", msRIR);
  EXPECT_EQ(s.StringFromSpace(50, 2, msRIR, mf_None, mstASCII), "XY");
  EXPECT_EQ(s.StringFromSpace(50, 2, msRC, mf_None, mstASCII), "XY");
}

TEST(ModbusSpace, StringsWritten) {
  struct Case {
    const char* text;
    uint32_t count;
    TModbusFormat format;
    TModbusStringType type;
    const char* image;
  };
  // Input text is UTF-8. As mstASCII it is stored one byte per character; as mstUnicode it takes
  // two bytes, low first. Unused registers are zeroed, text that does not fit is cut, and mf_10
  // swaps bytes within each register.
  const Case cases[] = {
      {"AB", 2, mf_None, mstASCII, "41 42 00 00"},
      {"ABC", 2, mf_10, mstASCII, "42 41 00 43"},
      {"ABCDEF", 2, mf_None, mstASCII, "41 42 43 44"},  // cut to the registers
      {"", 2, mf_None, mstASCII, "00 00 00 00"},
      {"Пр", 2, mf_None, mstASCII, "CF F0 00 00"},
      {"Пр", 2, mf_None, mstUnicode, "1F 04 40 04"},
      {"Пр", 2, mf_10, mstUnicode, "04 1F 04 40"},
      {"A", 2, mf_None, mstUnicode, "41 00 00 00"},
  };
  for (const auto& c : cases) {
    TModbusSpace s;
    // The FF fill shows exactly which bytes each write replaced.
    PutRegs(s, 5, "FF FF FF FF");
    s.StringToSpace(c.text, 5, c.count, msRHR, c.format, c.type);
    EXPECT_EQ(GetRegs(s, 5, 2), c.image) << c.text;
    // The empty text and the cut text are not read back: one reads empty, the other only as its
    // first four characters.
    if (*c.text && std::string(c.text) != "ABCDEF") {
      EXPECT_EQ(s.StringFromSpace(5, c.count, msRHR, c.format, c.type), c.text);
    }
  }
  TModbusSpace s;
  // A string is written only to a register space, so a coil address leaves that space unallocated.
  s.StringToSpace("AB", 0, 2, msRC, mf_None, mstASCII);
  EXPECT_FALSE(s.IsAllocated(msRC));
}

TEST(ModbusSpace, StringSizesAreBoundedByTheSpace) {
  TModbusSpace s;
  std::vector<uint8_t> text(8, 'Z');
  s.BuffToSpace(65532, 4, text.data(), msRHR);
  // A size from a file far beyond the space: cut at the last register, never beyond.
  EXPECT_EQ(s.StringFromSpace(65532, 100000, msRHR, mf_None, mstASCII), "ZZZZZZZZ");
  EXPECT_EQ(s.StringFromSpace(65535, 0x7FFFFFFF, msRHR, mf_None, mstUnicode), "\u5A5A");
  // A 1000-register write from 65534 fills only the last two registers with Q. The spare bytes
  // stay zero, so the 8-byte read at 65535 sees only 0x5151.
  s.StringToSpace(std::string(500, 'Q'), 65534, 1000, msRHR, mf_10, mstASCII);
  EXPECT_EQ(GetRegs(s, 65534, 2), "51 51 51 51");
  // The spare bytes after the last register stay zero.
  EXPECT_EQ(s.UInt64FromSpace(65535, msRHR, mf_01234567), 0x5151u);
}

TEST(ModbusSpace, Qualities) {
  TModbusSpace s;
  // Every address starts at a common quality of 64. A range returns the first quality other than
  // 192, or 192 when there is none. A zero count gives 192, and spaces 4 and -1 give 64.
  EXPECT_EQ(s.QualityFromSpace(0, 1, msRHR), 64);
  s.QualityToSpace(10, 3, 192, msRHR);
  s.QualityToSpace(11, 1, 64, msRHR);
  s.QualityToSpace(12, 1, 24, msRHR);
  EXPECT_EQ(s.QualityFromSpace(10, 3, msRHR), 64);  // 192, 64, 24: the first that is not good
  EXPECT_EQ(s.QualityFromSpace(12, 1, msRHR), 24);
  s.QualityToSpace(20, 2, 192, msRHR);
  EXPECT_EQ(s.QualityFromSpace(20, 2, msRHR), 192);
  EXPECT_EQ(s.QualityFromSpace(0, 0, msRHR), 192);
  // 65535 alone reads 64 (see below), so a range past the end returns 192 without reading any
  // address, just as a zero count does.
  EXPECT_EQ(s.QualityFromSpace(65535, 2, msRHR), 192);  // passes the last address
  EXPECT_EQ(s.QualityFromSpace(0, 1, 4), 64);
  EXPECT_EQ(s.QualityFromSpace(0, 1, -1), 64);
  // A write whose range passes 65535 is dropped as a whole, so the last address keeps 64.
  s.QualityToSpace(65535, 2, 8, msRHR);  // ignored
  EXPECT_EQ(s.QualityFromSpace(65535, 1, msRHR), 64);

  // SetQualityForAll changes the common quality of every space and also overwrites stored
  // qualities, as address 20 shows. Clear brings back 64 everywhere.
  s.SetQualityForAll(8);
  EXPECT_EQ(s.QualityFromSpace(20, 1, msRHR), 8);
  EXPECT_EQ(s.QualityFromSpace(0, 1, msRC), 8);  // a space never used reads the same
  s.Clear();
  EXPECT_EQ(s.QualityFromSpace(20, 1, msRHR), 64);
  EXPECT_EQ(s.QualityFromSpace(0, 1, msRDI), 64);
  s.SetQualityForAll(192);
  EXPECT_EQ(s.QualityFromSpace(0, 100, msRIR), 192);
}

TEST(ModbusSpace, CoilsPackedLikeTheWire) {
  TModbusSpace s;
  auto bits = Hex("CD 01");  // 10 coils from 20: 1 0 1 1 0 0 1 1 1 0
  // With a coil space, BuffToSpace takes a bit count, not a register count, and unpacks each byte
  // lowest bit first.
  s.BuffToSpace(20, 10, bits.data(), msRC);
  const bool expected[] = {true, false, true, true, false, false, true, true, true, false};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(s.BitFromSpace(static_cast<uint16_t>(20 + i), 0, msRC, mf_None), expected[i]);
  EXPECT_FALSE(s.BitFromSpace(30, 0, msRC, mf_None));
  uint8_t out[3] = {0xFF, 0xFF, 0xFF};
  // SpaceToBuff packs the bits the same way and touches only the bits within the count, so the
  // upper six bits of out[1] keep their 1s.
  s.SpaceToBuff(20, 10, out, msRC);
  EXPECT_EQ(out[0], 0xCD);
  EXPECT_EQ(out[1], 0xFD);  // bits beyond the count are left as they were
  EXPECT_EQ(out[2], 0xFF);
  s.BuffToSpace(65530, 10, bits.data(), msRC);  // passes 65535: ignored
  EXPECT_FALSE(s.BitFromSpace(65530, 0, msRC, mf_None));

  // TBitClass holds bits 0 to 65535; a set of bit 65536 is ignored and reads false.
  TBitClass b;
  b.SetBit(65535, true);
  b.SetBit(65536, true);
  EXPECT_TRUE(b.GetBit(65535));
  EXPECT_FALSE(b.GetBit(65536));
  b.Clear();
  EXPECT_FALSE(b.GetBit(65535));
}

TEST(ModbusSpace, AllocatedOnlyForTheSpacesInUse) {
  TModbusSpace s;
  // Memory is allocated per space and per page only when something is stored. Reads, and a quality
  // write equal to the common one, leave AllocatedBytes at zero.
  EXPECT_EQ(s.AllocatedBytes(), 0u);
  EXPECT_EQ(s.WordFromSpace(3, msRHR, mf_10), 0);
  s.QualityToSpace(0, 10, 64, msRIR);  // the quality it already reads: nothing to store
  EXPECT_EQ(s.AllocatedBytes(), 0u);
  PutRegs(s, 3, "12 34");
  EXPECT_TRUE(s.IsAllocated(msRHR));
  EXPECT_FALSE(s.IsAllocated(msRIR));
  EXPECT_FALSE(s.IsAllocated(msRC));
  EXPECT_LT(s.AllocatedBytes(), 300u * 1024);
  const uint8_t one = 1;
  s.BuffToSpace(0, 1, &one, msRC);
  s.BuffToSpace(0, 1, &one, msRDI);
  PutRegs(s, 0, "00 00", msRIR);
  // All four, one address each: a page of each, far from the full image of 785 KiB.
  EXPECT_LT(s.AllocatedBytes(), 16u * 1024);
  // Memory follows the addresses written: 2000 registers take 8 pages of 256.
  const std::vector<uint8_t> block(4000, 0x11);
  const size_t before = s.AllocatedBytes();
  // The 2000 registers from 1000 cover addresses 1000 to 2999, and the growth stays under 10 KiB.
  // The read at 3000, just past the block, gives 0.
  s.BuffToSpace(1000, 2000, block.data(), msRIR);
  EXPECT_LT(s.AllocatedBytes() - before, 10u * 1024);
  EXPECT_EQ(s.WordFromSpace(2999, msRIR, mf_10), 0x1111);
  EXPECT_EQ(s.WordFromSpace(3000, msRIR, mf_10), 0);
  s.QualityToSpace(1000, 2000, 192, msRIR);
  EXPECT_EQ(s.QualityFromSpace(1000, 2000, msRIR), 192);
  // Address 999 was never written, so the range meets its common 64 before the 192 stored from
  // 1000.
  EXPECT_EQ(s.QualityFromSpace(999, 2, msRIR), 64);  // an unwritten address: the common quality
  // Clear drops stored data in all spaces, so earlier registers and coils read zero or false.
  s.Clear();
  EXPECT_EQ(s.WordFromSpace(3, msRHR, mf_10), 0);
  EXPECT_FALSE(s.BitFromSpace(0, 0, msRC, mf_None));
}

TEST(ModbusSpace, ScratchImageIsReusedAndCleared) {
  TRuntimeScope scope;
  const TModbusSpace* first = nullptr;
  {
    // Inside a TRuntimeScope, AcquireModbusScratchSpace leases one image. The next lease gets the
    // same object already cleared, so the word written here later reads 0.
    auto lease = AcquireModbusScratchSpace();
    first = &lease.Space();
    lease.Space().WordToSpace(7, 1, msRHR, mf_10);
  }
  auto lease = AcquireModbusScratchSpace();
  EXPECT_EQ(&lease.Space(), first);
  EXPECT_EQ(lease.Space().WordFromSpace(1, msRHR, mf_10), 0);
}

TEST(ModbusSpace, PointsByDataType) {
  struct Case {
    TVarType type;
    bool unixTime;
    TModbusFormat format;
    int regs;
    Value value;
  };
  const Case cases[] = {
      {varBoolean, false, mf_10, 1, Value(true)},
      {varSmallint, false, mf_10, 1, Value(int16_t{-1234})},
      {varWord, false, mf_01, 1, Value(uint16_t{54321})},
      {varInteger, false, mf_3210, 2, Value(int32_t{-7654321})},
      {varLongWord, false, mf_2301, 2, Value(uint32_t{4000000000u})},
      {varSingle, false, mf_None, 2, Value(3.25f)},
      {varDouble, false, mf_76543210, 4, Value(-2.5e100)},
      {varDate, false, mf_None, 4, Value::FromDate(46000.5)},
      {varDate, true, mf_3210, 2, Value::FromDate(UnixToDateTime(1767225600))},
      {varInt64, false, mf_45670123, 4, Value(int64_t{-1})},
      {varUInt64, false, mf_01234567, 4, Value(uint64_t{0xFEDCBA9876543210u})},
      {varOleStr, false, mf_10, 3, Value("Тест")},
  };
  // Each type is written and read through a point at address 100 and must come back identical. The
  // count 3 only matters for the string. Quality is 192 at 100 and 24 from 101, so one-register
  // points read 192 and wider ones meet 24.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.DebugString());
    TModbusPoint p;
    p.DataType = c.type;
    p.UnixTime = c.unixTime;
    p.Format = c.format;
    p.Addr = 100;
    p.BitAddr = 5;
    p.RegsCount = 3;
    EXPECT_EQ(ModbusRegsCount(c.type, c.unixTime, 3), c.regs);
    TModbusSpace s;
    WriteModbusPoint(s, p, c.value);
    Value back = ReadModbusPoint(s, p);
    EXPECT_TRUE(back.Identical(c.value)) << back.DebugString();
    s.QualityToSpace(100, 1, 192, msRHR);
    s.QualityToSpace(101, 3, 24, msRHR);
    EXPECT_EQ(ModbusPointQuality(s, p), c.regs == 1 ? 192 : 24);
  }
  // varCurrency is not handled by the point functions, so both directions throw. A default-built
  // point refuses the text abc.
  TModbusPoint bad;
  bad.DataType = varCurrency;
  TModbusSpace s;
  EXPECT_THROW(ReadModbusPoint(s, bad), EConvertError);
  EXPECT_THROW(WriteModbusPoint(s, bad, Value(1)), EConvertError);
  TModbusPoint word;
  EXPECT_THROW(WriteModbusPoint(s, word, Value("abc")), EConvertError);
}

TEST(ModbusSpace, UnixTimeHasNoZoneShift) {
  TModbusSpace s;
  s.DWordToSpace(0, 0, msRHR, mf_1032);
  TModbusPoint p;
  p.DataType = varDate;
  p.UnixTime = true;
  // A Unix time of zero reads as exactly UnixDateDelta, with no local time offset added.
  EXPECT_EQ(ReadModbusPoint(s, p).AsDateTime(), UnixDateDelta);
}

}  // namespace
}  // namespace zorvu
