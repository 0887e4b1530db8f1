// The SPT940 switch command and acknowledgement.
#include "drivers/spt940/Spt940Frames.h"

#include <cstring>

namespace zorvu {

// On RTU framing the command goes out as its bytes alone. On Modbus TCP, ModbusTcpFrame puts it
// behind an MBAP header carrying ATransactionId, which the reply check later matches.
std::vector<uint8_t> Spt940SwitchFrame(bool ARtu, uint16_t ATransactionId) {
  const std::vector<uint8_t> command(std::begin(SPT940_SWITCH_COMMAND), std::end(SPT940_SWITCH_COMMAND));
  return ARtu ? command : ModbusTcpFrame(ATransactionId, command);
}

TSpt940AckCheck CheckSpt940Acknowledgement(const uint8_t* AData, size_t ASize, bool ARtu, uint16_t ATransactionId,
                                           bool AIgnoreLength) {
  TSpt940AckCheck check;
  // A null buffer counts as empty, so on RTU framing it ends as a Length error with Size 0 instead
  // of being read.
  if (!AData) ASize = 0;
  const uint8_t* payload = AData;
  size_t size = ASize;
  if (!ARtu) {
    const TModbusUnwrapped envelope = UnwrapModbusTcpReply(AData, ASize, ATransactionId, AIgnoreLength);
    if (envelope.Error != TModbusReplyError::None) {
      check.Error = TSpt940AckError::Envelope;
      check.EnvelopeError = envelope.Error;
      return check;
    }
    payload = envelope.Pdu;
    size = envelope.Length;
  }
  check.Size = size;
  // The length is checked before the content, so memcmp never reads past a shorter payload.
  if (size != SPT940_ACK_SIZE)
    check.Error = TSpt940AckError::Length;
  else if (std::memcmp(payload, SPT940_ACKNOWLEDGEMENT, SPT940_ACK_SIZE) != 0)
    check.Error = TSpt940AckError::Mismatch;
  return check;
}

}  // namespace zorvu
