/*
 * Implements Modbus blocks, which are address ranges of one function, and plans the requests a
 * master sends. TModbusBlockRange keeps start, end and count consistent through setters that check
 * the protocol's read limits and act only for read functions. TModbusBlock stores that range in
 * XML settings and CSV; CSV positions are staged and applied only after all fields are read.
 * PlanModbusReadBlocks gives each readable tag a block: one that already holds it, a nearby block
 * grown to reach it, or a new block. It then trims each planned block to the addresses tags cover.
 * PlanModbusWriteBlocks groups write tags into contiguous register and coil blocks, encodes values
 * into a scratch space, and copies each block's payload from it when the block closes.
 */
#include "drivers/modbus/ModbusBlocksUnit.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <set>

#include "drivers/modbus/Modbus.h"
#include "foundation/FormatSettings.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "model/CsvFields.h"

namespace zorvu {

namespace {


// Both throw EModbusBlockError. The range setters call them before changing any field, so a
// rejected value leaves the range as it was.
[[noreturn]] void TooFew() { throw EModbusBlockError("Quantity of register < 1"); }
[[noreturn]] void TooMany(uint16_t limit) { throw EModbusBlockError(fmt::format("Quantity of register > {}", limit)); }

}  // namespace

// Gives the per-request quantity limit of a read function: the bit limit for 1 and 2, the register
// limit for 3 and 4, and 0 for any other code.
uint16_t ModbusReadLimit(uint8_t cmd) {
  if (cmd == 1 || cmd == 2) return MODBUS_MAX_READ_BITS;
  if (cmd == 3 || cmd == 4) return MODBUS_MAX_READ_REGS;
  return 0;
}

// Ignored for write functions. Keeps the start and moves the end, so a start of 100 and a value of
// 10 give an end of 109.
void TModbusBlockRange::SetCount(uint32_t value) {
  if (!IsReadCmd(FCmd)) return;
  if (value == 0) TooFew();
  if (value > ModbusReadLimit(FCmd)) TooMany(ModbusReadLimit(FCmd));
  FCount = static_cast<uint16_t>(value);
  FEndReg = static_cast<uint16_t>(FStartReg + value - 1);
}

// Keeps the count and moves the end with the start. It is rejected when the end would pass 0xFFFF;
// with a count of 10, the highest allowed start is 0xFFF6.
void TModbusBlockRange::SetStartReg(uint32_t value) {
  if (!IsReadCmd(FCmd)) return;
  if (value + FCount - 1 > 0xFFFF) throw EModbusBlockError("Invalid start address");
  FStartReg = static_cast<uint16_t>(value);
  FEndReg = static_cast<uint16_t>(value + FCount - 1);
}

void TModbusBlockRange::SetEndReg(uint32_t value) {
  if (!IsReadCmd(FCmd)) return;
  // The count wraps at 16 bits. An end one below the start gives 0, which is too few. An end
  // further below gives a huge count that exceeds the limit: start 100 and end 50 yield 0xFFCF.
  const uint16_t count = static_cast<uint16_t>(value - FStartReg + 1);
  if (count == 0) TooFew();
  if (count > ModbusReadLimit(FCmd)) TooMany(ModbusReadLimit(FCmd));
  FEndReg = static_cast<uint16_t>(value);
  FCount = count;
}

std::string TModbusBlock::ShortLabel() const {
  return fmt::format("{} ({} - {})", Name(), StartReg(), EndReg());
}

// Range, fixed flag and duplicate flag are copied only when the source is also a Modbus block;
// otherwise only the base fields change.
void TModbusBlock::Assign(const TBlock& source) {
  TBlock::Assign(source);
  if (const auto* other = dynamic_cast<const TModbusBlock*>(&source)) {
    FRange = other->FRange;
    FFixed = other->FFixed;
    FEnableDublicate = other->FEnableDublicate;
  }
}

void TModbusBlock::SaveSettings(INode& node) const {
  TBlock::SaveSettings(node);
  node.AppendNumber("startreg", Value(StartReg()));
  node.AppendNumber("endreg", Value(EndReg()));
  node.AppendNumber("count", Value(Count()));
  node.AppendNumber("cmd", Value(Cmd()));
  node.AppendBool("fixed", FFixed);
}

void TModbusBlock::LoadSettings(const pugi::xml_node& node) {
  TBlock::LoadSettings(node);
  // Stored values are taken as they stand, with defaults of start 0, end 0, count 1 and function
  // 3. The read planner later makes such a range whole.
  FRange.SetRaw(GetXmlAttribute<uint16_t>(node, "startreg", 0), GetXmlAttribute<uint16_t>(node, "endreg", 0),
                GetXmlAttribute<uint16_t>(node, "count", 1));
  FRange.SetCmd(GetXmlAttribute<uint8_t>(node, "cmd", 3));
  FFixed = GetXmlAttribute<bool>(node, "fixed", false);
}

std::string TModbusBlock::MakeCSVExportString() const {
  // The columns follow the base ones in the order startreg, endreg, count, cmd, fixed.
  return TBlock::MakeCSVExportString() + ";" + MakeString(StartReg()) + ";" + MakeString(EndReg()) + ";" +
         MakeString(Count()) + ";" + MakeString(static_cast<unsigned>(Cmd())) + ";" + MakeString(FFixed);
}

namespace {

uint16_t CsvWord(const std::string& value) {
  // Accepts only 0 to 0xFFFF and raises EConvertError otherwise, with the same message as a failed
  // conversion.
  const int64_t v = StrToInt64(value);
  if (v < 0 || v > 0xFFFF) throw EConvertError("'" + value + "' is not a valid integer value");
  return static_cast<uint16_t>(v);
}

}  // namespace

// Positions are only staged in temporaries here and applied in ProcessCSVData, because the range
// setters check each value against the others. cmd goes straight into the range. Returns false for
// a field neither class knows.
bool TModbusBlock::ApplyCSVField(const std::string& name, const std::string& value) {
  if (TBlock::ApplyCSVField(name, value)) return true;
  if (name == "startreg")
    FTempStartReg = CsvWord(value);
  else if (name == "endreg")
    FTempEndReg = CsvWord(value);
  else if (name == "count")
    FTempCount = CsvWord(value);
  else if (name == "cmd") {
    const uint16_t cmd = CsvWord(value);
    // CsvWord allows up to 0xFFFF, but a function code must fit one byte.
    if (cmd > 0xFF) throw EConvertError("'" + value + "' is not a valid integer value");
    FRange.SetCmd(static_cast<uint8_t>(cmd));
  } else if (name == "fixed")
    FFixed = VarAsType(Value(value), varBoolean).AsBoolean();
  else
    return false;
  return true;
}

void TModbusBlock::ProcessCSVData(const std::vector<std::string>& fields, const std::vector<std::string>& values) {
  // The order decides the result. SetStartReg is checked against the count held before the import,
  // and SetCount runs last, so count wins over endreg. Example: startreg 100, endreg 109 and count
  // 5 first give 100–109, then 100–104. For a write function all three setters return early, and
  // the range keeps its values.
  TBlock::ProcessCSVData(fields, values);
  FRange.SetStartReg(FTempStartReg);
  FRange.SetEndReg(FTempEndReg);
  FRange.SetCount(FTempCount);
}

// ---- Read planning ----

TModbusReadPlan PlanModbusReadBlocks(const std::vector<TModbusPlanTag>& tags, std::vector<TModbusPlanBlock> blocks,
                                     const TModbusReadLimits& limits) {
  TModbusReadPlan plan;
  // Limits beyond the protocol's, or of 0, would make blocks no request can carry.
  const int maxRegs = std::clamp<int>(limits.MaxRegsCount, 1, MODBUS_MAX_READ_REGS);
  const int maxBits = std::clamp<int>(limits.MaxCoilsCount, 1, MODBUS_MAX_READ_BITS);

  std::vector<int> candidates;
  for (int i = 0; i < static_cast<int>(tags.size()); ++i) {
    const auto& t = tags[static_cast<size_t>(i)];
    // Write-only and left-out tags, and any outside the four read spaces, are not planned. A tag
    // with no items, or one that runs past 0xFFFF, is Unreadable. A tag with more items than the
    // register limit is TooLarge, bit tags included.
    if (t.WriteOnly || t.LeftOut || t.Space < msRC || t.Space > msRIR) continue;
    if (t.RegsCount < 1 || t.Addr + t.RegsCount - 1 > 0xFFFF) {
      plan.Unreadable.push_back(i);
      continue;
    }
    if (t.RegsCount > maxRegs) {
      plan.TooLarge.push_back(i);
      continue;
    }
    candidates.push_back(i);
  }
  // The stable sort keeps tags at the same address in their given order, so the earlier one claims
  // blocks first.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](int x, int y) { return tags[static_cast<size_t>(x)].Addr < tags[static_cast<size_t>(y)].Addr; });

  // Fixed, temporary and write blocks keep their range and pass through unchanged. Fixed ones
  // still receive tags they already contain.
  auto plannable = [](const TModbusPlanBlock& b) { return !b.Fixed && !b.Temporary && IsReadCmd(b.Range.Cmd()); };
  for (auto& b : blocks) {
    b.Tags.clear();
    if (!plannable(b)) continue;
    // A range read from a file as it stood: made whole (at least one address, inside the
    // space, end = start + count - 1) before it is planned.
    const uint16_t start = b.Range.StartReg();
    // Example: start 0xFFF0 with a stored count of 100 gives 16 addresses, ending at 0xFFFF. A
    // count of 0 becomes 1.
    const uint16_t whole = static_cast<uint16_t>(
        std::clamp<uint32_t>(b.Range.Count(), 1, MODBUS_ADDRESS_COUNT - start));
    b.Range.SetRaw(start, static_cast<uint16_t>(start + whole - 1), whole);
    const int max = b.Range.Cmd() <= 2 ? maxBits : maxRegs;
    if (b.Range.Count() > max) b.Range.SetCount(static_cast<uint32_t>(max));
  }

  for (int index : candidates) {
    const auto& t = tags[static_cast<size_t>(index)];
    const int a = t.Addr;
    const int n = t.RegsCount;
    const int last = a + n - 1;
    // The four read spaces map in order onto functions 1 to 4, and the trimming below indexes its
    // table by the same value.
    const uint8_t cmd = static_cast<uint8_t>(t.Space + 1);
    const bool bits = t.Space == msRC || t.Space == msRDI;
    const int max = bits ? maxBits : maxRegs;
    const int gap = bits ? limits.BitsBreak : limits.RegsBreak;

    // The first block that already holds the tag (fixed ones too); a duplicate block
    // takes no tag, and the search ends with it either way.
    bool contained = false;
    for (auto& b : blocks) {
      if (b.Temporary || b.Range.Cmd() != cmd || b.Range.StartReg() > a || b.Range.EndReg() < last) continue;
      if (!b.EnableDublicate) {
        b.Tags.push_back(index);
        contained = true;
      }
      break;
    }
    if (contained) continue;

    // A block within reach that can grow to it.
    bool placed = false;
    for (auto& b : blocks) {
      if (!plannable(b) || b.EnableDublicate || b.Range.Cmd() != cmd) continue;
      const int start = b.Range.StartReg();
      const int end = b.Range.EndReg();
      // A block is within reach when it starts at most gap addresses after the tag's last item and
      // ends at most gap addresses before its first.
      if (start - last > gap || a - end > gap) continue;
      // Grows at the end. Block 100–109 and a 2-item tag at 112, with gap 5, become 100–113 when a
      // span of 14 fits the limit. The addresses in between are read too.
      if (start <= a && a + n - start <= max) {
        if (last > end) b.Range.SetCount(static_cast<uint32_t>(a + n - start));
      } else if (end >= last && end - a + 1 <= max) {
        // Grows at the start: block 110–119 and a 2-item tag at 105 become 105–119, keeping the
        // old end.
        b.Range.SetStartReg(static_cast<uint32_t>(a));
        b.Range.SetCount(static_cast<uint32_t>(end - a + 1));
      } else {
        continue;
      }
      b.Tags.push_back(index);
      placed = true;
      break;
    }
    if (placed) continue;

    TModbusPlanBlock added;
    // SetCmd comes first because the range setters do nothing unless the function is a read.
    added.Range.SetCmd(cmd);
    added.Range.SetStartReg(static_cast<uint32_t>(a));
    added.Range.SetCount(static_cast<uint32_t>(n));
    added.Tags.push_back(index);
    blocks.push_back(std::move(added));
  }

  // Trimming: an address is covered when a readable tag of the space holds it.
  std::vector<std::vector<bool>> covered(4, std::vector<bool>(MODBUS_ADDRESS_COUNT, false));
  for (const auto& t : tags) {
    if (t.WriteOnly || t.Space < msRC || t.Space > msRIR || t.RegsCount < 1) continue;
    const int last = std::min<int>(t.Addr + t.RegsCount - 1, 0xFFFF);
    auto& space = covered[static_cast<size_t>(t.Space)];
    std::fill(space.begin() + t.Addr, space.begin() + last + 1, true);
  }
  for (auto& b : blocks) {
    if (!plannable(b)) {
      plan.Blocks.push_back(std::move(b));
      continue;
    }
    const auto& space = covered[static_cast<size_t>(b.Range.Cmd() - 1)];
    uint16_t start = b.Range.StartReg();
    uint16_t count = b.Range.Count();
    bool removed = false;
    // Leading, then trailing, uncovered addresses are cut, and a block with no covered address is
    // dropped. No placed tag can be lost this way, since every placed tag covers its own
    // addresses. Example: block 100–119 with tags on 104–106 and 110 becomes 104–110, keeping the
    // hole at 107–109.
    while (!removed && !space[start]) {
      if (count == 1) removed = true;
      else {
        ++start;
        --count;
      }
    }
    while (!removed && !space[static_cast<uint16_t>(start + count - 1)]) {
      if (count == 1) removed = true;
      else --count;
    }
    if (removed) continue;
    b.Range.SetRaw(start, static_cast<uint16_t>(start + count - 1), count);
    plan.Blocks.push_back(std::move(b));
  }
  return plan;
}

// ---- Write planning ----

TModbusPlanTag ModbusPlanTagOf(const TModbusRegister& tag) {
  TModbusPlanTag t;
  t.Addr = tag.Addr();
  t.RegsCount = tag.GetRegsCount();
  t.Space = tag.SpaceType();
  t.WriteOnly = tag.OnlyForWrite();
  return t;
}

// The write address comes from the tag's point for the given direction. ReadAddr stays the read
// address and is used to seed partial registers from the device image. The value is fetched only
// when writing.
TModbusWriteTag ModbusWriteTagOf(const TModbusRegister& tag, int index, bool writing) {
  TModbusWriteTag t;
  t.Tag = index;
  t.Point = tag.Point(writing);
  t.ReadAddr = tag.Addr();
  t.Access = tag.AccessType();
  if (writing) t.WriteValue = tag.GetWriteValue();
  return t;
}

namespace {

// Runs one pass over write tags of one kind, in the order given. Each tag joins the open block, or
// closes it and opens a new one, and Close moves the finished block into the plan. When not
// writing, it plans read requests over the same addresses and encodes nothing.
class TWritePass {
 public:
  TWritePass(bool writing, bool registers, const TModbusWriteLimits& limits, const TModbusSpace& image,
             TModbusSpace& scratch, TModbusWritePlan& plan)
      : FWriting(writing), FRegisters(registers), FLimits(limits), FImage(image), FScratch(scratch), FPlan(plan) {}

