#pragma once
// Modbus blocks and their planning. A read block is one request of function 01 to 04
// over a contiguous range of one data space; a write block one request of 05, 06, 15
// or 16. The planners here are pure: they take the device's tags and blocks as plain
// records and return the plan, which the device applies to its block objects.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "drivers/modbus/ModbusRegister.h"
#include "drivers/modbus/ModbusSpace.h"
#include "foundation/Value.h"
#include "model/Blocks.h"

namespace zorvu {

// Per-request limits of the protocol.
constexpr uint16_t MODBUS_MAX_READ_REGS = 125;
constexpr uint16_t MODBUS_MAX_READ_BITS = 2000;
constexpr uint16_t MODBUS_MAX_WRITE_REGS = 123;
constexpr uint16_t MODBUS_MAX_WRITE_BITS = 1968;

// An error of a block's range setters; the text is the one users see.
class EModbusBlockError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The address range and function of a block. The setters keep EndReg = StartReg +
// Count - 1 and act only for functions 1 to 4 (another function changes nothing); an
// error leaves the range unchanged.
class TModbusBlockRange {
 public:
  uint16_t StartReg() const { return FStartReg; }
  uint16_t EndReg() const { return FEndReg; }
  uint16_t Count() const { return FCount; }
  uint8_t Cmd() const { return FCmd; }
  void SetCmd(uint8_t value) { FCmd = value; }

  void SetStartReg(uint32_t value);  // "Invalid start address" when the end would pass 65535
  void SetEndReg(uint32_t value);    // "Quantity of register < 1", "Quantity of register > 125" ...
  void SetCount(uint32_t value);     // "Quantity of register < 1", "Quantity of register > 2000" ...
  // Stores the three numbers as they stand (reading a configuration).
  void SetRaw(uint16_t start, uint16_t end, uint16_t count) {
    FStartReg = start;
    FEndReg = end;
    FCount = count;
  }

 private:
  uint16_t FStartReg = 0;
  uint16_t FEndReg = 0;
  uint16_t FCount = 1;
  uint8_t FCmd = 3;
};

// The read limit of a function: 2000 for 1 and 2, 125 for 3 and 4, 0 for others.
uint16_t ModbusReadLimit(uint8_t cmd);

// The Modbus poll block.
class TModbusBlock : public TBlock {
 public:
  TModbusBlock() = default;

  uint16_t StartReg() const { return FRange.StartReg(); }
  uint16_t EndReg() const { return FRange.EndReg(); }
  uint16_t Count() const { return FRange.Count(); }
  void SetStartReg(uint32_t value) { FRange.SetStartReg(value); }
  void SetEndReg(uint32_t value) { FRange.SetEndReg(value); }
  void SetCount(uint32_t value) { FRange.SetCount(value); }
  uint8_t Cmd() const { return FRange.Cmd(); }
  void SetCmd(uint8_t value) { FRange.SetCmd(value); }
  const TModbusBlockRange& Range() const { return FRange; }
  TModbusBlockRange& Range() { return FRange; }
  bool Fixed() const { return FFixed; }
  void SetFixed(bool value) { FFixed = value; }
  uint8_t ModbusError() const { return FModbusError; }
  void SetModbusError(uint8_t value) { FModbusError = value; }
  bool EnableDublicate() const { return FEnableDublicate; }
  void SetEnableDublicate(bool value) { FEnableDublicate = value; }
  // "name (start - end)".
  std::string ShortLabel() const;

  // The block settings, then range, function, Fixed and EnableDublicate (not the error).
  void Assign(const TBlock& source) override;
  // After the block's own attributes: "startreg", "endreg", "count", "cmd", "fixed";
  // reading stores the numbers as they stand (defaults 0, 0, 1, 3, false).
  void SaveSettings(INode& node) const override;
  void LoadSettings(const pugi::xml_node& node) override;
  // CSV: the block's columns, then start, end, count, function and Fixed.
  std::string MakeCSVExportString() const override;
  bool ApplyCSVField(const std::string& name, const std::string& value) override;
  // The base columns, then the staged start, end and count through the setters.
  void ProcessCSVData(const std::vector<std::string>& fields, const std::vector<std::string>& values) override;

