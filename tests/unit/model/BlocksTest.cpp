/*
 * Tests of TBlock and TBlocksList run under a manual clock fixed at 50000 ms. They cover automatic
 * naming on Add, the due tick computed from periods, failure and try delay, poll-once blocks, the
 * reusable write payload, owning lists and non-owning views, XML and CSV persistence, and Assign.
 * Each test builds its own blocks. The fixed clock makes the failure stamp exactly 50000, so due
 * times such as 50010 can be checked with equality.
 */
#include "model/Blocks.h"

#include <gtest/gtest.h>

#include "foundation/Clock.h"
#include "foundation/ConvertErrors.h"
#include "foundation/Runtime.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "model/TagsList.h"
#include "model/TagsUnit.h"

namespace zorvu {
namespace {

// Installs a manual clock before each test so that any time stamp a block takes reads 50000.
// FRuntime is a member, so it is constructed before SetUp runs.
class BlocksTest : public ::testing::Test {
 protected:
  void SetUp() override { FClock = InstallManualClock(50000); }
  TRuntimeScope FRuntime;
  // Holds the clock returned by InstallManualClock for the whole test.
  std::shared_ptr<TManualClock> FClock;
};

// Add gives a nameless block the lowest free number of the pattern and fills gaps: with blocks 1
// and 3 present the new one gets 2. Only exact matches of the pattern count, so a lower-case name
// or one without the number sign leaves 1 free.
TEST_F(BlocksTest, NamesOfUnnamedBlocks) {
  struct TCase {
    std::vector<std::string> Existing;
    std::string Expected;
  };
  const TCase cases[] = {
      {{}, "Блок №1"},
      {{"Блок №1", "Блок №3"}, "Блок №2"},
      {{"Блок №2"}, "Блок №1"},
      {{"Блок №1", "Блок №2"}, "Блок №3"},
      {{"блок №1", "Блок 1"}, "Блок №1"},  // other names do not count
  };
  // A fresh owning list for each case, so names from earlier cases never count.
  for (const auto& c : cases) {
    TBlocksList list(true);
    for (const auto& name : c.Existing) {
      auto block = std::make_unique<TBlock>();
      block->SetName(name);
      list.Add(std::move(block));
    }
    // The raw pointer is kept before ownership moves into the list, so the name can still be read
    // after Add.
    auto* added = new TBlock();
    list.Add(std::unique_ptr<TBlock>(added));
    EXPECT_EQ(added->Name(), c.Expected);
  }
  // Insert does not name.
  TBlocksList list(true);
  // The list was built with true and holds the block, so the test never deletes it.
  auto* inserted = new TBlock();
  list.Insert(0, inserted);
  EXPECT_EQ(inserted->Name(), "");
  // A name no block has gives -1, even when the only block has an empty name.
  EXPECT_EQ(list.FindBlockByName("x"), -1);
}

// An enabled, healthy block is due at LastPoll plus the period of the channel index: 5000 + 1000 =
// 6000 on the main channel, 5000 + 3000 = 8000 on the reserve. An index outside 0..1, a disabled
// block, or a poll-once block already polled gives BLOCK_NEVER_DUE. A failed block is due at
// LastPoll plus TryDelay whatever the period, so 5000 + 10 = 5010 even on the reserve.
TEST_F(BlocksTest, ExecuteTime) {
  struct TCase {
    const char* Title;
    int Index;
    bool Enable, Fail, PolledOnce;
    int64_t LastPoll;
    uint32_t TryDelay;
    int64_t Expected;
  };
  // Periods: 1000 on the main channel, 3000 on the reserve.
  const TCase cases[] = {
      {"never polled: due at once (tick 0 + period)", 0, true, false, false, 0, 0, 1000},
      {"main period", 0, true, false, false, 5000, 0, 6000},
      {"reserve period", 1, true, false, false, 5000, 0, 8000},
      {"channel index 2: never", 2, true, false, false, 0, 0, BLOCK_NEVER_DUE},
      {"negative channel index: never", -1, true, false, false, 0, 0, BLOCK_NEVER_DUE},
      {"disabled: never", 0, false, false, false, 0, 0, BLOCK_NEVER_DUE},
      {"read poll-once block: never", 0, true, false, true, 0, 0, BLOCK_NEVER_DUE},
      {"failed, try delay 0: due at once", 0, true, true, false, 5000, 0, 5000},
      {"failed, try delay 10: 10 ms later whatever the period", 1, true, true, false, 5000, 10, 5010},
  };
  for (const auto& c : cases) {
    TBlock block;
    // Only the reserve period is set here. The main period keeps the new block's 1000, which the
    // main-channel cases expect.
    block.SetPeriod(1, 3000);
    block.SetEnable(c.Enable);
    block.SetFail(c.Fail);
    block.SetPolledOnce(c.PolledOnce);
    block.SetLastPollTime(c.LastPoll);
    block.SetTryDelay(c.TryDelay);
    EXPECT_EQ(block.GetExecuteTime(c.Index), c.Expected) << c.Title;
  }
}

// SetFailedState stores the quality code, sets Fail, resets the try counter to 0 and stamps
// LastPollTime from the manual clock, so the retry is due at 50000 + 10 = 50010.
// EnableImmediateRun then re-enables a disabled block and clears Fail.
TEST_F(BlocksTest, FailureAndImmediateRun) {
  TBlock block;
  block.SetTryDelay(10);
  block.SetTryCounter(2);
  block.SetFailedState(24);
  EXPECT_EQ(block.Quality(), 24);
  EXPECT_TRUE(block.Fail());
  EXPECT_EQ(block.TryCounter(), 0u);
  EXPECT_EQ(block.LastPollTime(), 50000);
  EXPECT_EQ(block.GetExecuteTime(0), 50010);

  block.SetEnable(false);
  block.EnableImmediateRun();
  EXPECT_TRUE(block.GetEnable());
  EXPECT_FALSE(block.Fail());
  // Only an upper bound is checked: a due tick not after the current one means the block runs at
  // once.
  EXPECT_LE(block.GetExecuteTime(0), static_cast<int64_t>(GetTickCountMs()));
}

// A block is poll-once only when it has tags and all of them are poll-once. No tags, or one tag
// polled always, keeps it periodic. Start sets quality 64 and makes the block due at once in every
// case.
TEST_F(BlocksTest, PollOnce) {
  struct TCase {
    const char* Title;
    std::vector<bool> TagsPollOnce;
    bool Expected;
  };
  const TCase cases[] = {
      {"no tags: not poll-once", {}, false},
      {"all tags poll-once", {true, true}, true},
      {"one tag polled always", {true, false}, false},
  };
  for (const auto& c : cases) {
    // Declared before the block, so the tags the block points to are destroyed after it.
    TTagsList tags(true);
    TBlock block;
    for (bool once : c.TagsPollOnce) {
      auto tag = std::make_unique<TSimpleTag>();
      tag->SetPollOnce(once);
      block.AddTag(tag.get());
      tags.Add(std::move(tag));
    }
    block.SetEnableConfig(true);
    block.Start();
    EXPECT_EQ(block.PollOnce(), c.Expected) << c.Title;
    EXPECT_EQ(block.Quality(), 64) << c.Title;
    const int64_t now = static_cast<int64_t>(GetTickCountMs());
    EXPECT_LE(block.GetExecuteTime(0), now) << c.Title;
    if (c.Expected) {
      // Polled once after Start, then never again until the next Start.
      block.SetPolledOnce(block.PollOnce());
      EXPECT_EQ(block.GetExecuteTime(0), BLOCK_NEVER_DUE) << c.Title;
      block.Start();
      EXPECT_LE(block.GetExecuteTime(0), now) << c.Title;
    }
  }
}

// Start copies the configured enable into the run-time enable and clears Fail, so a run-time
// SetEnable(true) does not survive it.
TEST_F(BlocksTest, StartTakesTheConfiguredEnable) {
  TBlock block;
  block.SetEnableConfig(false);
  block.SetEnable(true);
  block.SetFail(true);
  block.Start();
  EXPECT_FALSE(block.GetEnable());
  EXPECT_FALSE(block.Fail());
}

// The write buffer only grows. An 8-byte payload reuses the 16-byte allocation and only the
// reported size drops to 8, while a 20-byte payload reallocates to 20. GetWriteBuff copies at most
// the payload size and leaves the rest of a larger destination as it was.
TEST_F(BlocksTest, WritePayload) {
  TBlock block;
  EXPECT_EQ(block.GetWriteBuffPointer(), nullptr);
  std::vector<uint8_t> big(16, 0xAA), small{1, 2, 3, 4, 5, 6, 7, 8};
  block.SetWriteBuff(big.data(), 16);
  const uint8_t* first = block.GetWriteBuffPointer();
  block.SetWriteBuff(small.data(), 8);
  EXPECT_EQ(block.GetWriteBuffSize(), 8u);
  EXPECT_EQ(block.AllocatedBuffSize(), 16u);
  EXPECT_EQ(block.GetWriteBuffPointer(), first);  // no new allocation
  std::vector<uint8_t> out(32, 0);
  block.GetWriteBuff(out.data(), 32);  // asks for more than is held: gets the payload only
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8), small);
  EXPECT_EQ(out[8], 0);
  std::vector<uint8_t> larger(20, 0x55);
  block.SetWriteBuff(larger.data(), 20);
  EXPECT_EQ(block.AllocatedBuffSize(), 20u);
}

