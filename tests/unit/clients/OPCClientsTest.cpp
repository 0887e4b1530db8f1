// OPC client connections and the OPC DA client device without a server: the connection
// log, the write-operation queue, the connection list, the browse tree, the configuration
// and CSV round trips, and the device's write hand-over and connection loss.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "clients/OPCDAClientDevice.h"
#include "clients/OPCDAServerClient.h"
#include "clients/OPCServersConfig.h"
#include "clients/OpcServerList.h"
#include "platform/Registry.h"
#include "drivers/equipment/EquipmentDevices.h"
#include "foundation/SettingsUnit.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DeviceRequestLock.h"
#include "model/ImportCSVDevice.h"
#include "model/Quality.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu {
namespace {

using namespace test;

// A connection whose connected state the test sets; it never starts a worker.
class TStubConnection : public TOPCDAServerClient {
 public:
  // GetConnected() returns this flag, so a test can flip it to make the connection look lost or
  // refused without any server.
  bool Up = true;
  bool GetConnected() const override { return Up; }
  // Goes straight to TOPCServerClient::Start and skips the OPC DA class's own Start, so the queue
  // and device tests below run with no server behind the connection.
  bool Start() override { return TOPCServerClient::Start(); }
};

// Only whole lines equal to AText count. A log line that merely contains it, such as "AB" when
// looking for "A", adds nothing.
size_t CountLines(const std::vector<std::string>& ALines, const std::string& AText) {
  return static_cast<size_t>(std::count(ALines.begin(), ALines.end(), AText));
}

class OPCClientsTest : public ::testing::Test {
 protected:
  // Runs before each test. Fixture and Folder are built fresh per test, so every test starts with
  // its own clock, log and temporary folder.
  void SetUp() override { RegisterOPCClients(); }

