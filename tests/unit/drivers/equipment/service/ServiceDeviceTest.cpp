// The service-control device through its poll step with a scripted service manager: unit
// names, where a state query stops and what the tags show, commands and their answers, the
// bound on a pending unit, and a device destroyed while its worker waits.
#include <gtest/gtest.h>

#include <atomic>
#include <pugixml.hpp>

#include "drivers/equipment/service/ServiceDevice.h"
#include "model/ConfigTree.h"
#include "model/Quality.h"
#include "tests/support/Eventually.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

// Accepted names come back with .service appended unless they already end in a suffix such as
// .service or .timer; a dot elsewhere, as in app.v2, is no suffix. Spaces, shell characters,
// slashes, line breaks, non-ASCII letters and the empty name are refused.
TEST(ServiceUnitName, PlainNamesOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"nginx", "nginx.service"},
      {"getty@tty1", "getty@tty1.service"},
      {"backup.timer", "backup.timer"},
      {"zorvu.service", "zorvu.service"},
      {"app.v2", "app.v2.service"},
      {"dev-disk-by\\x2duuid:x_y", "dev-disk-by\\x2duuid:x_y.service"},
      {"", nullptr},
      {"a b", nullptr},
      {"x;reboot", nullptr},
      {"$(id)", nullptr},
      {"`id`", nullptr},
      {"a|b", nullptr},
      {"a&b", nullptr},
      {"../etc/passwd", nullptr},
      {"a\nb", nullptr},
      {"имя", nullptr},
  };
  for (const auto& [name, unit] : cases) {
    const auto got = ServiceUnitName(name);
    if (unit)
      EXPECT_EQ(got, std::optional<std::string>(unit)) << name;
    else
      EXPECT_FALSE(got) << name;
  }
  // 247 characters plus the 8-character .service make 255, the longest accepted; 248 characters
  // are refused.
  EXPECT_TRUE(ServiceUnitName(std::string(247, 'a')));
  EXPECT_FALSE(ServiceUnitName(std::string(248, 'a'))) << "longer than a unit name with its suffix";
}

// A manager whose answers the test sets; it counts what it was asked.
struct TScript {
  // These fields are atomic because the device's worker thread reads and counts through the
  // manager while the test thread sets and reads them.
  std::atomic<int> Stage{static_cast<int>(TUnitQueryStage::Ok)};
  std::atomic<bool> Running{false};
  std::atomic<bool> Pending{false};
  std::atomic<bool> Deny{false};
  // Counts of QueryUnit, StartUnit and StopUnit calls, which tests read to prove what was or was
  // not asked.
  std::atomic<int> Queries{0}, Starts{0}, Stops{0};
};

class TFakeManager : public IServiceManager {
 public:
  // The script is shared so the test can keep reading it after the device owns the manager.
  explicit TFakeManager(std::shared_ptr<TScript> AScript) : FScript(std::move(AScript)) {}
  TUnitState QueryUnit(const std::string&) override {
    ++FScript->Queries;
    TUnitState state;
    state.Stage = static_cast<TUnitQueryStage>(FScript->Stage.load());
    state.LoadState = "loaded";
    // Pending wins over Running, so a pending unit reads as activating whatever Running holds.
    state.ActiveState = FScript->Pending ? "activating" : FScript->Running ? "active" : "inactive";
    // The error text is set only when the query stops short of Ok.
    if (state.Stage != TUnitQueryStage::Ok) state.Error = "сбой опроса";
    return state;
  }
  bool StartUnit(const std::string&, std::string& AError) override {
    ++FScript->Starts;
    // A denied call fills the error text and leaves Running as it was.
    if (FScript->Deny) AError = "Access denied";
    else FScript->Running = true;
    return !FScript->Deny;
  }
  bool StopUnit(const std::string&, std::string& AError) override {
    ++FScript->Stops;
    if (FScript->Deny) AError = "Access denied";
    else FScript->Running = false;
    return !FScript->Deny;
  }

