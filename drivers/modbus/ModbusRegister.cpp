/*
 * The Modbus tag: where its value sits in the slave (read and write register or bit addresses,
 * address space, data format, bit range, string kind) and how that is kept in XML settings, CSV
 * rows and address text. Point packs either the read or the write side into a TModbusPoint for the
 * register image, and RangeError checks that a value's registers stay inside the address space.
 * LoadSettings and CSV import both copy the read address into the write address unless split
 * addressing is on. LoadSettings refuses a tag that RangeError rejects. CSV import runs
 * ApplyCSVField for each column, then ProcessCSVData for that copy.
 */
#include "drivers/modbus/ModbusRegister.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/ConvertErrors.h"
#include "foundation/FormatSettings.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "model/CsvFields.h"

namespace zorvu {

namespace {

// An integer attribute within [min, max], its default when missing; anything else
// refuses the tag, as for the tag's own attributes.
long long ReadNumber(const pugi::xml_node& node, const char* name, long long def, const TSettingRange& range) {
  return GetXmlIntAttribute(node, name, def, range);
}

// A missing attribute, or one ParseXmlBool cannot read, yields the default instead of refusing the
// tag, unlike ReadNumber.
bool ReadFlag(const pugi::xml_node& node, const char* name, bool def) {
  pugi::xml_attribute attr = node.attribute(name);
  bool value = def;
  return attr && ParseXmlBool(attr.value(), value) ? value : def;
}

// A CSV number within [min, max]; the error names the column and the range.
long long CsvNumber(const std::string& column, const std::string& text, const TSettingRange& range) {
  // A text that is not an integer and one outside the range both throw the same EConvertError,
  // naming the column and the allowed range.
  int64_t value = 0;
  if (!TryStrToInt64(text, value) || !range.Contains(value))
    throw EConvertError(fmt::format("Недопустимое значение \"{}\" в столбце \"{}\", допустимо от {} до {}", text,
                                    column, range.Min, range.Max));
  return value;
}

bool CsvFlag(const std::string& text) { return VarAsType(Value(text), varBoolean).AsBoolean(); }

// Up to four hex digits in either case, with no prefix. For example, "1A" gives 1*16+10 = 26. An
// empty text gives 0.
uint16_t ParseHexAddress(const std::string& text) {
  if (text.size() > 4) throw EConvertError("Количество символов в строке не должно быть более 4");
  uint16_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) throw EConvertError(fmt::format("Некорректный символ: {}", c));
    // With at most four digits the value never exceeds 0xFFFF, so the cast cannot wrap.
    value = static_cast<uint16_t>(value * 16 + digit);
  }
  return value;
}

// For example, "70000" or "-1" is refused here even when StrToInt64 accepts it.
uint16_t ParseDecimalAddress(const std::string& text) {
  const int64_t value = StrToInt64(text);
  if (value < 0 || value > 0xFFFF) throw EConvertError(fmt::format("'{}' is not a valid integer value", text));
  return static_cast<uint16_t>(value);
}

}  // namespace

// Starts FRegsCount at the count ModbusRegsCount gives for the initial type, so the stored and
// effective counts agree from the start.
TModbusRegister::TModbusRegister() { FRegsCount = GetRegsCount(); }

std::unique_ptr<TTag> TModbusRegister::CloneSelf() const {
  auto copy = std::make_unique<TModbusRegister>();
  copy->Assign(*this);
  return copy;
}

// The base part is copied from any tag. The Modbus fields are copied only from another
// TModbusRegister. The count is taken through GetRegsCount, so the copy holds the effective count.
void TModbusRegister::Assign(const TTag& source) {
  TTag::Assign(source);
  const auto* other = dynamic_cast<const TModbusRegister*>(&source);
  if (!other) return;
  FAddr = other->FAddr;
  FBitAddr = other->FBitAddr;
  FWriteAddr = other->FWriteAddr;
  FWriteBitAddr = other->FWriteBitAddr;
  FSplitAddres = other->FSplitAddres;
  FSpaceType = other->FSpaceType;
  FDataFormat = other->FDataFormat;
  FRegsCount = other->GetRegsCount();
  FEnableBits = other->FEnableBits;
  FFirstBit = other->FFirstBit;
  FLastBit = other->FLastBit;
  FStringType = other->FStringType;
}

std::string TModbusRegister::GetvTypeString() const {
  if (IsTextType(GetvType())) return FStringType == mstUnicode ? "String (Unicode)" : "String (ASCII)";
  return TTag::GetvTypeString();
}

int TModbusRegister::GetRegsCount() const { return ModbusRegsCount(GetvType(), UnixTime(), FRegsCount); }

