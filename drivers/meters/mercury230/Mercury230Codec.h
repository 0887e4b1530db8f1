#pragma once
// Mercury 230 wire codec: request frames, the answer check, the status answer and the value
// decoders. Pure functions of bytes, shared by the device, the tests and the fuzz target;
// every read is bounded by what was received.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"

namespace zorvu {

// ---------------------------------------------------------------- requests

// Every request: address, code, parameters, CRC-16/MODBUS low byte first.
std::vector<uint8_t> Merc230Frame(uint8_t AAddress, std::initializer_list<uint8_t> ABody);
std::vector<uint8_t> Merc230TestRequest(uint8_t AAddress);
// The six password bytes: digit values with AHex (a missing character gives 0x00), else the
// text in Windows-1251, at most six bytes, the rest 0.
std::vector<uint8_t> Merc230PasswordBytes(const std::string& APassword, bool AHex);
// Open session: level byte (user level + 1) and the six password bytes at offsets 3..8.
std::vector<uint8_t> Merc230OpenRequest(uint8_t AAddress, uint8_t AUserLevel, const std::string& APassword,
                                        bool AHex);
constexpr uint32_t MERC230_PASSWORD_OFFSET = 3;
constexpr uint32_t MERC230_PASSWORD_SIZE = 6;
std::vector<uint8_t> Merc230FixRequest(uint8_t AAddress);
std::vector<uint8_t> Merc230ClockRequest(uint8_t AAddress, uint8_t ASecond, uint8_t AMinute, uint8_t AHour);
// Load on (true) or off.
std::vector<uint8_t> Merc230LoadRequest(uint8_t AAddress, bool AOn);
// Read of code 0x04, 0x05 or 0x08; ASub 0xFFFF sends no second parameter.
std::vector<uint8_t> Merc230ReadRequest(uint8_t AAddress, uint8_t ACode, uint8_t AParam, uint16_t ASub);
// Memory 3 read: 0x83 above 0xFFFF.
std::vector<uint8_t> Merc230MemoryRequest(uint8_t AAddress, uint32_t AMemAddr, uint8_t ABytes);

// ---------------------------------------------------------------- answers

enum class TMerc230Check : uint8_t { Ok, BadCrc, ForeignAddress };

// The frame in the received bytes: among the prefixes of at least 4 bytes whose CRC checks,
// the one of a length in AExpected (whole frame lengths), else the shortest; 0 when none.
size_t Merc230FrameLength(const uint8_t* AData, size_t ASize, const std::vector<size_t>& AExpected);
// Checks the frame found: the CRC, then the address (AId 0 takes any). ALength is set to the
// frame's length without its CRC (address included).
TMerc230Check Merc230CheckAnswer(const uint8_t* AData, size_t ASize, uint8_t AId,
                                 const std::vector<size_t>& AExpected, size_t& ALength);
// The text of a status (low four bits); empty for 0.
std::string Merc230StatusText(uint8_t AStatus);

// ---------------------------------------------------------------- decoders

// Transformer ratios applied to scaled values (1 when not used).
struct TMerc230Ratios {
  double Ki = 1.0;
  double Ku = 1.0;
};

// One row's selectors and the block it belongs to.
struct TMerc230Field {
  uint8_t Code = 0;    // request code 0x04, 0x05, 0x08
  uint8_t Param = 0;   // block parameter
  uint16_t Sub = 0xFFFF;
  uint8_t Index = 0;
  uint8_t SubIndex = 0;
};

// Whether the data length (after the address) is one the decoder of that block takes.
bool Merc230DataLengthOk(uint8_t ACode, uint8_t AParam, uint16_t ASub, size_t ALength);
// The data lengths a block's answer may have (empty: any).
std::vector<size_t> Merc230DataLengths(uint8_t ACode, uint8_t AParam, uint16_t ASub);
// A row's value from data of an accepted length: Null when it cannot be made, Empty when the
// row leaves its tag as it is. AVersion is the software version ((major << 16) | ...).
Value Merc230DecodeValue(const TMerc230Field& AField, const uint8_t* AData, size_t ALength,
                         const TMerc230Ratios& ARatios, uint32_t AVersion);
// The software version of a 0x08 0x03 answer (three BCD bytes).
uint32_t Merc230Version(const uint8_t* AData, size_t ALength);

// Byte encodings of the answers.
inline uint32_t Merc230Three(const uint8_t* b) { return (uint32_t(b[0]) << 16) | (uint32_t(b[2]) << 8) | b[1]; }
inline uint32_t Merc230Four(const uint8_t* b) {
  return (uint32_t(b[1]) << 24) | (uint32_t(b[0]) << 16) | (uint32_t(b[3]) << 8) | b[2];
}

// ---------------------------------------------------------------- power profile records

constexpr size_t MERC230_RECORD_SIZE = 15;    // as the meter answers
constexpr uint32_t MERC230_RECORD_STRIDE = 16;  // in its memory

struct TMerc230Record {
  bool TimeValid = false;
  TDateTime Time = 0;  // end of the period
  uint8_t Status = 0;
  uint8_t Period = 0;
  uint16_t Pulses[4] = {0, 0, 0, 0};  // P+, P-, Q+, Q-; 0xFFFF: none
};
// Decodes one 15-byte record; false when fewer bytes.
bool Merc230DecodeRecord(const uint8_t* AData, size_t ASize, TMerc230Record& ARecord);

}  // namespace zorvu
