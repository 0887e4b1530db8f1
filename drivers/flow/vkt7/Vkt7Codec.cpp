/*
 * Builds VKT-7 request frames and takes its answers apart without any device state. Each request
 * is a Modbus-style body (ID, function, big-endian register, a zero count, and for writes a byte
 * count and data). Frame wraps that body in the address prefix and a CRC computed over the body
 * alone. CheckVkt7Answer finds one frame in the received bytes, sorts it by address and function,
 * and strips the prefix and CRC. The decoders then read the answer's data: typed values with OPC
 * qualities, element lists, property decimals, device information, archive dates and the clock.
 * Each decoder checks the bytes it reads against what it was given and yields none, Null or fewer
 * items when they fall short.
 */
#include "drivers/flow/vkt7/Vkt7Codec.h"

#include <cmath>
#include <cstring>

#include "drivers/modbus/Modbus.h"
#include "foundation/CodePages.h"
#include "foundation/TimeUtils.h"

namespace zorvu {

namespace {

// vatFFFF prefixes FF FF, vatExt prefixes the ExtID byte, and vatSimple adds nothing. The prefix
// length is saved in start so the CRC covers only the body, and two bytes are reserved at the end
// before AppendModbusCRC is given the body's start and length.
std::vector<uint8_t> Frame(const TVkt7Address& AAddress, const std::vector<uint8_t>& ABody) {
  std::vector<uint8_t> frame;
  if (AAddress.Type == vatFFFF) frame = {0xFF, 0xFF};
  if (AAddress.Type == vatExt) frame = {AAddress.ExtID};
  const size_t start = frame.size();
  frame.insert(frame.end(), ABody.begin(), ABody.end());
  frame.resize(frame.size() + 2);
  AppendModbusCRC(frame.data() + start, static_cast<uint16_t>(ABody.size()));
  return frame;
}

// Least significant byte first. The top byte is widened to uint32 before the 24-bit shift so it
// does not go through a signed int.
uint32_t Le32(const uint8_t* AData) {
  return AData[0] | (AData[1] << 8) | (AData[2] << 16) | (static_cast<uint32_t>(AData[3]) << 24);
}

// Null when either encoding refuses the fields, so a date built from a corrupt record never
// reaches a tag.
Value DateValue(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond) {
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(AYear, AMonth, ADay, date) || !TryEncodeTime(AHour, AMinute, ASecond, 0, time))
    return Value::Null();
  return Value::FromDate(date + time);
}

}  // namespace

// Function 3 with the register high byte first and a zero count. For example, reading
// VKT7_REG_READ for ID 1 with no prefix gives 01 03 3F FE 00 00 followed by the CRC.
std::vector<uint8_t> MakeVkt7Read(const TVkt7Address& AAddress, uint16_t ARegister) {
  return Frame(AAddress, {AAddress.ID, 0x03, static_cast<uint8_t>(ARegister >> 8),
                          static_cast<uint8_t>(ARegister & 0xFF), 0x00, 0x00});
}

// Function 0x10, register high byte first, count 00 00, then AByteCount exactly as the caller
// gives it; it is not computed from AData, and the session open sends 0xCC with four data bytes.
std::vector<uint8_t> MakeVkt7Write(const TVkt7Address& AAddress, uint16_t ARegister, uint8_t AByteCount,
                                   const std::vector<uint8_t>& AData) {
  std::vector<uint8_t> body = {AAddress.ID, 0x10, static_cast<uint8_t>(ARegister >> 8),
                               static_cast<uint8_t>(ARegister & 0xFF), 0x00, 0x00, AByteCount};
  body.insert(body.end(), AData.begin(), AData.end());
  return Frame(AAddress, body);
}

std::vector<uint8_t> MakeVkt7SessionOpen(const TVkt7Address& AAddress) {
  return MakeVkt7Write(AAddress, VKT7_REG_SESSION, 0xCC, {0x80, 0x00, 0x00, 0x00});
}

// The kind byte followed by a zero byte, with a byte count of 2.
std::vector<uint8_t> MakeVkt7ValueKind(const TVkt7Address& AAddress, uint8_t AKind) {
  return MakeVkt7Write(AAddress, VKT7_REG_VALUE_KIND, 2, {AKind, 0x00});
}

// For example, element 3 with value 4 appends 03 00 00 40 04 00. DecodeVkt7ActiveElements reads
// the same 6-byte layout back.
void AppendVkt7Item(std::vector<uint8_t>& AData, uint8_t AElement, uint16_t AValue) {
  const uint8_t item[6] = {AElement, 0x00, 0x00, 0x40, static_cast<uint8_t>(AValue & 0xFF),
                           static_cast<uint8_t>(AValue >> 8)};
  AData.insert(AData.end(), item, item + 6);
}

