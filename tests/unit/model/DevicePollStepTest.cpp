// The poll step of the device base, driven through a fake channel with a manual clock.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "model/DeviceRequestLock.h"
#include "model/TagSubscribers.h"
#include "tests/unit/model/DeviceTestKit.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;
using testkit::TTestDevice;

class DevicePollStepTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(); }
  // A fresh clock, configuration, channels and device (for each row of a table).
  void Make() {
    Device.reset();
    Config.reset();
    Clock = InstallManualClock(1000);
    MainPtr = std::make_unique<TFakeChannel>("main");
    ReservePtr = std::make_unique<TFakeChannel>("reserve");
    Config = std::make_unique<TFakeConfiguration>();
    Config->Channels = {MainPtr.get(), ReservePtr.get()};
    Device = MakeDevice<TTestDevice>();
    Device->SetChannel(0, MainPtr.get());
  }
  void BindReserve() { Device->SetChannel(1, ReservePtr.get()); }
  // One pass of the device-processing thread for this device.
  bool Step() {
    Device->ProcessSystemTags();
    const bool busy = Device->ProcessQueue();
    Device->ProcessExecuteTime();
    return busy;
  }
  uint32_t Counter(TTag* ATag) { return static_cast<uint32_t>(ATag->GetValue().AsInt64()); }

  TRuntimeScope Scope;
  std::shared_ptr<TManualClock> Clock;
  std::unique_ptr<TFakeConfiguration> Config;
  std::unique_ptr<TFakeChannel> MainPtr, ReservePtr;
  std::unique_ptr<TTestDevice> Device;
  TFakeChannel& Main() { return *MainPtr; }
  TFakeChannel& Reserve() { return *ReservePtr; }
};

// Only a disconnected line stops polling; a pending (released) line is still polled.
TEST_F(DevicePollStepTest, ChannelStateDecidesWhetherTheDueBlockIsSent) {
  struct TCase {
    TChanConnectState State;
    bool Sent;
  };
  for (const TCase& c : {TCase{csConnected, true}, TCase{csPending, true}, TCase{csDisconnected, false}}) {
    SCOPED_TRACE(static_cast<int>(c.State));
    Make();
    Device->AddBlock();
    Device->Start(false);
    Main().State = c.State;
    EXPECT_EQ(Step(), c.Sent);
    EXPECT_EQ(Main().Queued(), c.Sent ? 1 : 0);
    EXPECT_EQ(Counter(Device->SentTag()), c.Sent ? 1u : 0u);
  }
}

TEST_F(DevicePollStepTest, FailedBlockWaitsItsTryDelayThenItsPeriodRulesAgain) {
  Device->AddBlock(/*period*/ 1000, /*tries*/ 0, /*try delay*/ 10000);
  Device->Start(false);
  ASSERT_TRUE(Step());
  Main().Serve({});  // no reply
  EXPECT_FALSE(Step());
  TBlock* block = Device->Blocks().GetItem(0);
  EXPECT_TRUE(block->Fail());
  EXPECT_EQ(block->Quality(), 24);

  struct TCase {
    uint64_t Advance;
    bool Sent;
  };
  for (const TCase& c : {TCase{1000, false}, TCase{8999, false}, TCase{1, true}}) {
    Clock->Advance(c.Advance);
    EXPECT_EQ(Step(), c.Sent) << "after " << c.Advance;
  }
  EXPECT_FALSE(block->Fail());  // sending clears the failed flag
  Main().Serve({0x01});
  EXPECT_FALSE(Step());
  Clock->Advance(999);
  EXPECT_FALSE(Step());
  Clock->Advance(1);
  EXPECT_TRUE(Step());
}

