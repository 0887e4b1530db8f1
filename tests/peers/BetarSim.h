#pragma once
// A Betar water meter on the kit: "CD n n n n 71 sum" (network number most significant byte
// first, the low byte of the sum of bytes 1..5) is answered with 19 bytes from 0x5A: the
// number, the forward and reverse counters as 8 BCD digits with the low pair first, the
// magnet seconds little-endian, one spare byte and the low byte of the sum of bytes 1..17.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "SimPeer.h"

namespace zorvu::sim {

class TBetarMeter : public TProtocol {
 public:
  explicit TBetarMeter(uint32_t ANumber) : FNumber(ANumber) {}
  // Counters as decimal numbers (0 .. 99999999).
  void SetValues(uint32_t AForward, uint32_t AReverse, uint32_t AMagnetSeconds);
  // Bytes of noise before each answer's 0x5A.
  void SetNoise(size_t ABytes);
  // Bytes sent before the noise and after each answer.
  void SetExtra(const std::string& ABefore, const std::string& AAfter);
  // The forward counter's low pair sent as 0x1A: no BCD.
  void SetBadBcd(bool ABad);

  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  std::string BreakCheck(std::string AAnswer) const override;
  std::string Foreign(std::string_view ARequest) override;

 private:
  std::string Reply(uint32_t ANumber);

  uint32_t FNumber;
  std::mutex FLock;
  uint32_t FForward = 12345678, FReverse = 42, FMagnet = 7;
  size_t FNoise = 0;
  std::string FBefore, FAfter;
  bool FBadBcd = false;
};

}  // namespace zorvu::sim