// A boolean stores 0 registers. For other types the value is clamped to 0..MODBUS_ADDRESS_COUNT
// before ModbusRegsCount, so for example -5 becomes 0.
void TModbusRegister::SetRegsCount(int value) {
  const uint16_t type = GetvType();
  if (type == varBoolean)
    FRegsCount = 0;
  else
    FRegsCount = ModbusRegsCount(type, UnixTime(), std::clamp<int>(value, 0, MODBUS_ADDRESS_COUNT));
}

std::optional<TModbusRangeError> TModbusRegister::RangeError() const {
  if (IsTextType(GetvType()) && !MODBUS_STRING_REGS_RANGE.Contains(FRegsCount))
    return TModbusRangeError{"size", fmt::format("Размер строки в регистрах должен быть от {} до {}",
                                                 MODBUS_STRING_REGS_RANGE.Min, MODBUS_STRING_REGS_RANGE.Max)};
  // A coil or a discrete input is one bit at its address; a value in registers runs on from it.
  if (FSpaceType != msRHR && FSpaceType != msRIR) return std::nullopt;
  // At least one register, so a register boolean whose count is 0 still has its own address
  // checked.
  const int64_t regs = std::max(GetRegsCount(), 1);
  for (const bool write : {false, true}) {
    // The write address is checked only under split addressing; otherwise it equals the read
    // address. With L = MODBUS_LAST_ADDRESS, address L-1 with 4 registers ends at L+2 and is
    // reported under the setting "addr".
    if (write && !FSplitAddres) break;
    const int64_t addr = write ? FWriteAddr : FAddr;
    if (addr + regs - 1 <= MODBUS_LAST_ADDRESS) continue;
    return TModbusRangeError{write ? "waddr" : "addr",
                             fmt::format("Регистры значения ({} .. {}) выходят за адрес {}", addr, addr + regs - 1,
                                         MODBUS_LAST_ADDRESS)};
  }
  return std::nullopt;
}

// Only the address and bit number differ between the read and write sides; type, format, count,
// bit range and string kind are shared.
TModbusPoint TModbusRegister::Point(bool write) const {
  TModbusPoint p;
  p.DataType = GetvType();
  p.UnixTime = UnixTime();
  p.Space = FSpaceType;
  p.Addr = write ? FWriteAddr : FAddr;
  p.BitAddr = write ? FWriteBitAddr : FBitAddr;
  p.Format = FDataFormat;
  p.RegsCount = GetRegsCount();
  p.EnableBits = FEnableBits;
  p.FirstBit = FFirstBit;
  p.LastBit = FLastBit;
  p.StringType = FStringType;
  return p;
}

// A boolean in a holding or input register is one bit of that register, so its address text
// carries a bit number.
bool TModbusRegister::IsRegisterBool() const {
  return GetvType() == varBoolean && (FSpaceType == msRHR || FSpaceType == msRIR);
}

// Address 0x10 with bit 3 gives "0010.3" in hex and "16.3" in decimal. Other tags show the
// register alone.
std::string TModbusRegister::AddrToString(bool writable, bool toHex) const {
  const uint16_t addr = writable ? FWriteAddr : FAddr;
  const std::string text = toHex ? fmt::format("{:04X}", addr) : std::to_string(addr);
  if (!IsRegisterBool()) return text;
  return text + "." + std::to_string(writable ? FWriteBitAddr : FBitAddr);
}

// The ".bit" part is split off only for register booleans, and the bit is clamped to 0..15 (for
// example "40.20" gives bit 15). With no dot the bit is 0. The fields change only after both parts
// parse, so a throw leaves the tag as it was.
void TModbusRegister::StringToAddr(const std::string& text, bool writeable, bool toHex) {
  std::string reg = text;
  uint8_t bit = 0;
  if (IsRegisterBool()) {
    const size_t dot = text.find('.');
    if (dot != std::string::npos) {
      reg = text.substr(0, dot);
      const int64_t b = StrToInt64(text.substr(dot + 1));
      bit = static_cast<uint8_t>(std::clamp<int64_t>(b, 0, 15));
    }
  }
  const uint16_t addr = toHex ? ParseHexAddress(reg) : ParseDecimalAddress(reg);
  if (writeable) {
    FWriteAddr = addr;
    FWriteBitAddr = bit;
  } else {
    FAddr = addr;
    FBitAddr = bit;
  }
}

// Names this class does not know go to the base class.
std::string TModbusRegister::GetPropertyText(const std::string& AName) {
  if (AName == "AddressString") return GetAddressString();
  if (AName == "RegsCountString") return RegsCountString();
  if (AName == "CommandString") return CommandString();
  if (AName == "DataFormatString") return DataFormatString();
  if (AName == "BitsString") return BitsString();
  return TTag::GetPropertyText(AName);
}