  // Supplies the Clock that the log test advances and the Log whose Lines() the tests count.
  TTagFixture Fixture;
  testing::TTempFolder Folder;
};

TEST_F(OPCClientsTest, ConnectionLogDropsOnlyAnImmediateRepeat) {
  struct TStep {
    const char* Text;
    bool Force;
    uint64_t AdvanceMs;
    bool Logged;
  };
  // Expected running totals are 1,1,2,3,4,5,6,7,7. The second A comes 1000 ms after the first and
  // is dropped. The third comes 300000 ms after the logged one and passes. Differing neighbours
  // always pass. Two forced B both pass, and the plain B right after a forced one is dropped.
  const TStep steps[] = {
      {"A", false, 0, true},       {"A", false, 1000, false},  {"A", false, 299000, true},  // the window ran out
      {"B", false, 10, true},      {"A", false, 10, true},     {"B", false, 10, true},      // alternating texts
      {"B", true, 10, true},       {"B", true, 10, true},      {"B", false, 10, false},     // forced restarts it
  };
  TStubConnection connection;
  connection.SetName("Plant");
  size_t expected = 0;
  for (const TStep& step : steps) {
    // The clock moves before each AddLog, so AdvanceMs is the time since the previous step's call.
    Fixture.Clock->Advance(step.AdvanceMs);
    connection.AddLog(step.Text, step.Force);
    expected += step.Logged ? 1 : 0;
    const auto lines = Fixture.Log->Lines();
    // Both texts are summed because the expected count is a running total over every step,
    // whichever text it logged.
    EXPECT_EQ(CountLines(lines, "A") + CountLines(lines, "B"), expected) << step.Text << " +" << step.AdvanceMs;
  }
}

TEST_F(OPCClientsTest, SavedLogAlsoGoesToTheApplicationLogOnce) {
  // SaveOpcDa is a shared application setting. Turning it on makes AddLog also write to the
  // application log, which is why two "saved" lines are expected.
  AppSettings().SaveOpcDa.store(true);
  TStubConnection connection;
  connection.AddLog("saved");
  connection.AddLog("saved");
  // One record of the connection, one of the application; the repeat goes nowhere.
  EXPECT_EQ(CountLines(Fixture.Log->Lines(), "saved"), 2u);
  // Restored so later tests see the default. The EXPECT above is non-fatal, so this line still
  // runs when that check fails.
  AppSettings().SaveOpcDa.store(false);
}

TEST_F(OPCClientsTest, DelimiterOnLoading) {
  // Only a one-character delim is taken. A missing, empty or two-character value all give the
  // default ".".
  const std::pair<const char*, const char*> cases[] = {
      {R"(<server name="S"/>)", "."}, {R"(<server delim=""/>)", "."}, {R"(<server delim="::"/>)", "."},
      {R"(<server delim="/"/>)", "/"}};
  for (const auto& [xml, expected] : cases) {
    pugi::xml_document doc;
    // A fatal assertion inside the loop ends the whole test, so a later case is never checked
    // against a document that failed to parse.
    ASSERT_TRUE(doc.load_string(xml));
    TOPCDAServerClient connection;
    // first_child() is the <server> element itself, which is what LoadSettings reads its
    // attributes from.
    connection.LoadSettings(doc.first_child());
    EXPECT_EQ(connection.Delimiter(), expected) << xml;
  }
}

TEST_F(OPCClientsTest, WriteOperationQueue) {
  TStubConnection connection;
  connection.Start();
  // The tag outlives every task made below, because each task refers to it through a raw pointer.
  auto tag = std::make_unique<TSimpleTag>();
  auto makeTask = [&] {
    auto task = std::make_shared<TOPCWriteTask>();
    task->AddTag(tag.get(), 0);
    return task;
  };

  // Disconnected: finished failed at once, nothing queued.
  connection.Up = false;
  auto refused = makeTask();
  // Preset to S_OK, so the E_FAIL checked afterwards can only have come from the refused
  // AddWriteOperation.
  refused->GetWriteTask(0).Error = S_OK;
  connection.AddWriteOperation(refused);
  EXPECT_EQ(refused->TaskState(), otsFinished);
  EXPECT_EQ(refused->GetWriteTask(0).Error, E_FAIL);
  EXPECT_EQ(connection.OperationsCount(), 0u);

  // Three operations of two tasks: both finished failed, the queue empty.
  connection.Up = true;
  auto first = makeTask();
  auto second = makeTask();
  connection.AddWriteOperation(first);
  connection.AddWriteOperation(second);
  // The same task queued twice makes three operations from two tasks. OperationsCount counts
  // operations, not distinct tasks.
  connection.AddWriteOperation(first);
  EXPECT_EQ(first->TaskState(), otsActive);
  EXPECT_EQ(connection.OperationsCount(), 3u);
  // Reset to S_OK so the check below proves FinishAllOperations(true) writes E_FAIL. The task was
  // still active and unfinished at this point.
  first->GetWriteTask(0).Error = S_OK;
  connection.FinishAllOperations(true);
  EXPECT_EQ(connection.OperationsCount(), 0u);
  for (const auto& task : {first, second}) {
    EXPECT_EQ(task->TaskState(), otsFinished);
    EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
    // Finishing a task empties its tag list, whether it failed or not.
    EXPECT_TRUE(task->Tags().IsEmpty());
  }
  // A second call on the empty queue must neither fail nor touch the tasks already finished.
  connection.FinishAllOperations(true);  // empty: nothing happens

  // Not failed, nothing queued: the results stay, the tags go.
  auto done = makeTask();
  done->GetWriteTask(0).Error = S_OK;
  // With false, the entry's Error keeps the value set before the call. Only the tags are cleared
  // and the state set to finished.
  connection.FinishWriteTask(done.get(), false);
  EXPECT_EQ(done->GetWriteTask(0).Error, S_OK);
  EXPECT_TRUE(done->Tags().IsEmpty());
  EXPECT_EQ(done->TaskState(), otsFinished);

  // Stop finishes what is still queued as failed instead of dropping it unfinished.
  auto queued = makeTask();
  queued->GetWriteTask(0).Error = S_OK;
  connection.AddWriteOperation(queued);
  // Stop runs FinishAllOperations on whatever is still queued, which is why the task ends finished
  // with E_FAIL.
  connection.Stop();
  EXPECT_EQ(queued->TaskState(), otsFinished);
  EXPECT_EQ(queued->GetWriteTask(0).Error, E_FAIL);
}

TEST_F(OPCClientsTest, ServersList) {
  TOPCServersList list;
  auto add = [&](const std::string& AName) {
    auto server = std::make_unique<TOPCDAServerClient>();
    server->SetName(AName);
    TOPCServerClient* raw = server.get();
    list.Add(std::move(server));
    return raw;
  };
  TOPCServerClient* a = add("alpha");
  TOPCServerClient* b = add("Beta");
  // Out-of-range indexes on both sides give nullptr rather than an error.
  EXPECT_EQ(list.GetServer(-1), nullptr);
  EXPECT_EQ(list.GetServer(list.Count()), nullptr);
  std::string lower = a->GuidText();
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  // The GUID text is matched regardless of letter case, so the lower-cased form still finds the
  // connection.
  EXPECT_EQ(list.Find(lower), a);
  TOPCServerClient* station = add("Станция Ёлка");
  EXPECT_EQ(list.FindByName("BETA"), b);
  EXPECT_EQ(list.FindByName("gamma"), nullptr);
  // Case folding covers Cyrillic letters as well, including Ё against ё.
  EXPECT_EQ(list.FindByName("СТАНЦИЯ ёЛКА"), station) << "any letter case, as the connection dialog";
  // Е and Ё are distinct letters here, so replacing one with the other finds nothing.
  EXPECT_EQ(list.FindByName("станция елка"), nullptr);
  // Removed so the clone and the extraction below work on just alpha and Beta.
  list.Remove(station);

  // The clone keeps each connection's GUID but holds new objects, as the two checks below show.
  std::unique_ptr<TOPCServersList> copy = list.CloneSelf();
  ASSERT_EQ(copy->Count(), 2);
  EXPECT_EQ(copy->GetServer(1)->GuidText(), b->GuidText());
  EXPECT_NE(copy->GetServer(1), b);

  TOPCServersList target;
  const std::string guidA = a->GuidText(), guidB = b->GuidText();
  // ExtractTo moves the connections, leaving the source list empty. The raw pointers a and b are
  // not used after this, only their saved GUID texts.
  list.ExtractTo(target);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_NE(target.Find(guidA), nullptr);
  EXPECT_NE(target.Find(guidB), nullptr);
  target.Remove(target.Find(guidA));
  EXPECT_EQ(target.Find(guidA), nullptr);
  EXPECT_EQ(target.Count(), 1);
}

TEST_F(OPCClientsTest, LocalHostAndOtherHosts) {
  char name[256] = {};
  // The buffer is zero-filled and one byte is held back, so name stays terminated even when the
  // host name fills it.
  ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
  // The first 15 characters of the host name, in either case, must still count as the local
  // machine.
  std::string own = std::string(name).substr(0, 15);
  std::string upper = own;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const std::pair<std::string, bool> cases[] = {
      {"", true}, {"localhost", true}, {"LocalHost", true}, {own, true}, {upper, true},
      {std::string(name) + "-elsewhere", false}, {"plant-host-17", false}};
  for (const auto& [host, local] : cases) EXPECT_EQ(IsLocalHost(host), local) << host;
  CLSID clsid{};
  std::string description;
  try {
    // A non-local host makes GetServerClsid reach for that host's registry and throw EOpcClient
    // when it cannot connect.
    GetServerClsid("Some.Server.1", "plant-host-17", clsid, description);
    ADD_FAILURE() << "another host answered";
  } catch (const EOpcClient& e) {
    EXPECT_STREQ(e.what(), "Could not connect to registry on plant-host-17");
  }
  // Points the registry at empty temporary folders, so the local lookup below finds no ProgID and
  // throws "Cannot find server".
  SetRegistryFolders(Folder.Path() + "/machine", Folder.Path() + "/user");
  try {
    GetServerClsid("Not.Registered.1", "", clsid, description);
    ADD_FAILURE() << "an unknown ProgID was found";
  } catch (const EOpcClient& e) {
    EXPECT_STREQ(e.what(), "Cannot find server Not.Registered.1");
  }
}

TEST_F(OPCClientsTest, BrowseTreePath) {
  TOPCItemsGroup top("A", ".", nullptr);
  TOPCItemsGroup* child = top.AddGroup(std::make_unique<TOPCItemsGroup>("B", ".", &top));
  // FullPath joins the parent's name, the delimiter given to the constructor and the child's name.
  EXPECT_EQ(child->FullPath(), "A.B");
  EXPECT_EQ(top.GetGroupByBrowseId("B"), child);
  // Browse IDs are matched case-sensitively, unlike connection names in the list.
  EXPECT_EQ(top.GetGroupByBrowseId("b"), nullptr);
}

// A configuration with one connection and one OPC DA client device.
class OPCDADeviceConfigTest : public OPCClientsTest {
 protected:
  void SetUp() override {
    OPCClientsTest::SetUp();
    RegisterEquipmentDevices();
    Config = std::make_unique<TConfiguration>();
    // Makes this configuration the current one. TearDown clears it before the Config member is
    // destroyed, so no global pointer outlives it.
    SetConfiguration(Config.get());
  }
  void TearDown() override { SetConfiguration(nullptr); }
  void Load(const std::string& AXml) {
    const std::string path = Folder.Path() + "/plant.cfx";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // LoadConfig reads it.
    std::ofstream(path) << AXml;
    Config->LoadConfig(path);
    // A fatal assertion in this helper returns only from Load. The calling test then goes on,
    // usually failing at its next ASSERT.
    ASSERT_TRUE(Config->Loaded()) << Config->ErrorMessage();
  }
  // Returns the first OPC DA client device in list order. In PLANT that is "D", which comes before
  // "Orphan".
  TOPCDAClientDevice* Device() {
    TDevicesList& devices = Config->DevicesList();
    for (int i = 0; i < devices.Count(); ++i)
      if (auto* device = dynamic_cast<TOPCDAClientDevice*>(devices.GetDevice(i))) return device;
    return nullptr;
  }
  TOPCServersList& Servers() { return dynamic_cast<TOPCServersConfig*>(ConfigOpcServersOf(Config.get()))->List(); }

