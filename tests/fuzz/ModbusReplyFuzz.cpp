// libFuzzer target: random replies through the Modbus reply checks and decoding, as the
// device would run them (RTU and TCP unwrap, PDU check, decoding into a register image,
// the standby-channel test, glued TCP frames split apart).
#include <cstddef>
#include <cstdint>

#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/ModbusSpace.h"

namespace {

zorvu::TModbusSpace& Image() {
  static zorvu::TModbusSpace image;
  return image;
}

void Decode(const zorvu::TModbusUnwrapped& reply, uint8_t cmd, uint16_t start, uint16_t count) {
  if (reply.Error != zorvu::TModbusReplyError::None) return;
  const auto check = zorvu::CheckModbusReplyPdu(reply.Pdu, reply.Length, 1, cmd, count);
  if (check.Error != zorvu::TModbusReplyError::None) return;
  if (cmd >= 1 && cmd <= 4) {
    Image().BuffToSpace(start, count, check.Data, cmd - 1);
    Image().QualityToSpace(start, count, 192, cmd - 1);
    (void)Image().StringFromSpace(start, count, cmd - 1, zorvu::mf_10, zorvu::mstUnicode);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // The first bytes choose the request the reply is checked against.
  const uint8_t cmd = static_cast<uint8_t>(1 + data[0] % 4);
  const uint16_t start = static_cast<uint16_t>(data[1] << 8 | data[2]);
  const uint16_t count = static_cast<uint16_t>(1 + data[3] % (cmd <= 2 ? 2000 : 125));
  if (start + count - 1 > 0xFFFF) return 0;
  data += 4;
  size -= 4;

  Decode(zorvu::UnwrapModbusRtuReply(data, size), cmd, start, count);
  const uint16_t id = zorvu::ModbusTcpTransactionId(data, size);
  Decode(zorvu::UnwrapModbusTcpReply(data, size, id, false), cmd, start, count);
  Decode(zorvu::UnwrapModbusTcpReply(data, size, id, true), cmd, start, count);
  // Frames read together, each through the TCP unwrap as the pool hands them on.
  for (const zorvu::TModbusFrameSpan& frame : zorvu::SplitModbusTcpFrames(data, size)) {
    if (frame.Offset + frame.Size > size) __builtin_trap();
    const uint8_t* bytes = data + frame.Offset;
    Decode(zorvu::UnwrapModbusTcpReply(bytes, frame.Size, zorvu::ModbusTcpTransactionId(bytes, frame.Size), false), cmd,
           start, count);
  }
  (void)zorvu::FindModbusFrameLength(data, static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size));
  (void)zorvu::CheckModbusTestAnswer(data, size, true, 0, false, 1, cmd);
  (void)zorvu::CheckModbusTestAnswer(data, size, false, id, false, 1, cmd);
  return 0;
}
