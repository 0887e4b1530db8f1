// The OPC UA server's side of the library: type codes, value conversions both ways, the
// InitServer record, the tags it adds, and client writes handed to simulation devices.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "drivers/equipment/EquipmentDevices.h"
#include "foundation/CodePages.h"
#include "foundation/Crypter.h"
#include "foundation/SettingsUnit.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsList.h"
#include "model/TagsUnit.h"
#include "servers/opcua/OPCUA.h"
#include "servers/opcua/OPCUAServer.h"
#include "tests/unit/foundation/TimeZoneScope.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu {
namespace {

TEST(OPCUARuntime, TypeCodesOfTagTypes) {
  const std::pair<uint16_t, std::optional<uint32_t>> cases[] = {
      {11, 0},   {16, 1},   {17, 2},   {2, 3},    {18, 4},   {3, 5},   {19, 6},   {20, 7},
      {21, 8},   {4, 9},    {5, 10},   {6, 10},   {8, 11},   {256, 11}, {7, 12},  {273, 20},
      {272, 130}, {0, std::nullopt}, {14, std::nullopt}, {12, std::nullopt},
  };
  for (auto [type, code] : cases) EXPECT_EQ(OpcUaTypeCodeOf(type), code) << type;
}

TEST(OPCUARuntime, WrittenValuesReadAsTheirTypeCodeSays) {
  const uint8_t yes = 7;
  const int16_t i16 = -300;
  const uint32_t u32 = 4000000000u;
  const uint64_t u64 = 18000000000000000000ull;
  const float f = 1.5f;
  const double d = -2.25;
  const int64_t seconds = 86400;
  const std::u16string text = u"Привет";
  struct TCase {
    uint32_t Code;
    const void* Data;
    Value Expected;
  };
  const TCase cases[] = {
      {uaBoolean, &yes, Value(true)},
      {uaInt16, &i16, Value(i16)},
      {uaUInt32, &u32, Value(u32)},
      {uaUInt64, &u64, Value(u64)},
      {uaFloat, &f, Value(f)},
      {uaDouble, &d, Value(d)},
      {uaString, text.c_str(), Value("Привет")},
      {uaLocalizedText, text.c_str(), Value("Привет")},
      {uaDateTime, &seconds, Value::FromDate(UnixToDateTime(seconds))},
      {uaUnixTime, &seconds, Value::FromDate(UnixToDateTime(seconds))},
      {77, &d, Value::Null()},
      {uaDouble, nullptr, Value::Null()},
  };
  for (const TCase& c : cases) {
    TOpcUaWriteItem item{};
    item.TypeCode = c.Code;
    item.Value = c.Data;
    EXPECT_TRUE(UAValueToVariant(item).Identical(c.Expected)) << c.Code << " " << UAValueToVariant(item).DebugString();
  }
}

TEST(OPCUARuntime, ValueLayouts) {
  TOpcUaValueLayout none{TOpcUaTagValue::TData{}};
  EXPECT_EQ(none.Data(), nullptr);
  TOpcUaValueLayout flag{TOpcUaTagValue::TData{true}};
  EXPECT_EQ(*static_cast<const uint8_t*>(flag.Data()), 1);
  TOpcUaValueLayout word{TOpcUaTagValue::TData{uint16_t{0xBEEF}}};
  EXPECT_EQ(*static_cast<const uint16_t*>(word.Data()), 0xBEEF);
  TOpcUaValueLayout time{TOpcUaTagValue::TData{int64_t{-5}}};
  EXPECT_EQ(*static_cast<const int64_t*>(time.Data()), -5);
  TOpcUaValueLayout text{TOpcUaTagValue::TData{std::u16string(u"abc")}};
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(text.Data())), u"abc");
}

