// libFuzzer target: random replies through the Gran answer check and every data decoder,
// as the device's answer step runs them.
#include <cstddef>
#include <cstdint>

#include "drivers/meters2/gran/GranCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvu::gran;
  const uint8_t id = size > 0 ? data[0] : 1;
  const uint8_t command = size > 1 ? static_cast<uint8_t>(data[1] & 0x7F) : 3;
  const uint8_t code = size > 2 ? data[2] : 20;
  const TResponse response = CheckAnswer(data, size, id, command, code);
  (void)CheckGranCRC(data, size);
  const TBytes& d = response.Data;
  for (size_t i = 0; i < 20; ++i) {
    (void)U32At(d, i);
    (void)U16At(d, i);
    (void)FloatAt(d, i);
    (void)EnergyAt(d, i, 1.0, 5.0, 100.0);
  }
  (void)VersionOf(TextOf(d));
  return 0;
}
