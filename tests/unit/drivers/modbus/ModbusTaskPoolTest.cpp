#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/ModbusTaskPool.h"
#include "foundation/Clock.h"
#include "foundation/Runtime.h"

namespace zorvu {
namespace {

// A channel as the pool sees it, with the worker's side of an exchange done through the
// real queue calls a channel worker makes.
class TestChannel : public IDeviceChannel {
 public:
  const std::string& Name() const override { return FName; }
  const TGUID& ChannelGuid() const override { return FGuid; }
  TChanConnectState ConnectedState() const override { return Disconnected ? csDisconnected : csConnected; }
  TTasksQueue& ReadQueue() override { return FRead; }
  TTasksQueue& WriteQueue() override { return FWrite; }
  void AddExecuteTime(int64_t) override {}
  uint32_t Timeout() const override { return TimeoutMs; }
  bool EnableDevices() const override { return true; }
  const TComPortSettings* SerialPortSettings() const override { return nullptr; }

  // Serves the head task (write queue first): sent now, then the reply (empty: none).
  // Returns the task served, or nullptr when nothing was left to send.
  TChannelTask* Serve(const std::vector<uint8_t>& reply) {
    for (TTasksQueue* queue : {&FWrite, &FRead}) {
      TChannelTask* task = nullptr;
      {
        auto guard = queue->Lock();
        task = queue->PickHead();
      }
      if (!task) continue;
      queue->MarkSent(task, static_cast<int64_t>(GetTickCountMs()));
      queue->Complete(task, reply.data(), static_cast<uint32_t>(reply.size()));
      return task;
    }
    return nullptr;
  }
  int Queued() { return FRead.Count() + FWrite.Count(); }

  bool Disconnected = false;
  uint32_t TimeoutMs = 1000;

