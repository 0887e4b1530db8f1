// libFuzzer target: random replies through the UPI reply check, the data-size check and
// every decoder of the device's replies, as the device's answer step runs them.
#include <cstddef>
#include <cstdint>

#include "drivers/meters2/upi/UpiCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvu::upi;
  const uint8_t address = size > 1 ? data[1] : 1;
  const uint16_t function = size > 5 ? static_cast<uint16_t>(data[4] << 8 | data[5]) : fnInfo;
  const uint16_t code = size >= 4 ? static_cast<uint16_t>(data[size - 4] | data[size - 3] << 8) : 1;
  const TResponse response = CheckPacket(data, size, address, function, code);
  (void)CheckCRC(data, size);
  for (bool exact : {false, true}) (void)CheckDataSize(response, InfoDataLength, exact);
  const TBytes& d = response.Data;
  (void)DecodeInfo(d);
  (void)DecodeClock(d);
  (void)DecodeFloats(d);
  (void)DecodeSinceReset(d);
  // The decoders also take whatever bytes come, unchecked.
  const TBytes raw(data, data + size);
  (void)DecodeInfo(raw);
  (void)DecodeClock(raw);
  (void)DecodeFloats(raw);
  (void)DecodeSinceReset(raw);
  return 0;
}
