// The service-control device in the polling engine against zorvu-systemd-mock on a private
// dbus-daemon bus: Run, Stop and Restart through the pending states, a unit stuck pending,
// a unit systemd does not know, a refused call, a name with shell characters, and the
// manager killed and started again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "drivers/equipment/service/ServiceThread.h"
#include "model/Quality.h"
#include "tests/conformance/ConformanceRig.h"
#include "tests/integration/equipment/ServiceBus.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu {
namespace {

using conformance::TEngine;
using test::Eventually;

constexpr int kPendingMs = 300;

// The service name is spliced into the servicename attribute exactly as given, with no escaping,
// so a name holding shell characters reaches the device unchanged. The device polls every 100 ms.
std::string ConfigXml(const std::string& AServiceName) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels/><groups/><devices>"
         "<device type=\"service\" name=\"Svc\" servicename=\"" +
         AServiceName + "\" period=\"100\"/></devices></root>\n";
}

class ServiceDeviceBusTest : public ::testing::Test {
 protected:
  // This runs before any test body, and so before StartEngine creates the engine. The engine
  // therefore finds DBUS_SYSTEM_BUS_ADDRESS already pointing at the private bus and never reaches
  // the real system bus.
  void SetUp() override {
    ASSERT_TRUE(Bus.Ready()) << "dbus-daemon or the mock did not start";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", Bus.Address().c_str(), 1);
  }
  // The capture and engine are released in the reverse of the order StartEngine made them. The
  // address is unset only once the engine is gone.
  void TearDown() override {
    Log.reset();
    Engine.reset();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  // The capture is made after the engine exists but before Start, so messages logged during
  // startup are caught.
  void StartEngine(const std::string& AServiceName) {
    Engine = std::make_unique<TEngine>(ConfigXml(AServiceName), nullptr);
    Log = std::make_unique<test::TLogCapture>();  // on the engine's runtime
    Engine->Start();
  }
  TTag* Tag(const std::string& AName) const { return Engine->Tag("Svc", AName); }
  bool Shows(uint16_t AQuality) const {
    return Eventually([&] { return Tag("State")->GetQuality() == AQuality; }, std::chrono::seconds(10));
  }
  // Both quality and value must match. A state tag whose quality is not good does not count,
  // whatever value it still holds.
  bool Running(bool AValue) const {
    return Eventually([&] {
      return Tag("State")->GetQuality() == QualityGood && Tag("State")->GetValue().AsBoolean() == AValue;
    }, std::chrono::seconds(10));
  }
  // Writes true to the named command tag and waits up to 10 s for the task. Returns the error of
  // its first item.
  HRESULT Command(const std::string& ATag) {
    auto task = Engine->Write("Svc", ATag, Value(true));
    EXPECT_TRUE(Eventually([&] { return task->Ready(); }, std::chrono::seconds(10)));
    return task->GetWriteTask(0).Error;
  }
  // Read once, without waiting, so callers check it only after Shows or Running has settled the
  // state.
  bool Connected() const { return Engine->SystemTag("Svc", "Connected")->GetValue().AsBoolean(); }

  // As a member, it is built before SetUp runs, so Ready can be checked there.
  test::TServiceBus Bus{kPendingMs};
  std::unique_ptr<TEngine> Engine;
  std::unique_ptr<test::TLogCapture> Log;
};

TEST_F(ServiceDeviceBusTest, RunStopAndRestartGoThroughThePendingStates) {
  StartEngine("slow");
  ASSERT_TRUE(Running(false));
  EXPECT_TRUE(Connected());
  EXPECT_EQ(Tag("Name")->GetValue().AsString(), "slow");
  // Stop leaves the unit down, so the first Restart meets a stopped unit and the second a running
  // one. Only after Stop is the unit expected not to run.
  for (const char* command : {"Run", "Stop", "Restart", "Restart"}) {
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(Command(command), S_OK) << command;
    // The answer comes once the unit has left "activating"/"deactivating".
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(kPendingMs)) << command;
    EXPECT_TRUE(Running(std::string(command) != "Stop")) << command;
    EXPECT_EQ(Tag("CmdError")->GetValue().AsString(), "");
  }
  // Restart of a stopped unit only starts it; of a running one it stops, then starts.
  std::vector<std::string> jobs;
  // rfind(..., 0) == 0 is a prefix test. It keeps only StartUnit and StopUnit lines and drops
  // every other call the mock records.
  std::istringstream journal(Bus.Journal());
  for (std::string line; std::getline(journal, line);)
    if (line.rfind("StartUnit", 0) == 0 || line.rfind("StopUnit", 0) == 0) jobs.push_back(line);
  // Four commands give five jobs: Run 1, Stop 1, Restart of a stopped unit 1, Restart of a running
  // unit 2.
  const std::vector<std::string> expected{"StartUnit slow.service replace", "StopUnit slow.service replace",
                                          "StartUnit slow.service replace", "StopUnit slow.service replace",
                                          "StartUnit slow.service replace"};
  EXPECT_EQ(jobs, expected);
  EXPECT_TRUE(Log->WaitFor("Останов службы slow.service"));
  EXPECT_TRUE(Log->WaitFor("Запуск службы slow.service"));
}