// FillList fills a non-owning view with the owner's blocks, skipping temporary ones and keeping
// order, so owner indices 0 and 2 become view indices 0 and 1. An owning list refuses FillList
// with std::logic_error. Extract removes a block from the owner and hands it to the caller, who
// must delete it.
TEST_F(BlocksTest, FillListSkipsTemporaryBlocks) {
  TBlocksList owner(true), view(false);
  for (bool temporary : {false, true, false}) {
    auto block = std::make_unique<TBlock>();
    block->SetTemporary(temporary);
    owner.Add(std::move(block));
  }
  view.FillList(owner);
  ASSERT_EQ(view.Count(), 2);
  EXPECT_EQ(view[0], owner[0]);
  EXPECT_EQ(view[1], owner[2]);
  TBlocksList otherOwner(true);
  EXPECT_THROW(otherOwner.FillList(owner), std::logic_error);
  view.Clear();  // frees nothing
  EXPECT_EQ(owner.Count(), 3);
  TBlock* extracted = owner.Extract(owner[0]);
  EXPECT_EQ(owner.Count(), 2);
  delete extracted;
}

// LoadSettings gives every absent attribute its load default: try delay 10, try count 3, both
// periods 1000, enabled, OPC off. A constructed block has try delay 0 instead. An attribute that
// does not parse as a number, such as period "abc", throws.
TEST_F(BlocksTest, LoadDefaultsDifferFromNewBlocks) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<b name=\"x\"/>"));
  TBlock loaded;
  loaded.LoadSettings(doc.child("b"));
  TBlock fresh;
  EXPECT_EQ(loaded.TryDelay(), 10u);
  EXPECT_EQ(fresh.TryDelay(), 0u);
  EXPECT_EQ(loaded.TryCount(), 3u);
  EXPECT_EQ(loaded.GetPeriod(0), 1000u);
  EXPECT_EQ(loaded.GetPeriod(1), 1000u);
  EXPECT_TRUE(loaded.EnableConfig());
  EXPECT_FALSE(loaded.EnableOPC());
  EXPECT_EQ(loaded.Name(), "x");

  ASSERT_TRUE(doc.load_string("<b period=\"abc\"/>"));
  EXPECT_THROW(loaded.LoadSettings(doc.child("b")), std::exception);
}

