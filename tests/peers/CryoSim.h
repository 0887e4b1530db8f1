#pragma once
// A KDCP-IC cryopump controller on the kit: "$P<address><command><checksum>CR" requests,
// "$<text><checksum>CR" answers (a checksum of its own making). It answers every read command
// of the pump (the temperatures, pressure, motor frequency, counters, version, set points and
// the status word: regeneration and motor on, step 13) and takes writes with "A": a set point
// written is read back as written, a valve or the motor written moves its status bit. A
// command it does not know gets the error answer "E1". Its answers carry no address.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "SimPeer.h"

namespace zorvu::sim {

class TCryoPumpSim : public TProtocol {
 public:
  explicit TCryoPumpSim(uint8_t AAddress);
  // T1 as its six characters after "A+" ("015.50").
  void SetT1(const std::string& ASixCharacters);
  // The text answered to a read command from now on ("J" → "A+ab.cd", a shape of any kind).
  void SetAnswer(const std::string& ACommand, const std::string& AText);
  // The text answered to every write from now on (by default "A").
  void SetWriteAnswer(const std::string& AText);
  // The last value written with that code character ("" when none).
  std::string Written(char ACode);
  // The command ("J", ...) gets the error answer "E1" from now on; empty: none does.
  void Refuse(const std::string& ACommand);

  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  std::string BreakCheck(std::string AAnswer) const override;

  static std::string Frame(const std::string& AText);

 private:
  std::string Status() const;
  std::string Write(const std::string& AText);

  uint8_t FAddress;
  std::mutex FLock;
  std::map<std::string, std::string> FAnswers;  // read command → answer text
  uint8_t FStatusBits = 0x21;                    // regeneration and motor on
  uint16_t FStep = 13;
  std::string FWriteAnswer = "A";
  std::map<char, std::string> FWritten;
  std::string FRefused;
};

}  // namespace zorvu::sim
