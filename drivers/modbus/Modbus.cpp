/*
 * Builds and checks Modbus frames for RTU and TCP. The frame checks rest on a CRC-16 with a
 * compile-time table: reflected polynomial 0xA001, start value 0xFFFF, low byte sent first.
 * BuildModbusPdu makes the unit-plus-function PDU, and ModbusRtuFrame or ModbusTcpFrame wraps it.
 * On the way back, a reply is unwrapped to a PDU pointer, checked against the request by
 * CheckModbusReplyPdu, and its error is mapped to a quality by ModbusReplyErrorQuality. Every
 * unwrapped result points into the caller's buffer, so that buffer must outlive it.
 */
#include "drivers/modbus/Modbus.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

#include "foundation/Runtime.h"
#include "model/Quality.h"

namespace zorvu {

namespace {

// Each entry is the CRC of one byte value after 8 shift steps, so the running CRC can later take a
// whole byte per table lookup.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

// Looks up the table by the low byte of the CRC XORed with the data byte, then folds in the
// remaining high byte shifted down.
inline uint16_t CrcStep(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFF]);
}

// Starts at 0xFFFF; an empty range returns 0xFFFF unchanged.
uint16_t Crc(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) crc = CrcStep(crc, data[i]);
  return crc;
}

bool IsWriteCmd(uint8_t cmd) {
  return cmd == MB_WRITE_SINGLE_COIL || cmd == MB_WRITE_SINGLE_REGISTER || cmd == MB_WRITE_MULTIPLE_COILS ||
         cmd == MB_WRITE_MULTIPLE_REGISTERS;
}

void PutWord(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

}  // namespace

// Unlike the inner Crc, an empty buffer gives 0 here rather than 0xFFFF.
uint16_t ModbusCRC16(const uint8_t* data, uint16_t length) {
  if (length == 0) return 0;
  return Crc(data, length);
}

// The caller must leave two writable bytes after n. The CRC's low byte goes first. Example: with n
// = 6, bytes 6 and 7 are written and 8 is returned.
uint16_t AppendModbusCRC(uint8_t* data, uint16_t n) {
  const uint16_t crc = Crc(data, n);
  data[n] = static_cast<uint8_t>(crc & 0xFF);
  data[n + 1] = static_cast<uint8_t>(crc >> 8);
  return static_cast<uint16_t>(n + 2);
}

bool CheckModbusCRC(const uint8_t* data, uint16_t length) {
  // Anything shorter than one byte plus the two-byte CRC cannot be a frame.
  if (length < 3) return false;
  const uint16_t crc = Crc(data, length - 2);
  return data[length - 2] == (crc & 0xFF) && data[length - 1] == (crc >> 8);
}

// Works out the frame length from the function. An exception frame is 5 bytes: unit, function,
// code and CRC. A read reply is 5 plus its byte count, so a count of 4 gives 9. A write echo is 8.
// The result is 0 while the bytes are still incomplete or the CRC fails. The check relies on this
// CRC running to 0 over data followed by its own CRC.
uint16_t FindModbusFrameLength(const uint8_t* data, uint16_t length) {
  // Unit, function and CRC at the least.
  if (length < 4) return 0;
  const uint8_t cmd = data[1];
  size_t need = 0;
  if (cmd & MB_EXCEPTION_FLAG) {
    need = 5;
  } else if (IsReadCmd(cmd)) {
    need = size_t{5} + data[2];
  } else if (IsWriteCmd(cmd)) {
    need = 8;
  } else {
    // A frame of another protocol that ends in this CRC: the first prefix that checks.
    uint16_t crc = 0xFFFF;
    // For any other function the length is unknown, so the first prefix of at least 4 bytes whose
    // running CRC reaches 0 is taken as the frame.
    for (uint16_t k = 0; k < length; ++k) {
      crc = CrcStep(crc, data[k]);
      if (crc == 0 && k + 1 >= 4) return static_cast<uint16_t>(k + 1);
    }
    return 0;
  }
  if (need > length) return 0;
  return Crc(data, need) == 0 ? static_cast<uint16_t>(need) : 0;
}

uint16_t TModbusTransactionCounter::Next() {
  // Once the value reaches 0xFFFF it is reset to 0 before being handed out, so 0xFFFF itself is
  // never returned.
  if (FValue == 0xFFFF) FValue = 0;
  return static_cast<uint16_t>(FValue++);
}

uint16_t NextModbusTransactionId() { return Runtime().Service<TModbusTransactionCounter>().Next(); }

