// libFuzzer target: random replies through the IVTM-7M reply test and decoding, as the
// device's reply step runs them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/ivtm/IvtmFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  (void)zorvu::CheckIvtmReply(reply);
  (void)zorvu::IsIvtmGoodAnswer(reply);
  (void)zorvu::DecodeIvtmReply(reply);
  if (size >= 2) (void)zorvu::MakeIvtmRequest(static_cast<uint16_t>(data[0] << 8 | data[1]));
  return 0;
}
