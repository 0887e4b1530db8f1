#pragma once
// The Prostar PR6100's side of Modbus as pure functions: the check of a reply, the control
// words of run/stop and setpoint, and the inverter's parameter names.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvu {

// The control registers: the run/stop word, then the setpoint in Hz x 100.
constexpr uint16_t PROSTAR_CONTROL_REGISTER = 0x2000;
constexpr uint16_t PROSTAR_RUN = 18;
constexpr uint16_t PROSTAR_STOP = 1;
// The setpoint register holds 16 bits: 655.35 Hz at most.
constexpr float PROSTAR_MAX_FREQ = 655.35f;

enum class TProstarReplyError {
  None,
  Crc,            // RTU: no valid frame
  TransactionId,  // TCP: another transaction's reply
  Length,         // TCP: the MBAP length is not the bytes after the header
  WrongUnit,      // another unit answered
  Exception,      // an exception reply
  WrongFunction,  // not the request's function
  Malformed,      // a read whose byte count does not fit the request or the reply
};

struct TProstarReply {
  TProstarReplyError Error = TProstarReplyError::None;
  uint8_t ExceptionCode = 0;
  const uint8_t* Data = nullptr;  // read replies: the register bytes, into the caller's buffer
  size_t DataSize = 0;
};

// Checks a reply to a request of `cmd` over `count` registers for `unit`. `rtu` chooses the
// envelope; `transactionId` is the request's (TCP).
TProstarReply CheckProstarReply(const uint8_t* data, size_t size, bool rtu, uint16_t transactionId, uint8_t unit,
                                uint8_t cmd, uint16_t count);
// 24 for the envelope's errors, 12 for the rest.
uint16_t ProstarReplyErrorQuality(TProstarReplyError error);
// The device message of a failed check; "" for an exception.
const char* ProstarReplyErrorText(TProstarReplyError error);

// The two control words for a run flag and a setpoint, and the setpoint they carry.
struct TProstarControl {
  uint16_t Command = PROSTAR_STOP;
  uint16_t Setpoint = 0;  // Hz x 100, truncated
  float Freq = 0;         // the setpoint after clamping to 0 .. 655.35 Hz
  bool Clamped = false;   // the setpoint given was out of range
};
TProstarControl ProstarControlWords(bool ARun, float AFreq);

// "P1.05" below register 0x0D00, "d-05" from there on: the high byte in lower-case hex,
// the low byte as two decimal digits.
std::string ProstarAddressText(uint16_t ARegister);

}  // namespace zorvu
