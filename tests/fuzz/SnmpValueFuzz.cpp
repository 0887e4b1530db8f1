// libFuzzer target: random agent values through the SNMP device's decoders (text, hex,
// DateAndTime, octets, time ticks); the hex text must read back to the same octets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "drivers/equipment/snmp/SnmpCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvu::snmp;
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const std::string hex = DecodeHex(value);
  const auto back = ParseHex(hex);
  if (!back || *back != value) std::abort();
  (void)ParseHex(value);
  (void)DecodeDateAndTime(value);
  (void)DecodeTimeTicks(value);
  (void)DecodeBytes(value);
  return 0;
}