 private:
  TModbusBlockRange FRange;
  uint16_t FTempStartReg = 0;
  uint16_t FTempEndReg = 0;
  uint16_t FTempCount = 0;
  bool FFixed = false;
  uint8_t FModbusError = 0;
  bool FEnableDublicate = false;
};

// The device's header of its blocks section adds these columns.
constexpr const char* MODBUS_BLOCKS_CSV_COLUMNS = ";startreg;endreg;count;cmd;fixed";

// ---- Read planning ----

struct TModbusPlanTag {
  uint16_t Addr = 0;
  int RegsCount = 1;
  int Space = msRHR;
  bool WriteOnly = false;     // access atWrite: never read
  bool LeftOut = false;       // the device leaves it out of polling on its own grounds
};

struct TModbusPlanBlock {
  int Origin = -1;  // index among the device's read blocks; -1 for a block the plan adds
  TModbusBlockRange Range;
  bool Fixed = false;
  bool EnableDublicate = false;
  bool Temporary = false;  // a re-read block of a write: not planned
  std::vector<int> Tags;   // indices into the tags, in the order they joined
};

struct TModbusReadLimits {
  uint16_t MaxRegsCount = MODBUS_MAX_READ_REGS;
  uint16_t MaxCoilsCount = MODBUS_MAX_READ_BITS;
  uint16_t RegsBreak = 1;
  uint16_t BitsBreak = 1;
};

struct TModbusReadPlan {
  // The read blocks after planning, in list order: kept blocks (Origin >= 0, range
  // possibly changed) and added ones (Origin -1) after them. Blocks of the input that
  // are not here were removed by trimming.
  std::vector<TModbusPlanBlock> Blocks;
  // Tags too large for a block: reported while the device starts.
  std::vector<int> TooLarge;
  // Tags that no request can read (no registers, or running past address 65535).
  std::vector<int> Unreadable;
};

// Plans the read blocks: tags join a block that holds them, else the first block of their
// function within reach (the break setting) that can grow to them under the limit,
// else a new block; then blocks that are not fixed are trimmed to the tags' addresses.
TModbusReadPlan PlanModbusReadBlocks(const std::vector<TModbusPlanTag>& tags, std::vector<TModbusPlanBlock> blocks,
                                     const TModbusReadLimits& limits);

// ---- Write planning ----

struct TModbusWriteTag {
  int Tag = -1;             // the caller's index
  TModbusPoint Point;       // type, order, bits ...; Addr and BitAddr are the write address and bit
  uint16_t ReadAddr = 0;    // the tag's read address (where the device image holds the register)
  int Access = 0;           // write blocks hold tags of one access type
  Value WriteValue;
};

struct TModbusWriteBlock {
  uint8_t Cmd = 0;
  uint16_t StartReg = 0;
  uint16_t Count = 0;
  std::vector<uint8_t> WriteBuff;  // writing: 2 x Count bytes, or Count / 8 + 1 bytes of coils
  std::vector<int> Tags;
};

struct TModbusWriteLimits {
  uint16_t MaxRegsCount = MODBUS_MAX_READ_REGS;
  uint16_t MaxCoilsCount = MODBUS_MAX_READ_BITS;
  bool Use05Cmd = true;
  bool Use06Cmd = true;
};

struct TModbusWritePlan {
  std::vector<TModbusWriteBlock> RegisterBlocks;
  std::vector<TModbusWriteBlock> BitBlocks;
  // Tags whose value could not be encoded (the message is the conversion error's).
  std::vector<std::pair<int, std::string>> Failed;
};

// The planners' records of a Modbus tag. A write record carries the write address and
// bit when `writing`, the read ones for a re-read, and the tag's pending write value.
TModbusPlanTag ModbusPlanTagOf(const TModbusRegister& tag);
TModbusWriteTag ModbusWriteTagOf(const TModbusRegister& tag, int index, bool writing);

// Turns register tags and bit tags (each list sorted by the address used) into write
// blocks (`writing`) or into re-read blocks (functions 3 and 1). `deviceImage` gives the
// current words of registers that bit tags and bit fields change in part; `scratch` is
// where values are encoded (it must start cleared).
TModbusWritePlan PlanModbusWriteBlocks(const std::vector<TModbusWriteTag>& registers,
                                       const std::vector<TModbusWriteTag>& bits, bool writing,
                                       const TModbusWriteLimits& limits, const TModbusSpace& deviceImage,
                                       TModbusSpace& scratch);

}  // namespace zorvu
