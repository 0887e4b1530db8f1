// The host kinds in the engine, reading this computer: the built-in "_System" device's start
// facts, the host information device's values in their units and its link, and the service
// device's state query against the service manager's mock on a private bus.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "PathRig.h"
#include "tests/integration/equipment/ServiceBus.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu::conformance {
// Named, not anonymous: the folder compiles as unity groups, where file-local helpers would meet.
namespace host_path {

std::string HostTag(const std::string& AName, int AType, const std::string& AParam, const std::string& AExtra = "") {
  return "<tag name=\"" + AName + "\" type=\"" + std::to_string(AType) + "\" group=\"G\" access=\"1\" intname=\"" +
         AParam + "\" period=\"100\" " + AExtra + "/>";
}

class HostPath : public TPathRig {
 protected:
  void Start(const std::string& ADevices) {
    StartEngine("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels/><groups/><devices>" + ADevices +
                "</devices></root>\n");
  }
  bool Good(TTag* ATag) const {
    return ATag && Eventually([&] { return ATag->GetQuality() == 192 && !ATag->GetValue().IsNull(); });
  }
};

// "_System" counts the visible devices and names the configuration file at start; it has none
// of the polled devices' system tags.
TEST_F(HostPath, SystemDeviceKnowsItsConfiguration) {
  Start("<device type=\"simulation\" name=\"Sim\"><groups><group name=\"G\"/></groups><tags/></device>"
        "<device type=\"sysinfo\" name=\"Host\"><groups><group name=\"G\"/></groups><tags/></device>");
  TTag* count = Engine->Tag("_System", "DevicesCount");
  ASSERT_NE(count, nullptr);
  EXPECT_TRUE(Eventually([&] { return count->GetValue().AsInt64() == 2; })) << VarToStr(count->GetValue());
  const std::string full = Engine->Tag("_System", "FullProjectName")->GetValue().AsString();
  const std::string name = Engine->Tag("_System", "ProjectName")->GetValue().AsString();
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(full.substr(full.find_last_of('/') + 1), name);
  EXPECT_TRUE(std::ifstream(full).good()) << full;
  EXPECT_EQ(Engine->SystemTag("_System", "Enable"), nullptr);
  EXPECT_EQ(Engine->SystemTag("_System", "Connected"), nullptr);
}

// Each tag divides by its own unit; uptime is in seconds; a drive that is not there is 8;
// the device is connected and has no Enable.
TEST_F(HostPath, HostValuesInTheirUnits) {
  Start("<device type=\"sysinfo\" name=\"Host\" trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>" +
        HostTag("MiB", 21, "ОЗУ.TotalMemory", "unit=\"3\"") + HostTag("GiB", 21, "ОЗУ.TotalMemory", "unit=\"4\"") +
        HostTag("Bytes", 21, "ОЗУ.TotalMemory") + HostTag("Up", 21, "Windows.SystemUptime") +
        HostTag("Load", 8, "Процессор.CPULoad") +
        HostTag("Absent", 21, "Информация о диске.TotalSpace", "drive=\"/no/such/mount\"") + "</tags></device>");
  TTag* mib = Engine->Tag("Host", "MiB");
  TTag* gib = Engine->Tag("Host", "GiB");
  TTag* bytes = Engine->Tag("Host", "Bytes");
  ASSERT_TRUE(Good(mib) && Good(gib) && Good(bytes));
  EXPECT_EQ(mib->GetValue().AsInt64(), bytes->GetValue().AsInt64() / 1048576);
  EXPECT_EQ(gib->GetValue().AsInt64(), bytes->GetValue().AsInt64() / 1073741824);
  TTag* up = Engine->Tag("Host", "Up");
  ASSERT_TRUE(Good(up));
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  EXPECT_NEAR(static_cast<double>(up->GetValue().AsInt64()), uptime, 5);
  TTag* load = Engine->Tag("Host", "Load");
  ASSERT_TRUE(Good(load));
  const std::string text = load->GetValue().AsString();
  EXPECT_TRUE(!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) << text;
  TTag* absent = Engine->Tag("Host", "Absent");
  EXPECT_TRUE(Eventually([&] { return absent->GetQuality() == 8 && absent->GetValue().IsNull(); }));
  EXPECT_TRUE(TDevice::TagBool(Engine->SystemTag("Host", "Connected")));
  EXPECT_EQ(Engine->SystemTag("Host", "Enable"), nullptr);
  EXPECT_EQ(Engine->SystemTag("Host", "SentPackets"), nullptr);
}

// A unit the manager does not know: 12, not connected, the manager's text in "Error" and in
// the log. A known one is queried each period, and at once on "Poll".
TEST_F(HostPath, ServiceStateQueryShowsTheManagersAnswer) {
  test::TServiceBus bus;
  ASSERT_TRUE(bus.Ready()) << "dbus-daemon or the mock did not start";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
  Start("<device type=\"service\" name=\"Absent\" servicename=\"absent\" period=\"60000\"/>"
        "<device type=\"service\" name=\"Slow\" servicename=\"slow\" period=\"60000\"/>");
  TTag* state = Engine->Tag("Absent", "State");
  EXPECT_TRUE(Eventually([&] { return state->GetQuality() == 12; })) << state->GetQuality();
  EXPECT_FALSE(TDevice::TagBool(Engine->SystemTag("Absent", "Connected")));
  const std::string error = Engine->Tag("Absent", "Error")->GetValue().AsString();
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(Log->WaitFor("Устройство \"Absent\": " + error + "."));

  TTag* slow = Engine->Tag("Slow", "State");
  ASSERT_TRUE(Eventually([&] { return slow->GetQuality() == 192; }));
  EXPECT_FALSE(slow->GetValue().AsBoolean());
  EXPECT_TRUE(TDevice::TagBool(Engine->SystemTag("Slow", "Connected")));
  auto asked = [&] {
    const std::string journal = bus.Journal();
    size_t count = 0;
    for (size_t at = journal.find("slow.service"); at != std::string::npos; at = journal.find("slow.service", at + 1))
      ++count;
    return count;
  };
  const size_t before = asked();
  TTag* poll = Engine->SystemTag("Slow", "Poll");
  poll->SetWriteValue(Value(true));
  EXPECT_TRUE(Eventually([&] { return asked() > before; })) << "Poll asks the manager again";
  EXPECT_TRUE(Eventually([&] { return !TDevice::TagBool(poll); }));
  Engine->Stop();
  Engine.reset();
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// Run and Stop in one write: the commands run one after the other in the order Run, Stop,
// and each is answered.
TEST_F(HostPath, ServiceCommandsOfOneWriteRunInTurn) {
  test::TServiceBus bus(100);
  ASSERT_TRUE(bus.Ready()) << "dbus-daemon or the mock did not start";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
  Start("<device type=\"service\" name=\"Slow\" servicename=\"slow\" period=\"100\"/>");
  TTag* state = Engine->Tag("Slow", "State");
  ASSERT_TRUE(Eventually([&] { return state->GetQuality() == 192; }));
  TDevice* device = Engine->Device("Slow");
  auto task = device->CreateWriteTask();
  {
    TWriteLockGuard lock;
    device->AddWriteTask(task);
    for (const char* name : {"Stop", "Run"}) {
      TTag* tag = Engine->Tag("Slow", name);
      tag->SetWriteValue(Value(true));
      task->AddTag(tag, 0);
    }
  }
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }, std::chrono::seconds(10)));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_EQ(task->GetWriteTask(1).Error, S_OK);
  const std::string journal = bus.Journal();
  const size_t start = journal.find("StartUnit slow.service"), stop = journal.find("StopUnit slow.service");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(stop, std::string::npos);
  EXPECT_LT(start, stop) << journal;
  EXPECT_TRUE(Eventually([&] { return state->GetQuality() == 192 && !state->GetValue().AsBoolean(); }));
  Engine->Stop();
  Engine.reset();
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace zorvu::conformance