  std::unique_ptr<TConfiguration> Config;
};

constexpr const char* PLANT = R"(<?xml version="1.0" encoding="UTF-8"?>
<root><opcdaservers><server name="Remote" host="" desc="other" delim="/" progid="Other.Server.1" synconly="true"/>
<server name="Unused" progid="X.Y.1"/></opcdaservers><groups/><devices>
<device type="opcdaserver" name="D" opcname="Remote" updaterate="500" deadband="1.5">
<groups><group name="A" updaterate="1000" deadband="0" active="true"/><group name="B" parent="A" updaterate="250" deadband="0.5"/></groups>
<tags><tag name="T1" type="5" group="A" itemid="Dev.T1"/><tag name="T2" group="A.B" itemid="Dev.T2"/>
<tag name="Lost" type="5" group="Nowhere" itemid="X"/></tags></device>
<device type="opcdaserver" name="Orphan" opcname="Missing"><groups/><tags/></device>
</devices></root>)";

TEST_F(OPCDADeviceConfigTest, LoadsSavesAndLoadsAgain) {
  Load(PLANT);
  ASSERT_EQ(Servers().Count(), 2);
  auto* remote = dynamic_cast<TOPCDAServerClient*>(Servers().FindByName("Remote"));
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->ProgID(), "Other.Server.1");
  EXPECT_TRUE(remote->UseSyncOnly());
  EXPECT_EQ(remote->Delimiter(), "/");
  TOPCDAClientDevice* device = Device();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->DeviceType(), dtOPCDAServer);
  // The device stores the connection's GUID, resolved at load time from opcname "Remote".
  EXPECT_EQ(device->OPCServerID(), remote->GuidText());
  EXPECT_EQ(device->DefUpdateRate(), 500u);
  EXPECT_EQ(device->Deadband(), 1.5);
  EXPECT_EQ(device->Tags().Count(), 2);  // the tag of a missing group is not loaded
  auto* a = dynamic_cast<TOPCDAClientGroup*>(device->Groups().GetItem(device->Groups().FindGroupByFullName("A")));
  auto* b = dynamic_cast<TOPCDAClientGroup*>(device->Groups().GetItem(device->Groups().FindGroupByFullName("A.B")));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->Active());
  EXPECT_FALSE(b->Active());  // no "active": false, while a new group is active
  // A group built with true is active, in contrast with B, which was loaded without the attribute.
  EXPECT_TRUE(TOPCDAClientGroup(true).Active());
  auto* t2 = dynamic_cast<TOPCDAClientTag*>(device->Tags().GetItem(1));
  EXPECT_EQ(t2->GetvType(), 0);  // no "type": 0
  EXPECT_EQ(t2->ItemID(), "Dev.T2");
  // T2 carries no rate of its own in the XML. Its 250 matches its group A.B.
  EXPECT_EQ(t2->UpdateRate(), 250u);

  const std::string saved = Folder.Path() + "/saved.cfx";
  Config->SaveConfig(saved);
  // The saved text is written back through Load into the same Config. The ifstream temporary lives
  // until the end of this statement.
  Load(std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(saved)), {}));
  ASSERT_EQ(Servers().Count(), 2);
  EXPECT_EQ(dynamic_cast<TOPCDAServerClient*>(Servers().FindByName("Remote"))->ProgID(), "Other.Server.1");
  device = Device();
  ASSERT_NE(device, nullptr);
  // After the reload, opcname still resolves to the GUID of the connection named Remote.
  EXPECT_EQ(device->OPCServerID(), Servers().FindByName("Remote")->GuidText());
  EXPECT_EQ(device->Tags().Count(), 2);
  EXPECT_EQ(dynamic_cast<TOPCDAClientTag*>(device->Tags().GetItem(0))->ItemID(), "Dev.T1");
  EXPECT_EQ(dynamic_cast<TOPCDAClientGroup*>(device->Groups().GetItem(device->Groups().FindGroupByFullName("A.B")))
                ->UpdateRate(),
            250u);
}

