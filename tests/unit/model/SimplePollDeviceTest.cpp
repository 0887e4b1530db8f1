// The simple-poll device base: retries, failure marking, the Connected tag and the tags in
// the configuration, driven through a fake channel with a manual clock.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "model/ConfigTree.h"
#include "model/SimplePollDevice.h"
#include "tests/unit/model/DeviceTestKit.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

// One byte request per block (its index; 0xEE for a write). A reply is good when its first
// byte is below 0xF0 and then gives every tag of the block that value; 0xFF is a device
// failure (12); no reply a communication failure (24). With NullTag set that tag is left Null.
class TPollTestDevice : public TSimplePollDevice {
 public:
  // The name the device reports as its type; only the configuration output would show it, and
  // nothing in these tests compares it.
  std::string GetDeviceTypeString() const override { return "polltest"; }
  // The check task's answer counts as good as soon as any byte came back; the index argument is
  // ignored.
  bool CheckTestAnswer(int) override { return FCheckTask->RecSize() > 0; }
  std::unique_ptr<TTag> CreateTag() override { return std::make_unique<TSimpleTag>(); }
  // Builds a fresh device of the same kind and copies the settings into it through Assign; the
  // last test relies on the copy owning its own tags, still grouped under "G".
  std::unique_ptr<TDevice> CloneSelf() const override {
    auto device = MakeDevice<TPollTestDevice>();
    device->Assign(*this);
    return device;
  }
  // The base defaults run first, so the try delay and try count they set (10000 and 3, as the
  // first test checks) stay; only the device type is changed afterwards.
  void InitDefaults() override {
    TSimplePollDevice::InitDefaults();
    FDeviceType = dtSimulation;
  }
  Value GetIDTagValue() const override { return Value(uint8_t{1}); }
  // The request byte is the block's position in the read list, kept to seven bits: index 1 sends
  // 0x01 and index 130 sends 0x02. Each resend the base flags as a repeat is counted, so a test
  // can compare Repeats with the try count.
  void SendBlock(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex, bool ARepeat) override {
    const uint8_t frame = static_cast<uint8_t>(FReadBlocks->IndexOf(ABlock) & 0x7F);
    if (ARepeat) ++Repeats;
    SendBuffer(ATask, ABlock, 1, AChannelIndex, &frame);
  }
  // Every write goes out as the one byte 0xEE, whichever block it is for.
  void SendWriteRequest(TChannelTask* ATask, TBlock* ABlock, int AChannelIndex) override {
    const uint8_t frame = 0xEE;
    SendBuffer(ATask, ABlock, 1, AChannelIndex, &frame);
  }
  // An empty reply gives 24, a first byte of 0xFF gives 12, and any other reply gives 192 after
  // every tag of the block except NullTag takes the first byte as a word: a reply of {0x07} leaves
  // each tag at 7.
  uint16_t ParseAnswer(TBlock* ABlock, const std::vector<uint8_t>& AAnswer) override {
    if (AAnswer.empty()) return 24;
    if (AAnswer[0] == 0xFF) return 12;
    for (int i = 0; i < ABlock->Tags().Count(); ++i) {
      TTag* tag = ABlock->Tags().GetItem(i);
      if (tag != NullTag) tag->SetValue(Value(uint16_t{AAnswer[0]}));
    }
    return 192;
  }
  // Sets the base's FAllBloksCommFail flag; with it on, a communication failure marks only the
  // block that failed.
  void SetAllBlocksCommFail(bool AValue) { FAllBloksCommFail = AValue; }
  // Hands the base the rule held in OffRule, so each case of the Enable tests can choose what
  // switching off does.
  TPollOffRule PollOffRule() const override { return OffRule; }