 private:
  std::shared_ptr<TScript> FScript;
};

class ServiceDeviceTest : public ::testing::Test {
 protected:
  // Each call builds a new device, and the fake manager is set before Start so every query goes to
  // the script.
  void Start(const std::string& AName = "pump") {
    Device = MakeDevice<TServiceDevice>();
    Device->SetName("Svc");
    Device->SetServiceName(AName);
    Device->SetPeriod(1000);
    Device->SetServiceManager(std::make_unique<TFakeManager>(Script));
    Device->Start(false);
  }
  void Step() {
    Device->ProcessSystemTags();
    Device->ProcessQueue();
  }
  // User tags are searched before system tags; an unknown name gives nullptr.
  TTag* Tag(const std::string& AName) const {
    for (auto* list : {&Device->Tags(), &Device->SystemTags()})
      for (int i = 0; i < list->Count(); ++i)
        if (list->GetItem(i)->Name() == AName) return list->GetItem(i);
    return nullptr;
  }
  // Each task holds a single tag at index 0, which Answer reads back.
  TDeviceWriteTaskPtr Write(const std::string& AName, const Value& AValue) {
    auto task = Device->CreateWriteTask();
    Tag(AName)->SetWriteValue(AValue);
    task->AddTag(Tag(AName), 0);
    Device->AddWriteTask(task);
    return task;
  }
  // Steps until the task is answered (the worker runs on its own thread).
  HRESULT Answer(const TDeviceWriteTaskPtr& ATask) {
    // Each try steps the device so its queue can take the worker's result before Ready is checked.
    EXPECT_TRUE(test::Eventually([&] {
      Step();
      return ATask->Ready();
    })) << "no answer";
    return ATask->GetWriteTask(0).Error;
  }
  bool Logged(const std::string& AText) const { return Fixture.Log->Has(AText); }

  test::TTagFixture Fixture;
  std::shared_ptr<TScript> Script = std::make_shared<TScript>();
  std::unique_ptr<TServiceDevice> Device;
};

TEST_F(ServiceDeviceTest, TheQueryShowsWhereItStopped) {
  struct TCase {
    TUnitQueryStage Stage;
    bool Running;
    uint16_t Quality;
    bool Connected;
  };
  // Each stage where the query stops maps to a quality: no manager means not connected, no unit a
  // device failure, and no status a sensor failure while still connected; only Ok reports the
  // running state.
  const TCase cases[] = {
      {TUnitQueryStage::Manager, false, QualityNotConnected, false},
      {TUnitQueryStage::Unit, false, QualityDeviceFailure, false},
      {TUnitQueryStage::Status, false, QualitySensorFailure, true},
      {TUnitQueryStage::Ok, true, QualityGood, true},
      {TUnitQueryStage::Ok, false, QualityGood, true},
  };
  Start();
  // Before any query the state is uncertain, while Name already shows the configured service name.
  EXPECT_EQ(Tag("State")->GetQuality(), QualityUncertain) << "before the first query";
  EXPECT_EQ(Tag("Name")->GetValue().AsString(), "pump");
  for (const TCase& c : cases) {
    Script->Stage = static_cast<int>(c.Stage);
    Script->Running = c.Running;
    // Zeroing the last poll time makes the next step query at once.
    Device->SetLastPollTime(0);
    Step();
    EXPECT_EQ(Tag("State")->GetQuality(), c.Quality) << static_cast<int>(c.Stage);
    EXPECT_EQ(Tag("Connected")->GetValue().AsBoolean(), c.Connected) << static_cast<int>(c.Stage);
    EXPECT_EQ(Tag("Error")->GetValue().AsString(), c.Stage == TUnitQueryStage::Ok ? "" : "сбой опроса");
    if (c.Stage == TUnitQueryStage::Ok) {
      EXPECT_EQ(Tag("State")->GetValue().AsBoolean(), c.Running);
    }
  }
  // The next query waits for the period.
  const int queries = Script->Queries;
  Step();
  EXPECT_EQ(Script->Queries, queries);
  // Advancing by the 1000 ms period makes exactly one more query due.
  Fixture.Clock->Advance(1000);
  Step();
  EXPECT_EQ(Script->Queries, queries + 1);
}

