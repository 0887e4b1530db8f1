#pragma once
// MQTT payload codec: a tag value to payload bytes and back, for every MQTT data type in
// both byte orders, and text in the single-byte code page, UTF-8 or UTF-16. A pure
// function of its inputs: the broker and the fuzz target call it the same way.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "model/TagsUnit.h"

namespace zorvu {

// What the codec needs of a tag's binding.
struct TMQTTPayloadFormat {
  uint16_t DataType = varOleStr;  // the MQTT data type code
  TMQTTDataFormat ByteOrder = mqttdfLSB;
  TStringType StringType = stUTF8;
  uint8_t Points = 6;              // decimals of a floating-point tag sent as text
  uint16_t TagType = varOleStr;    // the tag's own data type

  static TMQTTPayloadFormat Of(const TTag& ATag);
};

// A payload the decoder cannot take; the message is "Invalid data payloadlen" or
// "Invalid data type", or, for a value the tag's type cannot hold, one of the
// MQTTValue* texts below.
class EMQTTPayloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The payload of a value; none for Null or a value that does not convert. A data type
// the table does not know gives the empty payload.
std::optional<std::vector<uint8_t>> EncodeMQTTPayload(const Value& AValue, const TMQTTPayloadFormat& AFormat);

// The value a received payload carries for a tag of that format (before the conversion
// to the tag's own type). Raises EMQTTPayloadError.
Value DecodeMQTTPayload(const uint8_t* AData, size_t ALength, const TMQTTPayloadFormat& AFormat);

extern const char* const MQTTValueOutOfRange;
extern const char* const MQTTValueNotConverted;

// The decoded value converted to the type the tag takes it as (ATagType: the tag's own
// type, or Double for a scaled tag). A value that does not fit is refused, never wrapped
// ("70000" or "-1" for a UInt16); text that is no number of that type ("x", "1,5") is
// refused too. A tag of no fixed type takes the value as it is. Raises EMQTTPayloadError.
Value MQTTValueForTag(const Value& ADecoded, uint16_t ATagType);

// The text of a Boolean tag: true when its first character is 1, T, t, Y, y, or the
// Cyrillic Д/д ("Да").
bool MQTTTextIsTrue(const std::string& AText);

}  // namespace zorvu
