// Prostar PR6100 replies, control words and parameter names.
#include "drivers/prostar/ProstarFrames.h"

#include <fmt/format.h>

#include <cmath>

#include "drivers/modbus/Modbus.h"
#include "model/Quality.h"

namespace zorvu {

TProstarReply CheckProstarReply(const uint8_t* data, size_t size, bool rtu, uint16_t transactionId, uint8_t unit,
                                uint8_t cmd, uint16_t count) {
  TProstarReply reply;
  // A null buffer is checked as an empty reply.
  if (!data) size = 0;
  const uint8_t* pdu = nullptr;
  size_t length = 0;
  if (rtu) {
    const TModbusUnwrapped envelope = UnwrapModbusRtuReply(data, size);
    // Any failure to unwrap the RTU frame is reported as Crc.
    if (envelope.Error != TModbusReplyError::None) {
      reply.Error = TProstarReplyError::Crc;
      return reply;
    }
    pdu = envelope.Pdu;
    length = envelope.Length;
  } else {
    // A reply shorter than the MBAP header fails as Length; a full header with another transaction
    // id fails as TransactionId.
    if (size < MODBUS_MBAP_SIZE || ModbusTcpTransactionId(data, size) != transactionId) {
      reply.Error = size < MODBUS_MBAP_SIZE ? TProstarReplyError::Length : TProstarReplyError::TransactionId;
      return reply;
    }
    // The MBAP length, big-endian in bytes 4 and 5, counts from the unit byte on, so it must equal
    // the bytes after the header and cover at least unit and function.
    length = (size_t{data[4]} << 8) | data[5];
    if (length != size - MODBUS_MBAP_SIZE || length < 2) {
      reply.Error = TProstarReplyError::Length;
      return reply;
    }
    pdu = data + MODBUS_MBAP_SIZE;
  }
  if (length < 2) {
    reply.Error = TProstarReplyError::Malformed;
    return reply;
  }
  if (pdu[0] != unit) {
    reply.Error = TProstarReplyError::WrongUnit;
    return reply;
  }
  if (pdu[1] & MB_EXCEPTION_FLAG) {
    reply.Error = TProstarReplyError::Exception;
    // An exception reply too short to carry a code reports code 0.
    reply.ExceptionCode = length > 2 ? pdu[2] : 0;
    return reply;
  }
  if (pdu[1] != cmd) {
    reply.Error = TProstarReplyError::WrongFunction;
    return reply;
  }
  if (cmd == MB_READ_HOLDING_REGISTERS || cmd == MB_READ_INPUT_REGISTERS) {
    // The register data start right after the byte count and must hold every register asked.
    if (length < 3 || pdu[2] < 2u * count || pdu[2] > length - 3) {
      reply.Error = TProstarReplyError::Malformed;
      return reply;
    }
    reply.Data = pdu + 3;
    // Only the requested registers' bytes are handed on, even when the byte count is larger.
    reply.DataSize = size_t{2} * count;
  }
  return reply;
}

uint16_t ProstarReplyErrorQuality(TProstarReplyError error) {
  switch (error) {
    case TProstarReplyError::Crc:
    case TProstarReplyError::TransactionId:
    case TProstarReplyError::Length: return QualityCommFailure;
    default: return QualityDeviceFailure;
  }
}

const char* ProstarReplyErrorText(TProstarReplyError error) {
  switch (error) {
    case TProstarReplyError::Crc: return "Несовпадение контрольной суммы!";
    case TProstarReplyError::TransactionId: return "Несовпадение идентификаторов Modbus TCP пакетов!";
    case TProstarReplyError::Length: return "Несоответствие размера данных размеру в Modbus TCP пакете";
    case TProstarReplyError::WrongUnit: return "Пришел ответ от устройства с другим номером";
    case TProstarReplyError::WrongFunction: return "Несовпадение команд в запросе и ответе";
    case TProstarReplyError::Malformed: return "Несовпадение количества регистров в ответе.";
    default: return "";
  }
}

TProstarControl ProstarControlWords(bool ARun, float AFreq) {
  TProstarControl control;
  control.Command = ARun ? PROSTAR_RUN : PROSTAR_STOP;
  float freq = AFreq;
  // The test is written so that NaN fails it and becomes 0; NaN also leaves Clamped true, because
  // NaN never equals itself.
  if (!(freq >= 0)) freq = 0;  // negative, or not a number
  if (freq > PROSTAR_MAX_FREQ) freq = PROSTAR_MAX_FREQ;
  control.Clamped = freq != AFreq;
  control.Freq = freq;
  // Hz x 100, truncated; the float's own rounding error must not cost a hundredth (655.35f
  // is 655.349976).
  control.Setpoint = static_cast<uint16_t>(std::floor(static_cast<double>(freq) * 100.0 + 0.005));
  return control;
}

std::string ProstarAddressText(uint16_t ARegister) {
  // E.g. 0x0C10 is group c, number 16, shown as "Pc.16".
  const unsigned group = ARegister >> 8, number = ARegister & 0xFF;
  return ARegister >= 0x0D00 ? fmt::format("{:x}-{:02d}", group, number) : fmt::format("P{:x}.{:02d}", group, number);
}

}  // namespace zorvu