// The device keeps its blocks' next due time between passes; whatever brings a block's turn
// nearer must still have it sent at the next pass.
TEST_F(DevicePollStepTest, BlockMadeDueSoonerIsSentAtTheNextPass) {
  struct TCase {
    const char* What;
    std::function<void(TBlock&)> Change;
  };
  const TCase cases[] = {
      {"a shorter period", [](TBlock& b) { b.SetPeriod(0, 200); }},
      {"an immediate run", [](TBlock& b) { b.EnableImmediateRun(); }},
      {"the poll command", [this](TBlock&) { Device->SetPoll(true); }},
      {"a block added", [this](TBlock&) { Device->AddBlock(); }},
      {"the reserve line with a shorter period",
       [this](TBlock&) {
         BindReserve();
         Device->SetCurrChannel(1);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Make();
    TBlock* block = Device->AddBlock(1000, 0, 0);
    block->SetPeriod(1, 200);
    Device->Start(false);
    Reserve().State = csConnected;
    ASSERT_TRUE(Step());
    Main().Serve({0x01});
    EXPECT_FALSE(Step());
    Clock->Advance(500);
    EXPECT_FALSE(Step());  // next due at 2000
    EXPECT_FALSE(Step());
    c.Change(*block);
    EXPECT_TRUE(Step());
    EXPECT_EQ(Main().Queued() + Reserve().Queued(), 1);
  }
}

// A block never polled keeps 0 as its last poll: on the system's own tick it is due at once,
// whatever its period and however short the time since the machine started.
TEST_F(DevicePollStepTest, OnTheSystemTickANewBlockOfTheLongestPeriodIsDueAtOnce) {
  Clock = InstallManualClock(TClock().TickMs());
  Device->AddBlock(UINT32_MAX);
  Device->Start(false);
  EXPECT_TRUE(Step());
  EXPECT_EQ(Main().Queued(), 1);
}

TEST_F(DevicePollStepTest, PollOnceBlockWaitsForAPollCommand) {
  TBlock* block = Device->AddBlock();
  auto tag = Device->CreateTag();
  tag->SetName("T");
  tag->SetPollOnce(true);
  block->AddTag(tag.get());
  Device->AddTag(std::move(tag));
  Device->Start(false);
  ASSERT_TRUE(block->PollOnce());
  ASSERT_TRUE(Step());
  Main().Serve({0x01});
  EXPECT_FALSE(Step());
  EXPECT_TRUE(block->PolledOnce());
  Clock->Advance(60000);
  EXPECT_FALSE(Step());
  EXPECT_EQ(Main().Queued(), 0);

  Device->SetPoll(true);
  EXPECT_TRUE(Step());
  EXPECT_EQ(Main().Queued(), 1);
}

// csAutoBack returns to the main channel as soon as its test succeeds; csAuto stays.
TEST_F(DevicePollStepTest, AutoBackReturnsToMainAfterASuccessfulTest) {
  struct TCase {
    TChannelSwitch Mode;
    int FinalChannel;
  };
  for (const TCase& c : {TCase{csAutoBack, 0}, TCase{csAuto, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.Mode));
    Make();
    BindReserve();
    Device->SetChanelSwitch(c.Mode);
    Device->AddBlock(1000, 0, 0);
    Device->Start(false);
    Device->SetSecondChannelPeriod(100);
    Clock->Advance(100);

    ASSERT_TRUE(Step());          // poll on main, test of the reserve
    ASSERT_EQ(Reserve().Queued(), 1);
    Reserve().Serve({0x01});
    Main().Serve({});               // the main channel stays silent
    Step();
    EXPECT_TRUE(Device->ChannelConnectedFlag(1));
    EXPECT_FALSE(Device->ChannelConnectedFlag(0));
    ASSERT_EQ(Device->CurrChannel(), 1);
    EXPECT_EQ(Device->ChannNumTag()->GetValue().AsInteger(), 2);

    Clock->Advance(100);
    Step();                       // test of the main channel
    ASSERT_EQ(Main().Queued(), 1);
    Main().Serve({0x01});
    Step();
    EXPECT_TRUE(Device->ChannelConnectedFlag(0));
    EXPECT_EQ(Device->CurrChannel(), c.FinalChannel);
    EXPECT_FALSE(Device->ChangeChannel());
  }
}

// A closed main line moves polling to a reserve that passed its test, but only once the
// main line's worker has tried it: at the start the reserve may answer first.
TEST_F(DevicePollStepTest, AClosedMainLineIsLeftOnlyOnceItWasTried) {
  for (const bool tried : {false, true}) {
    SCOPED_TRACE(tried ? "tried" : "not tried yet");
    Make();
    BindReserve();
    Device->SetChanelSwitch(csAuto);
    Device->AddBlock(1000, 0, 0);
    Device->Start(false);
    Device->SetSecondChannelPeriod(100);
    Main().State = csDisconnected;
    Main().Tried = tried;
    Clock->Advance(100);
    Step();  // the test of the reserve
    ASSERT_EQ(Reserve().Queued(), 1);
    Reserve().Serve({0x01});
    for (int i = 0; i < 3; ++i) Step();
    EXPECT_TRUE(Device->ChannelConnectedFlag(1));
    EXPECT_EQ(Device->CurrChannel(), tried ? 1 : 0);
    EXPECT_EQ(Main().Queued(), 0);
  }
}

TEST_F(DevicePollStepTest, SwitchRequestWithoutReserveIsConsumedWithoutEffect) {
  Device->AddBlock();
  Device->Start(false);
  Device->ChanChangeTag()->SetWriteValue(Value(true));
  Step();
  EXPECT_FALSE(Device->ChangeChannel());
  EXPECT_EQ(Device->CurrChannel(), 0);
  EXPECT_EQ(Device->ChannNumTag()->GetValue().AsInteger(), 1);
}

// Commands read true for one pass and fall back; Enable keeps what was written.
TEST_F(DevicePollStepTest, CommandTagsReadTrueForOnePass) {
  Device->AddBlock();
  Device->Start(false);
  struct TCase {
    const char* Name;
    TSystemTag* Tag;
    bool SecondPass;
  };
  const TCase cases[] = {{"Poll", Device->PollTag(), false},
                         {"ChangeChannel", Device->ChanChangeTag(), false},
                         {"Reset", Device->ResetFlag(), false},
                         {"Enable", Device->EnableTag(), true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Tag == Device->EnableTag()) {
      c.Tag->SetWriteValue(Value(false));
      Device->ProcessSystemTags();
    }
    c.Tag->SetWriteValue(Value(true));
    Device->ProcessSystemTags();
    EXPECT_TRUE(TDevice::TagBool(c.Tag));
    Device->ProcessSystemTags();
    EXPECT_EQ(TDevice::TagBool(c.Tag), c.SecondPass);
  }
}

TEST_F(DevicePollStepTest, ResetClearsThePacketCounters) {
  Device->AddBlock();
  Device->Start(false);
  Step();
  Main().Serve({0x01});
  Step();
  ASSERT_EQ(Counter(Device->SentTag()), 1u);
  ASSERT_EQ(Counter(Device->GoodTag()), 1u);
  Device->ResetFlag()->SetWriteValue(Value(true));
  Device->ProcessSystemTags();
  for (TTag* tag : {Device->SentTag(), Device->RecTag(), Device->BadTag(), Device->GoodTag()})
    EXPECT_EQ(Counter(tag), 0u) << tag->Name();
}

TEST_F(DevicePollStepTest, ExecuteTimeIsReportedOnlyWhilePollingIsEnabled) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    Make();
    Device->AddBlock(1000);
    Device->Start(false);
    Device->EnableTag()->SetWriteValue(Value(enabled));
    Device->ProcessSystemTags();
    Main().ExecTimes.clear();
    Device->ProcessExecuteTime();
    ASSERT_EQ(Main().ExecTimes.size(), enabled ? 1u : 0u);
    if (enabled) {
      EXPECT_EQ(Main().ExecTimes[0], 1000);  // never polled: last poll 0 + period
    }
  }
}

