// libFuzzer target: random replies through the VSE byte-sum check and decoding, as the
// meter's answer step runs them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "drivers/flow/vse/VseCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> reply(data, size);
  if (zorvu::vse::CheckVSESum(reply)) (void)zorvu::vse::DecodeAnswer(reply);
  (void)zorvu::vse::DecodeAnswer(reply);
  if (size >= 2) (void)zorvu::vse::MakeRequest(static_cast<uint16_t>(data[0] | data[1] << 8));
  return 0;
}