// Known codes get their name with the number in parentheses, so code 2 gives "ILLEGAL DATA ADDRESS
// (2)". Any other code gives just the number, so 7 gives "7".
std::string ModbusExceptionText(uint8_t code) {
  const char* text = nullptr;
  switch (code) {
    case 1: text = "ILLEGAL FUNCTION (%u)"; break;
    case 2: text = "ILLEGAL DATA ADDRESS (%u)"; break;
    case 3: text = "ILLEGAL DATA VALUE (%u)"; break;
    case 4: text = "SLAVE DEVICE FAILURE (%u)"; break;
    case 5: text = "ACKNOWLEDGE (%u)"; break;
    case 6: text = "SERVER DEVICE BUSY (%u)"; break;
    case 8: text = "MEMORY PARITY ERROR (%u)"; break;
    case 10: text = "GATEWAY PATH UNAVAILABLE (%u)"; break;
    case 11: text = "GATEWAY TARGET DEVICE FAILED TO RESPOND (%u)"; break;
    default: return std::to_string(code);
  }
  std::string result(text);
  result.replace(result.find("%u"), 2, std::to_string(code));
  return result;
}

// The PDU starts with the unit, the function and the start address (high byte first), followed by
// a body that depends on the function. It throws invalid_argument for a zero count, for data that
// is too short or null, and for any function not listed.
std::vector<uint8_t> BuildModbusPdu(uint8_t unit, uint8_t cmd, uint16_t start, uint16_t count, const uint8_t* data,
                                    size_t dataSize) {
  std::vector<uint8_t> pdu{unit, cmd};
  PutWord(pdu, start);
  auto need = [&](size_t n) {
    if (dataSize < n || (n && !data)) throw std::invalid_argument(fmt::format("Modbus function {}: {} data bytes needed", cmd, n));
  };
  switch (cmd) {
    case MB_READ_COILS:
    case MB_READ_DISCRETE_INPUTS:
    case MB_READ_HOLDING_REGISTERS:
    case MB_READ_INPUT_REGISTERS:
      if (count == 0) throw std::invalid_argument("Modbus read of 0 items");
      PutWord(pdu, count);
      break;
    case MB_WRITE_SINGLE_COIL: {
      need(1);
      // A coil counts as on if either of the first two data bytes is non-zero. It is sent as FF00
      // or 0000.
      const bool on = data[0] != 0 || (dataSize > 1 && data[1] != 0);
      pdu.push_back(on ? 0xFF : 0x00);
      pdu.push_back(0x00);
      break;
    }
    case MB_WRITE_SINGLE_REGISTER:
      need(2);
      pdu.insert(pdu.end(), data, data + 2);
      break;
    case MB_WRITE_MULTIPLE_COILS: {
      // One bit per coil, rounded up to whole bytes, so 10 coils take 2 bytes. The byte-count
      // field holds one byte, so at most 2040 coils fit.
      const size_t bytes = (size_t{count} + 7) / 8;
      if (count == 0 || bytes > 0xFF) throw std::invalid_argument("Modbus coil write count out of range");
      need(bytes);
      PutWord(pdu, count);
      pdu.push_back(static_cast<uint8_t>(bytes));
      pdu.insert(pdu.end(), data, data + bytes);
      break;
    }
    case MB_WRITE_MULTIPLE_REGISTERS: {
      // Two bytes per register, so at most 127 registers keep the byte count within 255.
      const size_t bytes = size_t{count} * 2;
      if (count == 0 || bytes > 0xFF) throw std::invalid_argument("Modbus register write count out of range");
      need(bytes);
      PutWord(pdu, count);
      pdu.push_back(static_cast<uint8_t>(bytes));
      pdu.insert(pdu.end(), data, data + bytes);
      break;
    }
    default:
      throw std::invalid_argument(fmt::format("Modbus function {} is not sent by the master", cmd));
  }
  return pdu;
}

std::vector<uint8_t> ModbusRtuFrame(const std::vector<uint8_t>& pdu) {
  std::vector<uint8_t> frame(pdu);
  // The copy grows by two bytes before AppendModbusCRC writes the CRC into them.
  frame.resize(pdu.size() + 2);
  AppendModbusCRC(frame.data(), static_cast<uint16_t>(pdu.size()));
  return frame;
}

std::vector<uint8_t> ModbusTcpFrame(uint16_t transactionId, const std::vector<uint8_t>& pdu) {
  std::vector<uint8_t> frame;
  frame.reserve(MODBUS_MBAP_SIZE + pdu.size());
  // The transaction id is written low byte first, the same order ModbusTcpTransactionId reads. The
  // length field counts the whole PDU, including the unit byte that the PDU starts with.
  frame.push_back(static_cast<uint8_t>(transactionId & 0xFF));
  frame.push_back(static_cast<uint8_t>(transactionId >> 8));
  PutWord(frame, 0);
  PutWord(frame, static_cast<uint16_t>(pdu.size()));
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}

