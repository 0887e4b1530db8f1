#pragma once
// Enron Modbus frames: requests addressed in points (or, in the Modicon mode, in registers
// from zero) and the checks of a reply, as pure functions of bytes. The RTU and Modbus TCP
// envelopes, the CRC and the transaction counter are the Modbus ones (drivers/modbus/Modbus.h).
//
// Every length is bounded by what was received: a reply whose byte count promises more
// data than came is refused, never read past.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvu {

// Start and count fields of a read request. Modicon off: the start point and the count in
// points. Modicon on: start point - 1, and for functions 3, 4 and 16 the count in
// registers (count x point size).
struct TEnronAddressing {
  uint16_t Start = 0;
  uint16_t Count = 0;
};
TEnronAddressing EnronReadAddressing(uint8_t cmd, uint16_t startPoint, uint16_t count, uint16_t pointSize,
                                     bool modicon);

// The read request PDU: unit, function, start and count (high byte first), 6 bytes.
std::vector<uint8_t> BuildEnronReadPdu(uint8_t unit, uint8_t cmd, uint16_t startPoint, uint16_t count,
                                       uint16_t pointSize, bool modicon);

// The write request PDU of functions 5, 6, 15 and 16 with its payload (missing payload
// bytes are sent as zeros). Raises std::invalid_argument for another function.
std::vector<uint8_t> BuildEnronWritePdu(uint8_t unit, uint8_t cmd, uint16_t startPoint, uint16_t count,
                                        uint16_t pointSize, bool modicon, const uint8_t* payload, size_t payloadSize);

// What went wrong with a reply, in the order the checks run.
enum class TEnronReplyError {
  None,
  Crc,            // RTU: the CRC over the whole reply does not check
  TransactionId,  // TCP: another transaction's identifier
  TooShort,       // TCP: under 9 bytes; RTU: too short for a unit and a function
  Length,         // TCP: the MBAP length exceeds the bytes after the header
  WrongUnit,      // another unit answered
  Exception,      // an exception reply
  WrongFunction,  // not the request's function
  BitCount,       // a bit read whose byte count is not the request's
  DataMissing,    // a byte count beyond the bytes received
};

// The OPC quality a failed check gives: 12 for another unit, an exception and another
// function; 24 for the rest.
uint16_t EnronReplyErrorQuality(TEnronReplyError error);
// The device message of a failed check; "" for those that log nothing (exception, bit count).
const char* EnronReplyErrorText(TEnronReplyError error);

struct TEnronReply {
  TEnronReplyError Error = TEnronReplyError::None;
  uint8_t ExceptionCode = 0;
  // Function 1 to 4: the data bytes after the byte count; Data points into the caller's
  // buffer and DataSize never passes its end.
  const uint8_t* Data = nullptr;
  size_t DataSize = 0;
};

// Checks a reply to a request of `cmd` for `unit` (count in points, as the block has it).
// `rtu` chooses the envelope; `transactionId` is the request's (TCP).
TEnronReply CheckEnronReply(const uint8_t* data, size_t size, bool rtu, uint16_t transactionId, uint8_t unit,
                            uint8_t cmd, uint16_t count);

}  // namespace zorvu
