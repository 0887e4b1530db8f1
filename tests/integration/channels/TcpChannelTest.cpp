// The TCP client channel on the TCP worker, against a device played by the test on
// 127.0.0.1 and ::1. Timing runs on the manual clock: the test moves time on only once
// the bytes it sent have reached the channel.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "channels/EthernetThread.h"
#include "channels/TCPChannel.h"
#include "foundation/AuxilFunctions.h"
#include "foundation/Clock.h"
#include "foundation/Runtime.h"
#include "model/AppStateUnit.h"
#include "tests/integration/channels/TcpRig.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu {
namespace {

using namespace test;

class TcpChannelTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    Host = GetParam();
    ASSERT_TRUE(Peer.Valid());
    Configure(Channel, Peer);
  }
  void Configure(TEthernetChannel& channel, TPeerListener& peer) {
    channel.SetName("Линия");
    channel.SetHost(Host);
    channel.SetIPv4(!IsIPv6(Host));
    channel.SetPort(peer.Port());
    channel.SetTimeout(100);
    channel.SetInterval(4);
    channel.SetDelay(0);
    channel.SetReconnectPeriod(30000);
  }
  TSocketHolder AcceptLine(TEthernetChannel& channel, TPeerListener& peer) {
    TSocketHolder line = peer.Accept();
    EXPECT_TRUE(line.Valid());
    EXPECT_TRUE(WaitUntil([&] { return channel.ConnectedState() == csConnected; }));
    return line;
  }
  TSocketHolder AcceptLine() { return AcceptLine(Channel, Peer); }
  bool Received(uint32_t size) {
    return WaitUntil([&] { return Channel.InSize() == size; });
  }

  TRuntimeScope Scope;
  TLogCapture Log;
  std::shared_ptr<TManualClock> Clock = InstallManualClock();
  std::string Host = GetParam();
  TPeerListener Peer{GetParam()};
  TEthernetChannel Channel;
  TPeerListener OtherPeer{GetParam()};
  TEthernetChannel Other;
  TTcpRig Rig{Clock};  // stops the worker before the channels go
};

TEST_P(TcpChannelTest, ReplyEndsAtIntervalOfSilence) {
  Rig.Start({&Channel});
  TSocketHolder line = AcceptLine();

  // Two parts closer than Interval make one reply.
  TChannelTask& first = Rig.Queue(Channel, "REQ1");
  EXPECT_EQ(ReadBytes(line.Get(), 4), "REQ1");
  WriteBytes(line.Get(), "AB");
  ASSERT_TRUE(Received(2));
  Rig.Advance(2);
  WriteBytes(line.Get(), "CD");
  ASSERT_TRUE(Received(4));
  EXPECT_FALSE(first.Finished());
  Rig.Advance(4);
  ASSERT_TRUE(WaitUntil([&] { return first.Finished(); }));
  EXPECT_EQ(Bytes(first), "ABCD");

  // A gap longer than Interval: the first part alone is the reply; the rest is emptied
  // before the next request goes out.
  TChannelTask& second = Rig.Queue(Channel, "REQ2");
  EXPECT_EQ(ReadBytes(line.Get(), 4), "REQ2");
  WriteBytes(line.Get(), "EF");
  ASSERT_TRUE(Received(2));
  Rig.Advance(5);
  ASSERT_TRUE(WaitUntil([&] { return second.Finished(); }));
  EXPECT_EQ(Bytes(second), "EF");
  WriteBytes(line.Get(), "late");
  ASSERT_TRUE(Received(4));
  TChannelTask& third = Rig.Queue(Channel, "REQ3");
  EXPECT_EQ(ReadBytes(line.Get(), 4), "REQ3");
  WriteBytes(line.Get(), "GH");
  ASSERT_TRUE(Received(2));
  Rig.Advance(4);
  ASSERT_TRUE(WaitUntil([&] { return third.Finished(); }));
  EXPECT_EQ(Bytes(third), "GH");
}

TEST_P(TcpChannelTest, LongReplyIsKeptPastTimeoutUntilSilence) {
  Channel.SetInterval(10);
  Rig.Start({&Channel});
  TSocketHolder line = AcceptLine();
  TChannelTask& task = Rig.Queue(Channel, "GET");
  EXPECT_EQ(ReadBytes(line.Get(), 3), "GET");
  // 60000 bytes in 12 parts, 9 ms apart: the reply lasts longer than Timeout (100 ms)
  // and is read in many reads.
  std::string sent;
  for (int i = 0; i < 12; ++i) {
    std::string part(5000, static_cast<char>('a' + i));
    WriteBytes(line.Get(), part);
    sent += part;
    ASSERT_TRUE(Received(static_cast<uint32_t>(sent.size())));
    Rig.Advance(9);
  }
  EXPECT_FALSE(task.Finished());
  Rig.Advance(1);
  ASSERT_TRUE(WaitUntil([&] { return task.Finished(); }));
  EXPECT_EQ(Bytes(task), sent);
}