  // Both periods are 1000, so advancing the manual clock by 1000 makes the block due again. Its
  // tags come from NewTag, so they share group "G" and are named by tag count.
  TBlock* AddReadBlock(int ATags) {
    auto block = std::make_unique<TBlock>();
    block->SetPeriod(0, 1000);
    block->SetPeriod(1, 1000);
    TBlock* raw = block.get();
    FReadBlocks->Add(std::move(block));
    for (int i = 0; i < ATags; ++i) raw->AddTag(NewTag());
    return raw;
  }
  // A writeable block for one tag. A temporary block leaves the list once its write is done or
  // dropped; a lasting one stays and is disabled.
  TBlock* AddWriteBlock(TTag* ATag, bool ATemporary) {
    auto block = std::make_unique<TBlock>();
    block->SetWriteable(true);
    block->SetTemporary(ATemporary);
    block->AddTag(ATag);
    TBlock* raw = block.get();
    FWriteBlocks->Add(std::move(block));
    return raw;
  }
  // The group "G" is made on the first call only, so every tag gets a group. Names follow the tag
  // count: the first tag is T0, the second T1. The device owns the tag once AddTag takes it; the
  // raw pointer stays valid as long as the device does.
  TTag* NewTag() {
    if (FGroups->Count() == 0) {
      auto group = CreateGroup(nullptr);
      group->SetName("G");
      FGroups->Add(std::move(group));
    }
    auto tag = std::make_unique<TSimpleTag>();
    tag->SetName("T" + std::to_string(FTags->Count()));
    tag->SetvType(varWord);
    tag->SetGroup(FGroups->GetItem(0));
    TTag* raw = tag.get();
    AddTag(std::move(tag));
    return raw;
  }

  // ParseAnswer skips this tag, so it stays Null; with nullptr every tag of the block gets the
  // reply's value.
  TTag* NullTag = nullptr;
  int Repeats = 0;
  TPollOffRule OffRule;
};

class SimplePollDeviceTest : public ::testing::Test {
 protected:
  // The manual clock starts at 100000 and moves only with Advance. The configuration knows both
  // channels, but the device is bound to Main alone; only the switch test adds Reserve. Some tests
  // call SetUp again inside their loops to start each case with a fresh device.
  void SetUp() override {
    Clock = InstallManualClock(100000);
    Config.Channels = {&Main, &Reserve};
    Device = MakeDevice<TPollTestDevice>();
    Device->SetChannel(0, &Main);
  }
  // System tags are handled before the queue, so a write to the Enable tag takes effect in the
  // same step. The result is ProcessQueue's: false once the channel is lost.
  bool Step() {
    Device->ProcessSystemTags();
    return Device->ProcessQueue();
  }
  // Steps until the channel holds a request (or nothing more happens).
  bool StepToSend(TFakeChannel& AChannel) {
    // At most three steps, so a device that never sends fails the caller's assertion instead of
    // looping.
    for (int i = 0; i < 3; ++i) {
      if (AChannel.Queued() > 0) return true;
      Step();
    }
    return AChannel.Queued() > 0;
  }
  // Without retries: the first block is answered, the second gets no reply.
  void AnswerFirstFailSecond() {
    // With no retries, the single empty reply is final. Callers add two read blocks before
    // calling; the last Step handles that empty reply.
    Device->SetTryCount(0);
    Device->Start(false);
    ASSERT_TRUE(StepToSend(Main));
    Main.Serve({0x01});
    ASSERT_TRUE(StepToSend(Main));
    Main.Serve({});
    Step();
  }
  // Counter reads a counter tag as an integer. Q reads a quality; these tests expect 192 after a
  // good answer, 24 after no reply, 8 after the channel is lost and 64 for a tag left Null.
  static uint32_t Counter(TTag* ATag) { return static_cast<uint32_t>(ATag->GetValue().AsInt64()); }
  static uint16_t Q(TTag* ATag) { return ATag->GetQuality(); }

  // Members are destroyed in reverse order, so Device goes before the channels and the
  // configuration it points to, and Scope outlives them all.
  TRuntimeScope Scope;
  std::shared_ptr<TManualClock> Clock;
  TFakeChannel Main{"main"};
  TFakeChannel Reserve{"reserve"};
  TFakeConfiguration Config;
  std::unique_ptr<TPollTestDevice> Device;
};

TEST_F(SimplePollDeviceTest, NewDeviceAndLoadedDeviceHaveTheirOwnTryDelay) {
  // A new device has a 10000 delay, but loading an element without "trydelay" gives 1000: the
  // load's default differs from the constructor's, while the try count stays 3 either way.
  EXPECT_EQ(Device->TryDelay(), 10000u);
  EXPECT_EQ(Device->TryCount(), 3u);
  pugi::xml_document doc;
  doc.load_string("<device name=\"D\"><groups/><tags/></device>");
  Device->LoadSettings(doc.child("device"));
  EXPECT_EQ(Device->TryDelay(), 1000u);
  EXPECT_EQ(Device->TryCount(), 3u);
}