TEST_F(OPCDADeviceConfigTest, DeviceOfAMissingConnection) {
  Load(PLANT);
  TDevicesList& devices = Config->DevicesList();
  TOPCDAClientDevice* orphan = nullptr;
  for (int i = 0; i < devices.Count(); ++i)
    if (devices.GetDevice(i)->Name() == "Orphan") orphan = dynamic_cast<TOPCDAClientDevice*>(devices.GetDevice(i));
  ASSERT_NE(orphan, nullptr);
  // opcname "Missing" matches no connection, so the device is left with an empty server ID.
  EXPECT_TRUE(orphan->OPCServerID().empty());
  // Saving writes no "opcname" for it.
  const std::string saved = Folder.Path() + "/saved.cfx";
  Config->SaveConfig(saved);
  std::ifstream in(saved);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t at = text.find("name=\"Orphan\"");
  ASSERT_NE(at, std::string::npos);
  // The substring runs from the Orphan device's name to the end of its opening tag, so only that
  // tag's attributes are searched.
  EXPECT_EQ(text.substr(at, text.find('>', at) - at).find("opcname"), std::string::npos);
}

TEST_F(OPCDADeviceConfigTest, CsvRoundTrip) {
  Load(PLANT);
  TOPCDAClientDevice* device = Device();
  ASSERT_NE(device, nullptr);
  const std::string path = Folder.Path() + "/d.csv";
  device->ExportTo(path);
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // The export uses ';' as the separator. Its group rows give name, parent, update rate and
  // deadband, so B comes out as "B;A;250;0.5".
  EXPECT_NE(text.find("name;parent;updaterate;deadband"), std::string::npos);
  EXPECT_NE(text.find("B;A;250;0.5"), std::string::npos) << text;
  EXPECT_NE(text.find(";itemid"), std::string::npos);

  auto fresh = Config->CreateDevice(dtOPCDAServer);
  auto* imported = dynamic_cast<TOPCDAClientDevice*>(fresh.get());
  ASSERT_NE(imported, nullptr);
  imported->ImportFrom(path);
  // Two tags come back, since Lost was never loaded and so never exported.
  ASSERT_EQ(imported->Tags().Count(), 2);
  EXPECT_EQ(dynamic_cast<TOPCDAClientTag*>(imported->Tags().GetItem(1))->ItemID(), "Dev.T2");
  auto* b = dynamic_cast<TOPCDAClientGroup*>(imported->Groups().GetItem(imported->Groups().FindGroupByFullName("A.B")));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->UpdateRate(), 250u);
  EXPECT_EQ(b->DeadBand(), 0.5);
}

