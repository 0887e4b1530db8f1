// The item server: its neutral base, and the tag-model server over a real configuration of
// simulation devices whose writes the devices answer in their own processing step.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "drivers/equipment/EquipmentDevices.h"
#include "foundation/SettingsUnit.h"
#include "model/Config.h"
#include "model/DeviceRequestLock.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsList.h"
#include "model/TagsUnit.h"
#include "servers/opc/BaseOpcServer.h"
#include "servers/opcda/HdaTasks.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu {
namespace {

// The smallest concrete item server: writes succeed without doing anything, and everything else is
// the base class's behaviour.
class TPlainItemServer : public TOpcItemServer {
 public:
  HRESULT SetItemsValues(const std::vector<uint32_t>&, const std::vector<Value>&, std::vector<HRESULT>&,
                         const TCancelFlag&) override {
    return S_OK;
  }
};

TEST(OpcItemServer, OneInstancePerProcess) {
  test::TTagFixture fixture;
  // Before any item server exists, GetItemServer throws.
  EXPECT_THROW(GetItemServer(), EOpcServer);
  TPlainItemServer first;
  try {
    // Constructing a second item server throws, and the first one stays the registered instance.
    TPlainItemServer second;
    FAIL() << "a second item server was made";
  } catch (const EOpcServer& e) {
    EXPECT_STREQ(e.what(), "OPCSERV: Only one instance of namespace allowed");
  }
  EXPECT_EQ(&GetItemServer(), &first);
}

TEST(OpcItemServer, BaseAnswers) {
  test::TTagFixture fixture;
  TPlainItemServer server;
  EXPECT_EQ(server.GetProgID(1), "ZorvuServer.1");
  EXPECT_EQ(server.GetErrorString(OPC_E_WRITEQUERY, 0), "Exceeded the maximum number of write queries.");
  try {
    // A code the server has no text for is rejected with E_INVALIDARG.
    server.GetErrorString(0x12345678, 0);
    FAIL();
  } catch (const EOpcError& e) {
    EXPECT_EQ(e.ErrorCode(), E_INVALIDARG);
  }
  EXPECT_TRUE(server.AlwaysAllocateErrorArrays());
  EXPECT_FALSE(server.HierarchicalBrowsing());
  EXPECT_FALSE(server.GetByIndex(8));
  EXPECT_EQ(server.GetItemHandle("x"), OPC_INVALID_HANDLE);
  EXPECT_THROW(server.CheckItemID("x"), EOpcError);
  uint16_t quality = 0;
  EXPECT_THROW(server.GetItemValue(0, quality), std::logic_error);
  // An EOpcError built from a success code reports E_FAIL.
  EXPECT_EQ(EOpcError(S_FALSE).ErrorCode(), E_FAIL) << "a code that is not a failure reads as E_FAIL";
}

TEST(OpcItemServer, BrowseFilter) {
  test::TTagFixture fixture;
  TPlainItemServer server;
  struct TCase {
    std::string Filter;
    TAccessRights RightsFilter;
    uint16_t TypeFilter;
    std::string Name;
    TAccessRights Rights;
    uint16_t Type;
    bool Expected;
  };
  // Masks match case-insensitively. ? takes one character, [c-e] takes a range, [!a] excludes, and
  // * takes any run. "a*b?" fails on "abXbYb" because after its last b exactly one character must
  // follow. The rights filter needs the writable bit, and type filter 4 rejects type 5.
  const TCase cases[] = {
      {"", 0, VT_EMPTY, "anything", 1, 5, true},
      {"a*", 0, VT_EMPTY, "Ba", 3, 5, false},
      {"a*", 0, VT_EMPTY, "Abc", 3, 5, true},
      {"?b[c-e]", 0, VT_EMPTY, "xBD", 3, 5, true},
      {"[!a]*", 0, VT_EMPTY, "abc", 3, 5, false},
      {"a*b*c", 0, VT_EMPTY, "aXbYbc", 3, 5, true},
      {"a*b?", 0, VT_EMPTY, "abXbYb", 3, 5, false},
      {"*[0-9]", 0, VT_EMPTY, "t12", 3, 5, true},
      {"a**", 0, VT_EMPTY, "a", 3, 5, true},
      {"*?", 0, VT_EMPTY, "", 3, 5, false},
      {"x*", 0, VT_EMPTY, "", 3, 5, false},
      // A hostile mask of many stars against a long name that almost matches ends at once.
      {[] {
         std::string mask;
         // Thirty "a*" pairs and then a b, against 200 a's that contain no b.
         for (int i = 0; i < 30; ++i) mask += "a*";
         return mask + "b";
       }(),
       0, VT_EMPTY, std::string(200, 'a'), 3, 5, false},
      {"", OPC_WRITEABLE, VT_EMPTY, "ro", OPC_READABLE, 5, false},
      {"", OPC_WRITEABLE, VT_EMPTY, "rw", OPC_READABLE | OPC_WRITEABLE, 5, true},
      {"", 0, 4, "typed", 3, 5, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(server.MatchBrowseFilter(c.Filter, c.RightsFilter, c.TypeFilter, c.Name, c.Rights, c.Type), c.Expected)
        << c.Filter << " " << c.Name;
  try {
    // An unclosed bracket is a malformed mask and throws OPC_E_INVALIDFILTER, not a mismatch.
    server.MatchBrowseFilter("[abc", 0, VT_EMPTY, "zzz", 3, 5);
    FAIL() << "a malformed mask passed";
  } catch (const EOpcError& e) {
    EXPECT_EQ(e.ErrorCode(), OPC_E_INVALIDFILTER);
  }
}

TEST(OpcItemServer, ParseItemIdKeepsEmptyPieces) {
  std::vector<std::string> path{"old"};
  // The old contents are replaced. Every dot splits, so adjacent or trailing dots yield empty
  // pieces, and empty text yields one empty piece.
  TOpcItemServer::ParseItemId("a..b.", path);
  EXPECT_EQ(path, (std::vector<std::string>{"a", "", "b", ""}));
  TOpcItemServer::ParseItemId("", path);
  EXPECT_EQ(path, (std::vector<std::string>{""}));
}

// A configuration of two simulation devices, polling started, and the program's item server.
class TagModelServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEquipmentDevices();
    const std::string path = Folder / "plant.cfx";
    // Device A has X (type 5, with a description), N, RO with access 1 and WO with access 2.
    // Device B has only Y.
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<root><groups/><devices>
<device type="simulation" name="A"><groups><group name="G"/></groups>
<tags><tag name="X" type="5" group="G" desc="Уровень"/><tag name="N" type="3" group="G"/>
<tag name="RO" type="3" group="G" access="1"/><tag name="WO" type="3" group="G" access="2"/></tags></device>
<device type="simulation" name="B"><groups><group name="G"/></groups>
<tags><tag name="Y" type="3" group="G"/></tags></device>
</devices></root>)";
    Config = std::make_unique<TConfiguration>();
    SetConfiguration(Config.get());
    Config->LoadConfig(path);
    ASSERT_TRUE(Config->Loaded()) << Config->ErrorMessage();
    Config->DevicesList().UpdateGlobalTagsList();
    Config->DevicesList().Start(false);
    // The server is made after polling starts. It is the process's single item server, so TearDown
    // destroys it before the next test makes another.
    Server = std::make_unique<ZorvuServer>();
  }
  void TearDown() override {
    Server.reset();
    Config->DevicesList().Stop();
    SetConfiguration(nullptr);
  }
  // Throws EOpcError for a name with no tag.
  uint32_t Handle(const std::string& AName) { return Server->GetItemHandle(AName); }
  TDevice* Device(const std::string& AName) {
    for (int i = 0; i < Config->DevicesList().Count(); ++i)
      if (Config->DevicesList()[i]->Name() == AName) return Config->DevicesList()[i];
    return nullptr;
  }
  // A client write on its own thread while this thread plays the device-processing thread.
  HRESULT Write(const std::vector<uint32_t>& AHandles, const std::vector<Value>& AValues,
                std::vector<HRESULT>& AErrors, int* AQueuedTasks = nullptr) {
    // SetItemsValues waits for the devices to process its write tasks, so it runs on another
    // thread while this loop drains the queues.
    auto done = std::async(std::launch::async, [&] { return Server->SetItemsValues(AHandles, AValues, AErrors, nullptr); });
    int most = 0;
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      int queued = 0;
      {
        TWriteLockGuard lock;  // the server thread adds the tasks under it
        // The loop counts queued write tasks across all devices and keeps the peak seen. Each
        // device's queue is processed only when something is queued. The peak is reported through
        // AQueuedTasks.
        for (int i = 0; i < Config->DevicesList().Count(); ++i) queued += Config->DevicesList()[i]->WriteTasksCount();
      }
      most = std::max(most, queued);
      if (queued == 0) continue;
      for (int i = 0; i < Config->DevicesList().Count(); ++i) Config->DevicesList()[i]->ProcessQueue();
    }
    if (AQueuedTasks) *AQueuedTasks = most;
    return done.get();
  }

  test::TTagFixture Fixture;
  testing::TTempFolder Folder;
  std::unique_ptr<TConfiguration> Config;
  std::unique_ptr<ZorvuServer> Server;
};

