// The OPC UA server's side of the library: type codes, the InitServer settings, the tags it
// adds, and client writes handed to simulation devices.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "channels/ChannelDevices.h"
#include "channels/ChannelKinds.h"
#include "drivers/equipment/EquipmentDevices.h"
#include "foundation/CodePages.h"
#include "foundation/Crypter.h"
#include "foundation/SettingsUnit.h"
#include "model/AppRunner.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DeviceRequestLock.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsList.h"
#include "model/TagsUnit.h"
#include "servers/opcua/OPCUA.h"
#include "servers/opcua/OPCUAServer.h"
#include "servers/opcua/OpcUaValue.h"
#include "tests/unit/foundation/TimeZoneScope.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu {
namespace {

// Covers how the OPC UA server binds configuration tags to the library. The covered parts are the
// type-code table, the InitServer settings record, tag registration on Start, the journal of sent
// values, client writes, and the stop order within the application sequence. TRecordingServer
// implements IOpcUaServer, records each call and hands out sequential handles. OPCUARuntimeConfig
// loads one simulation device whose tags cover a missing code, a read-only access, a description
// and a date. WriteAndServe runs the write callback on another thread while the test thread steps
// the device queue, which is the order that waited writes need.
TEST(OPCUARuntime, TypeCodesOfTagTypes) {
  const std::pair<uint16_t, std::optional<uint32_t>> cases[] = {
      {11, 0},   {16, 1},   {17, 2},   {2, 3},    {18, 4},   {3, 5},   {19, 6},   {20, 7},
      {21, 8},   {4, 9},    {5, 10},   {6, 10},   {8, 11},   {256, 11}, {7, 12},  {273, 20},
      {272, 130}, {0, std::nullopt}, {14, std::nullopt}, {12, std::nullopt},
  };
  // A type mapped to nullopt has no OPC UA code and is not registered, as the Odd tag of type 14
  // shows later; 5 and 6 share code 10, and 8 and 256 share 11.
  for (auto [type, code] : cases) EXPECT_EQ(OpcUaTypeCodeOf(type), code) << type;
}

TEST(OPCUARuntime, InitServerRecordCarriesAccountsOnlyWithPasswordLogin) {
  test::TTagFixture fixture;
  TOPCUAServer settings;
  // The default account is dropped first, so only the two accounts added here should reach the
  // record.
  settings.Accounts.clear();
  settings.AddAccount("u1", "p1");
  settings.AddAccount("u2", "p2");
  settings.Port = 4900;
  settings.AcceptAllCeritificates = true;
  {
    // The record's masks match the defaults that OPCUAServerSettings checks: 0x1F for policies and
    // 7 for authentication.
    const TOpcUaServerSettings r = OpcUaServerSettingsOf(settings, true);
    ASSERT_EQ(r.Accounts.size(), 2u);
    EXPECT_EQ(r.Accounts[1].first, "u2");
    EXPECT_EQ(r.Accounts[1].second, "p2");
    EXPECT_EQ(r.CertificatesPath, "");
    EXPECT_EQ(r.RootNodeName, "Configuration");
    EXPECT_EQ(r.Port, 4900);
    EXPECT_TRUE(r.AcceptAllCertificates);
    EXPECT_TRUE(r.IdentsSaved);
    EXPECT_EQ(r.PolicyMask, 0x1Fu);
    EXPECT_EQ(r.AuthMask, 7u);
    EXPECT_TRUE(r.PKIFolder.ends_with("/PKI/opcua"));
  }
  settings.PasswordEnable = false;
  settings.CeritificatesPath = "/certs";
  // Both the password flag and the argument change here, so the record loses its accounts and
  // IdentsSaved together, and the certificates path is passed on as set.
  const TOpcUaServerSettings r = OpcUaServerSettingsOf(settings, false);
  EXPECT_TRUE(r.Accounts.empty());
  EXPECT_EQ(r.CertificatesPath, "/certs");
  EXPECT_FALSE(r.IdentsSaved);
}

// The library replaced by a recorder that hands out handles 0, 1, ... and identifiers 1000 + handle.
class TRecordingServer : public IOpcUaServer {
 public:
  // One record per AddOPCTag call, in call order, so a record's index is the handle it was given.
  struct TAdded {
    std::string Name, Path, Description;
    uint32_t Type;
    uint32_t Saved;
    uint8_t Access;
  };
  // A negative value makes Start give up before adding any tag, as AFailedInitAddsNothing checks.
  int64_t InitResult = 1;
  // Stays -1 until InitServer runs, then holds 0 or 1, so a test can tell "never initialised" from
  // "not saved".
  int IdentsSaved = -1;
  uint16_t Port = 0;
  std::vector<TAdded> Added;
  bool Started = false;
  std::vector<TTag*> Contexts;  // the tags behind the handles, by handle
  // Runs inside StopServers, so a test can inspect the tags at the moment the server stops.
  std::function<void()> OnStop;