// The device's poll steps against a connection whose state the test sets.
class OPCDADeviceStepTest : public OPCDADeviceConfigTest {
 protected:
  void SetUp() override {
    OPCDADeviceConfigTest::SetUp();
    // This configuration has no connections. The stub is added to the list after loading and the
    // device is pointed at its GUID.
    Load(R"(<?xml version="1.0" encoding="UTF-8"?><root><groups/><devices>
<device type="opcdaserver" name="D"><groups><group name="A" updaterate="1000" active="true"/></groups>
<tags><tag name="Bound" type="3" group="A" itemid="I1"/><tag name="Unbound" type="3" group="A" itemid="I2"/></tags>
</device></devices></root>)");
    auto stub = std::make_unique<TStubConnection>();
    Stub = stub.get();
    Servers().Add(std::move(stub));
    Dev = Device();
    Dev->SetOPCServerID(Stub->GuidText());
    Dev->Start(false);
    Stub->Start();
    Bound = dynamic_cast<TOPCDAClientTag*>(Dev->Tags().GetItem(0));
    Unbound = dynamic_cast<TOPCDAClientTag*>(Dev->Tags().GetItem(1));
    // The stub never connects: the tests bind what they need themselves.
    Bound->SetOPCGroup(nullptr);
    Unbound->SetOPCGroup(nullptr);
  }
  void TearDown() override {
    // The stub stops while the configuration is still set, so its queued operations are finished
    // before the list goes away.
    Stub->Stop();
    OPCDADeviceConfigTest::TearDown();
  }
  std::shared_ptr<TOPCWriteTask> Write() {
    auto task = std::dynamic_pointer_cast<TOPCWriteTask>(Dev->CreateWriteTask());
    // Bound is entry 0 and Unbound entry 1 of every write task made here.
    task->AddTag(Bound, 0);
    task->AddTag(Unbound, 1);
    Dev->AddWriteTask(task);
    return task;
  }

