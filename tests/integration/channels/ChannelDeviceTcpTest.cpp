// A client's write of a new host to a TCP client channel's pseudo-device, with the channel
// running on the TCP worker against a listener on 127.0.0.1 (manual clock).
#include <gtest/gtest.h>

#include "channels/ChannelDevices.h"
#include "channels/TCPChannel.h"
#include "foundation/Clock.h"
#include "foundation/Runtime.h"
#include "tests/integration/channels/TcpRig.h"
#include "tests/unit/channels/ChannelDeviceKit.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu {
namespace {

using namespace test;

TEST(ChannelDeviceTcp, NewHostReconnectsOnceTheReconnectPeriodHasPassed) {
  TRuntimeScope scope;
  TLogCapture log;
  std::shared_ptr<TManualClock> clock = InstallManualClock();
  TPeerListener peer{"127.0.0.1"};
  ASSERT_TRUE(peer.Valid());
  TEthernetChannel channel;
  channel.SetName("Клиент");
  channel.SetHost("127.0.0.1");
  channel.SetPort(peer.Port());
  channel.SetTimeout(100);
  channel.SetReconnectPeriod(30000);
  TTcpRig rig{clock};
  rig.Start({&channel});
  std::unique_ptr<TChannelDevice> device = CreateChannelDevice(&channel);
  ASSERT_NE(device, nullptr);
  device->Start(false);
  TSocketHolder line = peer.Accept();
  ASSERT_TRUE(line.Valid());
  ASSERT_TRUE(WaitUntil([&] { return channel.ConnectedState() == csConnected; }));

  // A refused host changes nothing; a new host name closes the line and connects to it once
  // the reconnect period since the last attempt has passed.
  EXPECT_EQ(WriteTag(*device, "Host", Value("127.0.0.1 -p 22")), E_FAIL);
  EXPECT_EQ(channel.Host(), "127.0.0.1");
  EXPECT_EQ(WriteTag(*device, "Host", Value("localhost")), S_OK);
  EXPECT_EQ(TagOf(*device, "Host")->GetRawValue().AsString(), "localhost");
  ASSERT_TRUE(log.WaitFor("Смена настроек в канале \"Клиент (localhost:"));
  EXPECT_TRUE(WaitClosed(line.Get()));
  EXPECT_FALSE(peer.Accept(100).Valid());
  rig.Advance(30001);
  TSocketHolder again = peer.Accept();
  ASSERT_TRUE(again.Valid());
  ASSERT_TRUE(WaitUntil([&] { return channel.ConnectedState() == csConnected; }));
  EXPECT_EQ(channel.GetAddress(), "localhost:" + std::to_string(peer.Port()));
  device->Stop();
}

TEST(ChannelDeviceTcp, EnableFalseReleasesTheLine) {
  TRuntimeScope scope;
  TLogCapture log;
  std::shared_ptr<TManualClock> clock = InstallManualClock();
  TPeerListener peer{"127.0.0.1"};
  ASSERT_TRUE(peer.Valid());
  TEthernetChannel channel;
  channel.SetName("Клиент");
  channel.SetHost("127.0.0.1");
  channel.SetPort(peer.Port());
  TTcpRig rig{clock};
  rig.Start({&channel});
  std::unique_ptr<TChannelDevice> device = CreateChannelDevice(&channel);
  device->Start(false);
  TSocketHolder line = peer.Accept();
  ASSERT_TRUE(line.Valid());
  ASSERT_TRUE(WaitUntil([&] { return channel.ConnectedState() == csConnected; }));

  EXPECT_EQ(WriteTag(*device, "Enable", Value(false)), S_OK);
  EXPECT_FALSE(channel.EnableDevices());
  EXPECT_TRUE(log.WaitFor("Запрещен опрос всех устройств на канале \"Клиент"));
  rig.Advance(1000);  // the activity check runs at most once a second
  EXPECT_TRUE(log.WaitFor("Освобождение канала \"Клиент"));
  EXPECT_TRUE(WaitClosed(line.Get()));
  device->Stop();
}

}  // namespace
}  // namespace zorvu