TEST(OPCUARuntime, InitServerRecordCarriesAccountsOnlyWithPasswordLogin) {
  test::TTagFixture fixture;
  TOPCUAServer settings;
  settings.Accounts.clear();
  settings.AddAccount("u1", "p1");
  settings.AddAccount("u2", "p2");
  settings.Port = 4900;
  settings.AcceptAllCeritificates = true;
  {
    TInitServerRecord record(settings, true);
    const TOpcUaInitServerRecord& r = record.Record();
    ASSERT_EQ(r.AccountCount, 2u);
    EXPECT_EQ(std::u16string(r.Accounts[1].Login), u"u2");
    EXPECT_EQ(std::u16string(r.Accounts[1].Password), u"p2");
    EXPECT_EQ(r.CertificatesPath, nullptr);
    EXPECT_EQ(std::u16string(r.RootNodeName), u"Configuration");
    EXPECT_EQ(r.Port, 4900);
    EXPECT_EQ(r.AcceptAllCertificates, 1);
    EXPECT_EQ(r.IdentsSaved, 1);
    EXPECT_EQ(r.PolicyMask, 0x1Fu);
    EXPECT_EQ(r.AuthMask, 7u);
    EXPECT_TRUE(Utf16ToUtf8(r.PKIFolder).ends_with("/PKI/opcua"));
  }
  settings.PasswordEnable = false;
  settings.CeritificatesPath = "/certs";
  TInitServerRecord record(settings, false);
  EXPECT_EQ(record.Record().AccountCount, 0u);
  EXPECT_EQ(record.Record().Accounts, nullptr);
  EXPECT_EQ(std::u16string(record.Record().CertificatesPath), u"/certs");
  EXPECT_EQ(record.Record().IdentsSaved, 0);
}

// The library replaced by a recorder that hands out handles 0, 1, ... and identifiers 1000 + handle.
class TRecordingServer : public TOPCUaServerThread {
 public:
  struct TAdded {
    std::string Name, Path, Description;
    uint32_t Type;
    uint32_t Saved;
    uint8_t Access;
  };
  int64_t InitResult = 1;
  uint8_t IdentsSaved = 0xFF;
  uint16_t Port = 0;
  std::vector<TAdded> Added;
  bool Started = false;

 protected:
  int64_t LibInitServer(const TOpcUaInitServerRecord& ARecord) override {
    IdentsSaved = ARecord.IdentsSaved;
    Port = ARecord.Port;
    return InitResult;
  }
  int64_t LibAddTag(const TOpcUaAddTagRecord& ARecord, uint32_t& AIdentifier) override {
    Added.push_back({Utf16ToUtf8(ARecord.Name), Utf16ToUtf8(ARecord.FullPath), Utf16ToUtf8(ARecord.Description),
                     ARecord.TypeCode, ARecord.SavedIdentifier, ARecord.Access});
    const int64_t handle = static_cast<int64_t>(Added.size()) - 1;
    AIdentifier = 1000 + static_cast<uint32_t>(handle);
    return handle;
  }
  void LibStartServers() override { Started = true; }
  void LibStopServers() override {}
};

class OPCUARuntimeConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEquipmentDevices();
    const std::string path = Folder / "plant.cfx";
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
    ASSERT_TRUE(Config->Loaded()) << Config->ErrorMessage();
    Config->DevicesList().UpdateGlobalTagsList();
    Config->DevicesList().Start(false);
  }
  void TearDown() override {
    Server.Stop();
    Config->DevicesList().Stop();
    SetConfiguration(nullptr);
  }
  TTag* Tag(const std::string& AName) { return Config->TagsList().FindTagByFullName(AName); }
  TDevice* Sim() { return dynamic_cast<TDevice*>(Tag("Sim.G.After")->Owner()); }
  TOpcUaWriteItem Item(TTag* ATag, uint32_t ACode, const void* AValue) {
    TOpcUaWriteItem item{};
    item.Context = ATag;
    item.Handle = static_cast<int64_t>(ATag->OPCUAHandle());
    item.TypeCode = ACode;
    item.Value = AValue;
    return item;
  }
  // The write callback on a library thread while this thread plays the device thread.
  void WriteAndServe(std::vector<TOpcUaWriteItem>& AItems, int* AMostTasks = nullptr) {
    auto done = std::async(std::launch::async,
                           [&] { Server.OnTagWrite(static_cast<uint32_t>(AItems.size()), AItems.data()); });
    int most = 0;
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      most = std::max(most, Sim()->WriteTasksCount());
      Sim()->ProcessQueue();
    }
    done.get();
    if (AMostTasks) *AMostTasks = most;
  }

  test::TTagFixture Fixture;
  testing::TTempFolder Folder;
  std::unique_ptr<TConfiguration> Config;
  TRecordingServer Server;
};