  void Run(const std::vector<TModbusWriteTag>& tags) {
    for (const auto& t : tags) Add(t);
    Close();
  }

 private:
  void Add(const TModbusWriteTag& t) {
    const int a = t.Point.Addr;
    // A register tag spans as many registers as its type needs; a coil tag is one bit.
    const int n = FRegisters ? ModbusRegsCount(t.Point.DataType, t.Point.UnixTime, t.Point.RegsCount) : 1;
    if (n < 1 || a + n - 1 > 0xFFFF) {
      FPlan.Failed.emplace_back(t.Tag, "Запись в тег невозможна: адрес вне диапазона регистров Modbus");
      return;
    }
    // Encoded before the tag joins a block: a value that fails must not leave zeros in a
    // payload that would then be written to the slave.
    if (FWriting && !Encode(t)) return;
    // When writing, tags of different access never share a block. The access test runs first, so
    // MustClose, which grows the block, is reached only when the tag may stay.
    if (FOpen && ((FWriting && t.Access != FAccess) || MustClose(a, n))) Close();
    if (!FOpen) {
      FBlock = TModbusWriteBlock{};
      FBlock.StartReg = static_cast<uint16_t>(a);
      FBlock.Count = static_cast<uint16_t>(n);
      FOpen = true;
    }
    FAccess = t.Access;
    FBlock.Tags.push_back(t.Tag);
  }

