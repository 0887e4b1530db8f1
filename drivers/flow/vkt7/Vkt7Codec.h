#pragma once
// VKT-7 heat computer framing and decoding: pure functions of bytes, bounded by what was
// received, shared by the device, the tests and the fuzz target. The frame is Modbus RTU
// with an optional prefix (none, FF FF, or the extended network number) left out of the CRC;
// a few registers act as commands (session, value kind, element list, records).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace zorvu {

enum TVKTAddresType : uint8_t { vatSimple = 0, vatFFFF = 1, vatExt = 2 };

// Command registers.
constexpr uint16_t VKT7_REG_SESSION = 0x3FFF;
constexpr uint16_t VKT7_REG_READ = 0x3FFE;
constexpr uint16_t VKT7_REG_VALUE_KIND = 0x3FFD;
constexpr uint16_t VKT7_REG_ACTIVE = 0x3FFC;
constexpr uint16_t VKT7_REG_CLOCK = 0x3FFB;
constexpr uint16_t VKT7_REG_INFO = 0x3FF9;
constexpr uint16_t VKT7_REG_DATES = 0x3FF6;
constexpr uint16_t VKT7_REG_OUTPUTS = 0x3FEE;
// The whole version answer, CRC included.
constexpr size_t VKT7_VERSION_FRAME = 179;
// Items of an element list that fit the one-byte byte count.
constexpr size_t VKT7_MAX_ITEMS = 42;

struct TVkt7Address {
  TVKTAddresType Type = vatSimple;
  uint8_t ID = 1;
  uint8_t ExtID = 1;
};

// Read request of a register (count 00 00), prefix and CRC included.
std::vector<uint8_t> MakeVkt7Read(const TVkt7Address& AAddress, uint16_t ARegister);
// Write request of a register with its byte count and data.
std::vector<uint8_t> MakeVkt7Write(const TVkt7Address& AAddress, uint16_t ARegister, uint8_t AByteCount,
                                   const std::vector<uint8_t>& AData);
// The session open: write 0x3FFF, byte count 0xCC, data 80 00 00 00.
std::vector<uint8_t> MakeVkt7SessionOpen(const TVkt7Address& AAddress);
// Selects the value kind (4 current, 5 integral, 6 properties).
std::vector<uint8_t> MakeVkt7ValueKind(const TVkt7Address& AAddress, uint8_t AKind);
// An element item: 0x40000000 + element, low byte first, then the 16-bit value low first.
void AppendVkt7Item(std::vector<uint8_t>& AData, uint8_t AElement, uint16_t AValue);

enum class TVkt7Check : uint8_t { Ok, NoFrame, Foreign, Exception, WrongFunction };

// A checked answer: the frame without its prefix and CRC.
struct TVkt7Answer {
  TVkt7Check Check = TVkt7Check::NoFrame;
  std::vector<uint8_t> Frame;  // ID, function, ... (CRC cut off)
  size_t FrameLength = 0;      // with the CRC, without the prefix
  uint8_t Function = 0;
  // Register of a write answer (bytes 2-3), 0 when too short.
  uint16_t Register() const;
  // Data of a read answer: the bytes after its byte count, as many as it says and holds.
  std::vector<uint8_t> Data() const;
};

// The frame, the address and the function: the frame is sought after the prefix byte with
// vatExt; an answer refused by its address is Foreign; bit 7 of the function is Exception.
TVkt7Answer CheckVkt7Answer(const uint8_t* ABytes, size_t ASize, const TVkt7Address& AAddress,
                            uint8_t AExpectedFunction);

// ---- decoding

// The OPC quality of a value's status bytes. A one-byte value is good when s2 is 00 or FF.
// Otherwise s1 is the quality when it is a defined OPC DA quality; any other byte gives 0
// and Defined false.
struct TVkt7Status {
  uint16_t Quality = 0;
  bool Defined = true;
};
TVkt7Status Vkt7StatusQuality(uint16_t ADataSize, uint8_t AS1, uint8_t AS2);
bool IsDefinedOpcQuality(uint8_t AQuality);

// One requested element of a values answer, in the order of the written element list.
struct TVkt7ValueSpec {
  uint16_t DataSize = 0;
  uint8_t Points = 0;
  uint8_t PropNum = 255;
};
struct TVkt7Value {
  Value Data;
  TVkt7Status Status;
  uint8_t S1 = 0;
};
// Values of an answer; none when the data length differs from the sum of sizes + 2.
std::optional<std::vector<TVkt7Value>> DecodeVkt7Values(const std::vector<uint8_t>& AData,
                                                        const std::vector<TVkt7ValueSpec>& ASpecs);

// Active elements: (element, data size) per whole 6-byte item.
std::vector<std::pair<uint8_t, uint16_t>> DecodeVkt7ActiveElements(const std::vector<uint8_t>& AData);
// Decimal places of the k-th property; none when the answer does not hold that entry.
std::optional<uint8_t> Vkt7PropertyPoints(const std::vector<uint8_t>& AData, size_t AEntry);

// Device information (16 bytes) at a parameter's index: none for an index without a field.
constexpr size_t VKT7_INFO_SIZE = 16;
std::optional<Value> DecodeVkt7DeviceInfo(const std::vector<uint8_t>& AData, int AIndex);
// Archive date (12 bytes) at offset p: day, month, year-2000, hour; Null when impossible.
constexpr size_t VKT7_DATES_SIZE = 12;
Value DecodeVkt7ArchiveDate(const std::vector<uint8_t>& AData, int AOffset);
// Device clock (6 or 8 bytes); Null when impossible.
Value DecodeVkt7DateTime(const std::vector<uint8_t>& AData);
inline bool IsVkt7ClockSize(size_t ASize) { return ASize == 6 || ASize == 8; }

}  // namespace zorvu
