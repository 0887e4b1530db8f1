// The device-processing thread: queues by main channel, the turn rule of an exclusive
// queue, errors of one device, passes without devices.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <utility>

#include "DeviceTestKit.h"
#include "TagTestSupport.h"
#include "foundation/Clock.h"
#include "foundation/Logs.h"
#include "model/AppStateUnit.h"
#include "model/DeviceRequestLock.h"
#include "model/ExecuteThreadUnit.h"
#include "model/HistoryUnit.h"
#include "model/TagsUnit.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

// A device whose poll step the test scripts: how many steps keep an exchange in flight,
// whether the step raises, whether it wants its line alone.
class TQueueDevice : public testkit::TTestDevice {
 public:
  bool GetExclusiveAccess() const override { return Exclusive; }
  bool ProcessQueue() override {
    ++Steps;
    if (Order) Order->push_back(Name());
    if (OnStep) std::exchange(OnStep, nullptr)();
    if (Raise) throw std::runtime_error("сбой шага");
    if (InFlightSteps > 0) {
      --InFlightSteps;
      return true;
    }
    return false;
  }
  void ProcessSystemTags() override { ++SystemSteps; }

  bool Exclusive = false;
  bool Raise = false;
  int InFlightSteps = 0;
  int Steps = 0;
  int SystemSteps = 0;
  std::vector<std::string>* Order = nullptr;
  std::function<void()> OnStep;  // run once, at the next step
};

class ExecuteThread : public ::testing::Test {
 protected:
  ExecuteThread() {
    Logs().SetPipeConsumerFactory([log = FLog] { return log; });
    TLogsOptions options;
    options.EnableLogs = false;
    InitLogs(options);
  }
  ~ExecuteThread() override { DoneLogs(); }

  TQueueDevice* Add(const std::string& AName, TFakeChannel* AMain, bool AExclusive) {
    auto device = MakeDevice<TQueueDevice>();
    device->SetName(AName);
    device->Exclusive = AExclusive;
    if (AMain) device->SetChannel(0, AMain);
    TQueueDevice* raw = device.get();
    FDevices.Add(std::move(device));
    return raw;
  }

  TRuntimeScope FScope;
  std::shared_ptr<test::TLogLines> FLog = std::make_shared<test::TLogLines>();
  TFakeConfiguration FConfig;
  TDevicesList FDevices{true};
  TFakeChannel FLineA{"A"}, FLineB{"B"};
  TProcessDevicesThread FThread;  // never started: the queues are driven by hand
};

TEST_F(ExecuteThread, QueuesFollowTheMainChannelOfExclusiveDevices) {
  Add("shared1", &FLineA, false);
  Add("exA1", &FLineA, true);
  Add("noChannel", nullptr, true);  // exclusive without main channel: shared queue
  Add("exB", &FLineB, true);
  Add("exA2", &FLineA, true);
  auto queues = TProcessDevicesThread::BuildQueues(FDevices, FThread);
  ASSERT_EQ(queues.size(), 3u);
  auto names = [&](const std::string& key) {
    std::vector<std::string> list;
    for (TDevice* d : queues.at(key)->Devices()) list.push_back(d->Name());
    return list;
  };
  EXPECT_EQ(names(""), (std::vector<std::string>{"shared1", "noChannel"}));
  EXPECT_EQ(names("A"), (std::vector<std::string>{"exA1", "exA2"}));
  EXPECT_EQ(names("B"), (std::vector<std::string>{"exB"}));
  EXPECT_NE(dynamic_cast<TProcessDevicesThread::TDeviceExclusiveQueue*>(queues.at("A").get()), nullptr);
  EXPECT_EQ(dynamic_cast<TProcessDevicesThread::TDeviceExclusiveQueue*>(queues.at("").get()), nullptr);
}

