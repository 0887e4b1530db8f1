/*
 * Builds a tag's base MQTT topic according to its naming rule, and computes the path hash that the
 * hash rule appends.
 */
#include "servers/mqtt/MQTTTopics.h"

#include <fmt/format.h>

#include "foundation/CodePages.h"
#include "foundation/TextUtils.h"

namespace zorvu {

// Feeds each UTF-16 unit to FNV-1a low byte first, then high byte; empty text returns the starting
// value unchanged.
uint32_t MQTTPathHash(std::string_view AUtf8) {
  uint32_t hash = 2166136261u;
  for (char16_t unit : Utf8ToUtf16(AUtf8))
    for (uint8_t byte : {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)}) {
      hash ^= byte;
      hash *= 16777619u;
    }
  return hash;
}

std::string MakeMQTTBaseTopic(const TTag& ATag, TMQTTNamingRule ARule, const std::string& ATyped) {
  switch (ARule) {
    case mqttNameFull: {
      const std::string path = ATag.FullPath();
      return Transliterate(path.empty() ? ATag.Name() : path + "." + ATag.Name());
    }
    case mqttNameHash:
      // Example: a hash of 0x1A2B gives "Name_00001A2B", always eight uppercase hex digits,
      // zero-padded.
      return fmt::format("{}_{:08X}", Transliterate(ATag.Name()), MQTTPathHash(ATag.FullPath()));
    default:
      return ATyped.empty() ? Transliterate(ATag.Name()) : ATyped;
  }
}

}  // namespace zorvu
