/*
 * Tests of TChannelTask, which carries one request frame and its reply, and of TTasksQueue, from
 * which a channel's worker takes tasks. A device fills the send buffer, sets Active and adds the
 * task. The worker, under the queue's lock, picks the head, then calls MarkSent and Complete,
 * after which the device sees Finished. A task abandoned (Active cleared) or still queued at Clear
 * is withdrawn: it ends Finished, with SendTime TASK_WITHDRAWN and an empty reply. The last test
 * runs this hand-over between two threads.
 */
#include "model/ChannelTaskUnit.h"

#include <gtest/gtest.h>

#include <thread>

namespace zorvu {
namespace {

// A new task is neither active nor finished, holds no frames, has send time 0 and a MaxRecSize of
// 0x8000.
TEST(ChannelTaskTest, NewTask) {
  TChannelTask task;
  EXPECT_FALSE(task.Active());
  EXPECT_FALSE(task.Finished());
  EXPECT_EQ(task.MaxRecSize(), 0x8000u);
  EXPECT_EQ(task.SendSize(), 0u);
  EXPECT_EQ(task.RecSize(), 0u);
  EXPECT_EQ(task.SendTime(), 0);
}

// Setting one flag to true clears the other. Setting one to false leaves the other as it was.
TEST(ChannelTaskTest, ActiveAndFinishedClearEachOther) {
  struct TCase {
    const char* Title;
    bool Active, Finished;       // before
    bool SetActive;              // true: Active := value, false: Finished := value
    bool Value;
    bool ExpActive, ExpFinished;
  };
  const TCase cases[] = {
      {"Finished on an active task clears Active", true, false, false, true, false, true},
      {"Active on a finished task clears Finished", false, true, true, true, true, false},
      {"clearing Active leaves Finished", true, false, true, false, false, false},
      {"clearing Finished leaves Active", false, true, false, false, false, false},
  };
  for (const auto& c : cases) {
    TChannelTask task;
    if (c.Active) task.SetActive(true);
    if (c.Finished) task.SetFinished(true);
    if (c.SetActive)
      task.SetActive(c.Value);
    else
      task.SetFinished(c.Value);
    EXPECT_EQ(task.Active(), c.ExpActive) << c.Title;
    EXPECT_EQ(task.Finished(), c.ExpFinished) << c.Title;
  }
}

// SetSendBuff replaces both the frame and its size instead of appending: after 4 bytes and then 3,
// the size is 3.
TEST(ChannelTaskTest, Buffers) {
  TChannelTask task;
  const uint8_t frame[] = {1, 2, 3, 4};
  task.SetSendBuff(frame, 4);
  task.SetSendBuff(frame, 3);  // replaces the old frame
  uint8_t out[4] = {};
  task.GetSendBuff(out);
  EXPECT_EQ(task.SendSize(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>({1, 2, 3}));

  task.SetRecBuff(frame, 4);
  EXPECT_EQ(task.GetRecBuff(), std::vector<uint8_t>(frame, frame + 4));
  task.SetRecBuff(frame, 0);  // a time-out: no reply at all
  EXPECT_EQ(task.RecSize(), 0u);
  EXPECT_TRUE(task.GetRecBuff().empty());
}

// Out-of-range indices, negative included, give nullptr and Delete ignores them. An empty queue
// has no head. These calls run under the guard returned by Lock.
TEST(TasksQueueTest, ItemsOutsideTheQueue) {
  TTasksQueue queue;
  auto guard = queue.Lock();
  EXPECT_EQ(queue.GetItem(0), nullptr);
  EXPECT_EQ(queue.GetItem(-1), nullptr);
  queue.Delete(0);  // nothing happens
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_EQ(queue.PickHead(), nullptr);
}

// Clear withdraws every queued task: it clears Active, sets Finished, sets SendTime to
// TASK_WITHDRAWN and drops any reply already stored. The loop runs twice: Clear(true) takes the
// lock itself, and Clear(false) runs under a guard the caller already holds.
TEST(TasksQueueTest, ClearWithdrawsEveryTask) {
  TTasksQueue queue;
  TChannelTask tasks[3];
  const uint8_t reply[] = {9, 9};
  for (auto& task : tasks) {
    task.SetRecBuff(reply, 2);
    task.SetActive(true);
    queue.Add(&task);
  }
  for (bool lockInside : {true, false}) {
    if (lockInside) {
      queue.Clear(true);
    } else {
      // Re-queues the same tasks, left finished by the first pass, for the second pass.
      for (auto& task : tasks) queue.Add(&task);
      auto guard = queue.Lock();
      queue.Clear(false);
    }
    EXPECT_TRUE(queue.IsEmpty());
    for (auto& task : tasks) {
      EXPECT_FALSE(task.Active());
      EXPECT_TRUE(task.Finished());
      EXPECT_EQ(task.SendTime(), TASK_WITHDRAWN);
      EXPECT_EQ(task.RecSize(), 0u);
    }
  }
}

// PickHead withdraws and removes queued tasks that are no longer Active or are already Finished.
// It returns the first live task and leaves it in the queue.
TEST(TasksQueueTest, WorkerDropsAbandonedTasksUnsent) {
  TTasksQueue queue;
  TChannelTask abandoned, finished, live;
  for (TChannelTask* t : {&abandoned, &finished, &live}) {
    t->SetActive(true);
    queue.Add(t);
  }
  abandoned.SetActive(false);  // the device gave it up
  finished.SetFinished(true);
  auto guard = queue.Lock();
  EXPECT_EQ(queue.PickHead(), &live);
  EXPECT_EQ(queue.Count(), 1);  // the picked task stays queued until it completes
  for (TChannelTask* t : {&abandoned, &finished}) {
    EXPECT_TRUE(t->Finished());
    EXPECT_FALSE(t->Active());
    EXPECT_EQ(t->SendTime(), TASK_WITHDRAWN);
    EXPECT_EQ(t->RecSize(), 0u);
  }
}

// After Clear has withdrawn a picked task, the worker's MarkSent and Complete return false. The
// reply is not stored, and SendTime stays TASK_WITHDRAWN.
TEST(TasksQueueTest, CompletionAfterClearIsDropped) {
  TTasksQueue queue;
  TChannelTask task;
  task.SetActive(true);
  queue.Add(&task);
  {
    auto guard = queue.Lock();
    ASSERT_EQ(queue.PickHead(), &task);
  }
  queue.Clear();  // the channel stops while the worker waits for the reply
  const uint8_t reply[] = {1, 2, 3};
  EXPECT_FALSE(queue.MarkSent(&task, 5000));
  EXPECT_FALSE(queue.Complete(&task, reply, 3));
  EXPECT_EQ(task.RecSize(), 0u);
  EXPECT_EQ(task.SendTime(), TASK_WITHDRAWN);
  EXPECT_TRUE(task.Finished());
}

// The device thread and a worker thread hand tasks back and forth; run under
// ThreadSanitizer this shows the hand-over needs no further locking.
TEST(TasksQueueTest, HandOverBetweenTwoThreads) {
  TTasksQueue readQueue, writeQueue;
  std::atomic<bool> stop{false};
  // The worker locks both queues in a fixed order, read then write, and prefers the write queue.
  // The exchange itself happens after both guards are released.
  std::thread worker([&] {
    while (!stop.load(std::memory_order_acquire)) {
      TChannelTask* task = nullptr;
      TTasksQueue* queue = nullptr;
      {
        auto readGuard = readQueue.Lock();
        auto writeGuard = writeQueue.Lock();
        if ((task = writeQueue.PickHead()))
          queue = &writeQueue;
        else if ((task = readQueue.PickHead()))
          queue = &readQueue;
      }
      if (!task) {
        std::this_thread::yield();
        continue;
      }
      // "I/O" outside the locks: the reply is the frame reversed.
      std::vector<uint8_t> frame = task->SendBuff();
      // MarkSent comes before Complete. If the task was withdrawn in between, both return false
      // and the reply is dropped.
      queue->MarkSent(task, 100);
      std::vector<uint8_t> reply(frame.rbegin(), frame.rend());
      queue->Complete(task, reply.data(), static_cast<uint32_t>(reply.size()));
    }
  });

  // Two tasks are reused round after round: task 0 on the read queue, task 1, marked writeable, on
  // the write queue.
  TChannelTask tasks[2];
  const int rounds = 500;
  int done = 0, abandoned = 0;
  // next[i] is the round number of task i and the first byte of its frame. A value of 0 means the
  // task was never queued.
  int next[2] = {0, 0};
  while (done + abandoned < rounds) {
    for (int i = 0; i < 2; ++i) {
      TChannelTask& task = tasks[i];
      // A queued task, abandoned or not, belongs to the channel until it is finished.
      if (next[i] > 0 && !task.Finished()) continue;
      if (next[i] > 0) {                                 // check the finished exchange
        // Every seventh round is abandoned right after Add. It counts as abandoned whether or not
        // the worker sent it first.
        if (task.SendTime() == TASK_WITHDRAWN || next[i] % 7 == 0) {
          ++abandoned;  // dropped unsent, or sent before the worker saw it abandoned
        } else {
          std::vector<uint8_t> reply = task.GetRecBuff();
          ASSERT_EQ(reply.size(), 3u);
          // The reply is the frame reversed: frame n, n+1, n+2 gives reply n+2, n+1, n. Both sides
          // are cast to uint8_t, so rounds past 253 wrap the same way on each side.
          ASSERT_EQ(reply[0], static_cast<uint8_t>(next[i] + 2));
          ASSERT_EQ(reply[2], static_cast<uint8_t>(next[i]));
          ++done;
        }
      }
      ++next[i];
      const uint8_t frame[] = {static_cast<uint8_t>(next[i]), static_cast<uint8_t>(next[i] + 1),
                               static_cast<uint8_t>(next[i] + 2)};
      task.SetSendBuff(frame, 3);
      // Clears the last round's reply size and send time before re-queuing, so a stale
      // TASK_WITHDRAWN or reply cannot be read next round.
      task.SetRecSize(0);
      task.SetSendTime(0);
      task.SetWriteable(i == 1);
      // Active is set before Add, because PickHead would withdraw a task queued inactive.
      task.SetActive(true);
      (i == 1 ? writeQueue : readQueue).Add(&task);
      if (next[i] % 7 == 0) task.SetActive(false);  // abandon now and then
    }
  }
  // Release pairs with the worker's acquire load. join waits for any exchange still in progress.
  stop.store(true, std::memory_order_release);
  worker.join();
  // At least one exchange must finish with the reversed reply. How many are abandoned depends on
  // timing.
  EXPECT_GT(done, 0);
}

}  // namespace
}  // namespace zorvu
