#pragma once
// The Gran СС-101/СС-301 wire layer (GranProtoUnit) as pure functions of bytes: requests
// closed by a CRC-16/MODBUS sent most significant byte first, the answer check in its
// steps with their texts, and the decoding of answer data (least significant byte first).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvu::gran {

using TBytes = std::vector<uint8_t>;

constexpr size_t MinAnswerLength = 6;
constexpr size_t PasswordLength = 8;

enum TCorrectionMode : uint8_t { cmNone = 0, cmdCorrect = 1, cmSynch = 2, cmSet = 3 };

// CRC-16/MODBUS of the bytes with its two bytes exchanged: stored high byte first.
uint16_t CalcGranCRC(const uint8_t* AData, size_t ACount);
// The length of an answer without its CRC, or 0 when no prefix of it checks.
size_t CheckGranCRC(const uint8_t* AData, size_t ACount);
// The text of a status byte; empty for 0.
std::string GranErrorToString(uint8_t ACode);

// The 8-byte read request.
TBytes MakeReadRequest(uint8_t AId, uint8_t ACommand, uint8_t ACode, uint8_t AOffset = 0, uint8_t ATariff = 0,
                       uint8_t ACorrection = 0);
// The 14-byte password request; nullopt for a password longer than 8 characters.
std::optional<TBytes> MakePasswordRequest(uint8_t AId, std::string_view APassword);
// Where the password lies in that request (for the traffic log's mask).
constexpr uint32_t PasswordOffset = 4;
// The clock request of a mode: synchronise carries no time; correct and set carry second,
// minute, hour, day, month and year - 2000.
struct TClock {
  uint8_t Second = 0, Minute = 0, Hour = 0, Day = 1, Month = 1;
  uint16_t Year = 2000;
};
TBytes MakeClockRequest(uint8_t AId, TCorrectionMode AMode, const TClock& AClock);

// One answer judged against its request, in the order of the checks; Text is the log
// line of the step that failed (empty for a good answer).
struct TResponse {
  bool Failed = true;
  uint16_t Quality = 24;
  uint8_t Status = 0;
  bool DeviceError = false;  // refused or an error status: not repeated
  TBytes Data;
  std::string Text;
};
TResponse CheckAnswer(const uint8_t* AData, size_t ASize, uint8_t AId, uint8_t ACommand, uint8_t ACode);

// Values inside answer data (nullopt when they do not fit).
std::optional<uint32_t> U32At(const TBytes& AData, size_t AIndex);
std::optional<uint16_t> U16At(const TBytes& AData, size_t AIndex);
std::optional<float> FloatAt(const TBytes& AData, size_t AIndex);
// Counter × KU × KI × Ke / 1000.
std::optional<double> EnergyAt(const TBytes& AData, size_t AIndex, double AKU, double AKI, double AKe);
// The data as text up to the first zero byte (Windows-1251 → UTF-8).
std::string TextOf(const TBytes& AData);
// The firmware version text read as a number ("." as the decimal point); nullopt for none.
std::optional<double> VersionOf(const std::string& AText);

}  // namespace zorvu::gran
