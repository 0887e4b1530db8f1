// The Omni point map, import rules and planners.
#include "drivers/omni/OmniPlan.h"

#include <algorithm>
#include <exception>
#include <set>

#include "drivers/modbus/ModbusBlocksUnit.h"

namespace zorvu {

namespace {

// Modbus function codes used for planned reads.
constexpr uint8_t kReadRegisters = 3, kReadCoils = 1;

bool Within(uint32_t APoint, uint32_t AFirst, uint32_t ALast) { return APoint >= AFirst && APoint <= ALast; }

// Inclusive last point: a space with First 100 and 50 points ends at 149.
uint32_t LastPoint(const TOmniSpaceRec& ASpace) { return uint32_t{ASpace.First} + ASpace.Points - 1; }

// Registers per point, at least 1, with negative counts taken as 0. Example: 8 registers at point
// size 2 give 4 points, and 1 register at size 2 gives 1.
uint32_t PointsOf(int ARegs, uint16_t APointSize) {
  return std::max<uint32_t>(1, static_cast<uint32_t>(std::max(ARegs, 0)) / APointSize);
}

uint32_t BlockEnd(uint16_t AStart, uint16_t ACount) { return uint32_t{AStart} + ACount - 1; }

}  // namespace

// The first matching space in table order wins; nullptr when none holds the point.
const TOmniSpaceRec* FindOmniSpace(uint32_t APoint) {
  for (const TOmniSpaceRec& space : OMNI_SPACES)
    if (Within(APoint, space.First, LastPoint(space))) return &space;
  return nullptr;
}

uint16_t OmniPointSize(uint32_t APoint) {
  const TOmniSpaceRec* space = FindOmniSpace(APoint);
  return space ? space->PointSize : 1;
}

// register = (point - First) * PointSize + Offset. Example: a space with First 100, size 2 and
// offset 0 maps point 103 to 6. Points outside every space map to themselves.
uint16_t OmniPointToRegister(uint16_t APoint) {
  const TOmniSpaceRec* space = FindOmniSpace(APoint);
  if (!space) return APoint;
  return static_cast<uint16_t>((APoint - space->First) * space->PointSize + space->Offset);
}

// True only when exactly one space holds the whole range; a range in no space, or in two
// overlapping ones, gives false.
bool IsInOneOmniSpace(uint32_t APoint, uint32_t ACount) {
  const uint32_t last = APoint + ACount - 1;
  int found = 0;
  for (const TOmniSpaceRec& space : OMNI_SPACES)
    if (space.First <= APoint && LastPoint(space) >= last) ++found;
  return found == 1;
}

// 0 means the point lies in no data packet.
uint16_t OmniPacketPoint(uint16_t APoint) {
  if (Within(APoint, 1, 200)) return 1;
  if (Within(APoint, 201, 400)) return 201;
  if (Within(APoint, 401, 600)) return 401;
  return 0;
}

int OmniImportRegsCount(uint16_t APoint, int AGiven) {
  if (Within(APoint, 4001, 5000)) return 4;
  if (Within(APoint, 14001, 15000)) return 8;
  return AGiven;
}

uint16_t OmniImportType(uint16_t APoint, uint16_t AGiven) {
  if (Within(APoint, 1001, 3000)) return varBoolean;
  if (Within(APoint, 3001, 4000) || Within(APoint, 13001, 14000)) return varWord;
  if (Within(APoint, 4001, 5000) || Within(APoint, 14001, 15000)) return varOleStr;
  if (Within(APoint, 5001, 6000) || Within(APoint, 15001, 16000)) return varLongWord;
  if (Within(APoint, 6001, 9000) || Within(APoint, 17001, 19000)) return varSingle;
  return AGiven;
}

TModbusSpaceType OmniImportSpace(uint16_t APoint) { return Within(APoint, 1000, 3000) ? msRC : msRHR; }

TModbusFormat OmniTagFormat(uint16_t AType, bool AModicon) {
  switch (AType) {
    case varSingle: return AModicon ? mf_1032 : mf_3210;
    case varOleStr: return mf_01;
    case varLongWord: return mf_3210;
    default: return mf_10;
  }
}

// ---------------------------------------------------------------- read planning

std::vector<TOmniReadBlock> PlanOmniReadBlocks(const std::vector<TOmniReadTag>& ATags, bool AModicon) {
  // Greedy, in input order, skipping write-only tags. Each tag goes into the first block with the
  // same command that already covers it. Failing that, it goes into a block that can grow to cover
  // it within the limit and one space, and otherwise into a new block. A block's periods become
  // the lowest of its tags'.
  std::vector<TOmniReadBlock> blocks;
  auto lowerPeriods = [](TOmniReadBlock& ABlock, const TOmniReadTag& ATag) {
    for (int i = 0; i < 2; ++i) ABlock.Period[i] = std::min(ABlock.Period[i], ATag.Period[i]);
  };
  for (size_t index = 0; index < ATags.size(); ++index) {
    const TOmniReadTag& tag = ATags[index];
    if (tag.WriteOnly) continue;
    const uint16_t pointSize = OmniPointSize(tag.Addr);
    const uint8_t cmd = tag.Holding ? kReadRegisters : kReadCoils;
    // Holding reads are capped at 125 registers, counted in points: at point size 2 that is 62
    // points. Coil reads are capped at 2000.
    const uint32_t limit = tag.Holding ? 125u / pointSize : 2000u;
    const uint32_t tagEnd = tag.Addr + PointsOf(tag.RegsCount, pointSize) - 1;

    TOmniReadBlock* target = nullptr;
    for (TOmniReadBlock& block : blocks) {
      if (block.Cmd != cmd) continue;
      // Coverage is measured with the block's point size, not the tag's own.
      const uint32_t end = tag.Addr + PointsOf(tag.RegsCount, block.PointSize) - 1;
      if (tag.Addr >= block.Start && end <= BlockEnd(block.Start, block.Count)) {
        target = &block;
        break;
      }
    }
    // A tag at or after a block's start stretches its end; a tag starting earlier but ending
    // inside it moves the start down. Example: block 10..14 with tag 12..18 becomes 10..18, and
    // with tag 7..11 becomes 7..14. A tag that starts before a block and ends past it gets its own
    // block.
    for (size_t b = 0; !target && b < blocks.size(); ++b) {
      TOmniReadBlock& block = blocks[b];
      if (block.Cmd != cmd) continue;
      const uint32_t end = BlockEnd(block.Start, block.Count);
      if (tag.Addr >= block.Start) {
        const uint32_t count = std::max(tagEnd, end) - block.Start + 1;
        if (count <= limit && IsInOneOmniSpace(block.Start, count)) {
          block.Count = static_cast<uint16_t>(count);
          target = &block;
        }
      } else if (tagEnd >= block.Start && tagEnd <= end) {
        const uint32_t count = end - tag.Addr + 1;
        if (count <= limit && IsInOneOmniSpace(tag.Addr, count)) {
          block.Start = tag.Addr;
          block.Count = static_cast<uint16_t>(count);
          target = &block;
        }
      }
    }
    if (target) {
      lowerPeriods(*target, tag);
    } else {
      TOmniReadBlock block;
      block.Cmd = cmd;
      block.Start = tag.Addr;
      block.Count = static_cast<uint16_t>(std::min<uint32_t>(PointsOf(tag.RegsCount, pointSize), 0xFFFF));
      block.PointSize = pointSize;
      block.Period[0] = tag.Period[0];
      block.Period[1] = tag.Period[1];
      blocks.push_back(std::move(block));
      // The pointer is used only in this iteration, so later reallocation of blocks does not
      // matter.
      target = &blocks.back();
    }
    target->Tags.push_back(static_cast<int>(index));
  }
  if (!AModicon) {
    // The device answers a one-point read at 1, 201 or 401 with its whole data packet.
    for (TOmniReadBlock& block : blocks) {
      const uint16_t packet = OmniPacketPoint(block.Start);
      if (block.Cmd != kReadRegisters || packet == 0) continue;
      // Example: a holding block at 215 with count 5 becomes start 201, count 1. Coil blocks are
      // left as planned.
      block.Start = packet;
      block.Count = 1;
    }
  }
  return blocks;
}

// ---------------------------------------------------------------- write planning

namespace {

// True for a boolean, or for a word with bits enabled: writes that set part of a register.
bool IsBitWrite(const TModbusPoint& APoint) {
  return APoint.DataType == varBoolean || (APoint.DataType == varWord && APoint.EnableBits);
}

// Blocks of one list: a tag joins the open block at its last point or the next one.
class TWriteRun {
 public:
  TWriteRun(bool ACoils, bool AWriting, std::vector<TOmniWriteBlock>& AOut)
      : FCoils(ACoils), FWriting(AWriting), FOut(AOut) {}