// Hex display follows the owning device when it implements IModbusAddressFormat; with no such
// owner, decimal. Both sides are shown only when they differ, as "100/200".
std::string TModbusRegister::GetAddressString() const {
  const auto* format = dynamic_cast<const IModbusAddressFormat*>(Owner());
  const bool hex = format && format->HexAddress();
  const std::string read = AddrToString(false, hex);
  const std::string write = AddrToString(true, hex);
  return read == write ? read : read + "/" + write;
}

// A space outside the four read commands gives an empty text.
std::string TModbusRegister::CommandString() const {
  switch (FSpaceType) {
    case msRC: return "READ COILS (0x01)";
    case msRDI: return "READ DISCRETE INPUTS (0x02)";
    case msRHR: return "READ HOLD REGS (0x03)";
    case msRIR: return "READ INPUT REGS (0x04)";
  }
  return "";
}

std::string TModbusRegister::BitsString() const { return fmt::format("{} .. {}", FFirstBit, FLastBit); }

// The raw stored count is saved, not the effective GetRegsCount.
void TModbusRegister::SaveSettings(INode& node) const {
  TTag::SaveSettings(node);
  node.AppendNumber("addr", Value(FAddr));
  node.AppendNumber("baddr", Value(FBitAddr));
  node.AppendNumber("waddr", Value(FWriteAddr));
  node.AppendNumber("wbaddr", Value(FWriteBitAddr));
  node.AppendBool("splitaddr", FSplitAddres);
  node.AppendNumber("size", Value(static_cast<int32_t>(FRegsCount)));
  node.AppendNumber("format", Value(static_cast<int32_t>(FDataFormat)));
  node.AppendNumber("space", Value(static_cast<int32_t>(FSpaceType)));
  node.AppendBool("enbits", FEnableBits);
  node.AppendNumber("firstbit", Value(FFirstBit));
  node.AppendNumber("lastbit", Value(FLastBit));
  node.AppendNumber("stype", Value(static_cast<int32_t>(FStringType)));
}

void TModbusRegister::LoadSettings(const pugi::xml_node& node) {
  TTag::LoadSettings(node);
  FAddr = static_cast<uint16_t>(ReadNumber(node, "addr", 0, MODBUS_ADDRESS_RANGE));
  FBitAddr = static_cast<uint8_t>(ReadNumber(node, "baddr", 0, MODBUS_BIT_RANGE));
  FSplitAddres = ReadFlag(node, "splitaddr", false);
  if (FSplitAddres) {
    // The write address defaults to the read one when its attribute is missing.
    FWriteAddr = static_cast<uint16_t>(ReadNumber(node, "waddr", FAddr, MODBUS_ADDRESS_RANGE));
    FWriteBitAddr = static_cast<uint8_t>(ReadNumber(node, "wbaddr", FBitAddr, MODBUS_BIT_RANGE));
  } else {
    // Without split addressing any stored write attributes are ignored and the read ones are
    // mirrored.
    FWriteAddr = FAddr;
    FWriteBitAddr = FBitAddr;
  }
  // Other types ignore the size; a string's is checked with the addresses below.
  FRegsCount = static_cast<int>(ReadNumber(node, "size", 1, MODBUS_STORED_SIZE_RANGE));
  FDataFormat = static_cast<TModbusFormat>(ReadNumber(node, "format", mf_1032, {0, MODBUS_FORMAT_COUNT - 1}));
  FSpaceType = static_cast<TModbusSpaceType>(ReadNumber(node, "space", msRHR, {msRC, msRIR}));
  FEnableBits = ReadFlag(node, "enbits", false);
  FFirstBit = static_cast<uint8_t>(ReadNumber(node, "firstbit", 0, MODBUS_BIT_RANGE));
  FLastBit = static_cast<uint8_t>(ReadNumber(node, "lastbit", 15, MODBUS_BIT_RANGE));
  FStringType = static_cast<TModbusStringType>(ReadNumber(node, "stype", mstASCII, {mstASCII, mstUnicode}));
  // A string of no registers, or a value whose registers end past the address space, is never
  // polled (one too large for a request is left out of polling with its own message at start).
  if (const std::optional<TModbusRangeError> error = RangeError())
    ThrowXmlConvertError(node, error->Setting, node.attribute(error->Setting).value());
}

