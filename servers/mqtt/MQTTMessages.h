#pragma once
// One publication (a tag's value as payload) and one received message (a copy of what the
// library delivered, decoded per tag). The payload codec is MQTTPayload.h.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Value.h"

struct mosquitto_message;

namespace zorvu {

class TTag;
class TMQTTTopic;

class TPublishMessage {
 public:
  // Builds the payload from the tag's value; invalid (nothing to send) when the value is
  // Null or does not convert.
  TPublishMessage(TTag& ATag, TMQTTTopic* ATopic);

  bool Valid() const { return FValid; }
  const void* Payload() const { return FPayload.data(); }
  uint32_t Payloadlen() const { return static_cast<uint32_t>(FPayload.size()); }
  const std::vector<uint8_t>& PayloadBytes() const { return FPayload; }
  uint8_t Qos() const { return FQos; }
  bool Retain() const { return FRetain; }
  int MID() const { return FMID; }
  TMQTTTopic* Topic() const { return FTopic; }
  TTag& Tag() const { return FTag; }

 private:
  int FMID = 0;
  TMQTTTopic* FTopic;
  std::vector<uint8_t> FPayload;
  bool FValid = false;
  bool FRetain = false;
  uint8_t FQos = 0;
  TTag& FTag;
};

class TMQTTMessage {
 public:
  // A copy of the library's message (topic as UTF-8, payload bytes); invalid for none.
  explicit TMQTTMessage(const mosquitto_message* AMessage);
  TMQTTMessage(std::string ATopic, std::vector<uint8_t> APayload, int AQos = 0, bool ARetain = false);

  bool Valid() const { return FValid; }
  const std::string& Topic() const { return FTopic; }
  const std::vector<uint8_t>& Payload() const { return FPayload; }
  int Qos() const { return FQos; }
  bool Retain() const { return FRetain; }
  int MID() const { return FMID; }
  // The value the payload carries for that tag (its MQTT data type, byte order and string
  // type); raises EMQTTPayloadError for a payload it cannot take.
  Value GetValueFromMessage(const TTag& ATag) const;

 private:
  std::string FTopic;
  std::vector<uint8_t> FPayload;
  int FMID = 0;
  int FQos = 0;
  bool FRetain = false;
  bool FValid = false;
};

}  // namespace zorvu