  // A tag joins the open block only with the same point size, starting at the block's last point
  // or the next one, and only while the block stays within the limit. Otherwise the block is
  // closed and a new one opened. Example: block 3001..3002 plus a one-point tag at 3003 gives
  // 3001..3003.
  void Add(int ATag, uint16_t APoint, uint16_t APointSize, uint32_t APoints, const TModbusSpace& AScratch) {
    const uint32_t end = APoint + APoints - 1;
    if (FOpen && APointSize == FBlock.PointSize) {
      const uint32_t blockEnd = BlockEnd(FBlock.Start, FBlock.Count);
      if (APoint == blockEnd || APoint == blockEnd + 1) {
        const uint32_t count = std::max(end, blockEnd) - FBlock.Start + 1;
        // The limit is in registers or bits, so points are multiplied by point size.
        if (count * APointSize <= Limit()) {
          FBlock.Count = static_cast<uint16_t>(count);
          FBlock.Tags.push_back(ATag);
          return;
        }
      }
    }
    Close(AScratch);
    FOpen = true;
    FBlock = TOmniWriteBlock();
    FBlock.Start = APoint;
    FBlock.Count = static_cast<uint16_t>(APoints);
    FBlock.PointSize = APointSize;
    FBlock.Tags.push_back(ATag);
  }

