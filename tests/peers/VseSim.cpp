/*
 * Simulates a flow meter that answers fixed six-byte polls. Answer checks the request's shape,
 * checksum and address, builds the reply from the set values (full or short, optionally cut,
 * optionally with a counting volume) and keeps it in FLast. Foreign derives another meter's reply
 * from FLast. The setters and both answer paths share FLock.
 */
#include "VseSim.h"

#include <cstring>

namespace zorvu::sim {

namespace {

// This checksum makes the byte sum of the whole message 0 mod 256: 06 E6 01 00 06 sums to 0xF3, so
// the checksum is 0x0D.
uint8_t NegatedSum(std::string_view ABytes) {
  uint8_t sum = 0;
  for (unsigned char c : ABytes) sum = static_cast<uint8_t>(sum + c);
  return static_cast<uint8_t>(-sum);
}

void PutLE(std::string& AOut, uint32_t AValue) {
  for (int i = 0; i < 4; ++i) AOut += static_cast<char>(AValue >> (8 * i) & 0xFF);
}

// memcpy copies the float's IEEE bits into the integer without a pointer cast.
uint32_t Bits(float AValue) {
  uint32_t bits;
  std::memcpy(&bits, &AValue, sizeof bits);
  return bits;
}

}  // namespace

void TVseMeter::SetValues(float AExpense, uint32_t AVolume, float ARunning) {
  std::lock_guard lock(FLock);
  FExpense = AExpense;
  FVolume = AVolume;
  FRunning = ARunning;
}

void TVseMeter::SetShort(bool AShort) {
  std::lock_guard lock(FLock);
  FShort = AShort;
}

void TVseMeter::SetCountingVolume(bool ACounting) {
  std::lock_guard lock(FLock);
  FCounting = ACounting;
}

void TVseMeter::SetCut(size_t ABytes) {
  std::lock_guard lock(FLock);
  FCut = ABytes;
}

size_t TVseMeter::RequestLength(std::string_view ABytes) const { return ABytes.size() >= 6 ? 6 : 0; }

std::string TVseMeter::Answer(std::string_view ARequest) {
  const auto byte = [&](size_t AIndex) { return static_cast<uint8_t>(ARequest[AIndex]); };
  if (ARequest.size() != 6 || byte(0) != 0x06 || byte(1) != 0xE6 || byte(4) != 0x06) return {};
  if (NegatedSum(ARequest.substr(0, 5)) != byte(5)) return {};
  // << binds tighter than |, so lo | hi << 8 gives the little-endian address.
  if ((byte(2) | byte(3) << 8) != FAddress) return {};
  std::lock_guard lock(FLock);
  // The count rises before the answer is built, so with counting volume the first answer carries
  // 1.
  ++FAnswers;
  // The head bytes mean nothing to the reader; the meter repeats the request's.
  std::string answer(ARequest.substr(0, 5));
  PutLE(answer, Bits(FExpense));
  PutLE(answer, FCounting ? FAnswers : FVolume);
  if (!FShort) PutLE(answer, Bits(FRunning));
  // The checksum is computed after the cut; a cut longer than the answer pads it with zero bytes.
  if (FCut) answer.resize(FCut);
  answer += static_cast<char>(NegatedSum(answer));
  FLast = answer;
  return answer;
}

std::string TVseMeter::Foreign(std::string_view /*ARequest*/) {
  std::lock_guard lock(FLock);
  std::string answer = FLast;
  // Only a stored answer of at least 6 bytes is reused.
  if (answer.size() < 6) return {};
  answer[2] = static_cast<char>(answer[2] + 1);
  // Raising byte 2 by one and lowering the checksum by one keeps the byte sum at 0, so the altered
  // answer still passes the check.
  answer.back() = static_cast<char>(answer.back() - 1);
  return answer;
}

}  // namespace zorvu::sim