  bool Encode(const TModbusWriteTag& t) {
    try {
      TModbusPoint point = t.Point;
      if (FRegisters) {
        point.Space = msRHR;
        const bool partial = point.DataType == varBoolean || (point.DataType == varWord && point.EnableBits);
        // The first tag that changes part of a register brings the register's current word.
        if (partial && FSeeded.insert(point.Addr).second) {
          uint8_t word[2];
          FImage.SpaceToBuff(t.ReadAddr, 1, word, msRHR);
          FScratch.BuffToSpace(point.Addr, 1, word, msRHR);
        }
        WriteModbusPoint(FScratch, point, t.WriteValue);
      } else {
        FScratch.BitToSpace(t.WriteValue.AsBoolean(), point.Addr, 0, msRC, mf_None);
      }
      return true;
    } catch (const std::exception& e) {
      FPlan.Failed.emplace_back(t.Tag, e.what());
      return false;
    }
  }

  // Whether the open block must close before a tag of n items at a; else the block grows
  // to the tag's last item.
  bool MustClose(int a, int n) {
    // l1 is the configured limit, and l2 is the protocol's limit for the direction.
    const int l1 = FRegisters ? FLimits.MaxRegsCount : FLimits.MaxCoilsCount;
    const int l2 = FRegisters ? (FWriting ? MODBUS_MAX_WRITE_REGS : MODBUS_MAX_READ_REGS)
                              : (FWriting ? MODBUS_MAX_WRITE_BITS : MODBUS_MAX_READ_BITS);
    // The block's count plus the tag's items is compared, not the merged span, so overlapping tags
    // each count in full. Example: block 40–41 and a 2-item tag at 42 give a count of 4; a tag at
    // 44 leaves a hole and closes the block.
    const int k = FBlock.Count + n;
    const int end = FBlock.StartReg + FBlock.Count - 1;
    if (k > l1 || k > l2 || a - end > 1) return true;
    if (a + n - 1 > end) FBlock.Count = static_cast<uint16_t>(a + n - FBlock.StartReg);
    return false;
  }

