#pragma once
// Meters of the second family on the kit. TIecMeter: a CE303 read in IEC 61107 mode C —
// sign-on with its identification, option select answered with P0 (or NAK), the password
// answered ACK/NAK, R1 reads answered as NAME(value) lines (or "(ERR12)" for a command it
// does not know), W1 "CTIME(n)" moving its clock (or refused with NAK), B0 answered with ACK.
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
  // W1 frames answered with NAK, the clock left as it is.
  void SetRefuseWrites(bool AValue);
  // These bytes answer the option select / the password instead (empty: as usual).
  void SetOptionAnswer(std::string ABytes);
  void SetPasswordAnswer(std::string ABytes);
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
  std::string FAddress, FPassword, FPasswordSeen, FOptionAnswer, FPasswordAnswer;
  std::map<std::string, std::vector<std::string>> FValues;
  std::vector<std::string> FWrites, FOptions;
  bool FSignedOn = false, FOptionNak = false, FNoise = false, FRefuseWrites = false;
  int64_t FOffset = 0;
};

// A Gran СС-101 or СС-301: the version text, Kpr/Ke, KU/KI (integers, or floats when the
// version is 3.24 or later on a СС-301), energies (counter = 1000 × (tariff + 1) + code),
// instant values, the constants (type, serial, make date, port settings ...), the clock,
// the password (status 4 when wrong) and the clock requests (recorded); an unknown request
// is refused with status 1. Switches of its own: the CRC low byte first (as Modbus RTU
// sends it), a noise byte before the answer, an error status in every read answer, and a
// command or code in the answer other than asked.
class TGranMeter : public TProtocol {
 public:
  TGranMeter(bool AThreePhase, uint8_t AAddress = 1, std::string APassword = "73915286");
  void SetVersion(const std::string& AText);
  void SetInstant(uint8_t ACode, std::vector<float> AValues);
  // The clock requests accepted: their mode byte (0 correct, 1 synchronise, 2 set).
  std::vector<uint8_t> ClockModes() const;
  bool PasswordAccepted() const;
  void SetLowByteFirstCrc(bool AValue);
  void SetNoise(bool AValue);
  // 0: none; else the status byte of every read answer (which then carries no data).
  void SetErrorStatus(uint8_t AStatus);
  // Read answers to requests of this code carry byte 1 (the command) or byte 2 (the code)
  // one higher than asked; byte 0 switches it off.
  void SetMismatch(uint8_t ACode, uint8_t AByte);

  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  std::string Foreign(std::string_view ARequest) override;

 private:
  std::string Reply(uint8_t AAddress, std::string_view ARequest);

  mutable std::mutex FLock;
  bool FThree;
  uint8_t FAddress;
  std::string FPassword, FVersion = "3.24";
  std::map<uint8_t, std::vector<float>> FInstant;
  std::vector<uint8_t> FClockModes;
  bool FPasswordOk = false;
  bool FLowFirst = false, FNoise = false;
  uint8_t FErrorStatus = 0;
  uint8_t FMismatchCode = 0, FMismatchByte = 0;
};

// CRC-16/MODBUS of the bytes, appended high byte first.
std::string GranFrame(std::string ABody);

}  // namespace zorvu::sim