  int64_t InitServer(const TOpcUaServerSettings& ASettings) override {
    IdentsSaved = ASettings.IdentsSaved ? 1 : 0;
    Port = ASettings.Port;
    return InitResult;
  }
  int64_t AddOPCTag(const TOpcUaTagInfo& ATag, uint32_t& AIdentifier) override {
    Added.push_back({ATag.Name, ATag.FullPath, ATag.Description, ATag.TypeCode, ATag.SavedIdentifier, ATag.Access});
    Contexts.push_back(static_cast<TTag*>(ATag.Context));
    // The handle is the record's index, and the identifier is 1000 more; the third tag added gets
    // handle 2 and identifier 1002.
    const int64_t handle = static_cast<int64_t>(Added.size()) - 1;
    AIdentifier = 1000 + static_cast<uint32_t>(handle);
    return handle;
  }
  // The assignment also yields true, so the start always succeeds.
  bool StartServers() override { return Started = true; }
  void UpdateTagValue(int64_t, const Value&, uint16_t, int64_t) override {}
  void StopServers() override {
    if (OnStop) OnStop();
  }
  void DeinitServers() override {}
  bool CreateSertificate(const std::string&, int32_t, int32_t) override { return true; }
  void SetOnTagWriteEvent(TTagWriteEvent) override {}
  void SetOnActivateSessionEvent(TSessionEvent) override {}
  void SetOnCloseSessionEvent(TSessionEvent) override {}
  void SetOnLogEvent(TLogEvent) override {}
};

class OPCUARuntimeConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEquipmentDevices();
    const std::string path = Folder / "plant.cfx";
    // The configuration starts with idents="false" and port 4999, and its tags cover a type
    // without a code (Odd), a read-only tag (RO) and a described tag (After).
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<root><opcua idents="false"><server port="4999"/></opcua><groups/><devices>
<device type="simulation" name="Sim"><groups><group name="G"/></groups>
<tags><tag name="Flag" type="11" group="G"/><tag name="Money" type="6" group="G"/>
<tag name="Odd" type="14" group="G"/><tag name="After" type="3" group="G" desc="после"/>
<tag name="RO" type="5" group="G" access="1"/><tag name="When" type="7" group="G"/></tags></device>
</devices></root>)";
    Config = std::make_unique<TConfiguration>();
    SetConfiguration(Config.get());
    Config->LoadConfig(path);
    // A failed ASSERT only ends SetUp, and TearDown still runs afterwards.
    ASSERT_TRUE(Config->Loaded()) << Config->ErrorMessage();
    Config->DevicesList().UpdateGlobalTagsList();
    Config->DevicesList().Start(false);
  }
  void TearDown() override {
    // The server is stopped before the devices it serves.
    Server.Stop();
    Config->DevicesList().Stop();
    SetConfiguration(nullptr);
  }
  TTag* Tag(const std::string& AName) { return Config->TagsList().FindTagByFullName(AName); }
  // The simulation device is reached through a tag it owns, not looked up by name.
  TDevice* Sim() { return dynamic_cast<TDevice*>(Tag("Sim.G.After")->Owner()); }
  TOpcUaWriteItem Item(TTag* ATag, uint32_t ACode, const Value& AValue) {
    TOpcUaWriteItem item;
    item.Context = ATag;
    // The handle is the one Start gave the tag, so items must be built after Server.Start().
    item.Handle = static_cast<int64_t>(ATag->OPCUAHandle());
    item.TypeCode = ACode;
    item.Value = AValue;
    return item;
  }
  // The write callback on a library thread while this thread plays the device thread.
  void WriteAndServe(std::vector<TOpcUaWriteItem>& AItems, int* AMostTasks = nullptr) {
    // The lambda holds AItems by reference, so each item's Status is filled in place.
    auto done = std::async(std::launch::async,
                           [&] { Server.OnTagWrite(AItems); });
    int most = 0;
    // Each pass steps the device queue once, standing in for the device thread that a waited write
    // needs before it can return.
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      {
        // The library thread queues tasks under the device-request lock.
        TWriteLockGuard lock;
        // Counts under the same lock the library thread uses to queue, so a half-queued task is
        // never counted.
        most = std::max(most, Sim()->WriteTasksCount());
      }
      Sim()->ProcessQueue();
    }
    // get() rethrows anything OnTagWrite threw on the other thread.
    done.get();
    if (AMostTasks) *AMostTasks = most;
  }

  test::TTagFixture Fixture;
  testing::TTempFolder Folder;
  std::unique_ptr<TConfiguration> Config;
  TRecordingServer Library;
  // Declared after Library, so the server is built after the recorder and destroyed before it.
  TOPCUaServerThread Server{Library};
};