  void Close() {
    if (!FOpen) return;
    FOpen = false;
    if (FRegisters) {
      if (FWriting) {
        // The payload is the scratch content of the block's registers, two bytes each. Function 6
        // is used only for a single register, and only when allowed.
        FBlock.WriteBuff.assign(size_t{FBlock.Count} * 2, 0);
        FScratch.SpaceToBuff(FBlock.StartReg, FBlock.Count, FBlock.WriteBuff.data(), msRHR);
        FBlock.Cmd = (FBlock.Count == 1 && FLimits.Use06Cmd) ? 6 : 16;
      } else {
        FBlock.Cmd = 3;
      }
      FPlan.RegisterBlocks.push_back(std::move(FBlock));
    } else {
      if (FWriting) {
        // Count / 8 + 1 bytes leave room for every coil of the block. Function 5 is used only for
        // a single coil, and only when allowed.
        FBlock.WriteBuff.assign(size_t{FBlock.Count} / 8 + 1, 0);
        FScratch.SpaceToBuff(FBlock.StartReg, FBlock.Count, FBlock.WriteBuff.data(), msRC);
        FBlock.Cmd = (FBlock.Count == 1 && FLimits.Use05Cmd) ? 5 : 15;
      } else {
        FBlock.Cmd = 1;
      }
      FPlan.BitBlocks.push_back(std::move(FBlock));
    }
  }

  bool FWriting;
  bool FRegisters;
  const TModbusWriteLimits& FLimits;
  const TModbusSpace& FImage;
  TModbusSpace& FScratch;
  TModbusWritePlan& FPlan;
  bool FOpen = false;
  // Holds the access of the last tag added, compared with the next tag's when writing.
  int FAccess = 0;
  TModbusWriteBlock FBlock;
  // Holds the register addresses already seeded from the device image in this pass.
  std::set<uint16_t> FSeeded;
};

}  // namespace

TModbusWritePlan PlanModbusWriteBlocks(const std::vector<TModbusWriteTag>& registers,
                                       const std::vector<TModbusWriteTag>& bits, bool writing,
                                       const TModbusWriteLimits& limits, const TModbusSpace& deviceImage,
                                       TModbusSpace& scratch) {
  TModbusWritePlan plan;
  // Registers run first, then coils, each in a pass of its own, so blocks and seeded addresses
  // never mix. Both passes write into the same scratch space: registers as holding registers,
  // coils in the coil space.
  TWritePass(writing, true, limits, deviceImage, scratch, plan).Run(registers);
  TWritePass(writing, false, limits, deviceImage, scratch, plan).Run(bits);
  return plan;
}

}  // namespace zorvu
