/*
 * Checks the Modbus block model and the planners that turn tags into read and write requests.
 * TModbusBlockRange keeps a start, an end and a count and rejects counts outside each read
 * function's limit, while TModbusBlock adds settings that go to and from XML and CSV.
 * PlanModbusReadBlocks groups readable tags into blocks per address space, honouring configured
 * blocks and the gap and size limits. PlanModbusWriteBlocks packs consecutive values into function
 * 5, 6, 15 or 16 writes, or function 1 or 3 re-reads. The helpers Range, Tag, Block, Limits, WTag
 * and Plan build inputs, and Describe renders a read plan as one comparable string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/modbus/ModbusBlocksUnit.h"
#include "foundation/ByteUtils.h"
#include "model/ConfigTree.h"

namespace zorvu {
namespace {

// ---- Block ranges ----

TModbusBlockRange Range(uint8_t cmd, uint16_t start, uint16_t count) {
  // The range is built with SetRaw rather than the checked setters, so any start and count go in
  // as given. The end wraps in 16 bits: start 5 and count 10 give 5..14, and start 0 with count 0
  // gives end 65535.
  TModbusBlockRange r;
  r.SetCmd(cmd);
  r.SetRaw(start, static_cast<uint16_t>(start + count - 1), count);
  return r;
}

void ExpectRange(const TModbusBlockRange& r, uint16_t start, uint16_t end, uint16_t count) {
  EXPECT_EQ(r.StartReg(), start);
  EXPECT_EQ(r.EndReg(), end);
  EXPECT_EQ(r.Count(), count);
}

TEST(ModbusBlocks, NewRange) {
  TModbusBlockRange r;
  // A fresh range covers register 0 alone and reads with function 3.
  ExpectRange(r, 0, 0, 1);
  EXPECT_EQ(r.Cmd(), 3);
}

TEST(ModbusBlocks, RangeSetters) {
  struct Case {
    uint8_t cmd;
    uint16_t start, count;
    char op;  // 's' start, 'e' end, 'c' count
    uint32_t value;
    const char* error;  // nullptr: accepted
    uint16_t newStart, newEnd, newCount;
  };
  // Each row applies one setter to a fresh range and gives the range expected afterwards. A
  // rejected value must leave the range as it was. Worked rows: start 65530 with count 10 would
  // end past 65535, while 65526 ends exactly at 65535. Setting end 20 from start 5 gives count
  // 20-5+1=16. End 4 gives 4-5+1=0 in 16 bits, which is too few. End 3 gives -1, which wraps to
  // 65535 and is too many. Rows for the write functions 16 and 6 change nothing and raise nothing.
  const Case cases[] = {
      {3, 0, 10, 'c', 125, nullptr, 0, 124, 125},
      {3, 0, 10, 'c', 126, "Quantity of register > 125", 0, 9, 10},
      {4, 0, 10, 'c', 0, "Quantity of register < 1", 0, 9, 10},
      {1, 0, 10, 'c', 2000, nullptr, 0, 1999, 2000},
      {2, 0, 10, 'c', 2001, "Quantity of register > 2000", 0, 9, 10},
      {16, 0, 10, 'c', 126, nullptr, 0, 9, 10},  // write functions: nothing changes
      {6, 0, 10, 's', 70000, nullptr, 0, 9, 10},
      {3, 0, 10, 's', 65530, "Invalid start address", 0, 9, 10},
      {3, 0, 10, 's', 65526, nullptr, 65526, 65535, 10},
      {3, 5, 10, 'e', 20, nullptr, 5, 20, 16},
      {3, 5, 10, 'e', 4, "Quantity of register < 1", 5, 14, 10},  // 16-bit wrap gives 0
      {3, 5, 10, 'e', 3, "Quantity of register > 125", 5, 14, 10},
      {1, 5, 10, 'e', 2004, nullptr, 5, 2004, 2000},
  };
  for (const auto& c : cases) {
    auto r = Range(c.cmd, c.start, c.count);
    auto apply = [&] {
      if (c.op == 's') r.SetStartReg(c.value);
      if (c.op == 'e') r.SetEndReg(c.value);
      if (c.op == 'c') r.SetCount(c.value);
    };
    // A value that should fail must throw EModbusBlockError with exactly that text. Any other
    // exception type leaves the test as an error.
    if (c.error) {
      try {
        apply();
        ADD_FAILURE() << "no error for " << c.op << " " << c.value;
      } catch (const EModbusBlockError& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    } else {
      EXPECT_NO_THROW(apply());
    }
    // The range is checked in both branches, so a setter that throws and still changes the range
    // is caught here.
    ExpectRange(r, c.newStart, c.newEnd, c.newCount);
  }
}

TEST(ModbusBlocks, NewBlock) {
  TModbusBlock b;
  ExpectRange(b.Range(), 0, 0, 1);
  EXPECT_EQ(b.Cmd(), 3);
  EXPECT_FALSE(b.Fixed());
  EXPECT_EQ(b.ModbusError(), 0);
  EXPECT_FALSE(b.EnableDublicate());
  b.SetName("Блок №1");
  b.SetCount(10);
  // The label gives the block name, then the start and end. With count 10 from start 0 the end is
  // 9.
  EXPECT_EQ(b.ShortLabel(), "Блок №1 (0 - 9)");
}

TEST(ModbusBlocks, BlockSettingsRoundTrip) {
  TModbusBlock block;
  block.SetName("b");
  block.SetCmd(4);
  block.SetStartReg(100);
  block.SetCount(20);
  block.SetFixed(true);
  block.SetModbusError(2);
  TXmlConfig config;
  auto node = config.GetRoot()->AppendNode("block");
  block.SaveSettings(*node);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(config.GetText().c_str()));
  const auto element = doc.child("root").child("block");
  EXPECT_STREQ(element.attribute("startreg").value(), "100");
  // endreg is written even though it follows from the others: 100 + 20 - 1 = 119.
  EXPECT_STREQ(element.attribute("endreg").value(), "119");
  EXPECT_STREQ(element.attribute("count").value(), "20");
  EXPECT_STREQ(element.attribute("cmd").value(), "4");
  EXPECT_STREQ(element.attribute("fixed").value(), "true");
  TModbusBlock loaded;
  loaded.LoadSettings(element);
  EXPECT_EQ(loaded.Name(), "b");
  ExpectRange(loaded.Range(), 100, 119, 20);
  EXPECT_EQ(loaded.Cmd(), 4);
  EXPECT_TRUE(loaded.Fixed());

  // Missing attributes read as their defaults; numbers are stored as they stand.
  ASSERT_TRUE(doc.load_string("<block startreg=\"5\" endreg=\"1\"/>"));
  TModbusBlock partial;
  partial.LoadSettings(doc.child("block"));
  // An end lower than the start is kept as read, and the count falls back to its default of 1.
  ExpectRange(partial.Range(), 5, 1, 1);
  EXPECT_EQ(partial.Cmd(), 3);
  EXPECT_FALSE(partial.Fixed());
  ASSERT_TRUE(doc.load_string("<block count=\"70000\"/>"));
  // 70000 does not fit the 16-bit count, so loading fails instead of storing a wrapped number.
  EXPECT_ANY_THROW(partial.LoadSettings(doc.child("block")));

  TModbusBlock copy;
  copy.SetModbusError(9);
  loaded.SetEnableDublicate(true);
  // Assign brings over the range, the function, the fixed flag and the duplicate flag from loaded.
  copy.Assign(loaded);
  ExpectRange(copy.Range(), 100, 119, 20);
  EXPECT_EQ(copy.Cmd(), 4);
  EXPECT_TRUE(copy.Fixed());
  EXPECT_TRUE(copy.EnableDublicate());
  EXPECT_EQ(copy.ModbusError(), 9);  // the error code is not copied
}

TEST(ModbusBlocks, BlockCsv) {
  TModbusBlock block;
  block.SetName("x");
  block.SetCmd(1);
  block.SetStartReg(8);
  block.SetCount(16);
  // The export follows the column order of the header built below. Start 8 with count 16 gives end
  // 23.
  EXPECT_EQ(block.MakeCSVExportString(), "x;1000;1000;True;3;0;False;8;23;16;1;False");

  std::vector<std::string> header = {"name", "period", "rperiod", "enable", "trycount", "trydelay", "enableopc"};
  for (const char* column : {"startreg", "endreg", "count", "cmd", "fixed"}) header.emplace_back(column);
  TModbusBlock imported;
  // Values are matched to the header by position, so the twelve values line up with the twelve
  // columns.
  imported.ProcessCSVData(header, {"y", "100", "200", "True", "3", "0", "False", "10", "19", "10", "4", "True"});
  ExpectRange(imported.Range(), 10, 19, 10);
  EXPECT_EQ(imported.Cmd(), 4);
  EXPECT_TRUE(imported.Fixed());
  // An unknown column is reported by a false return, not by an exception.
  EXPECT_FALSE(imported.ApplyCSVField("other", "1"));

  TModbusBlock tooMany;
  try {
    // A count of 200 with function 3 hits the same 125-register limit as SetCount.
    tooMany.ProcessCSVData(header, {"y", "100", "200", "True", "3", "0", "False", "0", "199", "200", "3", "False"});
    ADD_FAILURE();
  } catch (const EModbusBlockError& e) {
    EXPECT_STREQ(e.what(), "Quantity of register > 125");
  }
  TModbusBlock bad;
  // A negative start register cannot be accepted.
  EXPECT_ANY_THROW(
      bad.ProcessCSVData(header, {"y", "100", "200", "True", "3", "0", "False", "-1", "1", "1", "3", "False"}));
  // 300 is not a valid function code here.
  EXPECT_ANY_THROW(
      bad.ProcessCSVData(header, {"y", "100", "200", "True", "3", "0", "False", "0", "1", "1", "300", "False"}));
}

// ---- Read planning ----

TModbusPlanTag Tag(int space, uint16_t addr, int regs = 1, bool writeOnly = false) {
  TModbusPlanTag t;
  t.Space = space;
  t.Addr = addr;
  t.RegsCount = regs;
  t.WriteOnly = writeOnly;
  return t;
}

// Origin is the index of the configured block. Describe prints it as #n, and blocks the planner
// creates itself print no mark.
TModbusPlanBlock Block(uint8_t cmd, uint16_t start, uint16_t count, bool fixed = false, int origin = 0) {
  TModbusPlanBlock b;
  b.Origin = origin;
  b.Range = Range(cmd, start, count);
  b.Fixed = fixed;
  return b;
}

// "cmd:start-end[tags]" per block.
std::string Describe(const TModbusReadPlan& plan) {
  std::string text;
  for (const auto& b : plan.Blocks) {
    if (!text.empty()) text += " ";
    text += std::to_string(b.Range.Cmd()) + ":" + std::to_string(b.Range.StartReg()) + "-" +
            std::to_string(b.Range.EndReg()) + "[";
    // Tag numbers are indices into the planner's input tag list, listed in the order the block
    // holds them.
    for (size_t i = 0; i < b.Tags.size(); ++i) text += (i ? "," : "") + std::to_string(b.Tags[i]);
    text += "]";
    if (b.Origin >= 0) text += "#" + std::to_string(b.Origin);
  }
  return text;
}

// RegsBreak and BitsBreak decide how far apart two tags may be and still share a block.
// MaxRegsCount and MaxCoilsCount are the device's largest read.
TModbusReadLimits Limits(uint16_t regsBreak, uint16_t bitsBreak = 1, uint16_t maxRegs = 125, uint16_t maxBits = 2000) {
  TModbusReadLimits l;
  l.RegsBreak = regsBreak;
  l.BitsBreak = bitsBreak;
  l.MaxRegsCount = maxRegs;
  l.MaxCoilsCount = maxBits;
  return l;
}

TEST(ModbusBlocks, ReadPlanTable) {
  struct Case {
    const char* name;
    std::vector<TModbusPlanTag> tags;
    std::vector<TModbusPlanBlock> blocks;
    TModbusReadLimits limits;
    const char* expected;
  };
  // The three tags occupy register 0, registers 1..2, and register 10, so registers 3..9 form a
  // gap of 7 unused registers.
  const std::vector<TModbusPlanTag> three = {Tag(msRHR, 0), Tag(msRHR, 1, 2), Tag(msRHR, 10)};
  // More worked rows. Tags at 0 and 124 span exactly 125 registers, so the tag at 125 must start a
  // new block. Coils 0..1999 are exactly 2000. The configured block 0..124 is first cut to the
  // device maximum of 20 and then trimmed down to its one tag at 0, while tag 50 falls outside it
  // and gets a new block. Unsorted tags at 30, 10 and 20 come out in address order as indices 1,
  // 2, 0.
  const Case cases[] = {
      {"wide break joins across the gap", three, {}, Limits(125), "3:0-10[0,1,2]"},
      {"break 1 admits no unused register", three, {}, Limits(1), "3:0-2[0,1] 3:10-10[2]"},
      {"break 8 admits 7 unused registers", three, {}, Limits(8), "3:0-10[0,1,2]"},
      {"break 7 does not", three, {}, Limits(7), "3:0-2[0,1] 3:10-10[2]"},
      {"spaces never mix",
       {Tag(msRC, 0), Tag(msRDI, 0), Tag(msRHR, 0), Tag(msRIR, 0)},
       {},
       Limits(125, 2000),
       "1:0-0[0] 2:0-0[1] 3:0-0[2] 4:0-0[3]"},
      {"fixed block is not stretched", {Tag(msRHR, 200)}, {Block(3, 0, 10, true)}, Limits(125),
       "3:0-9[]#0 3:200-200[0]"},
      {"fixed block holds what it contains", {Tag(msRHR, 5)}, {Block(3, 0, 10, true)}, Limits(125), "3:0-9[0]#0"},
      {"unused ends trimmed, uncovered block removed",
       {Tag(msRHR, 5), Tag(msRHR, 15)},
       {Block(3, 0, 21, false, 0), Block(3, 100, 11, false, 1)},
       Limits(1),
       "3:5-15[0,1]#0"},
      {"block moves down to a tag before it",
       {Tag(msRHR, 8), Tag(msRHR, 20)},
       {Block(3, 10, 11)},
       Limits(2),
       "3:8-20[0,1]#0"},
      {"limit: a tag that would pass it starts a new block",
       {Tag(msRHR, 0), Tag(msRHR, 124), Tag(msRHR, 125)},
       {},
       Limits(125),
       "3:0-124[0,1] 3:125-125[2]"},
      {"device maximum below the protocol's", {Tag(msRHR, 0), Tag(msRHR, 9), Tag(msRHR, 10)}, {}, Limits(125, 1, 10),
       "3:0-9[0,1] 3:10-10[2]"},
      {"device maximum above the protocol's counts as 125", {Tag(msRHR, 0), Tag(msRHR, 200)}, {},
       Limits(1000, 1, 500), "3:0-0[0] 3:200-200[1]"},
      {"coils up to 2000", {Tag(msRC, 0), Tag(msRC, 1999), Tag(msRC, 2000)}, {}, Limits(1, 2000),
       "1:0-1999[0,1] 1:2000-2000[2]"},
      {"bit break 1", {Tag(msRDI, 0), Tag(msRDI, 2)}, {}, Limits(125, 1), "2:0-0[0] 2:2-2[1]"},
      {"oversized block cut to the maximum, then trimmed", {Tag(msRHR, 0), Tag(msRHR, 50)}, {Block(3, 0, 125)},
       Limits(1, 1, 20), "3:0-0[0]#0 3:50-50[1]"},
      {"write-only tags are not read", {Tag(msRHR, 0, 1, true), Tag(msRHR, 5)}, {}, Limits(125), "3:5-5[1]"},
      {"tags sorted by address", {Tag(msRHR, 30), Tag(msRHR, 10), Tag(msRHR, 20)}, {}, Limits(125),
       "3:10-30[1,2,0]"},
  };
  for (const auto& c : cases) {
    // The case name is streamed so that a failing row can be identified.
    EXPECT_EQ(Describe(PlanModbusReadBlocks(c.tags, c.blocks, c.limits)), c.expected) << c.name;
  }
}

TEST(ModbusBlocks, DuplicateBlockNeverTakesTags) {
  auto dup = Block(3, 0, 11);
  dup.EnableDublicate = true;
  // The duplicate ends up at 5..5 with no tags, and the tag at 5 gets a second, new block over the
  // same register.
  auto plan = PlanModbusReadBlocks({Tag(msRHR, 5)}, {dup}, Limits(125));
  // The tag gets a block of its own; the duplicate keeps its range (it is trimmed like any other).
  EXPECT_EQ(Describe(plan), "3:5-5[]#0 3:5-5[0]");
}

TEST(ModbusBlocks, TemporaryBlocksAreLeftAlone) {
  auto temp = Block(3, 0, 11);
  temp.Temporary = true;
  auto plan = PlanModbusReadBlocks({Tag(msRHR, 5)}, {temp}, Limits(125));
  // A temporary block keeps its full 0..10 and takes no tag, so the tag at 5 gets its own block.
  EXPECT_EQ(Describe(plan), "3:0-10[]#0 3:5-5[0]");
}

TEST(ModbusBlocks, TagsNoBlockCanRead) {
  const std::vector<TModbusPlanTag> tags = {
      Tag(msRHR, 0, 130),    // a 130-register string
      Tag(msRHR, 65534, 4),  // a double that would pass the last register
      Tag(msRHR, 10, 0),     // a string of no registers
      Tag(msRHR, 20, 125),   // exactly the maximum: polled
  };
  auto plan = PlanModbusReadBlocks(tags, {}, Limits(1));
  // 130 registers exceed the 125-register maximum, so that tag is listed as too large.
  EXPECT_EQ(plan.TooLarge, std::vector<int>{0});
  // Tag 1 would need 65534..65537, past the last register, and tag 2 has no registers at all.
  // Neither can be read in any block.
  EXPECT_EQ(plan.Unreadable, (std::vector<int>{1, 2}));
  // Only the last tag is polled: 20 + 125 - 1 = 144.
  EXPECT_EQ(Describe(plan), "3:20-144[3]");
}

TEST(ModbusBlocks, BrokenRangesFromAFileArePlannedSafely) {
  TModbusPlanBlock zero = Block(3, 10, 1);
  zero.Range.SetRaw(10, 9, 0);  // count 0
  TModbusPlanBlock past = Block(4, 0, 1, false, 1);
  past.Range.SetRaw(65530, 100, 100);  // runs past the last register, end inconsistent
  auto plan = PlanModbusReadBlocks({Tag(msRHR, 10), Tag(msRIR, 65535)}, {zero, past}, Limits(1));
  // The count-0 block is rebuilt around its tag at 10, and the block starting at 65530 is cut back
  // to 65535. Both keep their origins.
  EXPECT_EQ(Describe(plan), "3:10-10[0]#0 4:65535-65535[1]#1");
}

TEST(ModbusBlocks, TrimmingCountsEveryReadableTag) {
  // A 130-register tag is not polled, but it still covers the block's first address.
  auto plan = PlanModbusReadBlocks({Tag(msRHR, 0, 130), Tag(msRHR, 200)}, {Block(3, 0, 10)}, Limits(1));
  // The 130-register tag spans all ten registers of block 0..9, so trimming removes nothing. The
  // tag is still not placed in the block, and tag 200 gets a block of its own.
  EXPECT_EQ(Describe(plan), "3:0-9[]#0 3:200-200[1]");
}

// ---- Write planning ----

TModbusWriteTag WTag(int tag, TVarType type, uint16_t addr, Value value, int access = 0) {
  TModbusWriteTag t;
  t.Tag = tag;
  t.Point.DataType = type;
  t.Point.Addr = addr;
  t.Point.Format = mf_10;
  // The word is read back from the address it is written to unless a test changes ReadAddr.
  t.ReadAddr = addr;
  t.Access = access;
  t.WriteValue = std::move(value);
  return t;
}

// The payload is shown as hex bytes separated by spaces, one pair of bytes per register.
std::string Payload(const TModbusWriteBlock& b) { return ByteArrayToHexStr(b.WriteBuff, true); }

TModbusWritePlan Plan(const std::vector<TModbusWriteTag>& regs, const std::vector<TModbusWriteTag>& bits,
                      bool writing = true, TModbusWriteLimits limits = {}) {
  // image holds the current register values used when only some bits of a register are written.
  // Here both spaces start empty.
  TModbusSpace image, scratch;
  return PlanModbusWriteBlocks(regs, bits, writing, limits, image, scratch);
}

TEST(ModbusBlocks, ConsecutiveRegistersMakeOneWrite) {
  auto plan = Plan({WTag(0, varWord, 10, Value(uint16_t{1})), WTag(1, varWord, 11, Value(uint16_t{2})),
                    WTag(2, varWord, 12, Value(uint16_t{0x0A0B}))},
                   {});
  ASSERT_EQ(plan.RegisterBlocks.size(), 1u);
  const auto& b = plan.RegisterBlocks[0];
  EXPECT_EQ(b.Cmd, 16);
  EXPECT_EQ(b.StartReg, 10);
  EXPECT_EQ(b.Count, 3);
  // Each register's value goes into the payload high byte first.
  EXPECT_EQ(Payload(b), "00 01 00 02 0A 0B");
  EXPECT_EQ(b.Tags, (std::vector<int>{0, 1, 2}));

  auto single = Plan({WTag(0, varWord, 10, Value(uint16_t{7}))}, {});
  // A single register is written with function 6, and Use06Cmd false forces function 16.
  EXPECT_EQ(single.RegisterBlocks.at(0).Cmd, 6);
  TModbusWriteLimits no06;
  no06.Use06Cmd = false;
  EXPECT_EQ(Plan({WTag(0, varWord, 10, Value(uint16_t{7}))}, {}, true, no06).RegisterBlocks.at(0).Cmd, 16);
}

TEST(ModbusBlocks, ManyCoilsMakeOneWrite) {
  std::vector<TModbusWriteTag> coils;
  for (int i = 0; i < 130; ++i) coils.push_back(WTag(i, varBoolean, static_cast<uint16_t>(i), Value(i % 3 == 0)));
  auto plan = Plan({}, coils);
  ASSERT_EQ(plan.BitBlocks.size(), 1u);
  const auto& b = plan.BitBlocks[0];
  EXPECT_EQ(b.Cmd, 15);
  EXPECT_EQ(b.Count, 130);
  // 130 coils need ceil(130/8) = 17 bytes.
  EXPECT_EQ(b.WriteBuff.size(), 17u);  // 130 / 8 + 1
  // Coils with i % 3 == 0 are on. Coils 0, 3 and 6 give bits 0, 3 and 6 of the first byte: 1 + 8 +
  // 64 = 0x49.
  EXPECT_EQ(b.WriteBuff[0], 0x49);     // coils 0, 3, 6
  // Coil 129 is a multiple of 3, so it is on. It sits in byte 129/8 = 16 at bit 129%8 = 1, which
  // gives 0x02.
  EXPECT_EQ(b.WriteBuff[16], 0x02);    // coil 129

  auto one = Plan({}, {WTag(0, varBoolean, 7, Value(true))});
  EXPECT_EQ(one.BitBlocks.at(0).Cmd, 5);
  // A single coil goes out with function 5.
  EXPECT_EQ(one.BitBlocks.at(0).WriteBuff, std::vector<uint8_t>{1});
}

TEST(ModbusBlocks, WriteLimitsAndGaps) {
  std::vector<TModbusWriteTag> regs;
  for (int i = 0; i < 124; ++i) regs.push_back(WTag(i, varWord, static_cast<uint16_t>(i), Value(uint16_t{1})));
  auto plan = Plan(regs, {});
  ASSERT_EQ(plan.RegisterBlocks.size(), 2u);
  // Writing caps a block at 123 registers, so 124 consecutive registers split into 123 and 1.
  EXPECT_EQ(plan.RegisterBlocks[0].Count, 123);
  EXPECT_EQ(plan.RegisterBlocks[1].StartReg, 123);
  // Re-reading allows 125.
  auto reread = Plan(regs, {}, false);
  ASSERT_EQ(reread.RegisterBlocks.size(), 1u);
  EXPECT_EQ(reread.RegisterBlocks[0].Cmd, 3);
  EXPECT_TRUE(reread.RegisterBlocks[0].WriteBuff.empty());
  TModbusWriteLimits small;
  small.MaxRegsCount = 10;
  // With a limit of 10, the 124 registers need ceil(124/10) = 13 writes.
  EXPECT_EQ(Plan(regs, {}, true, small).RegisterBlocks.size(), 13u);

  auto gap = Plan({WTag(0, varWord, 10, Value(uint16_t{1})), WTag(1, varWord, 12, Value(uint16_t{1}))}, {});
  // Registers 10 and 12 are not adjacent, so they are never joined.
  EXPECT_EQ(gap.RegisterBlocks.size(), 2u);

  std::vector<TModbusWriteTag> bits;
  for (int i = 0; i < 2001; ++i) bits.push_back(WTag(i, varBoolean, static_cast<uint16_t>(i), Value(true)));
  auto coils = Plan({}, bits);
  ASSERT_EQ(coils.BitBlocks.size(), 2u);
  // A coil write holds at most 1968 coils, while a re-read takes 2000 at once. Either way 2001
  // coils need two blocks.
  EXPECT_EQ(coils.BitBlocks[0].Count, 1968);
  auto rereadCoils = Plan({}, bits, false);
  ASSERT_EQ(rereadCoils.BitBlocks.size(), 2u);
  EXPECT_EQ(rereadCoils.BitBlocks[0].Count, 2000);
  EXPECT_EQ(rereadCoils.BitBlocks[0].Cmd, 1);
}

TEST(ModbusBlocks, AccessTypesAreNotMixed) {
  // Access types 2 and 0 differ, so adjacent registers 10 and 11 stay apart, and each goes alone
  // with function 6.
  auto plan = Plan({WTag(0, varWord, 10, Value(uint16_t{1}), 2), WTag(1, varWord, 11, Value(uint16_t{2}), 0)}, {});
  ASSERT_EQ(plan.RegisterBlocks.size(), 2u);
  EXPECT_EQ(plan.RegisterBlocks[0].Cmd, 6);
  EXPECT_EQ(plan.RegisterBlocks[1].Cmd, 6);
}

TEST(ModbusBlocks, BitsOfOneRegisterShareOneWrite) {
  TModbusSpace image, scratch;
  const uint8_t current[] = {0x12, 0x30};
  image.BuffToSpace(40, 1, current, msRHR);
  auto bit0 = WTag(0, varBoolean, 40, Value(true));
  auto bit3 = WTag(1, varBoolean, 40, Value(true));
  bit3.Point.BitAddr = 3;
  auto field = WTag(2, varWord, 40, Value(uint16_t{5}));
  field.Point.EnableBits = true;
  field.Point.FirstBit = 8;
  field.Point.LastBit = 11;
  TModbusWriteLimits limits;
  auto plan = PlanModbusWriteBlocks({bit0, bit3, field}, {}, true, limits, image, scratch);
  ASSERT_EQ(plan.RegisterBlocks.size(), 1u);
  EXPECT_EQ(plan.RegisterBlocks[0].Cmd, 6);
  // Starting from 0x1230, setting bit 0 gives 0x1231 and setting bit 3 gives 0x1239. Putting 5
  // into bits 8..11 turns the high byte 0x12 into 0x15, so the result is 0x1539.
  EXPECT_EQ(Payload(plan.RegisterBlocks[0]), "15 39");  // 0x1230 with bits 0, 3 set and 8..11 = 5
  limits.Use06Cmd = false;
  // scratch is emptied so the second planning starts from the same state as the first.
  scratch.Clear();
  EXPECT_EQ(PlanModbusWriteBlocks({bit0, bit3, field}, {}, true, limits, image, scratch).RegisterBlocks.at(0).Cmd, 16);
}

TEST(ModbusBlocks, SplitAddressBringsTheWordFromTheReadAddress) {
  TModbusSpace image, scratch;
  const uint8_t current[] = {0xFF, 0x00};
  image.BuffToSpace(5, 1, current, msRHR);
  auto bit = WTag(0, varBoolean, 50, Value(true));
  bit.ReadAddr = 5;
  auto plan = PlanModbusWriteBlocks({bit}, {}, true, {}, image, scratch);
  EXPECT_EQ(plan.RegisterBlocks.at(0).StartReg, 50);
  // The word is taken from register 5 (0xFF00) and bit 0 is set, giving 0xFF01, which is then
  // written to register 50.
  EXPECT_EQ(Payload(plan.RegisterBlocks.at(0)), "FF 01");
}

TEST(ModbusBlocks, TypedValuesInThePayload) {
  auto f = WTag(0, varSingle, 100, Value(10.0));
  f.Point.Format = mf_3210;
  auto s = WTag(1, varOleStr, 102, Value("AB"));
  s.Point.RegsCount = 2;
  s.Point.Format = mf_None;
  auto plan = Plan({f, s}, {});
  ASSERT_EQ(plan.RegisterBlocks.size(), 1u);
  // The float takes registers 100..101 and the string takes 102..103. Being adjacent, they form
  // one write of 4 registers.
  EXPECT_EQ(plan.RegisterBlocks[0].Count, 4);
  // 10.0 as an IEEE single is 0x41200000, sent in 3210 order. "AB" fills its two registers as
  // bytes and is padded with zeros.
  EXPECT_EQ(Payload(plan.RegisterBlocks[0]), "41 20 00 00 41 42 00 00");
}

TEST(ModbusBlocks, ValuesThatDoNotConvertFailAlone) {
  auto plan = Plan({WTag(0, varWord, 10, Value(uint16_t{1})), WTag(1, varSmallint, 11, Value("abc")),
                    WTag(2, varWord, 12, Value(uint16_t{3})), WTag(3, varDouble, 65534, Value(1.0))},
                   {});
  // Tag 1 fails because "abc" is not a number. Tag 3 fails because a double at 65534 would need
  // registers up to 65537.
  ASSERT_EQ(plan.Failed.size(), 2u);
  EXPECT_EQ(plan.Failed[0].first, 1);
  EXPECT_EQ(plan.Failed[1].first, 3);
  // No zeros are written for the failed tag: 10 and 12 go separately.
  ASSERT_EQ(plan.RegisterBlocks.size(), 2u);
  EXPECT_EQ(plan.RegisterBlocks[0].Tags, std::vector<int>{0});
  EXPECT_EQ(plan.RegisterBlocks[1].Tags, std::vector<int>{2});
}

TEST(ModbusBlocks, RecordsOfATag) {
  TModbusRegister tag;
  tag.SetvType(varInteger);
  tag.SetSpaceType(msRHR);
  tag.SetAddr(10);
  tag.SetSplitAddres(true);
  tag.SetWriteAddr(50);
  tag.SetAccessType(atWrite);
  tag.SetWriteValue(Value(int32_t{-2}));
  const auto plan = ModbusPlanTagOf(tag);
  EXPECT_EQ(plan.Addr, 10);
  // varInteger takes two registers.
  EXPECT_EQ(plan.RegsCount, 2);
  // atWrite access makes the tag write-only, so it is not planned for reading.
  EXPECT_TRUE(plan.WriteOnly);
  const auto write = ModbusWriteTagOf(tag, 4, true);
  EXPECT_EQ(write.Tag, 4);
  EXPECT_EQ(write.Point.Addr, 50);
  EXPECT_EQ(write.ReadAddr, 10);
  EXPECT_EQ(write.Access, atWrite);
  EXPECT_EQ(write.WriteValue.AsInteger(), -2);
  // When the third argument is false, the write goes to the read address 10, not to 50.
  EXPECT_EQ(ModbusWriteTagOf(tag, 4, false).Point.Addr, 10);
  TModbusSpace image, scratch;
  auto blocks = PlanModbusWriteBlocks({write}, {}, true, {}, image, scratch);
  ASSERT_EQ(blocks.RegisterBlocks.size(), 1u);
  // -2 is 0xFFFFFFFE, which splits into the registers FFFE and FFFF.
  EXPECT_EQ(Payload(blocks.RegisterBlocks[0]), "FF FE FF FF");  // "1032": low register first
}

}  // namespace
}  // namespace zorvu
