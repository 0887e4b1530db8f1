#pragma once
// The Modbus register image: a copy of a slave's four data spaces (coils, discrete
// inputs, holding and input registers) over addresses 0 to 65535, with one OPC quality
// word per address. Replies are copied into it as received; tags read their values out
// of it with their own data type and byte order; write payloads are cut out of a
// scratch image.
//
// A full image would be about 785 KiB, so it is kept in pages of 256 addresses, each
// made on its first write: a device pays only for the addresses its blocks and tags use.
// An address never written reads as zero with the image's common quality (64 after Clear,
// or what SetQualityForAll gave).
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/Value.h"
#include "model/Quality.h"

namespace zorvu {

enum TModbusSpaceType : uint8_t { msRC, msRDI, msRHR, msRIR };
// Coils and discrete inputs hold bits; the two register spaces hold words.
constexpr bool IsBitSpace(int space) { return space == msRC || space == msRDI; }
// Text types take their length from the tag's size.
constexpr bool IsTextType(TVarType type) {
  return type == varOleStr || type == varString || type == varUString || type == varLocalText;
}

enum TModbusFormat : uint8_t {
  mf_None,
  mf_01,
  mf_10,
  mf_0123,
  mf_1032,
  mf_2301,
  mf_3210,
  mf_01234567,
  mf_10325476,
  mf_23016745,
  mf_32107654,
  mf_45670123,
  mf_54761032,
  mf_67452301,
  mf_76543210,
};
constexpr int MODBUS_FORMAT_COUNT = 15;

enum TModbusStringType : uint8_t { mstASCII, mstUnicode };

constexpr uint32_t MODBUS_ADDRESS_COUNT = 65536;
// Register field: two bytes per register and 30 spare bytes that stay zero, so a value
// that starts near the last address never leaves the field.
constexpr uint32_t MODBUS_REGISTER_FIELD_SIZE = 131102;

// "" for mf_None, else the digits ("10", "3210", ...); "" for a value out of range.
const char* ModbusFormatText(TModbusFormat format);
// The order a value of `width` bytes (2, 4 or 8) is actually read with: the given one
// when it is of that width, else the width's default ("10", "1032", "10325476"; "01"
// only for mf_01 itself).
TModbusFormat EffectiveModbusFormat(TModbusFormat format, int width);

// One bit per address 0 to 65535.
class TBitClass {
 public:
  bool GetBit(uint32_t index) const;
  void SetBit(uint32_t index, bool value);
  void Clear();

 private:
  std::array<uint8_t, MODBUS_ADDRESS_COUNT / 8> FBits{};
};

class TModbusSpace {
 public:
  TModbusSpace();
  ~TModbusSpace();
  TModbusSpace(const TModbusSpace&) = delete;
  TModbusSpace& operator=(const TModbusSpace&) = delete;

  // Values zero, every quality 64. Spaces already allocated stay allocated.
  void Clear();
  void SetQualityForAll(uint16_t quality);

  // Ranges passing address 65535, and spaces outside the enumeration, are ignored.
  void QualityToSpace(uint32_t addr, uint32_t count, uint16_t quality, int space);
  // 64 for a space outside the enumeration; 192 for count 0 or a range passing 65535;
  // else the first word of the range that is not good, or 192.
  uint16_t QualityFromSpace(uint32_t addr, uint32_t count, int space) const;

  // A reply's data into the image: `count` bits packed eight to a byte (first bit in the
  // least significant bit), or 2 x count register bytes as received.
  void BuffToSpace(uint32_t addr, uint32_t count, const uint8_t* data, int space);
  // The reverse, for write payloads; other bits of `data` are left as they are.
  void SpaceToBuff(uint32_t addr, uint32_t count, uint8_t* data, int space) const;

  // Typed values in the register spaces (msRHR, msRIR); reads of another space give 0,
  // writes there do nothing.
  uint16_t WordFromSpace(uint16_t addr, int space, TModbusFormat format) const;
  int16_t ShortFromSpace(uint16_t addr, int space, TModbusFormat format) const;
  uint32_t DWordFromSpace(uint16_t addr, int space, TModbusFormat format) const;
  int32_t IntFromSpace(uint16_t addr, int space, TModbusFormat format) const;
  float FloatFromSpace(uint16_t addr, int space, TModbusFormat format) const;
  double DoubleFromSpace(uint16_t addr, int space, TModbusFormat format) const;
  int64_t Int64FromSpace(uint16_t addr, int space, TModbusFormat format) const;
  uint64_t UInt64FromSpace(uint16_t addr, int space, TModbusFormat format) const;
  void WordToSpace(uint16_t value, uint16_t addr, int space, TModbusFormat format);
  void ShortToSpace(int16_t value, uint16_t addr, int space, TModbusFormat format);
  void DWordToSpace(uint32_t value, uint16_t addr, int space, TModbusFormat format);
  void IntToSpace(int32_t value, uint16_t addr, int space, TModbusFormat format);
  void FloatToSpace(float value, uint16_t addr, int space, TModbusFormat format);
  void DoubleToSpace(double value, uint16_t addr, int space, TModbusFormat format);
  void Int64ToSpace(int64_t value, uint16_t addr, int space, TModbusFormat format);
  void UInt64ToSpace(uint64_t value, uint16_t addr, int space, TModbusFormat format);

