#pragma once
// Modbus frames: the CRC-16/MODBUS routines, the search for the end of an RTU frame, the
// process-wide transaction counter of Modbus TCP, the texts of exception codes, and the
// codec of the master's requests and replies (RTU, RTU over TCP and Modbus TCP).
//
// Everything here except the transaction counter is a pure function of bytes: no
// device, channel or tag is known here. Decoders bound every length by what was
// received and answer a malformed reply with an error, never by reading past it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvu {

// Function codes the master uses.
constexpr uint8_t MB_READ_COILS = 0x01;
constexpr uint8_t MB_READ_DISCRETE_INPUTS = 0x02;
constexpr uint8_t MB_READ_HOLDING_REGISTERS = 0x03;
constexpr uint8_t MB_READ_INPUT_REGISTERS = 0x04;
constexpr uint8_t MB_WRITE_SINGLE_COIL = 0x05;
constexpr uint8_t MB_WRITE_SINGLE_REGISTER = 0x06;
constexpr uint8_t MB_WRITE_MULTIPLE_COILS = 0x0F;
constexpr uint8_t MB_WRITE_MULTIPLE_REGISTERS = 0x10;
constexpr uint8_t MB_EXCEPTION_FLAG = 0x80;

// A function that reads (1–4), as opposed to one that writes.
constexpr bool IsReadCmd(uint8_t cmd) { return cmd >= MB_READ_COILS && cmd <= MB_READ_INPUT_REGISTERS; }

// Length of the MBAP header before the unit identifier.
constexpr size_t MODBUS_MBAP_SIZE = 6;

// CRC-16/MODBUS of the first `length` bytes; its low byte goes on the wire first. 0 for
// length 0.
uint16_t ModbusCRC16(const uint8_t* data, uint16_t length);
// Stores the CRC of the first n bytes at n (low byte) and n + 1; returns n + 2. The
// buffer must have room for n + 2 bytes.
uint16_t AppendModbusCRC(uint8_t* data, uint16_t n);
// False below 3 bytes; else whether the last two bytes (low first) are the CRC of the rest.
bool CheckModbusCRC(const uint8_t* data, uint16_t length);
// Length (with CRC) of the RTU reply at the start of the buffer, or 0 when there is none.
// For the master's functions (and exception replies) the length is the one the function
// code and byte count imply, and the CRC must check at exactly that length, so stray
// bytes after a good frame, zeros included, are ignored. For any other function code
// it is the shortest prefix of at least 4 bytes that ends in a valid CRC.
uint16_t FindModbusFrameLength(const uint8_t* data, uint16_t length);

// The shared transaction identifier: 0, 1, ..., 0xFFFE, 0, ... (0xFFFF is never issued).
uint16_t NextModbusTransactionId();

// "ILLEGAL DATA ADDRESS (2)", ...; the bare number for codes without a text.
std::string ModbusExceptionText(uint8_t code);

// The process-wide transaction counter (a runtime service).
class TModbusTransactionCounter {
 public:
  uint16_t Next();

 private:
  uint32_t FValue = 0;
};

// ---- Requests ----

// A request PDU with the unit identifier in front: unit, function, start address, then
// by function: 01-04 the quantity; 05 0xFF00 when any of the first two bytes of
// `data` is not 0, else 0x0000; 06 the first two bytes of `data` as they stand;
// 15 the quantity, byte count (count + 7) / 8 and that many bytes of `data`;
// 16 the quantity, byte count 2 * count and that many bytes of `data`.
// Raises std::invalid_argument for another function, a quantity of 0, a quantity
// whose byte count does not fit one byte, or `data` shorter than the request needs.
std::vector<uint8_t> BuildModbusPdu(uint8_t unit, uint8_t cmd, uint16_t start, uint16_t count,
                                    const uint8_t* data = nullptr, size_t dataSize = 0);
// RTU frame: the PDU and its CRC.
std::vector<uint8_t> ModbusRtuFrame(const std::vector<uint8_t>& pdu);
// Modbus TCP frame: the MBAP header (identifier low byte first, protocol 0, length high
// byte first) and the PDU.
std::vector<uint8_t> ModbusTcpFrame(uint16_t transactionId, const std::vector<uint8_t>& pdu);
// The identifier of a TCP frame or reply: bytes 0 and 1, low byte first (0 when shorter).
uint16_t ModbusTcpTransactionId(const uint8_t* data, size_t size);