// One exchange is tried 1 + the try count times in a row; every request is counted once.
TEST_F(SimplePollDeviceTest, BlockThatNeverAnswersIsSentTryCountPlusOneTimes) {
  // Each try count gets its own scope, channel, configuration and device, so the sent counter and
  // Repeats start from zero; the fixture's device is unused here.
  for (uint32_t tries : {0u, 3u}) {
    SCOPED_TRACE(tries);
    TRuntimeScope scope;
    TFakeChannel main("main");
    TFakeConfiguration config;
    config.Channels = {&main};
    auto device = MakeDevice<TPollTestDevice>();
    device->SetChannel(0, &main);
    device->SetTryCount(tries);
    TBlock* block = device->AddReadBlock(1);
    device->Start(false);
    uint32_t sent = 0;
    // Each round sends one request and answers it with nothing, and the block is not yet failed.
    // With tries 3 this means four sends, three repeats and a sent counter of 4.
    for (uint32_t i = 0; i <= tries; ++i) {
      device->ProcessQueue();
      ASSERT_EQ(main.Queued(), 1) << "attempt " << i;
      EXPECT_FALSE(block->Fail());
      main.Serve({});
      ++sent;
    }
    // This step handles the last empty reply; only now is the block failed with 24.
    device->ProcessQueue();
    EXPECT_TRUE(block->Fail());
    EXPECT_EQ(block->Quality(), 24);
    EXPECT_EQ(Counter(device->SentTag()), sent);
    EXPECT_EQ(device->Repeats, static_cast<int>(tries));
  }
}

// A device-failure answer on a read block marks nothing: the tags keep their quality, the
// block is not marked failed, gets its tries again and stays due by its period.
TEST_F(SimplePollDeviceTest, DeviceFailureMarksNothingAndPollingGoesOn) {
  Device->SetTryCount(0);
  TBlock* first = Device->AddReadBlock(1);
  TBlock* second = Device->AddReadBlock(1);
  Device->Start(false);
  // First round: both blocks are answered (5 and 6), so the first block's tag is good before the
  // failure.
  ASSERT_TRUE(StepToSend(Main));
  Main.Serve({0x05});
  ASSERT_TRUE(StepToSend(Main));
  Main.Serve({0x06});
  Step();
  TTag* tag = first->Tags().GetItem(0);
  ASSERT_EQ(Q(tag), 192);

  // One period later only the first block is due again.
  Clock->Advance(1000);
  ASSERT_TRUE(StepToSend(Main));
  Main.Serve({0xFF});  // the first block, answered with a failure
  Step();
  EXPECT_EQ(Q(tag), 192);
  EXPECT_EQ(first->Quality(), 192);
  EXPECT_FALSE(first->Fail());
  EXPECT_EQ(first->TryCounter(), 0u);
  EXPECT_EQ(Q(second->Tags().GetItem(0)), 192);
  EXPECT_EQ(Counter(Device->BadTag()), 1u);
  EXPECT_TRUE(TDevice::TagBool(Device->ConnectedTag()));  // the device answers
  // The device moved on to the second block instead of retrying the first.
  EXPECT_EQ(Device->BlockIndex(), 1);  // goes on with the next block
}

TEST_F(SimplePollDeviceTest, CommFailureWithReserveConnectedOnlyRequestsASwitch) {
  Device->SetChannel(1, &Reserve);
  Device->SetChanelSwitch(csAuto);
  Device->SetTryCount(0);
  TBlock* block = Device->AddReadBlock(1);
  Device->Start(false);
  // The reserve counts as connected, so a failure on Main should lead to a switch rather than to
  // marking data.
  Device->SetChannelConnected(1, true);
  const uint16_t before = Q(block->Tags().GetItem(0));
  ASSERT_TRUE(StepToSend(Main));
  Main.Serve({});
  Device->ProcessQueue();
  // Either the switch is still requested or it has already happened; the test accepts both.
  EXPECT_TRUE(Device->ChangeChannel() || Device->CurrChannel() == 1);
  EXPECT_FALSE(block->Fail());
  EXPECT_EQ(Q(block->Tags().GetItem(0)), before);  // nothing marked
  EXPECT_FALSE(Device->ChannelConnectedFlag(0));
}

TEST_F(SimplePollDeviceTest, CommFailureWithoutOtherChannelFailsEveryBlockAndTag) {
  TBlock* first = Device->AddReadBlock(2);
  TBlock* second = Device->AddReadBlock(1);
  // The first block was answered, yet it fails too: without the mode, a communication failure
  // fails every block and all three tags.
  AnswerFirstFailSecond();
  for (TBlock* block : {first, second}) {
    EXPECT_TRUE(block->Fail());
    EXPECT_EQ(block->Quality(), 24);
  }
  for (int i = 0; i < Device->Tags().Count(); ++i) EXPECT_EQ(Q(Device->Tags().GetItem(i)), 24);
  EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
}