TEST_P(TcpChannelTest, NoFirstByteWithinTimeoutEndsTheTaskEmpty) {
  Rig.Start({&Channel});
  TSocketHolder line = AcceptLine();
  TChannelTask& silent = Rig.Queue(Channel, "Q1");
  EXPECT_EQ(ReadBytes(line.Get(), 2), "Q1");
  Rig.Advance(100);
  ASSERT_TRUE(WaitUntil([&] { return silent.Finished(); }));
  EXPECT_EQ(silent.RecSize(), 0u);
  // The line stays up for the next exchange.
  TChannelTask& next = Rig.Queue(Channel, "Q2");
  EXPECT_EQ(ReadBytes(line.Get(), 2), "Q2");
  WriteBytes(line.Get(), "ok");
  ASSERT_TRUE(Received(2));
  Rig.Advance(4);
  ASSERT_TRUE(WaitUntil([&] { return next.Finished(); }));
  EXPECT_EQ(Bytes(next), "ok");
}

TEST_P(TcpChannelTest, PeerCloseReconnectsOnlyAfterReconnectPeriod) {
  Rig.Start({&Channel});
  TSocketHolder line = AcceptLine();
  line.Reset();
  ASSERT_TRUE(Log.WaitFor("Разрыв соединения с сервером по каналу"));
  ASSERT_TRUE(WaitUntil([&] { return Channel.ConnectedState() == csDisconnected; }));
  // Queued tasks end empty while the line is down.
  TChannelTask& task = Rig.Queue(Channel, "Q");
  ASSERT_TRUE(WaitUntil([&] { return task.Finished(); }));
  EXPECT_EQ(task.RecSize(), 0u);
  EXPECT_FALSE(Peer.Accept(100).Valid());
  Rig.Advance(30000);  // not yet: the period must have passed strictly
  EXPECT_FALSE(Peer.Accept(100).Valid());
  Rig.Advance(1);
  line = AcceptLine();
  EXPECT_TRUE(line.Valid());
}

TEST_P(TcpChannelTest, RefusedConnectIsTriedOncePerReconnectPeriod) {
  Peer.Close();  // nothing listens on the port now
  EXPECT_FALSE(Channel.LineTried());
  Rig.Start({&Channel});
  const std::string failure = "Ошибка при установке соединения по каналу";
  ASSERT_TRUE(Log.WaitFor(failure, 1));
  // A device may now leave this line for its reserve.
  EXPECT_TRUE(WaitUntil([&] { return Channel.LineTried(); }));
  EXPECT_FALSE(Log.WaitFor(failure, 2, 100));
  Rig.Advance(30001);
  EXPECT_TRUE(Log.WaitFor(failure, 2));
}

TEST_P(TcpChannelTest, SilenceBeyondInactiveTimeWhileAReplyIsAwaitedClosesTheLine) {
  Channel.SetInactiveTime(20);
  Channel.SetReconnectPeriod(1000);
  Rig.Start({&Channel});
  TSocketHolder line = AcceptLine();
  TChannelTask& task = Rig.Queue(Channel, "Q");
  EXPECT_EQ(ReadBytes(line.Get(), 1), "Q");
  Rig.Advance(20001);
  EXPECT_TRUE(WaitClosed(line.Get()));
  ASSERT_TRUE(WaitUntil([&] { return task.Finished(); }));
  EXPECT_EQ(task.RecSize(), 0u);
  EXPECT_EQ(Log.Count("Превышено время неактивности для канала \"Линия"), 1);
  // The next attempt follows the reconnect period.
  Rig.Advance(1001);
  line = AcceptLine();
  EXPECT_TRUE(line.Valid());
}