  TStubConnection* Stub = nullptr;
  TOPCDAClientDevice* Dev = nullptr;
  TOPCDAClientTag* Bound = nullptr;
  TOPCDAClientTag* Unbound = nullptr;
};

TEST_F(OPCDADeviceStepTest, WriteHandsOverOnlyBoundTagsAndIsCollectedWhenFinished) {
  // Any non-null group marks the tag as bound for the device's write step.
  Bound->SetOPCGroup(reinterpret_cast<TOpcGroup*>(0x1));  // bound; never dereferenced here
  auto task = Write();
  Dev->ProcessQueue();
  EXPECT_EQ(task->TaskState(), otsActive);
  // The unbound tag fails at once with E_FAIL and is dropped from the task. Only the bound one is
  // handed over, leaving one tag.
  EXPECT_EQ(task->GetWriteTask(1).Error, E_FAIL);
  EXPECT_EQ(task->Tags().Count(), 1);
  EXPECT_FALSE(task->Ready());
  Dev->ProcessQueue();
  EXPECT_FALSE(task->Ready());  // only the connection finishes it
  task->GetWriteTask(0).Error = S_OK;
  // The test plays the connection's part and finishes the task itself.
  task->SetTaskState(otsFinished);
  Dev->ProcessQueue();
  EXPECT_TRUE(task->Ready());
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  // Once the task is ready, the device removes it from its own queue.
  EXPECT_EQ(Dev->WriteTasksCount(), 0);
  Bound->SetOPCGroup(nullptr);
}

