// libFuzzer target: random answers through the Mercury 230 answer check, every decoder
// (the first bytes choose the request) and the profile record reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/meters/mercury230/Mercury230Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvu;
  if (size < 4) return 0;
  const TMerc230Field field{data[0], data[1], static_cast<uint16_t>(data[2] == 0xFF ? 0xFFFF : data[2]),
                            static_cast<uint8_t>(data[3] & 0x1F), static_cast<uint8_t>(data[3] >> 5)};
  const uint8_t* answer = data + 4;
  const size_t length = size - 4;
  std::vector<size_t> expected{4};
  for (size_t l : Merc230DataLengths(field.Code, field.Param, field.Sub)) expected.push_back(l + 3);
  size_t frame = 0;
  if (Merc230CheckAnswer(answer, length, 1, expected, frame) == TMerc230Check::Ok && frame >= 1) {
    const uint8_t* body = answer + 1;
    const size_t n = frame - 1;
    (void)Merc230StatusText(n ? body[0] : 0);
    (void)Merc230DecodeValue(field, body, n, TMerc230Ratios{2.5, 10}, Merc230Version(body, n));
  }
  // The decoders alone, on data of any length.
  (void)Merc230DecodeValue(field, answer, length, TMerc230Ratios{}, 0x070100);
  for (size_t at = 0; at < length; at += MERC230_RECORD_SIZE) {
    TMerc230Record record;
    (void)Merc230DecodeRecord(answer + at, length - at, record);
  }
  return 0;
}
