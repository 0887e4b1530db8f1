/*
 * Builds and checks the Mercury 200-family wire frames: a 4-byte address, a command, optional data
 * and a CRC-16/MODBUS. Reads rely on one table, kReadForms, keyed by command. It gives the
 * expected answer length and a decoder, which picks a value out of the data after the 5-byte
 * header using the row's Index, BitIndex and SubCmd. An answer first passes Merc200CheckAnswer,
 * which strips wake-up bytes, locates the CRC frame and compares the address and the command echo.
 * Merc200DecodeValue then checks the length again before calling the decoder. Writes take their
 * data size from kWriteForms, and Merc200BuildWriteData patches a caller buffer that already holds
 * the last read data or zeros, so bytes no tag touches keep their value.
 */
#include "drivers/meters/mercury200/Mercury200Codec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "drivers/common/Crc16Frame.h"
#include "drivers/modbus/Modbus.h"
#include "foundation/ByteUtils.h"

namespace zorvu {

namespace {

// Big-endian read of four bytes, used for the address and for the 0x20 and 0x2F values; for
// example 00 01 E2 40 gives 123456.
uint32_t Be32(const uint8_t* A) { return uint32_t(A[0]) << 24 | uint32_t(A[1]) << 16 | uint32_t(A[2]) << 8 | A[3]; }

// A packed BCD number of ABytes bytes, most significant pair first (0xFF counts 165).
uint32_t BcdNumber(const uint8_t* A, size_t ABytes) {
  // Each byte adds two decimal digits: bytes 12 34 give 12*100+34 = 1234. Callers pass at most
  // four bytes, so eight digits fit in uint32_t.
  uint32_t n = 0;
  for (size_t i = 0; i < ABytes; ++i) n = n * 100 + BcdToByte(A[i]);
  return n;
}

// AValue as ABytes of packed BCD, most significant pair first; false when it does not fit.
bool PutBcd(int64_t AValue, uint8_t* AOut, size_t ABytes) {
  if (AValue < 0) return false;
  // Counts down from the last byte so the lowest pair lands at the end. Example: 1234 in two bytes
  // gives i=1 → 0x34, value 12, then i=0 → 0x12, value 0, so true. For 12345 a 1 is left over and
  // the result is false, but AOut has already been written.
  for (size_t i = ABytes; i-- > 0;) {
    AOut[i] = ByteToBcd(uint8_t(AValue % 100));
    AValue /= 100;
  }
  return AValue == 0;
}

// ---------------------------------------------------------------- read decoders

// D: the data (answer byte 5 on), already checked to be the command's length.
using TDecoder = Value (*)(const TMerc200Field& F, const uint8_t* D, size_t N);

Value U32Be(const TMerc200Field&, const uint8_t* D, size_t) { return Value(Be32(D)); }

// Data bytes: D[0] weekday, D[1..3] hour, minute and second, D[4..6] day, month and year. Index 0
// as a date decodes b+1, which is the same order DecodeMerc200DateTime expects; otherwise Index 0
// yields the raw weekday.
Value Calendar(const TMerc200Field& F, const uint8_t* D, size_t) {
  uint8_t b[7];
  for (int i = 0; i < 7; ++i) b[i] = BcdToByte(D[i]);
  switch (F.Index) {
    case 0: {
      if (F.VType != varDate) return Value(uint16_t(b[0]));
      TDateTime t;
      return DecodeMerc200DateTime(b + 1, t) ? Value::FromDate(t) : Value::Null();
    }
    case 6: return Value(uint16_t(2000 + b[6]));
    case 1: case 2: case 3: case 4: case 5: return Value(uint16_t(b[F.Index]));
    default: return Value::Null();
  }
}

// Two BCD bytes in hundredths: 22 05 gives 2205 / 100 = 22.05.
Value Bcd4By100(const TMerc200Field&, const uint8_t* D, size_t) { return Value(BcdNumber(D, 2) / 100.0); }
Value Bcd4(const TMerc200Field&, const uint8_t* D, size_t) { return Value(double(BcdNumber(D, 2))); }
Value NotZero(const TMerc200Field&, const uint8_t* D, size_t) { return Value(D[0] != 0); }
Value Low5Bits(const TMerc200Field&, const uint8_t* D, size_t) { return Value(uint8_t(D[0] & 0x1F)); }
Value FirstByte(const TMerc200Field&, const uint8_t* D, size_t) { return Value(D[0]); }
// A BitIndex of 8 or more yields false rather than shifting past the byte.
Value Bit(const TMerc200Field& F, const uint8_t* D, size_t) { return Value(F.BitIndex < 8 && (D[0] >> F.BitIndex) & 1); }
Value Is55(const TMerc200Field&, const uint8_t* D, size_t) { return Value(D[0] == 0x55); }

// A counter is four BCD bytes at Index, multiplied by 10: 00 01 23 45 gives 123450. The bound
// check turns an Index too close to the end into Null. Four 0xFF bytes mark an absent counter.
Value Energy(const TMerc200Field& F, const uint8_t* D, size_t N) {
  if (size_t(F.Index) + 4 > N) return Value::Null();
  const uint8_t* e = D + F.Index;
  if (e[0] == 0xFF && e[1] == 0xFF && e[2] == 0xFF && e[3] == 0xFF) return Value::Null();
  return Value(BcdNumber(e, 4) * 10u);
}

// Index 0 gives "major.minor" text from the first two bytes, so b = 2, 5 gives "2.5". Index 2
// gives a date from bytes 3..5 (day, month, year) plus the hour in byte 2. Other indexes give
// Empty, so the tag keeps its value.
Value Version(const TMerc200Field& F, const uint8_t* D, size_t) {
  uint8_t b[6];
  for (int i = 0; i < 6; ++i) b[i] = BcdToByte(D[i]);
  if (F.Index == 0) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d", b[0], b[1]);
    return Value(text);
  }
  if (F.Index != 2) return Value::Empty();
  TDateTime date, time;
  if (!TryEncodeDate(2000 + b[5], b[4], b[3], date) || !TryEncodeTime(b[2], 0, 0, 0, time)) return Value::Null();
  return Value::FromDate(date + time);
}

// One BCD byte per slot; 0xFF marks an unused slot and reads as Null. This matches write 0x10,
// which stores 0 as 0xFF.
Value Holiday(const TMerc200Field& F, const uint8_t* D, size_t N) {
  if (F.Index >= N || D[F.Index] == 0xFF) return Value::Null();
  return Value(BcdToByte(D[F.Index]));
}

// Bytes come in pairs. The odd byte holds the minute in BCD. The even byte holds the tariff minus
// one in its top two bits and the BCD hour in its low six. For example, 0x88 with BitIndex set
// gives (0x88>>6)+1 = 3, and with BitIndex 0 gives hour 8. The form allows longer answers, so
// Index is checked against N.
Value TariffZone(const TMerc200Field& F, const uint8_t* D, size_t N) {
  if (F.Index >= N) return Value::Null();
  const uint8_t b = D[F.Index];
  if (b == 0xFF) return Value::Null();
  if (F.Index % 2) return Value(BcdToByte(b));
  if (F.BitIndex != 0) return Value(uint32_t((b >> 6) + 1));
  return Value(BcdToByte(b & 0x3F));
}

// Two 8-byte records, each with a 2-byte BCD value at 0 or 8 and six BCD moment bytes at 2 or 10.
// SubCmd 0 scales the value to tenths; SubCmd 1 or 2 scales it to hundredths.
Value Extremes(const TMerc200Field& F, const uint8_t* D, size_t) {
  if (F.Index == 0 || F.Index == 8) {
    const double n = BcdNumber(D + F.Index, 2);
    if (F.SubCmd == 0) return Value(n / 10.0);
    if (F.SubCmd == 1 || F.SubCmd == 2) return Value(n / 100.0);
    return Value::Empty();
  }
  if (F.Index == 2 || F.Index == 10) {
    uint8_t b[6];
    for (int i = 0; i < 6; ++i) b[i] = BcdToByte(D[F.Index + i]);
    TDateTime t;
    return DecodeMerc200DateTime(b, t) ? Value::FromDate(t) : Value::Null();
  }
  return Value::Empty();
}

// The state byte must be 0 or 1; any other value is Null rather than a boolean.
Value StateAndTime(const TMerc200Field& F, const uint8_t* D, size_t) {
  uint8_t b[7];
  for (int i = 0; i < 7; ++i) b[i] = BcdToByte(D[i]);
  if (F.Index == 0) return b[0] > 1 ? Value::Null() : Value(b[0] != 0);
  if (F.Index != 1) return Value::Empty();
  TDateTime t;
  return DecodeMerc200DateTime(b + 1, t) ? Value::FromDate(t) : Value::Null();
}

// The 7 data bytes of 0x63 split 2+2+3: tenths at 0, hundredths at 2, and a whole BCD number at 4.
Value Instant(const TMerc200Field& F, const uint8_t* D, size_t) {
  switch (F.Index) {
    case 0: return Value(BcdNumber(D, 2) / 10.0);
    case 2: return Value(BcdNumber(D + 2, 2) / 100.0);
    case 4: return Value(BcdNumber(D + 4, 3));
    default: return Value::Null();
  }
}

Value Magic55At(const TMerc200Field& F, const uint8_t* D, size_t) {
  return F.Index <= 1 ? Value(D[F.Index] == 0x55) : Value::Null();
}

// Day, month, year order: 15 03 24 gives 15 March 2024.
Value Date3(const TMerc200Field&, const uint8_t* D, size_t) {
  TDateTime date;
  if (!TryEncodeDate(2000 + BcdToByte(D[2]), BcdToByte(D[1]), BcdToByte(D[0]), date)) return Value::Null();
  return Value::FromDate(date);
}

Value ByteAt(const TMerc200Field& F, const uint8_t* D, size_t N) {
  return F.Index < N ? Value(D[F.Index]) : Value::Null();
}

// Byte 1 packs a low nibble and flags in bits 6 and 7; write 0x0F rebuilds the same layout.
Value Limits(const TMerc200Field& F, const uint8_t* D, size_t) {
  if (F.Index == 0) return Value(D[0]);
  if (F.Index != 1) return Value::Null();
  switch (F.BitIndex) {
    case 0: return Value(uint8_t(D[1] & 0x0F));
    case 6: case 7: return Value(bool((D[1] >> F.BitIndex) & 1));
    default: return Value::Null();
  }
}

// Three BCD bytes at Index; the bound check keeps an Index near the end from reading past N.
Value Hours(const TMerc200Field& F, const uint8_t* D, size_t N) {
  if (size_t(F.Index) + 3 > N) return Value::Null();
  return Value(BcdNumber(D + F.Index, 3));
}

Value BitOrByte(const TMerc200Field& F, const uint8_t* D, size_t) {
  if (F.Index == 0) return Value(F.BitIndex < 8 && (D[0] >> F.BitIndex) & 1);
  if (F.Index == 1) return Value(D[1]);
  return Value::Empty();
}

// Index 1 is true for anything but 0xAA, which mirrors write 0x71 storing 0x00 for on and 0xAA for
// off.
Value Relay(const TMerc200Field& F, const uint8_t* D, size_t) {
  switch (F.Index) {
    case 0: return Value(D[0] == 0x55);
    case 1: return Value(D[0] != 0xAA);
    case 2: return Value(D[0] == 0x5A);
    default: return Value::Empty();
  }
}

// The 16 bytes form four groups: a 3-byte BCD count at 0, 4, 8 and 12, and a flag byte at 3, 7, 11
// and 15. A flag row that is not read-only always reads 0.
Value Latches(const TMerc200Field& F, const uint8_t* D, size_t) {
  if (F.Index % 4 == 0 && F.Index <= 12) return Value(BcdNumber(D + F.Index, 3));
  if (F.Index % 4 == 3 && F.Index <= 15) return F.ReadOnly ? Value(D[F.Index] == 0xAA) : Value(uint8_t{0});
  return Value::Empty();
}

Value Frequency(const TMerc200Field& F, const uint8_t* D, size_t) {
  if (F.Index == 0) return Value(BcdNumber(D, 2) / 100.0);
  if (F.Index == 3) return Value(F.BitIndex < 8 && (D[3] >> F.BitIndex) & 1);
  return Value::Empty();
}

Value Bcd8(const TMerc200Field&, const uint8_t* D, size_t) { return Value(BcdNumber(D, 4)); }

// Length counts the header and data but not the CRC. OrMore, set only for 0x31, accepts longer
// answers. 0x37 has no decoder: its 37 bytes are 5 + 8 records of 4, read by Merc200DecodeProfile.
struct TReadForm {
  uint8_t Cmd;
  uint8_t Length;  // address, command and data
  bool OrMore;
  TDecoder Decode;  // null: the profile, decoded apart
};

constexpr TReadForm kReadForms[] = {
    {0x20, 9, false, U32Be},      {0x21, 12, false, Calendar},   {0x22, 7, false, Bcd4By100},
    {0x23, 7, false, Bcd4},       {0x24, 6, false, NotZero},     {0x25, 6, false, Low5Bits},
    {0x26, 7, false, Bcd4By100},  {0x27, 21, false, Energy},     {0x28, 11, false, Version},
    {0x29, 7, false, Bcd4By100},  {0x2A, 6, false, Bit},         {0x2B, 12, false, Calendar},
    {0x2C, 12, false, Calendar},  {0x2D, 6, false, FirstByte},   {0x2E, 6, false, FirstByte},
    {0x2F, 9, false, U32Be},      {0x30, 21, false, Holiday},    {0x31, 21, true, TariffZone},
    {0x32, 21, false, Energy},    {0x33, 21, false, Extremes},   {0x34, 12, false, StateAndTime},
    {0x35, 12, false, StateAndTime}, {0x37, 37, false, nullptr}, {0x38, 21, false, Energy},
    {0x60, 6, false, FirstByte},  {0x61, 12, false, Calendar},   {0x62, 12, false, Calendar},
    {0x63, 12, false, Instant},   {0x65, 7, false, Magic55At},   {0x66, 8, false, Date3},
    {0x67, 9, false, ByteAt},     {0x68, 7, false, Limits},      {0x69, 11, false, Hours},
    {0x6A, 7, false, BitOrByte},  {0x6B, 12, false, Calendar},   {0x6D, 6, false, Relay},
    {0x6E, 21, false, Latches},   {0x6F, 6, false, Is55},        {0x80, 6, false, Is55},
    {0x81, 15, false, Frequency}, {0x82, 6, false, FirstByte},   {0x85, 21, false, Energy},
    {0x86, 9, false, Bcd8},
};

const TReadForm* FindReadForm(uint8_t ACmd) {
  for (const TReadForm& f : kReadForms)
    if (f.Cmd == ACmd) return &f;
  return nullptr;
}

// Data counts only the bytes after the command, without the header or CRC.
struct TWriteForm {
  uint8_t Cmd;
  uint8_t Data;
};
constexpr TWriteForm kWriteForms[] = {
    {0x01, 4}, {0x02, 7}, {0x03, 2}, {0x04, 2}, {0x05, 1}, {0x06, 1}, {0x07, 1},  {0x09, 1},  {0x0A, 1},
    {0x0B, 1}, {0x0C, 2}, {0x0D, 4}, {0x0F, 2}, {0x10, 17}, {0x11, 33}, {0x12, 9}, {0x13, 9}, {0x70, 2},
    {0x71, 1}, {0x73, 1}, {0x74, 1}, {0x75, 1},
};

// A written value as a whole number in [0, AHigh]; throws when it is not one.
int64_t Whole(const Value& AValue, int64_t AHigh) {
  // The range is checked before rounding, so 99.4 against a high of 99 throws even though it would
  // round to 99. -0.3 and NaN also throw, while 12.6 becomes 13. The throw is caught in
  // Merc200BuildWriteData.
  const double d = AValue.AsDouble();
  if (!std::isfinite(d) || d < 0 || d > double(AHigh)) throw std::range_error("value out of range");
  return int64_t(std::llround(d));
}

void SetBit(uint8_t& AByte, int ABit, bool AOn) {
  if (ABit < 0 || ABit > 7) throw std::range_error("bit out of range");
  AByte = AOn ? uint8_t(AByte | 1u << ABit) : uint8_t(AByte & ~(1u << ABit));
}

// Bounds-checked byte access. Builders pass N - 1 as the size, so no item can reach the last byte,
// which holds the sub-command.
uint8_t& At(uint8_t* AData, size_t ASize, size_t AIndex) {
  if (AIndex >= ASize) throw std::range_error("index out of range");
  return AData[AIndex];
}

// Index 0 writes all six moment fields and stops the loop, so any items after it are ignored.
// Indexes 1..5 replace single BCD bytes over the data read last, and the year must fall in
// 2000..2099.
bool BuildCalendar(const std::vector<TMerc200WriteItem>& AItems, uint8_t* D) {
  for (const TMerc200WriteItem& item : AItems) {
    const uint8_t index = item.Field.Index;
    if (index == 0) {
      int year, month, day, hour, minute, second, ms;
      DecodeDateTime(item.Written.AsDateTime(), year, month, day, hour, minute, second, ms);
      if (year < 2000 || year > 2099) return false;
      const int parts[6] = {hour, minute, second, day, month, year - 2000};
      for (int i = 0; i < 6; ++i) D[1 + i] = ByteToBcd(uint8_t(parts[i]));
      break;
    }
    if (index >= 1 && index <= 5) D[index] = ByteToBcd(uint8_t(Whole(item.Written, 99)));
    else if (index == 6) {
      const int64_t year = Whole(item.Written, 2099);
      if (year < 2000) return false;
      D[6] = ByteToBcd(uint8_t(year - 2000));
    } else {
      return false;
    }
  }
  // Each byte may be in range while the whole is not, for example day 31 of month 2. Assembling
  // and validating the full date catches this before the weekday byte is derived from it.
  TDateTime date, time;
  if (!TryEncodeDate(2000 + BcdToByte(D[6]), BcdToByte(D[5]), BcdToByte(D[4]), date) ||
      !TryEncodeTime(BcdToByte(D[1]), BcdToByte(D[2]), BcdToByte(D[3]), 0, time))
    return false;
  D[0] = ByteToBcd(uint8_t(DayOfWeek(date) - 1));
  return true;
}

// N is 33: sixteen zone pairs and then the sub-command byte.
bool BuildZones(const std::vector<TMerc200WriteItem>& AItems, uint8_t* D, size_t N) {
  for (const TMerc200WriteItem& item : AItems) {
    const size_t index = item.Field.Index;
    uint8_t& b = At(D, N - 1, index);
    if (index % 2) {
      b = ByteToBcd(uint8_t(Whole(item.Written, 59)));
    } else if (item.Field.BitIndex == 0) {
      // Sets the hour and keeps the tariff in the top two bits.
      b = uint8_t((b & 0xC0) | (ByteToBcd(uint8_t(Whole(item.Written, 23))) & 0x3F));
    } else if (item.Field.BitIndex == 7) {
      // Tariff 0 clears both bytes of the pair to 0xFF. Tariffs 1..4 go into the top bits. A
      // leftover hour above 23 becomes 0, so enabling a cleared slot 0x3F with tariff 2 gives
      // 0x40. At index 30 the pair's second byte would be index 31 and At throws.
      const int64_t tariff = Whole(item.Written, 4);
      if (tariff == 0) {
        b = 0xFF;
        At(D, N - 1, index + 1) = 0xFF;
      } else {
        uint8_t hour = b & 0x3F;
        if (BcdToByte(hour) > 23) hour = 0;
        b = uint8_t(((tariff - 1) & 3) << 6 | hour);
      }
    } else {
      return false;
    }
  }
  // Every item is meant for one zone table, and the last item's SubCmd names it.
  D[N - 1] = AItems.back().Field.SubCmd;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- requests

std::vector<uint8_t> Merc200Frame(uint32_t AAddress, uint8_t ACmd, const uint8_t* AData, size_t ASize) {
  // Address 123456 starts the frame with 00 01 E2 40. The CRC covers the address, command and
  // data, and is appended low byte first.
  std::vector<uint8_t> frame = {uint8_t(AAddress >> 24), uint8_t(AAddress >> 16), uint8_t(AAddress >> 8),
                                uint8_t(AAddress), ACmd};
  // The whole frame at once (also spares GCC 12 its -Warray-bounds false positive on a growing insert).
  frame.reserve(5 + ASize + 2);
  frame.insert(frame.end(), AData, AData + ASize);
  const uint16_t crc = ModbusCRC16(frame.data(), uint16_t(frame.size()));
  frame.push_back(uint8_t(crc & 0xFF));
  frame.push_back(uint8_t(crc >> 8));
  return frame;
}

void Merc200ProfileCursor(TDateTime ACursor, uint8_t AOut[4]) {
  int year, month, day, hour, minute, second, ms;
  DecodeDateTime(ACursor, year, month, day, hour, minute, second, ms);
  // The first byte is 0x10 plus the four-hour slot: hour 13 gives 0x13.
  AOut[0] = uint8_t(0x10 + hour / 4);
  AOut[1] = ByteToBcd(uint8_t(day));
  AOut[2] = ByteToBcd(uint8_t(month));
  // The double modulo keeps the year in 0..99 even before 2000: 2024 gives 0x24, and 1999 gives -1
  // → 255 → 55.
  AOut[3] = ByteToBcd(uint8_t(((year - 2000) % 256 + 256) % 256 % 100));
}

std::vector<uint8_t> Merc200ReadRequest(uint32_t AAddress, uint8_t ACmd, uint8_t ASubCmd, TDateTime ACursor) {
  // These reads carry no data.
  if ((ACmd >= 0x20 && ACmd <= 0x2F) || (ACmd >= 0x60 && ACmd <= 0x6F) || ACmd == 0x80 || ACmd == 0x81 ||
      ACmd == 0x82 || ACmd == 0x85)
    return Merc200Frame(AAddress, ACmd, nullptr, 0);
  // These reads carry only the sub-command.
  if ((ACmd >= 0x30 && ACmd <= 0x36) || ACmd == 0x38 || ACmd == 0x86) return Merc200Frame(AAddress, ACmd, &ASubCmd, 1);
  if (ACmd == 0x37) {
    uint8_t cursor[4];
    Merc200ProfileCursor(ACursor, cursor);
    return Merc200Frame(AAddress, ACmd, cursor, 4);
  }
  // Any other command gets an empty request.
  return {};
}

size_t Merc200WriteDataSize(uint8_t ACmd) {
  for (const TWriteForm& f : kWriteForms)
    if (f.Cmd == ACmd) return f.Data;
  return 0;
}

// ---------------------------------------------------------------- answers

const char* Merc200CheckText(TMerc200Check ACheck) {
  switch (ACheck) {
    case TMerc200Check::BadCrc: return "Несовпадение контрольной суммы!";
    case TMerc200Check::ForeignAddress: return "Пришел ответ от устройства с другим номером!";
    case TMerc200Check::WrongCommand: return "Несовпадение команды в ответе с клмандой в запросе!";
    case TMerc200Check::Ok: break;
  }
  return "";
}

bool Merc200KnownReadCmd(uint8_t ACmd) { return FindReadForm(ACmd) != nullptr; }

bool Merc200AnswerLengthOk(uint8_t ACmd, size_t ALength) {
  const TReadForm* form = FindReadForm(ACmd);
  // A command without a read form accepts any length.
  if (!form) return true;
  return form->OrMore ? ALength >= form->Length : ALength == form->Length;
}

TMerc200Check Merc200CheckAnswer(const uint8_t* AData, size_t ASize, uint32_t AId, uint8_t ACmd, bool AWrite,
                                 std::vector<uint8_t>& AAnswer) {
  // The answer is cleared first, so it stays empty on every failed check.
  AAnswer.clear();
  if (ASize < 4) return TMerc200Check::BadCrc;
  // Leading bytes are stripped only when the first two are 0xFF, so a reply whose address begins
  // with one 0xFF is kept.
  if (AData[0] == 0xFF && AData[1] == 0xFF) {
    const uint8_t* first = std::find_if(AData, AData + ASize, [](uint8_t b) { return b != 0xFF; });
    ASize -= size_t(first - AData);
    AData = first;
    if (ASize == 0) return TMerc200Check::BadCrc;
  }
  const TReadForm* form = AWrite ? nullptr : FindReadForm(ACmd);
  // The expected frame length is the form's length plus two CRC bytes, or 0 for writes and
  // commands without a form.
  const size_t frame = FindCrc16FrameLength(AData, ASize, form ? size_t(form->Length) + 2 : 0);
  if (frame == 0) return TMerc200Check::BadCrc;
  // The address is compared before the command echo, so a foreign reply reports ForeignAddress
  // even if its command differs too.
  if (Be32(AData) != AId) return TMerc200Check::ForeignAddress;
  const size_t length = frame - 2;
  if (length < MERC200_HEADER || AData[4] != ACmd) return TMerc200Check::WrongCommand;
  AAnswer.assign(AData, AData + length);
  return TMerc200Check::Ok;
}

bool Merc200CheckTestAnswer(const uint8_t* AData, size_t ASize, uint32_t AId) {
  // The size is limited to 0xFFFF because CheckModbusCRC takes a 16-bit length.
  if (ASize < 4 || ASize > 0xFFFF) return false;
  return CheckModbusCRC(AData, uint16_t(ASize)) && Be32(AData) == AId;
}

// ---------------------------------------------------------------- decoders

bool DecodeMerc200DateTime(const uint8_t ABytes[6], TDateTime& AResult) {
  // These bytes are binary; callers convert them from BCD first.
  TDateTime date, time;
  if (!TryEncodeDate(2000 + ABytes[5], ABytes[4], ABytes[3], date) ||
      !TryEncodeTime(ABytes[0], ABytes[1], ABytes[2], 0, time))
    return false;
  AResult = date + time;
  return true;
}

Value Merc200DecodeValue(const TMerc200Field& AField, const uint8_t* AAnswer, size_t ALength) {
  const TReadForm* form = FindReadForm(AField.Cmd);
  // Checking the length again ensures a decoder's fixed offsets stay inside the data. A length at
  // or below the header leaves no data at all.
  if (!form || !form->Decode || ALength <= MERC200_HEADER || !Merc200AnswerLengthOk(AField.Cmd, ALength))
    return Value::Empty();
  return form->Decode(AField, AAnswer + MERC200_HEADER, ALength - MERC200_HEADER);
}

bool Merc200DecodeProfile(const uint8_t* AAnswer, size_t ALength, Value AValues[MERC200_PROFILE_RECORDS]) {
  if (ALength != MERC200_HEADER + 4 * MERC200_PROFILE_RECORDS) return false;
  const uint8_t* d = AAnswer + MERC200_HEADER;
  for (size_t r = 0; r < MERC200_PROFILE_RECORDS; ++r) {
    // Only the first two bytes of each 4-byte record are used, low byte first: 34 12 gives 0x1234
    // = 4660 × 0.2 = 932.0.
    const uint16_t raw = static_cast<uint16_t>(d[4 * r] | d[4 * r + 1] << 8);
    AValues[r] = raw == 0xFFFF ? Value::Null() : Value(raw * 0.2);
  }
  return true;
}

// ---------------------------------------------------------------- writes

bool Merc200BuildWriteData(uint8_t ACmd, const std::vector<TMerc200WriteItem>& AItems, uint8_t* D, size_t N,
                           bool& AResetWritten) {
  AResetWritten = false;
  // N must match the table's size for ACmd, so every fixed offset below stays inside D.
  if (AItems.empty() || N != Merc200WriteDataSize(ACmd)) return false;
  const TMerc200WriteItem& first = AItems.front();
  try {
    switch (ACmd) {
      case 0x01: {
        const uint32_t v = uint32_t(Whole(first.Written, 0xFFFFFFFFLL));
        D[0] = uint8_t(v >> 24), D[1] = uint8_t(v >> 16), D[2] = uint8_t(v >> 8), D[3] = uint8_t(v);
        return true;
      }
      case 0x02: return BuildCalendar(AItems, D);
      // The value is scaled to hundredths: 22.05 × 100 = 2204.999… rounds to 2205 and becomes 22
      // 05, which matches the Bcd4By100 read.
      case 0x03: return PutBcd(Whole(Value(first.Written.AsDouble() * 100), 9999), D, 2);
      case 0x04: return PutBcd(Whole(first.Written, 9999), D, 2);
      case 0x05: D[0] = first.Written.AsBoolean() ? 0xFF : 0x00; return true;
      // Masked to five bits, matching the Low5Bits read.
      case 0x06: D[0] = uint8_t(Whole(first.Written, 255) & 0x1F); return true;
      case 0x07: case 0x0A: case 0x0B: case 0x75: D[0] = uint8_t(Whole(first.Written, 255)); return true;
      case 0x09:
        // Each item sets or clears its own bit over the byte read last.
        for (const TMerc200WriteItem& item : AItems) SetBit(D[0], item.Field.BitIndex, item.Written.AsBoolean());
        return true;
      case 0x0C:
        // Only true starts the reset; false returns false, so nothing is written.
        if (!first.Written.AsBoolean()) return false;
        AResetWritten = true;
        D[0] = 0x04, D[1] = 0x00;
        return true;
      case 0x0D:
        for (const TMerc200WriteItem& item : AItems) At(D, N, item.Field.Index) = uint8_t(Whole(item.Written, 255));
        return true;
      // b starts from the byte read last. Items then merge the nibble and bits 6 and 7, and bits 4
      // and 5 are cleared at the end.
      case 0x0F: {
        uint8_t b = D[1];
        for (const TMerc200WriteItem& item : AItems) {
          if (item.Field.Index == 0) {
            D[0] = uint8_t(Whole(item.Written, 255));
          } else if (item.Field.Index == 1 && item.Field.BitIndex == 0) {
            b = uint8_t((b & 0xF0) | (Whole(item.Written, 255) & 0x0F));
          } else if (item.Field.Index == 1 && (item.Field.BitIndex == 6 || item.Field.BitIndex == 7)) {
            SetBit(b, item.Field.BitIndex, item.Written.AsBoolean());
          }
        }
        D[1] = b & 0xCF;
        return true;
      }
      case 0x10:
        for (const TMerc200WriteItem& item : AItems) {
          const int64_t v = Whole(item.Written, 99);
          // 0 becomes 0xFF, the empty slot that Holiday reads as Null.
          At(D, N - 1, item.Field.Index) = v == 0 ? 0xFF : ByteToBcd(uint8_t(v));
        }
        D[16] = AItems.back().Field.SubCmd;
        return true;
      case 0x11: return BuildZones(AItems, D, N);
      case 0x12: case 0x13:
        // Written values are ignored; only the last item's SubCmd goes into byte 8.
        std::fill(D, D + 8, uint8_t{0});
        D[8] = AItems.back().Field.SubCmd;
        return true;
      case 0x70:
        for (const TMerc200WriteItem& item : AItems) {
          // Index 0 sets bits and Index 1 sets the whole byte; other indexes leave D unchanged.
          if (item.Field.Index == 0) SetBit(D[0], item.Field.BitIndex, item.Written.AsBoolean());
          else if (item.Field.Index == 1) D[1] = uint8_t(Whole(item.Written, 255));
        }
        return true;
      case 0x71: {
        // Only the first item counts. Index 0 and Index 2 set their code only when on; when off
        // they leave D[0] as read.
        const bool on = first.Written.AsBoolean();
        if (first.Field.Index == 0 && on) D[0] = 0x55;
        else if (first.Field.Index == 1) D[0] = on ? 0x00 : 0xAA;
        else if (first.Field.Index == 2 && on) D[0] = 0x5A;
        return true;
      }
      case 0x73: case 0x74: D[0] = first.Written.AsBoolean() ? 0x55 : 0x00; return true;
      default: return false;
    }
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zorvu
