// The payload codec: bytes of every MQTT data type in both byte orders, text encodings, the
// Boolean-from-text rule and the decoder's refusals.
#include <gtest/gtest.h>

#include <mosquitto.h>

#include <string>
#include <vector>

#include "foundation/ByteUtils.h"
#include "foundation/Runtime.h"
#include "foundation/TimeUtils.h"
#include "model/TagsUnit.h"
#include "servers/mqtt/MQTTMessages.h"
#include "servers/mqtt/MQTTPayload.h"

namespace zorvu {
namespace {

using TBytes = std::vector<uint8_t>;

// Exercises the MQTT payload codec. EncodeMQTTPayload turns a tag value into bytes for a
// TMQTTPayloadFormat of data type, byte order, tag type, string type and decimal points.
// DecodeMQTTPayload turns received bytes back into a value, and MQTTValueForTag then converts that
// value to the tag's own type or refuses it. Refusals are thrown as EMQTTPayloadError with fixed
// messages, while the encoder signals a value it cannot send by returning no payload. The last two
// tests cover TPublishMessage and TMQTTMessage, which wrap the codec with the tag's QoS and retain
// settings and with a copy of a received library message.
std::string Hex(const TBytes& ABytes) { return ByteArrayToHexStr(ABytes, true); }

// The tag type defaults to varDouble, which the tests that only decode by data type rely on.
TMQTTPayloadFormat Format(uint16_t ADataType, TMQTTDataFormat AOrder, uint16_t ATagType = varDouble) {
  TMQTTPayloadFormat format;
  format.DataType = ADataType;
  format.ByteOrder = AOrder;
  format.TagType = ATagType;
  return format;
}

// One numeric case: the value, its payload least significant first, whether the MSB order
// reverses it, and the value the payload decodes to.
struct TNumericCase {
  const char* Label;
  uint16_t DataType;
  uint16_t TagType;
  Value Sent;
  TBytes Lsb;
  // False for one-byte payloads, whose bytes are the same in either order.
  bool Swapped;
  Value Decoded;
};

// A fixed date shared by both Unix-time cases, so they expect the same decoded value.
TDateTime Utc2024() { return EncodeDateTime(2024, 1, 1, 0, 0, 0, 0); }

// Each Decoded value has the payload's data type, not the type of Sent: UInt8 sends an int32_t 200
// and expects a uint8_t 200 back. The Int32 case encodes -100000, which is 0xFFFE7960, as 60 79 FE
// FF.
std::vector<TNumericCase> NumericCases() {
  return {
      {"Bool true", varBoolean, varBoolean, Value(true), {0x01}, false, Value(true)},
      {"Bool false", varBoolean, varBoolean, Value(false), {0x00}, false, Value(false)},
      {"UInt8", varByte, varWord, Value(int32_t(200)), {0xC8}, false, Value(uint8_t(200))},
      {"Int8", varShortInt, varSmallint, Value(int32_t(-2)), {0xFE}, true, Value(int8_t(-2))},
      {"UInt16", varWord, varWord, Value(int32_t(0x1234)), {0x34, 0x12}, true, Value(uint16_t(0x1234))},
      {"Int16", varSmallint, varSmallint, Value(int32_t(-2)), {0xFE, 0xFF}, true, Value(int16_t(-2))},
      {"UInt32", varLongWord, varLongWord, Value(uint32_t(0xDEADBEEF)), {0xEF, 0xBE, 0xAD, 0xDE}, true,
       Value(uint32_t(0xDEADBEEF))},
      {"Int32", varInteger, varInteger, Value(int32_t(-100000)), {0x60, 0x79, 0xFE, 0xFF}, true,
       Value(int32_t(-100000))},
      {"Int64", varInt64, varInt64, Value(int64_t(-2)), {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true,
       Value(int64_t(-2))},
      {"UInt64", varUInt64, varUInt64, Value(uint64_t(0x8102030405060708ULL)),
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x81}, true, Value(uint64_t(0x8102030405060708ULL))},
      {"Float", varSingle, varSingle, Value(1.5), {0x00, 0x00, 0xC0, 0x3F}, true, Value(1.5)},
      {"Double", varDouble, varDouble, Value(12.5), {0, 0, 0, 0, 0, 0, 0x29, 0x40}, true, Value(12.5)},
      {"DateTime", varDate, varDate, Value::FromDate(2.5), {0, 0, 0, 0, 0, 0, 0x04, 0x40}, true,
       Value::FromDate(2.5)},
      {"UnixTime of a date tag", varUnixTime, varDate, Value::FromDate(Utc2024()), {0x80, 0x00, 0x92, 0x65}, true,
       Value::FromDate(Utc2024())},
      {"UnixTime of a number tag", varUnixTime, varLongWord, Value(uint32_t(1704067200)), {0x80, 0x00, 0x92, 0x65},
       true, Value::FromDate(Utc2024())},
  };
}

TEST(MQTTPayload, EveryNumericTypeInBothByteOrders) {
  TRuntimeScope scope;
  for (const TNumericCase& c : NumericCases()) {
    // mqttdfNone must give the same bytes as mqttdfLSB, since only MSB reverses the expected bytes
    // below.
    for (TMQTTDataFormat order : {mqttdfLSB, mqttdfMSB, mqttdfNone}) {
      const TMQTTPayloadFormat format = Format(c.DataType, order, c.TagType);
      TBytes expected = c.Lsb;
      // For example, UInt16 0x1234 is 34 12 in LSB order and 12 34 in MSB order.
      if (order == mqttdfMSB && c.Swapped) std::reverse(expected.begin(), expected.end());
      const std::string label = std::string(c.Label) + (order == mqttdfMSB ? " MSB" : " LSB");
      auto payload = EncodeMQTTPayload(c.Sent, format);
      ASSERT_TRUE(payload.has_value()) << label;
      EXPECT_EQ(Hex(*payload), Hex(expected)) << label;
      // Decodes the expected bytes rather than the encoder's output, so a decoder error cannot be
      // hidden by a matching encoder error.
      const Value decoded = DecodeMQTTPayload(expected.data(), expected.size(), format);
      // The type is checked on its own as well as through equality, so a value of a wider type
      // that compares equal still fails.
      EXPECT_EQ(decoded.VarType(), c.Decoded.VarType()) << label;
      EXPECT_TRUE(decoded == c.Decoded) << label << ": " << decoded.DebugString();
    }
  }
}

TEST(MQTTPayload, DecoderRefusesWrongLengthsAndUnknownTypes) {
  const TBytes three = {1, 2, 3};
  struct TCase {
    uint16_t DataType;
    TBytes Payload;
    const char* Error;
  } cases[] = {
      {varInteger, three, "Invalid data payloadlen"},
      {varSmallint, three, "Invalid data payloadlen"},
      {varByte, {}, "Invalid data payloadlen"},
      {varShortInt, {1, 2}, "Invalid data payloadlen"},
      {varLongWord, {1, 2, 3, 4, 5}, "Invalid data payloadlen"},
      {varInt64, three, "Invalid data payloadlen"},
      {varUInt64, {1, 2, 3, 4}, "Invalid data payloadlen"},
      {varSingle, {1, 2, 3, 4, 5, 6, 7, 8}, "Invalid data payloadlen"},
      {varDouble, {1, 2, 3, 4}, "Invalid data payloadlen"},
      {varDate, three, "Invalid data payloadlen"},
      {varUnixTime, {1, 2, 3, 4, 5, 6, 7, 8}, "Invalid data payloadlen"},
      {varBoolean, {}, "Invalid data payloadlen"},
      {varBoolean, {0, 1}, "Invalid data payloadlen"},
      {varCurrency, {1, 2, 3, 4, 5, 6, 7, 8}, "Invalid data type"},
      {9, {}, "Invalid data type"},
  };
  // Each sized type needs exactly its own length, so shorter and longer payloads both fail, and
  // Boolean needs exactly one byte; varCurrency and the raw type 9 have no decoder at all.
  for (const TCase& c : cases) {
    // The test fails if decoding returns; any exception other than EMQTTPayloadError escapes and
    // fails it too, and the message tells a length error from a type error.
    try {
      DecodeMQTTPayload(c.Payload.data(), c.Payload.size(), Format(c.DataType, mqttdfLSB));
      ADD_FAILURE() << c.DataType << " decoded";
    } catch (const EMQTTPayloadError& e) {
      EXPECT_STREQ(e.what(), c.Error) << c.DataType;
    }
  }
}

TMQTTPayloadFormat TextFormat(TStringType AType, uint16_t ATagType = varOleStr, uint8_t APoints = 6) {
  // Text payloads use varOleStr as the data type; the MSB order set here does not make UTF-16
  // big-endian, as the Delta case gives 94 03.
  TMQTTPayloadFormat format = Format(varOleStr, mqttdfMSB, ATagType);
  format.StringType = AType;
  // Points is the number of decimals used when a number is sent as text; it is 6 unless a test
  // asks otherwise.
  format.Points = APoints;
  return format;
}

// A Boolean payload is one byte, as it is published: 0 false, anything else true. Text
// such as "false" or "0" sent to a binary Boolean topic is refused, not taken for true.
TEST(MQTTPayload, BooleanPayloadIsExactlyOneByte) {
  struct TCase {
    TBytes Payload;
    bool Refused;
    bool Expected;
  } cases[] = {
      {{0x00}, false, false}, {{0x01}, false, true},  {{0x80}, false, true},        {{0xFF}, false, true},
      {{}, true, false},      {{0, 0}, true, false},  {{0, 0, 1, 0}, true, false}, {{'f', 'a', 'l', 's', 'e'}, true, false},
      {{'0'}, false, true},  // one byte that is not 0: true, as the binary format says
  };
  for (const TCase& c : cases) {
    // A single byte has no order, so both orders must agree.
    for (TMQTTDataFormat order : {mqttdfLSB, mqttdfMSB}) {
      const TMQTTPayloadFormat format = Format(varBoolean, order, varBoolean);
      if (c.Refused) {
        // Empty, multi-byte and text payloads throw instead of being read as some Boolean.
        EXPECT_THROW(DecodeMQTTPayload(c.Payload.data(), c.Payload.size(), format), EMQTTPayloadError) << Hex(c.Payload);
        continue;
      }
      const Value value = DecodeMQTTPayload(c.Payload.data(), c.Payload.size(), format);
      EXPECT_EQ(value.AsBoolean(), c.Expected) << Hex(c.Payload);
    }
  }
}

// A received value on its way to the tag's type: text payloads. Values that do not fit are
// refused, never wrapped; text that is no number of the type is refused too.
TEST(MQTTPayload, TextValuesAreRefusedUnlessTheyFitTheTagsType) {
  TRuntimeScope scope;
  // The messages are the codec's own constants, so the checks compare against exactly what it
  // throws.
  const char* const range = MQTTValueOutOfRange;
  const char* const convert = MQTTValueNotConverted;
  struct TCase {
    const char* Text;
    uint16_t TagType;
    const char* Error;  // null: taken
    Value Expected;
  } cases[] = {
      {"65535", varWord, nullptr, Value(uint16_t(65535))},
      {"0", varWord, nullptr, Value(uint16_t(0))},
      {"70000", varWord, range, {}},
      {"65536", varWord, range, {}},
      {"-1", varWord, range, {}},
      {"1e9", varWord, range, {}},
      {"x", varWord, convert, {}},
      {"", varWord, convert, {}},
      {"-32768", varSmallint, nullptr, Value(int16_t(-32768))},
      {"32768", varSmallint, range, {}},
      {"255", varByte, nullptr, Value(uint8_t(255))},
      {"256", varByte, range, {}},
      {"-129", varShortInt, range, {}},
      {"2147483647", varInteger, nullptr, Value(int32_t(2147483647))},
      {"2147483648", varInteger, range, {}},
      {"x", varInteger, convert, {}},
      {"1,5", varInteger, convert, {}},
      {"4294967296", varLongWord, range, {}},
      {"-1", varUInt64, range, {}},
      {"1e39", varSingle, range, {}},
      {"1.5", varDouble, nullptr, Value(1.5)},
      {"1,5", varDouble, convert, {}},
      {"abc", varOleStr, nullptr, Value("abc")},
  };
  // Decoding text yields a string whatever the tag type; the range and number checks happen only
  // in MQTTValueForTag. "70000" parses but exceeds 65535 for varWord. "1e9" is a number too, so it
  // also gives a range error. "1,5", "x" and "" are not numbers at all.
  for (const TCase& c : cases) {
    const std::string text = c.Text;
    const TBytes payload(text.begin(), text.end());
    const Value decoded = DecodeMQTTPayload(payload.data(), payload.size(), TextFormat(stUTF8, c.TagType));
    if (c.Error) {
      try {
        MQTTValueForTag(decoded, c.TagType);
        ADD_FAILURE() << '"' << c.Text << "\" taken for type " << c.TagType;
      } catch (const EMQTTPayloadError& e) {
        EXPECT_STREQ(e.what(), c.Error) << c.Text << " for type " << c.TagType;
      }
      continue;
    }
    const Value value = MQTTValueForTag(decoded, c.TagType);
    // The type is compared separately, so "65535" must come back as uint16_t and not as a wider
    // integer of equal value.
    EXPECT_EQ(value.VarType(), c.Expected.VarType()) << c.Text;
    EXPECT_TRUE(value == c.Expected) << c.Text << ": " << value.DebugString();
  }
}

// Binary payloads of the right length whose value the tag's type cannot hold.
TEST(MQTTPayload, BinaryValuesAreRefusedUnlessTheyFitTheTagsType) {
  TRuntimeScope scope;
  struct TCase {
    const char* Label;
    uint16_t DataType;
    TBytes Payload;  // least significant byte first
    uint16_t TagType;
    bool Taken;
  } cases[] = {
      {"Int32 70000 to UInt16", varInteger, {0x70, 0x11, 0x01, 0x00}, varWord, false},
      {"Int32 -1 to UInt16", varInteger, {0xFF, 0xFF, 0xFF, 0xFF}, varWord, false},
      {"Int32 65535 to UInt16", varInteger, {0xFF, 0xFF, 0x00, 0x00}, varWord, true},
      {"UInt16 65535 to Int16", varWord, {0xFF, 0xFF}, varSmallint, false},
      {"Int16 -1 to UInt8", varSmallint, {0xFF, 0xFF}, varByte, false},
      {"UInt64 2^63 to Int64", varUInt64, {0, 0, 0, 0, 0, 0, 0, 0x80}, varInt64, false},
      {"Double 1e300 to Single", varDouble, {0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0x7E}, varSingle, false},
      {"Int8 -2 to Int32", varShortInt, {0xFE}, varInteger, true},
  };
  // Payloads are decoded as their own data type first, and MQTTValueForTag then refuses values
  // outside the tag's range instead of wrapping them. Int32 70000 (70 11 01 00) does not fit a
  // Word while 65535 does, and Int8 -2 widens into an Int32.
  for (const TCase& c : cases) {
    const Value decoded = DecodeMQTTPayload(c.Payload.data(), c.Payload.size(), Format(c.DataType, mqttdfLSB, c.TagType));
    if (c.Taken)
      EXPECT_NO_THROW(MQTTValueForTag(decoded, c.TagType)) << c.Label;
    else
      EXPECT_THROW(MQTTValueForTag(decoded, c.TagType), EMQTTPayloadError) << c.Label;
  }
}

TEST(MQTTPayload, EncoderGivesNothingForNullAndValuesThatDoNotConvert) {
  TRuntimeScope scope;
  struct TCase {
    Value Sent;
    uint16_t DataType;
  } cases[] = {
      {Value::Null(), varInteger}, {Value::Null(), varOleStr}, {Value(int32_t(300)), varByte},
      {Value(int32_t(-1)), varWord}, {Value("abc"), varSmallint}, {Value(int32_t(-5)), varUnixTime},
  };
  // No payload means nothing is sent: Null, 300 for a Byte, -1 for a Word, text for a Smallint and
  // a negative Unix time all fail to convert.
  for (const TCase& c : cases)
    EXPECT_FALSE(EncodeMQTTPayload(c.Sent, Format(c.DataType, mqttdfLSB, varInteger)).has_value())
        << c.Sent.DebugString() << " as " << c.DataType;
  // A type outside the table sends an empty payload.
  auto payload = EncodeMQTTPayload(Value(int32_t(5)), Format(varCurrency, mqttdfLSB));
  ASSERT_TRUE(payload.has_value());
  EXPECT_TRUE(payload->empty());
}

TEST(MQTTPayload, TextIsSentInTheTagsEncodingWithoutTerminator) {
  TRuntimeScope scope;
  struct TCase {
    const char* Label;
    Value Sent;
    TMQTTPayloadFormat Format;
    TBytes Expected;
  } cases[] = {
      {"double with 2 points", Value(12.5), TextFormat(stUTF8, varDouble, 2), {'1', '2', '.', '5', '0'}},
      {"single with 0 points rounds half away", Value(2.5f), TextFormat(stASCII, varSingle, 0), {'3'}},
      {"integer tag ignores points", Value(int32_t(-7)), TextFormat(stUTF8, varInteger, 2), {'-', '7'}},
      {"Delta as UTF-8", Value("\xCE\x94"), TextFormat(stUTF8), {0xCE, 0x94}},
      {"Delta as UTF-16", Value("\xCE\x94"), TextFormat(stUnicode), {0x94, 0x03}},
      {"Delta as single byte", Value("\xCE\x94"), TextFormat(stASCII), {'?'}},
      {"Cyrillic as single byte", Value("Да"), TextFormat(stASCII), {0xC4, 0xE0}},
      {"unknown string type is UTF-16", Value("A"), TextFormat(static_cast<TStringType>(9)), {'A', 0}},
      {"empty text", Value(""), TextFormat(stUTF8), {}},
  };
  // 12.5 with 2 points gives "12.50", and 2.5 with 0 points rounds away from zero to "3". An
  // integer tag prints -7 with no decimals. UTF-16 is little-endian, and a character the
  // single-byte form cannot hold becomes '?'. The unknown string type 9 falls back to UTF-16. No
  // terminating zero is added, so empty text gives an empty payload.
  for (const TCase& c : cases) {
    auto payload = EncodeMQTTPayload(c.Sent, c.Format);
    ASSERT_TRUE(payload.has_value()) << c.Label;
    EXPECT_EQ(Hex(*payload), Hex(c.Expected)) << c.Label;
  }
}

TEST(MQTTPayload, ReceivedTextStopsAtTheFirstZeroAndNeverReadsBeyond) {
  struct TCase {
    const char* Label;
    TStringType Type;
    TBytes Payload;
    std::string Expected;
  } cases[] = {
      {"single byte", stASCII, {0xC4, 0xE0, 0, 'x'}, "Да"},
      {"single byte starting with zero", stASCII, {0, 'Y'}, ""},
      {"UTF-8", stUTF8, {0xCE, 0x94, 0, 'x'}, "\xCE\x94"},
      {"broken UTF-8", stUTF8, {'a', 0xFF}, "a\xEF\xBF\xBD"},
      {"UTF-16", stUnicode, {0x94, 0x03, 'A', 0}, "\xCE\x94" "A"},
      {"UTF-16 zero unit", stUnicode, {'A', 0, 0, 0, 'B', 0}, "A"},
      {"UTF-16 odd last byte", stUnicode, {'A', 0, 'B'}, "AB"},
      {"UTF-16 lone surrogate", stUnicode, {0x00, 0xD8}, "\xEF\xBF\xBD"},
      {"empty", stUTF8, {}, ""},
  };
  // Each decoder stops at the first zero unit and never reads past the payload length. In UTF-16 a
  // zero unit needs two zero bytes. An odd final byte is still taken as a character, so the
  // odd-byte case gives "AB". Invalid UTF-8 and a lone surrogate become U+FFFD.
  for (const TCase& c : cases) {
    const Value value = DecodeMQTTPayload(c.Payload.data(), c.Payload.size(), TextFormat(c.Type));
    EXPECT_EQ(value.VarType(), varOleStr) << c.Label;
    EXPECT_EQ(value.AsString(), c.Expected) << c.Label;
  }
}

TEST(MQTTPayload, TextForABooleanTagIsTrueByItsFirstCharacter) {
  struct TCase {
    TStringType Type;
    TBytes Payload;
    bool Expected;
  } cases[] = {
      {stUTF8, {'y', 'e', 's'}, true}, {stUTF8, {'Y'}, true},       {stUTF8, {'T'}, true},
      {stUTF8, {'t', 'r'}, true},      {stUTF8, {'1', '0'}, true},  {stUTF8, {'n', 'o'}, false},
      {stUTF8, {'0'}, false},          {stUTF8, {}, false},         {stUTF8, {' ', '1'}, false},
      {stASCII, {0, 'Y'}, false},      {stASCII, {0xC4, 0xE0}, true}, {stASCII, {0xE4}, true},
      {stUTF8, {0xD0, 0x94}, true},    {stUnicode, {'Y', 0}, true}, {stUnicode, {0xC4, 0x00}, false},
  };
  // Only the very first character decides and no spaces are skipped, so " 1" is false. A leading
  // zero byte in single-byte text leaves the text empty and so false, as is an empty payload.
  for (const TCase& c : cases) {
    const Value value = DecodeMQTTPayload(c.Payload.data(), c.Payload.size(), TextFormat(c.Type, varBoolean));
    EXPECT_EQ(value.VarType(), varBoolean) << Hex(c.Payload);
    EXPECT_EQ(value.AsBoolean(), c.Expected) << Hex(c.Payload);
  }
}

TEST(MQTTMessages, PublishMessageTakesTheTagsValueQosAndRetain) {
  TRuntimeScope scope;
  TSimpleTag tag;
  // Both the tag type and the MQTT type are Smallint, so -2 is sent as two bytes, FF FE in MSB
  // order.
  tag.SetvType(varSmallint);
  tag.SetMQTTDataType(varSmallint);
  tag.SetMQTTDataFormat(mqttdfMSB);
  tag.SetMQTTPUBQOS(2);
  tag.SetMQTTRetain(true);
  tag.SetValue(Value(int32_t(-2)));
  // No topic is passed; the payload, QoS and retain come from the tag alone.
  TPublishMessage message(tag, nullptr);
  ASSERT_TRUE(message.Valid());
  EXPECT_EQ(Hex(message.PayloadBytes()), "FF FE");
  EXPECT_EQ(message.Payloadlen(), 2u);
  EXPECT_EQ(message.Qos(), 2);
  EXPECT_TRUE(message.Retain());
  EXPECT_EQ(&message.Tag(), &tag);

  tag.SetValue(Value::Null());
  EXPECT_FALSE(TPublishMessage(tag, nullptr).Valid()) << "a Null value publishes nothing";
}

TEST(MQTTMessages, ReceivedCopyDecodesForEachTag) {
  TRuntimeScope scope;
  uint8_t bytes[] = {0xFF, 0xFE};
  char topic[] = "plant/level";
  mosquitto_message library{};
  library.mid = 3;
  library.topic = topic;
  library.payload = bytes;
  library.payloadlen = 2;
  library.qos = 1;
  // The message copies the topic and payload out of the library struct, which here lives on the
  // stack.
  TMQTTMessage message(&library);
  bytes[0] = 0;  // the copy is independent of the library's message
  ASSERT_TRUE(message.Valid());
  EXPECT_EQ(message.Topic(), "plant/level");
  EXPECT_EQ(message.Qos(), 1);

  TSimpleTag msb, lsb, wrong;
  msb.SetMQTTDataType(varSmallint);
  msb.SetMQTTDataFormat(mqttdfMSB);
  lsb.SetMQTTDataType(varSmallint);
  lsb.SetMQTTDataFormat(mqttdfLSB);
  wrong.SetMQTTDataType(varInteger);
  // The same bytes FF FE are read per tag: MSB gives 0xFFFE = -2, LSB gives 0xFEFF = -257, and the
  // 4-byte Integer type refuses a 2-byte payload.
  EXPECT_EQ(message.GetValueFromMessage(msb).AsInteger(), -2);
  EXPECT_EQ(message.GetValueFromMessage(lsb).AsInteger(), -257);
  EXPECT_THROW(message.GetValueFromMessage(wrong), EMQTTPayloadError);
  // A null library message yields a message that is not Valid.
  EXPECT_FALSE(TMQTTMessage(nullptr).Valid());
}

}  // namespace
}  // namespace zorvu
