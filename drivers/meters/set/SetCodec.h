#pragma once
// SET-4TM / PSCh-4TM / SEB-1TM wire codec: request frames in both address forms, the answer
// check, the status answer and the value decoders. Pure functions of bytes, shared by the
// device, the tests and the fuzz target; no read goes past the data received.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "model/DeviceTypes.h"

namespace zorvu {

// ---------------------------------------------------------------- requests

struct TSetAddress {
  uint32_t Id = 1;
  bool Extended = false;  // 0xFC and the address as four bytes, most significant first
};

// Address form, body, CRC-16/MODBUS low byte first.
std::vector<uint8_t> SetFrame(const TSetAddress& AAddress, const std::vector<uint8_t>& ABody);
std::vector<uint8_t> SetTestRequest(const TSetAddress& AAddress);
// Code 0x01 and the first six bytes of the password in Windows-1251, the rest 0.
std::vector<uint8_t> SetOpenRequest(const TSetAddress& AAddress, const std::string& APassword);
// Where the six password bytes sit in the open request (the traffic log masks them).
inline uint32_t SetPasswordOffset(const TSetAddress& AAddress) { return AAddress.Extended ? 6 : 2; }
constexpr uint32_t SET_PASSWORD_SIZE = 6;
std::vector<uint8_t> SetFixRequest(const TSetAddress& AAddress);
std::vector<uint8_t> SetClockRequest(const TSetAddress& AAddress, uint8_t ASecond, uint8_t AMinute, uint8_t AHour);
// A polled block's request (codes 0x05, 0x08, 0x09, 0x0A); SubParam 0xFFFF is none.
std::vector<uint8_t> SetBlockRequest(const TSetAddress& AAddress, TDeviceType AKind, uint8_t ACmd, uint8_t AParam,
                                     uint16_t ASub);
// Profile memory of array 0..2.
std::vector<uint8_t> SetMemoryRequest(const TSetAddress& AAddress, uint8_t AArray, uint16_t AMemAddr,
                                      uint8_t ABytes);
// The selection mask of request 0x0A.
uint8_t SetEnergyMask(TDeviceType AKind, uint8_t AParam);
// The data length of an energy answer (0x05, 0x0A).
size_t SetEnergyLength(TDeviceType AKind, uint8_t AParam);

// ---------------------------------------------------------------- answers

enum class TSetCheck : uint8_t { Ok, BadCrc, ForeignAddress };

// Finds the frame (the awaited data length, then the status answer, else the shortest
// prefix whose CRC checks), checks the address (AId 0 takes any) and gives AOut one
// leading byte and the data, whatever the address form. AExpectedData 0: not known.
TSetCheck SetCheckAnswer(const uint8_t* AData, size_t ASize, const TSetAddress& AAddress, size_t AExpectedData,
                         std::vector<uint8_t>& AOut);
// The text of a status (low four bits); empty for 0.
std::string SetStatusText(uint8_t AStatus);

// ---------------------------------------------------------------- decoders

// What the scaled values need; nullopt is a value not read yet (Null).
struct TSetScale {
  std::optional<double> Kn, Ki, A, Ti0;
  uint8_t UseKoef = 1;  // 1 the meter's ratios, 2 the manual ones
  double ManualKi = 1.0, ManualKu = 1.0;
  double Kc = 0.0, Ci = 0.0;
  // The ratios in force.
  std::optional<double> RatioKn() const { return UseKoef == 2 ? std::optional<double>(ManualKu) : Kn; }
  std::optional<double> RatioKi() const { return UseKoef == 2 ? std::optional<double>(ManualKi) : Ki; }
};

// One row's selectors and its block's request.
struct TSetField {
  uint8_t Cmd = 0x08;
  uint8_t Param = 0;
  uint16_t Sub = 0xFFFF;
  uint8_t Index = 0;
  uint8_t SubIndex = 0;
  uint16_t vType = varDouble;
};

// The data length a parameter answer (0x08) must have; -1 for a parameter without decoder.
int SetParamLength(TDeviceType AKind, uint8_t AParam, uint16_t ASub);
// A row's value from a parameter answer of the right length: Empty leaves the tag as it is.
Value SetDecodeParam(const TSetField& AField, const uint8_t* AData, size_t ALength, const TSetScale& AScale);
// The flag bit of a slice-time answer (0x08 0x04): the array has wrapped.
bool SetOverflowFlag(const uint8_t* AData, size_t ALength);
// Energy answers (0x05, 0x0A): the 32-bit value at Index, scaled for a double row.
Value SetDecodeEnergy(const TSetField& AField, const uint8_t* AData, size_t ALength, const TSetScale& AScale);
// count × Kn × Ki / (2 × A); nullopt when a factor is missing or A is 0.
std::optional<double> SetPulsesToEnergy(uint32_t ACount, const TSetScale& AScale);
// Journal and clock answers (0x09): the required data length.
size_t SetJournalLength(uint8_t AParam);
Value SetDecodeJournal(const TSetField& AField, const uint8_t* AData, size_t ALength);

// ---------------------------------------------------------------- power profile memory

// An hour block: one header and 60 div Ti records, 8 bytes each; 0 for Ti 0.
inline uint32_t SetHourBlockSize(uint32_t ATi) { return ATi == 0 ? 0 : (60 / ATi + 1) * 8; }
// The hour of a valid header (sum of bytes 0..5 in byte 6, not all zero, a real date).
enum class TSetHeader : uint8_t { Valid, BadSum, BadDate };
TSetHeader SetDecodeHeader(const uint8_t* AData, TDateTime& AHour);
// A slice word's value for a history tag; nullopt when a factor is missing.
std::optional<double> SetRecordValue(TDeviceType AKind, uint8_t AIndex, bool AEnergy, uint16_t AWord, uint32_t ATi,
                                     const TSetScale& AScale);

// Byte encodings of the answers.
inline uint16_t SetWord(const uint8_t* b) { return static_cast<uint16_t>((b[0] << 8) | b[1]); }
inline uint32_t SetLong(const uint8_t* b) {
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}
inline uint32_t SetThree(const uint8_t* b) { return (uint32_t(b[0] & 0x3F) << 16) | (uint32_t(b[1]) << 8) | b[2]; }

}  // namespace zorvu
