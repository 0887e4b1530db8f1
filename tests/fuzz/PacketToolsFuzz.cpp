// libFuzzer target: random text into the decode paths of the window's four packet tools, as a
// user pastes it into their fields.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/common/PacketTools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace zorvu::packettools;
  (void)DecodeOwenPacket(text);
  (void)EncodeOwenData(text);
  (void)DecodeIec61107Packet(text);
  (void)CryoHexPacket(text);
  (void)CalcCryoPacket(text);
  (void)CalcBetarPacket(text);
  return 0;
}
