/*
 * Builds Mercury 230 request frames and decodes their answers. Every request is the address byte
 * plus a body, followed by a Modbus CRC16 sent low byte first. Merc230CheckAnswer locates a
 * CRC-valid frame and reports its length without the CRC. Merc230DecodeValue checks that length
 * against Merc230DataLengths and dispatches by command code to the date, energy or parameter
 * decoders, applying the transformation ratios where a value needs them. Profile records are
 * parsed separately by Merc230DecodeRecord.
 */
#include "drivers/meters/mercury230/Mercury230Codec.h"

#include <fmt/format.h>

#include "drivers/common/Crc16Frame.h"
#include "drivers/modbus/Modbus.h"
#include "foundation/ByteUtils.h"
#include "foundation/CodePages.h"
#include "foundation/TimeUtils.h"

namespace zorvu {

namespace {

// Indexed by day - 1 for a weekday byte of 1 to 7.
constexpr const char* kWeekDays[] = {"Понедельник", "Вторник", "Среда", "Четверг", "Пятница", "Суббота",
                                     "Воскресенье"};

// Returns Null instead of a date when any part is out of range, for example month 0 or hour 25.
Value DateOrNull(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond) {
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(AYear, AMonth, ADay, date) || !TryEncodeTime(AHour, AMinute, ASecond, 0, time))
    return Value::Null();
  return Value::FromDate(date + time);
}

// Sign-magnitude decoding: the caller masks the flag bits off the magnitude and passes the sign
// bit separately.
double Signed(uint32_t AMagnitude, bool ANegative, double ADivisor) {
  const double value = AMagnitude / ADivisor;
  return ANegative ? -value : value;
}

// Bit numbers of 8 and above read as false instead of shifting past the byte.
bool Bit(uint8_t AByte, unsigned ABit) { return ABit < 8 && ((AByte >> ABit) & 1) != 0; }

// Current values (0x08 0x11): V and the block's sub-parameter.
Value CurrentValue(uint32_t V, uint16_t S, const TMerc230Ratios& R) {
  // The high nibble of sub chooses the scale. For example, V = 23012 with sub 0x11 and Ku 1 gives
  // 230.12.
  const unsigned kind = S & 0xF0;
  if (kind == 0x10) return Value(V / 100.0 * R.Ku);
  if (kind == 0x20) return Value(V / 1000.0 * R.Ki);
  if (kind == 0x30) return Value(Signed(V & 0x3FFFFF, (V & 0x800000) != 0, 1000.0));
  if (kind != 0) return Value(V / 100.0);
  // Nibble 0 holds powers, scaled by Ki*Ku. Sub bits 2 and 3 decide the sign bit: bit 22 for 0x04
  // to 0x07, none for 0x08 to 0x0B, bit 23 otherwise. For example, V = 0x800064 with sub 0x00 and
  // ratios 1 gives -1.0.
  const double ratio = R.Ki * R.Ku;
  if ((S & 0x0C) == 0x04) return Value(Signed(V & 0x3FFFFF, (V & 0x400000) != 0, 100.0) * ratio);
  if ((S & 0x0C) == 0x08) return Value((V & 0x3FFFFF) / 100.0 * ratio);
  return Value(Signed(V & 0x3FFFFF, (V & 0x800000) != 0, 100.0) * ratio);
}

// Fixed values (0x08 0x14): no ratios.
Value FixedValue(const TMerc230Field& F, const uint8_t* D, size_t L) {
  // The high nibble of sub picks the layout, matching the lengths Merc230DataLengths gives for
  // parameter 0x14. Each case checks its bytes against L before reading them.
  const unsigned kind = (F.Sub >> 4) & 0x0F;
  const size_t i = F.Index;
  switch (kind) {
    case 0: {
      if (i + 4 > L) return Value::Null();
      const uint32_t v = Merc230Four(D + i);
      const unsigned which = F.Sub & 0x0C;
      bool negative = false;
      // Sub 0x04 rows take bit 30 as the sign and sub 0x00 rows bit 31; others are unsigned. Bits
      // 30 and 31 are always masked off the magnitude.
      if (which == 0x04) negative = (v & 0x40000000) != 0;
      else if (which == 0x00) negative = (v & 0x80000000) != 0;
      return Value(Signed(v & 0x3FFFFFFF, negative, 100.0));
    }
    case 3:
      if (i + 3 > L) return Value::Null();
      return Value(Signed(Merc230Three(D + i) & 0x3FFFFF, (Merc230Three(D + i) & 0x800000) != 0, 1000.0));
    case 4:
      // Nibble 4 has a single three-byte value, so the index is ignored.
      if (3 > L) return Value::Null();
      return Value(Merc230Three(D) / 100.0);
    case 15:
      if (i + 4 > L) return Value::Null();
      return Value(Merc230Four(D + i) / 1000.0);
    default:
      if (i + 3 > L) return Value::Null();
      // Nibble 2 is divided by 1000, the other nibbles by 100.
      return Value(Merc230Three(D + i) / ((F.Sub & 0xF0) == 0x20 ? 1000.0 : 100.0));
  }
}

// Variant of execution (0x08 0x12).
Value VariantValue(uint8_t AIndex, uint8_t ASub, const uint8_t* D, size_t L) {
  // Shifts the chosen byte right by ASub and decodes its low bits through small tables. A code
  // past a table's end gives Null. For example, byte 1 = 0x02 with ASub 0 picks entry 2, which is
  // 1250.
  if (AIndex >= L) return Value::Null();
  // An ASub of 8 or more yields 0 instead of an oversized shift.
  const unsigned v = ASub < 8 ? (D[AIndex] >> ASub) : 0;
  const bool bit0 = (v & 1) != 0;
  switch (AIndex) {
    case 0:
      if (ASub == 0) {
        static const int table[] = {5, 1, 10};
        return (v & 3) < 3 ? Value(double(table[v & 3])) : Value::Null();
      }
      if (ASub == 2) return (v & 3) == 0 ? Value(57.7) : (v & 3) == 1 ? Value(230.0) : Value::Null();
      if (ASub == 4 || ASub == 6) {
        static const double table[] = {0.2, 0.5, 1.0, 2.0};
        return Value(table[v & 3]);
      }
      break;
    case 1:
      if (ASub == 0) {
        static const int table[] = {5000, 25000, 1250, 500, 1000, 250};
        return (v & 0x0F) < 6 ? Value(double(table[v & 0x0F])) : Value::Null();
      }
      if (ASub == 4) return Value(double(bit0 ? 1 : 3));
      if (ASub == 5) return Value(bit0);
      if (ASub == 6) return Value(double(bit0 ? -40 : -20));
      if (ASub == 7) return Value(double(bit0 ? 1 : 2));
      break;
    case 2:
      if (ASub == 0) return (v & 0x0F) >= 1 && (v & 0x0F) <= 4 ? Value(double(v & 0x0F)) : Value::Null();
      if (ASub == 4) return (v & 3) == 0 ? Value("AR") : (v & 3) == 1 ? Value("A") : Value::Null();
      if (ASub == 6 || ASub == 7) return Value(bit0);
      break;
    case 3:
      if (ASub == 2) {
        static const char* table[] = {"CAN", "RS-485", "резерв", "нет"};
        return Value(table[v & 3]);
      }
      if (ASub == 7) return Value(double(bit0 ? 1048 : 524));
      return Value(bit0);
    case 4: return Value(bit0);
    default: break;
  }
  return Value::Null();
}

Value ParamValue(const TMerc230Field& F, const uint8_t* D, size_t L, const TMerc230Ratios& R, uint32_t AVersion) {
  const size_t i = F.Index;
  switch (F.Param) {
    case 0x00:
      // Four bytes printed as two-digit decimals; for example, 12 34 05 06 gives "12340506".
      if (i == 0) return Value(fmt::format("{:02}{:02}{:02}{:02}", D[0], D[1], D[2], D[3]));
      // Bytes 4 to 6 are day, month and year since 2000, used as plain binary, not BCD.
      return DateOrNull(2000 + D[6], D[5], D[4], 0, 0, 0);
    case 0x02:
      if (i + 2 > L) return Value::Null();
      // Big-endian 16-bit value.
      return Value(double((D[i] << 8) | D[i + 1]));
    case 0x03: {
      const uint32_t v = Merc230Version(D, L);
      return Value(fmt::format("{}.{}.{}", v >> 16, (v >> 8) & 0xFF, v & 0xFF));
    }
    case 0x04:
    case 0x05: return Value(D[1]);
    // Each byte is BCD and decoded on its own.
    case 0x07: return i < L ? Value(BcdToByte(D[i])) : Value::Null();
    case 0x09: {
      if (i >= L || F.SubIndex > 7) return Value::Null();
      const unsigned v = D[i] >> F.SubIndex;
      if (F.SubIndex == 4) return Value(uint8_t(v & 3));
      return Value((v & 1) != 0);
    }
    case 0x0A:
      // Bytes are addressed from the end, so index 0 reads D[5].
      if (i > 5) return Value::Null();
      return Value(Bit(D[5 - i], F.SubIndex));
    case 0x0B: {
      size_t n = 0;
      while (n < 4 && D[n] != 0) ++n;
      return Value(AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(D), n)));
    }
    case 0x11: return CurrentValue(Merc230Three(D), F.Sub, R);
    case 0x12: return VariantValue(F.Index, F.SubIndex, D, L);
    case 0x13:
      if (i == 0) {
        uint32_t w = (uint32_t(D[0]) << 8) | D[1];
        // On versions from 0x070100 (as packed by Merc230Version) the two big-endian bytes are
        // shifted left by 4, and bit 4 of byte 2 then supplies bit 16.
        if (AVersion >= 0x070100) w <<= 4;
        if (D[2] & 0x10) w |= 0x10000;
        return Value(w);
      }
      if (i == 2) return Value((D[2] & 1) != 0);
      if (i == 3) return DateOrNull(2000 + BcdToByte(D[7]), BcdToByte(D[6]), BcdToByte(D[5]), BcdToByte(D[3]),
                                    BcdToByte(D[4]), 0);
      if (i == 8) return Value(D[8]);
      return Value::Null();
    case 0x14: return FixedValue(F, D, L);
    case 0x17: {
      if (i >= L || F.SubIndex > 7) return Value::Null();
      const unsigned v = D[i] >> F.SubIndex;
      // Three bits stored counting from 0 and returned counting from 1, so 0 becomes 1.
      if (F.SubIndex == 1) return Value(uint8_t((v & 7) + 1));
      return Value((v & 1) != 0);
    }
    case 0x18:
    case 0x1E: return i < L ? Value(Bit(D[i], F.SubIndex)) : Value::Null();
    case 0x1F:
      if (i + 2 > L) return Value::Null();
      // Little-endian tenths, unlike the big-endian parameter 0x02; for example, bytes 0x0A 0x00
      // give 1.0.
      return Value(double(D[i] | (D[i + 1] << 8)) / 10.0);
    default: return Value();
  }
}

}  // namespace

