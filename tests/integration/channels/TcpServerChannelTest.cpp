// The TCP server channel on the TCP worker, with devices that dial in played by the test
// on 127.0.0.1 and ::1.
#include <gtest/gtest.h>

#include "channels/TCPServerChannel.h"
#include "foundation/Runtime.h"
#include "tests/integration/channels/TcpRig.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu {
namespace {

using namespace test;

class TcpServerChannelTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    Port = FreePort(Host);
    ASSERT_NE(Port, 0);
    Channel.SetName("Приём");
    Channel.SetBindAddress(Host);
    Channel.SetPort(Port);
    // The test advances the manual clock against these values: 100 ms without an answer ends a
    // task empty, and the first test moves 3 ms (under the interval of 4) between two answers and
    // then 4 ms more before the task ends.
    Channel.SetTimeout(100);
    Channel.SetInterval(4);
    Channel.SetDelay(0);
  }
  void Start() {
    // The hook runs after the channel has started but before the worker thread runs, so the
    // worker's server IO timeout of 10 is in place from the worker's first pass.
    Rig.Start({&Channel}, [](TEthernetThread& worker) { worker.Servers().SetIOTimeout(10); });
  }
  bool Listening() {
    // Server() is checked for null before Binded() because the channel may not have made its
    // server yet; the wait gives up after the default 5 s.
    return WaitUntil([&] { return Channel.Server() && Channel.Server()->Binded(); });
  }
  TSocketHolder Dial() {
    // EXPECT rather than ASSERT because gtest's fatal assertions cannot be used in a function that
    // returns a value; a failed connect hands back an invalid holder, and the test goes on.
    TSocketHolder client = ConnectTo(Host, Port);
    EXPECT_TRUE(client.Valid());
    return client;
  }
  bool Received(uint32_t size) {
    // InSize is compared for equality with the byte count gathered so far, which is 2 after "BB"
    // and 4 after "BBAA" in the first test.
    return WaitUntil([&] { return Channel.InSize() == size; });
  }

  TRuntimeScope Scope;
  TLogCapture Log;
  std::shared_ptr<TManualClock> Clock = InstallManualClock();
  std::string Host = GetParam();
  uint16_t Port = 0;
  TEthernetServerChannel Channel;
  // Members are destroyed in reverse order, so the rig goes first and stops the worker and the
  // channel while the channel, clock, log capture and runtime scope still exist.
  TTcpRig Rig{Clock};
};

TEST_P(TcpServerChannelTest, RequestGoesToEveryClientAndTheReplyHoldsAllAnswers) {
  Start();
  ASSERT_TRUE(Listening());
  // With no client the channel is down and its tasks end empty.
  TChannelTask& early = Rig.Queue(Channel, "Q0");
  // The clock is not advanced here, so the down channel ends the task without waiting out its
  // timeout.
  ASSERT_TRUE(WaitUntil([&] { return early.Finished(); }));
  EXPECT_EQ(early.RecSize(), 0u);
  EXPECT_EQ(Channel.ConnectedState(), csDisconnected);

  // The connect log line is written once per client, hence the count of 2.
  TSocketHolder a = Dial(), b = Dial();
  ASSERT_TRUE(WaitUntil([&] { return Channel.Server()->ClientsCount() == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return Channel.ConnectedState() == csConnected; }));
  EXPECT_EQ(Log.Count("Подключение TCP клиента"), 2);

  TChannelTask& task = Rig.Queue(Channel, "Q1");
  EXPECT_EQ(ReadBytes(a.Get(), 2), "Q1");
  EXPECT_EQ(ReadBytes(b.Get(), 2), "Q1");
  // B answers before A, so B's bytes lead the reply and "BB" then "AA" gives "BBAA": answers are
  // joined in arrival order, not in the order the clients connected.
  WriteBytes(b.Get(), "BB");
  ASSERT_TRUE(Received(2));
  // 3 ms is under the interval of 4, so the task stays open for A's answer.
  Rig.Advance(3);
  WriteBytes(a.Get(), "AA");
  ASSERT_TRUE(Received(4));
  Rig.Advance(4);
  ASSERT_TRUE(WaitUntil([&] { return task.Finished(); }));
  EXPECT_EQ(Bytes(task), "BBAA");

  // The clients close one at a time, and the test waits for the first and then the second
  // disconnect line; the channel state is checked only after both are gone.
  a.Reset();
  ASSERT_TRUE(Log.WaitFor("Отключение TCP клиента"));
  b.Reset();
  ASSERT_TRUE(Log.WaitFor("Отключение TCP клиента", 2));
  ASSERT_TRUE(WaitUntil([&] { return Channel.ConnectedState() == csDisconnected; }));
}