TEST_F(OPCUARuntimeConfig, StartAddsTagsWithTheirCodesAndSavesIdentifiers) {
  Server.Start();
  EXPECT_EQ(Server.Port, 4999);
  EXPECT_EQ(Server.IdentsSaved, 0) << "a configuration that never saved identifiers";
  EXPECT_TRUE(Config->OPCUAIdentsSaved());
  EXPECT_TRUE(Server.Started);
  std::map<std::string, TRecordingServer::TAdded> added;
  for (const auto& tag : Server.Added) added[tag.Name] = tag;
  EXPECT_EQ(added.count("Odd"), 0u) << "a type without a code is not added";
  EXPECT_EQ(added["Money"].Type, uaDouble);
  EXPECT_EQ(added["Flag"].Type, uaBoolean);
  EXPECT_EQ(added["After"].Type, uaInt32) << "the tag after an unsupported one keeps its own code";
  EXPECT_EQ(added["After"].Path, "Sim.G");
  EXPECT_EQ(added["After"].Description, "после");
  EXPECT_EQ(added["Flag"].Description, "Flag");
  EXPECT_EQ(added["RO"].Access, OPCUA_ACCESS_READ);
  EXPECT_EQ(added["After"].Access, OPCUA_ACCESS_READ_WRITE);
  EXPECT_EQ(Tag("Sim.G.Odd")->OPCUAHandle(), ~0ULL);
  const TTag* after = Tag("Sim.G.After");
  EXPECT_EQ(after->OPCUAIdentifier(), 1000 + after->OPCUAHandle());
  const auto lines = Fixture.Log->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Неподдерживаемый тип данных: \"Unknown\", Тег \"Sim.G.Odd\""),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Поток OPC UA успешно запущен"), lines.end());

  // Saved now, the configuration carries the identifiers for the next start.
  const std::string saved = Folder / "saved.cfx";
  Config->SaveConfig(saved);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(saved.c_str()));
  EXPECT_STREQ(doc.child("root").child("opcua").attribute("idents").value(), "true");
  const pugi::xml_node tag = doc.select_node("//tag[@name='After']").node();
  EXPECT_EQ(tag.attribute("opcuaident").as_uint(), after->OPCUAIdentifier());
}

TEST_F(OPCUARuntimeConfig, ASessionGetsEveryValueOnceAndNoOtherEvents) {
  Fixture.OpcUa->Sessions = 0;
  Server.Start();
  Fixture.Journal.Take();
  Fixture.OpcUa->Sessions = 1;
  Server.SendAllValues();
  std::vector<std::string> expected;
  for (size_t handle = 0; handle < Server.Added.size(); ++handle) expected.push_back("opcua " + std::to_string(handle));
  EXPECT_EQ(Fixture.Journal.Take(), expected) << "only the OPC UA values, each once, in the tags' order";
}

TEST_F(OPCUARuntimeConfig, AFailedInitAddsNothing) {
  Server.InitResult = -1;
  Server.Start();
  EXPECT_TRUE(Server.Added.empty());
  EXPECT_FALSE(Server.Started);
  EXPECT_FALSE(Config->OPCUAIdentsSaved());
}

TEST_F(OPCUARuntimeConfig, WaitedWritesReachTheDeviceAndAnswerEachItem) {
  AppSettings().WaitOpcUaWrite = true;
  Server.Start();
  const int32_t seven = 7, eight = 8;
  const double level = 1.5;
  const uint8_t yes = 1;
  std::vector<TOpcUaWriteItem> items = {Item(Tag("Sim.G.After"), uaInt32, &seven),
                                        Item(Tag("Sim.G.After"), uaInt32, &eight),
                                        Item(Tag("Sim.G.RO"), uaDouble, &level),
                                        Item(Tag("Sim.G.Flag"), 99, &yes),
                                        Item(Tag("Sim.G.Flag"), uaBoolean, nullptr)};
  int most = 0;
  WriteAndServe(items, &most);
  EXPECT_EQ(items[0].Status, OPCUA_STATUS_GOOD);
  EXPECT_EQ(items[1].Status, OPCUA_STATUS_GOOD);
  EXPECT_EQ(items[2].Status, OPCUA_STATUS_BAD_NOT_WRITABLE);
  EXPECT_EQ(items[3].Status, OPCUA_STATUS_BAD_TYPE_MISMATCH) << "an unknown type code";
  EXPECT_EQ(items[4].Status, OPCUA_STATUS_BAD_TYPE_MISMATCH) << "no value";
  EXPECT_EQ(Tag("Sim.G.After")->GetValue().AsInteger(), 8);
  EXPECT_EQ(most, 2) << "two items of one tag: two tasks";
  const auto lines = Fixture.Log->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Запись значения 8 в тег Sim.G.After, источник OPC UA"),
            lines.end());
}

