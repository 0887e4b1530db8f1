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

bool IsBitSpace(int space) { return space == msRC || space == msRDI; }
bool IsRegisterSpace(int space) { return space == msRHR || space == msRIR; }
bool IsSpace(int space) { return space >= msRC && space <= msRIR; }

// A range of addresses that stays inside 0..65535.
bool InRange(uint32_t addr, uint32_t count) { return count > 0 && addr < MODBUS_ADDRESS_COUNT && count <= MODBUS_ADDRESS_COUNT - addr; }

bool IsGood(uint16_t quality) { return QualityStatus(quality) != QualityBad && QualityStatus(quality) != QualityUncertain; }

}  // namespace

const char* ModbusFormatText(TModbusFormat format) {
  return format < MODBUS_FORMAT_COUNT ? kFormatDigits[format] : "";
}

TModbusFormat EffectiveModbusFormat(TModbusFormat format, int width) {
  switch (width) {
    case 2: return format == mf_01 ? mf_01 : mf_10;
    case 4: return (format == mf_0123 || format == mf_2301 || format == mf_3210) ? format : mf_1032;
    default: return (format == mf_01234567 || (format >= mf_23016745 && format <= mf_76543210)) ? format : mf_10325476;
  }
}

bool TBitClass::GetBit(uint32_t index) const {
  if (index >= MODBUS_ADDRESS_COUNT) return false;
  return GetBufferBit(static_cast<int>(index / 8), static_cast<int>(index % 8), FBits.data());
}

void TBitClass::SetBit(uint32_t index, bool value) {
  if (index >= MODBUS_ADDRESS_COUNT) return;
  SetBufferBit(value, static_cast<int>(index / 8), static_cast<int>(index % 8), FBits.data());
}

void TBitClass::Clear() { FBits.fill(0); }

struct TModbusSpace::TArea {
  std::array<uint16_t, MODBUS_ADDRESS_COUNT> Quality;
  std::unique_ptr<TBitClass> Bits;
  std::unique_ptr<std::array<uint8_t, MODBUS_REGISTER_FIELD_SIZE>> Registers;

  void Zero() {
    if (Bits) Bits->Clear();
    if (Registers) Registers->fill(0);
  }
  size_t Bytes() const {
    return sizeof(Quality) + (Bits ? sizeof(TBitClass) : 0) + (Registers ? Registers->size() : 0);
  }
};

TModbusSpace::TModbusSpace() = default;
TModbusSpace::~TModbusSpace() = default;

TModbusSpace::TArea* TModbusSpace::Area(int space) const {
  return IsSpace(space) ? FAreas[static_cast<size_t>(space)].get() : nullptr;
}

TModbusSpace::TArea& TModbusSpace::Make(int space) {
  auto& slot = FAreas[static_cast<size_t>(space)];
  if (!slot) {
    slot = std::make_unique<TArea>();
    slot->Quality.fill(FCommonQuality);
    if (IsBitSpace(space)) {
      slot->Bits = std::make_unique<TBitClass>();
    } else {
      slot->Registers = std::make_unique<std::array<uint8_t, MODBUS_REGISTER_FIELD_SIZE>>();
      slot->Registers->fill(0);
    }
  }
  return *slot;
}

void TModbusSpace::Clear() {
  FCommonQuality = QualityUncertain;
  for (auto& area : FAreas) {
    if (!area) continue;
    area->Zero();
    area->Quality.fill(QualityUncertain);
  }
}

void TModbusSpace::SetQualityForAll(uint16_t quality) {
  FCommonQuality = quality;
  for (auto& area : FAreas)
    if (area) area->Quality.fill(quality);
}

void TModbusSpace::QualityToSpace(uint32_t addr, uint32_t count, uint16_t quality, int space) {
  if (!IsSpace(space) || !InRange(addr, count)) return;
  TArea* area = Area(space);
  // Nothing to record where the unallocated space already reads so.
  if (!area && quality == FCommonQuality) return;
  auto& q = Make(space).Quality;
  std::fill(q.begin() + addr, q.begin() + addr + count, quality);
}