TEST_F(OPCUARuntimeConfig, StartAddsTagsWithTheirCodesAndSavesIdentifiers) {
  Server.Start();
  EXPECT_EQ(Library.Port, 4999);
  // The recorder saw IdentsSaved 0 because the file said idents="false", yet after Start the
  // configuration reports the identifiers as saved.
  EXPECT_EQ(Library.IdentsSaved, 0) << "a configuration that never saved identifiers";
  EXPECT_TRUE(Config->OPCUAIdentsSaved());
  EXPECT_TRUE(Library.Started);
  std::map<std::string, TRecordingServer::TAdded> added;
  for (const auto& tag : Library.Added) added[tag.Name] = tag;
  EXPECT_EQ(added.count("Odd"), 0u) << "a type without a code is not added";
  EXPECT_EQ(added["Money"].Type, uaDouble);
  EXPECT_EQ(added["Flag"].Type, uaBoolean);
  EXPECT_EQ(added["After"].Type, uaInt32) << "the tag after an unsupported one keeps its own code";
  EXPECT_EQ(added["After"].Path, "Sim.G");
  EXPECT_EQ(added["After"].Description, "после");
  EXPECT_EQ(added["Flag"].Description, "Flag");
  EXPECT_EQ(added["RO"].Access, OPCUA_ACCESS_READ);
  EXPECT_EQ(added["After"].Access, OPCUA_ACCESS_READ_WRITE);
  // ~0ULL marks a tag that got no handle.
  EXPECT_EQ(Tag("Sim.G.Odd")->OPCUAHandle(), ~0ULL);
  const TTag* after = Tag("Sim.G.After");
  // The tag keeps the identifier the recorder returned, which is 1000 plus its handle.
  EXPECT_EQ(after->OPCUAIdentifier(), 1000 + after->OPCUAHandle());
  const auto lines = Fixture.Log->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Неподдерживаемый тип данных: \"Unknown\", Тег \"Sim.G.Odd\""),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Поток OPC UA успешно запущен"), lines.end());

  // Saved now, the configuration carries the identifiers for the next start.
  const std::string saved = Folder / "saved.cfx";
  // Saving after Start should write idents="true" and each tag's opcuaident, for the next start to
  // reuse.
  Config->SaveConfig(saved);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(saved.c_str()));
  EXPECT_STREQ(doc.child("root").child("opcua").attribute("idents").value(), "true");
  const pugi::xml_node tag = doc.select_node("//tag[@name='After']").node();
  EXPECT_EQ(tag.attribute("opcuaident").as_uint(), after->OPCUAIdentifier());
}

TEST_F(OPCUARuntimeConfig, ASessionGetsEveryValueOnceAndNoOtherEvents) {
  // No session exists during Start, and the journal is then emptied, so only SendAllValues'
  // entries are compared.
  Fixture.OpcUa->Sessions = 0;
  Server.Start();
  Fixture.Journal.Take();
  Fixture.OpcUa->Sessions = 1;
  Server.SendAllValues();
  std::vector<std::string> expected;
  // One "opcua <handle>" entry per registered tag, in handle order.
  for (size_t handle = 0; handle < Library.Added.size(); ++handle) expected.push_back("opcua " + std::to_string(handle));
  EXPECT_EQ(Fixture.Journal.Take(), expected) << "only the OPC UA values, each once, in the tags' order";
}

