/*
 * Builds and checks the byte frames of the Gran meters and decodes their answer data, with no
 * device state. Each request is assembled byte by byte and closed by AppendCrc. CheckAnswer then
 * judges the raw reply in a fixed order and returns a TResponse whose Data is the payload between
 * the four-byte header and the CRC. The U16At, U32At, FloatAt, EnergyAt and TextOf helpers read
 * values out of that payload, least significant byte first.
 */
#include "drivers/meters2/gran/GranCodec.h"

#include <fmt/format.h>

#include <cstring>

#include "drivers/common/Crc16Frame.h"
#include "drivers/modbus/Modbus.h"
#include "foundation/CodePages.h"
#include "foundation/XmlUtils.h"

namespace zorvu::gran {

namespace {

// The CRC covers every byte already in the frame, so it must be appended last, after the password
// padding or clock bytes.
void AppendCrc(TBytes& AFrame) {
  const uint16_t crc = ModbusCRC16(AFrame.data(), static_cast<uint16_t>(AFrame.size()));
  // Modbus sends this value low byte first; Gran sends it the other way round.
  AFrame.push_back(static_cast<uint8_t>(crc >> 8));
  AFrame.push_back(static_cast<uint8_t>(crc & 0xFF));
}

}  // namespace

// Returns the Modbus CRC with its bytes exchanged, e.g. 0x1234 becomes 0x3412, which matches the
// high-byte-first order AppendCrc puts on the wire.
uint16_t CalcGranCRC(const uint8_t* AData, size_t ACount) {
  const uint16_t crc = ModbusCRC16(AData, static_cast<uint16_t>(ACount));
  return static_cast<uint16_t>((crc << 8) | (crc >> 8));
}

// Exchanges the last two bytes of a copy so the Gran CRC is back in Modbus order, then lets the
// Crc16Frame helper find the checked frame length. The 2 CRC bytes are subtracted, so a valid
// 10-byte answer returns 8. Fewer than 2 bytes return 0.
size_t CheckGranCRC(const uint8_t* AData, size_t ACount) {
  if (ACount < 2) return 0;
  TBytes copy(AData, AData + ACount);
  std::swap(copy[ACount - 2], copy[ACount - 1]);
  const size_t length = FindCrc16FrameLength(copy.data(), copy.size(), copy.size());
  return length == 0 ? 0 : length - 2;
}

// Status 0 maps to the empty text, 1 to 7 to the meter's error texts, and any larger code to a
// formatted "unknown code" text that carries the number.
std::string GranErrorToString(uint8_t ACode) {
  static constexpr const char* texts[] = {"",
                                          "Неизвестная функция",
                                          "Неизвестный параметр",
                                          "Ошибочный аргуменнт",
                                          "Несанкционированный доступ",
                                          "Блок поврежден",
                                          "Ошибка памяти",
                                          "Счетчик занят"};
  if (ACode < std::size(texts)) return texts[ACode];
  return fmt::format("Неизвестный код: {}", ACode);
}

// Builds six header bytes plus the CRC, 8 bytes in all. The offset and tariff bytes select the
// period and tariff of energy reads.
TBytes MakeReadRequest(uint8_t AId, uint8_t ACommand, uint8_t ACode, uint8_t AOffset, uint8_t ATariff,
                       uint8_t ACorrection) {
  TBytes frame{AId, ACommand, ACode, AOffset, ATariff, ACorrection};
  AppendCrc(frame);
  return frame;
}

// The password is converted to the single-byte code page before its length is checked, so the
// limit of 8 counts bytes on the wire. It is zero-padded to 8, giving 4 + 8 + 2 = 14 bytes.
std::optional<TBytes> MakePasswordRequest(uint8_t AId, std::string_view APassword) {
  const std::string ansi = Utf8ToAnsi(APassword);
  if (ansi.size() > PasswordLength) return std::nullopt;
  TBytes frame{AId, 0x1F, 0, 0};
  frame.insert(frame.end(), ansi.begin(), ansi.end());
  frame.resize(4 + PasswordLength, 0);
  AppendCrc(frame);
  return frame;
}

TBytes MakeClockRequest(uint8_t AId, TCorrectionMode AMode, const TClock& AClock) {
  // The mode byte is 1 for synchronise, 2 for set and 0 for every other mode, including correct.
  TBytes frame{AId, 0x10, 0x20, static_cast<uint8_t>(AMode == cmSynch ? 1 : AMode == cmSet ? 2 : 0)};
  // The whole frame at once (also spares GCC 12 its -Warray-bounds false positive on a growing insert).
  frame.reserve(4 + 6 + 2);
  // Synchronise sends only the 4-byte header plus CRC, 6 bytes. Correct and set add six time
  // bytes, 12 bytes.
  if (AMode != cmSynch)
    frame.insert(frame.end(), {AClock.Second, AClock.Minute, AClock.Hour, AClock.Day, AClock.Month,
                               static_cast<uint8_t>(AClock.Year - 2000)});
  AppendCrc(frame);
  return frame;
}

// Quality keeps the TResponse default until the address matches, then takes 12, and only a fully
// good answer reaches 192. Failed becomes false once command and code match, even when the meter
// reports an error status, so decoders must still check Status.
TResponse CheckAnswer(const uint8_t* AData, size_t ASize, uint8_t AId, uint8_t ACommand, uint8_t ACode) {
  TResponse response;
  if (ASize == 0) {
    response.Text = "Устройство не отвечает";
    return response;
  }
  if (ASize < MinAnswerLength) {
    response.Text = fmt::format("Некорректный пакет, размер меньше минимального {} < {}", ASize, MinAnswerLength);
    return response;
  }
  const size_t length = CheckGranCRC(AData, ASize);
  if (length == 0) {
    response.Text = "Несовпадение контрольной суммы";
    return response;
  }
  if (AData[0] != AId) {
    response.Text = "Пришел ответ от устройства с другим номером!";
    return response;
  }
  response.Quality = 12;
  // The top bit of the command byte is masked here because it flags an error; it is tested
  // separately below.
  if ((AData[1] & 0x7F) != ACommand) {
    response.Text = "Несовпадение кодов команды в запросе и ответе!";
    return response;
  }
  if (AData[2] != ACode) {
    response.Text = "Несовпадение кодов параметров в запросе и ответе!";
    return response;
  }
  response.Failed = false;
  response.Status = AData[3];
  if ((AData[1] & 0x80) != 0 || AData[3] != 0) {
    response.DeviceError = true;
    response.Text = fmt::format("Устройство ответило кодом ошибки \"{}\"!", GranErrorToString(AData[3]));
    return response;
  }
  response.Quality = 192;
  // Data is the bytes after id, command, code and status, up to the CRC. An answer of exactly 4
  // checked bytes leaves it empty.
  if (length > 4) response.Data.assign(AData + 4, AData + length);
  return response;
}

std::optional<uint32_t> U32At(const TBytes& AData, size_t AIndex) {
  // Reads a little-endian 32-bit value. nullopt is returned when fewer than four bytes remain,
  // e.g. index 14 of 16 bytes.
  if (AIndex + 4 > AData.size()) return std::nullopt;
  return static_cast<uint32_t>(AData[AIndex]) | static_cast<uint32_t>(AData[AIndex + 1]) << 8 |
         static_cast<uint32_t>(AData[AIndex + 2]) << 16 | static_cast<uint32_t>(AData[AIndex + 3]) << 24;
}

std::optional<uint16_t> U16At(const TBytes& AData, size_t AIndex) {
  if (AIndex + 2 > AData.size()) return std::nullopt;
  // For example, bytes 0x34 0x12 give 0x1234.
  return static_cast<uint16_t>(AData[AIndex] | AData[AIndex + 1] << 8);
}

std::optional<float> FloatAt(const TBytes& AData, size_t AIndex) {
  const auto word = U32At(AData, AIndex);
  if (!word) return std::nullopt;
  float value = 0;
  // Reinterprets the 32-bit word bit for bit as an IEEE float rather than converting its numeric
  // value.
  std::memcpy(&value, &*word, sizeof value);
  return value;
}

std::optional<double> EnergyAt(const TBytes& AData, size_t AIndex, double AKU, double AKI, double AKe) {
  // Only offsets 0 to 15, the four counters of a 16-byte energy answer, are accepted. For example,
  // a counter of 123456 with KU = KI = 1 and Ke = 10 gives 1234.56.
  if (AIndex >= 16) return std::nullopt;
  const auto counter = U32At(AData, AIndex);
  if (!counter) return std::nullopt;
  return static_cast<double>(*counter) * AKU * AKI * AKe / 1000.0;
}

std::string TextOf(const TBytes& AData) {
  std::string_view text(reinterpret_cast<const char*>(AData.data()), AData.size());
  // Fixed-size text fields are zero-padded, so everything from the first zero byte on is dropped
  // before conversion to UTF-8.
  if (const size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  return AnsiToUtf8(text);
}

std::optional<double> VersionOf(const std::string& AText) {
  double value = 0;
  // An empty text, or one the XML float parser rejects, gives nullopt; for example, "3.24" gives
  // 3.24.
  if (AText.empty() || !ParseXmlFloat(AText, value)) return std::nullopt;
  return value;
}

}  // namespace zorvu::gran