uint16_t TModbusSpace::QualityFromSpace(uint32_t addr, uint32_t count, int space) const {
  if (!IsSpace(space)) return QualityUncertain;
  if (!InRange(addr, count)) return QualityGood;
  const TArea* area = Area(space);
  if (!area) return IsGood(FCommonQuality) ? QualityGood : FCommonQuality;
  for (uint32_t i = addr; i < addr + count; ++i)
    if (!IsGood(area->Quality[i])) return area->Quality[i];
  return QualityGood;
}

void TModbusSpace::BuffToSpace(uint32_t addr, uint32_t count, const uint8_t* data, int space) {
  if (!IsSpace(space) || !InRange(addr, count)) return;
  TArea& area = Make(space);
  if (area.Bits) {
    for (uint32_t i = 0; i < count; ++i)
      area.Bits->SetBit(addr + i, GetBufferBit(static_cast<int>(i / 8), static_cast<int>(i % 8), data));
  } else {
    std::memcpy(area.Registers->data() + size_t{addr} * 2, data, size_t{count} * 2);
  }
}

void TModbusSpace::SpaceToBuff(uint32_t addr, uint32_t count, uint8_t* data, int space) const {
  if (!IsSpace(space) || !InRange(addr, count)) return;
  const TArea* area = Area(space);
  if (IsBitSpace(space)) {
    for (uint32_t i = 0; i < count; ++i)
      SetBufferBit(area && area->Bits->GetBit(addr + i), static_cast<int>(i / 8), static_cast<int>(i % 8), data);
  } else if (area) {
    std::memcpy(data, area->Registers->data() + size_t{addr} * 2, size_t{count} * 2);
  } else {
    std::memset(data, 0, size_t{count} * 2);
  }
}

uint64_t TModbusSpace::ReadRaw(uint16_t addr, int space, TModbusFormat format, int width) const {
  if (!IsRegisterSpace(space)) return 0;
  const TArea* area = Area(space);
  if (!area) return 0;
  const char* digits = kFormatDigits[EffectiveModbusFormat(format, width)];
  // addr * 2 + 8 stays inside the spare bytes of the field.
  const uint8_t* image = area->Registers->data() + size_t{addr} * 2;
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= uint64_t{image[i]} << (8 * (digits[i] - '0'));
  return value;
}

void TModbusSpace::WriteRaw(uint64_t value, uint16_t addr, int space, TModbusFormat format, int width) {
  if (!IsRegisterSpace(space)) return;
  const char* digits = kFormatDigits[EffectiveModbusFormat(format, width)];
  uint8_t* image = Make(space).Registers->data() + size_t{addr} * 2;
  for (int i = 0; i < width; ++i) image[i] = static_cast<uint8_t>(value >> (8 * (digits[i] - '0')));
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
  const TArea* area = Area(space == msRHR ? msRHR : msRIR);
  if (!area || count == 0) return {};
  std::vector<uint8_t> bytes(area->Registers->data() + size_t{addr} * 2,
                             area->Registers->data() + (size_t{addr} + count) * 2);
  if (format == mf_10) SwapWordBytes(bytes.data(), static_cast<int>(count));
  if (stringType == mstUnicode) {
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
      if (unit == 0) break;
      units.push_back(unit);
    }
    return Utf16ToUtf8(units);
  }
  const auto end = std::find(bytes.begin(), bytes.end(), 0);
  return AnsiToUtf8(std::string(bytes.begin(), end));
}