TEST_P(TcpChannelTest, PeerThatNeverReadsBlocksNoOtherChannel) {
  // A small receive window on the stuck peer fills the buffers towards it sooner.
  int small = 4096;
  setsockopt(Peer.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  Configure(Other, OtherPeer);
  Other.SetName("Вторая");
  Rig.Start({&Channel, &Other});
  TSocketHolder stuck = AcceptLine();  // accepts and never reads
  TSocketHolder line = AcceptLine(Other, OtherPeer);

  // A request larger than the send buffer is refused unsent; the line stays.
  TChannelTask& oversize = Rig.Queue(Channel, std::string(TSocketChannel::SendBuffSize + 1, 'x'));
  ASSERT_TRUE(WaitUntil([&] { return oversize.Finished(); }));
  EXPECT_EQ(Log.Count("больше буфера отправки"), 1);
  EXPECT_EQ(Channel.ConnectedState(), csConnected);

  // Fill every buffer towards the peer that does not read, until a send is refused.
  const std::string big(TSocketChannel::SendBuffSize, 'y');
  // (A failed send closes the line.)
  for (int i = 0; i < 2000 && Channel.ConnectedState() == csConnected; ++i) {
    TChannelTask& task = Rig.Queue(Channel, big);
    ASSERT_TRUE(WaitUntil([&] { return task.SendTime() != 0 || task.Finished(); }));
    Rig.Advance(100);
    ASSERT_TRUE(WaitUntil([&] { return task.Finished(); }));
  }
  EXPECT_EQ(Log.Count("Ошибка при отправке запроса по каналу \"Линия"), 2);
  EXPECT_EQ(Log.Count("No buffer space available"), 1);

  // The other channel exchanges as usual.
  TChannelTask& task = Rig.Queue(Other, "PING");
  EXPECT_EQ(ReadBytes(line.Get(), 4), "PING");
  WriteBytes(line.Get(), "PONG");
  ASSERT_TRUE(WaitUntil([&] { return Other.InSize() == 4; }));
  Rig.Advance(4);
  ASSERT_TRUE(WaitUntil([&] { return task.Finished(); }));
  EXPECT_EQ(Bytes(task), "PONG");
}

INSTANTIATE_TEST_SUITE_P(Loopback, TcpChannelTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(IsIPv6(info.param) ? "IPv6" : "IPv4"); });

// Host names resolve in the family the channel asks for; a host change reconnects.
class TcpChannelHostTest : public ::testing::Test {
 protected:
  TRuntimeScope Scope;
  TLogCapture Log;
  std::shared_ptr<TManualClock> Clock = InstallManualClock();
  TEthernetChannel channel;
  TTcpRig Rig{Clock};  // stops the worker before the channel goes
};

TEST_F(TcpChannelHostTest, IPv4ClearedResolvesTheHostAsIPv6) {
  const std::string numeric = ResolveHostAddress("localhost", true);
  TPeerListener peer(numeric.empty() ? "::1" : numeric);
  ASSERT_TRUE(peer.Valid());
  channel.SetHost("localhost");
  channel.SetIPv4(false);
  channel.SetPort(peer.Port());
  Rig.Start({&channel});
  if (numeric.empty()) {
    // This machine's host table names no IPv6 address for localhost.
    EXPECT_TRUE(Log.WaitFor("Ошибка при получении IP адреса по каналу"));
    return;
  }
  EXPECT_TRUE(peer.Accept().Valid());
  EXPECT_TRUE(WaitUntil([&] { return channel.ConnectedState() == csConnected; }));
}

TEST_F(TcpChannelHostTest, HostChangeDisconnectsAndReconnectsAfterThePeriod) {
  TPeerListener peer("127.0.0.1");
  channel.SetHost("127.0.0.1");
  channel.SetPort(peer.Port());
  channel.SetReconnectPeriod(1000);
  Rig.Start({&channel});
  TSocketHolder first = peer.Accept();
  ASSERT_TRUE(first.Valid());
  ASSERT_TRUE(WaitUntil([&] { return channel.ConnectedState() == csConnected; }));
  channel.SetHost("localhost");
  EXPECT_TRUE(WaitClosed(first.Get()));
  EXPECT_TRUE(Log.WaitFor("Смена настроек в канале \""));
  // The last attempt lies less than the period back: the new host waits for it.
  EXPECT_FALSE(peer.Accept(100).Valid());
  Rig.Advance(1001);
  EXPECT_TRUE(peer.Accept().Valid());
}

TEST_F(TcpChannelHostTest, IdleReleasedLineReconnectsWhenWantedAgain) {
  TPeerListener peer("127.0.0.1");
  channel.SetHost("127.0.0.1");
  channel.SetPort(peer.Port());
  Rig.Start({&channel});
  TSocketHolder line = peer.Accept();
  ASSERT_TRUE(WaitUntil([&] { return channel.ConnectedState() == csConnected; }));
  // No device plans a poll for a second: the line is released.
  Clock->Advance(1000);
  EXPECT_TRUE(WaitClosed(line.Get()));
  ASSERT_TRUE(WaitUntil([&] { return channel.ConnectedState() == csPending; }));
  // A poll is due again: connected at once, without waiting for the reconnect period.
  Rig.Advance(1000);
  EXPECT_TRUE(peer.Accept().Valid());
}

}  // namespace
}  // namespace zorvu
