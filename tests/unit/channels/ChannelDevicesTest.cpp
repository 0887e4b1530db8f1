// Channel pseudo-devices: one per channel that shows itself to OPC, their tags, and what a
// client's write to them does (and refuses).
#include "channels/ChannelDevices.h"

#include <gtest/gtest.h>

#include "channels/ComPort.h"
#include "channels/ChannelKinds.h"
#include "channels/SNMPChannel.h"
#include "channels/TCPChannel.h"
#include "channels/TCPServerChannel.h"
#include "foundation/Runtime.h"
#include "foundation/XmlUtils.h"
#include "model/AppStateUnit.h"
#include "model/ConfigChannels.h"
#include "model/DeviceRequestLock.h"
#include "model/GroupUnit.h"
#include "tests/unit/channels/ChannelDeviceKit.h"

namespace zorvu {
namespace {

using test::TagOf;

// Forwards to the kit's WriteTag, which queues a one-tag write task and returns the error recorded
// for that tag once the device has answered.
HRESULT Write(TDevice& device, const std::string& name, const Value& value) {
  return test::WriteTag(device, name, value);
}

// The application is marked running for each test and stopped afterwards, so the channel accessors
// read the run-time copy of the settings that the pseudo-device writes.
class ChannelDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override { AppState().SetRunning(true); }
  void TearDown() override { AppState().SetRunning(false); }
  // Creates the pseudo-device for the channel and starts it with false; a null result is handed
  // back unstarted so the caller can assert on it.
  std::unique_ptr<TChannelDevice> Make(TChannel& channel) {
    auto device = CreateChannelDevice(&channel);
    if (device) device->Start(false);
    return device;
  }
  // As a member, the runtime scope is built before SetUp runs and destroyed only after TearDown.
  TRuntimeScope Scope;
};

// Four channels load, but the ethernet one sets enableopc false, so three devices come back in
// load order, each named _System.Channels. followed by the channel name.
TEST_F(ChannelDevicesTest, OnePerChannelThatShowsItselfNamedAfterIt) {
  RegisterChannelKinds();
  std::unique_ptr<IConfigChannels> channels = CreateConfigChannels();
  TXmlDocument doc;
  ASSERT_TRUE(LoadXmlText(doc,
                          "<channels><channel type=\"serial\" name=\"A\"/>"
                          "<channel type=\"snmp\" name=\"B\" ping=\"true\"/>"
                          "<channel type=\"ethernet\" name=\"Скрытый\" enableopc=\"false\"/>"
                          "<channel type=\"tcpserver\" name=\"C\"/></channels>"));
  // Each channel element must load; LoadChannel reports the loaded channel's name through its
  // second argument.
  for (pugi::xml_node node : doc.first_child().children("channel")) {
    std::string name;
    ASSERT_TRUE(channels->LoadChannel(node, name));
  }
  std::vector<std::unique_ptr<TDevice>> devices = channels->CreateChannelsDevices();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0]->Name(), "_System.Channels.A");
  EXPECT_EQ(devices[1]->Name(), "_System.Channels.B");
  EXPECT_EQ(devices[2]->Name(), "_System.Channels.C");
  // Each device is a hidden channel-type settings device with permissions 24 that is not polled,
  // saves no settings and has no system tags; its first group is Settings.
  for (auto& device : devices) {
    EXPECT_TRUE(channels->IsChannelDevice(device.get()));
    EXPECT_EQ(device->DeviceType(), dtChannel);
    EXPECT_EQ(device->Permissions(), 24);
    EXPECT_TRUE(device->Hidden());
    EXPECT_TRUE(device->DisableSaveSettings());
    EXPECT_EQ(device->GetDeviceTypeString(), "Channel settings device");
    EXPECT_FALSE(device->IsPollEnabled());
    EXPECT_EQ(device->SystemTags().Count(), 0);
    EXPECT_EQ(device->Groups().GetItem(0)->Name(), "Settings");
  }
  // Timeout sits in the Settings group, has type code 19 and starts with Good quality and the
  // channel's default of 1000.
  TTag* timeout = TagOf(*devices[0], "Timeout");
  ASSERT_NE(timeout, nullptr);
  EXPECT_EQ(timeout->FullName(), "_System.Channels.A.Settings.Timeout");
  EXPECT_EQ(timeout->GetvType(), 19);
  EXPECT_EQ(timeout->GetQuality(), QualityGood);
  EXPECT_EQ(timeout->GetRawValue().AsInt64(), 1000) << "the channel's setting";

  // The serial kind's tags, in order after the common four; the SNMP kind has only the
  // common four and its ping diagnostics; the TCP server adds its port and inactivity.
  auto names = [](TDevice& device) {
    std::vector<std::string> list;
    for (int i = 0; i < device.Tags().Count(); ++i) list.push_back(device.Tags().GetItem(i)->Name());
    return list;
  };
  EXPECT_EQ(names(*devices[0]),
            (std::vector<std::string>{"Timeout", "Delay", "Interval", "Enable", "COM", "BaudRate", "Parity", "StopBits",
                                      "RTSMode", "DTRMode", "CTSEnable", "DSREnable", "EnableDisconnect"}));
  EXPECT_EQ(names(*devices[1]),
            (std::vector<std::string>{"Timeout", "Delay", "Interval", "Enable", "PingState", "PingTripTime"}));
  // The ping tags go in a Diagnostics group, not Settings, and PingState cannot be written.
  EXPECT_EQ(TagOf(*devices[1], "PingTripTime")->FullName(), "_System.Channels.B.Diagnostics.PingTripTime");
  EXPECT_TRUE(TagOf(*devices[1], "PingState")->GetOnlyForRead());
  EXPECT_EQ(names(*devices[2]),
            (std::vector<std::string>{"Timeout", "Delay", "Interval", "Enable", "Port", "InactivePeriod"}));
  // The clone keeps the device name and the same number of tags.
  auto clone = devices[0]->CloneSelf();
  EXPECT_EQ(clone->Name(), "_System.Channels.A");
  EXPECT_EQ(clone->Tags().Count(), devices[0]->Tags().Count());
  devices.clear();
  channels->Clear();
}