void TModbusSpace::StringToSpace(const std::string& text, uint16_t addr, uint32_t count, int space,
                                 TModbusFormat format, TModbusStringType stringType) {
  if (!IsRegisterSpace(space)) return;
  count = std::min<uint32_t>(count, MODBUS_ADDRESS_COUNT - addr);
  if (count == 0) return;
  uint8_t* image = Make(space).Registers->data() + size_t{addr} * 2;
  std::memset(image, 0, size_t{count} * 2);
  if (text.empty()) return;
  std::string bytes;
  if (stringType == mstUnicode) {
    for (char16_t unit : Utf8ToUtf16(text)) {
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
  } else {
    bytes = Utf8ToAnsi(text);
  }
  std::memcpy(image, bytes.data(), std::min<size_t>(bytes.size(), size_t{count} * 2));
  if (format == mf_10) SwapWordBytes(image, static_cast<int>(count));
}

bool TModbusSpace::BitFromSpace(uint16_t addr, uint8_t offset, int space, TModbusFormat format) const {
  const TArea* area = Area(space);
  if (!area) return false;
  if (area->Bits) return area->Bits->GetBit(addr);
  if (offset > 15) return false;
  const uint8_t* image = area->Registers->data() + size_t{addr} * 2;
  const uint16_t word = format == mf_10 ? static_cast<uint16_t>((image[0] << 8) | image[1])
                                        : static_cast<uint16_t>(image[0] | (image[1] << 8));
  return (word >> offset) & 1;
}

void TModbusSpace::BitToSpace(bool bit, uint16_t addr, uint8_t offset, int space, TModbusFormat format) {
  if (!IsSpace(space)) return;
  TArea& area = Make(space);
  if (area.Bits) {
    area.Bits->SetBit(addr, bit);
    return;
  }
  if (offset > 15) return;
  uint8_t* image = area.Registers->data() + size_t{addr} * 2;
  const uint8_t hi = format == mf_10 ? 0 : 1;  // image byte that holds bits 8..15
  uint8_t& byte = image[offset < 8 ? 1 - hi : hi];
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

TModbusScratchSpace::TLease TModbusScratchSpace::Acquire() {
  std::unique_lock<std::mutex> lock(FLock);
  FSpace.Clear();
  return TLease(std::move(lock), &FSpace);
}

TModbusScratchSpace::TLease AcquireModbusScratchSpace() { return Runtime().Service<TModbusScratchSpace>().Acquire(); }

// ---- Values of tags ----

uint16_t ModbusBitField(uint16_t word, uint8_t firstBit, uint8_t lastBit) {
  const unsigned first = std::min<unsigned>(firstBit, 15);
  const unsigned last = std::min<unsigned>(lastBit, 15);
  const uint16_t kept = static_cast<uint16_t>(word << (15 - last));
  return static_cast<uint16_t>(kept >> (15 - last + first));
}

uint16_t ModbusSetBitField(uint16_t word, uint32_t value, uint8_t firstBit, uint8_t lastBit) {
  const unsigned first = std::min<unsigned>(firstBit, 15);
  const unsigned last = std::min<unsigned>(lastBit, 15);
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
    case varDate: return unixTime ? 2 : 4;
    case varDouble:
    case varInt64:
    case varUInt64: return 4;
    default: return storedCount;
  }
}

namespace {

bool IsTextType(TVarType type) {
  return type == varOleStr || type == varString || type == varUString || type == varLocalText;
}

[[noreturn]] void Unsupported(TVarType type) {
  throw EConvertError(fmt::format("Тип данных {} не поддерживается тегом Modbus", VarTypeAsTextEx(type)));
}

}  // namespace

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
  const bool unixTime = p.DataType == varUnixTime || (p.DataType == varDate && p.UnixTime);
  if (unixTime) return Value::FromDate(UnixToDateTime(space.DWordFromSpace(p.Addr, p.Space, p.Format)));
  switch (p.DataType) {
    case varBoolean: return Value(space.BitFromSpace(p.Addr, p.BitAddr, p.Space, p.Format));
    case varSmallint: return Value(space.ShortFromSpace(p.Addr, p.Space, p.Format));
    case varWord: {
      const uint16_t word = space.WordFromSpace(p.Addr, p.Space, p.Format);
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
      if (IsTextType(p.DataType))
        return Value(space.StringFromSpace(p.Addr, static_cast<uint32_t>(std::max(p.RegsCount, 0)), p.Space,
                                           p.Format, p.StringType));
      Unsupported(p.DataType);
  }
}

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
      const auto raw = static_cast<uint32_t>(value.AsInteger());
      uint16_t word = static_cast<uint16_t>(raw);
      if (p.EnableBits)
        word = ModbusSetBitField(space.WordFromSpace(p.Addr, p.Space, p.Format), raw, p.FirstBit, p.LastBit);
      space.WordToSpace(word, p.Addr, p.Space, p.Format);
      return;
    }
    case varInteger: space.IntToSpace(value.AsInteger(), p.Addr, p.Space, p.Format); return;
    case varLongWord: space.DWordToSpace(static_cast<uint32_t>(value.AsInt64()), p.Addr, p.Space, p.Format); return;
    case varSingle: space.FloatToSpace(static_cast<float>(value.AsDouble()), p.Addr, p.Space, p.Format); return;
    case varDouble: space.DoubleToSpace(value.AsDouble(), p.Addr, p.Space, p.Format); return;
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