TEST_F(TagModelServerTest, HandlesInfoAndValues) {
  const uint32_t x = Handle("A.G.X");
  // A handle is the tag's index in the global tags list.
  EXPECT_EQ(Config->TagsList()[static_cast<int>(x)]->FullName(), "A.G.X");
  EXPECT_THROW(Handle("A.G.Nope"), EOpcError);
  EXPECT_NO_THROW(Server->CheckItemID("B.G.Y"));
  EXPECT_THROW(Server->CheckItemID("B.G.Nope"), EOpcError);
  EXPECT_TRUE(Server->HierarchicalBrowsing());

  TOpcItemInfo info;
  EXPECT_EQ(Server->GetExtendedItemInfo("A.G.X", info), x);
  EXPECT_EQ(info.Description, "Уровень");
  EXPECT_EQ(info.AccessRights, 3);
  EXPECT_EQ(info.DataType, 5);
  EXPECT_TRUE(info.AnalogLimits);
  TOpcItemInfo wo;
  Server->GetExtendedItemInfo("A.G.WO", wo);
  EXPECT_EQ(wo.AccessRights, 3) << "write-only tags are reported writable and readable";
  TOpcItemInfo ro;
  Server->GetExtendedItemInfo("A.G.RO", ro);
  EXPECT_EQ(ro.AccessRights, 1);
  try {
    Server->GetExtendedItemInfo("A.G.Nope", info);
    FAIL();
  } catch (const EOpcError& e) {
    EXPECT_EQ(e.ErrorCode(), OPC_E_INVALIDITEMID);
  }

  // Quality 192 comes back unchanged, together with a nonzero timestamp.
  Config->TagsList()[static_cast<int>(x)]->SetVQT(Value(2.5), 192, 0);
  uint16_t quality = 0;
  FILETIME time{};
  EXPECT_EQ(Server->GetItemVQT(x, quality, time).AsDouble(), 2.5);
  EXPECT_EQ(quality, 192);
  EXPECT_NE(FileTimeToUInt64(time), 0u);
  try {
    // Count() is one past the last index, so it is an invalid handle.
    Server->GetItemValue(static_cast<uint32_t>(Config->TagsList().Count()), quality);
    FAIL();
  } catch (const EOpcError& e) {
    EXPECT_EQ(e.ErrorCode(), OPC_E_INVALIDHANDLE);
  }
}

