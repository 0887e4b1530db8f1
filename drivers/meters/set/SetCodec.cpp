/*
 * Builds the request frames of the SET-4TM family and turns answer bytes into tag values. Every
 * request goes through SetFrame, which puts the one- or five-byte address in front of the body and
 * the CRC after it. SetCheckAnswer removes that envelope again, keeping the sender's low address
 * byte in front of the data. SetDecodeParam picks a helper by parameter code: variant, flag,
 * quality, measurement or float. Energy, journal and profile-memory answers have their own
 * decoders. Scaled values take their ratios, constant and integration time from a TSetScale and
 * come out Null while any factor it needs is unknown.
 */
#include "drivers/meters/set/SetCodec.h"

#include <fmt/format.h>

#include <cstring>

#include "drivers/common/Crc16Frame.h"
#include "foundation/ByteUtils.h"
#include "foundation/CodePages.h"
#include "foundation/TimeUtils.h"

namespace zorvu {

namespace {

// Reflected polynomial 0xA001, start value 0xFFFF and no final XOR; SetFrame appends the result
// low byte first.
uint16_t Crc16(const uint8_t* AData, size_t ASize) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < ASize; ++i) {
    crc ^= AData[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// Keeps only the last two decimal digits: 47 gives 0x47, and 123 gives 0x23 because the hundreds
// digit is dropped.
uint8_t ToBcd(uint8_t AValue) { return static_cast<uint8_t>(((AValue / 10) % 10) << 4 | (AValue % 10)); }

// Null when TryEncodeDate or TryEncodeTime reports failure; otherwise the date plus the time of
// day as one date Value.
Value DateOrNull(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond) {
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(AYear, AMonth, ADay, date) || !TryEncodeTime(AHour, AMinute, ASecond, 0, time))
    return Value::Null();
  return Value::FromDate(date + time);
}

// A BCD byte that is not one (a nibble above 9) makes the date invalid.
int Bcd(uint8_t AByte) { return (AByte >> 4) > 9 || (AByte & 0x0F) > 9 ? -1 : BcdToByte(AByte); }

// Seven BCD bytes from AAt: second, minute, hour, weekday, day, month, year.
Value Stamp(const uint8_t* D, size_t L, size_t AAt) {
  // Needs all seven bytes from AAt; the weekday byte d[3] plays no part in the result.
  if (AAt + 7 > L) return Value::Null();
  const uint8_t* d = D + AAt;
  return DateOrNull(2000 + Bcd(d[6]), Bcd(d[5]), Bcd(d[4]), Bcd(d[2]), Bcd(d[1]), Bcd(d[0]));
}

// A bit number of 8 or more reads as false instead of shifting past the byte.
bool Bit(uint8_t AByte, unsigned ABit) { return ABit < 8 && ((AByte >> ABit) & 1) != 0; }

Value Number(std::optional<double> AValue) { return AValue ? Value(*AValue) : Value::Null(); }

// Decodes parameter 0x12: ASub is the bit position of a field within D[AIndex]. A code with no
// table entry gives Null, and a position not handled gives Empty.
Value VariantValue(uint8_t AIndex, uint8_t ASub, const uint8_t* D, size_t L) {
  if (AIndex >= L || ASub > 7) return Value::Null();
  const unsigned c = D[AIndex] >> ASub;
  if (AIndex == 0) {
    if (ASub == 0) {
      static constexpr int kCurrent[] = {5, 1, 10};
      // A two-bit code of 2 gives 10; code 3 has no entry and gives Null.
      return (c & 3) < 3 ? Value(double(kCurrent[c & 3])) : Value::Null();
    }
    // Code 0 gives 57.7 through FromCurrency, code 1 gives 230, and codes 2 and 3 give Null.
    if (ASub == 2) return (c & 3) == 0 ? Value::FromCurrency(57.7) : (c & 3) == 1 ? Value(230.0) : Value::Null();
    if (ASub == 4 || ASub == 6) {
      // Positions 4 and 6 share one four-entry table, so every two-bit code maps to a value: code
      // 2 gives 1.0.
      static constexpr double kClass[] = {0.2, 0.5, 1.0, 2.0};
      return Value::FromCurrency(kClass[c & 3]);
    }
  } else if (AIndex == 1) {
    if (ASub == 0) {
      // Four-bit code: code 3 gives 6250, and codes 7..15 fall past the seven entries and read
      // Null.
      static constexpr int kConstant[] = {5000, 25000, 1250, 6250, 500, 250, 6400};
      return (c & 0x0F) < 7 ? Value(double(kConstant[c & 0x0F])) : Value::Null();
    }
    // Two-bit code 0 gives 3 and any other code 1; positions 6 and 7 each read a single bit.
    if (ASub == 4) return Value(double((c & 3) == 0 ? 3 : 1));
    if (ASub == 6) return Value(double((c & 1) ? -40 : -20));
    if (ASub == 7) return Value(double((c & 1) ? 1 : 2));
  }
  return Value();
}

// Decodes one bit of the flag block (parameter 0x09). The sub-parameter and byte index choose
// which bit positions apply. Some bits are read inverted, some as they are, and a few become
// numbers: 5 or 1 at sub 0, 2 or 1 at sub 2. Any other position gives Empty.
Value FlagValue(uint16_t ASub, uint8_t AIndex, uint8_t ABit, const uint8_t* D, size_t L) {
  if (AIndex >= L) return Value::Null();
  const bool b = Bit(D[AIndex], ABit);
  const unsigned s = ASub;
  // Linear membership test over a short literal list.
  auto in = [](unsigned v, std::initializer_list<unsigned> set) {
    for (unsigned x : set)
      if (x == v) return true;
    return false;
  };
  if (s == 0 && AIndex == 0) {
    if (ABit == 0) return Value(!b);
    if (ABit == 2) return Value(double(b ? 5 : 1));
    if (in(ABit, {1, 3, 4, 5, 6, 7})) return Value(b);
  } else if (s == 0 && AIndex == 1) {
    if (in(ABit, {0, 3})) return Value(!b);
    if (in(ABit, {1, 2, 6})) return Value(b);
  } else if (s == 1 && AIndex == 0) {
    if (ABit >= 3 && ABit <= 7) return Value(b);
  } else if (s == 1 && AIndex == 1) {
    if (ABit == 0) return Value(!b);
    if (in(ABit, {3, 7})) return Value(b);
  } else if (s == 2 && AIndex == 0) {
    if (in(ABit, {0, 2})) return Value(!b);
    if (ABit == 1) return Value(b);
  } else if (s == 2 && AIndex == 1) {
    // Bits 0..4 of byte 1 all read inverted.
    if (ABit <= 4) return Value(!b);
    if (ABit == 5) return Value(double(b ? 2 : 1));
  }
  return Value();
}

// Needs three bytes. Byte 0 reads as a plain number; bytes 1 and 2 are divided by 100 or by 10,
// depending on the sub-parameter. w is the big-endian word in bytes 1..2, so 01 2C gives 300,
// which reads as 3.0 at sub 2.
Value QualityValue(uint16_t ASub, uint8_t AIndex, const uint8_t* D, size_t L, const TSetScale& S) {
  if (L < 3 || AIndex > 2) return Value::Null();
  const double w = SetWord(D + 1);
  switch (ASub) {
    case 0: case 3: case 5: case 6:
      return AIndex == 0 ? Value(double(D[0])) : Value(D[AIndex] / 100.0);
    case 1: case 4:
      return AIndex == 0 ? Value(double(D[0])) : Value(D[AIndex] / 10.0);
    case 2: return AIndex == 1 ? Value(w / 100.0) : Value::Null();
    case 7: return AIndex == 0 ? Value(double(D[0])) : AIndex == 1 ? Value(w) : Value::Null();
    case 8: case 9: case 10: case 11:
      // A constant or an integration time of 0 would divide by zero.
      if (AIndex != 1 || !S.A || !S.Ti0 || *S.A == 0 || *S.Ti0 == 0) return Value::Null();
      // w 500, A 1250 and Ti0 30 give 500 × 60000 / (2 × 1250 × 30) = 400.
      return Value(w * 60000.0 / (2.0 * *S.A * *S.Ti0));
    case 16: case 17: return AIndex == 2 ? Value(double(D[2])) : Value::Null();
    default: return Value::Null();
  }
}

// Three-byte measurements (0x11, 0x14 with a measurement sub-parameter).
Value Measurement(uint8_t s, const uint8_t* D, size_t L, const TSetScale& S) {
  // The two low bits of s are masked off before the switch, so 0x05 decodes like 0x04.
  if (L < 3) return Value::Null();
  // SetThree keeps 22 bits and drops the top two bits of D[0].
  const double v = SetThree(D);
  const auto kn = S.RatioKn(), ki = S.RatioKi();
  switch (s & 0xFC) {
    case 0x00: case 0x04: case 0x08:
      // Needs both ratios and uses Kc: v 1000, Kn 1, Ki 1 and Kc 0.5 give 0.5. With Kc still at
      // its default of 0, the result is 0.
      return kn && ki ? Value(v * *kn * *ki * S.Kc / 1000.0) : Value::Null();
    case 0x10: case 0x1C: case 0x40: case 0x90: case 0xA0: return kn ? Value(v * *kn / 100.0) : Value::Null();
    case 0x20: return ki ? Value(v * S.Ci * *ki / 10.0) : Value::Null();
    // These sub-parameters are only divided by 100, with no ratio.
    case 0x30: case 0x34: case 0x38: return Value(v / 100.0);
    default: return Value::Null();
  }
}

Value FloatValue(const TSetField& F, const uint8_t* D, size_t L, const TSetScale& S) {
  if (size_t(F.Index) + 4 > L) return Value::Null();
  // The float is stored little-endian, unlike the big-endian SetWord and SetLong; memcpy moves the
  // bit pattern into the float without aliasing.
  uint32_t bits = uint32_t(D[F.Index]) | uint32_t(D[F.Index + 1]) << 8 | uint32_t(D[F.Index + 2]) << 16 |
                  uint32_t(D[F.Index + 3]) << 24;
  float f = 0;
  std::memcpy(&f, &bits, sizeof f);
  double value = f;
  // With the meter's ratios in force (UseKoef not 2), the float is returned as read; with manual
  // ratios it is rescaled by manual over meter ratio.
  if (S.UseKoef != 2) return Value(value);
  const uint8_t s = F.Sub & 0xFF;
  auto ratio = [](double AManual, const std::optional<double>& AMeter) -> std::optional<double> {
    // Null when the meter's ratio is unread or 0, because it is the divisor; manual Ki 200 over
    // meter Ki 100 gives a factor of 2.
    if (!AMeter || *AMeter == 0) return std::nullopt;
    return AManual / *AMeter;
  };
  const auto ki = ratio(S.ManualKi, S.Ki), ku = ratio(S.ManualKu, S.Kn);
  switch (s) {
    case 0x00: case 0x04: case 0x08: case 0xE0: case 0xE4:
      return ki && ku ? Value(value * *ki * *ku) : Value::Null();
    case 0x10: case 0x14: case 0x18: case 0xA0: case 0xA4: case 0xA8: return ku ? Value(value * *ku) : Value::Null();
    case 0x20: return ki ? Value(value * *ki) : Value::Null();
    // Sub-parameters not listed keep the raw float.
    default: return Value(value);
  }
}

}  // namespace

// ---------------------------------------------------------------- requests

std::vector<uint8_t> SetFrame(const TSetAddress& AAddress, const std::vector<uint8_t>& ABody) {
  std::vector<uint8_t> frame;
  // Seven extra bytes cover the longest address (five bytes) plus the two CRC bytes.
  frame.reserve(ABody.size() + 7);
  if (AAddress.Extended) {
    frame = {0xFC, uint8_t(AAddress.Id >> 24), uint8_t(AAddress.Id >> 16), uint8_t(AAddress.Id >> 8),
             uint8_t(AAddress.Id)};
  } else {
    frame.push_back(uint8_t(AAddress.Id & 0xFF));
  }
  frame.insert(frame.end(), ABody.begin(), ABody.end());
  // The CRC covers the address bytes as well as the body.
  const uint16_t crc = Crc16(frame.data(), frame.size());
  frame.push_back(uint8_t(crc & 0xFF));
  frame.push_back(uint8_t(crc >> 8));
  return frame;
}

// Short form with Id 5 gives 05 00 followed by the two CRC bytes.
std::vector<uint8_t> SetTestRequest(const TSetAddress& AAddress) { return SetFrame(AAddress, {0x00}); }

std::vector<uint8_t> SetOpenRequest(const TSetAddress& AAddress, const std::string& APassword) {
  // The body starts zeroed, so a password shorter than six bytes is padded with 0 and a longer one
  // is cut to six.
  std::vector<uint8_t> body(7, 0);
  body[0] = 0x01;
  // Bytes are counted after conversion, so each character the code page holds takes one byte,
  // whatever its length in UTF-8.
  const std::string ansi = Utf8ToAnsi(APassword);
  for (size_t i = 0; i < 6 && i < ansi.size(); ++i) body[1 + i] = static_cast<uint8_t>(ansi[i]);
  return SetFrame(AAddress, body);
}

std::vector<uint8_t> SetFixRequest(const TSetAddress& AAddress) {
  return SetFrame(AAddress, {0x03, 0x08, 0x55, 0xAA, 0x33, 0xCC});
}

std::vector<uint8_t> SetClockRequest(const TSetAddress& AAddress, uint8_t ASecond, uint8_t AMinute, uint8_t AHour) {
  // Each time field goes as one BCD byte: 9:05:30 becomes 30 05 09 after 03 0D.
  return SetFrame(AAddress, {0x03, 0x0D, ToBcd(ASecond), ToBcd(AMinute), ToBcd(AHour)});
}

uint8_t SetEnergyMask(TDeviceType AKind, uint8_t AParam) {
  // Parameters 0x0A and 0x0B get mask 0x01; otherwise the three kinds listed get 0xFF and every
  // other kind 0x0F.
  if (AParam == 0x0A || AParam == 0x0B) return 0x01;
  return AKind == dtSet4TM03 || AKind == dtSet4TM02M || AKind == dtSet4TM03M ? 0xFF : 0x0F;
}

size_t SetEnergyLength(TDeviceType AKind, uint8_t AParam) {
  // Four bytes for each set bit of the mask from SetEnergyMask: one bit gives 4, four bits give
  // 16, eight bits give 32.
  if (AParam == 0x0A || AParam == 0x0B) return 4;
  return AKind == dtSet4TM03 || AKind == dtSet4TM02M || AKind == dtSet4TM03M ? 32 : 16;
}

std::vector<uint8_t> SetBlockRequest(const TSetAddress& AAddress, TDeviceType AKind, uint8_t ACmd, uint8_t AParam,
                                     uint16_t ASub) {
  // The sub-parameter is split into its low and high bytes; which of them goes on the wire depends
  // on the code.
  const uint8_t lo = uint8_t(ASub & 0xFF), hi = uint8_t(ASub >> 8);
  switch (ACmd) {
    case 0x05: return SetFrame(AAddress, {0x05, lo, AParam});
    case 0x08:
      // Parameter 0x1B sends the whole 16-bit sub-parameter, high byte first.
      if (AParam == 0x1B) return SetFrame(AAddress, {0x08, 0x1B, hi, lo});
      // 0xFFFF means no sub-parameter, so the body is only the code and the parameter.
      if (ASub == 0xFFFF) return SetFrame(AAddress, {0x08, AParam});
      return SetFrame(AAddress, {0x08, AParam, lo});
    // The body holds the sub-parameter high then low, the parameter, the mask and a trailing 0.
    case 0x0A: return SetFrame(AAddress, {0x0A, hi, lo, AParam, SetEnergyMask(AKind, AParam), 0x00});
    default: return SetFrame(AAddress, {ACmd, AParam, lo});
  }
}

std::vector<uint8_t> SetMemoryRequest(const TSetAddress& AAddress, uint8_t AArray, uint16_t AMemAddr,
                                      uint8_t ABytes) {
  static constexpr uint8_t kMemory[] = {0x03, 0x08, 0x09};
  // AArray is taken modulo 3, so 3 reuses the first table entry; the memory address goes high byte
  // first.
  return SetFrame(AAddress, {0x06, kMemory[AArray % 3], uint8_t(AMemAddr >> 8), uint8_t(AMemAddr & 0xFF), ABytes});
}

// ---------------------------------------------------------------- answers

TSetCheck SetCheckAnswer(const uint8_t* AData, size_t ASize, const TSetAddress& AAddress, size_t AExpectedData,
                         std::vector<uint8_t>& AOut) {
  // Cleared first, so every failing return leaves AOut empty.
  AOut.clear();
  const size_t head = AAddress.Extended ? 5 : 1;
  size_t length = 0;
  // The full answer length is tried only when the caller gives one: the short form with 4 data
  // bytes gives 1 + 4 + 2 = 7.
  if (AExpectedData) length = FindCrc16FrameLength(AData, ASize, head + AExpectedData + 2);
  if (length != head + AExpectedData + 2) {
    // A CRC may check early inside the data: the status answer's length is the next guess.
    const size_t status = FindCrc16FrameLength(AData, ASize, head + 3);
    // The status length (address, one status byte, CRC) is taken when its CRC checks there, or
    // when the first search found nothing.
    if (status == head + 3 || length == 0) length = status;
  }
  // Anything shorter than the address plus the CRC is not a frame.
  if (length < head + 2) return TSetCheck::BadCrc;
  uint32_t from = AData[0];
  if (AAddress.Extended) {
    // Five address bytes plus the CRC need at least 7 bytes.
    if (length < 7) return TSetCheck::BadCrc;
    from = SetLong(AData + 1);
  }
  const uint32_t id = AAddress.Extended ? AAddress.Id : (AAddress.Id & 0xFF);
  // Id 0 accepts any sender; the short form compares only the low byte of Id.
  if (id != 0 && from != id) return TSetCheck::ForeignAddress;
  // Only the sender's low byte goes into AOut, in both address forms: the short-form answer 05 00
  // plus CRC gives AOut 05 00.
  AOut.push_back(uint8_t(from & 0xFF));
  AOut.insert(AOut.end(), AData + head, AData + length - 2);
  return TSetCheck::Ok;
}

std::string SetStatusText(uint8_t AStatus) {
  static constexpr const char* kTexts[] = {"",
                                           "Недопустимая команда или параметр",
                                           "Внутренняя ошибка счетчика",
                                           "Не достаточен уровень доступа",
                                           "Часы уже корректировались",
                                           "Не открыт канал связи",
                                           "Повторить запрос",
                                           "Не готов результат измерения",
                                           "Счетчик занят аналогичным процессом"};
  // Only the low four bits count, so 0x15 reads as status 5; values 9..15 get the unknown-error
  // text with their code.
  const uint8_t status = AStatus & 0x0F;
  if (status < 9) return kTexts[status];
  return fmt::format("Неизвестная ошибка, код: {}", status);
}

// ---------------------------------------------------------------- decoders

std::optional<double> SetPulsesToEnergy(uint32_t ACount, const TSetScale& AScale) {
  const auto kn = AScale.RatioKn(), ki = AScale.RatioKi();
  if (!kn || !ki || !AScale.A || *AScale.A == 0) return std::nullopt;
  // 5000 pulses with Kn 1, Ki 1 and A 1250 give 5000 / (2 × 1250) = 2.
  return double(ACount) * *kn * *ki / (2.0 * *AScale.A);
}

int SetParamLength(TDeviceType AKind, uint8_t AParam, uint16_t ASub) {
  const uint8_t s = ASub & 0xFF;
  switch (AParam) {
    case 0x00: return 7;
    case 0x01: return 2;
    case 0x02: return 10;
    case 0x03: return 3;
    case 0x04: return 7;
    case 0x05: return AKind == dtSet4TM01 || ASub == 0 ? 2 : 4;
    case 0x06: return 2;
    case 0x07: case 0x08: return 3;
    case 0x09: return 2;
    case 0x0A:
      if (ASub == 2 || ASub == 3) return 4;
      if (ASub == 4) return 16;
      return AKind == dtSet4TM01 ? 4 : 5;
    case 0x0B: return 16;
    case 0x0D: return 16;
    case 0x0E: return 7;
    // Only the low byte of the sub-parameter matters here: 0x50 gives 8, 0xF0 gives 16 and any
    // other value 3.
    case 0x11: case 0x14: return s == 0x50 ? 8 : s == 0xF0 ? 16 : 3;
    case 0x12: return 3;
    case 0x15: return 3;
    // A sub-parameter below 0x0200 gives 4 bytes, and any higher one 16.
    case 0x1B: return ASub < 0x0200 ? 4 : 16;
    default: return -1;
  }
}

// Bit 7 of the first byte; false for an empty answer.
bool SetOverflowFlag(const uint8_t* AData, size_t ALength) { return ALength > 0 && (AData[0] & 0x80) != 0; }

Value SetDecodeParam(const TSetField& F, const uint8_t* D, size_t L, const TSetScale& S) {
  const size_t i = F.Index;
  // Both helpers give Null instead of reading past L.
  auto word = [&](size_t at) { return at + 2 <= L ? Value(SetWord(D + at)) : Value::Null(); };
  auto byteAt = [&](size_t at) { return at < L ? Value(D[at]) : Value::Null(); };
  switch (F.Param) {
    case 0x00:
      // Index 0 is the long in bytes 0..3; any other index is the date in bytes 4..6, at midnight.
      if (i == 0) return L >= 4 ? Value(SetLong(D)) : Value::Null();
      return L >= 7 ? DateOrNull(2000 + Bcd(D[6]), Bcd(D[5]), Bcd(D[4]), 0, 0, 0) : Value::Null();
    case 0x01: return word(0);
    case 0x02: return word(i);
    case 0x03:
      if (L < 3) return Value::Null();
      // Sub 0 or none gives three BCD bytes as dotted text, so 01 02 15 becomes "1.2.15"; any
      // other sub gives the first two bytes in hex.
      if (F.Sub == 0 || F.Sub == 0xFFFF) return Value(fmt::format("{}.{}.{}", BcdToByte(D[0]), BcdToByte(D[1]), BcdToByte(D[2])));
      return Value(fmt::format("{:02X} {:02X}", D[0], D[1]));
    case 0x04:
      if (L < 7) return Value::Null();
      // Bit 7 of D[0] is masked off before the byte is used as the minute; SetOverflowFlag reads
      // that same bit.
      if (i == 0)
        return DateOrNull(2000 + Bcd(D[4]), Bcd(D[3]), Bcd(D[2]), Bcd(D[1]), Bcd(uint8_t(D[0] & 0x7F)), 0);
      if (i == 5) return word(5);
      return Value();
    case 0x05:
      // A two-byte answer gives its second byte; an answer of four or more bytes gives the long.
      if (L == 2) return Value(D[1]);
      return L >= 4 ? Value(SetLong(D)) : Value::Null();
    case 0x06: return byteAt(i);
    // A byte that is not valid BCD reads as 0 here, not Null.
    case 0x07: case 0x08: return i < L ? Value(uint8_t(Bcd(D[i]) < 0 ? 0 : Bcd(D[i]))) : Value::Null();
    // No sub-parameter (0xFFFF) falls back to the sub 0 tables.
    case 0x09: return FlagValue(F.Sub == 0xFFFF ? 0 : F.Sub, F.Index, F.SubIndex, D, L);
    case 0x0A: return i < L ? Value(Bit(D[i], F.SubIndex)) : Value::Null();
    case 0x0B: {
      size_t n = 0;
      while (n < L && n < 16 && D[n] != 0) ++n;
      return Value(AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(D), n)));
    }
    case 0x0D: return i + 4 <= L ? Number(SetPulsesToEnergy(SetLong(D + i), S)) : Value::Null();
    case 0x0E:
      if (L < 7) return Value::Null();
      // Bytes 0 and 1 are the minute and hour, bytes 3..5 the day, month and year; byte 2 is not
      // read.
      if (i == 0) return DateOrNull(2000 + Bcd(D[5]), Bcd(D[4]), Bcd(D[3]), Bcd(D[1]), Bcd(D[0]), 0);
      if (i == 6) {
        // At byte 6, SubIndex 6 or 7 reads that bit, and any other SubIndex reads the low six bits
        // as a number.
        if (F.SubIndex == 6 || F.SubIndex == 7) return Value(Bit(D[6], F.SubIndex));
        return Value(uint8_t(D[6] & 0x3F));
      }
      return Value();
    case 0x11: case 0x14: {
      const uint8_t s = F.Sub & 0xFF;
      // Sub 0x50 is a full seven-byte stamp in the same layout as Stamp, but its length check asks
      // for 8 bytes.
      if (s == 0x50)
        return L >= 8 ? DateOrNull(2000 + Bcd(D[6]), Bcd(D[5]), Bcd(D[4]), Bcd(D[2]), Bcd(D[1]), Bcd(D[0]))
                      : Value::Null();
      if (s == 0xF0) return i + 4 <= L ? Number(SetPulsesToEnergy(SetLong(D + i), S)) : Value::Null();
      return Measurement(s, D, L, S);
    }
    case 0x12: return VariantValue(F.Index, F.SubIndex, D, L);
    case 0x15: return QualityValue(F.Sub, F.Index, D, L, S);
    case 0x1B: return FloatValue(F, D, L, S);
    default: return Value();
  }
}

