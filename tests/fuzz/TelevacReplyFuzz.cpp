// libFuzzer target: random replies through the Televac answer framing and decoding, as the
// gauges' answer step runs them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/equipment/televac/TelevacCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> reply(data, data + size);
  for (uint8_t start : {zorvu::televac::kStartCC10, zorvu::televac::kStartMX4A}) {
    const zorvu::televac::TChecked checked = zorvu::televac::CheckAnswer(reply, start, 1);
    if (checked.Answer.empty()) continue;
    (void)zorvu::televac::DecodePressure(checked.Answer);
    (void)zorvu::televac::DecodeText(checked.Answer);
    for (unsigned position = 0; position < 5; ++position) (void)zorvu::televac::DecodeFlag(checked.Answer, position);
    (void)zorvu::televac::ErrorAnswerText(checked.Answer[6]);
  }
  return 0;
}