// ---------------------------------------------------------------- requests

std::vector<uint8_t> Merc230Frame(uint8_t AAddress, std::initializer_list<uint8_t> ABody) {
  std::vector<uint8_t> frame;
  frame.reserve(ABody.size() + 3);
  frame.push_back(AAddress);
  frame.insert(frame.end(), ABody.begin(), ABody.end());
  // The CRC covers the address and the body.
  const uint16_t crc = ModbusCRC16(frame.data(), static_cast<uint16_t>(frame.size()));
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

std::vector<uint8_t> Merc230TestRequest(uint8_t AAddress) { return Merc230Frame(AAddress, {0x00}); }

std::vector<uint8_t> Merc230PasswordBytes(const std::string& APassword, bool AHex) {
  // Fixed-size buffer padded with zeros; longer passwords are truncated.
  std::vector<uint8_t> bytes(MERC230_PASSWORD_SIZE, 0);
  if (AHex) {
    // Hex mode stores each character minus '0', so "123456" becomes bytes 1 to 6.
    for (size_t i = 0; i < MERC230_PASSWORD_SIZE && i < APassword.size(); ++i)
      bytes[i] = static_cast<uint8_t>(static_cast<uint8_t>(APassword[i]) - 0x30);
  } else {
    const std::string ansi = Utf8ToAnsi(APassword);
    for (size_t i = 0; i < MERC230_PASSWORD_SIZE && i < ansi.size(); ++i) bytes[i] = static_cast<uint8_t>(ansi[i]);
  }
  return bytes;
}

std::vector<uint8_t> Merc230OpenRequest(uint8_t AAddress, uint8_t AUserLevel, const std::string& APassword,
                                        bool AHex) {
  const std::vector<uint8_t> p = Merc230PasswordBytes(APassword, AHex);
  // Reads p[0] to p[5], so it relies on MERC230_PASSWORD_SIZE being at least 6.
  return Merc230Frame(AAddress, {0x01, static_cast<uint8_t>(AUserLevel + 1), p[0], p[1], p[2], p[3], p[4], p[5]});
}

std::vector<uint8_t> Merc230FixRequest(uint8_t AAddress) { return Merc230Frame(AAddress, {0x03, 0x08}); }

std::vector<uint8_t> Merc230ClockRequest(uint8_t AAddress, uint8_t ASecond, uint8_t AMinute, uint8_t AHour) {
  return Merc230Frame(AAddress, {0x03, 0x0D, ByteToBcd(ASecond), ByteToBcd(AMinute), ByteToBcd(AHour)});
}

std::vector<uint8_t> Merc230LoadRequest(uint8_t AAddress, bool AOn) {
  return Merc230Frame(AAddress, {0x03, 0x31, static_cast<uint8_t>(AOn ? 0x00 : 0x01)});
}

std::vector<uint8_t> Merc230ReadRequest(uint8_t AAddress, uint8_t ACode, uint8_t AParam, uint16_t ASub) {
  // Sub 0xFFFF omits the third body byte, otherwise its low byte is sent.
  if (ASub == 0xFFFF) return Merc230Frame(AAddress, {ACode, AParam});
  return Merc230Frame(AAddress, {ACode, AParam, static_cast<uint8_t>(ASub)});
}

std::vector<uint8_t> Merc230MemoryRequest(uint8_t AAddress, uint32_t AMemAddr, uint8_t ABytes) {
  // Addresses above 0xFFFF switch the second byte to 0x83; only bits 0 to 15 of the address
  // follow.
  return Merc230Frame(AAddress, {0x06, static_cast<uint8_t>(AMemAddr > 0xFFFF ? 0x83 : 0x03),
                                 static_cast<uint8_t>((AMemAddr >> 8) & 0xFF), static_cast<uint8_t>(AMemAddr & 0xFF),
                                 ABytes});
}

// ---------------------------------------------------------------- answers

size_t Merc230FrameLength(const uint8_t* AData, size_t ASize, const std::vector<size_t>& AExpected) {
  // Returns the first expected length below which a CRC frame is found. Lengths shorter than
  // CRC16_FRAME_MIN_LENGTH are skipped.
  for (size_t expected : AExpected)
    if (expected >= CRC16_FRAME_MIN_LENGTH && FindCrc16FrameLength(AData, ASize, expected) == expected)
      return expected;
  // When no expected length fits, the search falls back to passing 0.
  return FindCrc16FrameLength(AData, ASize, 0);
}

TMerc230Check Merc230CheckAnswer(const uint8_t* AData, size_t ASize, uint8_t AId,
                                 const std::vector<size_t>& AExpected, size_t& ALength) {
  // Cleared first so that any failure leaves it at 0.
  ALength = 0;
  const size_t frame = Merc230FrameLength(AData, ASize, AExpected);
  if (frame == 0) return TMerc230Check::BadCrc;
  // An AId of 0 skips the address check.
  if (AId != 0 && AData[0] != AId) return TMerc230Check::ForeignAddress;
  // Removes the two CRC bytes from the reported length.
  ALength = frame - 2;
  return TMerc230Check::Ok;
}

std::string Merc230StatusText(uint8_t AStatus) {
  // Only the low nibble carries the code, and 0 gives an empty string.
  switch (AStatus & 0x0F) {
    case 0: return {};
    case 1: return "Недопустимая команда или параметр";
    case 2: return "Внутренняя ошибка счетчика";
    case 3: return "Не достаточен уровень доступа";
    case 4: return "Часы уже корректировались";
    case 5: return "Не открыт канал связи";
    default: return fmt::format("Неизвестная ошибка, код: {}", AStatus & 0x0F);
  }
}

// ---------------------------------------------------------------- decoders

std::vector<size_t> Merc230DataLengths(uint8_t ACode, uint8_t AParam, uint16_t ASub) {
  // Several lengths mean any of them is accepted, and an empty list disables the check in
  // Merc230DataLengthOk. For command 0x04 with a nonzero parameter, 6 or 12 hold one or two
  // six-byte timestamps.
  if (ACode == 0x04) return AParam == 0 ? std::vector<size_t>{8} : std::vector<size_t>{6, 12};
  if (ACode == 0x05) return {16, 12};
  if (ACode != 0x08) return {};
  switch (AParam) {
    case 0x00: return {7};
    case 0x02: return {4};
    case 0x03: return {3};
    case 0x04:
    case 0x05: return {2};
    case 0x07: return {6};
    case 0x09: return {2};
    case 0x0A: return {6};
    case 0x0B: return {4};
    case 0x11: return {3};
    case 0x12: return {6};
    case 0x13: return {9};
    case 0x14:
      switch ((ASub >> 4) & 0x0F) {
        case 0: return {16};
        case 3: return {12};
        case 4: return {3};
        case 15: return {16};
        default: return {9};
      }
    case 0x17:
    case 0x18:
    case 0x1E: return {2};
    case 0x1F: return {12};
    default: return {};
  }
}

bool Merc230DataLengthOk(uint8_t ACode, uint8_t AParam, uint16_t ASub, size_t ALength) {
  const std::vector<size_t> lengths = Merc230DataLengths(ACode, AParam, ASub);
  if (lengths.empty()) return true;
  for (size_t length : lengths)
    if (length == ALength) return true;
  return false;
}

uint32_t Merc230Version(const uint8_t* AData, size_t ALength) {
  if (ALength < 3) return 0;
  // Three BCD bytes packed one per byte, so 07 01 00 gives 0x070100.
  return (uint32_t(BcdToByte(AData[0])) << 16) | (uint32_t(BcdToByte(AData[1])) << 8) | BcdToByte(AData[2]);
}

Value Merc230DecodeValue(const TMerc230Field& AField, const uint8_t* AData, size_t ALength,
                         const TMerc230Ratios& ARatios, uint32_t AVersion) {
  // A length not listed for the field gives Null before any byte is read.
  if (!Merc230DataLengthOk(AField.Code, AField.Param, AField.Sub, ALength)) return Value::Null();
  const uint8_t* D = AData;
  switch (AField.Code) {
    case 0x04:
      if (AField.Param == 0) {
        if (AField.Index == 3) {
          const int day = BcdToByte(D[3]);
          // A weekday outside 1 to 7 gives an empty Value rather than Null.
          return day >= 1 && day <= 7 ? Value(kWeekDays[day - 1]) : Value();
        }
        if (AField.Index == 7) return Value(D[7] != 0);
        return DateOrNull(2000 + BcdToByte(D[6]), BcdToByte(D[5]), BcdToByte(D[4]), BcdToByte(D[2]),
                          BcdToByte(D[1]), BcdToByte(D[0]));
      } else {
        const size_t at = AField.Index == 0 ? 0 : 6;
        if (at + 6 > ALength) return Value::Null();
        const uint8_t* r = D + at;
        return DateOrNull(2000 + BcdToByte(r[5]), BcdToByte(r[4]), BcdToByte(r[3]), BcdToByte(r[2]),
                          BcdToByte(r[1]), BcdToByte(r[0]));
      }
    case 0x05: {
      if (AField.Index + 4u > ALength) return Value::Null();
      const uint32_t v = Merc230Four(D + AField.Index);
      // All ones marks an absent value and gives Null.
      if (v == 0xFFFFFFFFu) return Value::Null();
      // Thousandths scaled by both ratios; for example, 1500 with Ki 2 and Ku 1 gives 3.0.
      return Value(v / 1000.0 * ARatios.Ki * ARatios.Ku);
    }
    case 0x08: return ParamValue(AField, D, ALength, ARatios, AVersion);
    default: return Value();
  }
}

// ---------------------------------------------------------------- profile records

bool Merc230DecodeRecord(const uint8_t* AData, size_t ASize, TMerc230Record& ARecord) {
  // Needs at least MERC230_RECORD_SIZE bytes, and resets the record before filling it.
  if (!AData || ASize < MERC230_RECORD_SIZE) return false;
  ARecord = {};
  ARecord.Status = AData[0];
  // BCD fields: hour at byte 1, minute at 2, day at 3, month at 4, year since 2000 at 5. Seconds
  // are taken as 0, and an invalid date leaves TimeValid false.
  const Value time = DateOrNull(2000 + BcdToByte(AData[5]), BcdToByte(AData[4]), BcdToByte(AData[3]),
                                BcdToByte(AData[1]), BcdToByte(AData[2]), 0);
  ARecord.TimeValid = !time.IsNull();
  if (ARecord.TimeValid) ARecord.Time = time.AsDateTime();
  ARecord.Period = AData[6];
  // Four 16-bit little-endian counts starting at byte 7.
  for (int k = 0; k < 4; ++k) ARecord.Pulses[k] = static_cast<uint16_t>(AData[7 + 2 * k] | (AData[8 + 2 * k] << 8));
  return true;
}

}  // namespace zorvu