Value SetDecodeEnergy(const TSetField& F, const uint8_t* D, size_t L, const TSetScale& S) {
  if (size_t(F.Index) + 4 > L) return Value::Null();
  const uint32_t count = SetLong(D + F.Index);
  // Only a double row is scaled; any other type gets the raw count.
  if (F.vType == varDouble) return Number(SetPulsesToEnergy(count, S));
  return Value(count);
}

// Zero for 0x3C, 0x55 and anything above 0x56: the same codes that SetDecodeJournal leaves Empty.
size_t SetJournalLength(uint8_t p) {
  if (p == 0x00) return 8;
  if (p <= 0x02) return 14;
  if (p <= 0x06) return 7;
  if (p <= 0x3B) return 14;
  if (p == 0x3C) return 0;
  if (p <= 0x3F) return 7;
  if (p <= 0x4A) return 14;
  if (p == 0x4B) return 7;
  if (p <= 0x53) return 14;
  if (p == 0x54) return 7;
  if (p == 0x55) return 0;
  if (p == 0x56) return 14;
  return 0;
}

Value SetDecodeJournal(const TSetField& F, const uint8_t* D, size_t L) {
  const uint8_t p = F.Param;
  const size_t i = F.Index;
  if (p == 0x3C || p == 0x55 || p >= 0x57) return Value();
  // Counter journals hold a stamp at 0, single bytes at 7 and 8, and a value at 10 or 12.
  const bool counters = p == 0x40 || p == 0x41 || (p >= 0x46 && p <= 0x4A) || (p >= 0x4D && p <= 0x51);
  if (counters) {
    if (i == 0) return Stamp(D, L, 0);
    if (i == 7 || i == 8) return i < L ? Value(D[i]) : Value::Null();
    if (i == 10 || i == 12) {
      // For these journals, index 10 and index 12 both read the long at offset 10.
      if ((p >= 0x46 && p <= 0x4A) || p == 0x4F || p == 0x51) return L >= 14 ? Value(SetLong(D + 10)) : Value::Null();
      if (p == 0x4E) return i + 2 <= L ? Value(SetWord(D + i)) : Value::Null();
      return Value();
    }
    // Any other index of a counter journal reads Null.
    return Value::Null();
  }
  if (p == 0x4C) {
    if (i == 0) return Stamp(D, L, 0);
    return i < L ? Value(Bit(D[i], F.SubIndex)) : Value::Null();
  }
  // Other journals are a stamp at the row's index: index 7 reads the second stamp of a 14-byte
  // record.
  return Stamp(D, L, i);
}

