#pragma once
// The Omni flow computer's point map and its planners. The map is a fixed table of
// register spaces; the read planner groups tags into point blocks, the write planner
// turns pending writes into point write blocks. Both are pure: plain records in, plain
// records out, so their rules are tested without a device.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "drivers/modbus/ModbusSpace.h"
#include "foundation/Value.h"

namespace zorvu {

struct TOmniSpaceRec {
  uint16_t First;      // first point
  uint16_t Points;     // points in the space
  uint16_t PointSize;  // registers per point
  uint16_t Offset;     // image address of the first point
};

// The spaces in the order the device declares them.
constexpr TOmniSpaceRec OMNI_SPACES[] = {
    {1, 200, 1, 1},         {201, 200, 1, 201},      {401, 200, 1, 401},     {1001, 2000, 1, 1001},
    {3001, 1000, 1, 3001},  {4001, 1000, 4, 4001},   {5001, 1000, 2, 8001},  {6001, 3000, 2, 10001},
    {13001, 1000, 1, 16001}, {14001, 500, 8, 17001}, {15001, 1000, 2, 21001}, {17001, 2000, 2, 23001},
};

// The point the reserve-channel probe reads.
constexpr uint16_t OMNI_PROBE_POINT = 3001;

// The space holding the point, or null.
const TOmniSpaceRec* FindOmniSpace(uint32_t APoint);
// 1 outside every space.
uint16_t OmniPointSize(uint32_t APoint);
// The image address of the point's first register (the point itself outside every space).
uint16_t OmniPointToRegister(uint16_t APoint);
// Whether points APoint .. APoint + ACount - 1 lie in exactly one space.
bool IsInOneOmniSpace(uint32_t APoint, uint32_t ACount);
// The first point of the custom data packet a register read at the point is cut to (1, 201
// or 401), 0 for points past the packet spaces.
uint16_t OmniPacketPoint(uint16_t APoint);

// ---- import rules by point

// The register count an imported tag at the point gets; AGiven for points with no rule.
int OmniImportRegsCount(uint16_t APoint, int AGiven);
// The data type an imported tag at the point gets; AGiven for points with no rule.
uint16_t OmniImportType(uint16_t APoint, uint16_t AGiven);
// The data space of an imported tag: coils for points 1000 to 3000, else holding registers.
TModbusSpaceType OmniImportSpace(uint16_t APoint);
// The byte order the read planner gives a tag of the type.
TModbusFormat OmniTagFormat(uint16_t AType, bool AModicon);

// ---- read planning

struct TOmniReadTag {
  uint16_t Addr = 0;  // point
  int RegsCount = 1;
  bool Holding = true;  // a holding-register tag (function 3), else function 1
  bool WriteOnly = false;
  uint32_t Period[2] = {10000, 10000};
};

struct TOmniReadBlock {
  uint8_t Cmd = 3;
  uint16_t Start = 0;  // point
  uint16_t Count = 1;  // points
  uint16_t PointSize = 1;
  uint32_t Period[2] = {0, 0};
  std::vector<int> Tags;  // indices into the planner's input, in the order they joined
};

// The read blocks of the tags, in order of creation. Without AModicon a register block
// starting in one of the three packet spaces is cut to the packet's first point.
std::vector<TOmniReadBlock> PlanOmniReadBlocks(const std::vector<TOmniReadTag>& ATags, bool AModicon);

// ---- write planning

struct TOmniWriteTag {
  int Tag = -1;             // the caller's index
  TModbusPoint Point;       // type, order, bits ...; Addr and BitAddr as the tag has them (points)
  uint16_t WritePoint = 0;  // the write address (point)
  uint8_t WriteBit = 0;
  uint16_t ReadPoint = 0;
  bool Coil = false;
  Value WriteValue;
};

struct TOmniWriteBlock {
  uint8_t Cmd = 0;
  uint16_t Start = 0;  // point
  uint16_t Count = 1;  // points (coils for a coil block)
  uint16_t PointSize = 1;
  std::vector<uint8_t> WriteBuff;  // writes only
  std::vector<int> Tags;
};

struct TOmniWritePlan {
  std::vector<TOmniWriteBlock> RegisterBlocks;
  std::vector<TOmniWriteBlock> CoilBlocks;
  // Tags whose value did not encode, with the conversion's message.
  std::vector<std::pair<int, std::string>> Failed;
};

// Register and coil tags, each list sorted by the address used (the write point when
// AWriting, else the read point), into write blocks (functions 6/16 and 5/15) or read-back
// blocks (functions 3 and 1). ADeviceImage gives the current words that bit writes change
// in part; AScratch (cleared) is where values are encoded.
TOmniWritePlan PlanOmniWriteBlocks(const std::vector<TOmniWriteTag>& ARegisters,
                                   const std::vector<TOmniWriteTag>& ACoils, bool AWriting,
                                   const TModbusSpace& ADeviceImage, TModbusSpace& AScratch);

}  // namespace zorvu