// A save and load through XML text keeps every setting. This includes a try count and try delay of
// 0, which differ from the load defaults, and a name with quotes and non-ASCII text that must be
// escaped.
TEST_F(BlocksTest, SaveAndLoadRoundTrip) {
  TBlock block;
  block.SetName("Текущие \"данные\"");
  block.SetPeriod(0, 250);
  block.SetPeriod(1, 5000);
  block.SetEnableConfig(false);
  block.SetTryCount(0);
  block.SetTryDelay(0);
  block.SetEnableOPC(true);
  TXmlConfig config;
  auto node = config.GetRoot()->AppendNode("block");
  // Written into a TXmlConfig node and then reparsed from its text by pugixml, so the check covers
  // escaping as well as attribute names.
  block.SaveSettings(*node);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(config.GetText().c_str()));
  TBlock loaded;
  loaded.LoadSettings(doc.child("root").child("block"));
  EXPECT_EQ(loaded.Name(), block.Name());
  EXPECT_EQ(loaded.GetPeriod(0), 250u);
  EXPECT_EQ(loaded.GetPeriod(1), 5000u);
  EXPECT_FALSE(loaded.EnableConfig());
  EXPECT_EQ(loaded.TryCount(), 0u);
  EXPECT_EQ(loaded.TryDelay(), 0u);
  EXPECT_TRUE(loaded.EnableOPC());
}