// A device whose start raised takes no step at all until the next start.
TEST_F(ExecuteThread, ADeviceWhoseStartFailedIsLeftOut) {
  TQueueDevice* failed = Add("failed", &FLineA, true);
  Add("other", &FLineA, true);
  TQueueDevice* shared = Add("shared", nullptr, false);
  failed->SetStartFailed(true);
  auto queues = TProcessDevicesThread::BuildQueues(FDevices, FThread);
  for (auto& [key, queue] : queues)
    for (TDevice* device : queue->Devices()) EXPECT_NE(device, failed) << key;
  for (int pass = 0; pass < 3; ++pass)
    for (auto& [key, queue] : queues) queue->ProcessQueue();
  EXPECT_EQ(failed->Steps + failed->SystemSteps, 0);
  EXPECT_EQ(shared->Steps, 3);
}

// Two meters on one line: the second takes no step while the first has an exchange in
// flight; both process system tags and report times every pass.
TEST_F(ExecuteThread, ExclusiveQueueKeepsTheLineUntilNothingIsInFlight) {
  TQueueDevice* first = Add("m1", &FLineA, true);
  TQueueDevice* second = Add("m2", &FLineA, true);
  first->InFlightSteps = 2;
  auto queues = TProcessDevicesThread::BuildQueues(FDevices, FThread);
  auto& queue = *queues.at("A");
  queue.ProcessQueue();  // m1 in flight
  queue.ProcessQueue();  // m1 in flight
  EXPECT_EQ(first->Steps, 2);
  EXPECT_EQ(second->Steps, 0);
  queue.ProcessQueue();  // m1 done: the line passes to m2 in the same pass
  EXPECT_EQ(first->Steps, 3);
  EXPECT_EQ(second->Steps, 1);
  EXPECT_EQ(static_cast<TProcessDevicesThread::TDeviceExclusiveQueue&>(queue).Index(), 0)
      << "m2 ended with nothing in flight: wrapped to m1";
  first->InFlightSteps = 1;
  queue.ProcessQueue();  // m1 again (it waited for the wrap), in flight: m2 waits
  EXPECT_EQ(first->Steps, 4);
  EXPECT_EQ(second->Steps, 1);
  EXPECT_EQ(first->SystemSteps, 4) << "system tags every pass";
  EXPECT_EQ(second->SystemSteps, 4);
}

// A write given to a device while the pass is busy elsewhere is served at the next device
// boundary, not when the pass comes round; a device of an exclusive line keeps its turn.
TEST_F(ExecuteThread, ADeviceGivenAWriteIsSteppedAtTheNextBoundary) {
  std::vector<std::string> order;
  TQueueDevice* first = Add("d1", &FLineA, false);
  TQueueDevice* second = Add("d2", &FLineB, false);
  TQueueDevice* third = Add("d3", nullptr, false);
  TQueueDevice* metered = Add("m", &FLineA, true);
  for (TQueueDevice* d : {first, second, third, metered}) d->Order = &order;
  auto queues = TProcessDevicesThread::BuildQueues(FDevices, FThread);
  FThread.SetWriteServedDevices(queues);
  // A writer thread queues tasks on d3 and on m while d1 is being stepped.
  first->OnStep = [&] {
    WriteWakeUps().Add(third);
    WriteWakeUps().Add(metered);
  };
  queues.at("")->ProcessQueue();
  EXPECT_EQ(order, (std::vector<std::string>{"d1", "d3", "d2", "d3"}));
  EXPECT_FALSE(WriteWakeUps().Any());
  EXPECT_EQ(metered->Steps, 0) << "the exclusive line's device waits for its queue";
}

// One device that raises does not end polling: it is logged once through the device,
// counted every time, its tags get the failure quality, and the others go on.
TEST_F(ExecuteThread, ErrorOfOneDeviceStaysWithThatDevice) {
  TQueueDevice* bad = Add("bad", &FLineA, false);
  TQueueDevice* good = Add("good", &FLineB, false);
  auto tag = bad->CreateTag();
  tag->SetName("t");
  tag->SetQuality(QualityGood);
  TTag* rawTag = tag.get();
  bad->AddTag(std::move(tag));
  bad->Raise = true;
  auto queues = TProcessDevicesThread::BuildQueues(FDevices, FThread);
  for (int pass = 0; pass < 3; ++pass) queues.at("")->ProcessQueue();
  EXPECT_EQ(bad->Steps, 3) << "the failing device keeps being stepped";
  EXPECT_EQ(good->Steps, 3);
  EXPECT_EQ(FThread.DeviceErrorCount(), 3u);
  EXPECT_EQ(rawTag->GetQuality(), QualityDeviceFailure);
  size_t logged = 0;
  for (const auto& line : FLog->Lines()) logged += line.find("ProcessQueue Exception: сбой шага") != std::string::npos;
  EXPECT_EQ(logged, 1u) << "a persisting fault is logged once";
}

