#pragma once
// A SET-4TM / PSCh-4TM / SEB-1TM meter on the kit: short or extended addressing, answer
// lengths by kind, the session (status 5 before it is open, 3 for a wrong password), the
// commands (fix, clock; recorded), parameters by Param, energies (0x05, 0x0A), journal
// records and the clock (0x09), and three power-profile rings of hour blocks (0x06).
// Scripted faults on top of the kit's: an error status for the next answers and bytes after
// a good answer. Its CRC and encoders are its own, apart from the driver's.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "SimPeer.h"

namespace zorvu::sim {

class TSetMeter : public TProtocol {
 public:
  // AKind 25..40 chooses the answer lengths; AExtended: requests carry 0xFC and 4 bytes.
  TSetMeter(int AKind, uint32_t AAddress, bool AExtended);

  // ---- set-up
  void SetPassword(const std::string& APassword);
  // Energy counts of a read (code 0x05 or 0x0A, Param, the SubParam as the request sends it).
  void SetEnergy(uint8_t ACode, uint8_t AParam, uint16_t ASub, std::vector<uint32_t> ACounts);
  // Parameter 0x1B: the floats of a SubParam (one, or four for 0x0200 and above).
  void SetFloat(uint16_t ASub, std::vector<float> AValues);
  // Meter constant code (0x08 0x12 byte 1 low nibble: 0 is 5000) and the ratios (0x08 0x02).
  void SetConstantCode(uint8_t ACode);
  void SetRatios(uint16_t AKn, uint16_t AKi);
  // The data a parameter read (0x08) answers with, by Param and sub-parameter byte (0xFFFF:
  // none), instead of the built-in answer: status words, flag words, quality settings.
  void SetParameter(uint8_t AParam, uint16_t ASub, std::string AData);
  // The data of one journal record (0x09), instead of the built-in one; an erased record is
  // 0xFF bytes, an excursion still under way has no return time.
  void SetJournalRecord(uint8_t AJournal, uint8_t ARecord, std::string AData);

  // The profile ring of an array (0..2): FMaxRows × 8 bytes, erased (0xFF) at the start.
  struct TSlice {
    uint16_t Words[4] = {0, 0, 0, 0};
  };
  // Integration time (minutes) of an array; 0 is allowed (a broken meter).
  void SetIntegration(int AArray, uint8_t ATi);
  // Writes hour blocks from AFirstHour (local, y-m-d h) at the memory address AAddr on,
  // each slice's words made by AValue(hour index, slice index), wrapping round the ring;
  // the pointer and slice time point behind the last slice written.
  void WriteHours(int AArray, uint32_t AAddr, int AYear, int AMonth, int ADay, int AHour, int AHours,
                  uint16_t (*AValue)(int AHourIndex, int ASlice, int AWord));
  // Pointer, slice time (minute resolution) and the overflow flag of an array (0x08 0x04).
  void SetArrayState(int AArray, uint16_t APointer, int AYear, int AMonth, int ADay, int AHour, int AMinute,
                     bool AOverflow);
  void CorruptHeader(int AArray, uint32_t AAddr);
  uint32_t RingSize() const { return FRingSize; }
  static uint32_t HourBlock(uint8_t ATi) { return ATi ? (60u / ATi + 1) * 8 : 0; }

  // ---- faults
  // AFunction: only requests of that function take it (-1: any but the link test).
  void ForceStatus(uint8_t AStatus, int ATimes, int AFunction = -1);
  void SetTrailing(std::string ABytes);

  // ---- what it saw
  // "open ok", "open refused", "fix", "clock HH:MM:SS", "memory A ADDR N".
  std::vector<std::string> Commands() const;
  // Open requests seen, with their password bytes.
  std::vector<std::string> Passwords() const;

  // ---- TProtocol
  size_t RequestLength(std::string_view ABytes) const override;
  std::string Answer(std::string_view ARequest) override;
  std::string Foreign(std::string_view ARequest) override;
  // The CRC spoiled so that no shorter frame checks.
  std::string BreakCheck(std::string AAnswer) const override;


 private:
  std::string Frame(const std::string& AData, uint32_t AAddress) const;
  std::string Reply(const std::string& AData) const { return Frame(AData, FAddress); }
  std::string Status(uint8_t AStatus) const { return Reply(std::string(1, char(AStatus))); }
  std::string Data(const uint8_t* AReq, size_t ASize);
  std::string Parameter(uint8_t AParam, const uint8_t* AMore, size_t AMoreSize);
  std::string Energy(uint8_t ACode, uint8_t AParam, uint16_t ASub);
  std::string Journal(uint8_t AParam, uint8_t ARecord);
  size_t EnergyLength(uint8_t AParam) const;
  std::string AnswerLocked(std::string_view ARequest, uint32_t AReplyAddress);

  int FKind;
  uint32_t FAddress;
  bool FExtended;
  uint32_t FRingSize;
  mutable std::mutex FLock;
  std::string FPassword = "647315";
  bool FOpen = false;
  std::map<uint32_t, std::vector<uint32_t>> FEnergy;
  std::map<uint16_t, std::vector<float>> FFloats;
  std::map<uint32_t, std::string> FParameters;
  std::map<uint16_t, std::string> FJournalRecords;
  uint8_t FConstantCode = 0;
  uint16_t FKn = 1, FKi = 1;
  std::vector<uint8_t> FRings[3];
  uint8_t FTi[3] = {30, 30, 30};
  uint16_t FPointer[3] = {0, 0, 0};
  int FSlice[3][5] = {{2026, 1, 1, 0, 0}, {2026, 1, 1, 0, 0}, {2026, 1, 1, 0, 0}};
  bool FOverflow[3] = {false, false, false};
  uint8_t FForcedStatus = 0;
  int FForcedTimes = 0;
  int FForcedFunction = -1;
  std::string FTrailing;
  std::vector<std::string> FCommands;
  std::vector<std::string> FPasswords;
};

}  // namespace zorvu::sim
