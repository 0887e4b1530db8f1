// The OPC DA client device against Zorvu's own OPC DA server in the same process: the
// connection's worker reaches the server's objects through the forwarders, while the
// test's thread runs the server's apartment loop and steps the devices as the
// device-processing thread does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "clients/OPCDAClientDevice.h"
#include "clients/OPCDAServerClient.h"
#include "clients/OPCServersConfig.h"
#include "clients/OpcBrowse.h"
#include "clients/OpcDaForwarders.h"
#include "drivers/equipment/EquipmentDevices.h"
#include "model/AppRunner.h"
#include "model/Config.h"
#include "model/DeviceRequestLock.h"
#include "model/DevicesList.h"
#include "model/Quality.h"
#include "model/TagsList.h"
#include "platform/Registry.h"
#include "platform/com/MainLoop.h"
#include "servers/opc/BaseOpcServer.h"
#include "servers/opcda/OpcDaShared.h"
#include "servers/opcda/OpcServerFactory.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu {
namespace {

using namespace test;

constexpr const char* LOOPBACK = R"(<?xml version="1.0" encoding="UTF-8"?>
<root><opcdaservers><server name="Loop" progid="Zorvu.ZorvuServer.1"/></opcdaservers><groups/><devices>
<device type="simulation" name="A"><groups><group name="G"/></groups>
<tags><tag name="X" type="5" group="G"/><tag name="N" type="3" group="G"/><tag name="RO" type="3" group="G" access="1"/></tags></device>
<device type="opcdaserver" name="C" opcname="Loop"><groups><group name="G" updaterate="100" active="true"/></groups>
<tags><tag name="CX" type="5" group="G" itemid="A.G.X"/><tag name="CN" type="3" group="G" itemid="A.G.N"/>
<tag name="CN2" type="3" group="G" itemid="a.g.n"/><tag name="CRO" type="3" group="G" itemid="A.G.RO"/>
<tag name="Gone" type="3" group="G" itemid="A.G.Nope"/></tags></device>
</devices></root>)";

class OPCDALoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEquipmentDevices();
    RegisterOPCClients();
    SetRegistryFolders(Folder.Path() + "/machine", Folder.Path() + "/user");
    const std::string path = Folder.Path() + "/plant.cfx";
    std::ofstream(path) << LOOPBACK;
    Config = std::make_unique<TConfiguration>();
    SetConfiguration(Config.get());
    Config->LoadConfig(path);
    ASSERT_TRUE(Config->Loaded()) << Config->ErrorMessage();
    Config->DevicesList().UpdateGlobalTagsList();
    RegisterOpcDaServerForTests();
    ComMainLoop().BindToCurrentThread();
    StartupHooks().RegisterComServer(false);
    Config->DevicesList().Start(false);
    Connection = dynamic_cast<TOPCDAServerClient*>(
        dynamic_cast<TOPCServersConfig*>(ConfigOpcServersOf(Config.get()))->List().FindByName("Loop"));
    ASSERT_NE(Connection, nullptr);
    for (int i = 0; i < Config->DevicesList().Count(); ++i)
      if (auto* device = dynamic_cast<TOPCDAClientDevice*>(Config->DevicesList().GetDevice(i))) Client = device;
    ASSERT_NE(Client, nullptr);
  }
  void TearDown() override {
    ComMainLoop().SetSendTimeout(TMainLoop::DEFAULT_SEND_TIMEOUT_MS);
    // The worker's last calls go to the loop, which this thread runs.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      Connection->Stop();
      stopped = true;
    });
    while (!stopped) {
      ComMainLoop().RunDue();
      std::this_thread::yield();
    }
    stopper.join();
    Config->DevicesList().Stop();
    SetConfiguration(nullptr);
    EXPECT_EQ(LiveForwarders(), 0);
  }

  TTag* Tag(const std::string& AName) {
    TTagsList& tags = Config->TagsList();
    const int index = tags.GetIndexByTagName(AName);
    return index >= 0 ? tags.GetItem(index) : nullptr;
  }
  // Runs the loop, the server's timers and every device's step until the condition holds
  // (bounded).
  bool WaitFor(const std::function<bool()>& ACondition, int ALimitMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ALimitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ACondition()) return true;
      Fixture.Clock->Advance(20);
      ComMainLoop().RunDue();
      for (int i = 0; i < Config->DevicesList().Count(); ++i) Config->DevicesList().GetDevice(i)->ProcessQueue();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ACondition();
  }
  std::shared_ptr<TOPCWriteTask> Write(const std::string& ATag, const Value& AValue) {
    TTag* tag = Tag(ATag);
    tag->SetWriteValue(AValue);
    auto task = std::dynamic_pointer_cast<TOPCWriteTask>(Client->CreateWriteTask());
    task->AddTag(tag, 0);
    TWriteLockGuard lock;
    Client->AddWriteTask(task);
    return task;
  }

  TTagFixture Fixture;
  testing::TTempFolder Folder;
  std::unique_ptr<TConfiguration> Config;
  TOPCDAServerClient* Connection = nullptr;
  TOPCDAClientDevice* Client = nullptr;
};

