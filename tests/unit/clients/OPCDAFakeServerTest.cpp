// The OPC DA connection and client device against the scripted fake servers: a lost and
// revived server, refused items, polling when the server cannot call back, "synconly",
// asynchronous writes completed early or never, a shutdown request, a hanging status call.
// The runtime's clock is the manual one; the worker runs on its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "clients/OPCDAClientDevice.h"
#include "clients/OPCDAServerClient.h"
#include "clients/OPCServersConfig.h"
#include "clients/OpcBrowse.h"
#include "clients/OpcSimpleClient.h"
#include "model/Config.h"
#include "model/DeviceRequestLock.h"
#include "model/DevicesList.h"
#include "model/Quality.h"
#include "model/TagsList.h"
#include "tests/unit/clients/FakeOpcDaServer.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu {
namespace {

using namespace test;

std::string Plant(bool ASyncOnly) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><root><opcdaservers>
<server name="Fake" progid="Fake.Server.1" synconly=")") +
         (ASyncOnly ? "true" : "false") + R"("/></opcdaservers><groups/><devices>
<device type="opcdaserver" name="F" opcname="Fake"><groups><group name="G" updaterate="1000" active="true"/>
<group name="H" updaterate="500" active="true"/></groups>
<tags><tag name="T1" type="3" group="G" itemid="I1"/><tag name="Bad" type="3" group="G" itemid="Refused"/>
<tag name="T3" type="3" group="H" itemid="I3"/></tags></device></devices></root>)";
}

class OPCDAFakeServerTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterOPCClients(); }
  void Start(bool ASyncOnly = false) {
    Load(ASyncOnly);
    ASSERT_TRUE(Connection->Start());
    ASSERT_TRUE(WaitFor([&] { return Connection->Connected(); }));
  }
  // The configuration and the fake's class, without the connection's worker.
  void Load(bool ASyncOnly = false) {
    SetRegistryFolders(Folder.Path() + "/machine", Folder.Path() + "/user");
    Class = CreateComObject<TFakeServerClass, IClassFactory>(Script, "Fake.Server.1");
    FakeClass()->Register();
    const std::string path = Folder.Path() + "/plant.cfx";
    std::ofstream(path) << Plant(ASyncOnly);
    Config = std::make_unique<TConfiguration>();
    SetConfiguration(Config.get());
    Config->LoadConfig(path);
    ASSERT_TRUE(Config->Loaded()) << Config->ErrorMessage();
    Config->DevicesList().UpdateGlobalTagsList();
    Config->DevicesList().Start(false);
    Connection = dynamic_cast<TOPCDAServerClient*>(
        dynamic_cast<TOPCServersConfig*>(ConfigOpcServersOf(Config.get()))->List().FindByName("Fake"));
    for (int i = 0; i < Config->DevicesList().Count(); ++i)
      if (auto* device = dynamic_cast<TOPCDAClientDevice*>(Config->DevicesList().GetDevice(i))) Device = device;
    ASSERT_TRUE(Connection && Device);
  }
  void TearDown() override {
    if (Server()) Server()->ReleaseStatus();
    if (Connection) Connection->Stop();
    if (Config) Config->DevicesList().Stop();
    SetConfiguration(nullptr);
    if (Class) {
      FakeClass()->Revoke();
      FakeClass()->Forget();
    }
  }
  TFakeServerClass* FakeClass() { return static_cast<TFakeServerClass*>(Class.Get()); }
  TFakeServer* Server() { return Class ? FakeClass()->LastServer().Get() : nullptr; }
  TTag* Tag(const std::string& AName) {
    TTagsList& tags = Config->TagsList();
    const int index = tags.GetIndexByTagName(AName);
    return index >= 0 ? tags.GetItem(index) : nullptr;
  }
  // Steps the device as the device-processing thread does until the condition holds.
  bool WaitFor(const std::function<bool()>& ACondition, int ALimitMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ALimitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Device) Device->ProcessQueue();
      if (ACondition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ACondition();
  }
  // A value the fake server holds, read under its lock (the worker's polls write the map).
  int64_t ServerValue(const std::string& AItem) {
    std::lock_guard<std::mutex> lock(Server()->Lock);
    const auto found = Server()->Values.find(AItem);
    return found == Server()->Values.end() ? -1 : found->second.AsInt64();
  }
  bool Logged(const std::string& APrefix) {
    const auto lines = Fixture.Log->Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& ALine) { return ALine.rfind(APrefix, 0) == 0; });
  }
  size_t LoggedCount(const std::string& APrefix) {
    const auto lines = Fixture.Log->Lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& ALine) { return ALine.rfind(APrefix, 0) == 0; }));
  }
  std::shared_ptr<TOPCWriteTask> Write(const std::string& ATag, const Value& AValue) {
    TTag* tag = Tag(ATag);
    tag->SetWriteValue(AValue);
    auto task = std::dynamic_pointer_cast<TOPCWriteTask>(Device->CreateWriteTask());
    task->AddTag(tag, 0);
    TWriteLockGuard lock;
    Device->AddWriteTask(task);
    return task;
  }

  TTagFixture Fixture;
  testing::TTempFolder Folder;
  TFakeScript Script;
  ComPtr<IClassFactory> Class;
  std::unique_ptr<TConfiguration> Config;
  TOPCDAServerClient* Connection = nullptr;
  TOPCDAClientDevice* Device = nullptr;
};

