#pragma once
// Base topics that the binding editors give a tag by its naming rule. Polling only reads
// the tag's base topic; the composed publish and subscribe topics are the tag's own
// (TTag::UpdateMQTTTopicNames).
#include <cstdint>
#include <string>
#include <string_view>

#include "model/TagsUnit.h"

namespace zorvu {

// mqttNameFull: the tag's full path and name, transliterated (the topic mirrors the device
// and group tree); mqttNameHash: the transliterated name, "_" and the FNV-1a hash of the
// full path; mqttNameManual: ATyped, or the transliterated name when it is empty.
std::string MakeMQTTBaseTopic(const TTag& ATag, TMQTTNamingRule ARule, const std::string& ATyped = std::string());

// 32-bit FNV-1a over the UTF-16 (little-endian) code units of the text.
uint32_t MQTTPathHash(std::string_view AUtf8);

}  // namespace zorvu