// Records rights and description per item ID; a repeated ID overwrites the earlier entry.
class TListSink : public IItemIdSink {
 public:
  std::map<std::string, std::pair<TAccessRights, std::string>> Items;
  void AddItemID(const std::string& AItemID, TAccessRights ARights, uint16_t, const std::string& ADescription,
                 bool) override {
    Items[AItemID] = {ARights, ADescription};
  }
};

TEST_F(TagModelServerTest, BrowseListsEveryTagWithItsRights) {
  TListSink sink;
  Server->ListItemIDs(sink);
  // One entry per tag in the global list, system tags included.
  EXPECT_EQ(sink.Items.size(), static_cast<size_t>(Config->TagsList().Count()));
  EXPECT_EQ(sink.Items["A.G.WO"].first, 2);
  EXPECT_EQ(sink.Items["A.G.RO"].first, 1);
  EXPECT_EQ(sink.Items["A.G.X"].second, "Уровень");
  EXPECT_EQ(sink.Items["A.G.N"].second, "N") << "no description: the name";
}

TEST_F(TagModelServerTest, WritesGroupConsecutiveItemsOfADeviceIntoTasks) {
  std::vector<HRESULT> errors;
  int tasks = 0;
  // A, A: one task; then B, then A again: three in all; the same tag twice: another.
  const std::vector<uint32_t> handles = {Handle("A.G.X"), Handle("A.G.N"), Handle("B.G.Y"), Handle("A.G.N"),
                                         Handle("A.G.N")};
  EXPECT_EQ(Write(handles, {Value(1.5), Value(7), Value(8), Value(9), Value(10)}, errors, &tasks), S_OK);
  EXPECT_EQ(errors, std::vector<HRESULT>(5, S_OK));
  // A peak of at most four tasks is checked, because queues may drain between polls and the peak
  // can be lower.
  EXPECT_LE(tasks, 4);
  EXPECT_EQ(Config->TagsList()[static_cast<int>(Handle("B.G.Y"))]->GetValue().AsInteger(), 8);
  // Both later writes to N land; the last one, 10, is the value that stays.
  EXPECT_EQ(Config->TagsList()[static_cast<int>(Handle("A.G.N"))]->GetValue().AsInteger(), 10);
  const auto lines = Fixture.Log->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Запись значения 8 в тег B.G.Y, источник OPC DA"), lines.end());
}

