// Betar requests, the answer checks and the decoders.
#include "drivers/flow/betar/BetarCodec.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "model/Quality.h"

namespace zorvu::betar {

// Plain byte sum in 32 bits; callers keep only its low byte.
uint32_t CalcBetarChecksum(std::span<const uint8_t> ABytes) {
  return std::accumulate(ABytes.begin(), ABytes.end(), uint32_t{0});
}

// Seven bytes: start, the number big-endian in bytes 1..4 (0x00012345 gives 00 01 23 45), the
// command, and the low byte of the sum of bytes 1..5.
std::array<uint8_t, kRequestSize> MakeRequest(uint32_t ANumber) {
  std::array<uint8_t, kRequestSize> frame{kRequestStart,
                                          static_cast<uint8_t>(ANumber >> 24),
                                          static_cast<uint8_t>(ANumber >> 16),
                                          static_cast<uint8_t>(ANumber >> 8),
                                          static_cast<uint8_t>(ANumber),
                                          kRequestCommand,
                                          0};
  frame[6] = static_cast<uint8_t>(CalcBetarChecksum(std::span<const uint8_t>(frame).subspan(1, 5)));
  return frame;
}

TChecked CheckAnswer(std::span<const uint8_t> AReply, size_t AExpectedSize) {
  TChecked result;
  result.Quality = QualityCommFailure;
  if (AReply.empty()) {
    result.Error = "Нет ответа";
    return result;
  }
  // Noise before the first answer start byte is skipped, but everything from there on must be
  // exactly the expected size.
  const auto start = std::find(AReply.begin(), AReply.end(), kAnswerStart);
  if (start == AReply.end()) {
    result.Error = "Не найдена стартовая последовательность";
    return result;
  }
  const size_t offset = static_cast<size_t>(start - AReply.begin());
  const std::span<const uint8_t> answer = AReply.subspan(offset);
  // Sizes under 2 are refused, since the checksum range below would have no room.
  if (answer.size() != AExpectedSize || AExpectedSize < 2) {
    result.Error = fmt::format("Количество байт {}({}) не равно ожидаемому {}", answer.size(), AReply.size(),
                               AExpectedSize);
    return result;
  }
  // The sum covers every byte between the start byte and the last one, which holds the checksum.
  const uint8_t sum = static_cast<uint8_t>(CalcBetarChecksum(answer.subspan(1, answer.size() - 2)));
  if (sum != answer.back()) {
    result.Error = "Несовпадение контрольной суммы";
    return result;
  }
  result.Quality = QualityGood;
  // Offset is where the answer begins in the raw reply.
  result.Offset = static_cast<int>(offset);
  return result;
}

uint32_t AnswerNumber(std::span<const uint8_t> AAnswer) {
  // A reply shorter than five bytes gives 0; otherwise bytes 1..4 are read big-endian.
  if (AAnswer.size() < 5) return 0;
  return static_cast<uint32_t>(AAnswer[1]) << 24 | static_cast<uint32_t>(AAnswer[2]) << 16 |
         static_cast<uint32_t>(AAnswer[3]) << 8 | AAnswer[4];
}

// Four packed-BCD bytes, least significant pair first: 34 12 00 00 gives 1234; a nibble above 9 or
// a short answer gives nullopt.
std::optional<uint32_t> DecodeCounter(std::span<const uint8_t> AAnswer, size_t AOffset) {
  if (AAnswer.size() < AOffset + 4) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = 4; i-- > 0;) {
    const uint8_t byte = AAnswer[AOffset + i];
    const unsigned high = byte >> 4, low = byte & 0x0F;
    if (high > 9 || low > 9) return std::nullopt;
    value = value * 100 + high * 10 + low;
  }
  return value;
}

// Four bytes little-endian binary at kMagnetOffset: 10 00 00 00 gives 16; a short answer gives 0.
uint32_t DecodeMagnetSeconds(std::span<const uint8_t> AAnswer) {
  if (AAnswer.size() < kMagnetOffset + 4) return 0;
  uint32_t value = 0;
  for (size_t i = 4; i-- > 0;) value = value << 8 | AAnswer[kMagnetOffset + i];
  return value;
}

}  // namespace zorvu::betar