TEST_F(DevicePollStepTest, DisabledDeviceSendsNothingAndDropsAnAnswer) {
  Device->AddBlock();
  Device->Start(false);
  ASSERT_TRUE(Step());
  Device->EnableTag()->SetWriteValue(Value(false));
  Main().Serve({0x01});
  EXPECT_FALSE(Step());
  EXPECT_EQ(Device->Task()->Data(), nullptr);
  EXPECT_EQ(Counter(Device->RecTag()), 0u);
  Clock->Advance(5000);
  EXPECT_FALSE(Step());
  EXPECT_EQ(Main().Queued(), 0);
}

TEST_F(DevicePollStepTest, WriteTaskWaitsForTheExchangeInFlight) {
  Device->AddBlock();
  auto tag = Device->CreateTag();
  tag->SetName("W");
  tag->SetvType(varInteger);
  TTag* written = tag.get();
  Device->AddTag(std::move(tag));
  Device->Start(false);
  ASSERT_TRUE(Step());  // a read is in flight

  auto task = Device->CreateWriteTask();
  {
    TWriteLockGuard lock;
    written->SetWriteValue(Value(int32_t{7}));
    Device->AddWriteTask(task);
    task->AddTag(written, 0);
  }
  EXPECT_TRUE(Step());
  EXPECT_EQ(task->Tags().Count(), 1);  // not taken while the read is out
  EXPECT_TRUE(Device->WriteTags().IsEmpty());

  Main().Serve({0x01});
  EXPECT_TRUE(Step());  // read consumed, write taken over and sent
  EXPECT_EQ(task->Tags().Count(), 0);
  ASSERT_EQ(Main().WriteQueue().Count(), 1);
  Main().Serve({0x01});
  Step();
  EXPECT_FALSE(task->Ready());
  Step();
  EXPECT_TRUE(task->Ready());
  EXPECT_EQ(Device->WriteTasksCount(), 0);
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_EQ(written->GetValue().AsInteger(), 7);
}