TEST_F(OPCUARuntimeConfig, AFailedInitAddsNothing) {
  Library.InitResult = -1;
  Server.Start();
  EXPECT_TRUE(Library.Added.empty());
  EXPECT_FALSE(Library.Started);
  EXPECT_FALSE(Config->OPCUAIdentsSaved());
}

TEST_F(OPCUARuntimeConfig, WaitedWritesReachTheDeviceAndAnswerEachItem) {
  AppSettings().WaitOpcUaWrite = true;
  Server.Start();
  // Items: two writes to After, a write to read-only RO, an unknown type code 99, and a null
  // value.
  std::vector<TOpcUaWriteItem> items = {Item(Tag("Sim.G.After"), uaInt32, Value(7)),
                                        Item(Tag("Sim.G.After"), uaInt32, Value(8)),
                                        Item(Tag("Sim.G.RO"), uaDouble, Value(1.5)),
                                        Item(Tag("Sim.G.Flag"), 99, Value(true)),
                                        Item(Tag("Sim.G.Flag"), uaBoolean, Value::Null())};
  int most = 0;
  WriteAndServe(items, &most);
  EXPECT_EQ(items[0].Status, OPCUA_STATUS_GOOD);
  EXPECT_EQ(items[1].Status, OPCUA_STATUS_GOOD);
  EXPECT_EQ(items[2].Status, OPCUA_STATUS_BAD_NOT_WRITABLE);
  EXPECT_EQ(items[3].Status, OPCUA_STATUS_BAD_TYPE_MISMATCH) << "an unknown type code";
  EXPECT_EQ(items[4].Status, OPCUA_STATUS_BAD_TYPE_MISMATCH) << "no value";
  EXPECT_EQ(Tag("Sim.G.After")->GetValue().AsInteger(), 8);
  // Each of the two After items queued its own task, so the peak is 2; the refused items queued
  // none.
  EXPECT_EQ(most, 2) << "two items of one tag: two tasks";
  const auto lines = Fixture.Log->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Запись значения 8 в тег Sim.G.After, источник OPC UA"),
            lines.end());
}

TEST_F(OPCUARuntimeConfig, AWrittenDateTimeComesBackAsItWasSent) {
  // MSK-3 is a POSIX zone three hours east of UTC.
  testing::TTimeZoneScope zone("MSK-3");
  AppSettings().WaitOpcUaWrite = true;
  Server.Start();
  const int64_t midnightUtc = 1767225600;  // 2026-01-01 00:00 UTC
  std::vector<TOpcUaWriteItem> items = {
      Item(Tag("Sim.G.When"), uaDateTime, Value::FromDate(UnixToDateTime(midnightUtc)))};
  WriteAndServe(items);
  ASSERT_EQ(items[0].Status, OPCUA_STATUS_GOOD);
  // Midnight UTC is stored as 03:00 local under that zone.
  EXPECT_EQ(Tag("Sim.G.When")->GetValue().AsDateTime(), EncodeDateTime(2026, 1, 1, 3, 0, 0, 0))
      << "the tag holds local time";
  TOpcUaTagValue record;
  ASSERT_TRUE(MakeOpcUaValue(*Tag("Sim.G.When"), record));
  // Turning the tag back into a library value gives the same unix seconds the client sent.
  EXPECT_TRUE(OpcUaScalarOf(record.Data, uaDateTime) == TOpcUaScalar(midnightUtc)) << "a client reads back what it wrote";
}

TEST_F(OPCUARuntimeConfig, UnwaitedWritesReturnAtOnceAndAreFreedLater) {
  AppSettings().WaitOpcUaWrite = false;
  Server.Start();
  std::vector<TOpcUaWriteItem> items = {Item(Tag("Sim.G.After"), uaInt32, Value(1))};
  // Without waiting, OnTagWrite answers GOOD at once and leaves the task queued on the device.
  Server.OnTagWrite(items);
  EXPECT_EQ(items[0].Status, OPCUA_STATUS_GOOD);
  EXPECT_EQ(Server.NoWaitTasksCount(), 1);
  EXPECT_EQ(Sim()->WriteTasksCount(), 1);
  while (Sim()->WriteTasksCount() > 0) Sim()->ProcessQueue();
  EXPECT_EQ(Tag("Sim.G.After")->GetValue().AsInteger(), 1);
  std::vector<TOpcUaWriteItem> next = {Item(Tag("Sim.G.After"), uaInt32, Value(2))};
  Server.OnTagWrite(next);
  // The count stays 1 because the finished task is freed when the next write arrives, and the new
  // task is kept.
  EXPECT_EQ(Server.NoWaitTasksCount(), 1) << "the finished task was freed, the new one kept";
  Server.Stop();
  // Stop frees the unwaited tasks still held.
  EXPECT_EQ(Server.NoWaitTasksCount(), 0);
}

