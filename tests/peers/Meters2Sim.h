#pragma once
// Meters of the second family on the kit. TIecMeter: a CE303 read in IEC 61107 mode C —
// sign-on with its identification, option select answered with P0 (or NAK), the password
// answered ACK/NAK, R1 reads answered as NAME(value) lines (or "(ERR12)" for a command it
// does not know), W1 "CTIME(n)" moving its clock, B0 answered with ACK.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "SimPeer.h"

namespace zorvu::sim {

// SOH/STX ... ETX followed by the 7-bit sum of the bytes after the leading SOH/STX.
std::string IecFrame(std::string_view ABody);

class TIecMeter : public TProtocol {
 public:
  explicit TIecMeter(std::string AAddress = "1", std::string APassword = "518204");
  // The values of a command: one line per value, each NAME(value).
  void SetValues(const std::string& ACommand, std::vector<std::string> AValues);
  // The option select answered with NAK instead of the P0 frame.
  void SetOptionNak(bool AValue);
  // A noise byte before every answer.
  void SetNoise(bool AValue);
  // The meter's clock runs this many seconds after the computer's local time.
  void SetClockOffset(int64_t ASeconds);
  int64_t ClockOffset() const;
  // The texts of the W1 frames it accepted ("CTIME(12)" ...).
  std::vector<std::string> Writes() const;
  // The option select frames it received (their baud and mode characters).
  std::vector<std::string> OptionSelects() const;
  std::string PasswordSeen() const;

  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;

 private:
  std::string Read(const std::string& ACommand);
  std::string Clock(bool ADate) const;

  mutable std::mutex FLock;
  std::string FAddress, FPassword, FPasswordSeen;
  std::map<std::string, std::vector<std::string>> FValues;
  std::vector<std::string> FWrites, FOptions;
  bool FSignedOn = false, FOptionNak = false, FNoise = false;
  int64_t FOffset = 0;
};

}  // namespace zorvu::sim
