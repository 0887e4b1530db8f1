#pragma once
// Mercury 200, 203 and 206 wire codec: request frames, the accepted answer lengths, the
// answer checks, the read decoders (one table by command) and the write-data builders. Pure
// functions of bytes, shared by the device, the tests and the fuzz target; every read is
// bounded by what was received.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/TimeUtils.h"
#include "foundation/Value.h"

namespace zorvu {

// Address (4 bytes, most significant first) and command.
constexpr size_t MERC200_HEADER = 5;
// The largest data a write carries (tariff zones of one month and day type).
constexpr size_t MERC200_MAX_WRITE_DATA = 33;

// ---------------------------------------------------------------- requests

// Address, command, data, CRC-16/MODBUS low byte first.
std::vector<uint8_t> Merc200Frame(uint32_t AAddress, uint8_t ACmd, const uint8_t* AData, size_t ASize);
// The four data bytes of a profile read: 0x10 + hour / 4, day, month, year - 2000 (BCD).
void Merc200ProfileCursor(TDateTime ACursor, uint8_t AOut[4]);
// A read request by the command's form (none, the sub-command, the profile cursor); empty
// for a command that has no read form.
std::vector<uint8_t> Merc200ReadRequest(uint32_t AAddress, uint8_t ACmd, uint8_t ASubCmd, TDateTime ACursor = 0);
// Data bytes of a write command; 0 for a command that is not written.
size_t Merc200WriteDataSize(uint8_t ACmd);

// ---------------------------------------------------------------- answers

enum class TMerc200Check : uint8_t { Ok, BadCrc, ForeignAddress, WrongCommand };
// The log text of a failed check; empty for Ok.
const char* Merc200CheckText(TMerc200Check ACheck);

// Whether a read command has a fixed answer form (and so a decoder).
bool Merc200KnownReadCmd(uint8_t ACmd);
// Whether an answer of ALength bytes (address, command and data, no CRC) fits the command;
// a command without a form takes any length.
bool Merc200AnswerLengthOk(uint8_t ACmd, size_t ALength);

// Checks an answer to a request of ACmd: leading 0xFF wake-up bytes (only when the first two
// are 0xFF), the CRC frame scan taking the command's length, the address, the echo. On Ok
// AAnswer holds address, command and data without the CRC. AWrite: the answer of a write,
// accepted at any length.
TMerc200Check Merc200CheckAnswer(const uint8_t* AData, size_t ASize, uint32_t AId, uint8_t ACmd, bool AWrite,
                                 std::vector<uint8_t>& AAnswer);
// A reserve-channel test answer: the whole reply ends with its CRC and starts with the address.
bool Merc200CheckTestAnswer(const uint8_t* AData, size_t ASize, uint32_t AId);

// ---------------------------------------------------------------- decoders

// One catalogue row's selectors as the decoders and builders see them.
struct TMerc200Field {
  uint8_t Cmd = 0;  // read command (decoders) or write command (builders)
  uint8_t Index = 0;
  uint8_t BitIndex = 0;
  uint8_t SubCmd = 0;
  uint16_t VType = 0;     // the row's value type (7: date and time)
  bool ReadOnly = false;  // the tag only reads
};

// Hour, minute, second, day, month, year - 2000 (binary); false when no such moment.
bool DecodeMerc200DateTime(const uint8_t ABytes[6], TDateTime& AResult);

// A tag's value from an answer (address, command, data; no CRC) of an accepted length: Null
// when it cannot be made, Empty when the row leaves its tag as it is (also for a length the
// command does not take, and for a command without a decoder).
Value Merc200DecodeValue(const TMerc200Field& AField, const uint8_t* AAnswer, size_t ALength);

// The eight half-hour values of a profile answer (address, command, 32 data bytes): the
// record's first two bytes low first × 0.2, Null for 0xFFFF. False for another length.
constexpr size_t MERC200_PROFILE_RECORDS = 8;
bool Merc200DecodeProfile(const uint8_t* AAnswer, size_t ALength, Value AValues[MERC200_PROFILE_RECORDS]);

// ---------------------------------------------------------------- writes

struct TMerc200WriteItem {
  TMerc200Field Field;
  Value Written;
};

// Fills the data of a write of ACmd (ASize bytes at AData, holding the data last read or
// zeros) from the written tags in order. False when the command has no rule, the rule gives
// nothing or a value cannot be put (the write fails). AResetWritten: the latch reset puts
// its tag's write value back to false.
bool Merc200BuildWriteData(uint8_t ACmd, const std::vector<TMerc200WriteItem>& AItems, uint8_t* AData, size_t ASize,
                           bool& AResetWritten);

}  // namespace zorvu
