#pragma once
// A KDCP-IC cryopump controller on the kit: "$P<address><command><checksum>CR" requests,
// "$<text><checksum>CR" answers (a checksum of its own making). It answers the temperatures,
// the status word (regeneration and motor on, step 13) and takes writes with "A"; a command it
// does not know gets the error answer "E1". Its answers carry no address.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "SimPeer.h"

namespace zorvu::sim {

class TCryoPumpSim : public TProtocol {
 public:
  explicit TCryoPumpSim(uint8_t AAddress) : FAddress(AAddress) {}
  // T1 as its six characters after "A+" ("015.50").
  void SetT1(const std::string& ASixCharacters);
  // The last value written with that code character ("" when none).
  std::string Written(char ACode);
  // The command ("J", ...) gets the error answer "E1" from now on; empty: none does.
  void Refuse(const std::string& ACommand);

  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  std::string BreakCheck(std::string AAnswer) const override;

  static std::string Frame(const std::string& AText);

 private:
  uint8_t FAddress;
  std::mutex FLock;
  std::string FT1 = "015.50";
  std::map<char, std::string> FWritten;
  std::string FRefused;
};

}  // namespace zorvu::sim