// ---- Replies ----

// Where each of several Modbus TCP frames sent back to back lies in a buffer (a late reply
// and the awaited one read together). Empty unless the whole buffer is such frames, each
// with protocol 0 and an MBAP length of at least 2 that fits.
struct TModbusFrameSpan {
  size_t Offset = 0;
  size_t Size = 0;
};
std::vector<TModbusFrameSpan> SplitModbusTcpFrames(const uint8_t* data, size_t size);

enum class TModbusReplyError {
  None,
  Crc,            // RTU: no frame with a valid CRC
  TransactionId,  // TCP: another transaction's reply
  TooShort,       // TCP: fewer bytes than a header and a PDU
  Length,         // TCP: the MBAP length exceeds what came
  WrongUnit,      // another unit answered
  Exception,      // the slave answered with an exception code
  WrongFunction,  // the function code is not the request's
  BitCount,       // a read of bits with the wrong byte count
  RegisterCount,  // a read of registers with the wrong byte count
  Malformed,      // a PDU too short for its function, or a function the master never sends
};

// The message the device reports for an error ("" for None and Exception, whose text is
// built with ModbusExceptionText).
const char* ModbusReplyErrorText(TModbusReplyError error);

// A received reply reduced to its PDU (unit identifier first); `Pdu` points into the
// caller's buffer.
struct TModbusUnwrapped {
  TModbusReplyError Error = TModbusReplyError::None;
  const uint8_t* Pdu = nullptr;
  size_t Length = 0;
};

// RTU reply: the frame FindModbusFrameLength finds, without its CRC; with `wholeFrame`,
// all that came, whose last two bytes must be its CRC (no stray bytes after it).
TModbusUnwrapped UnwrapModbusRtuReply(const uint8_t* data, size_t size, bool wholeFrame = false);

// How a Modbus TCP reply's PDU is delimited.
enum class TModbusTcpLength {
  Declared,     // the MBAP length, which must not exceed what came; protocol 0
  AllReceived,  // all that came after the header, whatever the MBAP length says; protocol 0
  // All that came after the header, the MBAP length not exceeding it; any protocol
  // identifier (the Enron devices' reading).
  Bounded,
};
// Modbus TCP reply: the identifier must be `transactionId`, the PDU as `rule` delimits it.
// A PDU shorter than 3 bytes is TooShort.
TModbusUnwrapped UnwrapModbusTcpReply(const uint8_t* data, size_t size, uint16_t transactionId, TModbusTcpLength rule);
// Declared, or with `ignoreLength` AllReceived.
inline TModbusUnwrapped UnwrapModbusTcpReply(const uint8_t* data, size_t size, uint16_t transactionId,
                                             bool ignoreLength) {
  return UnwrapModbusTcpReply(data, size, transactionId,
                              ignoreLength ? TModbusTcpLength::AllReceived : TModbusTcpLength::Declared);
}

// The PDU of a reply checked against its request.
struct TModbusReplyCheck {
  TModbusReplyError Error = TModbusReplyError::None;
  uint8_t ExceptionCode = 0;
  // Read replies: the data bytes (bits packed or registers as received).
  const uint8_t* Data = nullptr;
  size_t DataSize = 0;
};
// Checks unit, function, exception and, for reads, the byte count (which must be what
// the request's count implies and match the PDU length exactly). Write replies are
// accepted on unit and function alone.
TModbusReplyCheck CheckModbusReplyPdu(const uint8_t* pdu, size_t length, uint8_t unit, uint8_t cmd, uint16_t count);

// OPC quality a failed reply gives its block: 24 (communication failure) for framing
// errors, another unit and the gateway exception codes 10 and 11; 12 (device failure)
// for other exception codes, a wrong function and wrong counts.
uint16_t ModbusReplyErrorQuality(TModbusReplyError error, uint8_t exceptionCode);

// The test of a standby channel: the whole reply must check (RTU: CRC over all of it;
// TCP: identifier and, unless `ignoreLength`, MBAP length = size - 6 exactly), come from
// `unit`, and carry `cmd` with or without the exception bit.
bool CheckModbusTestAnswer(const uint8_t* data, size_t size, bool rtu, uint16_t transactionId, bool ignoreLength,
                           uint8_t unit, uint8_t cmd);

}  // namespace zorvu
