// libFuzzer target: random ASCII packets through the OWEN packet decoding and the answer
// checks, as a device's answer step runs them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/equipment/owen/OwenCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string packet(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> frame;
  std::string error;
  if (zorvu::owen::AsciiToFrame(packet, frame, error) > 0) {
    (void)zorvu::owen::CheckCRC(frame);
    (void)zorvu::owen::PacketSizeCorrect(frame, frame.size() >= 2 ? frame.size() - 2 : 0);
    const std::vector<uint8_t> request = {0x02, 0x10, 0x87, 0x84};
    (void)zorvu::owen::IsPacketsForSameDevice(frame, request, error);
    if (frame.size() > 4) (void)zorvu::owen::GetNetErrorText(frame[4]);
    (void)zorvu::owen::FrameToAscii(frame);
  }
  return 0;
}
