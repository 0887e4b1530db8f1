#pragma once
// A VSE flow meter on the kit: it answers "06 E6 lo hi 06 sum" for its address with 18
// bytes (14 when told so): five head bytes, the flow as an IEEE single, the volume as a
// 32-bit count and the running time as a single, least significant byte first, then the
// two's complement of the byte sum.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "SimPeer.h"

namespace zorvu::sim {

class TVseMeter : public TProtocol {
 public:
  explicit TVseMeter(uint16_t AAddress) : FAddress(AAddress) {}
  void SetValues(float AExpense, uint32_t AVolume, float ARunning);
  // The 14-byte answer without the running time.
  void SetShort(bool AShort);
  // The volume of each answer is its number (1, 2, ...): an answer taken for another shows.
  void SetCountingVolume(bool ACounting);
  // Answers cut to this many bytes before their checksum (0: whole), the checksum still right.
  void SetCut(size_t ABytes);

  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  // The same answer with another meter's head bytes.
  std::string Foreign(std::string_view ARequest) override;

 private:
  uint16_t FAddress;
  std::mutex FLock;
  float FExpense = 12.5f, FRunning = 1234.5f;
  uint32_t FVolume = 987654;
  bool FShort = false, FCounting = false;
  uint32_t FAnswers = 0;
  size_t FCut = 0;
  std::string FLast;
};

}  // namespace zorvu::sim