std::string TModbusRegister::GetTypeCSVString() const {
  unsigned code = GetvType();
  // The high bit 0x8000 marks a Unix-time date or a Unicode string on top of the plain type code.
  // ParseDataType and ApplyCSVField strip it again on import.
  if ((code == varDate && UnixTime()) || (IsTextType(GetvType()) && FStringType == mstUnicode)) code += 0x8000;
  return std::to_string(code);
}

std::string TModbusRegister::MakeCSVTagFields() const {
  // The PollOnce column comes right after the base fields, then the Modbus fields when there are
  // any.
  std::string line = TTag::MakeCSVTagFields() + ";" + MakeString(PollOnce());
  const std::string fields = GetCSVFields();
  if (!fields.empty()) line += ";" + fields;
  return line;
}

std::string TModbusRegister::GetCSVFields() const {
  // The count written here is the effective GetRegsCount, so a non-string tag exports what its
  // type implies rather than its raw stored size.
  return std::to_string(FAddr) + ";" + std::to_string(FBitAddr) + ";" + std::to_string(GetRegsCount()) + ";" +
         std::to_string(FDataFormat) + ";" + std::to_string(FSpaceType) + ";" + std::to_string(FWriteAddr) + ";" +
         std::to_string(FWriteBitAddr) + ";" + MakeString(FEnableBits) + ";" + std::to_string(FFirstBit) + ";" +
         std::to_string(FLastBit) + ";" + MakeString(FSplitAddres);
}

uint16_t TModbusRegister::ParseDataType(const std::string& text) const {
  // A code with the 0x8000 flag gives the same type as without it.
  return static_cast<uint16_t>(CsvNumber("type", text, {0, 0xFFFF}) & ~0x8000);
}

bool TModbusRegister::ApplyCSVField(const std::string& name, const std::string& value, const TGroupList* groups) {
  // The flag must be read here, before the base class consumes the "type" column and returns.
  // Otherwise the Unix-time and Unicode marks would never reach the tag.
  if (name == "type") {
    // The high bit of the code is a flag of the kind; the type itself is set by the base.
    const long long code = CsvNumber(name, value, {0, 0xFFFF});
    const bool flag = (code & 0x8000) != 0;
    const long long type = code & ~0x8000;
    // A date's Unix-time mark follows the flag both ways. A string only becomes Unicode here and
    // is never reset to ASCII.
    if (type == varDate) SetUnixTime(flag);
    if (type == varOleStr && flag) FStringType = mstUnicode;
  }
  if (TTag::ApplyCSVField(name, value, groups)) return true;
  if (name == "pollonce")
    SetPollOnce(CsvFlag(value));
  else if (name == "addr")
    FAddr = static_cast<uint16_t>(CsvNumber(name, value, MODBUS_ADDRESS_RANGE));
  else if (name == "baddr")
    FBitAddr = static_cast<uint8_t>(CsvNumber(name, value, MODBUS_BIT_RANGE));
  else if (name == "waddr")
    FWriteAddr = static_cast<uint16_t>(CsvNumber(name, value, MODBUS_ADDRESS_RANGE));
  else if (name == "wbaddr")
    FWriteBitAddr = static_cast<uint8_t>(CsvNumber(name, value, MODBUS_BIT_RANGE));
  else if (name == "format")
    FDataFormat = static_cast<TModbusFormat>(CsvNumber(name, value, {0, MODBUS_FORMAT_COUNT - 1}));
  else if (name == "space")
    FSpaceType = static_cast<TModbusSpaceType>(CsvNumber(name, value, {0, msRIR}));
  else if (name == "bitfirst")
    FFirstBit = static_cast<uint8_t>(CsvNumber(name, value, MODBUS_BIT_RANGE));
  else if (name == "bitlast")
    FLastBit = static_cast<uint8_t>(CsvNumber(name, value, MODBUS_BIT_RANGE));
  else if (name == "enbits")
    FEnableBits = CsvFlag(value);
  else if (name == "splitaddr")
    FSplitAddres = CsvFlag(value);
  else if (name == "size" && IsTextType(GetvType()))
    SetRegsCount(static_cast<int>(CsvNumber(name, value, MODBUS_STRING_REGS_RANGE)));
  else
    return false;
  return true;
}

void TModbusRegister::ProcessCSVData(const std::vector<std::string>& fields, const std::vector<std::string>& values,
                                     const TGroupList* groups) {
  TTag::ProcessCSVData(fields, values, groups);
  // This runs after every column has been applied. Without split addressing, any "waddr"/"wbaddr"
  // values are overwritten by the read address, whatever the column order.
  if (!FSplitAddres) {
    FWriteAddr = FAddr;
    FWriteBitAddr = FBitAddr;
  }
}

}  // namespace zorvu
