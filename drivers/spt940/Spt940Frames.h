#pragma once
// The SPT940's switch into Modbus mode as pure functions of bytes: the fixed command, its
// framing (raw on RTU framing, behind an MBAP header on Modbus TCP) and the check of the
// meter's fixed acknowledgement.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/modbus/Modbus.h"

namespace zorvu {

constexpr uint8_t SPT940_SWITCH_COMMAND[] = {0x10, 0xFF, 0x71, 0x00, 0x00, 0x00, 0x00, 0x8F, 0x16};
constexpr uint8_t SPT940_ACKNOWLEDGEMENT[] = {0x10, 0xFF, 0x71, 0x8F, 0x16};
constexpr size_t SPT940_ACK_SIZE = sizeof SPT940_ACKNOWLEDGEMENT;

// The command as sent: the 9 bytes as they are (no CRC) on RTU framing; else the MBAP
// header (identifier, protocol 0, length 9) and the 9 bytes, 15 in all.
std::vector<uint8_t> Spt940SwitchFrame(bool ARtu, uint16_t ATransactionId);

enum class TSpt940AckError {
  None,
  Envelope,  // Modbus TCP: the MBAP header does not check (EnvelopeError says how)
  Length,    // not 5 bytes
  Mismatch,  // 5 bytes, but not the acknowledgement
};

struct TSpt940AckCheck {
  TSpt940AckError Error = TSpt940AckError::None;
  TModbusReplyError EnvelopeError = TModbusReplyError::None;
  size_t Size = 0;  // the payload's size (the reply itself on RTU framing)
};

// The reply to the command: taken as it is on RTU framing, else after the MBAP check
// against the request's identifier (its length bounding the payload unless AIgnoreLength).
TSpt940AckCheck CheckSpt940Acknowledgement(const uint8_t* AData, size_t ASize, bool ARtu, uint16_t ATransactionId,
                                           bool AIgnoreLength);

}  // namespace zorvu
