/*
 * Builds the two message objects around the payload codec. A publication reads the tag's current
 * value once and encodes it with that tag's format. A received message copies the library's topic,
 * payload bytes, QoS and retain flag, so it can be decoded later for each tag that subscribes to
 * the topic.
 */
#include "servers/mqtt/MQTTMessages.h"

#include <mosquitto.h>

#include "model/TagsUnit.h"
#include "servers/mqtt/MQTTPayload.h"

namespace zorvu {

TPublishMessage::TPublishMessage(TTag& ATag, TMQTTTopic* ATopic)
    : FTopic(ATopic), FRetain(ATag.MQTTRetain()), FQos(ATag.MQTTPUBQOS()), FTag(ATag) {
  Value value;
  try {
    value = ATag.GetValue();
  } catch (const std::exception&) {
    // A tag that cannot give its value leaves FValid false and the payload empty.
    return;
  }
  if (auto payload = EncodeMQTTPayload(value, TMQTTPayloadFormat::Of(ATag))) {
    FPayload = std::move(*payload);
    FValid = true;
  }
}

TMQTTMessage::TMQTTMessage(const mosquitto_message* AMessage) {
  if (!AMessage) return;
  FMID = AMessage->mid;
  if (AMessage->topic) FTopic = AMessage->topic;
  // A null or zero-length payload leaves FPayload empty, but the message is still valid.
  if (AMessage->payload && AMessage->payloadlen > 0) {
    const auto* bytes = static_cast<const uint8_t*>(AMessage->payload);
    FPayload.assign(bytes, bytes + AMessage->payloadlen);
  }
  FQos = AMessage->qos;
  FRetain = AMessage->retain;
  FValid = true;
}

TMQTTMessage::TMQTTMessage(std::string ATopic, std::vector<uint8_t> APayload, int AQos, bool ARetain)
    : FTopic(std::move(ATopic)), FPayload(std::move(APayload)), FQos(AQos), FRetain(ARetain), FValid(true) {}

Value TMQTTMessage::GetValueFromMessage(const TTag& ATag) const {
  return DecodeMQTTPayload(FPayload.data(), FPayload.size(), TMQTTPayloadFormat::Of(ATag));
}

}  // namespace zorvu