// Writes to the common settings of an SNMP channel reach both the channel and the tag; a write
// that fails leaves both unchanged.
TEST_F(ChannelDevicesTest, SettingsWritesReachTheChannelAndOthersFail) {
  TSNMPChannel channel;
  channel.SetName("Агент");
  channel.Start();  // the current copy of the settings is what a running system uses
  channel.Stop();
  AppState().SetRunning(true);
  auto device = Make(channel);
  ASSERT_NE(device, nullptr);

  // 2000 shows up in the channel accessor and in the tag's raw value alike.
  EXPECT_EQ(Write(*device, "Timeout", Value(uint32_t(2000))), S_OK);
  EXPECT_EQ(channel.Timeout(), 2000u);
  EXPECT_EQ(TagOf(*device, "Timeout")->GetRawValue().AsInt64(), 2000);
  EXPECT_EQ(Write(*device, "Delay", Value("15")), S_OK) << "text converts to the tag's type";
  EXPECT_EQ(channel.Delay(), 15u);
  EXPECT_EQ(Write(*device, "Interval", Value(int32_t(7))), S_OK);
  EXPECT_EQ(channel.Interval(), 7u);

  // A value that does not convert changes nothing and fails.
  EXPECT_EQ(Write(*device, "Timeout", Value("soon")), E_FAIL);
  EXPECT_EQ(channel.Timeout(), 2000u);
  EXPECT_EQ(TagOf(*device, "Timeout")->GetRawValue().AsInt64(), 2000);
  // A negative number does not fit the unsigned setting, so it fails as well and the time-out
  // stays 2000.
  EXPECT_EQ(Write(*device, "Timeout", Value(int32_t(-5))), E_FAIL);
  EXPECT_EQ(channel.Timeout(), 2000u);

  // Enable false: every device on the channel gets its Enable tag written false.
  std::vector<bool> told;
  // The hook stands in for enabling or disabling the channel's devices; it checks that it is
  // called for this channel and records each value it is given.
  ChannelHooks().EnableDevices = [&](TChannel& c, bool enable) {
    EXPECT_EQ(&c, &channel);
    told.push_back(enable);
  };
  // Writing Enable false switches the channel's EnableDevices off and calls the hook once, with
  // false.
  EXPECT_EQ(Write(*device, "Enable", Value(false)), S_OK);
  EXPECT_FALSE(channel.EnableDevices());
  EXPECT_EQ(told, std::vector<bool>{false});
}

// The COM tag takes only names of serial devices; a refused name leaves both the channel's port
// and the tag's value at the last accepted name.
TEST_F(ChannelDevicesTest, SerialPortWritesMustNameASerialDevice) {
  TSerialChannel channel;
  channel.SetName("Линия");
  auto device = Make(channel);
  ASSERT_NE(device, nullptr);
  // Accepted are COM with a nonzero number, /dev/ttyUSB and /dev/ttyS names, and entries under
  // /dev/serial/by-id and /dev/serial/by-path; refused are other paths, any path holding "..", the
  // bare directory, COM with no number or with 0, lower-case com, text after the number and the
  // empty string.
  struct {
    const char* Port;
    bool Taken;
  } cases[] = {
      {"COM7", true},
      {"/dev/ttyUSB3", true},
      {"/dev/ttyS0", true},
      {"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", true},
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", true},
      {"/etc/passwd", false},
      {"/dev/sda", false},
      {"/dev/tty/../sda", false},
      {"/dev/ttyS0/../../etc/shadow", false},
      {"/dev/serial/by-id/../../sda", false},
      {"/dev/serial/by-id", false},
      {"COM", false},
      {"COM0", false},
      {"COM1; reboot", false},
      {"com1", false},
      {"", false},
  };
  // expected starts at the channel's default port and follows each accepted write, so a refusal is
  // checked against the last accepted name, not against the default.
  std::string expected = channel.PortName();
  for (const auto& c : cases) {
    EXPECT_EQ(Write(*device, "COM", Value(c.Port)), c.Taken ? S_OK : E_FAIL) << c.Port;
    if (c.Taken) expected = c.Port;
    EXPECT_EQ(channel.PortName(), expected) << c.Port;
    EXPECT_EQ(TagOf(*device, "COM")->GetRawValue().AsString(), expected) << c.Port;
  }
  // After the port checks, line settings written through their tags reach the channel in the same
  // way.
  EXPECT_EQ(Write(*device, "BaudRate", Value(uint32_t(19200))), S_OK);
  EXPECT_EQ(channel.BaudRate(), 19200u);
  EXPECT_EQ(Write(*device, "Parity", Value(uint8_t(2))), S_OK);
  EXPECT_EQ(channel.Parity(), 2);
  EXPECT_EQ(Write(*device, "DSREnable", Value(true)), S_OK);
  EXPECT_TRUE(channel.DSREnable());
  EXPECT_EQ(Write(*device, "EnableDisconnect", Value(true)), S_OK);
  EXPECT_TRUE(channel.EnableDisconnect());
}

