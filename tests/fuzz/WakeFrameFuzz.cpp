// libFuzzer target: random bytes through the WAKE unstuffing, answer checks and data view,
// and back through stuffing, as the device's answer step runs them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "drivers/flow/wake/WakeCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace wake = zorvu::wake;
  const std::span<const uint8_t> received(data, size);
  if (auto frame = wake::WakeUnstuff(received)) {
    const auto again = wake::WakeStuff(*frame);
    (void)wake::WakeUnstuff(again);
    (void)wake::WakeCRC8(*frame);
  }
  const uint8_t address = size > 1 ? data[1] : 1;
  const uint8_t command = size > 2 ? data[2] : 2;
  const wake::TChecked checked = wake::CheckAnswer(received, address, command);
  if (checked.Ok) (void)wake::FrameData(checked.Frame);
  (void)wake::FrameData(received);
  (void)wake::BuildFrame(address, command, received);
  return 0;
}
