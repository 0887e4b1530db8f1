/*
 * Holds the paged Modbus register image and converts between tag values and its bytes. Each of the
 * four data spaces gets a TArea on its first write, and each area gets pages of 256 addresses on
 * first touch. A read from a missing area or page gives zero bytes and the image's common quality.
 * Typed reads and writes go through ReadRaw and WriteRaw, which place each byte by the digit
 * string of the effective byte order. ReadModbusPoint, WriteModbusPoint and ModbusPointQuality map
 * a TModbusPoint's data type onto those calls, and the scratch image is leased under a mutex,
 * cleared, one lease at a time.
 */
#include "drivers/modbus/ModbusSpace.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/ByteUtils.h"
#include "foundation/CodePages.h"
#include "foundation/ConvertErrors.h"
#include "foundation/Runtime.h"
#include "foundation/TimeUtils.h"
#include "drivers/modbus/Modbus.h"
#include "model/Quality.h"

namespace zorvu {

namespace {

// Digit i names the byte of the value (0 = least significant) at image byte i.
constexpr const char* kFormatDigits[MODBUS_FORMAT_COUNT] = {
    "",         "01",       "10",       "0123",     "1032",     "2301",     "3210",     "01234567",
    "10325476", "23016745", "32107654", "45670123", "54761032", "67452301", "76543210",
};

// Holding and input registers only; typed and text access rejects the two bit spaces through this.
bool IsRegisterSpace(int space) { return space == msRHR || space == msRIR; }
// True for the enumerators 0 (msRC) to 3 (msRIR); any other int would index past FAreas, so Area
// checks this and the public writers check it before calling Make.
bool IsSpace(int space) { return space >= msRC && space <= msRIR; }

// A range of addresses that stays inside 0..65535.
bool InRange(uint32_t addr, uint32_t count) { return count > 0 && addr < MODBUS_ADDRESS_COUNT && count <= MODBUS_ADDRESS_COUNT - addr; }

// Only bad and uncertain statuses stop a quality scan; any other status counts as good.
bool IsGood(uint16_t quality) { return QualityStatus(quality) != QualityBad && QualityStatus(quality) != QualityUncertain; }

}  // namespace

// Guards the table index so an out-of-range enum value yields empty text instead of reading past
// kFormatDigits.
const char* ModbusFormatText(TModbusFormat format) {
  return format < MODBUS_FORMAT_COUNT ? kFormatDigits[format] : "";
}

// Example: width 4 with mf_10 (a 2-byte order) gives mf_1032; width 8 with mf_45670123 keeps it,
// since mf_23016745..mf_76543210 are contiguous enumerators.
TModbusFormat EffectiveModbusFormat(TModbusFormat format, int width) {
  switch (width) {
    // Every order except mf_01, mf_None included, reads a register high byte first.
    case 2: return format == mf_01 ? mf_01 : mf_10;
    case 4: return (format == mf_0123 || format == mf_2301 || format == mf_3210) ? format : mf_1032;
    // Any width other than 2 or 4 is treated as 8 here; mf_10325476 needs no test because it is
    // the fallback.
    default: return (format == mf_01234567 || (format >= mf_23016745 && format <= mf_76543210)) ? format : mf_10325476;
  }
}

// The index splits into byte index/8 and bit index%8 of the packed array.
bool TBitClass::GetBit(uint32_t index) const {
  if (index >= MODBUS_ADDRESS_COUNT) return false;
  return GetBufferBit(static_cast<int>(index / 8), static_cast<int>(index % 8), FBits.data());
}

void TBitClass::SetBit(uint32_t index, bool value) {
  if (index >= MODBUS_ADDRESS_COUNT) return;
  SetBufferBit(value, static_cast<int>(index / 8), static_cast<int>(index % 8), FBits.data());
}

void TBitClass::Clear() { FBits.fill(0); }

// A space in pages of 256 addresses, each made on its first write. A register page holds
// two bytes per register; a bit page uses its first 32 bytes, one bit per address. The
// spare bytes past the last register let a value that starts near it read back whole.
constexpr uint32_t kPageAddresses = 256;
// 256 pages per space; a register page is 512 bytes, so register a sits at byte (2a) mod 512 of
// page a/256.
constexpr uint32_t kPageCount = MODBUS_ADDRESS_COUNT / kPageAddresses;
constexpr uint32_t kPageBytes = kPageAddresses * 2;
// 30 bytes: the field size minus two bytes for each of the 65536 registers.
constexpr size_t kSpareBytes = MODBUS_REGISTER_FIELD_SIZE - size_t{MODBUS_ADDRESS_COUNT} * 2;

// One data space. Pages are indexed by address/256 and are not freed while the area lives; Made
// counts them for Bytes().
struct TModbusSpace::TArea {
  struct TPage {
    // Not value-initialised: At fills it with the common quality when the page is made.
    std::array<uint16_t, kPageAddresses> Quality;
    std::array<uint8_t, kPageBytes> Bytes{};
  };
  std::array<std::unique_ptr<TPage>, kPageCount> Pages;
  // Storage for bytes past register 65535, so wide reads and writes at the top addresses stay
  // inside the area.
  std::array<uint8_t, kSpareBytes> Spare{};
  size_t Made = 0;