// The Host tag accepts host names, IPv4 and IPv6 addresses, and refuses empty text, spaces,
// semicolons and anything carrying a scheme or a prefix.
TEST_F(ChannelDevicesTest, TcpClientHostMustBeAHostAndPingShowsUnanswered) {
  TEthernetChannel plain;
  plain.SetName("Без пинга");
  auto without = Make(plain);
  EXPECT_EQ(without->Groups().Count(), 1) << "no Diagnostics group without Ping";

  TEthernetChannel channel;
  channel.SetName("Клиент");
  channel.SetPing(true);
  channel.SetHost("10.0.0.1");
  auto device = Make(channel);
  ASSERT_NE(device, nullptr);
  // Each accepted host replaces the previous one, so after this loop the host is "::1".
  for (const char* host : {"plc-7.plant.local", "192.168.1.20", "::1"}) {
    EXPECT_EQ(Write(*device, "Host", Value(host)), S_OK) << host;
    EXPECT_EQ(channel.Host(), host);
  }
  // Each refused host fails and leaves the "::1" set by the loop above.
  for (const char* host : {"", "host name", "plc;reboot", "unix:/tmp/x", "http://plc/"}) {
    EXPECT_EQ(Write(*device, "Host", Value(host)), E_FAIL) << host;
    EXPECT_EQ(channel.Host(), "::1");
  }
  EXPECT_EQ(Write(*device, "Port", Value(uint16_t(5020))), S_OK);
  EXPECT_EQ(channel.Port(), 5020);
  EXPECT_EQ(Write(*device, "InactiveTime", Value(uint32_t(30))), S_OK);
  EXPECT_EQ(channel.InactiveTime(), 30u);
  // The ReconectPeriod tag writes the channel's ReconnectPeriod.
  EXPECT_EQ(Write(*device, "ReconectPeriod", Value(uint32_t(1000))), S_OK);
  EXPECT_EQ(channel.ReconnectPeriod(), 1000u);

  // The host does not answer (the channel never pinged): trip time Null, quality 64.
  device->ProcessQueue();
  TTag* trip = TagOf(*device, "PingTripTime");
  ASSERT_NE(trip, nullptr);
  EXPECT_TRUE(trip->GetRawValue().IsNull());
  EXPECT_EQ(trip->GetQuality(), QualityUncertain);
  EXPECT_FALSE(TagOf(*device, "PingState")->GetRawValue().AsBoolean());
}

// On the TCP server device Port applies, while InactivePeriod is shown as a tag but refused,
// leaving the channel's inactivity as it was.
TEST_F(ChannelDevicesTest, WritesTheDeviceDoesNotApplyFail) {
  TEthernetServerChannel channel;
  channel.SetName("Сервер");
  auto device = Make(channel);
  EXPECT_EQ(Write(*device, "Port", Value(uint16_t(6000))), S_OK);
  EXPECT_EQ(channel.Port(), 6000);
  const uint32_t before = channel.InactiveTime();
  EXPECT_EQ(Write(*device, "InactivePeriod", Value(uint32_t(99))), E_FAIL);
  EXPECT_EQ(channel.InactiveTime(), before);

  // A write task that was cancelled meanwhile is dropped unwritten.
  TTag* port = TagOf(*device, "Port");
  port->SetWriteValue(Value(uint16_t(7000)));
  TDeviceWriteTaskPtr task = device->CreateWriteTask();
  task->AddTag(port, 0);
  task->Cancel();
  {
    TWriteLockGuard lock;
    device->AddWriteTask(task);
  }
  // After one pass the cancelled task is Ready and the port is still 6000, not 7000.
  device->ProcessQueue();
  EXPECT_TRUE(task->Ready());
  EXPECT_EQ(channel.Port(), 6000);

  // Stopping answers what is still queued.
  TDeviceWriteTaskPtr pending = device->CreateWriteTask();
  pending->AddTag(port, 0);
  {
    TWriteLockGuard lock;
    device->AddWriteTask(pending);
  }
  device->Stop();
  EXPECT_TRUE(pending->Ready());
  EXPECT_EQ(pending->GetWriteTask(0).Error, E_FAIL);
}

}  // namespace
}  // namespace zorvu
