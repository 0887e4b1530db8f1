// The Omni point map, import rules and planners, one table per rule.
#include <gtest/gtest.h>

#include "drivers/omni/OmniPlan.h"

namespace zorvu {
namespace {

TEST(OmniPlanTest, PointsMapToImageAddressesBySpace) {
  struct TCase {
    uint16_t Point, Register, Size;
  };
  // Points up to 1000 and from 19001 map to themselves with one register. 4002 lands at 4005, four
  // registers per point counted from 4001. 7001 lands at 12001 with two registers, so 7003 starts
  // at 12005.
  for (const TCase& c : {TCase{1, 1, 1}, TCase{150, 150, 1}, TCase{401, 401, 1}, TCase{1000, 1000, 1},
                         TCase{1001, 1001, 1}, TCase{4002, 4005, 4}, TCase{5001, 8001, 2}, TCase{7001, 12001, 2},
                         TCase{13001, 16001, 1}, TCase{14002, 17009, 8}, TCase{15001, 21001, 2},
                         TCase{19000, 26999, 2}, TCase{19001, 19001, 1}}) {
    SCOPED_TRACE(c.Point);
    EXPECT_EQ(OmniPointToRegister(c.Point), c.Register);
    EXPECT_EQ(OmniPointSize(c.Point), c.Size);
  }
  // The arguments are a first point and a count; 201 with 200 points ends at 400 and stays in one
  // space.
  EXPECT_TRUE(IsInOneOmniSpace(201, 200));
  EXPECT_FALSE(IsInOneOmniSpace(195, 16));  // 195..210 spans the first two spaces
  EXPECT_FALSE(IsInOneOmniSpace(700, 1));   // no space
}

// Imported tags: type and size by point; the coil space from point 1000, the boolean type
// only from 1001.
TEST(OmniPlanTest, ImportRulesByPoint) {
  struct TCase {
    uint16_t Point;
    uint16_t Type;
    int Size;
    TModbusSpaceType Space;
  };
  // Points outside the typed ranges keep this given type.
  const uint16_t given = varSmallint;
  // By the table's edges, 1000 to 3000 are coils but only from 1001 boolean, 3001 is a word, 4001
  // to 5000 four-register strings, 5001 a long word, 6001 to 9000 floats, then 13001 words, 14001
  // to 15000 eight-register strings, 16000 a long word and 17001 to 19000 floats. Only the string
  // ranges replace the requested size of 3.
  for (const TCase& c : {TCase{999, given, 3, msRHR}, TCase{1000, given, 3, msRC}, TCase{1001, varBoolean, 3, msRC},
                         TCase{3000, varBoolean, 3, msRC}, TCase{3001, varWord, 3, msRHR},
                         TCase{4001, varOleStr, 4, msRHR}, TCase{5000, varOleStr, 4, msRHR},
                         TCase{5001, varLongWord, 3, msRHR}, TCase{6001, varSingle, 3, msRHR},
                         TCase{9000, varSingle, 3, msRHR}, TCase{9001, given, 3, msRHR},
                         TCase{13001, varWord, 3, msRHR}, TCase{14001, varOleStr, 8, msRHR},
                         TCase{15000, varOleStr, 8, msRHR}, TCase{16000, varLongWord, 3, msRHR},
                         TCase{17001, varSingle, 3, msRHR}, TCase{19000, varSingle, 3, msRHR},
                         TCase{19001, given, 3, msRHR}}) {
    SCOPED_TRACE(c.Point);
    EXPECT_EQ(OmniImportType(c.Point, given), c.Type);
    EXPECT_EQ(OmniImportRegsCount(c.Point, 3), c.Size);
    EXPECT_EQ(OmniImportSpace(c.Point), c.Space);
  }
}

TEST(OmniPlanTest, ByteOrderByType) {
  // Floats switch to mf_1032 in Modicon mode, but long words stay mf_3210 there.
  EXPECT_EQ(OmniTagFormat(varSingle, false), mf_3210);
  EXPECT_EQ(OmniTagFormat(varSingle, true), mf_1032);
  EXPECT_EQ(OmniTagFormat(varOleStr, false), mf_01);
  EXPECT_EQ(OmniTagFormat(varLongWord, true), mf_3210);
  EXPECT_EQ(OmniTagFormat(varWord, false), mf_10);
}

// A holding-register read tag with the same period in both Period slots.
TOmniReadTag Reg(uint16_t APoint, int ARegs = 1, uint32_t APeriod = 10000) {
  TOmniReadTag tag;
  tag.Addr = APoint;
  tag.RegsCount = ARegs;
  tag.Period[0] = tag.Period[1] = APeriod;
  return tag;
}

// Holding is cleared so the planner treats the tag as a coil.
TOmniReadTag Coil(uint16_t APoint) {
  TOmniReadTag tag = Reg(APoint);
  tag.Holding = false;
  return tag;
}

// Expected block: function code, start point, count in points, registers per point and the input
// indexes of the tags it reads.
struct TBlockWant {
  uint8_t Cmd;
  uint16_t Start, Count, PointSize;
  std::vector<int> Tags;
};

TEST(OmniPlanTest, ReadBlocks) {
  TOmniReadTag writeOnly = Reg(3002);
  writeOnly.WriteOnly = true;
  struct TCase {
    const char* Name;
    std::vector<TOmniReadTag> Tags;
    bool Modicon;
    std::vector<TBlockWant> Blocks;
  };
  // 150 and 180 lie in the packet space from 1, so one read of point 1 serves both unless Modicon.
  // 125 / 2 = 62 points covers 5001 to 5062, so 5063 opens a new block. 5009 with four registers
  // covers 5009 and 5010, so the block moves down to 5009; 5005 ends below 5010 and stays apart.
  // 1001 to 3000 is exactly 2000 coils, and 1000 below them is read alone.
  const TCase cases[] = {
      {"floats grow a block upwards", {Reg(7001, 2), Reg(7003, 2)}, false, {{3, 7001, 3, 2, {0, 1}}}},
      {"packet spaces are cut to their first point", {Reg(150), Reg(180)}, false, {{3, 1, 1, 1, {0, 1}}}},
      {"Modicon keeps the range", {Reg(150), Reg(180)}, true, {{3, 150, 31, 1, {0, 1}}}},
      {"second and third packet", {Reg(250), Reg(600)}, false, {{3, 201, 1, 1, {0}}, {3, 401, 1, 1, {1}}}},
      {"no downward growth across spaces", {Reg(201), Reg(210), Reg(195)}, true,
       {{3, 201, 10, 1, {0, 1}}, {3, 195, 1, 1, {2}}}},
      {"downward growth for a tag that ends in the block", {Reg(5010, 2), Reg(5009, 4)}, false,
       {{3, 5009, 2, 2, {0, 1}}}},
      {"no downward growth for a tag below the block", {Reg(5010, 2), Reg(5005, 2)}, false,
       {{3, 5010, 1, 2, {0}}, {3, 5005, 1, 2, {1}}}},
      {"a covered tag joins", {Reg(3001), Reg(3010), Reg(3005, 1, 500)}, false, {{3, 3001, 10, 1, {0, 1, 2}}}},
      {"125 / point size points", {Reg(5001, 2), Reg(5062, 2), Reg(5063, 2)}, false,
       {{3, 5001, 62, 2, {0, 1}}, {3, 5063, 1, 2, {2}}}},
      {"no upward growth across spaces", {Reg(4000), Reg(4001, 4)}, false, {{3, 4000, 1, 1, {0}}, {3, 4001, 1, 4, {1}}}},
      {"points outside every space stay alone", {Reg(700), Reg(701)}, false, {{3, 700, 1, 1, {0}}, {3, 701, 1, 1, {1}}}},
      {"coils read with function 1, up to 2000", {Coil(1001), Coil(3000), Coil(1000)}, false,
       {{1, 1001, 2000, 1, {0, 1}}, {1, 1000, 1, 1, {2}}}},
      {"coils and registers apart", {Coil(1001), Reg(1002)}, false, {{1, 1001, 1, 1, {0}}, {3, 1002, 1, 1, {1}}}},
      {"write-only tags are not read", {Reg(3001), writeOnly}, false, {{3, 3001, 1, 1, {0}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto blocks = PlanOmniReadBlocks(c.Tags, c.Modicon);
    // Blocks are compared in the order the planner returns them.
    ASSERT_EQ(blocks.size(), c.Blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].Cmd, c.Blocks[i].Cmd);
      EXPECT_EQ(blocks[i].Start, c.Blocks[i].Start);
      EXPECT_EQ(blocks[i].Count, c.Blocks[i].Count);
      EXPECT_EQ(blocks[i].PointSize, c.Blocks[i].PointSize);
      EXPECT_EQ(blocks[i].Tags, c.Blocks[i].Tags);
    }
  }
  // The block polls as often as its most frequent tag.
  const auto blocks = PlanOmniReadBlocks({Reg(3001, 1, 2000), Reg(3002, 1, 700)}, false);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].Period[0], 700u);
}

// A write tag whose write and read point are the same, in mf_10 unless a format is given.
TOmniWriteTag WReg(int ATag, uint16_t APoint, TVarType AType, Value AValue, TModbusFormat AFormat = mf_10) {
  TOmniWriteTag tag;
  tag.Tag = ATag;
  tag.Point.DataType = AType;
  tag.Point.Format = AFormat;
  tag.Point.Addr = APoint;
  tag.WritePoint = tag.ReadPoint = APoint;
  tag.WriteValue = std::move(AValue);
  return tag;
}

// A boolean in one bit of a register, with the same bit as its write bit.
TOmniWriteTag WBit(int ATag, uint16_t APoint, uint8_t ABit, bool AValue) {
  TOmniWriteTag tag = WReg(ATag, APoint, varBoolean, Value(AValue));
  tag.Point.BitAddr = tag.WriteBit = ABit;
  return tag;
}

// A boolean in the coil space, flagged as a coil so that it is planned among the coil blocks.
TOmniWriteTag WCoil(int ATag, uint16_t APoint, bool AValue) {
  TOmniWriteTag tag = WReg(ATag, APoint, varBoolean, Value(AValue));
  tag.Point.Space = msRC;
  tag.Coil = true;
  return tag;
}

// Expected write block: function, start point, count, payload bytes and tag indexes.
struct TWriteWant {
  uint8_t Cmd;
  uint16_t Start, Count;
  std::vector<uint8_t> Buff;
  std::vector<int> Tags;
};

TEST(OmniPlanTest, WriteBlocks) {
  TModbusSpace device;
  // Bit writes are merged into this word: bits 0 and 3 turn 0x0100 into 0x0109, and clearing bit 8
  // gives 0x0000.
  device.WordToSpace(0x0100, 3001, msRHR, mf_10);  // the device's current word at point 3001
  struct TCase {
    const char* Name;
    std::vector<TOmniWriteTag> Registers, Coils;
    std::vector<TWriteWant> Blocks;
  };
  // 124 adjacent words, one more than a request may hold.
  std::vector<TOmniWriteTag> many;
  for (int i = 0; i < 124; ++i) many.push_back(WReg(i, static_cast<uint16_t>(3001 + i), varWord, Value(uint16_t(i))));
  // The floats go out big-endian as 3F800000 and 40000000. Coils 1001 to 1003 pack from bit 0 as
  // 0x05 (true, false, true). 1500 stands apart and goes out as function 5 with 0x01.
  const TCase cases[] = {
      {"two bits of one register: one function 6 on the current word",
       {WBit(0, 3001, 0, true), WBit(1, 3001, 3, true)}, {}, {{6, 3001, 1, {0x01, 0x09}, {0, 1}}}},
      {"a clear bit", {WBit(0, 3001, 8, false)}, {}, {{6, 3001, 1, {0x00, 0x00}, {0}}}},
      {"adjacent floats: one function 16 over two points",
       {WReg(0, 7001, varSingle, Value(1.0f), mf_3210), WReg(1, 7002, varSingle, Value(2.0f), mf_3210)},
       {},
       {{16, 7001, 2, {0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}, {0, 1}}}},
      {"a gap of a point starts a new block",
       {WReg(0, 3001, varWord, Value(uint16_t{1})), WReg(1, 3003, varWord, Value(uint16_t{2}))},
       {},
       {{6, 3001, 1, {0x00, 0x01}, {0}}, {6, 3003, 1, {0x00, 0x02}, {1}}}},
      {"coils: function 15 over the run, 5 for one", {},
       {WCoil(0, 1001, true), WCoil(1, 1002, false), WCoil(2, 1003, true), WCoil(3, 1500, true)},
       {{15, 1001, 3, {0x05}, {0, 1, 2}}, {5, 1500, 1, {0x01}, {3}}}},
      {"one request holds at most 123 registers", many, {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets its own scratch space.
    TModbusSpace scratch;
    // With true the plan holds writes with payloads; ReadBackBlocksAndRefusedValues passes false.
    const TOmniWritePlan plan = PlanOmniWriteBlocks(c.Registers, c.Coils, true, device, scratch);
    EXPECT_TRUE(plan.Failed.empty());
    std::vector<TOmniWriteBlock> blocks = plan.RegisterBlocks;
    blocks.insert(blocks.end(), plan.CoilBlocks.begin(), plan.CoilBlocks.end());
    // 123 registers of two bytes make 246 bytes, and the 124th word starts a new block at 3001 +
    // 123 = 3124.
    if (c.Blocks.empty()) {  // the limit case
      ASSERT_EQ(blocks.size(), 2u);
      EXPECT_EQ(blocks[0].Count, 123);
      EXPECT_EQ(blocks[0].WriteBuff.size(), 246u);
      EXPECT_EQ(blocks[1].Start, 3124);
      continue;
    }
    ASSERT_EQ(blocks.size(), c.Blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].Cmd, c.Blocks[i].Cmd);
      EXPECT_EQ(blocks[i].Start, c.Blocks[i].Start);
      EXPECT_EQ(blocks[i].Count, c.Blocks[i].Count);
      EXPECT_EQ(blocks[i].WriteBuff, c.Blocks[i].Buff);
      EXPECT_EQ(blocks[i].Tags, c.Blocks[i].Tags);
    }
  }
}

TEST(OmniPlanTest, ReadBackBlocksAndRefusedValues) {
  TModbusSpace device, scratch;
  const TOmniWritePlan readBack =
      PlanOmniWriteBlocks({WReg(0, 7001, varSingle, Value()), WReg(1, 7002, varSingle, Value())},
                          {WCoil(2, 1001, true)}, false, device, scratch);
  // With false the plan holds reads: function 3 over the two float points with no payload, and
  // function 1 for the coil.
  ASSERT_EQ(readBack.RegisterBlocks.size(), 1u);
  EXPECT_EQ(readBack.RegisterBlocks[0].Cmd, 3);
  EXPECT_EQ(readBack.RegisterBlocks[0].Count, 2);
  EXPECT_EQ(readBack.RegisterBlocks[0].PointSize, 2);
  EXPECT_TRUE(readBack.RegisterBlocks[0].WriteBuff.empty());
  ASSERT_EQ(readBack.CoilBlocks.size(), 1u);
  EXPECT_EQ(readBack.CoilBlocks[0].Cmd, 1);

  TModbusSpace fresh;
  const TOmniWritePlan refused =
      PlanOmniWriteBlocks({WReg(0, 3001, varWord, Value("not a number")), WReg(1, 3002, varWord, Value(uint16_t{9}))},
                          {}, true, device, fresh);
  // A value that cannot become a word is reported in Failed by its tag index and left out, so the
  // only block starts at 3002.
  ASSERT_EQ(refused.Failed.size(), 1u);
  EXPECT_EQ(refused.Failed[0].first, 0);
  ASSERT_EQ(refused.RegisterBlocks.size(), 1u);
  EXPECT_EQ(refused.RegisterBlocks[0].Start, 3002);
}

}  // namespace
}  // namespace zorvu