TEST_P(TcpServerChannelTest, SilentClientGetsEmptyRepliesAndIsDroppedAfterInactivity) {
  Channel.SetInactiveTime(30);
  Start();
  ASSERT_TRUE(Listening());
  TSocketHolder client = Dial();
  ASSERT_TRUE(WaitUntil([&] { return Channel.ConnectedState() == csConnected; }));
  TChannelTask& task = Rig.Queue(Channel, "Q");
  EXPECT_EQ(ReadBytes(client.Get(), 1), "Q");
  // Advancing by the full timeout of 100 ends the task with nothing received.
  Rig.Advance(100);
  ASSERT_TRUE(WaitUntil([&] { return task.Finished(); }));
  EXPECT_EQ(task.RecSize(), 0u);
  // 31000 ms is past the inactive time of 30 set above; WaitClosed sees the server's close as end
  // of stream or a reset.
  Rig.Advance(31000);
  EXPECT_TRUE(WaitClosed(client.Get()));
  EXPECT_TRUE(Log.WaitFor("Forced disconnecting with TCP client"));
  ASSERT_TRUE(WaitUntil([&] { return Channel.ConnectedState() == csDisconnected; }));
}

TEST_P(TcpServerChannelTest, PortInUseIsLoggedOnceAndBoundWhenFree) {
  // The holder takes the channel's port first, so each bind the channel tries fails with "Address
  // already in use".
  TPeerListener holder(Host, Port);
  ASSERT_TRUE(holder.Valid());
  Start();
  const std::string conflict = "Канал \"Приём (" + std::to_string(Port) + ")\": Address already in use";
  ASSERT_TRUE(Log.WaitFor(conflict));
  // Five further failed attempts follow, and LastError shows "in use" after each one. The count at
  // the end still finds a single conflict line, so repeated failures are not logged again.
  for (int i = 0; i < 5; ++i) {
    // Each step lets another bind attempt through (they are 100 ms apart).
    Rig.Advance(100);
    const TTCPServer* server = Channel.Server();
    ASSERT_TRUE(WaitUntil([&] { return server->LastError().find("in use") != std::string::npos; }));
  }
  // Once the port is released, the next attempt, 100 ms later on the manual clock, binds it.
  holder.Close();
  Rig.Advance(100);
  ASSERT_TRUE(Listening());
  // The port is marked bound just before the success line is written.
  ASSERT_TRUE(Log.WaitFor("успешно открыт"));
  EXPECT_EQ(Log.Count(conflict), 1);
  EXPECT_EQ(Log.Count("успешно открыт"), 1);
  EXPECT_TRUE(Dial().Valid());
}

TEST_P(TcpServerChannelTest, PortChangeDropsClientsAndListensOnTheNewPort) {
  Start();
  ASSERT_TRUE(Listening());
  TSocketHolder client = Dial();
  ASSERT_TRUE(WaitUntil([&] { return Channel.ConnectedState() == csConnected; }));
  const uint16_t newPort = FreePort(Host);
  // Changing the port while running drops the connected client and logs a settings change. Another
  // 100 ms advance then lets the server bind the new port.
  Channel.SetPort(newPort);
  EXPECT_TRUE(WaitClosed(client.Get()));
  EXPECT_TRUE(Log.WaitFor("Смена настроек в канале"));
  Rig.Advance(100);
  ASSERT_TRUE(WaitUntil([&] { return Channel.Server()->Binded(); }));
  EXPECT_TRUE(ConnectTo(Host, newPort).Valid());
}

// The name generator gives each test an IPv4 and an IPv6 run.
INSTANTIATE_TEST_SUITE_P(Loopback, TcpServerChannelTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(IsIPv6(info.param) ? "IPv6" : "IPv4"); });

}  // namespace
}  // namespace zorvu