TEST_F(OPCDALoopbackTest, ValuesStatusAndWrites) {
  ASSERT_TRUE(Connection->Start());
  ASSERT_TRUE(WaitFor([&] { return Connection->Connected(); }));
  // The log record reaches the capture on its own thread, maybe after the connected flag.
  EXPECT_TRUE(WaitFor([&] {
    const auto lines = Fixture.Log->Lines();
    return std::find(lines.begin(), lines.end(), "Успешное подключение к OPC серверу") != lines.end();
  }));
  // The refused item is named once per tag.
  EXPECT_TRUE(WaitFor([&] {
    const auto now = Fixture.Log->Lines();
    return std::any_of(now.begin(), now.end(), [](const std::string& AText) {
      return AText.find("Ошибка при добавлении тега \"C.G.Gone\"") != std::string::npos;
    });
  }));

  Tag("A.G.X")->SetVQT(Value(12.5), QualityGood, 0);
  Tag("A.G.X")->CallUpdateEvents();
  Tag("A.G.N")->SetVQT(Value(int32_t{7}), QualityGood, 0);
  Tag("A.G.N")->CallUpdateEvents();
  ASSERT_TRUE(WaitFor([&] {
    return Tag("C.G.CX")->GetQuality() == QualityGood && Tag("C.G.CX")->GetRawValue().AsDouble() == 12.5;
  }));
  // Both spellings of one item get its values.
  ASSERT_TRUE(WaitFor([&] {
    return Tag("C.G.CN")->GetRawValue().AsInteger() == 7 && Tag("C.G.CN2")->GetRawValue().AsInteger() == 7;
  }));
  ASSERT_TRUE(WaitFor([&] { return Client->StatusTag(9)->GetQuality() == QualityGood; }));
  EXPECT_EQ(Client->StatusTag(9)->GetRawValue().AsString(), Connection->Status().VendorInfo);
  EXPECT_EQ(Client->StatusTag(3)->GetQuality(), QualityGood);
  EXPECT_TRUE(TDevice::TagBool(Client->ConnectedTag()));

  // A write reaches the served device; a read-only item fails alone.
  auto write = Write("C.G.CN", Value(int32_t{42}));
  ASSERT_TRUE(WaitFor([&] { return write->Ready(); }));
  EXPECT_EQ(write->GetWriteTask(0).Error, S_OK);
  EXPECT_EQ(Tag("A.G.N")->GetRawValue().AsInteger(), 42);
  auto refused = Write("C.G.CRO", Value(int32_t{1}));
  ASSERT_TRUE(WaitFor([&] { return refused->Ready(); }));
  EXPECT_NE(refused->GetWriteTask(0).Error, S_OK);
  EXPECT_EQ(Connection->WaitEntries(), 0u);
}