// Without devices the thread still runs its passes (task pool, MQTT) until stopped.
TEST_F(ExecuteThread, RunsPassesWithoutDevicesAndStopsOnRequest) {
  FConfig.DeviceList = &FDevices;
  std::atomic<int> matches{0};
  TProcessThreadStep step;
  step.BeforeQueues = [&] { ++matches; };
  ProcessThreadSteps().Add("task pool", std::move(step));
  auto thread = std::make_unique<TProcessDevicesThread>();
  thread->Start();
  TEvent never;
  for (int i = 0; i < 500 && thread->PassCount() < 3; ++i) never.WaitFor(10);
  EXPECT_GE(thread->PassCount(), 3u);
  thread->Stop();
  EXPECT_TRUE(thread->Finished());
  EXPECT_GE(matches.load(), 3);
}

}  // namespace
}  // namespace zorvu

namespace zorvu {
namespace {

// The registered thread steps start in order, run around the queues every pass, and stop
// in reverse order when the thread ends.
TEST_F(ExecuteThread, ThreadStepsRunInRegistrationOrderAndStopInReverse) {
  FConfig.DeviceList = &FDevices;
  std::mutex lock;
  std::vector<std::string> events;
  auto record = [&](std::string AEvent) {
    return [&, AEvent] {
      std::lock_guard<std::mutex> guard(lock);
      if (events.empty() || events.back() != AEvent) events.push_back(AEvent);
    };
  };
  for (const std::string name : {"pool", "brokers"}) {
    TProcessThreadStep step;
    step.Start = record("start " + name);
    step.BeforeQueues = record("before " + name);
    step.AfterQueues = record("after " + name);
    step.Stop = record("stop " + name);
    ProcessThreadSteps().Add(name, std::move(step));
  }
  TProcessThreadStep replaced;  // the same name again replaces the step in its place
  replaced.Start = record("start pool again");
  replaced.Stop = record("stop pool again");
  ProcessThreadSteps().Add("pool", std::move(replaced));
  auto thread = std::make_unique<TProcessDevicesThread>();
  thread->Start();
  TEvent never;
  for (int i = 0; i < 500 && thread->PassCount() < 1; ++i) never.WaitFor(10);
  thread->Stop();
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 4),
            (std::vector<std::string>{"start pool again", "start brokers", "before brokers", "after brokers"}));
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
            (std::vector<std::string>{"stop brokers", "stop pool again"}));
}

}  // namespace
}  // namespace zorvu