TEST_F(DevicePollStepTest, BusyRequestLockLeavesWriteTasksForALaterStep) {
  Device->Start(false);
  auto tag = Device->CreateTag();
  TTag* written = tag.get();
  Device->AddTag(std::move(tag));
  auto task = Device->CreateWriteTask();
  task->AddTag(written, 0);
  Device->AddWriteTask(task);

  std::promise<void> held, release;
  std::thread writer([&] {
    AcquireWriteLock();
    held.set_value();
    release.get_future().wait();
    ReleaseWriteLock();
  });
  held.get_future().wait();
  Step();  // returns at once: the lock is only tried
  EXPECT_EQ(task->Tags().Count(), 1);
  release.set_value();
  writer.join();
  Step();
  EXPECT_EQ(task->Tags().Count(), 0);
  EXPECT_EQ(Device->WriteTags().Count(), 1);
}

// A kind that serves no writes answers them at once.
TEST_F(DevicePollStepTest, DeviceWithoutWritesAnswersThemAtOnce) {
  Device->AcceptWrites = false;
  Device->Start(false);
  auto tag = Device->CreateTag();
  TTag* written = tag.get();
  Device->AddTag(std::move(tag));
  auto task = Device->CreateWriteTask();
  task->AddTag(written, 0);
  Device->AddWriteTask(task);
  Step();
  EXPECT_TRUE(task->Ready());
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  EXPECT_EQ(Device->WriteTasksCount(), 0);
  EXPECT_TRUE(Device->WriteTags().IsEmpty());
}

// With the line down the step ends at once, and queued writes fail rather than wait.
TEST_F(DevicePollStepTest, LostConnectionEndsTheStepAndFailsWrites) {
  TBlock* block = Device->AddBlock();
  Device->Start(false);
  Step();
  Main().Serve({0x01});
  Step();
  ASSERT_TRUE(Device->Connected());

  auto tag = Device->CreateTag();
  TTag* written = tag.get();
  Device->AddTag(std::move(tag));
  auto task = Device->CreateWriteTask();
  task->AddTag(written, 0);
  Device->AddWriteTask(task);
  Main().State = csDisconnected;
  EXPECT_FALSE(Step());
  EXPECT_TRUE(task->Ready());
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  EXPECT_FALSE(Device->Connected());
  EXPECT_EQ(written->GetQuality(), 8);
  EXPECT_EQ(block->Quality(), 8);
  EXPECT_EQ(block->LastPollTime(), 0);
  EXPECT_EQ(Main().Queued(), 0);
}