TEST_F(OPCDAFakeServerTest, LostServerShowsOnceAndComesBackAfterTheConnectInterval) {
  Script.Refused = {"Refused"};
  Script.UnsupportedRate = true;
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Server()->ClientName.rfind("Zorvu (", 0), 0u);
  // The refused item: one line per tag; the others work.
  // Log records reach the capture on the log's own thread: waited for, never assumed there.
  EXPECT_TRUE(WaitFor([&] { return Logged("Ошибка при добавлении тега \"F.G.Bad\": OPC_E_UNKNOWNITEMID"); }));
  Server()->Group(0)->Push("I1", Value(int32_t{5}));
  ASSERT_TRUE(WaitFor([&] { return Tag("F.G.T1")->GetQuality() == QualityGood; }));
  EXPECT_EQ(Tag("F.G.T1")->GetRawValue().AsInteger(), 5);
  ASSERT_TRUE(WaitFor([&] { return Device->StatusTag(9)->GetRawValue().AsString() == "Fake vendor"; }));

  Script.StatusFails = true;
  Fixture.Clock->Advance(1000);
  ASSERT_TRUE(WaitFor([&] { return !Connection->Connected(); }));
  ASSERT_TRUE(WaitFor([&] { return Tag("F.G.T1")->GetQuality() == QualityNotConnected; }));
  EXPECT_TRUE(WaitFor([&] { return Logged("Получение информации о статусе, ошибка \""); }));
  EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
  EXPECT_EQ(Device->StatusTag(3)->GetQuality(), QualityBad);
  EXPECT_TRUE(Device->StatusTag(3)->GetRawValue().IsNull());

  // Back after the connect interval, without a restart.
  Script.StatusFails = false;
  Fixture.Clock->Advance(30000);
  EXPECT_FALSE(WaitFor([&] { return Connection->Connected(); }, 100));
  Fixture.Clock->Advance(TOPCDAServerClient::CONNECT_INTERVAL_MS);
  ASSERT_TRUE(WaitFor([&] { return Connection->Connected(); }));
  Server()->Group(0)->Push("I1", Value(int32_t{6}));
  ASSERT_TRUE(WaitFor([&] { return Tag("F.G.T1")->GetQuality() == QualityGood; }));
  EXPECT_EQ(Tag("F.G.T1")->GetRawValue().AsInteger(), 6);
}