// With the SuperFlo-style mode each failed block is marked on its own.
TEST_F(SimplePollDeviceTest, AllBlocksCommFailModeMarksOnlyTheFailedBlock) {
  // The mode is set before the blocks and the exchange, so the failure is handled under it.
  Device->SetAllBlocksCommFail(true);
  TBlock* first = Device->AddReadBlock(1);
  TBlock* second = Device->AddReadBlock(1);
  AnswerFirstFailSecond();
  EXPECT_FALSE(first->Fail());
  EXPECT_EQ(Q(first->Tags().GetItem(0)), 192);
  EXPECT_TRUE(second->Fail());
  EXPECT_EQ(Q(second->Tags().GetItem(0)), 24);
}

TEST_F(SimplePollDeviceTest, GoodAnswerLeavingATagNullGivesItUncertain) {
  TBlock* block = Device->AddReadBlock(2);
  // The block's second tag is skipped by ParseAnswer. A good reply of 7 then leaves it Null, and
  // it turns 64 while its neighbour is 192.
  Device->NullTag = block->Tags().GetItem(1);
  Device->Start(false);
  ASSERT_TRUE(StepToSend(Main));
  Main.Serve({0x07});
  Step();
  EXPECT_EQ(Q(block->Tags().GetItem(0)), 192);
  EXPECT_EQ(Q(block->Tags().GetItem(1)), 64);
  EXPECT_EQ(block->Tags().GetItem(0)->GetValue().AsInt64(), 7);
  EXPECT_TRUE(TDevice::TagBool(Device->ConnectedTag()));
  EXPECT_EQ(Counter(Device->GoodTag()), 1u);
  EXPECT_EQ(Counter(Device->RecTag()), 1u);
}

TEST_F(SimplePollDeviceTest, FailedWriteBlocksGiveEFailAndAreDisabledOrRemoved) {
  for (bool temporary : {false, true}) {
    SCOPED_TRACE(temporary);
    TRuntimeScope scope;
    TFakeChannel main("main");
    TFakeConfiguration config;
    config.Channels = {&main};
    auto device = MakeDevice<TPollTestDevice>();
    device->SetChannel(0, &main);
    device->SetTryCount(0);
    // The tag exists before Start, and the write block is added after it, as in the other write
    // tests.
    TTag* tag = device->NewTag();
    device->Start(false);
    TBlock* block = device->AddWriteBlock(tag, temporary);
    block->SetEnable(true);
    auto task = device->CreateWriteTask();
    task->AddTag(tag, 0);
    task->GetWriteTask(0).Error = S_OK;  // so that the failure shows
    device->AddWriteTask(task);
    device->ProcessQueue();
    ASSERT_EQ(main.Queued(), 1);
    EXPECT_EQ(main.WriteQueue().Count(), 1);
    // 0xFF makes ParseAnswer return 12, which the write turns into E_FAIL.
    main.Serve({0xFF});
    device->ProcessQueue();
    EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
    if (temporary) {
      EXPECT_EQ(device->WriteBlocks().Count(), 0);
    } else {
      ASSERT_EQ(device->WriteBlocks().Count(), 1);
      EXPECT_FALSE(block->GetEnable());
      EXPECT_TRUE(block->Fail());
    }
  }
}

// With no read blocks, the first Step sends the write at once.
TEST_F(SimplePollDeviceTest, SuccessfulWriteReportsSuccessAndDisablesTheBlock) {
  TTag* tag = Device->NewTag();
  Device->Start(false);
  TBlock* block = Device->AddWriteBlock(tag, false);
  block->SetEnable(true);
  auto task = Device->CreateWriteTask();
  task->AddTag(tag, 0);
  Device->AddWriteTask(task);
  Step();
  ASSERT_EQ(Main.WriteQueue().Count(), 1);
  Main.Serve({0x01});
  Step();
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_FALSE(block->GetEnable());
  EXPECT_EQ(Counter(Device->SentTag()), 1u);
}