  // Text in `count` registers (cut at the last register of the space). mstASCII: bytes
  // in Windows-1251 up to the first zero; mstUnicode: UTF-16 units, low byte first, up
  // to the first zero unit. With mf_10 the two bytes of every register are swapped.
  // Reading takes the holding registers for msRHR and the input registers otherwise.
  std::string StringFromSpace(uint16_t addr, uint32_t count, int space, TModbusFormat format,
                              TModbusStringType stringType) const;
  void StringToSpace(const std::string& text, uint16_t addr, uint32_t count, int space, TModbusFormat format,
                     TModbusStringType stringType);

  // A bit of a register (offset 0 to 15; above 15 reads false and writes nothing): with
  // mf_10 bit 0 is the least significant bit of the register value (second image byte),
  // with any other order of the first image byte. In msRC/msRDI the bit at addr.
  bool BitFromSpace(uint16_t addr, uint8_t offset, int space, TModbusFormat format) const;
  void BitToSpace(bool bit, uint16_t addr, uint8_t offset, int space, TModbusFormat format);

  bool IsAllocated(int space) const;
  // Bytes held by the allocated pages (for the memory test and the statistics).
  size_t AllocatedBytes() const;

 private:
  struct TArea;
  TArea* Area(int space) const;
  TArea& Make(int space);
  uint64_t ReadRaw(uint16_t addr, int space, TModbusFormat format, int width) const;
  void WriteRaw(uint64_t value, uint16_t addr, int space, TModbusFormat format, int width);

  std::array<std::unique_ptr<TArea>, 4> FAreas;
  uint16_t FCommonQuality = QualityUncertain;
};

// The scratch image of write planning, one per runtime and reused pass after pass:
// a lease holds it (cleared) for one pass.
class TModbusScratchSpace {
 public:
  class TLease {
   public:
    TModbusSpace& Space() { return *FSpace; }

   private:
    friend class TModbusScratchSpace;
    TLease(std::unique_lock<std::mutex> lock, TModbusSpace* space) : FLock(std::move(lock)), FSpace(space) {}
    std::unique_lock<std::mutex> FLock;
    TModbusSpace* FSpace;
  };
  TLease Acquire();

 private:
  std::mutex FLock;
  TModbusSpace FSpace;
};
// The current runtime's scratch image, cleared.
TModbusScratchSpace::TLease AcquireModbusScratchSpace();

// ---- Values of tags in the image ----

// The bits first..last of a register as a number, and the register with those bits
// replaced by the low bits of `value` (bits above 15 count as 15).
uint16_t ModbusBitField(uint16_t word, uint8_t firstBit, uint8_t lastBit);
uint16_t ModbusSetBitField(uint16_t word, uint32_t value, uint8_t firstBit, uint8_t lastBit);

// Registers a tag of `dataType` occupies: Bool, Int16, UInt16 1; Int32, UInt32, Float and
// a Unix-time date 2; a date, Double, Int64, UInt64 4; strings and other types the stored
// count.
int ModbusRegsCount(TVarType dataType, bool unixTime, int storedCount);

// What a Modbus tag's value needs to know of the tag.
struct TModbusPoint {
  TVarType DataType = varWord;
  bool UnixTime = false;
  int Space = msRHR;
  uint16_t Addr = 0;
  uint8_t BitAddr = 0;
  TModbusFormat Format = mf_None;
  int RegsCount = 1;  // strings
  bool EnableBits = false;
  uint8_t FirstBit = 0;
  uint8_t LastBit = 15;
  TModbusStringType StringType = mstASCII;
};

// A data type a Modbus tag can have (the image decodes and encodes it).
bool IsModbusPointType(TVarType dataType);

// The point's value from the image; raises for a data type a Modbus tag cannot have.
Value ReadModbusPoint(const TModbusSpace& space, const TModbusPoint& point);
// The point's quality: one address for a Bool, its register count otherwise.
uint16_t ModbusPointQuality(const TModbusSpace& space, const TModbusPoint& point);
// Encodes `value` at the point's address in the point's space (a write planner passes
// the write address, bit and space). Bits in a register and bit fields change only their
// own bits of the register as it stands in `space`. Raises when the value does not
// convert to the type.
void WriteModbusPoint(TModbusSpace& space, const TModbusPoint& point, const Value& value);

// The space a Modbus function reads or writes (holding registers for any other code).
int ModbusSpaceOfCmd(uint8_t ACmd);

}  // namespace zorvu