TEST_F(DevicePollStepTest, RetriesThenFailsWithTheTryCount) {
  TBlock* block = Device->AddBlock(1000, /*tries*/ 2, 0);
  Device->Start(false);
  Step();
  for (int i = 0; i < 2; ++i) {
    Main().Serve({});
    EXPECT_TRUE(Step()) << "retry " << i;
  }
  Main().Serve({});
  Step();
  EXPECT_TRUE(block->Fail());
  EXPECT_EQ(Counter(Device->SentTag()), 3u);
  EXPECT_FALSE(Device->ChannelConnectedFlag(0));
}

}  // namespace
}  // namespace zorvu

namespace zorvu {
namespace {

// An exchange given up by a connection reset stays the channel's until it leaves the
// queue: the task is not filled and queued a second time meanwhile.
TEST_F(DevicePollStepTest, AbandonedExchangeIsNotRequeuedWhileTheChannelHoldsIt) {
  Device->AddBlock();
  Device->Start(false);
  ASSERT_TRUE(Step());
  Device->ResetConnection();
  Clock->Advance(1000);
  EXPECT_FALSE(Step());
  EXPECT_EQ(Main().Queued(), 1);
  EXPECT_FALSE(Main().Serve());  // the worker withdraws the abandoned task
  EXPECT_EQ(Main().Queued(), 0);
  EXPECT_TRUE(Step());
  EXPECT_EQ(Main().Queued(), 1);
}

// The system-tag pass looks only at what changed: a settled device has nothing pending, and
// a counter, a client's write and the link state still reach the tags' subscribers.
TEST_F(DevicePollStepTest, SystemTagsFollowTheirSourcesWithoutASweep) {
  struct TRecorder : ITagChangeSubscriber {
    std::vector<std::string> Names;
    void TagChanged(TTag& ATag) override { Names.push_back(ATag.Name()); }
  };
  auto recorder = std::make_shared<TRecorder>();
  TagChangeSubscribers().Add("recorder", recorder);
  Device->AddBlock(1000);
  Device->Start(false);
  auto settled = [&] {
    for (int pass = 0; pass < 3; ++pass) Device->ProcessSystemTags();
    TTagsList& tags = Device->SystemTags();
    for (int i = 0; i < tags.Count(); ++i)
      if (static_cast<TSystemTag*>(tags.GetItem(i))->TakePending()) return false;
    return true;
  };
  auto changed = [&](const char* AName) {
    return std::count(recorder->Names.begin(), recorder->Names.end(), AName) > 0;
  };
  ASSERT_TRUE(settled());
  recorder->Names.clear();

  Device->ProcessQueue();  // sends: the sent counter
  Device->ProcessSystemTags();
  EXPECT_TRUE(changed("SentPackets"));
  Main().Serve({0x01});
  Device->ProcessQueue();  // the answer: received, good, the link is up
  Device->ProcessSystemTags();
  for (const char* name : {"ReceivedPackets", "GoodPackets", "Connected", "MainConnected"})
    EXPECT_TRUE(changed(name)) << name;
  EXPECT_TRUE(TDevice::TagBool(Device->ConnectedTag()));
  ASSERT_TRUE(settled());

  recorder->Names.clear();
  Device->EnableTag()->SetWriteValue(Value(false));  // a client's write
  Device->ProcessSystemTags();
  EXPECT_TRUE(changed("Enable"));
  EXPECT_FALSE(TDevice::TagBool(Device->EnableTag()));
  EXPECT_TRUE(settled());
}

}  // namespace
}  // namespace zorvu