TEST_F(SimplePollDeviceTest, TemporaryWriteBlocksGoOutBackToBackAheadOfReads) {
  Device->AddReadBlock(1);
  TTag* first = Device->NewTag();
  TTag* second = Device->NewTag();
  Device->Start(false);
  // One task carries both tags; each has its own temporary block.
  for (TTag* tag : {first, second}) Device->AddWriteBlock(tag, true)->SetEnable(true);
  auto task = Device->CreateWriteTask();
  task->AddTag(first, 0);
  task->AddTag(second, 0);
  Device->AddWriteTask(task);
  Step();
  ASSERT_EQ(Main.WriteQueue().Count(), 1);
  Main.Serve({0x01});
  Step();
  // The finished block left the list; the next one took its place and goes out at once.
  EXPECT_EQ(Main.WriteQueue().Count(), 1);
  // The read block stays unsent while writes are waiting.
  EXPECT_EQ(Main.ReadQueue().Count(), 0);
  Main.Serve({0x01});
  Step();
  EXPECT_EQ(Device->WriteBlocks().Count(), 0);
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_EQ(task->GetWriteTask(1).Error, S_OK);
}

// "Enable" turned off does what the kind's rule says: by default nothing to the data; with
// MarkData (while connected, unless the rule says always) the blocks and tags turn 64, the
// blocks are due at once, and the device and both links read not connected.
TEST_F(SimplePollDeviceTest, EnableOffFollowsTheKindsRule) {
  struct TCase {
    const char* Name;
    TDevice::TPollOffRule Rule;
    bool Answered;  // the device was connected when switched off
    bool Marked;
  };
  // Designated initializers leave the unnamed rule fields at their defaults; only the last case
  // turns OnlyWhileConnected off.
  const TCase cases[] = {
      {"default rule", {}, true, false},
      {"marks while connected", {.MarkData = true}, true, true},
      {"not connected: nothing to mark", {.MarkData = true}, false, false},
      {"marks connected or not", {.MarkData = true, .OnlyWhileConnected = false}, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    Device->OffRule = c.Rule;
    Device->SetTryCount(0);
    TBlock* block = Device->AddReadBlock(1);
    TTag* tag = block->Tags().GetItem(0);
    Device->Start(false);
    ASSERT_TRUE(StepToSend(Main));
    // With no retries, an empty reply is a communication failure, so an unanswered case starts out
    // not connected.
    Main.Serve(c.Answered ? std::vector<uint8_t>{0x07} : std::vector<uint8_t>{});
    Step();
    const uint16_t before = Q(tag);
    ASSERT_EQ(TDevice::TagBool(Device->ConnectedTag()), c.Answered);
    Device->EnableTag()->SetWriteValue(Value(false));
    Step();
    EXPECT_FALSE(TDevice::TagBool(Device->EnableTag()));
    EXPECT_EQ(Q(tag), c.Marked ? QualityUncertain : before);
    EXPECT_EQ(block->Quality() == QualityUncertain, c.Marked);
    if (c.Marked) {
      // A last-poll time of 0 makes the block due at once when polling resumes.
      EXPECT_EQ(block->LastPollTime(), 0);
      EXPECT_FALSE(Device->ChannelConnectedFlag(0));
    }
    EXPECT_EQ(TDevice::TagBool(Device->ConnectedTag()), c.Answered && !c.Marked);
    // Five periods pass, yet nothing may go out while switched off.
    Clock->Advance(5000);
    for (int i = 0; i < 3; ++i) Step();
    EXPECT_EQ(Main.Queued(), 0);  // switched off: nothing is sent
  }
}

// A kind whose rule drops its writes answers a write waiting when polling goes off at once;
// without the rule it waits for the device. One that comes while polling stays off waits.
TEST_F(SimplePollDeviceTest, EnableOffWithDropWritesAnswersTheWritersAtOnce) {
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop);
    SetUp();
    // Only DropWrites is set; every other rule field keeps its default.
    Device->OffRule = {.DropWrites = drop};
    TTag* tag = Device->NewTag();
    Device->Start(false);
    TBlock* block = Device->AddWriteBlock(tag, true);
    block->SetEnable(true);
    auto waiting = Device->CreateWriteTask();
    waiting->AddTag(tag, 0);
    Device->AddWriteTask(waiting);
    // Enable goes off before the Step that would send the write, and system tags come first in
    // that Step, so polling stops with the write still waiting.
    Device->EnableTag()->SetWriteValue(Value(false));
    Step();
    auto later = Device->CreateWriteTask();
    later->AddTag(tag, 0);
    Device->AddWriteTask(later);
    for (int i = 0; i < 3; ++i) Step();
    EXPECT_EQ(Main.WriteQueue().Count(), 0);
    // Only the dropping rule finishes the waiting task, with E_FAIL. The task that came later is
    // never finished, and the temporary block is removed only when writes are dropped.
    EXPECT_EQ(waiting->Ready(), drop);
    if (drop) {
      EXPECT_EQ(waiting->GetWriteTask(0).Error, E_FAIL);
    }
    EXPECT_FALSE(later->Ready());
    EXPECT_EQ(Device->WriteBlocks().Count(), drop ? 0 : 1);
  }
}

