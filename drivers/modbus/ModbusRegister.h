#pragma once
// TModbusRegister: the Modbus tag. A tag with a data space, a read address, an optional
// separate write address and bit, a register count (strings), a byte order, a bit field
// and a string encoding. Its value is read out of, and written into, a register image
// (ModbusSpace.h) through the TModbusPoint it describes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/modbus/ModbusSpace.h"
#include "foundation/SettingRange.h"
#include "model/TagsUnit.h"

namespace zorvu {

// An owner that shows Modbus addresses in hexadecimal (the Modbus device's "hexaddr").
class IModbusAddressFormat {
 public:
  virtual ~IModbusAddressFormat() = default;
  virtual bool HexAddress() const = 0;
};

// The device's header of its tags section (the scale and MQTT parts follow).
constexpr const char* MODBUS_TAGS_CSV_HEADER =
    "name;type;group;desc;access;pollonce;addr;baddr;size;format;space;waddr;wbaddr;enbits;bitfirst;bitlast;"
    "splitaddr";

// The ranges of a register's settings, which the loader, the CSV importer and the tag editors
// all take: a register or a point 0..65535, a bit 0..15, a string of 1..65535 registers; and
// the registers of a value end at 65535 at the latest.
inline constexpr TSettingRange MODBUS_ADDRESS_RANGE{0, 0xFFFF};
inline constexpr TSettingRange MODBUS_BIT_RANGE{0, 15};
inline constexpr TSettingRange MODBUS_STRING_REGS_RANGE{1, 0xFFFF};
// The stored size of any type (0 for a bit); a string's own range is checked with the addresses.
inline constexpr TSettingRange MODBUS_STORED_SIZE_RANGE{0, MODBUS_STRING_REGS_RANGE.Max};
constexpr int64_t MODBUS_LAST_ADDRESS = MODBUS_ADDRESS_RANGE.Max;

// A setting of the register outside its range: the attribute (and CSV column) and the text users see.
struct TModbusRangeError {
  const char* Setting;
  std::string Text;
};

class TModbusRegister : public TTag {
 public:
  TModbusRegister();

  std::unique_ptr<TTag> CloneSelf() const override;
  void Assign(const TTag& source) override;
  // "String (Unicode)" or "String (ASCII)" for a string tag, else the tag's own text.
  std::string GetvTypeString() const override;

  // The registers the tag occupies by its data type; the stored count for strings.
  int GetRegsCount() const;
  // Fixed-size types store their own count (0 for Bool), other types `value`, bounded by
  // the register space.
  void SetRegsCount(int value);

  // The first setting the loader would refuse for a range that hangs on other settings (the
  // string's size, the last register of the value at the read or write address); none when all fit.
  std::optional<TModbusRangeError> RangeError() const;

  // The value of the tag in an image (`write`: at the write address and bit).
  TModbusPoint Point(bool write = false) const;

  // Address text: the register, with ".bit" for a Bool in a register space; four
  // upper-case hex digits or decimal.
  std::string AddrToString(bool writable, bool toHex) const;
  // Raises with the message users see for bad text.
  void StringToAddr(const std::string& text, bool writeable, bool toHex);
  // The read text, and "/" and the write text when they differ; hex when the owner says so.
  virtual std::string GetAddressString() const;
  std::string RegsCountString() const { return std::to_string(GetRegsCount()); }
  std::string CommandString() const;
  std::string DataFormatString() const { return ModbusFormatText(FDataFormat); }
  std::string BitsString() const;
  std::string GetPropertyText(const std::string& AName) override;

  // ---- persistence
  void SaveSettings(INode& node) const override;
  void LoadSettings(const pugi::xml_node& node) override;
  std::string GetTypeCSVString() const override;
  std::string MakeCSVTagFields() const override;
  // The Modbus columns of the CSV line.
  virtual std::string GetCSVFields() const;
  bool ApplyCSVField(const std::string& name, const std::string& value, const TGroupList* groups) override;
  uint16_t ParseDataType(const std::string& text) const override;
  void ProcessCSVData(const std::vector<std::string>& fields, const std::vector<std::string>& values,
                      const TGroupList* groups) override;

  // ---- settings
  bool SplitAddres() const { return FSplitAddres; }
  void SetSplitAddres(bool value) { FSplitAddres = value; }
  TModbusSpaceType SpaceType() const { return FSpaceType; }
  void SetSpaceType(TModbusSpaceType value) { FSpaceType = value; }
  TModbusFormat DataFormat() const { return FDataFormat; }
  void SetDataFormat(TModbusFormat value) { FDataFormat = value; }
  bool EnableBits() const { return FEnableBits; }
  void SetEnableBits(bool value) { FEnableBits = value; }
  uint8_t FirstBit() const { return FFirstBit; }
  void SetFirstBit(uint8_t value) { FFirstBit = value; }
  uint8_t LastBit() const { return FLastBit; }
  void SetLastBit(uint8_t value) { FLastBit = value; }
  TModbusStringType StringType() const { return FStringType; }
  void SetStringType(TModbusStringType value) { FStringType = value; }
  uint16_t Addr() const { return FAddr; }
  void SetAddr(uint16_t value) { FAddr = value; }
  uint8_t BitAddr() const { return FBitAddr; }
  void SetBitAddr(uint8_t value) { FBitAddr = value; }
  uint16_t WriteAddr() const { return FWriteAddr; }
  void SetWriteAddr(uint16_t value) { FWriteAddr = value; }
  uint8_t WriteBitAddr() const { return FWriteBitAddr; }
  void SetWriteBitAddr(uint8_t value) { FWriteBitAddr = value; }

 private:
  bool IsRegisterBool() const;

  bool FSplitAddres = false;
  TModbusSpaceType FSpaceType = msRHR;
  TModbusFormat FDataFormat = mf_None;
  int FRegsCount = 0;
  bool FEnableBits = false;
  uint8_t FFirstBit = 0;
  uint8_t FLastBit = 15;
  TModbusStringType FStringType = mstASCII;
  uint16_t FAddr = 0;
  uint8_t FBitAddr = 0;
  uint16_t FWriteAddr = 0;
  uint8_t FWriteBitAddr = 0;
};

}  // namespace zorvu
