/*
 * Puts the SPT940's switch step in front of the Modbus simulator: until the fixed command comes,
 * every request goes unanswered; once it is acknowledged, answers come from TModbusSim. FSwitched
 * is atomic because tests read and set it from their own thread.
 */
#include "Spt940Sim.h"

namespace zorvu::sim {

namespace {

const std::string kCommand("\x10\xFF\x71\x00\x00\x00\x00\x8F\x16", 9);
const std::string kAck("\x10\xFF\x71\x8F\x16", 5);

}  // namespace

size_t TSpt940Sim::RequestLength(std::string_view ABytes) const {
  // On RTU framing the command has no CRC and no Modbus function: its own 9 bytes.
  if (FFraming == TModbusFraming::Rtu && ABytes.size() >= 2 && static_cast<uint8_t>(ABytes[0]) == 0x10 &&
      static_cast<uint8_t>(ABytes[1]) == 0xFF)
    return kCommand.size();
  return TModbusSim::RequestLength(ABytes);
}

std::string TSpt940Sim::Answer(std::string_view ARequest) {
  if (FFraming == TModbusFraming::Rtu && ARequest == kCommand) {
    FSwitched = true;
    return kAck;
  }
  // 15 bytes are a 6-byte MBAP header followed by the 9-byte command.
  if (FFraming == TModbusFraming::Tcp && ARequest.size() == 15 && ARequest.substr(6) == kCommand) {
    FSwitched = true;
    // This keeps the request's transaction id, then writes protocol 0 and length 5, which is the
    // acknowledgement's size.
    return std::string(ARequest.substr(0, 2)) + std::string("\0\0\0\x05", 4) + kAck;
  }
  return FSwitched ? TModbusSim::Answer(ARequest) : std::string();
}

}  // namespace zorvu::sim