TEST_F(TagModelServerTest, WriteKeepsCallerErrorsAndFailsUnknownHandles) {
  // An entry that arrives already failed keeps its error and is not written. Only the unknown
  // handle gains a new error.
  std::vector<HRESULT> errors = {OPC_E_BADRIGHTS, S_OK, S_OK};
  const std::vector<uint32_t> handles = {OPC_INVALID_HANDLE, Handle("B.G.Y"), 100000};
  EXPECT_EQ(Write(handles, {Value(1), Value(5), Value(6)}, errors), S_FALSE);
  EXPECT_EQ(errors, (std::vector<HRESULT>{OPC_E_BADRIGHTS, S_OK, OPC_E_INVALIDHANDLE}));
  EXPECT_EQ(Config->TagsList()[static_cast<int>(Handle("B.G.Y"))]->GetValue().AsInteger(), 5);
}

TEST_F(TagModelServerTest, AFullDeviceQueueFailsOnlyItsItems) {
  TDevice* a = Device("A");
  // Filling A's queue to its maximum makes the next task for A be refused. Only B's queue is
  // processed below, so A's tasks stay queued.
  for (int i = 0; i < MAX_DEVICE_WRITE_TASKS; ++i) a->AddWriteTask(a->CreateWriteTask());
  std::vector<HRESULT> errors;
  const std::vector<uint32_t> handles = {Handle("A.G.N"), Handle("B.G.Y")};
  auto done = std::async(std::launch::async, [&] { return Server->SetItemsValues(handles, {Value(1), Value(2)}, errors, nullptr); });
  TDevice* b = Device("B");
  while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) b->ProcessQueue();
  EXPECT_EQ(done.get(), S_FALSE);
  EXPECT_EQ(errors, (std::vector<HRESULT>{OPC_E_WRITEQUERY, S_OK}));
  const auto lines = Fixture.Log->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Превышено максимальное количество запросов на присвоение в устройстве \"A\""),
            lines.end());
}

