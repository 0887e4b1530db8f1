// The serial channel and its worker against socat pseudo-terminal pairs, with the test as
// the device on the far end of the line.
#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "channels/ComPort.h"
#include "foundation/Clock.h"
#include "foundation/Runtime.h"
#include "model/AppStateUnit.h"
#include "tests/integration/platform/SocatPty.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu {
namespace {

using test::TPtyPeer;
using test::TSocatPty;
using SteadyClock = std::chrono::steady_clock;

// Whole milliseconds since `since`; the cast truncates, so a wait of 299.7 ms reads as 299.
int64_t ElapsedMs(SteadyClock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count();
}

// The reply bytes the task received, as a string that can be compared with what the peer wrote.
std::string Bytes(const TChannelTask& task) {
  auto reply = task.GetRecBuff();
  return std::string(reply.begin(), reply.end());
}

// Reports the planned poll times of the channel's devices, as the device-processing
// thread does on every pass.
class TDeviceTimes {
 public:
  // FThread is declared last, so it is built after the channel reference, the atomic, the mutex
  // and the condition variable that Run uses at once.
  explicit TDeviceTimes(TChannel& channel) : FChannel(channel), FThread([this] { Run(); }) {}
  // FStop is set under the lock and the waiter is woken, so Run leaves its 20 ms wait at once
  // instead of running it out before the join.
  ~TDeviceTimes() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  // The next poll lies `aheadMs` from now.
  void SetAhead(int64_t aheadMs) { FAhead = aheadMs; }