TEST_F(ServiceDeviceTest, CommandsAnswerWithTheirOutcome) {
  Start();
  // The first step queries the unit, so the device is connected before the command.
  Step();
  EXPECT_EQ(Answer(Write("Run", Value(true))), S_OK);
  EXPECT_EQ(Script->Starts, 1);
  EXPECT_TRUE(Logged("Запуск службы pump.service"));
  // The state is asked again at once after a command.
  Step();
  EXPECT_TRUE(Tag("State")->GetValue().AsBoolean());
  // After the command, Run's write value is back to false.
  EXPECT_EQ(Tag("Run")->GetWriteValue().AsBoolean(), false);

  // Restart of a running unit stops and starts it; Run of a running one changes nothing.
  EXPECT_EQ(Answer(Write("Restart", Value(true))), S_OK);
  EXPECT_EQ(Script->Stops, 1);
  EXPECT_EQ(Script->Starts, 2);
  // Run of a running unit answers S_OK without calling StartUnit.
  EXPECT_EQ(Answer(Write("Run", Value(true))), S_OK);
  EXPECT_EQ(Script->Starts, 2);

  // A false is no command; a refused call fails with the manager's text.
  EXPECT_EQ(Answer(Write("Stop", Value(false))), E_FAIL);
  EXPECT_EQ(Script->Stops, 1);
  Script->Deny = true;
  EXPECT_EQ(Answer(Write("Stop", Value(true))), E_FAIL);
  // A refused call puts the manager's text in CmdError, and the log line starts with the unit
  // name.
  EXPECT_EQ(Tag("CmdError")->GetValue().AsString(), "Access denied");
  EXPECT_TRUE(Logged("pump.service: Access denied"));
  Script->Deny = false;
  EXPECT_EQ(Answer(Write("Stop", Value(true))), S_OK);
  // The next successful command clears CmdError.
  EXPECT_EQ(Tag("CmdError")->GetValue().AsString(), "");

  // Not connected: refused at once, nothing sent.
  Script->Stage = static_cast<int>(TUnitQueryStage::Unit);
  // With the query stopping at the unit stage the device is not connected, so Run is refused
  // without a StartUnit call.
  Device->SetLastPollTime(0);
  Step();
  EXPECT_EQ(Answer(Write("Run", Value(true))), E_FAIL);
  EXPECT_EQ(Script->Starts, 2);
}

TEST_F(ServiceDeviceTest, ARefusedNameIsNeverSent) {
  Start("pump; reboot");
  Step();
  // The name check fails before the manager is asked: no query, no start, and the device reports a
  // device failure.
  EXPECT_EQ(Tag("State")->GetQuality(), QualityDeviceFailure);
  EXPECT_FALSE(Tag("Connected")->GetValue().AsBoolean());
  EXPECT_NE(Tag("Error")->GetValue().AsString().find("недопустимое имя службы"), std::string::npos);
  EXPECT_EQ(Answer(Write("Run", Value(true))), E_FAIL);
  EXPECT_EQ(Script->Queries, 0);
  EXPECT_EQ(Script->Starts, 0);
}

TEST_F(ServiceDeviceTest, APendingUnitHitsTheBound) {
  Start();
  Step();
  // While the unit reads as activating, the worker neither starts it nor answers, and it keeps
  // querying, at least three times here.
  Script->Pending = true;
  auto task = Write("Run", Value(true));
  Step();
  ASSERT_TRUE(test::Eventually([&] { return Script->Queries >= 3; })) << "the worker waits";
  // The state query keeps away while the command runs.
  const int queries = Script->Queries;
  // Advancing the test clock by the bound fails the command; CmdError names the bound in seconds,
  // and StartUnit is never called.
  Fixture.Clock->Advance(SERVICE_PENDING_LIMIT_MS);
  EXPECT_EQ(Answer(task), E_FAIL);
  EXPECT_NE(Tag("CmdError")->GetValue().AsString().find("за 90 с"), std::string::npos)
      << Tag("CmdError")->GetValue().AsString();
  EXPECT_EQ(Script->Starts, 0);
  // Once the command ends, state queries go on, so the count grows past the one taken during the
  // wait.
  EXPECT_GT(Script->Queries, queries);
}