TEST_F(TagModelServerTest, SystemTagWriteMakesNoTaskAndSilentWriteInfo) {
  // Turns off the write log line that the last loop checks is absent.
  AppSettings().DisableWriteInfo = true;
  TTag* system = nullptr;
  // Takes the first system tag whose full name starts with B.
  for (int i = 0; i < Config->TagsList().Count() && !system; ++i)
    if (dynamic_cast<TSystemTag*>(Config->TagsList()[i]) && Config->TagsList()[i]->FullName().rfind("B.", 0) == 0)
      system = Config->TagsList()[i];
  ASSERT_NE(system, nullptr);
  std::vector<HRESULT> errors;
  int tasks = -1;
  const uint32_t handle = static_cast<uint32_t>(Config->TagsList().IndexOf(system));
  EXPECT_EQ(Write({handle}, {Value(true)}, errors, &tasks), S_OK);
  // No write task is queued; the write value is set on the system tag itself.
  EXPECT_EQ(tasks, 0);
  EXPECT_FALSE(system->GetWriteValue().IsNull());
  for (const std::string& line : Fixture.Log->Lines()) EXPECT_EQ(line.find("Запись значения"), std::string::npos);
}

TEST_F(TagModelServerTest, SubscribingAndHistoryAttributes) {
  const uint32_t y = Handle("B.G.Y");
  EXPECT_TRUE(Server->SubscribeToItem(y, [](const Value&, uint32_t, const FILETIME&) {}));
  Config->TagsList()[static_cast<int>(y)]->SetUpdateWithoutChanges(true);
  // After SetUpdateWithoutChanges(true), subscribing to the same tag is refused.
  EXPECT_FALSE(Server->SubscribeToItem(y, [](const Value&, uint32_t, const FILETIME&) {}));
  Server->UnsubscribeToItem(y);
  EXPECT_THROW(Server->SubscribeToItem(100000, nullptr), EOpcError);

  const uint32_t ids[] = {1, 2, 13, 7};
  OPCHDA_ATTRIBUTE attributes[4] = {};
  HRESULT errors[4] = {};
  EXPECT_EQ(Server->HDAReadAttribute(y, 4, ids, attributes, errors), S_FALSE);
  EXPECT_EQ(std::vector<HRESULT>(errors, errors + 4),
            (std::vector<HRESULT>{OPC_S_CURRENTVALUE, OPC_S_CURRENTVALUE, OPC_S_CURRENTVALUE, OPC_E_INVALIDATTRID}));
  // Attribute 1 for Y is its data type, 3, as configured.
  EXPECT_EQ(VariantToValue(attributes[0].vAttributeValues[0]).AsInteger(), 3);
  EXPECT_EQ(VariantToValue(attributes[2].vAttributeValues[0]).AsString(), "B.G.Y");
  EXPECT_EQ(attributes[3].vAttributeValues, nullptr) << "an unknown attribute is left as it came";
  FreeHdaAttributeArrays(4, attributes);
  // An unknown handle fails the whole attribute read.
  EXPECT_EQ(Server->HDAReadAttribute(100000, 1, ids, attributes, errors), OPC_E_INVALIDHANDLE);

  // Tags that are not history tags name no history: the items fail alone.
  OPCHDA_ITEM items[1] = {};
  EXPECT_EQ(Server->HDAReadRaw(0, 1, 10, false, 1, &y, items, errors, nullptr), S_FALSE);
  EXPECT_EQ(errors[0], OPC_E_INVALIDHANDLE);
  EXPECT_EQ(items[0].dwCount, 0u);
}

}  // namespace
}  // namespace zorvu
