#pragma once
// A Televac gauge controller on the kit: requests start byte, "0" + address, "S", mode, CR;
// answers start byte, "0" + address, "S" and four characters, CR ("N" and an error code for
// a mode it does not know). CC-10 (start byte 0x02) or MX4A ("*").
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "SimPeer.h"

namespace zorvu::sim {

class TTelevacGauge : public TProtocol {
 public:
  TTelevacGauge(char AStart, uint8_t AAddress) : FStart(AStart), FAddress(AAddress) {}
  // Pressure as the gauge sends it: mantissa digits, exponent sign ("0" negative) and digit.
  void SetPressure(const std::string& AFourCharacters);
  // Every request gets an error answer with this code ("0": none).
  void SetErrorCode(char ACode);

  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  std::string BreakCheck(std::string AAnswer) const override;
  std::string Foreign(std::string_view ARequest) override;

 private:
  std::string Reply(char AMode, uint8_t AAddress);

  char FStart;
  uint8_t FAddress;
  std::mutex FLock;
  std::string FPressure = "5304";
  char FErrorCode = '0';
};

}  // namespace zorvu::sim
