// libFuzzer target: random received MQTT payloads through the decoder, for every MQTT data
// type, byte order and string type, then on to the tag's type and back through the encoder,
// as a broker would handle a message for a tag and publish the value again. A binary payload
// is taken only at its type's exact length, and a value taken for an integer tag is the
// value received, never a wrapped one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "foundation/Value.h"
#include "servers/mqtt/MQTTPayload.h"

namespace {

// The MQTT data types of the table, and one the table does not know.
constexpr uint16_t kDataTypes[] = {11, 17, 16, 18, 2, 19, 3, 20, 21, 4, 5, 7, 272, 8, 6};
// Tag types worth the conversion after decoding.
constexpr uint16_t kTagTypes[] = {11, 2, 3, 5, 7, 8, 18, 21, 17, 16, 19, 20, 4};

template <size_t N>
uint16_t Pick(const uint16_t (&ATable)[N], uint8_t AByte) {
  return ATable[AByte % N];
}

// The payload length a binary type takes; 0 for text and unknown types.
size_t BinaryLength(uint16_t ADataType) {
  switch (ADataType) {
    case 11: case 17: case 16: return 1;
    case 18: case 2: return 2;
    case 19: case 3: case 4: case 272: return 4;
    case 20: case 21: case 5: case 7: return 8;
    default: return 0;
  }
}

bool IsIntegerType(uint16_t AType) {
  switch (AType) {
    case 2: case 3: case 16: case 17: case 18: case 19: case 20: case 21: return true;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Two leading bytes choose the tag's binding: data type; byte order, string type and the
  // tag's own type.
  zorvu::TMQTTPayloadFormat format;
  format.DataType = Pick(kDataTypes, data[0]);
  format.ByteOrder = static_cast<zorvu::TMQTTDataFormat>(data[1] % 3);
  format.StringType = static_cast<zorvu::TStringType>((data[1] >> 2) % 4);
  format.TagType = Pick(kTagTypes, static_cast<uint8_t>(data[1] >> 4));
  format.Points = static_cast<uint8_t>(data[1] >> 4);
  data += 2;
  size -= 2;

  zorvu::Value decoded;
  try {
    decoded = zorvu::DecodeMQTTPayload(data, size, format);
  } catch (const zorvu::EMQTTPayloadError&) {
    return 0;
  }
  if (const size_t length = BinaryLength(format.DataType); length != 0 && size != length) std::abort();

  zorvu::Value value;
  try {
    value = zorvu::MQTTValueForTag(decoded, format.TagType);
  } catch (const zorvu::EMQTTPayloadError&) {
    return 0;  // refused for this tag, nothing written
  }
  // An integer taken for an integer tag is the integer received.
  if (IsIntegerType(format.TagType) && IsIntegerType(decoded.VarType()) && !(value == decoded)) std::abort();
  (void)zorvu::EncodeMQTTPayload(value, format);
  return 0;
}