TEST_F(OPCUARuntimeConfig, SystemTagWritesMakeNoTaskAndForeignContextsAreRefused) {
  AppSettings().WaitOpcUaWrite = true;
  Server.Start();
  TTag* system = nullptr;
  // Looks for a system tag of Sim that was registered and is writable.
  for (int i = 0; i < Config->TagsList().Count() && !system; ++i)
    if (auto* tag = dynamic_cast<TSystemTag*>(Config->TagsList()[i]);
        tag && tag->FullName().rfind("Sim.", 0) == 0 && tag->OPCUAHandle() != ~0ULL && !tag->GetOnlyForRead())
      system = tag;
  ASSERT_NE(system, nullptr);
  std::vector<TOpcUaWriteItem> items = {Item(system, OpcUaTypeCodeOf(*system).value(), Value(1)),
                                        Item(Tag("Sim.G.After"), uaInt32, Value(1))};
  // The handle is After's while the context is the system tag, so the item must be refused.
  items[1].Context = system;  // a context that does not belong to the handle
  int most = -1;
  WriteAndServe(items, &most);
  EXPECT_EQ(items[0].Status, OPCUA_STATUS_GOOD);
  EXPECT_FALSE(system->GetWriteValue().IsNull());
  EXPECT_EQ(items[1].Status, OPCUA_STATUS_BAD);
  // A peak of 0 shows the system-tag write made no device task and the mismatched item was refused
  // before queueing.
  EXPECT_EQ(most, 0);
}

// The stop sequence stops the server while the tags it serves still exist: the channels'
// pseudo-devices and their tags are freed when they are removed, and a stopping server
// still touches its tags (and takes client writes into them until it stops).
TEST(OPCUARuntimeSequence, TheServerStopsBeforeItsTagsAreDropped) {
  test::TTagFixture fixture;
  testing::TTempFolder folder;
  RegisterEquipmentDevices();
  RegisterChannelKinds();
  RegisterConfigurationStartup();
  const std::string path = folder / "plant.cfx";
  std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<root><channels><channel type="ethernet" name="Line" host="127.0.0.1" port="1" timeout="100" recperiod="1000"/>
</channels><opcua idents="false"><server port="4999"/></opcua><groups/><devices>
<device type="simulation" name="Sim"><groups><group name="G"/></groups>
<tags><tag name="After" type="3" group="G"/></tags></device></devices></root>)";
  StartupHooks().LoadConfiguration(path);
  ASSERT_TRUE(GetConfiguration()->Loaded()) << GetConfiguration()->ErrorMessage();
  TRecordingServer library;
  TOPCUaServerThread server{library};
  // The server is started and stopped by the application sequence's server step, not by the test
  // directly.
  AppState().AddStepHandler(asServers, OPCUA_SUBSCRIBER, {[&](bool) { server.Start(); }, [&] { server.Stop(); }});
  size_t served = 0, channelTags = 0, listedAtStop = 0;
  // Counts, at the moment the server stops, how many served tags are still in the global list and
  // how many of those belong to a channel device.
  library.OnStop = [&] {
    const TTagsList& list = GetConfiguration()->TagsList();
    for (TTag* tag : library.Contexts) {
      ++served;
      for (int i = 0; i < list.Count(); ++i)
        if (list.GetItem(i) == tag) {
          ++listedAtStop;
          if (dynamic_cast<TChannelDevice*>(tag->Owner())) ++channelTags;
          break;
        }
    }
  };
  {
    // The start and stop sequences run under the application's start/stop lock.
    std::lock_guard lock(AppState().StartStopCrSect());
    AppState().StartSequence(false);
    AppState().StopSequence();
  }
  EXPECT_GT(served, 0u);
  EXPECT_EQ(listedAtStop, served) << "every served tag is still in the global list when the server stops";
  EXPECT_GT(channelTags, 0u) << "the channel's pseudo-device is served and still there";
  // Frees the configuration that LoadConfiguration made global.
  StartupHooks().ReleaseConfiguration();
}

}  // namespace
}  // namespace zorvu
