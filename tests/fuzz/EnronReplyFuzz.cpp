// libFuzzer target: random replies through the Enron reply checks and the copy into a
// register image at the block's image address, as the device runs them; the first bytes
// also choose a request, which is built.
//
// Input: function selector, flags (bit 0 RTU, bit 1 Modicon), count in points, point
// size, then the reply.
#include <cstddef>
#include <cstdint>

#include "drivers/enron/EnronFrames.h"
#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/ModbusSpace.h"

namespace {

zorvu::TModbusSpace& Image() {
  static zorvu::TModbusSpace image;
  return image;
}

constexpr uint8_t Functions[] = {1, 2, 3, 4, 5, 6, 15, 16};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t cmd = Functions[data[0] % sizeof Functions];
  const bool rtu = (data[1] & 1) != 0;
  const bool modicon = (data[1] & 2) != 0;
  const uint16_t count = static_cast<uint16_t>(1 + data[2]);
  const uint16_t pointSize = static_cast<uint16_t>(1 + data[3] % 8);
  data += 4;
  size -= 4;

  const uint16_t start = 5001;
  const uint16_t address = 8001;
  (void)zorvu::BuildEnronReadPdu(1, cmd, start, count, pointSize, modicon);
  (void)zorvu::BuildEnronWritePdu(1, cmd <= 4 ? 16 : cmd, start, count, pointSize, modicon, data, size);

  const uint16_t id = zorvu::ModbusTcpTransactionId(data, size);
  const zorvu::TEnronReply reply = zorvu::CheckEnronReply(data, size, rtu, id, 1, cmd, count);
  if (reply.Error != zorvu::TEnronReplyError::None || cmd > 4) return 0;
  const int space = cmd - 1;
  uint32_t units = count;
  if (cmd > 2) {
    // A register reply longer than asked is refused as the device refuses it.
    units = static_cast<uint32_t>(reply.DataSize / 2);
    if (units > uint32_t{count} * pointSize) return 0;
  }
  Image().BuffToSpace(address, units, reply.Data, space);
  Image().QualityToSpace(address, units, 192, space);
  (void)zorvu::EnronReplyErrorText(reply.Error);
  return 0;
}
