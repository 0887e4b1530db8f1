#pragma once
// An IVTM-7M meter on the kit: it answers the register-read request for its address
// ("$AAAARR000010", checksum, CR) with "!AAAARR" and four groups of eight hex digits,
// least significant byte first: temperature, humidity and voltage as IEEE singles, then the
// pressure as a whole number.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "SimPeer.h"

namespace zorvu::sim {

class TIvtmMeter : public TProtocol {
 public:
  explicit TIvtmMeter(uint16_t AAddress) : FAddress(AAddress) {}
  void SetValues(float ATemperature, float AHumidity, float AVoltage, uint32_t APressure);

  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  std::string BreakCheck(std::string AAnswer) const override;
  std::string Foreign(std::string_view ARequest) override;

 private:
  std::string Reply(uint16_t AAddress);

  uint16_t FAddress;
  std::mutex FLock;
  float FTemperature = 25.0f, FHumidity = 90.0f, FVoltage = 12.8f;
  uint32_t FPressure = 758;
};

}  // namespace zorvu::sim