namespace {

// The MBAP protocol identifier (bytes 2 and 3) of a frame of at least a header's length.
bool IsModbusProtocol(const uint8_t* data) { return data[2] == 0 && data[3] == 0; }

}  // namespace

uint16_t ModbusTcpTransactionId(const uint8_t* data, size_t size) {
  // Fewer than 2 bytes give id 0.
  if (size < 2) return 0;
  return static_cast<uint16_t>(data[0] | (data[1] << 8));
}

std::vector<TModbusFrameSpan> SplitModbusTcpFrames(const uint8_t* data, size_t size) {
  std::vector<TModbusFrameSpan> frames;
  size_t at = 0;
  while (at < size) {
    // Every frame needs a full header, at least 2 bytes after it, and protocol id 0. One bad frame
    // makes the whole result empty rather than partial.
    if (size - at < MODBUS_MBAP_SIZE + 2 || data[at + 2] != 0 || data[at + 3] != 0) return {};
    const size_t length = static_cast<size_t>((data[at + 4] << 8) | data[at + 5]);
    if (length < 2 || length > size - at - MODBUS_MBAP_SIZE) return {};
    // Each span is the frame's offset and its full size: the header plus the declared length.
    frames.push_back({at, MODBUS_MBAP_SIZE + length});
    at += MODBUS_MBAP_SIZE + length;
  }
  return frames;
}

const char* ModbusReplyErrorText(TModbusReplyError error) {
  switch (error) {
    case TModbusReplyError::Crc: return "Несовпадение контрольной суммы!";
    case TModbusReplyError::TransactionId: return "Несовпадение идентификаторов Modbus TCP пакетов!";
    case TModbusReplyError::TooShort: return "Слишком маленький пакет с данными!";
    case TModbusReplyError::Length: return "Несоответствие размера данных размеру в Modbus TCP пакете!";
    case TModbusReplyError::WrongUnit: return "Пришел ответ от устройства с другим номером!";
    case TModbusReplyError::WrongFunction: return "Несовпадение команд в запросе и ответе!";
    case TModbusReplyError::BitCount: return "Несовпадение количества бит в ответе.";
    case TModbusReplyError::RegisterCount: return "Несовпадение количества регистров в ответе.";
    case TModbusReplyError::None:
    case TModbusReplyError::Exception:
    case TModbusReplyError::Malformed: break;
  }
  // None, Exception and Malformed have no text here and give an empty string.
  return "";
}

TModbusUnwrapped UnwrapModbusRtuReply(const uint8_t* data, size_t size, bool wholeFrame) {
  TModbusUnwrapped result;
  uint16_t length = 0;
  // Without wholeFrame the frame is located at the start of the buffer and any bytes after it are
  // ignored. With wholeFrame the entire buffer must pass the CRC. Either failure is reported as a
  // Crc error.
  if (!wholeFrame)
    length = FindModbusFrameLength(data, static_cast<uint16_t>(std::min<size_t>(size, 0xFFFF)));
  else if (size <= 0xFFFF && CheckModbusCRC(data, static_cast<uint16_t>(size)))
    length = static_cast<uint16_t>(size);
  if (length == 0) {
    result.Error = TModbusReplyError::Crc;
    return result;
  }
  result.Pdu = data;
  // The PDU pointer aims into the caller's buffer; the length drops the two CRC bytes.
  result.Length = length - 2u;
  return result;
}

TModbusUnwrapped UnwrapModbusTcpReply(const uint8_t* data, size_t size, uint16_t transactionId, TModbusTcpLength rule) {
  TModbusUnwrapped result;
  if (size < 2) {
    result.Error = TModbusReplyError::TooShort;
    return result;
  }
  // The id is compared before the full-length check, so a 2-byte fragment with the wrong id is
  // reported as TransactionId, not TooShort.
  if (ModbusTcpTransactionId(data, size) != transactionId) {
    result.Error = TModbusReplyError::TransactionId;
    return result;
  }
  if (size < MODBUS_MBAP_SIZE + 3) {
    result.Error = TModbusReplyError::TooShort;
    return result;
  }
  // A frame of another protocol is no reply to our request, whatever its identifier.
  if (rule != TModbusTcpLength::Bounded && !IsModbusProtocol(data)) {
    result.Error = TModbusReplyError::TransactionId;
    return result;
  }
  size_t length = size - MODBUS_MBAP_SIZE;
  // Every rule except AllReceived requires the declared length to fit in what arrived. Only
  // Declared then cuts the PDU to the declared length; the others keep every byte received.
  if (rule != TModbusTcpLength::AllReceived) {
    const size_t declared = static_cast<size_t>((data[4] << 8) | data[5]);
    if (declared > length) {
      result.Error = TModbusReplyError::Length;
      return result;
    }
    if (rule == TModbusTcpLength::Declared) length = declared;
  }
  // Unit, function and one byte: the shortest reply (an exception) the master reads.
  if (length < 3) {
    result.Error = TModbusReplyError::TooShort;
    return result;
  }
  result.Pdu = data + MODBUS_MBAP_SIZE;
  result.Length = length;
  return result;
}