// The loop late (it does not run while the client goes): the client's releases and the
// server's notice of its leaving wait for the loop instead of being dropped, so the server
// stops counting the client once the loop runs again.
TEST_F(OPCDALoopbackTest, ALateLoopStillLetsTheClientGo) {
  // Short, but not for a test thread that runs the loop every millisecond; set before the
  // worker's first call, which may be under way when the loop stops running.
  ComMainLoop().SetSendTimeout(1000);
  ASSERT_TRUE(Connection->Start());
  ASSERT_TRUE(WaitFor([&] { return Connection->Connected(); }));
  auto* server = dynamic_cast<TBaseOpcServer*>(&GetItemServer());
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(server->OpcDaClientCount(), 1);
  std::thread([&] { Connection->Stop(); }).join();
  EXPECT_TRUE(WaitFor([&] { return server->OpcDaClientCount() == 0; }));

  // A leaving noticed on another thread while the loop is late.
  TNotificationArg arg;
  arg.Client.Own = true;
  SendNotification(onClientConnected, arg);
  ASSERT_EQ(server->OpcDaClientCount(), 1);
  std::thread([&] { SendNotification(onClientDisconnected, arg); }).join();
  EXPECT_EQ(server->OpcDaClientCount(), 1) << "the loop did not run yet";
  ComMainLoop().RunDue();
  EXPECT_EQ(server->OpcDaClientCount(), 0);
}

const TOPCItemsGroup* Child(const TOPCItemsGroups& AGroups, const std::string& AName) {
  for (const auto& group : AGroups)
    if (group->BrowseID() == AName) return group.get();
  return nullptr;
}

const TOPCItem* Leaf(const TOPCItemsGroup* AGroup, const std::string& AName) {
  if (!AGroup) return nullptr;
  for (const auto& item : AGroup->Items())
    if (item->BrowseID() == AName) return item.get();
  return nullptr;
}

TEST_F(OPCDALoopbackTest, BrowseReadsTheTreeOnceWithTypesAndAccess) {
  ASSERT_TRUE(Connection->BrowseOPCServer(nullptr, false, true, ""));
  ASSERT_NE(Connection->OPCSpace(), nullptr);
  const TOPCItemsGroup* a = Child(*Connection->OPCSpace(), "A");
  ASSERT_NE(a, nullptr);
  const TOPCItemsGroup* g = a->GetGroupByBrowseId("G");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->FullPath(), "A.G");
  const TOPCItem* x = Leaf(g, "X");
  const TOPCItem* ro = Leaf(g, "RO");
  ASSERT_TRUE(x && ro);
  EXPECT_EQ(x->ItemID(), "A.G.X");
  EXPECT_EQ(x->DataType(), varDouble);
  EXPECT_EQ(x->AccessType(), atFull);
  EXPECT_EQ(ro->AccessType(), atRead);
  EXPECT_TRUE(g->Readen());
  const size_t items = g->Items().size();
  const size_t groups = a->Groups().size();
  // Not forced after a complete browse: the kept tree; browsed again level by level: nothing twice.
  EXPECT_TRUE(Connection->BrowseOPCServer(nullptr, false, true, ""));
  EXPECT_EQ(Child(*Connection->OPCSpace(), "A"), a);
  EXPECT_TRUE(Connection->BrowseOPCServer(const_cast<TOPCItemsGroup*>(a), true, false, "A"));
  EXPECT_EQ(a->Groups().size(), groups);
  EXPECT_EQ(g->Items().size(), items);
  // A cancel before a browse does not cancel the next one.
  Connection->CancelBrowse();
  EXPECT_TRUE(Connection->BrowseOPCServer(nullptr, true, true, ""));
  EXPECT_FALSE(Connection->OPCSpace()->empty());
  EXPECT_TRUE(Connection->WasFull());
}

}  // namespace
}  // namespace zorvu
