/*
 * Encodes the SuperFlo-21B request payloads, wraps them in frames and checks the answers. Each
 * request starts from Header: a zero-filled payload of the five header bytes plus Len data bytes,
 * with Sync, address, command and Len set. The remaining fields are written little-endian at fixed
 * offsets. SuperFloAppendCRC and SuperFloMakeFrame then add the CRC and the FF and 3F padding.
 * CheckSuperFloAnswer strips the leading FF bytes and runs its checks in order, stopping at the
 * first one that fails, and the typed readers return nothing rather than read past the received
 * bytes.
 */
#include "drivers/flow/superflo/SuperFloCodec.h"

#include <fmt/format.h>

#include <cstring>

#include "drivers/common/Crc16Frame.h"
#include "drivers/modbus/Modbus.h"
#include "foundation/CodePages.h"

namespace zorvu::superflo {

namespace {

void PutLe16(TBytes& AData, size_t AAt, uint16_t AValue) {
  AData[AAt] = static_cast<uint8_t>(AValue & 0xFF);
  AData[AAt + 1] = static_cast<uint8_t>(AValue >> 8);
}

void PutLe32(TBytes& AData, size_t AAt, uint32_t AValue) {
  for (size_t i = 0; i < 4; ++i) AData[AAt + i] = static_cast<uint8_t>(AValue >> (8 * i));
}

// memcpy takes the float's bit pattern without an aliasing cast, and PutLe32 writes it low byte
// first whatever the host byte order.
void PutF32(TBytes& AData, size_t AAt, float AValue) {
  uint32_t word;
  std::memcpy(&word, &AValue, sizeof word);
  PutLe32(AData, AAt, word);
}

// The status byte at 3 stays 0 in every request; for example, Len 2 gives a 7-byte payload.
TBytes Header(uint8_t AId, uint8_t ACmd, uint8_t ALen) {
  TBytes payload(TSuperFlo21BHeader::Size + ALen, 0);
  payload[TSuperFlo21BHeader::SyncAt] = SYNC;
  payload[TSuperFlo21BHeader::AddrAt] = AId;
  payload[TSuperFlo21BHeader::CmdAt] = ACmd;
  payload[TSuperFlo21BHeader::LenAt] = ALen;
  return payload;
}

// The size is compared after a subtraction guarded by the offset check, so AOffset + ASize cannot
// overflow; for example, with size 10, offset 8 and 4 bytes, 2 < 4 gives false.
bool Fits(const TBytes& AData, size_t AOffset, size_t ASize) {
  return AOffset <= AData.size() && AData.size() - AOffset >= ASize;
}

}  // namespace

uint16_t LeU16(const uint8_t* AData) { return static_cast<uint16_t>(AData[0] | (AData[1] << 8)); }
int16_t LeI16(const uint8_t* AData) { return static_cast<int16_t>(LeU16(AData)); }
// The top byte is widened to uint32_t before the shift by 24, because shifting an int byte of 0x80
// or more into the sign bit would overflow.
uint32_t LeU32(const uint8_t* AData) {
  return AData[0] | (AData[1] << 8) | (AData[2] << 16) | (static_cast<uint32_t>(AData[3]) << 24);
}
int32_t LeI32(const uint8_t* AData) { return static_cast<int32_t>(LeU32(AData)); }
float LeF32(const uint8_t* AData) {
  const uint32_t word = LeU32(AData);
  float value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}
double LeF64(const uint8_t* AData) {
  // The low 32-bit half comes first and the high half is shifted up by 32.
  const uint64_t word = LeU32(AData) | (static_cast<uint64_t>(LeU32(AData + 4)) << 32);
  double value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

std::string TEventsArchiveRow::Events() const {
  size_t end = 0;
  while (end < EventsSize && Bytes[EventsAt + end] != 0) ++end;
  return OemToUtf8(std::string(reinterpret_cast<const char*>(At(EventsAt)), end));
}

// ---------------------------------------------------------------- frames

void SuperFloAppendCRC(TBytes& APayload) {
  // The CRC covers the whole payload, header included.
  const uint16_t crc = ModbusCRC16(APayload.data(), static_cast<uint16_t>(APayload.size()));
  APayload.push_back(static_cast<uint8_t>(crc & 0xFF));
  APayload.push_back(static_cast<uint8_t>(crc >> 8));
}

TBytes SuperFloMakeFrame(const TBytes& APayloadWithCrc) {
  // The six preamble bytes are FF.
  TBytes frame(PREAMBLE_SIZE, 0xFF);
  // The whole frame at once (also spares GCC 12 its -Warray-bounds false positive on a growing insert).
  frame.reserve(PREAMBLE_SIZE + APayloadWithCrc.size() + TAIL_SIZE);
  frame.insert(frame.end(), APayloadWithCrc.begin(), APayloadWithCrc.end());
  frame.insert(frame.end(), TAIL_SIZE, 0x3F);
  return frame;
}

size_t SuperFloCheckCRC(const uint8_t* AData, size_t ACount) {
  // Fewer than two bytes cannot hold a CRC.
  if (!AData || ACount < 2) return 0;
  // The address byte is no Modbus function, so the Modbus frame search would misread it; the
  // plain CRC scan takes the length the header announces when it checks there.
  const size_t expected = ACount > TSuperFlo21BHeader::LenAt ? TSuperFlo21BHeader::Size + AData[TSuperFlo21BHeader::LenAt] + 2 : 0;
  // For example, a Len byte of 8 gives 5 + 8 + 2 = 15; when the Len byte was not received,
  // expected is 0.
  const size_t length = FindCrc16FrameLength(AData, ACount, expected);
  // The two CRC bytes are dropped, so 15 becomes 13.
  return length == 0 ? 0 : length - 2;
}

// ---------------------------------------------------------------- requests

TBytes MakeRequest(uint8_t AId, uint8_t ACmd) { return Header(AId, ACmd, 0); }

TBytes MakeRunRequest(uint8_t AId, uint8_t ACmd, uint16_t ARun) {
  TBytes payload = Header(AId, ACmd, 2);
  PutLe16(payload, 5, ARun);
  return payload;
}

TBytes MakeGasWrite(uint8_t AId, uint16_t ARun, float ADensity, float ACaloricity, float AN2, float ACO2) {
  // With Len 26 the payload is 31 bytes: the run at 5..6, the floats at 9..24, and bytes 7..8 and
  // 25..30 left zero.
  TBytes payload = Header(AId, cmdGasWrite, 26);
  PutLe16(payload, 5, ARun);
  PutF32(payload, 9, ADensity);
  PutF32(payload, 13, ACaloricity);
  PutF32(payload, 17, AN2);
  PutF32(payload, 21, ACO2);
  return payload;
}

TBytes MakeCorrection(uint8_t AId, int16_t ASeconds) {
  // Len 24 (29 − 5) makes the payload a whole system-time record in which only CurrRTCError at 19
  // is set.
  TBytes payload = Header(AId, cmdCorrectTime, TSuperFlo21BSystemTime::Size - TSuperFlo21BHeader::Size);
  PutLe16(payload, TSuperFlo21BSystemTime::CurrRTCErrorAt, static_cast<uint16_t>(ASeconds));
  return payload;
}

TBytes MakeArchiveRequest(uint8_t AId, uint16_t ABaseIndex, uint16_t ARun, uint32_t AStartTime) {
  // The base index goes at 5, the run at 7 and the start time at 9..12, for 13 bytes in all.
  TBytes payload = Header(AId, cmdArchive, 8);
  PutLe16(payload, 5, ABaseIndex);
  PutLe16(payload, 7, ARun);
  PutLe32(payload, 9, AStartTime);
  return payload;
}

// ---------------------------------------------------------------- the answer check

TResponse CheckSuperFloAnswer(const uint8_t* AData, size_t ASize, uint8_t AId, uint8_t ACmd) {
  TResponse response;
  // Result stays 24 unless the command differs (12), the device reports an error status (12) or
  // the answer is accepted (192).
  response.Result = 24;
  if (!AData || ASize == 0) {
    response.Text = "Устройство не отвечает";
    return response;
  }
  size_t start = 0;
  while (start < ASize && AData[start] == 0xFF) ++start;
  response.Data.assign(AData + start, AData + ASize);
  if (response.Data.size() < MIN_ANSWER) {
    response.Text = fmt::format("Некорректный пакет, размер меньше минимального {} < {}", response.Data.size(), MIN_ANSWER);
    return response;
  }
  const size_t payload = SuperFloCheckCRC(response.Data.data(), response.Data.size());
  if (payload == 0) {
    response.Text = "Несовпадение контрольной суммы";
    return response;
  }
  // Payload leaves out the CRC and the tail; the archive records are read from it.
  response.Payload.assign(response.Data.begin(), response.Data.begin() + static_cast<std::ptrdiff_t>(payload));
  if (response.Data[TSuperFlo21BHeader::AddrAt] != AId) {
    response.Text = "Пришел ответ от устройства с другим номером!";
    return response;
  }
  if (response.Data[TSuperFlo21BHeader::CmdAt] != ACmd) {
    response.Result = 12;
    response.Text = "Несовпадение кодов команды в запросе и ответе!";
    return response;
  }
  // The answer counts as recognised once the address and command match, even with a non-zero
  // status, whose 12 quality carries the device's error.
  response.Failed = false;
  response.Status = response.Data[TSuperFlo21BHeader::StaAt];
  if (response.Status != 0) {
    response.Result = response.Quality = 12;
    response.Text = fmt::format("Устройство ответило кодом ошибки \"{}\"!", response.Status);
    return response;
  }
  response.Result = response.Quality = 192;
  return response;
}

// ---------------------------------------------------------------- answer data

std::optional<double> F64At(const TBytes& AData, size_t AOffset) {
  // Here and in the other readers, no value is returned when the bytes from AOffset are not all
  // there.
  if (!Fits(AData, AOffset, 8)) return std::nullopt;
  return LeF64(AData.data() + AOffset);
}

std::optional<float> F32At(const TBytes& AData, size_t AOffset) {
  if (!Fits(AData, AOffset, 4)) return std::nullopt;
  return LeF32(AData.data() + AOffset);
}

std::optional<uint32_t> U32At(const TBytes& AData, size_t AOffset) {
  if (!Fits(AData, AOffset, 4)) return std::nullopt;
  return LeU32(AData.data() + AOffset);
}

std::optional<uint16_t> U16At(const TBytes& AData, size_t AOffset) {
  if (!Fits(AData, AOffset, 2)) return std::nullopt;
  return LeU16(AData.data() + AOffset);
}

std::string RunNameOf(const TBytes& AData) {
  constexpr size_t at = 9, width = 32;
  // The name ends at a zero, at byte 41 or at the end of the data; it is empty when the data stops
  // at byte 9 or byte 9 is zero.
  size_t end = at;
  while (end < at + width && end < AData.size() && AData[end] != 0) ++end;
  if (end <= at) return {};
  return AnsiToUtf8(std::string(AData.begin() + at, AData.begin() + static_cast<std::ptrdiff_t>(end)));
}

}  // namespace zorvu::superflo
