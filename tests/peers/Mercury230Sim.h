#pragma once
// A Mercury 230 meter on the kit: the session (test, open with level and password; status 5
// before it is open, 3 for a user asking the load switch), reads of time and journals
// (0x04), energy (0x05) and parameters (0x08) from its value tables, the commands (fix,
// clock, load; all recorded) and memory 3 as a power-profile ring. Scripted faults on top of
// the kit's: an error status for the next answers and bytes after a good answer.
// Its CRC and encoders are its own, apart from the driver's.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "SimPeer.h"

namespace zorvu::sim {

class TMercury230Meter : public TProtocol {
 public:
  explicit TMercury230Meter(uint8_t AAddress = 1);

  // ---- set-up
  // The six-digit password of a level (1 user, 2 administrator).
  void SetPassword(int ALevel, const std::string& ADigits);
  // A current value (0x08 0x11) of a sub-parameter as the meter's raw three-byte number.
  void SetCurrent(uint8_t ASub, uint32_t ARaw);
  // Energy (0x05) of a block: the four (three for 0x60) raw values in Wh.
  void SetEnergy(uint8_t AParam, uint8_t ASub, std::vector<uint32_t> AWh);
  // Transformer ratios as the meter answers them (0x08 0x02).
  void SetRatios(uint16_t AKu, uint16_t AKi);
  // Software version (three numbers) and the variant of execution: meter constant code (0..15),
  // profile kept, memory 3 of 131072 bytes.
  void SetVersion(uint8_t AMajor, uint8_t AMinor, uint8_t ABuild);
  void SetVariant(uint8_t AConstantCode, bool AProfile, bool ALargeMemory);

  // The profile ring: records at slots (slot n at memory address n × 16).
  struct TRecord {
    int Year = 2026, Month = 1, Day = 1, Hour = 0, Minute = 0;
    uint8_t Status = 0;
    uint8_t Period = 30;
    uint16_t Pulses[4] = {0, 0, 0, 0};
  };
  void SetProfileRecord(uint32_t ASlot, const TRecord& ARecord);
  // The profile state (0x08 0x13): the slot of the last record, its time, the ring's
  // overflow flag, the period in minutes.
  void SetProfileState(uint32_t ALastSlot, const TRecord& ALastTime, bool AOverflow, uint8_t ATi);

  // The meter's address from now on (set on its front panel while it runs).
  void SetAddress(uint8_t AAddress);

  // ---- faults
  // The next ATimes answers (other than the test) are this status instead.
  void ForceStatus(uint8_t AStatus, int ATimes);
  // The next ATimes requests of the code (the test's 0x00 included) are answered with these
  // data bytes after the meter's address.
  void ForceAnswer(uint8_t ACode, std::string AData, int ATimes);
  // Bytes sent after every good answer.
  void SetTrailing(std::string ABytes);

  // ---- what it saw
  // "fix", "clock HH:MM:SS", "load on", "load off", "open L ok" / "open L refused".
  std::vector<std::string> Commands() const;
  int OpenLevel() const;

  // ---- TProtocol
  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  std::string Foreign(std::string_view ARequest) override;
  // The CRC spoiled so that no shorter frame checks.
  std::string BreakCheck(std::string AAnswer) const override;

  static std::string Frame(uint8_t AAddress, const std::string& AData);

 private:
  std::string Data(const uint8_t* AReq, size_t ASize);
  std::string Parameter(uint8_t AParam, uint8_t ASub);
  std::string Memory(uint32_t AAddress, uint8_t ACount);
  std::string Status(uint8_t AStatus) const { return Frame(FAddress, std::string(1, char(AStatus))); }

  uint8_t FAddress;
  mutable std::mutex FLock;
  std::string FPasswords[3];
  int FOpenLevel = 0;
  std::map<uint8_t, uint32_t> FCurrent;
  std::map<uint16_t, std::vector<uint32_t>> FEnergy;
  uint16_t FKu = 1, FKi = 1;
  uint8_t FVersion[3] = {7, 1, 0};
  uint8_t FConstantCode = 0;
  bool FProfile = true, FLargeMemory = false;
  std::vector<uint8_t> FRing;
  uint32_t FLastSlot = 0;
  TRecord FLastTime;
  bool FOverflow = false;
  uint8_t FTi = 30;
  uint8_t FForcedStatus = 0;
  int FForcedTimes = 0;
  uint8_t FForcedCode = 0;
  std::string FForcedData;
  int FForcedDataTimes = 0;
  std::string FTrailing;
  std::vector<std::string> FCommands;
};

}  // namespace zorvu::sim
