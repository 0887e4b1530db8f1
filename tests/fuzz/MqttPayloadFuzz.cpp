// libFuzzer target: random received MQTT payloads through the decoder, for every MQTT data
// type, byte order and string type, then on to the tag's type and back through the encoder,
// as a broker would handle a message for a tag and publish the value again.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "foundation/Value.h"
#include "servers/mqtt/MQTTPayload.h"

namespace {

// The MQTT data types of the table, and one the table does not know.
constexpr uint16_t kDataTypes[] = {11, 17, 16, 18, 2, 19, 3, 20, 21, 4, 5, 7, 272, 8, 6};
// Tag types worth the conversion after decoding.
constexpr uint16_t kTagTypes[] = {11, 2, 3, 5, 7, 8, 18, 21};

template <size_t N>
uint16_t Pick(const uint16_t (&ATable)[N], uint8_t AByte) {
  return ATable[AByte % N];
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

  zorvu::Value value;
  try {
    value = zorvu::DecodeMQTTPayload(data, size, format);
  } catch (const zorvu::EMQTTPayloadError&) {
    return 0;
  }
  try {
    value = zorvu::VarAsTypeEx(value, format.TagType);
  } catch (const std::exception&) {
    // a value that does not convert to the tag's type is skipped for that tag
  }
  (void)zorvu::EncodeMQTTPayload(value, format);
  return 0;
}