TEST_F(ServiceDeviceBusTest, AStuckUnitHitsTheBound) {
  StartEngine("stuck");
  ASSERT_TRUE(Running(false));
  auto task = Engine->Write("Svc", "Run", Value(true));
  // Waits until the start job is at the mock, so the clock jump lands while the command is already
  // pending.
  ASSERT_TRUE(Eventually([&] { return Bus.Journal().find("StartUnit stuck.service") != std::string::npos; }));
  // Moves the engine's clock past the pending bound instead of waiting that long in real time.
  Engine->JumpClock(SERVICE_PENDING_LIMIT_MS);
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }, std::chrono::seconds(10)));
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  // CmdError names the state the unit was stuck in.
  EXPECT_NE(Tag("CmdError")->GetValue().AsString().find("activating"), std::string::npos)
      << Tag("CmdError")->GetValue().AsString();
}

TEST_F(ServiceDeviceBusTest, AUnitSystemdDoesNotKnowGives12) {
  StartEngine("absent");
  ASSERT_TRUE(Shows(QualityDeviceFailure));
  EXPECT_FALSE(Connected());
  EXPECT_NE(Tag("Error")->GetValue().AsString(), "");
  EXPECT_EQ(Command("Run"), E_FAIL);
  // The refused command sent no StartUnit at all.
  EXPECT_EQ(Bus.Journal().find("StartUnit"), std::string::npos);
}

TEST_F(ServiceDeviceBusTest, ARefusedCallShowsItsError) {
  StartEngine("denied");
  ASSERT_TRUE(Running(false));
  EXPECT_EQ(Command("Run"), E_FAIL);
  // The manager's refusal text is copied into CmdError as it stands. The log carries the same text
  // prefixed with the unit.
  EXPECT_EQ(Tag("CmdError")->GetValue().AsString(), "Access denied");
  EXPECT_TRUE(Log->WaitFor("denied.service: Access denied"));
}

TEST_F(ServiceDeviceBusTest, ANameWithShellCharactersIsRefused) {
  StartEngine("slow;touch /tmp/zorvu-pwned");
  ASSERT_TRUE(Shows(QualityDeviceFailure));
  EXPECT_FALSE(Connected());
  EXPECT_EQ(Command("Run"), E_FAIL);
  EXPECT_TRUE(Log->WaitFor("недопустимое имя службы"));
  // An empty journal means not even a lookup of the unit reached the mock.
  EXPECT_EQ(Bus.Journal(), "") << "nothing reached the manager";
}

TEST_F(ServiceDeviceBusTest, AManagerGoneGives8AndBackBringsTheState) {
  StartEngine("slow");
  ASSERT_TRUE(Running(false));
  Bus.KillMock();
  // A manager that is gone gives QualityNotConnected, not the device failure of an unknown unit.
  ASSERT_TRUE(Shows(QualityNotConnected));
  EXPECT_FALSE(Connected());
  EXPECT_EQ(Command("Run"), E_FAIL);
  ASSERT_TRUE(Bus.StartMock());
  EXPECT_TRUE(Running(false));
  // Connected is waited for, not read once, since it may turn true after the state is read again.
  EXPECT_TRUE(Eventually([&] { return Connected(); }));
}

}  // namespace
}  // namespace zorvu
