/*
 * Converts between tag values and MQTT payload bytes. Both directions switch on the format's MQTT
 * data type. Numbers pass through PutNumber or ReadNumber as fixed-size little-endian bytes, which
 * are reversed when the byte order is MSB. Text passes through EncodeText or DecodeText in the
 * chosen string type. TMQTTPayloadFormat::Of reads a tag's binding once into a plain struct, so
 * the codec reads no other tag state. MQTTValueForTag then converts a decoded value to the tag's
 * type and maps conversion failures to EMQTTPayloadError.
 */
#include "servers/mqtt/MQTTPayload.h"

#include <algorithm>
#include <cstring>

#include "foundation/CodePages.h"
#include "foundation/ConvertErrors.h"
#include "foundation/FormatSettings.h"
#include "foundation/TimeUtils.h"

namespace zorvu {

namespace {

const char* const InvalidLength = "Invalid data payloadlen";
const char* const InvalidType = "Invalid data type";

// The low ASize bytes of AValue, least significant first; reversed for the MSB order.
void PutNumber(std::vector<uint8_t>& AOut, uint64_t AValue, size_t ASize, bool ASwapped) {
  // For example, 0x1234 with ASize 2 appends 34 12. With ASwapped it becomes 12 34, because only
  // the bytes just appended are reversed and the earlier contents of AOut stay untouched.
  for (size_t i = 0; i < ASize; ++i) AOut.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
  if (ASwapped) std::reverse(AOut.end() - static_cast<std::ptrdiff_t>(ASize), AOut.end());
}

// memcpy takes the double's bit pattern without a pointer cast, so PutNumber can write it like any
// 8-byte integer.
uint64_t DoubleBits(double AValue) {
  uint64_t bits;
  std::memcpy(&bits, &AValue, sizeof bits);
  return bits;
}

uint32_t SingleBits(float AValue) {
  uint32_t bits;
  std::memcpy(&bits, &AValue, sizeof bits);
  return bits;
}

// The text a tag value is published as.
std::string PayloadText(const Value& AValue, const TMQTTPayloadFormat& AFormat) {
  // Floating-point tags are written in fixed notation with AFormat.Points decimals; every other
  // type uses the generic string conversion.
  if (AFormat.TagType == varSingle || AFormat.TagType == varDouble)
    return FloatToStrF(VarAsTypeEx(AValue, varDouble).AsDouble(), TFloatFormat::ffFixed, 18, AFormat.Points);
  return VarToStr(AValue);
}

std::vector<uint8_t> EncodeText(const std::string& AText, TStringType AType) {
  std::vector<uint8_t> out;
  switch (AType) {
    case stASCII: {
      const std::string ansi = Utf8ToAnsi(AText);
      out.assign(ansi.begin(), ansi.end());
      break;
    }
    case stUTF8:
      out.assign(AText.begin(), AText.end());
      break;
    default:  // stUnicode and any other value: UTF-16 little-endian
      // Each UTF-16 unit is written low byte first whatever the numeric byte order is, so 'A'
      // (0x0041) becomes 41 00.
      for (char16_t unit : Utf8ToUtf16(AText)) PutNumber(out, unit, 2, false);
      break;
  }
  return out;
}

// The received bytes in reading order: reversed for the MSB order.
std::vector<uint8_t> Ordered(const uint8_t* AData, size_t ALength, bool ASwapped) {
  std::vector<uint8_t> bytes(AData, AData + ALength);
  // Reversing the whole buffer turns a big-endian payload into little-endian order. For example,
  // 00 01 becomes 01 00 and reads as 1.
  if (ASwapped) std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

// A little-endian number of exactly ASize bytes.
uint64_t ReadNumber(const uint8_t* AData, size_t ALength, size_t ASize, bool ASwapped) {
  // The length must match exactly. A 3-byte payload for a 4-byte type, or an empty one, raises
  // rather than being padded or truncated.
  if (ALength != ASize) throw EMQTTPayloadError(InvalidLength);
  const std::vector<uint8_t> bytes = Ordered(AData, ALength, ASwapped);
  uint64_t value = 0;
  // Byte i fills bits 8*i upward. For example, bytes 01 02 with ASize 2 give 0x0201 = 513.
  for (size_t i = 0; i < ASize; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

std::string DecodeText(const uint8_t* AData, size_t ALength, TStringType AType) {
  switch (AType) {
    case stASCII: {
      // The text stops at the first zero byte, or at the end when there is none, so a
      // zero-terminated payload decodes without its terminator.
      const size_t length = std::find(AData, AData + ALength, 0) - AData;
      return AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(AData), length));
    }
    case stUTF8: {
      const size_t length = std::find(AData, AData + ALength, 0) - AData;
      std::string_view text(reinterpret_cast<const char*>(AData), length);
      if (IsValidUtf8(text)) return std::string(text);
      return Utf16ToUtf8(Utf8ToUtf16(text));  // broken sequences become U+FFFD
    }
    default: {
      std::u16string units;
      for (size_t i = 0; i < ALength; i += 2) {
        // An odd last byte is a unit whose high byte is 0.
        const char16_t unit = static_cast<char16_t>(AData[i] | (i + 1 < ALength ? AData[i + 1] << 8 : 0));
        // A zero unit ends the text. For example, bytes 41 00 42 00 00 00 decode to "AB".
        if (unit == 0) break;
        units.push_back(unit);
      }
      return Utf16ToUtf8(units);
    }
  }
}

}  // namespace

TMQTTPayloadFormat TMQTTPayloadFormat::Of(const TTag& ATag) {
  TMQTTPayloadFormat format;
  format.DataType = ATag.MQTTDataType();
  format.ByteOrder = ATag.MQTTDataFormat();
  format.StringType = ATag.MQTTStringType();
  format.Points = ATag.MQTTPoints();
  format.TagType = ATag.GetvType();
  return format;
}

std::optional<std::vector<uint8_t>> EncodeMQTTPayload(const Value& AValue, const TMQTTPayloadFormat& AFormat) {
  // Null gives nullopt rather than an empty vector, so a caller can tell "nothing to send" from an
  // empty text payload.
  if (AValue.IsNull()) return std::nullopt;
  const bool swapped = AFormat.ByteOrder == mqttdfMSB;
  std::vector<uint8_t> out;
  try {
    switch (AFormat.DataType) {
      case varBoolean:
        // A Boolean is a single byte, 1 or 0, with no byte order.
        out.push_back(VarAsTypeEx(AValue, varBoolean).AsBoolean() ? 1 : 0);
        break;
      case varByte:
      case varShortInt:
        // The cast to uint64_t keeps the two's-complement bits and only the low byte is written,
        // so -1 as a ShortInt goes out as FF.
        PutNumber(out, static_cast<uint64_t>(VarAsTypeEx(AValue, AFormat.DataType).AsInt64()), 1, false);
        break;
      case varWord:
      case varSmallint:
        PutNumber(out, static_cast<uint64_t>(VarAsTypeEx(AValue, AFormat.DataType).AsInt64()), 2, swapped);
        break;
      case varLongWord:
      case varInteger:
        PutNumber(out, static_cast<uint64_t>(VarAsTypeEx(AValue, AFormat.DataType).AsInt64()), 4, swapped);
        break;
      case varInt64:
        PutNumber(out, static_cast<uint64_t>(VarAsTypeEx(AValue, varInt64).AsInt64()), 8, swapped);
        break;
      case varUInt64:
        PutNumber(out, VarAsTypeEx(AValue, varUInt64).AsUInt64(), 8, swapped);
        break;
      case varSingle:
        // The value is narrowed to float before its bits are taken, so a Single payload is 4 bytes
        // and carries only single precision.
        PutNumber(out, SingleBits(static_cast<float>(VarAsTypeEx(AValue, varSingle).AsDouble())), 4, swapped);
        break;
      case varDouble:
        PutNumber(out, DoubleBits(VarAsTypeEx(AValue, varDouble).AsDouble()), 8, swapped);
        break;
      case varDate:
        // A date goes out as its 8-byte double date-time, in the same layout as varDouble.
        PutNumber(out, DoubleBits(VarAsTypeEx(AValue, varDate).AsDateTime()), 8, swapped);
        break;
      case varUnixTime: {
        // A date-time tag sends its time as Unix seconds (taken as UTC); any other tag its
        // value as a number of seconds.
        int64_t seconds;
        if (AFormat.TagType == varDate || AFormat.TagType == varUnixTime)
          seconds = DateTimeToUnix(VarAsTypeEx(AValue, varDate).AsDateTime());
        else
          seconds = VarAsTypeEx(AValue, varLongWord).AsInt64();
        PutNumber(out, static_cast<uint64_t>(seconds), 4, swapped);
        break;
      }
      case varOleStr:
        // The text form is built first and then encoded in the tag's string type.
        out = EncodeText(PayloadText(AValue, AFormat), AFormat.StringType);
        break;
      default:
        break;  // no payload for a type the table does not know
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return out;
}

Value DecodeMQTTPayload(const uint8_t* AData, size_t ALength, const TMQTTPayloadFormat& AFormat) {
  // A null pointer counts as an empty payload. Fixed-size types then raise the length error, and
  // text types decode to an empty string.
  if (!AData) ALength = 0;
  const bool swapped = AFormat.ByteOrder == mqttdfMSB;
  switch (AFormat.DataType) {
    case varBoolean:
      // One byte, as it is published: "false" or "0" as text is no Boolean payload.
      return Value(ReadNumber(AData, ALength, 1, false) != 0);
    case varByte:
      return Value(static_cast<uint8_t>(ReadNumber(AData, ALength, 1, false)));
    case varShortInt:
      return Value(static_cast<int8_t>(ReadNumber(AData, ALength, 1, swapped)));
    case varWord:
      return Value(static_cast<uint16_t>(ReadNumber(AData, ALength, 2, swapped)));
    case varSmallint:
      return Value(static_cast<int16_t>(ReadNumber(AData, ALength, 2, swapped)));
    case varLongWord:
      return Value(static_cast<uint32_t>(ReadNumber(AData, ALength, 4, swapped)));
    case varInteger:
      // The unsigned read is reinterpreted as the signed type, so FF FF FF FF reads as -1 for
      // Integer and as 4294967295 for LongWord.
      return Value(static_cast<int32_t>(ReadNumber(AData, ALength, 4, swapped)));
    case varInt64:
      return Value(static_cast<int64_t>(ReadNumber(AData, ALength, 8, swapped)));
    case varUInt64:
      return Value(ReadNumber(AData, ALength, 8, swapped));
    case varSingle: {
      const uint32_t bits = static_cast<uint32_t>(ReadNumber(AData, ALength, 4, swapped));
      float value;
      std::memcpy(&value, &bits, sizeof value);
      return Value(static_cast<double>(value));
    }
    case varDouble:
    case varDate: {
      const uint64_t bits = ReadNumber(AData, ALength, 8, swapped);
      double value;
      std::memcpy(&value, &bits, sizeof value);
      // Double and Date share the 8-byte layout; only the Value wrapping differs.
      return AFormat.DataType == varDate ? Value::FromDate(value) : Value(value);
    }
    case varUnixTime:
      // Four bytes of Unix seconds are read unsigned and then turned into a date-time value.
      return Value::FromDate(UnixToDateTime(static_cast<int64_t>(ReadNumber(AData, ALength, 4, swapped))));
    case varOleStr: {
      std::string text = DecodeText(AData, ALength, AFormat.StringType);
      // A text payload for a Boolean tag is judged by MQTTTextIsTrue, so "yes" gives true and "no"
      // gives false.
      if (AFormat.TagType == varBoolean) return Value(MQTTTextIsTrue(text));
      return Value(std::move(text));
    }
    default:
      // The decoder raises for a data type outside the table, whereas the encoder gives an empty
      // payload for it.
      throw EMQTTPayloadError(InvalidType);
  }
}

const char* const MQTTValueOutOfRange = "значение вне диапазона типа тега";
const char* const MQTTValueNotConverted = "значение не преобразуется в тип тега";

Value MQTTValueForTag(const Value& ADecoded, uint16_t ATagType) {
  // Tags of no fixed type, and Null values, pass through unchanged.
  if (ATagType == varEmpty || ATagType == varNull || ADecoded.IsNull()) return ADecoded;
  try {
    return VarAsTypeEx(ADecoded, ATagType);
  } catch (const EVariantOverflowError&) {
    throw EMQTTPayloadError(MQTTValueOutOfRange);
  } catch (const std::exception&) {
    throw EMQTTPayloadError(MQTTValueNotConverted);
  }
}

bool MQTTTextIsTrue(const std::string& AText) {
  // Empty text is false. Otherwise only the first character decides, or its first two bytes for
  // the Cyrillic letter, so "true", "Yes" and "1abc" are all true. rfind(x, 0) == 0 tests for a
  // prefix.
  if (AText.empty()) return false;
  switch (AText[0]) {
    case '1':
    case 'T':
    case 't':
    case 'Y':
    case 'y':
      return true;
    default:
      break;
  }
  // "Д" and "д" (U+0414, U+0434), the first letter of "Да".
  return AText.rfind("\xD0\x94", 0) == 0 || AText.rfind("\xD0\xB4", 0) == 0;
}

}  // namespace zorvu