// ---------------------------------------------------------------- profile memory

TSetHeader SetDecodeHeader(const uint8_t* AData, TDateTime& AHour) {
  // The sum of bytes 0..5 modulo 256 must equal byte 6; an all-zero header is refused, although
  // its sum of 0 would match.
  unsigned sum = 0;
  bool zero = true;
  for (int k = 0; k < 6; ++k) {
    sum += AData[k];
    zero = zero && AData[k] == 0;
  }
  if (zero || (sum & 0xFF) != AData[6]) return TSetHeader::BadSum;
  // Byte 0 is the hour and bytes 1..3 the day, month and year; minutes and seconds are 0.
  const Value hour = DateOrNull(2000 + Bcd(AData[3]), Bcd(AData[2]), Bcd(AData[1]), Bcd(AData[0]), 0, 0);
  if (hour.IsNull()) return TSetHeader::BadDate;
  AHour = hour.AsDouble();
  return TSetHeader::Valid;
}

std::optional<double> SetRecordValue(TDeviceType AKind, uint8_t AIndex, bool AEnergy, uint16_t AWord, uint32_t ATi,
                                     const TSetScale& S) {
  // Bit 15 of the slice word is dropped from the value.
  const double v = AWord & 0x7FFF;
  const auto kn = S.RatioKn(), ki = S.RatioKi();
  const bool seb02 = AKind == dtSeb1TM02 || AKind == dtSeb1TM02D;
  // Index 2 on the three SEB kinds listed, and index 4 on the two 02 kinds, use one ratio over
  // 100; index 6 is the signed low byte, so 0xFF gives -1.
  if ((seb02 || AKind == dtSeb1TM02M) && AIndex == 2) return kn ? std::optional<double>(v * *kn / 100.0) : std::nullopt;
  if (seb02 && AIndex == 4) return ki ? std::optional<double>(v * *ki / 100.0) : std::nullopt;
  if (seb02 && AIndex == 6) return double(static_cast<int8_t>(AWord & 0xFF));
  if (!kn || !ki || !S.A || *S.A == 0) return std::nullopt;
  // Energy: word 100 with A 1250, Kn 1 and Ki 1 gives 100 / 2500 = 0.04.
  if (AEnergy) return v / (2.0 * *S.A) * *kn * *ki;
  if (ATi == 0) return std::nullopt;
  // Power: word 100 with A 1250 and Ti 30 gives 100 × 60 / (2 × 1250 × 30) = 0.08; Ti 0 gives
  // nullopt first.
  return v * 60.0 / (2.0 * *S.A * ATi) * *kn * *ki;
}

}  // namespace zorvu