TEST_F(ServiceDeviceTest, DestroyedWhileItsWorkerWaits) {
  Start();
  Step();
  Script->Pending = true;
  Write("Restart", Value(true));
  Step();
  ASSERT_TRUE(test::Eventually([&] { return Script->Queries >= 3; }));
  // Stop and destruction must return within 2 s, even though the worker is still waiting on a
  // pending unit.
  const auto began = std::chrono::steady_clock::now();
  Device->Stop();
  Device.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
}

TEST_F(ServiceDeviceTest, SettingsRoundTrip) {
  pugi::xml_document doc;
  // The file lists two tags with names of its own; the device adds its service tags after them.
  doc.load_string(R"(<device type="service" name="S" servicename="backup" period="5000"><tags>
      <tag name="ИмяСлужбы" type="8" access="1"/><tag name="Работает" type="11" access="1"/></tags></device>)");
  auto device = MakeDevice<TServiceDevice>();
  device->LoadSettings(doc.first_child());
  EXPECT_EQ(device->ServiceName(), "backup");
  EXPECT_EQ(device->Period(), 5000u);
  // Seven tags: the two loaded ones at 0 and 1, Run at 2, and the rest after it, with the last one
  // in the first group.
  ASSERT_EQ(device->Tags().Count(), 7);
  EXPECT_EQ(device->Tags().GetItem(0)->Name(), "ИмяСлужбы");
  EXPECT_EQ(device->Tags().GetItem(1)->Name(), "Работает");
  EXPECT_EQ(device->Tags().GetItem(2)->Name(), "Run");
  EXPECT_EQ(device->Tags().GetItem(6)->Group(), device->Groups().GetItem(0));
  // The clone keeps the service name and the same seven tags in order.
  auto copy = device->CloneSelf();
  auto* service = static_cast<TServiceDevice*>(copy.get());
  EXPECT_EQ(service->ServiceName(), "backup");
  EXPECT_EQ(service->Tags().GetItem(1)->Name(), "Работает");
  EXPECT_EQ(service->Tags().Count(), 7);
}

TEST_F(ServiceDeviceTest, AServiceTagOfAnotherTypeKeepsItsOwnAndTheDeviceStarts) {
  // A hand edit (or an old import) left "Name" a word and "Run" text.
  pugi::xml_document doc;
  doc.load_string(R"(<device type="service" name="S" servicename="pump" period="5000"><tags>
      <tag name="Name" type="18" access="1"/><tag name="State" type="11" access="1"/>
      <tag name="Run" type="8"/></tags></device>)");
  Device = MakeDevice<TServiceDevice>();
  Device->LoadSettings(doc.first_child());
  // The loaded types of Name and Run are replaced by the device's own, text and boolean, and each
  // change is logged.
  EXPECT_EQ(Tag("Name")->GetvType(), varOleStr);
  EXPECT_EQ(Tag("Run")->GetvType(), varBoolean);
  EXPECT_TRUE(Logged("Тег \"Name\": тип"));
  EXPECT_TRUE(Logged("Тег \"Run\": тип"));
  Device->SetServiceManager(std::make_unique<TFakeManager>(Script));
  // Start does not throw on the corrected tags, and the state query then reaches good quality.
  ASSERT_NO_THROW(Device->Start(false));
  EXPECT_EQ(Tag("Name")->GetValue().AsString(), "pump");
  ASSERT_TRUE(test::Eventually([&] {
    Step();
    return Tag("State")->GetQuality() == QualityGood;
  }));
}

}  // namespace
}  // namespace zorvu
