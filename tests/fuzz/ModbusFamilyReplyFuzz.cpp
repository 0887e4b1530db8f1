// libFuzzer target: random replies through the checks of the Modbus-family kinds, as their
// devices run them: the SPT940's acknowledgement check, the Prostar PR6100's answer check
// (with the copy of the register data it allows) and the Omni's reserve-channel probe check.
//
// Input: selector (0 SPT940, 1 Prostar, 2 Omni probe), flags (bit 0 RTU, bit 1 ignore the
// MBAP length), function selector, count, then the reply.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "drivers/modbus/Modbus.h"
#include "drivers/prostar/ProstarFrames.h"
#include "drivers/spt940/Spt940Frames.h"

namespace {

constexpr uint8_t Functions[] = {3, 4, 6, 16};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t kind = data[0] % 3;
  const bool rtu = (data[1] & 1) != 0;
  const bool ignoreLength = (data[1] & 2) != 0;
  const uint8_t cmd = Functions[data[2] % sizeof Functions];
  const uint16_t count = static_cast<uint16_t>(1 + data[3] % 125);
  data += 4;
  size -= 4;
  const uint16_t id = zorvu::ModbusTcpTransactionId(data, size);
  switch (kind) {
    case 0: {
      const zorvu::TSpt940AckCheck check = zorvu::CheckSpt940Acknowledgement(data, size, rtu, id, ignoreLength);
      if (check.Error == zorvu::TSpt940AckError::Envelope) (void)zorvu::ModbusReplyErrorText(check.EnvelopeError);
      break;
    }
    case 1: {
      const zorvu::TProstarReply reply = zorvu::CheckProstarReply(data, size, rtu, id, 1, cmd, count);
      if (reply.Data) {
        uint8_t registers[250];
        std::memcpy(registers, reply.Data, reply.DataSize);  // never more than the count asked
      }
      (void)zorvu::ProstarReplyErrorText(reply.Error);
      break;
    }
    default: (void)zorvu::CheckModbusTestAnswer(data, size, rtu, id, false, 1, 3); break;
  }
  return 0;
}