 private:
  std::string FName = "tcp";
  TGUID FGuid{};
  TTasksQueue FRead;
  TTasksQueue FWrite;
};

// A device's read request as it hands it over.
void Fill(TModbusTask& task, bool tcp, uint16_t id, uint8_t unit = 1, bool writeable = false) {
  const auto pdu = BuildModbusPdu(unit, 3, 0, 1);
  const auto frame = tcp ? ModbusTcpFrame(id, pdu) : ModbusRtuFrame(pdu);
  task.SetSendBuff(frame.data(), static_cast<uint32_t>(frame.size()));
  task.SetTCP(tcp);
  task.SetTCPID(tcp ? id : 0);
  task.SetWriteable(writeable);
  task.SetRecSize(0);
  task.SetActive(true);
}

std::vector<uint8_t> TcpReply(uint16_t id, uint8_t unit = 1) {
  const std::vector<uint8_t> pdu = {unit, 3, 2, 0x00, 0x2A};
  return ModbusTcpFrame(id, pdu);
}

class ModbusTaskPool : public ::testing::Test {
 protected:
  TRuntimeScope FScope;
  std::shared_ptr<TManualClock> FClock = InstallManualClock(5000);
  // Channels outlive the pool, as they do in the program.
  TestChannel FChannel;
  TestChannel FOther;
  TModbusTasksPool FPool;
};

TEST_F(ModbusTaskPool, NothingToDo) {
  FPool.ProcessTasks();
  EXPECT_EQ(FPool.Count(), 0);
}

TEST_F(ModbusTaskPool, CopyQueuedByDirection) {
  TModbusTask read, write;
  Fill(read, false, 0);
  Fill(write, false, 0, 1, true);
  int data = 0;
  read.SetData(&data);
  read.SetMaxRecSize(512);
  FPool.AddTask(&read, &FChannel);
  FPool.AddTask(&write, &FChannel);
  ASSERT_EQ(FChannel.ReadQueue().Count(), 1);
  ASSERT_EQ(FChannel.WriteQueue().Count(), 1);
  TChannelTask* copy = FChannel.ReadQueue().GetItem(0);
  EXPECT_NE(copy, &read);  // the channel sees the pool's copy, never the device's task
  EXPECT_EQ(copy->SendBuff(), read.SendBuff());
  EXPECT_EQ(copy->Data(), &data);
  EXPECT_EQ(copy->MaxRecSize(), 512u);
  EXPECT_TRUE(copy->Active());
  EXPECT_FALSE(copy->Finished());
  EXPECT_EQ(copy->SendTime(), 0);
}

TEST_F(ModbusTaskPool, RtuReplyReachesItsTask) {
  TModbusTask task;
  Fill(task, false, 0);
  FPool.AddTask(&task, &FChannel);
  FPool.ProcessTasks();
  EXPECT_FALSE(task.Finished());  // the copy is still queued
  const std::vector<uint8_t> reply = {1, 3, 2, 0, 5, 0x78, 0x47};
  FChannel.Serve(reply);
  FPool.ProcessTasks();
  EXPECT_TRUE(task.Finished());
  EXPECT_EQ(task.GetRecBuff(), reply);
  EXPECT_EQ(FPool.Count(), 0);
}

TEST_F(ModbusTaskPool, RtuOnDisconnectedChannelEndsWithoutReply) {
  TModbusTask task;
  Fill(task, false, 0);
  FPool.AddTask(&task, &FChannel);
  FChannel.Serve({1, 3, 2, 0, 5, 0x78, 0x47});
  FChannel.Disconnected = true;
  FPool.ProcessTasks();
  EXPECT_TRUE(task.Finished());
  EXPECT_EQ(task.RecSize(), 0u);
  EXPECT_EQ(FPool.Count(), 0);
}

TEST_F(ModbusTaskPool, QueuesClearedAfterLineFailure) {
  TModbusTask task;
  Fill(task, true, 3);
  FPool.AddTask(&task, &FChannel);
  FChannel.ReadQueue().Clear();  // what a channel does when its line fails
  FPool.ProcessTasks();
  EXPECT_TRUE(task.Finished());
  EXPECT_EQ(task.RecSize(), 0u);
  EXPECT_EQ(FPool.Count(), 0);
}

TEST_F(ModbusTaskPool, DeviceGivesUpWhileCopyQueued) {
  TModbusTask task;
  Fill(task, true, 4);
  FPool.AddTask(&task, &FChannel);
  task.SetActive(false);
  FPool.ProcessTasks();
  EXPECT_TRUE(task.Finished());
  // The copy stays with the channel until it has dropped it.
  EXPECT_EQ(FPool.Count(), 1);
  EXPECT_EQ(FChannel.Queued(), 1);
  EXPECT_EQ(FChannel.Serve(TcpReply(4)), nullptr);  // withdrawn, never sent
  EXPECT_EQ(FChannel.Queued(), 0);
  FPool.ProcessTasks();
  EXPECT_EQ(FPool.Count(), 0);
  EXPECT_EQ(task.RecSize(), 0u);
}

TEST_F(ModbusTaskPool, TcpReplyWithOwnIdentifier) {
  TModbusTask task;
  Fill(task, true, 0x0102);
  FPool.AddTask(&task, &FChannel);
  const auto reply = TcpReply(0x0102);
  FChannel.Serve(reply);
  FPool.ProcessTasks();
  EXPECT_TRUE(task.Finished());
  EXPECT_EQ(task.GetRecBuff(), reply);
  EXPECT_EQ(FPool.Count(), 1);  // detached; freed on the next pass
  FPool.ProcessTasks();
  EXPECT_EQ(FPool.Count(), 0);
}

TEST_F(ModbusTaskPool, TcpNoReplyEndsByTheTimeOutSinceSending) {
  TModbusTask task;
  Fill(task, true, 9);
  FPool.AddTask(&task, &FChannel);
  FChannel.Serve({});  // sent now, finished without reply
  FClock->Advance(100);
  FPool.ProcessTasks();
  EXPECT_FALSE(task.Finished());
  FClock->Advance(900);  // exactly the time-out: not yet past it
  FPool.ProcessTasks();
  EXPECT_FALSE(task.Finished());
  FClock->Advance(1);
  FPool.ProcessTasks();
  EXPECT_TRUE(task.Finished());
  EXPECT_EQ(task.RecSize(), 0u);
  EXPECT_EQ(FPool.Count(), 0);
}

// Devices 1 and 2 behind one gateway. Device 2's request 7 got no reply in time and it
// retries it (same identifier) after device 1 queued request 8; the late reply 7 comes
// back in device 1's exchange.
TEST_F(ModbusTaskPool, LateReplyGoesToTheTaskWaitingForIt) {
  TModbusTask device1, device2;
  Fill(device1, true, 8, 1);
  FPool.AddTask(&device1, &FChannel);
  Fill(device2, true, 7, 2);
  FPool.AddTask(&device2, &FChannel);
  const auto late = TcpReply(7, 2);
  FChannel.Serve(late);
  FPool.ProcessTasks();
  // Device 1 ends without reply (and retries); device 2 has its answer.
  EXPECT_TRUE(device1.Finished());
  EXPECT_EQ(device1.RecSize(), 0u);
  EXPECT_TRUE(device2.Finished());
  EXPECT_EQ(device2.GetRecBuff(), late);
  // Device 2's retry is not sent: its answer is already there.
  EXPECT_EQ(FChannel.Serve(TcpReply(7, 2)), nullptr);
  FPool.ProcessTasks();
  EXPECT_EQ(FPool.Count(), 0);
}

TEST_F(ModbusTaskPool, LateReplyWithoutWaiterIsDropped) {
  TModbusTask device1, device2, elsewhere;
  Fill(device1, true, 8, 1);
  FPool.AddTask(&device1, &FChannel);
  Fill(elsewhere, true, 7, 2);  // waits for 7, but on another connection
  FPool.AddTask(&elsewhere, &FOther);
  Fill(device2, true, 7, 2);  // waits for 7 on this one, but gives up first
  FPool.AddTask(&device2, &FChannel);
  device2.SetActive(false);
  FPool.ProcessTasks();  // device 2 detached
  ASSERT_TRUE(device2.Finished());
  FChannel.Serve(TcpReply(7, 2));
  FPool.ProcessTasks();
  EXPECT_TRUE(device1.Finished());
  EXPECT_EQ(device1.RecSize(), 0u);
  EXPECT_EQ(device2.RecSize(), 0u);
  EXPECT_FALSE(elsewhere.Finished());
  EXPECT_EQ(elsewhere.RecSize(), 0u);
}

TEST_F(ModbusTaskPool, TwoDevicesOnOneConnectionInTurn) {
  TModbusTask device1, device2;
  Fill(device1, true, 20, 1);
  FPool.AddTask(&device1, &FChannel);
  Fill(device2, true, 21, 2);
  FPool.AddTask(&device2, &FChannel);
  FChannel.Serve(TcpReply(20, 1));
  FChannel.Serve(TcpReply(21, 2));
  FPool.ProcessTasks();
  EXPECT_EQ(device1.GetRecBuff(), TcpReply(20, 1));
  EXPECT_EQ(device2.GetRecBuff(), TcpReply(21, 2));
  FPool.ProcessTasks();
  EXPECT_EQ(FPool.Count(), 0);
}

// Device 1 waits for 8, device 2 (on the same connection) for 7; one exchange of device 1
// brings back what the gateway sent. Whole frames read together are routed one by one.
TEST_F(ModbusTaskPool, FramesReadTogetherAreRoutedEachByItsIdentifier) {
  auto glue = [](std::vector<std::vector<uint8_t>> AParts) {
    std::vector<uint8_t> all;
    for (const auto& part : AParts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const auto own = TcpReply(8, 1);
  const auto late = TcpReply(7, 2);
  auto otherProtocol = late;
  otherProtocol[2] = 1;
  const auto truncated = std::vector<uint8_t>(own.begin(), own.end() - 1);
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Received;
    std::vector<uint8_t> Device1;  // empty: ends without reply
    std::vector<uint8_t> Device2;  // empty: still waiting
  };
  const TCase cases[] = {
      {"late reply glued in front", glue({late, own}), own, late},
      {"late reply glued behind", glue({own, late}), own, late},
      {"own reply twice", glue({own, own}), own, {}},
      {"reply for nobody glued in front", glue({TcpReply(99, 2), own}), own, {}},
      // Not whole frames: one reply, routed by its first two bytes as it stands.
      {"second frame cut short", glue({late, truncated}), {}, glue({late, truncated})},
      {"frame of another protocol", glue({otherProtocol, own}), {}, glue({otherProtocol, own})},
      {"trailing byte", glue({own, {0}}), glue({own, {0}}), {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TModbusTasksPool pool;
    TModbusTask device1, device2;
    Fill(device1, true, 8, 1);
    pool.AddTask(&device1, &FChannel);
    Fill(device2, true, 7, 2);
    pool.AddTask(&device2, &FChannel);
    ASSERT_NE(FChannel.Serve(c.Received), nullptr);
    pool.ProcessTasks();
    EXPECT_TRUE(device1.Finished());
    EXPECT_EQ(device1.GetRecBuff(), c.Device1);
    EXPECT_EQ(device2.Finished(), !c.Device2.empty());
    EXPECT_EQ(device2.GetRecBuff(), c.Device2);
  }
}

TEST_F(ModbusTaskPool, ReplyTooShortForAnIdentifierBelongsToNoOne) {
  TModbusTask device1, device2;
  Fill(device1, true, 0x0105, 1);
  FPool.AddTask(&device1, &FChannel);
  Fill(device2, true, 0x0005, 2);
  FPool.AddTask(&device2, &FChannel);
  FChannel.Serve({0x05});
  FPool.ProcessTasks();
  EXPECT_TRUE(device1.Finished());
  EXPECT_EQ(device1.RecSize(), 0u);
  EXPECT_FALSE(device2.Finished());
}

TEST_F(ModbusTaskPool, RemoveTaskDetachesAndFreesLater) {
  TModbusTask task;
  Fill(task, false, 0);
  FPool.AddTask(&task, &FChannel);
  FPool.RemoveTask(&task);
  EXPECT_TRUE(task.Finished());
  FPool.ProcessTasks();
  EXPECT_EQ(FPool.Count(), 1);  // the channel still holds the copy
  FChannel.Serve({1, 2});
  FPool.ProcessTasks();
  EXPECT_EQ(FPool.Count(), 0);
  EXPECT_EQ(task.RecSize(), 0u);
}

TEST_F(ModbusTaskPool, PoolGoneTakesQueuedCopiesOut) {
  TModbusTask task, givenUp;
  Fill(task, false, 0);
  Fill(givenUp, true, 5);
  {
    TModbusTasksPool pool;
    pool.AddTask(&task, &FChannel);
    pool.AddTask(&givenUp, &FOther);
    givenUp.SetActive(false);
    pool.ProcessTasks();  // detached, its copy still queued
    EXPECT_EQ(FChannel.Queued(), 1);
    EXPECT_EQ(FOther.Queued(), 1);
  }
  EXPECT_EQ(FChannel.Queued(), 0);
  EXPECT_EQ(FOther.Queued(), 0);
}

// A channel worker on its own thread answers every request, now and then with the
// identifier of the request before (a late reply); two devices poll through the pool on
// the test's thread. No device may ever see a reply meant for another identifier.
TEST_F(ModbusTaskPool, WorkerThreadNeverCrossesReplies) {
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    uint16_t previous = 0;
    int served = 0;
    while (!stop.load()) {
      TChannelTask* task = nullptr;
      {
        auto guard = FChannel.ReadQueue().Lock();
        task = FChannel.ReadQueue().PickHead();
      }
      if (!task) {
        std::this_thread::yield();
        continue;
      }
      FChannel.ReadQueue().MarkSent(task, static_cast<int64_t>(GetTickCountMs()));
      const uint16_t id = ModbusTcpTransactionId(task->SendBuff().data(), task->SendBuff().size());
      const auto reply = TcpReply(++served % 5 == 0 ? previous : id);
      previous = id;
      FChannel.ReadQueue().Complete(task, reply.data(), static_cast<uint32_t>(reply.size()));
    }
  });
  TModbusTask devices[2];
  int answered = 0;
  uint16_t nextId = 0;
  for (auto& task : devices) {
    Fill(task, true, nextId++);
    FPool.AddTask(&task, &FChannel);
  }
  for (int pass = 0; pass < 20000 && answered < 2000; ++pass) {
    FPool.ProcessTasks();
    for (auto& task : devices) {
      if (!task.Finished()) continue;
      if (task.RecSize() > 0) {
        ++answered;
        const auto reply = task.GetRecBuff();
        EXPECT_EQ(ModbusTcpTransactionId(reply.data(), reply.size()), task.TCPID());
      }
      Fill(task, true, nextId++);
      FPool.AddTask(&task, &FChannel);
    }
    if (pass % 50 == 0) FClock->Advance(2000);  // lets unanswered exchanges time out
    std::this_thread::yield();
  }
  stop = true;
  worker.join();
  EXPECT_GT(answered, 0);
  // Let the pool finish what is left before the tasks go.
  for (auto& task : devices) task.SetActive(false);
  FChannel.ReadQueue().Clear();
  FPool.ProcessTasks();
  FPool.ProcessTasks();
  EXPECT_EQ(FPool.Count(), 0);
}

TEST(ModbusTaskPoolService, MadeAtStartFreedAtStop) {
  TRuntimeScope scope;
  EXPECT_EQ(ModbusTasksPool(), nullptr);
  auto& holder = Runtime().Service<TModbusPoolHolder>();
  TModbusTasksPool& pool = holder.Start();
  EXPECT_EQ(ModbusTasksPool(), &pool);
  holder.Stop();
  EXPECT_EQ(ModbusTasksPool(), nullptr);
}

}  // namespace
}  // namespace zorvu