TEST_F(OPCDADeviceStepTest, AllTagsRefusedIsReadyAtOnceAndNeverHandedOver) {
  auto task = Write();
  Dev->ProcessQueue();
  // With no bound tag left, the task is ready on the first step and the connection gets nothing.
  EXPECT_TRUE(task->Ready());
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  EXPECT_EQ(task->GetWriteTask(1).Error, E_FAIL);
  EXPECT_EQ(Stub->OperationsCount(), 0u);
}

TEST_F(OPCDADeviceStepTest, BusyRequestLockHandsNothingOver) {
  Bound->SetOPCGroup(reinterpret_cast<TOpcGroup*>(0x1));
  auto task = Write();
  std::atomic<bool> held{false}, release{false};
  // The other thread holds the write lock until released. The spin below makes sure the lock is
  // held before ProcessQueue runs.
  std::thread other([&] {
    TWriteLockGuard lock;
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  Dev->ProcessQueue();
  // ProcessQueue returns without waiting for the lock and leaves the task untouched.
  EXPECT_EQ(task->TaskState(), otsNone);
  EXPECT_EQ(Stub->OperationsCount(), 0u);
  release = true;
  other.join();
  Bound->SetOPCGroup(nullptr);
}

TEST_F(OPCDADeviceStepTest, LossMarksTagsOnceFinishesOperationsAndStatusGoesBad) {
  Bound->SetOPCGroup(reinterpret_cast<TOpcGroup*>(0x1));
  Bound->SetVQT(Value(int32_t{5}), QualityGood, 0);
  // The first step runs while connected, so the device sees the connection as up before the loss.
  Dev->ProcessQueue();
  auto task = Write();
  Dev->ProcessQueue();
  ASSERT_EQ(Stub->OperationsCount(), 1u);
  Stub->Up = false;
  // The check that finds the connection gone marks bound tags NotConnected and finishes the
  // connection's queued operations as failed. It also sets the connected tag to false and makes
  // ServerState (status tag 3) null with Bad quality.
  Dev->ProcessQueue();
  EXPECT_EQ(Bound->GetQuality(), QualityNotConnected);
  EXPECT_EQ(Stub->OperationsCount(), 0u);  // the connection's operations went first
  EXPECT_TRUE(task->Ready());
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  EXPECT_FALSE(TDevice::TagBool(Dev->ConnectedTag()));
  TSystemTag* state = Dev->StatusTag(3);
  EXPECT_EQ(state->Name(), "ServerState");
  EXPECT_TRUE(state->GetRawValue().IsNull());
  EXPECT_EQ(state->GetQuality(), QualityBad);
  // A second failing check changes no quality.
  Bound->SetQuality(QualityGood);
  // The loss was already handled, so this step leaves the tag's quality as set.
  Dev->ProcessQueue();
  EXPECT_EQ(Bound->GetQuality(), QualityGood);
  Bound->SetOPCGroup(nullptr);
}

}  // namespace
}  // namespace zorvu
