// Enron Modbus requests and reply checks.
#include "drivers/enron/EnronFrames.h"

#include <stdexcept>

#include "drivers/modbus/Modbus.h"
#include "model/Quality.h"

namespace zorvu {

namespace {

// Writes the word high byte first, as every Modbus field is sent; for example, 0x1234 goes out as
// 0x12 then 0x34.
void PutWord(std::vector<uint8_t>& AOut, uint16_t AValue) {
  AOut.push_back(static_cast<uint8_t>(AValue >> 8));
  AOut.push_back(static_cast<uint8_t>(AValue & 0xFF));
}

// These are the functions whose count field the Modicon mode scales from points to registers. Coil
// and discrete input reads keep their count in bits.
bool CountsRegisters(uint8_t ACmd) {
  return ACmd == MB_READ_HOLDING_REGISTERS || ACmd == MB_READ_INPUT_REGISTERS || ACmd == MB_WRITE_MULTIPLE_REGISTERS;
}

// Gives the number of bytes that hold ACount bits, rounded up: 9 bits need 2 bytes, 16 bits need 2
// and 0 bits need 0.
uint32_t BitBytes(uint32_t ACount) { return ACount / 8 + (ACount % 8 != 0 ? 1 : 0); }

// The reply carries only the error, with no data and an exception code of 0.
TEnronReply Fail(TEnronReplyError AError) {
  TEnronReply reply;
  reply.Error = AError;
  return reply;
}

// The unwrap fails only with these four.
TEnronReplyError EnvelopeError(TModbusReplyError AError) {
  // Each envelope error other than the three named here is reported as TooShort.
  switch (AError) {
    case TModbusReplyError::Crc: return TEnronReplyError::Crc;
    case TModbusReplyError::TransactionId: return TEnronReplyError::TransactionId;
    case TModbusReplyError::Length: return TEnronReplyError::Length;
    default: return TEnronReplyError::TooShort;
  }
}

}  // namespace

TEnronAddressing EnronReadAddressing(uint8_t cmd, uint16_t startPoint, uint16_t count, uint16_t pointSize,
                                     bool modicon) {
  TEnronAddressing result;
  // Outside the Modicon mode, the request carries the point number and the count in points
  // unchanged.
  if (!modicon) {
    result.Start = startPoint;
    result.Count = count;
    return result;
  }
  // The Modicon start is zero-based, so point 1 is sent as 0.
  result.Start = static_cast<uint16_t>(startPoint - 1);
  // For example, 5 points of size 2 read with function 3 give a count of 10; a coil read of 5
  // stays at 5.
  result.Count = CountsRegisters(cmd) ? static_cast<uint16_t>(uint32_t{count} * pointSize) : count;
  return result;
}

std::vector<uint8_t> BuildEnronReadPdu(uint8_t unit, uint8_t cmd, uint16_t startPoint, uint16_t count,
                                       uint16_t pointSize, bool modicon) {
  const TEnronAddressing fields = EnronReadAddressing(cmd, startPoint, count, pointSize, modicon);
  std::vector<uint8_t> pdu{unit, cmd};
  PutWord(pdu, fields.Start);
  PutWord(pdu, fields.Count);
  return pdu;
}

std::vector<uint8_t> BuildEnronWritePdu(uint8_t unit, uint8_t cmd, uint16_t startPoint, uint16_t count,
                                        uint16_t pointSize, bool modicon, const uint8_t* payload, size_t payloadSize) {
  // A null payload, or an index past its end, reads as 0, so a short payload is padded with zero
  // bytes.
  auto byteAt = [&](size_t AIndex) -> uint8_t { return payload && AIndex < payloadSize ? payload[AIndex] : 0; };
  // The start follows the same rule as for reads; each function below builds its own count field.
  const uint16_t start = modicon ? static_cast<uint16_t>(startPoint - 1) : startPoint;
  std::vector<uint8_t> pdu{unit, cmd};
  PutWord(pdu, start);
  switch (cmd) {
    case MB_WRITE_SINGLE_COIL: {
      // The coil is on if either of the first two payload bytes is non-zero, and is sent as FF 00
      // or 00 00.
      const bool on = byteAt(0) != 0 || byteAt(1) != 0;
      pdu.push_back(on ? 0xFF : 0x00);
      pdu.push_back(0x00);
      return pdu;
    }
    case MB_WRITE_SINGLE_REGISTER:
      // The two payload bytes are sent in the order given, so the payload must already be high
      // byte first.
      pdu.push_back(byteAt(0));
      pdu.push_back(byteAt(1));
      return pdu;
    case MB_WRITE_MULTIPLE_COILS: {
      // The count is in bits. The byte count has to fit in one byte, so more than 2040 bits raise
      // std::invalid_argument.
      PutWord(pdu, count);
      const uint32_t bytes = BitBytes(count);
      if (bytes > 0xFF) throw std::invalid_argument("Слишком много бит в блоке записи");
      pdu.push_back(static_cast<uint8_t>(bytes));
      for (uint32_t i = 0; i < bytes; ++i) pdu.push_back(byteAt(i));
      return pdu;
    }
    case MB_WRITE_MULTIPLE_REGISTERS: {
      // For example, 3 points of size 2 make 6 registers and 12 data bytes. The count field holds
      // 6 in the Modicon mode and 3 otherwise. The byte count is kept to its low byte, and that
      // many payload bytes follow.
      const uint32_t registers = uint32_t{count} * pointSize;
      const uint32_t bytes = (registers * 2) & 0xFF;
      PutWord(pdu, modicon ? static_cast<uint16_t>(registers) : count);
      pdu.push_back(static_cast<uint8_t>(bytes));
      for (uint32_t i = 0; i < bytes; ++i) pdu.push_back(byteAt(i));
      return pdu;
    }
    default: throw std::invalid_argument("Неподдерживаемая функция записи " + std::to_string(cmd));
  }
}

uint16_t EnronReplyErrorQuality(TEnronReplyError error) {
  // Another unit, an exception or another function give device failure; envelope, length and data
  // errors give communication failure.
  switch (error) {
    case TEnronReplyError::WrongUnit:
    case TEnronReplyError::Exception:
    case TEnronReplyError::WrongFunction: return QualityDeviceFailure;
    default: return QualityCommFailure;
  }
}

const char* EnronReplyErrorText(TEnronReplyError error) {
  // Exception and BitCount fall to the default and return "", so nothing is logged for them.
  switch (error) {
    case TEnronReplyError::Crc: return "Несовпадение контрольной суммы!";
    case TEnronReplyError::TransactionId: return "Несовпадение идентификаторов Modbus TCP пакетов!";
    case TEnronReplyError::TooShort: return "Слишком маленький пакет с данными!";
    case TEnronReplyError::Length: return "Несоответствие размера данных размеру в Modbus TCP пакете";
    case TEnronReplyError::WrongUnit: return "Пришел ответ от устройства с другим номером";
    case TEnronReplyError::WrongFunction: return "Несовпадение команд в запросе и ответе";
    case TEnronReplyError::DataMissing: return "Несовпадение количества регистров в ответе.";
    default: return "";
  }
}

TEnronReply CheckEnronReply(const uint8_t* data, size_t size, bool rtu, uint16_t transactionId, uint8_t unit,
                            uint8_t cmd, uint16_t count) {
  // Null data is unwrapped as zero bytes, so the envelope check reports the error instead of
  // reading the buffer.
  if (!data) size = 0;
  const TModbusUnwrapped envelope = rtu ? UnwrapModbusRtuReply(data, size, true)
                                        : UnwrapModbusTcpReply(data, size, transactionId, TModbusTcpLength::Bounded);
  if (envelope.Error != TModbusReplyError::None) return Fail(EnvelopeError(envelope.Error));
  const uint8_t* pdu = envelope.Pdu;
  const size_t length = envelope.Length;
  // Both the unit byte and the function byte must be present before either one is compared.
  if (length < 2) return Fail(TEnronReplyError::TooShort);
  if (pdu[0] != unit) return Fail(TEnronReplyError::WrongUnit);
  // The exception flag is checked before the function is compared, because an exception reply
  // carries the function with this flag set. The exception code is the third byte, or 0 if that
  // byte is missing.
  if (pdu[1] & MB_EXCEPTION_FLAG) {
    TEnronReply reply = Fail(TEnronReplyError::Exception);
    reply.ExceptionCode = length > 2 ? pdu[2] : 0;
    return reply;
  }
  if (pdu[1] != cmd) return Fail(TEnronReplyError::WrongFunction);
  TEnronReply reply;
  switch (cmd) {
    case MB_READ_COILS:
    case MB_READ_DISCRETE_INPUTS:
    case MB_READ_HOLDING_REGISTERS:
    case MB_READ_INPUT_REGISTERS: {
      if (length < 3) return Fail(TEnronReplyError::DataMissing);
      // pdu[2] is the byte count and the data start at pdu[3]. For a bit read, 10 coils need
      // exactly 2 bytes; register reads are only bounded by the received length.
      const size_t bytes = pdu[2];
      const bool bits = cmd == MB_READ_COILS || cmd == MB_READ_DISCRETE_INPUTS;
      if (bits && bytes != BitBytes(count)) return Fail(TEnronReplyError::BitCount);
      // length is at least 3 here, so the subtraction cannot wrap.
      if (bytes > length - 3) return Fail(TEnronReplyError::DataMissing);
      reply.Data = pdu + 3;
      reply.DataSize = bytes;
      return reply;
    }
    // For write functions only the unit and function are checked; the reply carries no data.
    default: return reply;
  }
}

}  // namespace zorvu
