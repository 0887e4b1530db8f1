/*
 * Tests how a TWriteRequest splits write items into per-device TDeviceWriteTask objects and hands
 * them to devices through IWriteTaskDevice, then waits for them and gathers one HRESULT per item.
 * TFakeDevice only queues tasks, so each test plays the device's part: it sets entry results,
 * calls Finish and SetReady, sometimes from another thread. The fixture installs a manual clock,
 * so wait deadlines pass only when a test calls Advance, and it provides four tags.
 */
#include "model/WriteTaskUnit.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/Clock.h"
#include "foundation/Runtime.h"
#include "model/TagsList.h"
#include "model/TagsUnit.h"

namespace zorvu {
namespace {

// A device as far as write requests see it: it queues the tasks it is given.
class TFakeDevice : public IWriteTaskDevice {
 public:
  explicit TFakeDevice(std::string AName, uint32_t ATimeout = 1000) : FName(std::move(AName)), FTimeout(ATimeout) {}
  std::string FullName() const override { return FName; }
  TDeviceWriteTaskPtr CreateWriteTask() override { return std::make_shared<TDeviceWriteTask>(); }
  void AddWriteTask(TDeviceWriteTaskPtr ATask) override { Queue.push_back(std::move(ATask)); }
  int WriteTasksCount() const override { return static_cast<int>(Queue.size()); }
  uint32_t TimeoutMs() const override { return FTimeout; }
  // The device's write step with no open channel: every entry fails, the task is ready.
  void FailAllForNoChannel() {
    for (auto& task : Queue) {
      task->Finish(true);
      task->SetReady(true);
    }
    Queue.clear();
  }
  // Public so tests can act on the tasks a request queued.
  std::vector<TDeviceWriteTaskPtr> Queue;

 private:
  std::string FName;
  uint32_t FTimeout;
};

class WriteTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FClock = InstallManualClock();
    for (int i = 0; i < 4; ++i) FTags.Add(std::make_unique<TSimpleTag>());
  }
  TTag* Tag(int i) { return FTags.GetItem(i); }
  TRuntimeScope FRuntime;
  std::shared_ptr<TManualClock> FClock;
  TTagsList FTags{true};
};

// A request starts a new task when the device changes or when the tag is already in the current
// task. With tags 0, 1, 0, 3 on one device, the second 0 opens a task that also takes 3, giving 2
// tasks. The third AddItem argument is the item's index in the results.
TEST_F(WriteTaskTest, ItemsGroupIntoTasks) {
  TFakeDevice a("A"), b("B");
  struct TItem {
    TFakeDevice* Device;
    int Tag;
  };
  struct TCase {
    const char* Title;
    std::vector<TItem> Items;
    int Tasks;
  };
  const TCase cases[] = {
      {"one device, distinct tags: one task", {{&a, 0}, {&a, 1}, {&a, 2}}, 1},
      {"the same tag twice in a row: two tasks", {{&a, 0}, {&a, 0}}, 2},
      {"devices A, B, A: three tasks", {{&a, 0}, {&b, 1}, {&a, 2}}, 3},
      {"tag repeated after others: a new task", {{&a, 0}, {&a, 1}, {&a, 0}, {&a, 3}}, 2},
  };
  for (const auto& c : cases) {
    a.Queue.clear();
    b.Queue.clear();
    TWriteRequest request;
    for (size_t i = 0; i < c.Items.size(); ++i)
      EXPECT_EQ(request.AddItem(*c.Items[i].Device, Tag(c.Items[i].Tag), static_cast<uint32_t>(i)), S_OK);
    EXPECT_EQ(request.TasksCount(), c.Tasks) << c.Title;
    EXPECT_EQ(static_cast<int>(a.Queue.size() + b.Queue.size()), c.Tasks) << c.Title;
  }
}

TEST_F(WriteTaskTest, ThirtyTwoTasksPerDevice) {
  TFakeDevice device("Насос");
  TWriteRequest request;
  // The same tag each time forces a new task per item, filling the device's 32-task limit.
  for (uint32_t i = 0; i < MAX_DEVICE_WRITE_TASKS; ++i) ASSERT_EQ(request.AddItem(device, Tag(0), i), S_OK);
  EXPECT_EQ(device.WriteTasksCount(), MAX_DEVICE_WRITE_TASKS);
  // Past the limit a new item is refused with WRITE_E_TOO_MANY_TASKS, even for another tag, and
  // the device's queue stays at 32.
  EXPECT_EQ(request.AddItem(device, Tag(0), 32), WRITE_E_TOO_MANY_TASKS);
  EXPECT_EQ(request.AddItem(device, Tag(1), 33), WRITE_E_TOO_MANY_TASKS);
  EXPECT_EQ(device.WriteTasksCount(), MAX_DEVICE_WRITE_TASKS);
  EXPECT_EQ(static_cast<uint32_t>(WRITE_E_TOO_MANY_TASKS), 0xC0048000u);
}