TEST_F(SimplePollDeviceTest, LostChannelMarksTagsNotConnectedOnce) {
  TBlock* block = Device->AddReadBlock(1);
  Device->Start(false);
  ASSERT_TRUE(StepToSend(Main));
  Main.Serve({0x03});
  Step();
  TTag* tag = block->Tags().GetItem(0);
  ASSERT_EQ(Q(tag), 192);
  // Losing the channel makes Step return false and marks tags and block 8 once.
  Main.State = csDisconnected;
  EXPECT_FALSE(Step());
  EXPECT_EQ(Q(tag), 8);
  EXPECT_EQ(block->Quality(), 8);
  EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
  EXPECT_FALSE(Device->ChannelWasConnected());
  // Further steps without a channel do not mark again.
  tag->SetQuality(64);
  EXPECT_FALSE(Step());
  EXPECT_EQ(Q(tag), 64);
}

TEST_F(SimplePollDeviceTest, LoadingDropsTagsOfUnknownGroupsAndNeedsGroupsAndTags) {
  pugi::xml_document doc;
  doc.load_string(
      "<device name=\"D\" trydelay=\"2500\" trycount=\"1\">"
      "<groups><group name=\"A\"/></groups>"
      "<tags><tag name=\"x\" group=\"A\" type=\"18\"/><tag name=\"y\" group=\"B\" type=\"18\"/></tags>"
      "</device>");
  // Tag "y" names group "B", which the element does not declare, so only "x" is kept, with full
  // name "D.A.x".
  Device->LoadSettings(doc.child("device"));
  EXPECT_EQ(Device->TryDelay(), 2500u);
  EXPECT_EQ(Device->TryCount(), 1u);
  ASSERT_EQ(Device->Tags().Count(), 1);
  EXPECT_EQ(Device->Tags().GetItem(0)->Name(), "x");
  EXPECT_EQ(Device->Tags().GetItem(0)->FullName(), "D.A.x");

  // An element missing either "groups" or "tags" makes LoadSettings throw.
  for (const char* text : {"<device name=\"D\"><tags/></device>", "<device name=\"D\"><groups/></device>"}) {
    SCOPED_TRACE(text);
    auto other = MakeDevice<TPollTestDevice>();
    pugi::xml_document broken;
    broken.load_string(text);
    EXPECT_THROW(other->LoadSettings(broken.child("device")), std::exception);
  }
}

TEST_F(SimplePollDeviceTest, SavedTagsAndTrySettingsReadBackAndCopy) {
  Device->SetTryDelay(4321);
  Device->SetTryCount(2);
  Device->NewTag();
  Device->NewTag();
  TXmlConfig config;
  INodePtr node = config.GetRoot()->AppendNode("device");
  Device->SaveSettings(*node);
  // The cast reaches the pugi element behind the tree node, which LoadSettings reads.
  pugi::xml_node root = std::static_pointer_cast<TXmlConfigNode>(node)->Node();
  EXPECT_EQ(root.attribute("trydelay").as_uint(), 4321u);
  auto loaded = MakeDevice<TPollTestDevice>();
  loaded->LoadSettings(root);
  EXPECT_EQ(loaded->TryDelay(), 4321u);
  EXPECT_EQ(loaded->TryCount(), 2u);
  EXPECT_EQ(loaded->Tags().Count(), 2);

  auto copy = Device->CloneSelf();
  auto* poll = dynamic_cast<TPollTestDevice*>(copy.get());
  ASSERT_NE(poll, nullptr);
  EXPECT_EQ(poll->TryDelay(), 4321u);
  ASSERT_EQ(poll->Tags().Count(), 2);
  // The clone's tags are objects of its own, not shared with the source device.
  EXPECT_NE(poll->Tags().GetItem(0), Device->Tags().GetItem(0));
  EXPECT_EQ(poll->Tags().GetItem(0)->Group()->FullName(), "G");
}

}  // namespace
}  // namespace zorvu