TEST_F(OPCDAFakeServerTest, WithoutCallbackPointGroupsArePolled) {
  Script.NoDataCallback = true;
  ASSERT_NO_FATAL_FAILURE(Start());
  {
    std::lock_guard<std::mutex> lock(Server()->Lock);
    Server()->Values["I1"] = Value(int32_t{11});
  }
  Fixture.Clock->Advance(1000);
  // Until the first poll the tag holds no value at all.
  ASSERT_TRUE(WaitFor([&] {
    const Value value = Tag("F.G.T1")->GetRawValue();
    return !value.IsNull() && value.AsInteger() == 11;
  }))
      << ::testing::PrintToString(Fixture.Log->Lines());
  EXPECT_EQ(Tag("F.G.T1")->GetQuality(), QualityGood);
  // Written synchronously.
  auto task = Write("F.G.T1", Value(int32_t{3}));
  ASSERT_TRUE(WaitFor([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_EQ(ServerValue("I1"), 3);
}

TEST_F(OPCDAFakeServerTest, SyncOnlyReadsEachGroupOncePerUpdateRate) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  TFakeGroup* slow = Server()->Group(0);  // 1000 ms, two items: two reads a pass
  TFakeGroup* fast = Server()->Group(1);  // 500 ms, one item
  ASSERT_TRUE(slow && fast);
  ASSERT_TRUE(WaitFor([&] { return slow->Reads == 2 && fast->Reads == 1; }));
  for (int step = 1; step <= 4; ++step) {
    Fixture.Clock->Advance(500);
    ASSERT_TRUE(WaitFor([&] { return fast->Reads == 1 + step; })) << step;
    ASSERT_TRUE(WaitFor([&] { return slow->Reads == 2 * (1 + step / 2); })) << step;
  }
  // Nothing more until the clock moves.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(fast->Reads, 5);
  EXPECT_EQ(slow->Reads, 6);
}

TEST_F(OPCDAFakeServerTest, ARateCountsFromTheStartOfTheRead) {
  // The fast group's second read takes 500 ms of the clock.
  Script.OnRead = [this](const TFakeGroup& AGroup) {
    if (AGroup.Items.size() == 1 && AGroup.Items[0] == "I3" && AGroup.Reads == 2) Fixture.Clock->Advance(500);
  };
  ASSERT_NO_FATAL_FAILURE(Start(true));
  TFakeGroup* fast = Server()->Group(1);  // 500 ms
  ASSERT_TRUE(fast);
  ASSERT_TRUE(WaitFor([&] { return fast->Reads == 1; }));
  Fixture.Clock->Advance(500);
  // 500 ms after that read started, the group is due again without another step of the clock.
  EXPECT_TRUE(WaitFor([&] { return fast->Reads == 3; }));
}

TEST_F(OPCDAFakeServerTest, AsynchronousWrites) {
  struct TCase {
    bool Inline;
    bool Never;
    HRESULT Expected;
  };
  const TCase cases[] = {{true, false, S_OK}, {false, false, S_OK}, {false, true, E_FAIL}};
  ASSERT_NO_FATAL_FAILURE(Start());
  int value = 100;
  for (const TCase& c : cases) {
    Script.AsyncInline = c.Inline;
    Script.AsyncNever = c.Never;
    const int writes = Server()->Group(0)->AsyncWrites;
    auto task = Write("F.G.T1", Value(int32_t{++value}));
    ASSERT_TRUE(WaitFor([&] { return Server()->Group(0)->AsyncWrites > writes; }));
    if (!c.Inline && !c.Never) Server()->Group(0)->CompletePending();
    if (c.Never) {
      EXPECT_FALSE(WaitFor([&] { return task->Ready(); }, 100));
      Fixture.Clock->Advance(Connection->AsyncWriteLimitMs() + 1);
    }
    ASSERT_TRUE(WaitFor([&] { return task->Ready(); })) << c.Inline << c.Never;
    EXPECT_EQ(task->GetWriteTask(0).Error, c.Expected) << c.Inline << c.Never;
    EXPECT_EQ(Connection->WaitEntries(), 0u);
    EXPECT_EQ(ServerValue("I1"), value);
  }
}

TEST_F(OPCDAFakeServerTest, ShutdownDropsConnectedAtOnceAndFailsQueuedWrites) {
  Script.AsyncNever = true;
  ASSERT_NO_FATAL_FAILURE(Start());
  auto waiting = Write("F.G.T1", Value(int32_t{1}));
  ASSERT_TRUE(WaitFor([&] { return waiting->TaskState() == otsInProcess; }));
  Server()->RequestShutdown("maintenance");
  EXPECT_FALSE(Connection->Connected());
  ASSERT_TRUE(WaitFor([&] { return waiting->Ready(); }));
  EXPECT_EQ(waiting->GetWriteTask(0).Error, E_FAIL);
  EXPECT_TRUE(WaitFor([&] { return Logged("Сервер запросил отключение: \"maintenance\""); }));
  EXPECT_EQ(Tag("F.G.T1")->GetQuality(), QualityNotConnected);
  Fixture.Clock->Advance(TOPCDAServerClient::CONNECT_INTERVAL_MS);
  EXPECT_TRUE(WaitFor([&] { return Connection->Connected(); }));
}

// The server asks to shut down while it is pushing data changes on a thread of its own: the
// worker disconnects on its next pass, the changes in flight end harmlessly, and the
// connection comes back after the connect interval (run under ASan and TSan too).
TEST_F(OPCDAFakeServerTest, ShutdownDuringDataChanges) {
  ASSERT_NO_FATAL_FAILURE(Start());
  TFakeGroup* group = Server()->Group(0);
  ASSERT_NE(group, nullptr);
  // The worker lets the group go when it disconnects, and the server when it connects
  // again; the pusher uses both until it stops.
  const ComPtr<IOPCItemMgt> held(group);
  const ComPtr<TFakeServer> heldServer = FakeClass()->LastServer();
  std::atomic<bool> stop{false};
  std::atomic<int> pushed{0};
  std::thread pusher([&] {
    for (int32_t i = 1; !stop; ++i) {
      group->Push("I1", Value(i));
      ++pushed;
    }
  });
  ASSERT_TRUE(WaitFor([&] { return pushed > 50 && Tag("F.G.T1")->GetQuality() == QualityGood; }));
  Server()->RequestShutdown("restart");
  EXPECT_FALSE(Connection->Connected());
  ASSERT_TRUE(WaitFor([&] { return !group->DataSink(); })) << "the sink is still advised";
  const int after = pushed;
  ASSERT_TRUE(WaitFor([&] { return pushed > after + 50; }));
  stop = true;
  pusher.join();
  Fixture.Clock->Advance(TOPCDAServerClient::CONNECT_INTERVAL_MS);
  ASSERT_TRUE(WaitFor([&] { return Connection->Connected(); }));
  Server()->Group(0)->Push("I1", Value(int32_t{-5}));
  ASSERT_TRUE(WaitFor([&] {
    const Value value = Tag("F.G.T1")->GetRawValue();
    return Tag("F.G.T1")->GetQuality() == QualityGood && !value.IsNull() && value.AsInteger() == -5;
  }));
}

TEST_F(OPCDAFakeServerTest, HangingStatusStallsOnlyTheWorker) {
  Script.AsyncInline = true;
  ASSERT_NO_FATAL_FAILURE(Start());
  Script.StatusHangs = true;
  const int before = Server()->StatusCalls;
  Fixture.Clock->Advance(1000);
  ASSERT_TRUE(WaitFor([&] { return Server()->StatusCalls > before; }));
  // The device's steps and its hand-over go on while the worker hangs in the call.
  const auto start = std::chrono::steady_clock::now();
  auto task = Write("F.G.T1", Value(int32_t{9}));
  for (int i = 0; i < 20; ++i) Device->ProcessQueue();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(task->TaskState(), otsActive);
  Server()->ReleaseStatus();
  ASSERT_TRUE(WaitFor([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
}

// The component as the connection drives it: a deadband under 0.01 percent is sent as none,
// and writes batched between BeginUpdate and EndUpdate go out once, the last value of an
// item winning.
TEST_F(OPCDAFakeServerTest, ComponentDeadbandAndBatchedDoubleWrite) {
  Load();
  TOpcSimpleClient client;
  client.SetProgID("Fake.Server.1");
  const float deadbands[] = {0.0f, 0.005f, 0.01f, 2.5f};
  for (float deadband : deadbands) {
    TOpcGroup* group = client.AddGroup();
    group->SetName("G" + std::to_string(client.GroupCount()));
    group->SetPercentDeadband(deadband);
    group->SetItems({"I1", "I2"});
  }
  client.Connect();
  ASSERT_NE(Server(), nullptr);
  {
    std::lock_guard<std::mutex> lock(Server()->Lock);
    EXPECT_EQ(Server()->Deadbands, (std::vector<float>{-1.0f, -1.0f, 0.01f, 2.5f}));
  }
  TOpcGroup* group = client.Group(0);
  group->BeginUpdate();
  group->SyncWriteItem(0, Value(int32_t{1}));
  group->SyncWriteItem(1, Value(int32_t{5}));
  group->SyncWriteItem(0, Value(int32_t{2}));
  {
    std::lock_guard<std::mutex> lock(Server()->Lock);
    EXPECT_TRUE(Server()->Written.empty()) << "written before EndUpdate";
  }
  group->EndUpdate();
  {
    std::lock_guard<std::mutex> lock(Server()->Lock);
    ASSERT_EQ(Server()->Written.size(), 2u);
    EXPECT_EQ(Server()->Written[0].first, "I1");
    EXPECT_EQ(Server()->Written[0].second.AsInteger(), 2);
    EXPECT_EQ(Server()->Written[1].first, "I2");
  }
  EXPECT_EQ(group->GetItemLastResult(0), S_OK);
  client.Disconnect();
}

const TOPCItemsGroup* TopGroup(const TOPCItemsGroups& AGroups, const std::string& AName) {
  for (const auto& group : AGroups)
    if (group->BrowseID() == AName) return group.get();
  return nullptr;
}

std::vector<std::string> ItemIds(const TOPCItemsGroup* AGroup) {
  std::vector<std::string> ids;
  if (AGroup)
    for (const auto& item : AGroup->Items()) ids.push_back(item->BrowseID() + "=" + item->ItemID());
  return ids;
}

// A flat server lands in "Root"; a hierarchical one left at a branch, which refuses to be
// moved to the root by name, is walked up and browsed from its root.
TEST_F(OPCDAFakeServerTest, BrowseFlatAndRefusedRootPosition) {
  struct TCase {
    TFakeScript::TSpace Space;
    bool Refuse;
    const char* Start;
    std::vector<std::string> Root;    // items of "Root"
    std::vector<std::string> Branch;  // items of the top-level group "B"; empty: no such group
  };
  const TCase cases[] = {
      {TFakeScript::Flat, false, "", {"F1=F1", "F2=F2"}, {}},
      {TFakeScript::Flat, true, "", {"F1=F1", "F2=F2"}, {}},
      {TFakeScript::Tree, false, "B", {"R1=R1"}, {"L1=B.L1"}},
      {TFakeScript::Tree, true, "B", {"R1=R1"}, {"L1=B.L1"}},
  };
  Load();
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Space) + " refuse " + std::to_string(c.Refuse));
    Script.Space = c.Space;
    Script.RefuseBrowseToRoot = c.Refuse;
    Script.StartPosition = c.Start;
    ASSERT_TRUE(Connection->BrowseOPCServer(nullptr, true, true, ""));
    ASSERT_NE(Connection->OPCSpace(), nullptr);
    const TOPCItemsGroups& top = *Connection->OPCSpace();
    EXPECT_EQ(ItemIds(TopGroup(top, "Root")), c.Root);
    const TOPCItemsGroup* branch = TopGroup(top, "B");
    EXPECT_EQ(branch != nullptr, !c.Branch.empty());
    EXPECT_EQ(ItemIds(branch), c.Branch);
    EXPECT_EQ(top.size(), c.Branch.empty() ? 1u : 2u);
    if (branch) {
      EXPECT_EQ(branch->FullPath(), "B");
    }
    const TOPCItem* first = TopGroup(top, "Root") ? TopGroup(top, "Root")->Items().front().get() : nullptr;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->DataType(), VT_I4);
    EXPECT_EQ(first->AccessType(), atFull);
  }
  // The component's own list of every item id takes the same ways.
  Script.Space = TFakeScript::Tree;
  Script.StartPosition = "B";
  TOpcSimpleClient client;
  client.SetProgID("Fake.Server.1");
  client.Connect();
  std::vector<std::string> all;
  client.GetAllItems(all);
  EXPECT_EQ(all, (std::vector<std::string>{"R1", "B.L1"}));
  client.Disconnect();
  // A server without browsing: the component says so.
  Script.Space = TFakeScript::NoSpace;
  TOpcSimpleClient plain;
  plain.SetProgID("Fake.Server.1");
  plain.Connect();
  EXPECT_FALSE(plain.SupportsBrowsing());
  try {
    plain.GetAllItems(all);
    ADD_FAILURE() << "listed";
  } catch (const EOpcClient& e) {
    EXPECT_STREQ(e.what(), "Server does not support IOPCBrowseServerAddressSpace");
  }
  plain.Disconnect();
}

}  // namespace
}  // namespace zorvu