TEST_F(WriteTaskTest, Entries) {
  TDeviceWriteTask task;
  task.AddTag(Tag(0), 5);
  task.AddTag(Tag(1), 6);
  task.AddTag(Tag(0), 7);
  EXPECT_EQ(task.Tags().Count(), 3);
  // IndexOfTag returns the first entry for a repeated tag and -1 for an absent one, while
  // GetWriteTask throws out_of_range outside 0..Count()-1.
  EXPECT_EQ(task.IndexOfTag(Tag(0)), 0);  // the first of two
  EXPECT_EQ(task.IndexOfTag(Tag(3)), -1);
  EXPECT_THROW(task.GetWriteTask(3), std::out_of_range);
  EXPECT_THROW(task.GetWriteTask(-1), std::out_of_range);
  EXPECT_FALSE(task.Ready());
  EXPECT_FALSE(task.Canceled());

  struct TCase {
    const char* Title;
    std::function<void(TDeviceWriteTask&)> Act;
    std::vector<HRESULT> Expected;
  };
  // Entries start as E_FAIL. Finish(false) keeps what was set, Finish(true) overwrites everything
  // with E_FAIL, and SetResultForAll sets every entry.
  const TCase cases[] = {
      {"untouched entries stay E_FAIL", [](TDeviceWriteTask&) {}, {E_FAIL, E_FAIL, E_FAIL}},
      {"Finish(false) keeps the results",
       [](TDeviceWriteTask& t) {
         t.GetWriteTask(1).Error = S_OK;
         t.Finish(false);
       },
       {E_FAIL, S_OK, E_FAIL}},
      {"Finish(true) fails them all",
       [](TDeviceWriteTask& t) {
         t.SetResultForAll(S_OK);
         t.Finish(true);
       },
       {E_FAIL, E_FAIL, E_FAIL}},
      {"SetResultForAll", [](TDeviceWriteTask& t) { t.SetResultForAll(S_OK); }, {S_OK, S_OK, S_OK}},
  };
  for (const auto& c : cases) {
    TDeviceWriteTask t;
    for (int i = 0; i < 3; ++i) t.AddTag(Tag(i), i);
    c.Act(t);
    std::vector<HRESULT> results;
    for (int i = 0; i < t.ResultsCount(); ++i) results.push_back(t.GetWriteTask(i).Error);
    EXPECT_EQ(results, c.Expected) << c.Title;
  }
}

TEST_F(WriteTaskTest, NoChannelFailsEveryItem) {
  TFakeDevice device("A");
  TWriteRequest request;
  request.AddItem(device, Tag(0), 0);
  request.AddItem(device, Tag(1), 1);
  device.FailAllForNoChannel();
  // Wait returns true once every task is ready. CollectResults writes each item's result at its
  // index and returns S_FALSE when any item failed.
  EXPECT_TRUE(request.Wait());
  EXPECT_TRUE(request.Task(0)->Ready());
  std::vector<HRESULT> results(2, S_OK);
  EXPECT_EQ(request.CollectResults(results), S_FALSE);
  EXPECT_EQ(results, (std::vector<HRESULT>{E_FAIL, E_FAIL}));
}

TEST_F(WriteTaskTest, DeviceAnswersOnItsOwnThread) {
  TFakeDevice device("A");
  TWriteRequest request;
  request.AddItem(device, Tag(0), 1);
  request.AddItem(device, Tag(1), 0);
  // The thread copies the queue's shared pointers, so the tasks stay alive while it marks them
  // ready; Wait blocks until it has done so.
  std::thread processing([queue = device.Queue] {
    for (auto& task : queue) {
      task->SetResultForAll(S_OK);
      task->SetReady(true);
    }
  });
  EXPECT_TRUE(request.Wait());
  processing.join();
  std::vector<HRESULT> results(2, E_FAIL);
  // Items were added with indexes 1 and 0, and S_OK comes back only when every item succeeded.
  EXPECT_EQ(request.CollectResults(results), S_OK);
  EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, S_OK}));
}

TEST_F(WriteTaskTest, WaitLimitCancelsAndFails) {
  TFakeDevice slow("slow", 2000), quick("quick", 100);
  TWriteRequest request;
  request.AddItem(quick, Tag(0), 0);
  request.AddItem(slow, Tag(1), 1);
  // With device time-outs of 100 and 2000 ms the request allows 10000 ms in all.
  EXPECT_EQ(request.WaitLimitMs(), 10000u);  // from the longest device time-out
  quick.Queue[0]->SetResultForAll(S_OK);
  quick.Queue[0]->SetReady(true);

  const uint64_t deadline = FClock->TickMs() + request.WaitLimitMs();
  // Only this Advance moves the manual clock past the deadline, which ends WaitUntil with false.
  // The unfinished slow task is then cancelled and its item fails, while the finished quick one
  // keeps S_OK.
  std::thread time([this] { FClock->Advance(10000); });
  EXPECT_FALSE(request.WaitUntil(deadline));
  time.join();
  EXPECT_FALSE(request.Task(0)->Canceled());
  EXPECT_TRUE(request.Task(1)->Canceled());
  std::vector<HRESULT> results(2, S_OK);
  EXPECT_EQ(request.CollectResults(results), S_FALSE);
  EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, E_FAIL}));
  // The device still holds the cancelled task after the client let it go.
  std::weak_ptr<TDeviceWriteTask> weak = request.Task(1);
  { TWriteRequest gone = std::move(request); }
  EXPECT_FALSE(weak.expired());

  // Once a client wait time-out is configured, it is the request's limit instead of the value
  // derived from the devices.
  SetClientWaitTimeout(300);
  TWriteRequest configured;
  configured.AddItem(slow, Tag(2), 0);
  EXPECT_EQ(configured.WaitLimitMs(), 300u);
}

}  // namespace
}  // namespace zorvu