// In a write answer, bytes 2 and 3 echo the register, high byte first.
uint16_t TVkt7Answer::Register() const {
  return Frame.size() >= 4 ? static_cast<uint16_t>((Frame[2] << 8) | Frame[3]) : 0;
}

// Frame[2] is the byte count, clamped to what the frame holds. A count of 10 with only 6 bytes
// after it yields those 6 bytes.
std::vector<uint8_t> TVkt7Answer::Data() const {
  if (Frame.size() < 3) return {};
  const size_t count = std::min<size_t>(Frame[2], Frame.size() - 3);
  return {Frame.begin() + 3, Frame.begin() + 3 + static_cast<std::ptrdiff_t>(count)};
}

TVkt7Answer CheckVkt7Answer(const uint8_t* ABytes, size_t ASize, const TVkt7Address& AAddress,
                            uint8_t AExpectedFunction) {
  // The default Check is NoFrame, which is what input too short or without a frame returns.
  TVkt7Answer answer;
  // Only vatExt answers have a prefix byte skipped; with vatFFFF the search starts at byte 0.
  const size_t skip = AAddress.Type == vatExt ? 1 : 0;
  if (ASize <= skip) return answer;
  // Clamped because the Modbus frame finder takes a 16-bit length.
  const size_t rest = std::min<size_t>(ASize - skip, 0xFFFF);
  const uint16_t length = FindModbusFrameLength(ABytes + skip, static_cast<uint16_t>(rest));
  // Fewer than 4 bytes cannot hold an ID, a function and the CRC, so the result stays NoFrame.
  if (length < 4) return answer;
  const uint8_t* frame = ABytes + skip;
  // With vatExt the answer is accepted when either the prefix byte matches ExtID or the frame's ID
  // byte matches ID.
  const bool addressOk = AAddress.Type == vatExt ? (ABytes[0] == AAddress.ExtID || frame[0] == AAddress.ID)
                                                 : frame[0] == AAddress.ID;
  if (!addressOk) {
    answer.Check = TVkt7Check::Foreign;
    return answer;
  }
  answer.FrameLength = length;
  // Frame drops the two CRC bytes, while FrameLength still counts them.
  answer.Frame.assign(frame, frame + length - 2);
  answer.Function = frame[1];
  // The exception bit is tested first, so an answer of 0x83 to an expected function 3 is reported
  // as Exception, not WrongFunction.
  if (answer.Function & 0x80)
    answer.Check = TVkt7Check::Exception;
  else if (answer.Function != AExpectedFunction)
    answer.Check = TVkt7Check::WrongFunction;
  else
    answer.Check = TVkt7Check::Ok;
  return answer;
}

// ---------------------------------------------------------------- decoding

bool IsDefinedOpcQuality(uint8_t AQuality) {
  // An OPC DA quality byte holds the quality in bits 7-6, the substatus in bits 5-2 and the limit
  // in bits 1-0; the mask drops the limit. For example, 0xC1 reduces to 0xC0 and is defined, 0xC4
  // is not, and any byte in the 0x80 range is never defined.
  const uint8_t sub = AQuality & 0xFC;
  switch (AQuality & 0xC0) {
    case 0xC0: return sub == 0xC0 || sub == 0xD8;
    case 0x40: return sub == 0x40 || sub == 0x44 || sub == 0x50 || sub == 0x54 || sub == 0x58;
    case 0x00: return sub <= 0x1C;
    default: return false;
  }
}

TVkt7Status Vkt7StatusQuality(uint16_t ADataSize, uint8_t AS1, uint8_t AS2) {
  // For a one-byte value only s2 decides: 00 or FF gives 192 (good) whatever s1 holds. Otherwise
  // an s1 that is not a defined quality gives 0 with Defined false.
  if (ADataSize == 1 && (AS2 == 0x00 || AS2 == 0xFF)) return {192, true};
  if (IsDefinedOpcQuality(AS1)) return {AS1, true};
  return {0, false};
}