  const TPage* Find(uint32_t addr) const { return Pages[addr / kPageAddresses].get(); }
  // The only place pages are created; a new page takes `common` as the quality of all 256 of its
  // addresses, so they keep reading as they did before it existed.
  TPage& At(uint32_t addr, uint16_t common) {
    auto& page = Pages[addr / kPageAddresses];
    if (!page) {
      page = std::make_unique<TPage>();
      page->Quality.fill(common);
      ++Made;
    }
    return *page;
  }
  // A missing page reads `common`, the same value At would fill it with.
  uint16_t QualityAt(uint32_t addr, uint16_t common) const {
    const TPage* page = Find(addr);
    return page ? page->Quality[addr % kPageAddresses] : common;
  }
  // Byte `index` of the register field (two per register, then the spare bytes).
  uint8_t Byte(size_t index) const {
    if (index >= size_t{MODBUS_ADDRESS_COUNT} * 2) {
      const size_t spare = index - size_t{MODBUS_ADDRESS_COUNT} * 2;
      return spare < kSpareBytes ? Spare[spare] : 0;
    }
    // Register index/2 picks the page; index % 512 is the byte within it, since a page holds 2
    // bytes per address.
    const TPage* page = Find(static_cast<uint32_t>(index / 2));
    return page ? page->Bytes[index % kPageBytes] : 0;
  }
  uint8_t& ByteRef(size_t index, uint16_t common) {
    // Writes past the last register land in Spare; an index beyond its 30 bytes is clamped onto
    // the last spare byte instead of overrunning.
    if (index >= size_t{MODBUS_ADDRESS_COUNT} * 2)
      return Spare[std::min(index - size_t{MODBUS_ADDRESS_COUNT} * 2, kSpareBytes - 1)];
    return At(static_cast<uint32_t>(index / 2), common).Bytes[index % kPageBytes];
  }
  // Bit spaces reuse a page's Bytes as a bit array: offset i within the page is bit i%8 of byte
  // i/8, so only bytes 0..31 are used.
  bool Bit(uint32_t addr) const {
    const TPage* page = Find(addr);
    const uint32_t i = addr % kPageAddresses;
    return page && GetBufferBit(static_cast<int>(i / 8), static_cast<int>(i % 8), page->Bytes.data());
  }
  void SetBit(uint32_t addr, bool value, uint16_t common) {
    const uint32_t i = addr % kPageAddresses;
    SetBufferBit(value, static_cast<int>(i / 8), static_cast<int>(i % 8), At(addr, common).Bytes.data());
  }
  // Qualities are left as they are; TModbusSpace::Clear resets them in a separate step.
  void Zero() {
    for (auto& page : Pages)
      if (page) page->Bytes.fill(0);
    Spare.fill(0);
  }
  void FillQuality(uint16_t quality) {
    for (auto& page : Pages)
      if (page) page->Quality.fill(quality);
  }
  // Counts the area struct (the page pointers and spare bytes) plus each page made, for register
  // and bit pages alike.
  size_t Bytes() const { return sizeof(TArea) + Made * sizeof(TPage); }
};

TModbusSpace::TModbusSpace() = default;
TModbusSpace::~TModbusSpace() = default;

TModbusSpace::TArea* TModbusSpace::Area(int space) const {
  return IsSpace(space) ? FAreas[static_cast<size_t>(space)].get() : nullptr;
}

// Does not check `space`; callers validate it first with IsSpace or IsRegisterSpace.
TModbusSpace::TArea& TModbusSpace::Make(int space) {
  auto& slot = FAreas[static_cast<size_t>(space)];
  if (!slot) slot = std::make_unique<TArea>();
  return *slot;
}

// Areas and pages are kept, so a scratch image reused pass after pass writes into memory it
// already holds.
void TModbusSpace::Clear() {
  FCommonQuality = QualityUncertain;
  for (auto& area : FAreas) {
    if (!area) continue;
    area->Zero();
    area->FillQuality(QualityUncertain);
  }
}

// Setting FCommonQuality first makes pages created later start at the same quality as the existing
// ones.
void TModbusSpace::SetQualityForAll(uint16_t quality) {
  FCommonQuality = quality;
  for (auto& area : FAreas)
    if (area) area->FillQuality(quality);
}

// Example: with common quality 64, a call with 192 for addresses 10..11 makes the area and page 0,
// fills its 256 qualities with 64, then sets 10 and 11 to 192.
void TModbusSpace::QualityToSpace(uint32_t addr, uint32_t count, uint16_t quality, int space) {
  if (!IsSpace(space) || !InRange(addr, count)) return;
  TArea* area = Area(space);
  // Nothing to record where the unwritten addresses already read so.
  if (quality == FCommonQuality) {
    // With no area every address already reads the common quality; with one, only existing pages
    // are updated, and At creates none here because Find has checked each page.
    if (!area) return;
    for (uint32_t a = addr; a < addr + count; ++a)
      if (area->Find(a)) area->At(a, FCommonQuality).Quality[a % kPageAddresses] = quality;
    return;
  }
  TArea& made = Make(space);
  for (uint32_t a = addr; a < addr + count; ++a) made.At(a, FCommonQuality).Quality[a % kPageAddresses] = quality;
}

// Scans address by address and returns the first word that is not good, so one bad register marks
// the whole range.
uint16_t TModbusSpace::QualityFromSpace(uint32_t addr, uint32_t count, int space) const {
  if (!IsSpace(space)) return QualityUncertain;
  // Also covers count 0, since InRange needs count > 0.
  if (!InRange(addr, count)) return QualityGood;
  const TArea* area = Area(space);
  // A space never written reports its common quality only when that is bad or uncertain.
  if (!area) return IsGood(FCommonQuality) ? QualityGood : FCommonQuality;
  for (uint32_t i = addr; i < addr + count; ++i) {
    const uint16_t quality = area->QualityAt(i, FCommonQuality);
    if (!IsGood(quality)) return quality;
  }
  return QualityGood;
}

// Bit i is read from `data` by its position, packed from the first byte, and stored at addr+i;
// register bytes are stored undecoded, so typed reads apply the byte order later.
void TModbusSpace::BuffToSpace(uint32_t addr, uint32_t count, const uint8_t* data, int space) {
  if (!IsSpace(space) || !InRange(addr, count)) return;
  TArea& area = Make(space);
  if (IsBitSpace(space)) {
    for (uint32_t i = 0; i < count; ++i)
      area.SetBit(addr + i, GetBufferBit(static_cast<int>(i / 8), static_cast<int>(i % 8), data), FCommonQuality);
  } else {
    for (size_t i = 0; i < size_t{count} * 2; ++i) area.ByteRef(size_t{addr} * 2 + i, FCommonQuality) = data[i];
  }
}

// Bit spaces always set every bit of the range (false where no area exists); register spaces copy
// 2 x count bytes, zeros when the area is unallocated.
void TModbusSpace::SpaceToBuff(uint32_t addr, uint32_t count, uint8_t* data, int space) const {
  if (!IsSpace(space) || !InRange(addr, count)) return;
  const TArea* area = Area(space);
  if (IsBitSpace(space)) {
    for (uint32_t i = 0; i < count; ++i)
      SetBufferBit(area && area->Bit(addr + i), static_cast<int>(i / 8), static_cast<int>(i % 8), data);
  } else if (area) {
    for (size_t i = 0; i < size_t{count} * 2; ++i) data[i] = area->Byte(size_t{addr} * 2 + i);
  } else {
    std::memset(data, 0, size_t{count} * 2);
  }
}

// Builds up to 8 bytes: image byte i is shifted to value byte digits[i]. Example with "1032" and
// image AA BB CC DD: the value is 0xCCDDAABB.
uint64_t TModbusSpace::ReadRaw(uint16_t addr, int space, TModbusFormat format, int width) const {
  if (!IsRegisterSpace(space)) return 0;
  const TArea* area = Area(space);
  if (!area) return 0;
  // `width` must be 2, 4 or 8 to match the digit string's length; the typed wrappers below pass
  // only those.
  const char* digits = kFormatDigits[EffectiveModbusFormat(format, width)];
  // addr * 2 + 8 stays inside the spare bytes of the field.
  const size_t at = size_t{addr} * 2;
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= uint64_t{area->Byte(at + size_t(i))} << (8 * (digits[i] - '0'));
  return value;
}

// The inverse of ReadRaw: value byte digits[i] goes to image byte i, making the area and any
// touched page.
void TModbusSpace::WriteRaw(uint64_t value, uint16_t addr, int space, TModbusFormat format, int width) {
  if (!IsRegisterSpace(space)) return;
  const char* digits = kFormatDigits[EffectiveModbusFormat(format, width)];
  TArea& area = Make(space);
  const size_t at = size_t{addr} * 2;
  for (int i = 0; i < width; ++i)
    area.ByteRef(at + size_t(i), FCommonQuality) = static_cast<uint8_t>(value >> (8 * (digits[i] - '0')));
}

uint16_t TModbusSpace::WordFromSpace(uint16_t addr, int space, TModbusFormat format) const {
  return static_cast<uint16_t>(ReadRaw(addr, space, format, 2));
}
int16_t TModbusSpace::ShortFromSpace(uint16_t addr, int space, TModbusFormat format) const {
  return static_cast<int16_t>(ReadRaw(addr, space, format, 2));
}
uint32_t TModbusSpace::DWordFromSpace(uint16_t addr, int space, TModbusFormat format) const {
  return static_cast<uint32_t>(ReadRaw(addr, space, format, 4));
}
int32_t TModbusSpace::IntFromSpace(uint16_t addr, int space, TModbusFormat format) const {
  return static_cast<int32_t>(ReadRaw(addr, space, format, 4));
}
// The bits are reinterpreted with memcpy, not converted numerically; FloatToSpace and
// DoubleToSpace do the reverse.
float TModbusSpace::FloatFromSpace(uint16_t addr, int space, TModbusFormat format) const {
  const uint32_t bits = static_cast<uint32_t>(ReadRaw(addr, space, format, 4));
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
double TModbusSpace::DoubleFromSpace(uint16_t addr, int space, TModbusFormat format) const {
  const uint64_t bits = ReadRaw(addr, space, format, 8);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
int64_t TModbusSpace::Int64FromSpace(uint16_t addr, int space, TModbusFormat format) const {
  return static_cast<int64_t>(ReadRaw(addr, space, format, 8));
}
uint64_t TModbusSpace::UInt64FromSpace(uint16_t addr, int space, TModbusFormat format) const {
  return ReadRaw(addr, space, format, 8);
}

void TModbusSpace::WordToSpace(uint16_t value, uint16_t addr, int space, TModbusFormat format) {
  WriteRaw(value, addr, space, format, 2);
}
void TModbusSpace::ShortToSpace(int16_t value, uint16_t addr, int space, TModbusFormat format) {
  WriteRaw(static_cast<uint16_t>(value), addr, space, format, 2);
}
void TModbusSpace::DWordToSpace(uint32_t value, uint16_t addr, int space, TModbusFormat format) {
  WriteRaw(value, addr, space, format, 4);
}
void TModbusSpace::IntToSpace(int32_t value, uint16_t addr, int space, TModbusFormat format) {
  WriteRaw(static_cast<uint32_t>(value), addr, space, format, 4);
}
void TModbusSpace::FloatToSpace(float value, uint16_t addr, int space, TModbusFormat format) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  WriteRaw(bits, addr, space, format, 4);
}
void TModbusSpace::DoubleToSpace(double value, uint16_t addr, int space, TModbusFormat format) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  WriteRaw(bits, addr, space, format, 8);
}
void TModbusSpace::Int64ToSpace(int64_t value, uint16_t addr, int space, TModbusFormat format) {
  WriteRaw(static_cast<uint64_t>(value), addr, space, format, 8);
}
void TModbusSpace::UInt64ToSpace(uint64_t value, uint16_t addr, int space, TModbusFormat format) {
  WriteRaw(value, addr, space, format, 8);
}

std::string TModbusSpace::StringFromSpace(uint16_t addr, uint32_t count, int space, TModbusFormat format,
                                          TModbusStringType stringType) const {
  // Text never runs past the last register (a size read from a file is not trusted).
  count = std::min<uint32_t>(count, MODBUS_ADDRESS_COUNT - addr);
  // Any space other than msRHR, the bit spaces included, reads from the input registers.
  const TArea* area = Area(space == msRHR ? msRHR : msRIR);
  if (!area || count == 0) return {};
  std::vector<uint8_t> bytes(size_t{count} * 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = area->Byte(size_t{addr} * 2 + i);
  // Only mf_10 swaps; every other order, mf_None included, keeps the bytes as stored.
  if (format == mf_10) SwapWordBytes(bytes.data(), static_cast<int>(count));
  if (stringType == mstUnicode) {
    std::u16string units;
    // The buffer is 2 x count bytes, so units always pair up; a zero unit ends the text early.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
      if (unit == 0) break;
      units.push_back(unit);
    }
    return Utf16ToUtf8(units);
  }
  // Without a zero byte the whole field becomes text.
  const auto end = std::find(bytes.begin(), bytes.end(), 0);
  return AnsiToUtf8(std::string(bytes.begin(), end));
}

void TModbusSpace::StringToSpace(const std::string& text, uint16_t addr, uint32_t count, int space,
                                 TModbusFormat format, TModbusStringType stringType) {
  if (!IsRegisterSpace(space)) return;
  count = std::min<uint32_t>(count, MODBUS_ADDRESS_COUNT - addr);
  if (count == 0) return;
  // The field starts zeroed, so shorter text is padded with zeros and empty text clears all count
  // registers.
  std::vector<uint8_t> field(size_t{count} * 2, 0);
  uint8_t* image = field.data();
  TArea& area = Make(space);
  auto store = [&] {
    for (size_t i = 0; i < field.size(); ++i) area.ByteRef(size_t{addr} * 2 + i, FCommonQuality) = field[i];
  };
  if (text.empty()) {
    store();
    return;
  }
  std::string bytes;
  if (stringType == mstUnicode) {
    for (char16_t unit : Utf8ToUtf16(text)) {
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
  } else {
    bytes = Utf8ToAnsi(text);
  }
  // Text longer than the field is cut at 2 x count bytes, which keeps whole UTF-16 units because
  // the field size is even; text that fills the field gets no terminator.
  std::memcpy(image, bytes.data(), std::min<size_t>(bytes.size(), size_t{count} * 2));
  // Swapped after the copy, so each register's two bytes are exchanged the same way
  // StringFromSpace undoes them.
  if (format == mf_10) SwapWordBytes(image, static_cast<int>(count));
  store();
}

// Bit spaces ignore offset and format; a register bit is taken from the two image bytes read as a
// 16-bit word in the chosen order.
bool TModbusSpace::BitFromSpace(uint16_t addr, uint8_t offset, int space, TModbusFormat format) const {
  const TArea* area = Area(space);
  if (!area) return false;
  if (IsBitSpace(space)) return area->Bit(addr);
  if (offset > 15) return false;
  const uint8_t image[2] = {area->Byte(size_t{addr} * 2), area->Byte(size_t{addr} * 2 + 1)};
  const uint16_t word = format == mf_10 ? static_cast<uint16_t>((image[0] << 8) | image[1])
                                        : static_cast<uint16_t>(image[0] | (image[1] << 8));
  return (word >> offset) & 1;
}

// Changes one bit of one image byte, so the other 15 bits of the register keep what the image
// holds.
void TModbusSpace::BitToSpace(bool bit, uint16_t addr, uint8_t offset, int space, TModbusFormat format) {
  if (!IsSpace(space)) return;
  TArea& area = Make(space);
  if (IsBitSpace(space)) {
    area.SetBit(addr, bit, FCommonQuality);
    return;
  }
  if (offset > 15) return;
  const uint8_t hi = format == mf_10 ? 0 : 1;  // image byte that holds bits 8..15
  // Example: offset 10 with mf_None picks image byte 1 and mask 1 << 2; with mf_10 it picks image
  // byte 0.
  uint8_t& byte = area.ByteRef(size_t{addr} * 2 + (offset < 8 ? 1 - hi : hi), FCommonQuality);
  const uint8_t mask = static_cast<uint8_t>(1u << (offset % 8));
  byte = bit ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

bool TModbusSpace::IsAllocated(int space) const { return Area(space) != nullptr; }

size_t TModbusSpace::AllocatedBytes() const {
  size_t total = 0;
  for (const auto& area : FAreas)
    if (area) total += area->Bytes();
  return total;
}

// The lock moves into the lease, so the mutex stays held until the lease is destroyed and a second
// Acquire waits. Clear runs under the lock, so each pass starts with zeros and quality 64.
TModbusScratchSpace::TLease TModbusScratchSpace::Acquire() {
  std::unique_lock<std::mutex> lock(FLock);
  FSpace.Clear();
  return TLease(std::move(lock), &FSpace);
}

// Looks the scratch image up as a service of the current runtime and leases it.
TModbusScratchSpace::TLease AcquireModbusScratchSpace() { return Runtime().Service<TModbusScratchSpace>().Acquire(); }

// ---- Values of tags ----

uint16_t ModbusBitField(uint16_t word, uint8_t firstBit, uint8_t lastBit) {
  // Bit numbers above 15 clamp to 15.
  const unsigned first = std::min<unsigned>(firstBit, 15);
  const unsigned last = std::min<unsigned>(lastBit, 15);
  // The left shift drops bits above `last`, then the right shift drops bits below `first`.
  // Example: word 0x003C, bits 2..5: 0x003C << 10 = 0xF000, >> 12 = 15.
  const uint16_t kept = static_cast<uint16_t>(word << (15 - last));
  return static_cast<uint16_t>(kept >> (15 - last + first));
}

uint16_t ModbusSetBitField(uint16_t word, uint32_t value, uint8_t firstBit, uint8_t lastBit) {
  const unsigned first = std::min<unsigned>(firstBit, 15);
  const unsigned last = std::min<unsigned>(lastBit, 15);
  // Example: bits 2..5 give (0xFFFF << 2) & (0xFFFF >> 10) = 0x3C; value 7 becomes (7 << 2) & 0x3C
  // = 0x1C, bits outside the mask keep their state, and value bits beyond the field are dropped.
  const uint16_t mask = static_cast<uint16_t>((0xFFFFu << first) & (0xFFFFu >> (15 - last)));
  return static_cast<uint16_t>((word & ~mask) | ((value << first) & mask));
}

int ModbusRegsCount(TVarType dataType, bool unixTime, int storedCount) {
  switch (dataType) {
    case varBoolean:
    case varSmallint:
    case varWord: return 1;
    case varInteger:
    case varLongWord:
    case varSingle:
    case varUnixTime: return 2;
    // A date takes 2 registers as Unix seconds, else 4 as a double.
    case varDate: return unixTime ? 2 : 4;
    case varDouble:
    case varInt64:
    case varUInt64: return 4;
    default: return storedCount;
  }
}

namespace {

// Raises EConvertError; marked noreturn so the switches below need no return after the call.
[[noreturn]] void Unsupported(TVarType type) {
  throw EConvertError(fmt::format("Тип данных {} не поддерживается тегом Modbus", VarTypeAsTextEx(type)));
}

}  // namespace

// Lists the types ReadModbusPoint and WriteModbusPoint decode; any other type makes them raise.
bool IsModbusPointType(TVarType dataType) {
  switch (dataType) {
    case varBoolean:
    case varSmallint:
    case varWord:
    case varInteger:
    case varLongWord:
    case varSingle:
    case varDouble:
    case varDate:
    case varUnixTime:
    case varInt64:
    case varUInt64: return true;
    default: return IsTextType(dataType);
  }
}

Value ReadModbusPoint(const TModbusSpace& space, const TModbusPoint& p) {
  // Checked before the switch, so a varDate flagged UnixTime reads 32-bit seconds rather than the
  // 8-byte double of the varDate case.
  const bool unixTime = p.DataType == varUnixTime || (p.DataType == varDate && p.UnixTime);
  if (unixTime) return Value::FromDate(UnixToDateTime(space.DWordFromSpace(p.Addr, p.Space, p.Format)));
  switch (p.DataType) {
    case varBoolean: return Value(space.BitFromSpace(p.Addr, p.BitAddr, p.Space, p.Format));
    case varSmallint: return Value(space.ShortFromSpace(p.Addr, p.Space, p.Format));
    case varWord: {
      const uint16_t word = space.WordFromSpace(p.Addr, p.Space, p.Format);
      // With bits enabled the value is the field shifted down to bit 0; bits 0..15 yield the whole
      // word.
      return Value(p.EnableBits ? ModbusBitField(word, p.FirstBit, p.LastBit) : word);
    }
    case varInteger: return Value(space.IntFromSpace(p.Addr, p.Space, p.Format));
    case varLongWord: return Value(space.DWordFromSpace(p.Addr, p.Space, p.Format));
    case varSingle: return Value(space.FloatFromSpace(p.Addr, p.Space, p.Format));
    case varDouble: return Value(space.DoubleFromSpace(p.Addr, p.Space, p.Format));
    case varDate: return Value::FromDate(space.DoubleFromSpace(p.Addr, p.Space, p.Format));
    case varInt64: return Value(space.Int64FromSpace(p.Addr, p.Space, p.Format));
    case varUInt64: return Value(space.UInt64FromSpace(p.Addr, p.Space, p.Format));
    default:
      // A negative RegsCount becomes 0, which returns empty text.
      if (IsTextType(p.DataType))
        return Value(space.StringFromSpace(p.Addr, static_cast<uint32_t>(std::max(p.RegsCount, 0)), p.Space,
                                           p.Format, p.StringType));
      Unsupported(p.DataType);
  }
}

// Uses the point's address and space as given; a range passing 65535 reports good through
// QualityFromSpace.
uint16_t ModbusPointQuality(const TModbusSpace& space, const TModbusPoint& p) {
  const int count = p.DataType == varBoolean ? 1 : ModbusRegsCount(p.DataType, p.UnixTime, p.RegsCount);
  return space.QualityFromSpace(p.Addr, static_cast<uint32_t>(std::max(count, 0)), p.Space);
}

void WriteModbusPoint(TModbusSpace& space, const TModbusPoint& p, const Value& value) {
  const bool unixTime = p.DataType == varUnixTime || (p.DataType == varDate && p.UnixTime);
  if (unixTime) {
    space.DWordToSpace(static_cast<uint32_t>(DateTimeToUnix(value.AsDateTime())), p.Addr, p.Space, p.Format);
    return;
  }
  switch (p.DataType) {
    case varBoolean: space.BitToSpace(value.AsBoolean(), p.Addr, p.BitAddr, p.Space, p.Format); return;
    case varSmallint: space.ShortToSpace(static_cast<int16_t>(value.AsInteger()), p.Addr, p.Space, p.Format); return;
    case varWord: {
      // Value bits above 15 are dropped by the cast, or by the mask when a bit field is set.
      const auto raw = static_cast<uint32_t>(value.AsInteger());
      uint16_t word = static_cast<uint16_t>(raw);
      // Read-modify-write: the rest of the register comes from `space` itself, so in a scratch
      // image bits outside the field take whatever it holds, zero after Clear.
      if (p.EnableBits)
        word = ModbusSetBitField(space.WordFromSpace(p.Addr, p.Space, p.Format), raw, p.FirstBit, p.LastBit);
      space.WordToSpace(word, p.Addr, p.Space, p.Format);
      return;
    }
    case varInteger: space.IntToSpace(value.AsInteger(), p.Addr, p.Space, p.Format); return;
    // Goes through AsInt64 so the full unsigned 32-bit range fits before the cast keeps the low 32
    // bits.
    case varLongWord: space.DWordToSpace(static_cast<uint32_t>(value.AsInt64()), p.Addr, p.Space, p.Format); return;
    case varSingle: space.FloatToSpace(static_cast<float>(value.AsDouble()), p.Addr, p.Space, p.Format); return;
    case varDouble: space.DoubleToSpace(value.AsDouble(), p.Addr, p.Space, p.Format); return;
    // The date's double is stored as is, in the same 8 bytes varDouble uses.
    case varDate: space.DoubleToSpace(value.AsDateTime(), p.Addr, p.Space, p.Format); return;
    case varInt64: space.Int64ToSpace(value.AsInt64(), p.Addr, p.Space, p.Format); return;
    case varUInt64: space.UInt64ToSpace(value.AsUInt64(), p.Addr, p.Space, p.Format); return;
    default:
      if (IsTextType(p.DataType)) {
        space.StringToSpace(value.AsString(), p.Addr, static_cast<uint32_t>(std::max(p.RegsCount, 0)), p.Space,
                            p.Format, p.StringType);
        return;
      }
      Unsupported(p.DataType);
  }
}

// Example: MB_READ_COILS and both coil writes map to msRC; register writes and any unknown code
// fall to msRHR.
int ModbusSpaceOfCmd(uint8_t ACmd) {
  switch (ACmd) {
    case MB_READ_COILS:
    case MB_WRITE_SINGLE_COIL:
    case MB_WRITE_MULTIPLE_COILS: return msRC;
    case MB_READ_DISCRETE_INPUTS: return msRDI;
    case MB_READ_INPUT_REGISTERS: return msRIR;
    default: return msRHR;
  }
}

}  // namespace zorvu