// Export writes name, period, reserve period, enable, try count, try delay and OPC, in that order,
// separated by ';'. It quotes a name containing ';' and writes booleans as True/False. Import maps
// each value to a field by its header name, and ApplyCSVField returns false for a column it does
// not know.
TEST_F(BlocksTest, Csv) {
  TBlock block;
  block.SetName("a;b");
  block.SetPeriod(1, 2000);
  // The other values are a new block's defaults: main period 1000, enabled, try count 3, try delay
  // 0, OPC off.
  EXPECT_EQ(block.MakeCSVExportString(), "\"a;b\";1000;2000;True;3;0;False");

  const std::vector<std::string> header = {"name", "period", "rperiod", "enable", "trycount", "trydelay",
                                           "enableopc"};
  TBlock imported;
  imported.ProcessCSVData(header, {"Блок", "100", "200", "False", "5", "20", "True"});
  EXPECT_EQ(imported.Name(), "Блок");
  EXPECT_EQ(imported.GetPeriod(0), 100u);
  EXPECT_EQ(imported.GetPeriod(1), 200u);
  EXPECT_FALSE(imported.EnableConfig());
  EXPECT_EQ(imported.TryCount(), 5u);
  EXPECT_EQ(imported.TryDelay(), 20u);
  EXPECT_TRUE(imported.EnableOPC());

  EXPECT_FALSE(imported.ApplyCSVField("other", "1"));
  struct TBad {
    std::vector<std::string> Values;
  };
  // Rejected rows, in order: one shorter than the header, a period of "abc", a period of -1, and
  // an enable value other than True/False.
  for (const TBad& bad : {TBad{{"x", "100"}}, TBad{{"x", "abc", "1", "True", "1", "1", "True"}},
                          TBad{{"x", "-1", "1", "True", "1", "1", "True"}},
                          TBad{{"x", "1", "1", "maybe", "1", "1", "True"}}}) {
    TBlock target;
    EXPECT_ANY_THROW(target.ProcessCSVData(header, bad.Values));
  }
}

// Assign copies the configured settings (name, periods, enable config, try count, try delay, OPC)
// but not the run-time Fail flag.
TEST_F(BlocksTest, AssignCopiesSettingsOnly) {
  TBlock source;
  source.SetName("s");
  source.SetPeriod(0, 1);
  source.SetPeriod(1, 2);
  source.SetEnableConfig(false);
  source.SetTryCount(7);
  source.SetTryDelay(8);
  source.SetEnableOPC(true);
  source.SetFail(true);
  TBlock target;
  target.Assign(source);
  EXPECT_EQ(target.Name(), "s");
  EXPECT_EQ(target.GetPeriod(1), 2u);
  EXPECT_FALSE(target.EnableConfig());
  EXPECT_EQ(target.TryCount(), 7u);
  EXPECT_EQ(target.TryDelay(), 8u);
  EXPECT_TRUE(target.EnableOPC());
  EXPECT_FALSE(target.Fail());
}

}  // namespace
}  // namespace zorvu
