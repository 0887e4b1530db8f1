#include "drivers/common/Crc16Frame.h"

#include "drivers/modbus/Modbus.h"

namespace zorvu {

size_t FindCrc16FrameLength(const uint8_t* AData, size_t ASize, size_t AExpected) {
  if (!AData || ASize < CRC16_FRAME_MIN_LENGTH) return 0;
  if (AExpected >= CRC16_FRAME_MIN_LENGTH && AExpected <= ASize && AExpected <= 0xFFFF &&
      CheckModbusCRC(AData, static_cast<uint16_t>(AExpected)))
    return AExpected;
  // A running CRC over the whole frame with its CRC is 0 exactly where a prefix checks. The
  // longest is the frame: when a frame's CRC ends in 0, the prefix one byte shorter checks too.
  uint16_t crc = 0xFFFF;
  size_t found = 0;
  for (size_t k = 0; k < ASize; ++k) {
    crc ^= AData[k];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    if (crc == 0 && k + 1 >= CRC16_FRAME_MIN_LENGTH) found = k + 1;
  }
  return found;
}

}  // namespace zorvu