 private:
  // On each pass, and at least every 20 ms, gives the channel a planned poll at now plus FAhead.
  // With FAhead 10000, the channel sees its next poll 10 s away. wait_for releases the lock while
  // it waits, so the destructor can take it to set FStop.
  void Run() {
    std::unique_lock<std::mutex> lock(FLock);
    while (!FStop) {
      FChannel.AddExecuteTime(static_cast<int64_t>(GetTickCountMs()) + FAhead.load());
      FWake.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  TChannel& FChannel;
  std::atomic<int64_t> FAhead{0};
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  std::thread FThread;
};

// Tasks are declared before Channel and Times, so they are destroyed after both. Times is declared
// last, so its thread ends first when the fixture is destroyed.
class SerialChannelTest : public ::testing::Test {
 protected:
  // Defaults for every test: a 300 ms reply time-out, a 20 ms interval and no delay. The channel
  // uses end A of the socat pair, and the test plays the device on end B.
  void SetUp() override {
    Channel.SetName("Линия");
    Channel.SetPortName(Pty.PathA());
    Channel.SetTimeout(300);
    Channel.SetInterval(20);
    Channel.SetDelay(0);
  }
  // The poll-time thread ends before the channel stops, so no AddExecuteTime call comes in while
  // the channel shuts down.
  void TearDown() override {
    Times.reset();
    Channel.Stop();
    AppState().SetRunning(false);
  }
  // From here on the accessors act on the run-time copy.
  void Start() {
    Channel.Start();
    AppState().SetRunning(true);
    Times = std::make_unique<TDeviceTimes>(Channel);
  }
  // Tasks belong to the fixture, so that they outlive the channel's run even when a
  // test ends early.
  TChannelTask& NewTask() { return Tasks.emplace_back(); }
  // SetRecSize(0) clears a reply left from an earlier use of the same task, because one task can
  // be queued again, as in LineSettingChangesKeepThePortAndAPortChangeMovesIt. `writeable` picks
  // the write queue instead of the read queue.
  void Queue(TChannelTask& task, const std::string& frame, bool writeable = false) {
    task.SetSendBuff(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<uint32_t>(frame.size()));
    task.SetRecSize(0);
    task.SetWriteable(writeable);
    task.SetActive(true);
    (writeable ? Channel.WriteQueue() : Channel.ReadQueue()).Add(&task);
  }
  // Polls every millisecond and returns false on time-out without failing the test, so each caller
  // decides between ASSERT and EXPECT.
  bool WaitState(TChanConnectState state, int timeoutMs = 1000) {
    auto start = SteadyClock::now();
    while (Channel.ConnectedState() != state) {
      if (ElapsedMs(start) > timeoutMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  static bool WaitFinished(const TChannelTask& task, int timeoutMs = 5000) {
    auto start = SteadyClock::now();
    while (!task.Finished()) {
      if (ElapsedMs(start) > timeoutMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  TRuntimeScope Scope;
  test::TLogCapture Log;
  std::deque<TChannelTask> Tasks;
  TSocatPty Pty;
  TSerialChannel Channel;
  std::unique_ptr<TDeviceTimes> Times;
};

// The mask {2, 2} hides the two bytes from index 2 in the send log line, so 01 10 'P' 'W' 'o' 'k'
// is logged as 01 10 ** ** 6F 6B. MaxRecSize 4 cuts the six-byte answer to "ABCD", and the receive
// line logs 4 bytes.
TEST_F(SerialChannelTest, ExchangeIsLoggedWithMaskedBytes) {
  Start();
  TPtyPeer peer(Pty.PathB());
  TChannelTask& task = NewTask();
  task.SetMaxRecSize(4);
  Channel.SetTaskTrafficMask(&task, {{2, 2}});
  Queue(task, "\x01\x10PWok");
  EXPECT_EQ(peer.Read(6), "\x01\x10PWok");
  peer.Write("ABCDEF");  // more than the task asks for: the read stops at its size
  ASSERT_TRUE(WaitFinished(task));
  EXPECT_EQ(Bytes(task), "ABCD");
  EXPECT_GT(task.SendTime(), TASK_WITHDRAWN);
  const std::string address = Pty.PathA();
  ASSERT_TRUE(Log.WaitFor("Линия;" + address + ";REC;4;41 42 43 44"));
  EXPECT_EQ(Log.Count("Линия;" + address + ";SEND;6;01 10 ** ** 6F 6B"), 1) << "the password bytes are masked";
  EXPECT_EQ(Log.Count("Запуск потока канала \"Линия (" + address + ")\""), 1);
}

// The task ends empty after the 300 ms time-out from SetUp, with no REC line. The bound of 299
// allows for the truncation in ElapsedMs.
TEST_F(SerialChannelTest, NoReplyFinishesEmptyAfterTimeout) {
  Start();
  TPtyPeer peer(Pty.PathB());
  TChannelTask& task = NewTask();
  auto queued = SteadyClock::now();  // the request leaves after this
  Queue(task, "?");
  ASSERT_EQ(peer.Read(1), "?");
  ASSERT_TRUE(WaitFinished(task));
  EXPECT_GE(ElapsedMs(queued), 299);
  EXPECT_EQ(task.RecSize(), 0u);
  EXPECT_EQ(Log.Count(";REC;"), 0);
}

// The write queue goes first, never in the middle of an exchange; abandoned tasks are
// dropped unsent.
TEST_F(SerialChannelTest, WriteTasksFirstAndAbandonedTasksDropped) {
  Start();
  TPtyPeer peer(Pty.PathB());
  TChannelTask &r0 = NewTask(), &r1 = NewTask(), &r2 = NewTask(), &abandoned = NewTask(), &w = NewTask();
  Queue(r0, "r0");
  ASSERT_EQ(peer.Read(2), "r0");  // r0's reply is now awaited
  Queue(r1, "r1");
  Queue(abandoned, "ab");
  Queue(r2, "r2");
  Queue(w, "w!", true);
  abandoned.SetActive(false);
  EXPECT_EQ(peer.Read(2, 100), "") << "nothing else goes out while r0 waits for its reply";
  peer.Write("A0");
  EXPECT_EQ(peer.Read(2), "w!");
  peer.Write("AW");
  EXPECT_EQ(peer.Read(2), "r1");
  peer.Write("A1");
  EXPECT_EQ(peer.Read(2), "r2");
  peer.Write("A2");
  for (TChannelTask* t : {&r0, &w, &r1, &r2}) ASSERT_TRUE(WaitFinished(*t));
  EXPECT_EQ(Bytes(r0), "A0");
  EXPECT_EQ(Bytes(w), "AW");
  EXPECT_EQ(Bytes(r1), "A1");
  EXPECT_EQ(Bytes(r2), "A2");
  EXPECT_TRUE(abandoned.Finished());
  EXPECT_EQ(abandoned.SendTime(), TASK_WITHDRAWN);
  EXPECT_EQ(abandoned.RecSize(), 0u);
}

// With a 50 ms delay, "2" leaves at least 50 ms after the reply "a" has arrived, even though it
// was queued while "1" still waited. The bound of 49 allows for the truncation.
TEST_F(SerialChannelTest, DelayCountsFromTheEndOfTheReply) {
  Channel.SetDelay(50);
  Start();
  TPtyPeer peer(Pty.PathB());
  TChannelTask &first = NewTask(), &second = NewTask();
  Queue(first, "1");
  ASSERT_EQ(peer.Read(1), "1");
  Queue(second, "2");
  peer.Write("a");
  auto replied = SteadyClock::now();
  ASSERT_EQ(peer.Read(1), "2");
  EXPECT_GE(ElapsedMs(replied), 49);
}

// While the worker waits out a slow reply no queue lock is held: queueing returns at once.
TEST_F(SerialChannelTest, QueueingOnABusyChannelReturnsAtOnce) {
  Channel.SetTimeout(1000);
  Channel.SetInterval(300);  // each read of the wait lasts 300 ms
  Start();
  TPtyPeer peer(Pty.PathB());
  TChannelTask& slow = NewTask();
  Queue(slow, "slow");
  ASSERT_EQ(peer.Read(4), "slow");
  auto waiting = SteadyClock::now();
  int64_t longest = 0;
  for (int n = 0; ElapsedMs(waiting) < 800; ++n) {
    TChannelTask& more = NewTask();
    auto before = SteadyClock::now();
    Queue(more, "x", n % 2 == 0);
    longest = std::max<int64_t>(longest, ElapsedMs(before));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  EXPECT_FALSE(slow.Finished());
  EXPECT_LT(longest, 50) << "a queue lock was held across the wait";
  ASSERT_TRUE(WaitFinished(slow));
  EXPECT_EQ(slow.RecSize(), 0u);
}

// Each task queued against the absent port ends empty and withdrawn within 1500 ms. Only one error
// line is logged for both attempts. The whole test must use less than 500 ms of process CPU time.
TEST_F(SerialChannelTest, MissingPortGivesOneErrorAndEmptyTasks) {
  Channel.SetPortName(Pty.Dir() + "/absent");
  struct rusage procBefore {};
  getrusage(RUSAGE_SELF, &procBefore);
  Start();
  // Tasks queued while the port cannot be opened finish empty, about once a second.
  for (int i = 0; i < 2; ++i) {
    TChannelTask& task = NewTask();
    Queue(task, "q");
    auto queued = SteadyClock::now();
    ASSERT_TRUE(WaitFinished(task, 3000));
    EXPECT_LT(ElapsedMs(queued), 1500);
    EXPECT_EQ(task.RecSize(), 0u);
    EXPECT_EQ(task.SendTime(), TASK_WITHDRAWN);
  }
  EXPECT_EQ(Log.Count("Канал \"Линия (" + Pty.Dir() + "/absent)\". Ошибка:"), 1);
  struct rusage procAfter {};
  getrusage(RUSAGE_SELF, &procAfter);
  // User plus system CPU time in ms. The microsecond fields are added before dividing, so 0 s
  // 600000 µs plus 0 s 700000 µs gives 1300 ms.
  auto cpuMs = [](const struct rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000;
  };
  EXPECT_LT(cpuMs(procAfter) - cpuMs(procBefore), 500) << "the worker waits between attempts";
  EXPECT_EQ(Channel.ConnectedState(), csDisconnected);
  EXPECT_TRUE(Channel.LineTried()) << "a device may leave this line for its reserve";
}

// One task is reused for all three exchanges. Two setter calls give one settings-change line and
// no port close. The new speed must show on the line itself.
TEST_F(SerialChannelTest, LineSettingChangesKeepThePortAndAPortChangeMovesIt) {
  Start();
  TPtyPeer peer(Pty.PathB());
  TChannelTask& task = NewTask();
  Queue(task, "a");
  ASSERT_EQ(peer.Read(1), "a");
  peer.Write("1");
  ASSERT_TRUE(WaitFinished(task));

  // Speed and time-out: logged, port kept, the speed reaches the line with the next task.
  Channel.SetBaudRate(19200);
  Channel.SetTimeout(400);
  ASSERT_TRUE(Log.WaitFor("Смена настроек в канале Линия"));
  Queue(task, "b");
  ASSERT_EQ(peer.Read(1), "b");
  peer.Write("2");
  ASSERT_TRUE(WaitFinished(task));
  EXPECT_EQ(Bytes(task), "2");
  {
    // A second open of end A reads the terminal's settings. TCGETS2 returns the numeric speed in
    // c_ospeed instead of a Bxxx code.
    TPtyPeer probe(Pty.PathA());
    struct termios2 tio {};
    ASSERT_EQ(ioctl(probe.Fd(), TCGETS2, &tio), 0);
    EXPECT_EQ(tio.c_ospeed, 19200u);
  }
  EXPECT_EQ(Log.Count("Закрытие COM порта"), 0);
  EXPECT_EQ(Log.Count("Смена настроек в канале"), 1) << "one line for the change";

  // Another port: the old one is closed and the next task goes to the new one.
  TSocatPty other;
  TPtyPeer otherPeer(other.PathB());
  // After the port change, the close line names the new port. The next task goes to the other
  // pair, and the old peer gets nothing within 50 ms.
  Channel.SetPortName(other.PathA());
  ASSERT_TRUE(Log.WaitFor("Закрытие COM порта для канала: Линия (" + other.PathA() + ")"));
  Queue(task, "c");
  ASSERT_EQ(otherPeer.Read(1), "c");
  otherPeer.Write("3");
  ASSERT_TRUE(WaitFinished(task));
  EXPECT_EQ(Bytes(task), "3");
  EXPECT_EQ(peer.Read(1, 50), "");
}

// The time-out is 5000 ms, yet the task must end within 2000 ms once socat stops. A failed read
// ends the exchange and closes the port with an error line.
TEST_F(SerialChannelTest, LineLostDuringAnExchange) {
  Channel.SetTimeout(5000);
  Start();
  TChannelTask& task = NewTask();
  {
    TPtyPeer peer(Pty.PathB());
    Queue(task, "q");
    ASSERT_EQ(peer.Read(1), "q");
  }
  Pty.Stop();  // the adapter is gone: both ends hang up
  ASSERT_TRUE(WaitFinished(task, 2000)) << "a failed read does not wait out the time-out";
  EXPECT_EQ(task.RecSize(), 0u);
  EXPECT_TRUE(Log.WaitFor("Закрытие COM порта для канала: Линия"));
  EXPECT_GE(Log.Count("Канал \"Линия (" + Pty.PathA() + ")\". Ошибка:"), 1);
}

// With a 10 s reply time-out pending, the stop must return within 1 s. It must leave the task
// finished and empty, log one thread stop and one port close, and log no error.
TEST_F(SerialChannelTest, StopWhileAReplyIsAwaited) {
  Channel.SetTimeout(10000);
  Start();
  TPtyPeer peer(Pty.PathB());
  TChannelTask& task = NewTask();
  Queue(task, "s");
  ASSERT_EQ(peer.Read(1), "s");
  auto stopping = SteadyClock::now();
  Times.reset();
  Channel.Stop();
  EXPECT_LT(ElapsedMs(stopping), 1000);
  EXPECT_TRUE(task.Finished());
  EXPECT_EQ(task.RecSize(), 0u);
  EXPECT_EQ(Log.Count("Останов потока канала \"Линия"), 1);
  EXPECT_EQ(Log.Count("Ошибка:"), 0) << "a stop is no line failure";
  EXPECT_EQ(Log.Count("Закрытие COM порта для канала: Линия"), 1);
}

// With polls planned 10 s ahead, the idle line is released within 3 s and goes pending. Once polls
// are 1 s ahead, the queued task reopens the port and is sent within 3 s.
TEST_F(SerialChannelTest, IdleLineReleasedAndReopened) {
  Channel.SetEnableDisconnect(true);
  Channel.SetTimeout(1000);
  Start();
  Times->SetAhead(10000);
  ASSERT_TRUE(Log.WaitFor("Освобождение канала \"Линия", 1, 3000));
  EXPECT_TRUE(WaitState(csPending));
  Times->SetAhead(1000);
  TPtyPeer peer(Pty.PathB());
  TChannelTask& task = NewTask();
  Queue(task, "r");
  EXPECT_EQ(peer.Read(1, 3000), "r") << "reopened when a poll is due";
  EXPECT_EQ(Channel.ConnectedState(), csConnected);
}

// Disabling the devices makes IsActive false at once. The release is logged within a second, and
// the state returns to pending.
TEST_F(SerialChannelTest, DisablingDevicesReleasesTheLine) {
  Start();
  TPtyPeer peer(Pty.PathB());
  TChannelTask& task = NewTask();
  Queue(task, "a");
  ASSERT_EQ(peer.Read(1), "a");
  peer.Write("1");
  ASSERT_TRUE(WaitFinished(task));
  Channel.SetEnableDevices(false);
  EXPECT_FALSE(Channel.IsActive());
  ASSERT_TRUE(Log.WaitFor("Освобождение канала \"Линия", 1, 1000));
  EXPECT_TRUE(WaitState(csPending));
}

}  // namespace
}  // namespace zorvu