namespace zorvu {
namespace {

// A device on the poll engine whose steps have no timed work besides its read blocks.
class TRestingDevice : public testkit::TTestDevice {
 public:
  bool RestsBetweenBlocks() const override { return true; }
  bool ProcessQueue() override {
    ++Steps;
    return TTestDevice::ProcessQueue();
  }
  int Steps = 0;
};

// A device with nothing in flight and nothing due is left out of the passes until its next
// block is due; its system tags are still looked at every pass, and whatever comes from
// outside (a system tag set, a history request, its line going down) or the sweep steps it
// at the next pass.
class RestingDevice : public ExecuteThread {
 protected:
  RestingDevice() {
    Clock = InstallManualClock(1000);
    FConfig.Channels = {&FLineA};
    FLineA.State = csConnected;
    auto device = MakeDevice<TRestingDevice>();
    device->SetName("d");
    device->SetChannel(0, &FLineA);
    Device = device.get();
    FDevices.Add(std::move(device));
    Device->AddBlock(/*period*/ 1000);
    Device->Start(false);
    Queues = TProcessDevicesThread::BuildQueues(FDevices, FThread);
  }
  // Passes at the current tick; how many of them stepped the device.
  int Passes(int ACount) {
    const int before = Device->Steps;
    for (int i = 0; i < ACount; ++i) Queues.at("")->ProcessQueue();
    return Device->Steps - before;
  }
  // Sends the block, answers it and lets the device take the answer: then it rests.
  void PollOnceAndRest() {
    ASSERT_EQ(Passes(1), 1);
    ASSERT_EQ(FLineA.Queued(), 1) << "the block went out";
    EXPECT_EQ(Passes(2), 2) << "an exchange in flight is looked at every pass";
    ASSERT_TRUE(FLineA.Serve());
    EXPECT_EQ(Passes(4), 2) << "the answer is taken, the counters settle, then the device rests";
    EXPECT_EQ(Passes(20), 0);
  }

  std::shared_ptr<TManualClock> Clock;
  TRestingDevice* Device = nullptr;
  TProcessDevicesThread::TQueues Queues;
};

TEST_F(RestingDevice, RestsUntilItsBlockIsDueAndIsSweptMeanwhile) {
  PollOnceAndRest();
  Clock->SetTickMs(1000 + TProcessDevicesThread::TDevicesQueue::kSweepMs - 1);
  EXPECT_EQ(Passes(5), 0);
  Clock->SetTickMs(1000 + TProcessDevicesThread::TDevicesQueue::kSweepMs);
  EXPECT_EQ(Passes(5), 1) << "the sweep steps every device once";
  EXPECT_EQ(FLineA.Queued(), 0) << "nothing was due";
  EXPECT_FALSE(FLineA.ExecTimes.empty()) << "the channel heard from its device";
  Clock->SetTickMs(1999);
  EXPECT_EQ(Passes(5), 1) << "another sweep";
  Clock->SetTickMs(2000);
  EXPECT_EQ(Passes(1), 1);
  EXPECT_EQ(FLineA.Queued(), 1) << "the block went out on time";
}

TEST_F(RestingDevice, AnythingFromOutsideEndsTheRest) {
  struct TCase {
    const char* What;
    std::function<void()> Wake;
  };
  const TCase cases[] = {
      {"a system tag written", [this] { Device->PollTag()->SetValue(Value(false)); }},
      {"a history request",
       [this] {
         TWriteLockGuard lock;
         Device->AddHistoryOperation(std::make_shared<THistoryOperation>());
       }},
      {"the line going down", [this] { FLineA.State = csDisconnected; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    PollOnceAndRest();
    c.Wake();
    EXPECT_GE(Passes(3), 1);
    // Back to the rest: the history request answered, the line up again.
    Device->HistOperations().Clear();
    FLineA.State = csConnected;
    Clock->SetTickMs(Clock->TickMs() + 1000);
    while (FLineA.Serve()) {
    }
  }
}

TEST_F(RestingDevice, DisconnectedLineMarksTheTagsAtTheNextPass) {
  auto tag = Device->CreateTag();
  tag->SetName("t");
  TTag* raw = tag.get();
  Device->AddTag(std::move(tag));
  PollOnceAndRest();
  raw->SetQuality(QualityGood);
  FLineA.State = csDisconnected;
  EXPECT_EQ(Passes(1), 1);
  EXPECT_EQ(raw->GetQuality(), QualityNotConnected);
}

// A kind that does not say it may rest is stepped every pass, as before.
TEST_F(ExecuteThread, ADeviceThatDoesNotRestIsSteppedEveryPass) {
  auto clock = InstallManualClock(1000);
  TQueueDevice* device = Add("d", &FLineA, false);
  auto queues = TProcessDevicesThread::BuildQueues(FDevices, FThread);
  for (int pass = 0; pass < 10; ++pass) queues.at("")->ProcessQueue();
  EXPECT_EQ(device->Steps, 10);
}

}  // namespace
}  // namespace zorvu