// Checks the unit, the exception flag, the function, and the byte count against the requested
// count. Example: a read of 10 coils needs a byte count of 2 and a PDU length of 5; a read of 3
// registers needs 6 and 9. Write replies pass with no Data.
TModbusReplyCheck CheckModbusReplyPdu(const uint8_t* pdu, size_t length, uint8_t unit, uint8_t cmd, uint16_t count) {
  TModbusReplyCheck result;
  auto fail = [&](TModbusReplyError error) {
    result.Error = error;
    return result;
  };
  if (length < 2) return fail(TModbusReplyError::Malformed);
  if (pdu[0] != unit) return fail(TModbusReplyError::WrongUnit);
  // Exceptions are recognised before the function is compared, so an exception reply is reported
  // as such even though its function byte carries the flag.
  if (pdu[1] & MB_EXCEPTION_FLAG) {
    if (length < 3) return fail(TModbusReplyError::Malformed);
    result.ExceptionCode = pdu[2];
    return fail(TModbusReplyError::Exception);
  }
  if (pdu[1] != cmd) return fail(TModbusReplyError::WrongFunction);
  switch (cmd) {
    case MB_READ_COILS:
    case MB_READ_DISCRETE_INPUTS:
      if (length < 3 || length != size_t{pdu[2]} + 3 || pdu[2] != (size_t{count} + 7) / 8)
        return fail(TModbusReplyError::BitCount);
      break;
    case MB_READ_HOLDING_REGISTERS:
    case MB_READ_INPUT_REGISTERS:
      // An odd byte count is no whole number of registers: refused, not rounded down.
      if (length < 3 || length != size_t{pdu[2]} + 3 || pdu[2] != size_t{count} * 2)
        return fail(TModbusReplyError::RegisterCount);
      break;
    default:
      if (IsWriteCmd(cmd)) return result;
      return fail(TModbusReplyError::Malformed);
  }
  // Data points just past the byte count inside the caller's PDU.
  result.Data = pdu + 3;
  result.DataSize = pdu[2];
  return result;
}

// Transport problems (CRC, id, short frame, length, wrong unit) and exception codes 10 and 11 map
// to a communication failure. Other exceptions and every content mismatch map to a device failure.
uint16_t ModbusReplyErrorQuality(TModbusReplyError error, uint8_t exceptionCode) {
  switch (error) {
    case TModbusReplyError::None: return QualityGood;
    case TModbusReplyError::Crc:
    case TModbusReplyError::TransactionId:
    case TModbusReplyError::TooShort:
    case TModbusReplyError::Length:
    case TModbusReplyError::WrongUnit: return QualityCommFailure;
    case TModbusReplyError::Exception:
      return (exceptionCode == 10 || exceptionCode == 11) ? QualityCommFailure : QualityDeviceFailure;
    case TModbusReplyError::WrongFunction:
    case TModbusReplyError::BitCount:
    case TModbusReplyError::RegisterCount:
    case TModbusReplyError::Malformed: break;
  }
  return QualityDeviceFailure;
}

bool CheckModbusTestAnswer(const uint8_t* data, size_t size, bool rtu, uint16_t transactionId, bool ignoreLength,
                           uint8_t unit, uint8_t cmd) {
  const uint8_t* pdu = nullptr;
  if (rtu) {
    // CheckModbusCRC demands at least 3 bytes, so the unit and function bytes read below exist.
    if (size > 0xFFFF || !CheckModbusCRC(data, static_cast<uint16_t>(size))) return false;
    pdu = data;
  } else {
    if (size < MODBUS_MBAP_SIZE + 2) return false;
    if (ModbusTcpTransactionId(data, size) != transactionId || !IsModbusProtocol(data)) return false;
    if (!ignoreLength && static_cast<size_t>((data[4] << 8) | data[5]) != size - MODBUS_MBAP_SIZE) return false;
    pdu = data + MODBUS_MBAP_SIZE;
  }
  // The exception bit is masked off, so an exception reply to the test command still counts as an
  // answer from the right unit.
  return pdu[0] == unit && (pdu[1] & 0x7F) == cmd;
}

}  // namespace zorvu