TEST_F(OPCUARuntimeConfig, AWrittenDateTimeComesBackAsItWasSent) {
  testing::TTimeZoneScope zone("MSK-3");
  AppSettings().WaitOpcUaWrite = true;
  Server.Start();
  const int64_t midnightUtc = 1767225600;  // 2026-01-01 00:00 UTC
  std::vector<TOpcUaWriteItem> items = {Item(Tag("Sim.G.When"), uaDateTime, &midnightUtc)};
  WriteAndServe(items);
  ASSERT_EQ(items[0].Status, OPCUA_STATUS_GOOD);
  EXPECT_EQ(Tag("Sim.G.When")->GetValue().AsDateTime(), EncodeDateTime(2026, 1, 1, 3, 0, 0, 0))
      << "the tag holds local time";
  TOpcUaTagValue record;
  ASSERT_TRUE(MakeOpcUaValue(*Tag("Sim.G.When"), record));
  EXPECT_TRUE(record.Data == TOpcUaTagValue::TData(midnightUtc)) << "a client reads back what it wrote";
}

TEST_F(OPCUARuntimeConfig, UnwaitedWritesReturnAtOnceAndAreFreedLater) {
  AppSettings().WaitOpcUaWrite = false;
  Server.Start();
  const int32_t one = 1;
  std::vector<TOpcUaWriteItem> items = {Item(Tag("Sim.G.After"), uaInt32, &one)};
  Server.OnTagWrite(1, items.data());
  EXPECT_EQ(items[0].Status, OPCUA_STATUS_GOOD);
  EXPECT_EQ(Server.NoWaitTasksCount(), 1);
  EXPECT_EQ(Sim()->WriteTasksCount(), 1);
  while (Sim()->WriteTasksCount() > 0) Sim()->ProcessQueue();
  EXPECT_EQ(Tag("Sim.G.After")->GetValue().AsInteger(), 1);
  const int32_t two = 2;
  std::vector<TOpcUaWriteItem> next = {Item(Tag("Sim.G.After"), uaInt32, &two)};
  Server.OnTagWrite(1, next.data());
  EXPECT_EQ(Server.NoWaitTasksCount(), 1) << "the finished task was freed, the new one kept";
  Server.Stop();
  EXPECT_EQ(Server.NoWaitTasksCount(), 0);
}

TEST_F(OPCUARuntimeConfig, SystemTagWritesMakeNoTaskAndForeignContextsAreRefused) {
  AppSettings().WaitOpcUaWrite = true;
  Server.Start();
  TTag* system = nullptr;
  for (int i = 0; i < Config->TagsList().Count() && !system; ++i)
    if (auto* tag = dynamic_cast<TSystemTag*>(Config->TagsList()[i]);
        tag && tag->FullName().rfind("Sim.", 0) == 0 && tag->OPCUAHandle() != ~0ULL && !tag->GetOnlyForRead())
      system = tag;
  ASSERT_NE(system, nullptr);
  const uint8_t yes = 1;
  const int32_t one = 1;
  std::vector<TOpcUaWriteItem> items = {Item(system, OpcUaTypeCodeOf(*system).value(), &yes),
                                        Item(Tag("Sim.G.After"), uaInt32, &one)};
  items[1].Context = system;  // a context that does not belong to the handle
  int most = -1;
  WriteAndServe(items, &most);
  EXPECT_EQ(items[0].Status, OPCUA_STATUS_GOOD);
  EXPECT_FALSE(system->GetWriteValue().IsNull());
  EXPECT_EQ(items[1].Status, OPCUA_STATUS_BAD);
  EXPECT_EQ(most, 0);
}

}  // namespace
}  // namespace zorvu
