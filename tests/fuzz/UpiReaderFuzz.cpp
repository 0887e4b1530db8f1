// libFuzzer target: random configuration replies through the counter reader's record
// parsing (0xD0 information, 0xD1 types, 0xD2 meters, 0xD3 channels) after the reply check.
#include <cstddef>
#include <cstdint>

#include "drivers/meters2/upi/UpiCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvu::upi;
  const TBytes reply(data, data + size);
  const uint16_t code = size >= 4 ? static_cast<uint16_t>(data[size - 4] | data[size - 3] << 8) : 1;
  for (uint16_t function : {fnInfo, fnTypes, fnCounters, fnChannels}) (void)CheckPacket(reply, 1, function, code);
  (void)DecodeUspdInfo(reply);
  (void)DecodeTypes(reply);
  (void)DecodeCounters(reply);
  (void)DecodeChannels(reply);
  for (size_t record : {TypeRecordLength, CounterRecordLength, ChannelRecordLength}) (void)RecordsFit(size, record);
  return 0;
}