std::optional<std::vector<TVkt7Value>> DecodeVkt7Values(const std::vector<uint8_t>& AData,
                                                        const std::vector<TVkt7ValueSpec>& ASpecs) {
  size_t expected = 0;
  // Each value is DataSize data bytes followed by its two status bytes s1 and s2. The total must
  // match the data length exactly, so one wrong size in ASpecs rejects the whole answer.
  for (const TVkt7ValueSpec& spec : ASpecs) expected += spec.DataSize + 2u;
  if (expected != AData.size()) return std::nullopt;
  std::vector<TVkt7Value> values;
  values.reserve(ASpecs.size());
  size_t offset = 0;
  for (const TVkt7ValueSpec& spec : ASpecs) {
    const uint8_t* raw = AData.data() + offset;
    const uint8_t s1 = raw[spec.DataSize], s2 = raw[spec.DataSize + 1];
    // The divisor for fixed-point values; Points 2 gives 100.
    const double factor = std::round(std::pow(10.0, spec.Points));
    TVkt7Value value;
    value.S1 = s1;
    value.Status = Vkt7StatusQuality(spec.DataSize, s1, s2);
    switch (spec.DataSize) {
      // A one-byte value is true only for the byte 0x2A; any other byte is false.
      case 1: value.Data = Value(raw[0] == 0x2A); break;
      // Signed and low byte first: bytes 39 30 give 12345, which with Points 2 becomes 123.45.
      case 2: value.Data = Value(static_cast<int16_t>(raw[0] | (raw[1] << 8)) / factor); break;
      case 4: {
        const uint32_t word = Le32(raw);
        // PropNum 255 reads the word as an unsigned count. With Points 0 the same bits are taken
        // as an IEEE single. Otherwise the word is signed fixed point: FFFFFF9C with Points 1
        // gives -10.0.
        if (spec.PropNum == 255) {
          value.Data = Value(static_cast<double>(word));
        } else if (factor == 1.0) {
          float single;
          std::memcpy(&single, &word, sizeof single);
          value.Data = Value(static_cast<double>(single));
        } else {
          value.Data = Value(static_cast<int32_t>(word) / factor);
        }
        break;
      }
      // An unknown size gives Null with quality 64 (uncertain), but the offset still advances by
      // DataSize + 2, so the values after it stay aligned.
      default:
        value.Data = Value::Null();
        value.Status = {64, true};
        break;
    }
    values.push_back(std::move(value));
    offset += spec.DataSize + 2u;
  }
  return values;
}

std::vector<std::pair<uint8_t, uint16_t>> DecodeVkt7ActiveElements(const std::vector<uint8_t>& AData) {
  std::vector<std::pair<uint8_t, uint16_t>> items;
  // Only whole 6-byte items are read and a trailing partial item is dropped; the element is at
  // byte 0 and the size at bytes 4-5, low byte first.
  for (size_t i = 0; i + 6 <= AData.size(); i += 6)
    items.emplace_back(AData[i], static_cast<uint16_t>(AData[i + 4] | (AData[i + 5] << 8)));
  return items;
}

std::optional<uint8_t> Vkt7PropertyPoints(const std::vector<uint8_t>& AData, size_t AEntry) {
  // Entry k is the byte at 3k. In a 7-byte answer, entries 0-2 (bytes 0, 3 and 6) exist, and entry
  // 3 gives none because 9 is past the end.
  if (AEntry >= AData.size() / 3 + 1 || 3 * AEntry >= AData.size()) return std::nullopt;
  return AData[3 * AEntry];
}

std::optional<Value> DecodeVkt7DeviceInfo(const std::vector<uint8_t>& AData, int AIndex) {
  if (AData.size() != VKT7_INFO_SIZE) return std::nullopt;
  switch (AIndex) {
    // The version byte is split into its two nibbles: 0x23 gives "2.3".
    case 0: return Value(std::to_string(AData[0] >> 4) + "." + std::to_string(AData[0] & 0x0F));
    case 1:
    // Big-endian words, at bytes 1-2 for index 1 and bytes 3-4 for index 3.
    case 3: return Value(static_cast<uint16_t>((AData[AIndex] << 8) | AData[AIndex + 1]));
    case 5: {
      // At most bytes 5 to 12, stopping at the first zero byte; the text is converted from the
      // ANSI code page to UTF-8.
      size_t end = 5;
      while (end < 13 && AData[end] != 0) ++end;
      return Value(AnsiToUtf8(std::string(AData.begin() + 5, AData.begin() + static_cast<std::ptrdiff_t>(end))));
    }
    case 13:
    case 14:
    // Indexes 13, 14 and 15 are single bytes returned as they are.
    case 15: return Value(AData[static_cast<size_t>(AIndex)]);
    default: return std::nullopt;
  }
}

Value DecodeVkt7ArchiveDate(const std::vector<uint8_t>& AData, int AOffset) {
  if (AOffset < 0 || static_cast<size_t>(AOffset) + 4 > AData.size()) return Value::Null();
  const uint8_t* p = AData.data() + AOffset;
  // p[0] is the day, p[1] the month, p[2] the year past 2000 and p[3] the hour; minutes and
  // seconds are zero. The offset check above keeps all four bytes inside the data.
  return DateValue(2000 + p[2], p[1], p[0], p[3], 0, 0);
}

Value DecodeVkt7DateTime(const std::vector<uint8_t>& AData) {
  if (!IsVkt7ClockSize(AData.size())) return Value::Null();
  // An 8-byte clock also carries the minute and second at bytes 4 and 5, while a 6-byte clock
  // gives only a whole hour.
  const bool full = AData.size() == 8;
  return DateValue(2000 + AData[2], AData[1], AData[0], AData[3], full ? AData[4] : 0, full ? AData[5] : 0);
}

}  // namespace zorvu
