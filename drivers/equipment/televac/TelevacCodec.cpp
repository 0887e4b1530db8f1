// Televac requests, answer framing and value decoding.
#include "drivers/equipment/televac/TelevacCodec.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "foundation/CodePages.h"
#include "model/Quality.h"

namespace zorvu::televac {

// Five bytes; the address travels as one ASCII character, '0' plus the number, so address 3 is
// sent as '3'.
std::vector<uint8_t> MakeRequest(uint8_t AStart, uint8_t AAddress, uint8_t AMode) {
  return {AStart, static_cast<uint8_t>('0' + AAddress), kCommand, AMode, '\r'};
}

// Framing starts at the first start byte, and the quality stays comm failure until every check
// passes; with no start byte at all the remaining count is zero and the length error reports 0
// bytes.
TChecked CheckAnswer(const std::vector<uint8_t>& AReply, uint8_t AStart, uint8_t AAddress) {
  TChecked result;
  result.Quality = QualityCommFailure;
  const auto start = std::find(AReply.begin(), AReply.end(), AStart);
  const size_t left = static_cast<size_t>(AReply.end() - start);
  if (left < kAnswerSize) {
    result.Error = fmt::format("Несоответствие длины принятого пакета, ожидается {}, принято {} байт", kAnswerSize, left);
    return result;
  }
  if (start[7] != '\r') {
    result.Error = "Некорректный формат пакета";
    return result;
  }
  const int address = static_cast<int>(start[1]) - '0';
  // A well-formed answer from another address is marked device failure rather than comm failure.
  if (address != AAddress) {
    result.Error = fmt::format("Чужой пакет, ожидается {}, поступил {}", AAddress, address);
    result.Quality = QualityDeviceFailure;
    return result;
  }
  // Only the eight bytes from the start byte are kept; anything after them is dropped.
  result.Answer.assign(start, start + kAnswerSize);
  result.Quality = QualityGood;
  return result;
}

std::string ErrorAnswerText(uint8_t ACode) {
  switch (ACode) {
    case '1': return "Недопустимая команда";
    case '2': return "Недопустимый режим";
    case '3': return "Недопустимые данные";
    case '4': return "Вакуумметр занят";
    case '5': return "Вакуумметр в неконтролируемом состоянии";
    default: return fmt::format("Неизвестный код ошибки: {}", ACode);
  }
}

// Bytes 3 and 4 are the mantissa digits, byte 6 the exponent digit and byte 5 its sign: data
// "4703" gives 4.7 × 10^-3 = 0.0047; at() throws on a short answer.
double DecodePressure(const std::vector<uint8_t>& AAnswer) {
  const auto digit = [&](size_t AIndex) { return static_cast<int>(AAnswer.at(AIndex)) - '0'; };
  const double mantissa = digit(3) + digit(4) / 10.0;
  int exponent = digit(6);
  if (AAnswer.at(5) == '0') exponent = -exponent;
  return mantissa * std::pow(10.0, exponent);
}

std::string DecodeText(const std::vector<uint8_t>& AAnswer) {
  std::string text;
  // Reads at most bytes 3 to 6, stopping early at a zero byte or at the end of the answer.
  for (size_t i = 3; i <= 6 && i < AAnswer.size() && AAnswer[i] != 0; ++i) text += static_cast<char>(AAnswer[i]);
  return AnsiToUtf8(text);
}

std::optional<bool> DecodeFlag(const std::vector<uint8_t>& AAnswer, unsigned APosition) {
  // Position 2 reads byte 5; any character other than '1' is false.
  if (APosition > 3 || AAnswer.size() <= 3 + APosition) return std::nullopt;
  return AAnswer[3 + APosition] == '1';
}

}  // namespace zorvu::televac
