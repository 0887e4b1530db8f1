// libFuzzer target: random replies through the cryopump reply checks and every decoder, as
// the pump's answer step runs them.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "drivers/equipment/cryo/CryoCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zorvu::cryo::TReply reply = zorvu::cryo::ParseReply(std::vector<uint8_t>(data, data + size));
  // An empty Text means ParseReply took nothing from the bytes, so no decoder runs.
  if (reply.Text.empty()) return 0;
  const std::string& text = reply.Text;
  // The decoders sit in three separate try blocks, so an exception from one group still lets the
  // later groups run. Within a group, a throw skips that group's remaining decoders.
  try {
    (void)zorvu::cryo::DecodeVersion(text);
    (void)zorvu::cryo::DecodeTemperature(text);
  } catch (const std::exception&) {
  }
  try {
    (void)zorvu::cryo::DecodeMotorFrequency(text);
    (void)zorvu::cryo::DecodeOperatingHours(text);
  } catch (const std::exception&) {
  }
  try {
    (void)zorvu::cryo::DecodeRegenerationCycles(text);
    (void)zorvu::cryo::DecodeParamControl(text);
    (void)zorvu::cryo::DecodeInterlockControl(text);
  } catch (const std::exception&) {
  }
  // The flags are read only when DecodeStatus yields a value, with each index from 0 to 45 asked
  // in turn.
  if (const auto status = zorvu::cryo::DecodeStatus(text))
    for (unsigned i = 0; i < 46; ++i) (void)zorvu::cryo::StatusFlag(*status, i);
  return 0;
}