  void Close(const TModbusSpace& AScratch) {
    if (!FOpen) return;
    FOpen = false;
    const uint16_t image = OmniPointToRegister(FBlock.Start);
    if (FCoils) {
      // Coils: read 1, write 5 for a single coil or 15 for several. Registers below: read 3, write
      // 6 for one register or 16 for several.
      FBlock.Cmd = !FWriting ? kReadCoils : FBlock.Count == 1 ? 5 : 15;
      if (FWriting) {
        // Count / 8 + 1 bytes: 8 coils take 2 bytes.
        FBlock.WriteBuff.assign(FBlock.Count / 8u + 1u, 0);
        AScratch.SpaceToBuff(image, FBlock.Count, FBlock.WriteBuff.data(), msRC);
      }
    } else {
      const uint32_t registers = uint32_t{FBlock.Count} * FBlock.PointSize;
      FBlock.Cmd = !FWriting ? kReadRegisters : registers == 1 ? 6 : 16;
      if (FWriting) {
        FBlock.WriteBuff.assign(registers * 2u, 0);
        // The buffer is filled from the scratch image at the register of the block's first point,
        // where the tag values were encoded.
        AScratch.SpaceToBuff(image, registers, FBlock.WriteBuff.data(), msRHR);
      }
    }
    FOut.push_back(std::move(FBlock));
  }

 private:
  // One request's worth: a write past these would not fit its byte count.
  uint32_t Limit() const {
    if (FCoils) return FWriting ? MODBUS_MAX_WRITE_BITS : MODBUS_MAX_READ_BITS;
    return FWriting ? MODBUS_MAX_WRITE_REGS : MODBUS_MAX_READ_REGS;
  }

  bool FCoils, FWriting;
  std::vector<TOmniWriteBlock>& FOut;
  bool FOpen = false;
  TOmniWriteBlock FBlock;
};

}  // namespace

TOmniWritePlan PlanOmniWriteBlocks(const std::vector<TOmniWriteTag>& ARegisters,
                                   const std::vector<TOmniWriteTag>& ACoils, bool AWriting,
                                   const TModbusSpace& ADeviceImage, TModbusSpace& AScratch) {
  TOmniWritePlan plan;
  // Each value is encoded into the scratch space at its target register. On failure the tag is
  // recorded with the message and left out of every block.
  auto encode = [&](const TOmniWriteTag& ATag, TModbusPoint APoint) {
    try {
      WriteModbusPoint(AScratch, APoint, ATag.WriteValue);
      return true;
    } catch (const std::exception& e) {
      plan.Failed.emplace_back(ATag.Tag, e.what());
      return false;
    }
  };

  std::set<uint16_t> copied;  // write registers already holding the device's current word
  TWriteRun registers(false, AWriting, plan.RegisterBlocks);
  for (const TOmniWriteTag& tag : ARegisters) {
    const uint16_t point = AWriting ? tag.WritePoint : tag.ReadPoint;
    const uint16_t pointSize = OmniPointSize(tag.ReadPoint);
    const int regs = ModbusRegsCount(tag.Point.DataType, tag.Point.UnixTime, tag.Point.RegsCount);
    if (AWriting) {
      TModbusPoint target = tag.Point;
      target.Space = msRHR;
      target.Addr = OmniPointToRegister(point);
      target.BitAddr = tag.WriteBit;
      // Bit writes copy the device's current word into scratch once per register, so the other
      // bits keep their values; further bit writes to that register build on the same scratch
      // word.
      if (IsBitWrite(target) && copied.insert(target.Addr).second) {
        const uint16_t current = ADeviceImage.WordFromSpace(OmniPointToRegister(tag.ReadPoint), msRHR, mf_10);
        AScratch.WordToSpace(current, target.Addr, msRHR, mf_10);
      }
      if (!encode(tag, target)) continue;
    }
    // The point size always comes from the read point, even when blocks are planned by write
    // point.
    registers.Add(tag.Tag, point, pointSize, PointsOf(regs, pointSize), AScratch);
  }
  registers.Close(AScratch);

  TWriteRun coils(true, AWriting, plan.CoilBlocks);
  for (const TOmniWriteTag& tag : ACoils) {
    const uint16_t point = AWriting ? tag.WritePoint : tag.ReadPoint;
    if (AWriting) {
      TModbusPoint target = tag.Point;
      // Every coil is written as a boolean in the coil space, and each one is one point of size 1.
      target.DataType = varBoolean;
      target.Space = msRC;
      target.Addr = OmniPointToRegister(point);
      if (!encode(tag, target)) continue;
    }
    coils.Add(tag.Tag, point, 1, 1, AScratch);
  }
  coils.Close(AScratch);
  return plan;
}

}  // namespace zorvu
