/*
 * Builds the request for one map record in two envelopes and takes replies apart again.
 * AbakRecordRequest gives the six-byte core: the RTU frame adds a CRC to it, and the MBAP frame
 * puts a six-byte header in front of it. Each unwrap function checks its envelope (the CRC, or the
 * transaction identifier and length field), copies out the body and passes it to
 * CheckAbakRecordBody. A caller therefore only gets a body whose byte count fits both what arrived
 * and the reply buffer. AbakRecordPageCount and AbakRecordText then read record 0 and the later
 * records from such a body.
 */
#include "drivers/abak/AbakMapRecords.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "drivers/modbus/Modbus.h"

namespace zorvu {

namespace {

constexpr uint8_t kRecordFunction = 0x14;
// The file number goes into every request, high byte first, as the record number does.
constexpr uint16_t kMapFile = 1;

}  // namespace

TAbakBytes AbakRecordRequest(uint8_t AUnit, uint16_t ARecord) {
  // Example: unit 3, record 0x0102 gives 03 14 00 01 01 02.
  return {AUnit,
          kRecordFunction,
          static_cast<uint8_t>(kMapFile >> 8),
          static_cast<uint8_t>(kMapFile & 0xFF),
          static_cast<uint8_t>(ARecord >> 8),
          static_cast<uint8_t>(ARecord & 0xFF)};
}

TAbakBytes AbakRecordRtuFrame(uint8_t AUnit, uint16_t ARecord) {
  TAbakBytes frame = AbakRecordRequest(AUnit, ARecord);
  // Adds two bytes of room after the six request bytes; the CRC is computed over the first six
  // only.
  frame.resize(frame.size() + 2);
  AppendModbusCRC(frame.data(), static_cast<uint16_t>(frame.size() - 2));
  return frame;
}

TAbakBytes AbakRecordMbapFrame(uint8_t AUnit, uint16_t ARecord, uint16_t ATransactionId) {
  const TAbakBytes request = AbakRecordRequest(AUnit, ARecord);
  // The identifier goes low byte first, the protocol bytes are zero, and the length is the
  // request's six bytes. Identifier 0x1234 gives 34 12 00 00 00 06.
  TAbakBytes frame = {static_cast<uint8_t>(ATransactionId & 0xFF),
                      static_cast<uint8_t>(ATransactionId >> 8),
                      0,
                      0,
                      0,
                      static_cast<uint8_t>(request.size())};
  // The whole frame at once (also spares GCC 12 its -Warray-bounds false positive on a growing insert).
  frame.reserve(6 + request.size());
  frame.insert(frame.end(), request.begin(), request.end());
  return frame;
}

uint16_t NextAbakTransactionId(uint16_t AId) {
  const uint16_t next = static_cast<uint16_t>(AId + 1);
  // Skips 0 and 0xFFFF: 65534 gives 1, and 65535 (whose sum wraps to 0) also gives 1.
  return next == 0xFFFF || next == 0 ? 1 : next;
}

bool CheckAbakRecordBody(const TAbakBytes& ABody, std::string& AError) {
  // The size checks come first, so the index reads below only run on at least three bytes. Extra
  // bytes after the stated count are allowed.
  if (ABody.size() > ABAK_RECORD_REPLY_SIZE) {
    AError = fmt::format("ответ длиннее {} байт ({})", ABAK_RECORD_REPLY_SIZE, ABody.size());
    return false;
  }
  if (ABody.size() < 3) {
    AError = fmt::format("короткий ответ ({} байт)", ABody.size());
    return false;
  }
  if (ABody[1] & MB_EXCEPTION_FLAG) {
    AError = fmt::format("исключение Modbus {}, функция 0x{:02X}", ABody[2], ABody[1]);
    return false;
  }
  // Safe to subtract after the size check. A five-byte body stating 4 data bytes is refused,
  // because only 2 came.
  if (ABody[2] > ABody.size() - 3) {
    AError = fmt::format("число байт {} больше пришедших {}", ABody[2], ABody.size() - 3);
    return false;
  }
  return true;
}

bool UnwrapAbakRecordRtu(const uint8_t* AData, size_t ASize, TAbakBytes& ABody, std::string& AError) {
  // A failed call leaves ABody empty.
  ABody.clear();
  // The CRC is not even computed over more than a body and its CRC could hold.
  if (ASize > ABAK_RECORD_REPLY_SIZE + 2) {
    AError = fmt::format("ответ длиннее {} байт ({})", ABAK_RECORD_REPLY_SIZE, ASize - 2);
    return false;
  }
  // Five bytes is unit, function, count and the two CRC bytes; a shorter input never reaches the
  // CRC check. The size fits uint16_t after the check above.
  if (ASize < 5 || !CheckModbusCRC(AData, static_cast<uint16_t>(ASize))) {
    AError = "ошибка CRC";
    return false;
  }
  ABody.assign(AData, AData + ASize - 2);
  return CheckAbakRecordBody(ABody, AError);
}

bool UnwrapAbakRecordMbap(const uint8_t* AData, size_t ASize, uint16_t ATransactionId, TAbakBytes& ABody,
                          std::string& AError) {
  ABody.clear();
  if (ASize < MODBUS_MBAP_SIZE) {
    AError = fmt::format("короткий ответ ({} байт)", ASize);
    return false;
  }
  // Both identifier bytes are compared in the order the frame wrote them. The protocol bytes are
  // not looked at.
  if (AData[0] != (ATransactionId & 0xFF) || AData[1] != (ATransactionId >> 8)) {
    AError = "чужой идентификатор транзакции";
    return false;
  }
  // The length field is big-endian; bytes that arrive after that many are ignored.
  const size_t length = (size_t(AData[4]) << 8) | AData[5];
  if (length > ASize - MODBUS_MBAP_SIZE) {
    AError = fmt::format("длина {} больше пришедших {} байт", length, ASize - MODBUS_MBAP_SIZE);
    return false;
  }
  if (length > ABAK_RECORD_REPLY_SIZE) {
    AError = fmt::format("ответ длиннее {} байт ({})", ABAK_RECORD_REPLY_SIZE, length);
    return false;
  }
  ABody.assign(AData + MODBUS_MBAP_SIZE, AData + MODBUS_MBAP_SIZE + length);
  return CheckAbakRecordBody(ABody, AError);
}

bool AbakRecordPageCount(const TAbakBytes& ABody, uint16_t& ACount) {
  // Needs a stated count of at least 2 and both bytes present. For example, 00 14 02 00 07 gives
  // 7.
  if (ABody.size() < 5 || ABody[2] < 2) return false;
  ACount = static_cast<uint16_t>((ABody[3] << 8) | ABody[4]);
  return true;
}

std::string AbakRecordText(const TAbakBytes& ABody) {
  // The reply buffer: zero past what came, so an odd count swaps in a zero.
  std::array<uint8_t, ABAK_RECORD_REPLY_SIZE> buffer{};
  if (ABody.size() < 3) return {};
  // Takes the smallest of the stated count, the bytes that came and the buffer size.
  const size_t count = std::min<size_t>(ABody[2], std::min(ABody.size() - 3, buffer.size()));
  std::memcpy(buffer.data(), ABody.data() + 3, count);
  const size_t even = std::min(buffer.size(), count + (count & 1));
  // Example: data bytes e H l l ! o come out as "Hello!".
  for (size_t i = 0; i + 1 < even; i += 2) std::swap(buffer[i], buffer[i + 1]);
  size_t end = 0;
  while (end < even && buffer[end] != 0) ++end;
  return std::string(reinterpret_cast<const char*>(buffer.data()), end);
}

}  // namespace zorvu
