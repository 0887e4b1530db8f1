/*
 * Simulates a Betar water meter. Answer checks a seven-byte request's start byte, command byte,
 * sum and network number, and Reply then builds the 0x5A answer from the counters that the setters
 * change under FLock. BreakCheck and Foreign give the broken-checksum and other-meter variants of
 * an answer.
 */
#include "BetarSim.h"

namespace zorvu::sim {

namespace {

uint8_t LowSum(std::string_view ABytes) {
  unsigned sum = 0;
  for (unsigned char c : ABytes) sum += c;
  return static_cast<uint8_t>(sum & 0xFF);
}

// 8 decimal digits, two per byte, the least significant pair first.
void PutBcd(std::string& AOut, uint32_t AValue) {
  // Each byte holds two decimal digits, tens in the high nibble, so 12345678 goes out as 78 56 34
  // 12. Digits beyond the eighth are dropped.
  for (int i = 0; i < 4; ++i) {
    const uint32_t pair = AValue % 100;
    AValue /= 100;
    AOut += static_cast<char>((pair / 10) << 4 | pair % 10);
  }
}

}  // namespace

void TBetarMeter::SetValues(uint32_t AForward, uint32_t AReverse, uint32_t AMagnetSeconds) {
  std::lock_guard lock(FLock);
  FForward = AForward;
  FReverse = AReverse;
  FMagnet = AMagnetSeconds;
}

void TBetarMeter::SetNoise(size_t ABytes) {
  std::lock_guard lock(FLock);
  FNoise = ABytes;
}

void TBetarMeter::SetExtra(const std::string& ABefore, const std::string& AAfter) {
  std::lock_guard lock(FLock);
  FBefore = ABefore;
  FAfter = AAfter;
}

void TBetarMeter::SetBadBcd(bool ABad) {
  std::lock_guard lock(FLock);
  FBadBcd = ABad;
}

size_t TBetarMeter::RequestLength(std::string_view ABytes) const { return ABytes.size() >= 7 ? 7 : 0; }

std::string TBetarMeter::Reply(uint32_t ANumber) {
  std::lock_guard lock(FLock);
  std::string answer = FBefore;
  // Noise bytes count from 00 to 0F and start again, so none of them is 0x5A.
  for (size_t i = 0; i < FNoise; ++i) answer += static_cast<char>(0x00 + (i & 0x0F));
  const size_t start = answer.size();
  answer += '\x5A';
  for (int shift = 24; shift >= 0; shift -= 8) answer += static_cast<char>(ANumber >> shift & 0xFF);
  PutBcd(answer, FForward);
  // start + 5 is the forward counter's first byte, its low pair; 0x1A has a low nibble above 9.
  if (FBadBcd) answer[start + 5] = '\x1A';
  PutBcd(answer, FReverse);
  for (int i = 0; i < 4; ++i) answer += static_cast<char>(FMagnet >> (8 * i) & 0xFF);
  answer += '\0';
  // The sum covers the 17 bytes after 0x5A: the number, both counters, the magnet seconds and the
  // spare byte.
  answer += static_cast<char>(LowSum(std::string_view(answer).substr(start + 1, 17)));
  return answer + FAfter;
}

std::string TBetarMeter::Answer(std::string_view ARequest) {
  const auto byte = [&](size_t AIndex) { return static_cast<uint8_t>(ARequest[AIndex]); };
  if (ARequest.size() != 7 || byte(0) != 0xCD || byte(5) != 0x71) return {};
  if (LowSum(ARequest.substr(1, 5)) != byte(6)) return {};
  const uint32_t number = static_cast<uint32_t>(byte(1)) << 24 | byte(2) << 16 | byte(3) << 8 | byte(4);
  if (number != FNumber) return {};
  return Reply(FNumber);
}

std::string TBetarMeter::BreakCheck(std::string AAnswer) const {
  // Flips the low bit of the last byte, which is the checksum only while SetExtra gave no trailing
  // bytes.
  if (!AAnswer.empty()) AAnswer.back() = static_cast<char>(AAnswer.back() ^ 0x01);
  return AAnswer;
}

std::string TBetarMeter::Foreign(std::string_view ARequest) {
  if (ARequest.size() != 7) return {};
  // Any seven-byte request gets a well-formed answer for the next network number.
  return Reply(FNumber + 1);
}

}  // namespace zorvu::sim
