// The server object's browsing and item access by item ID, and the group's asynchronous
// calls, over simulation devices that a stand-in device thread steps; the loop runs on the
// test's thread with the manual clock. The rules are tables where they form one.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "drivers/equipment/EquipmentDevices.h"
#include "model/AppRunner.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsList.h"
#include "model/TagsUnit.h"
#include "platform/Registry.h"
#include "servers/opc/BaseOpcServer.h"
#include "servers/opcda/OpcDaShared.h"
#include "servers/opcda/OpcMemory.h"
#include "servers/opcda/OpcServerFactory.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/platform/TempFolder.h"
#include "tests/unit/servers/OpcDaClient.h"

namespace zorvu {
namespace {

using namespace test;

// Sets up an OPC DA server over one simulation device A whose tags differ in type and access.
// SetUp loads the configuration from a temporary folder, points the registry folders there and
// registers the server. It binds the COM main loop to the test thread, starts a thread that steps
// A's queue, and records the live CoTaskMem count. Tests then take interfaces from Server, check
// the results and compare the count with that baseline, so every block handed to the client must
// be freed. OpcDaAsyncTest adds a group of three items with a recording sink advised on its
// connection point. TearDown releases the server and runs due loop work before stopping the
// stepper and the devices.
class OpcDaBrowseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEquipmentDevices();
    // Registration writes under the temporary folder rather than the real registry locations.
    SetRegistryFolders(Folder / "machine", Folder / "user");
    const std::string path = Folder / "plant.cfx";
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<root><groups/><devices>
<device type="simulation" name="A"><groups><group name="G"/></groups>
<tags><tag name="X" type="5" group="G"/><tag name="N" type="3" group="G"/>
<tag name="RO" type="3" group="G" access="1"/><tag name="WO" type="3" group="G" access="2"/>
<tag name="T" type="8" group="G"/></tags></device>
</devices></root>)";
    Config = std::make_unique<TConfiguration>();
    SetConfiguration(Config.get());
    Config->LoadConfig(path);
    ASSERT_TRUE(Config->Loaded()) << Config->ErrorMessage();
    Config->DevicesList().UpdateGlobalTagsList();
    Config->DevicesList().Start(false);
    RegisterOpcDaServerForTests();
    // Loop work runs only when RunDue is called on this thread, which is how the tests control
    // when callbacks and releases happen.
    ComMainLoop().BindToCurrentThread();
    StartupHooks().RegisterComServer(false);
    TDevicesList& devices = Config->DevicesList();
    TDevice* a = devices.GetDevice(devices.FindDeviceByFullName("A"));
    Stepper = std::jthread([a](std::stop_token AStop) {
      while (!AStop.stop_requested()) {
        a->ProcessQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    Server = CreateServerByProgID();
    ASSERT_TRUE(Server);
    // Taken after the server exists, so later comparisons count only what the test's own calls
    // allocate.
    StartAllocations = CoTaskMemLiveCount();
  }
  void TearDown() override {
    Server.Reset();
    // Work queued by the release runs while the device thread is still stepping.
    ComMainLoop().RunDue();
    Stepper = std::jthread();
    Config->DevicesList().Stop();
    SetConfiguration(nullptr);
  }
  TTag* Tag(const std::string& AName) {
    TTagsList& tags = Config->TagsList();
    return tags.GetItem(tags.GetIndexByTagName(AName));
  }
  // The loop runs until the condition holds (bounded, real time: callbacks come from threads).
  template <class F>
  bool PumpUntil(F&& ACondition) {
    // Up to 5000 rounds of about 1 ms each; the condition is checked after each RunDue.
    for (int i = 0; i < 5000; ++i) {
      ComMainLoop().RunDue();
      if (ACondition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  TTagFixture Fixture;
  testing::TTempFolder Folder;
  std::unique_ptr<TConfiguration> Config;
  std::jthread Stepper;
  ComPtr<IOPCServer> Server;
  int64_t StartAllocations = 0;
};

std::vector<std::string> Names(IEnumString* AList) {
  std::vector<std::string> names;
  LPWSTR one = nullptr;
  uint32_t fetched = 0;
  // A null enumerator gives no names; each fetched string is freed after copying.
  while (AList && AList->Next(1, &one, &fetched) == S_OK) {
    names.push_back(WideToUtf8(one));
    CoTaskMemFree(one);
  }
  return names;
}

TEST_F(OpcDaBrowseTest, BrowsePositionRules) {
  auto space = As<IOPCBrowseServerAddressSpace>(Server.Get());
  LPWSTR id = nullptr;
  ASSERT_EQ(space->GetItemID(u"", &id), S_OK) << "before any browse: the root";
  EXPECT_EQ(WideToUtf8(id), "");
  CoTaskMemFree(id);
  struct TMove {
    OPCBROWSEDIRECTION Direction;
    const char16_t* Name;
    HRESULT Expected;
    const char* Position;  // the item ID of the position afterwards
  };
  // Each row is a move, its result, and the position afterwards. A failed move leaves the position
  // unchanged. Up from the root fails, down into the leaf X or by direction 4 is invalid, and TO
  // "" returns to the root.
  const TMove moves[] = {
      {OPC_BROWSE_UP, nullptr, E_FAIL, ""},
      {OPC_BROWSE_DOWN, u"", E_INVALIDARG, ""},
      {OPC_BROWSE_DOWN, u"A.G", S_OK, "A.G"},
      {OPC_BROWSE_DOWN, u"X", E_INVALIDARG, "A.G"},
      {static_cast<OPCBROWSEDIRECTION>(4), u"A", E_INVALIDARG, "A.G"},
      {OPC_BROWSE_UP, nullptr, S_OK, "A"},
      {OPC_BROWSE_TO, u"A.G.X", E_INVALIDARG, "A"},
      {OPC_BROWSE_TO, u"", S_OK, ""},
      {OPC_BROWSE_TO, u"A.G", S_OK, "A.G"},
  };
  for (const TMove& m : moves) {
    EXPECT_EQ(space->ChangeBrowsePosition(m.Direction, m.Name), m.Expected) << WideToUtf8(m.Name);
    ASSERT_EQ(space->GetItemID(u"", &id), S_OK);
    EXPECT_EQ(WideToUtf8(id), m.Position);
    CoTaskMemFree(id);
  }
  ComPtr<IEnumString> list;
  // Browse type 4 and access-rights value 4 are both outside the accepted values.
  EXPECT_EQ(space->BrowseOPCItemIDs(static_cast<OPCBROWSETYPE>(4), u"", 0, 0, list.Put()), E_INVALIDARG);
  EXPECT_EQ(space->BrowseOPCItemIDs(OPC_LEAF, u"", 0, 4, list.Put()), E_INVALIDARG);
  // An empty result gives S_FALSE, yet still hands out an enumerator.
  EXPECT_EQ(space->BrowseOPCItemIDs(OPC_BRANCH, u"", 0, 0, list.Put()), S_FALSE) << "a group without sub-groups";
  EXPECT_TRUE(list) << "an enumerator all the same";
  // An unclosed bracket makes the name filter invalid.
  EXPECT_EQ(space->BrowseOPCItemIDs(OPC_LEAF, u"[x", 0, 0, list.Put()), OPC_E_INVALIDFILTER);
  // The VT_R8 filter keeps only X, the type-5 tag.
  ASSERT_EQ(space->BrowseOPCItemIDs(OPC_LEAF, u"", VT_R8, 0, list.Put()), S_OK);
  EXPECT_EQ(Names(list.Get()), std::vector<std::string>{"X"});
  ASSERT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_TO, u"A"), S_OK);
  // "*.?" matches IDs whose last segment has one character, so RO and WO drop out, and the IDs
  // come back sorted.
  ASSERT_EQ(space->BrowseOPCItemIDs(OPC_FLAT, u"*.?", 0, 0, list.Put()), S_OK);
  EXPECT_EQ(Names(list.Get()), (std::vector<std::string>{"A.G.N", "A.G.T", "A.G.X"}));
  // The tree is freed while a client stands in it: the position comes back by its path.
  ASSERT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_DOWN, u"G"), S_OK);
  // The tree is freed while the client's position is in it, and the position comes back by its
  // path.
  GetItemServer().ClearSpace();
  ASSERT_EQ(space->GetItemID(u"", &id), S_OK);
  EXPECT_EQ(WideToUtf8(id), "A.G");
  CoTaskMemFree(id);
  EXPECT_EQ(CoTaskMemLiveCount(), StartAllocations);
}

TEST_F(OpcDaBrowseTest, ItemProperties) {
  auto properties = As<IOPCItemProperties>(Server.Get());
  uint32_t count = 0;
  uint32_t* ids = nullptr;
  LPWSTR* descriptions = nullptr;
  VARTYPE* types = nullptr;
  EXPECT_EQ(properties->QueryAvailableProperties(u"A.G.Nope", &count, &ids, &descriptions, &types),
            OPC_E_INVALIDITEMID);
  ASSERT_EQ(properties->QueryAvailableProperties(u"A.G.N", &count, &ids, &descriptions, &types), S_OK);
  // Seven properties: IDs 1 to 6 and 101, with 101 typed 31.
  ASSERT_EQ(count, 7u);
  EXPECT_EQ(std::vector<uint32_t>(ids, ids + 7), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 101}));
  EXPECT_EQ(std::vector<VARTYPE>(types, types + 7), (std::vector<VARTYPE>{2, VT_I4, 2, 7, 3, 4, 31}));
  // Index 5 is property ID 6.
  EXPECT_EQ(WideToUtf8(descriptions[5]), "Server Scan Rate");
  for (uint32_t i = 0; i < count; ++i) CoTaskMemFree(descriptions[i]);
  CoTaskMemFree(ids);
  CoTaskMemFree(descriptions);
  CoTaskMemFree(types);

  uint32_t asked[] = {1, 7};
  VARIANT* values = nullptr;
  HRESULT* errors = nullptr;
  // A count of zero is rejected outright.
  EXPECT_EQ(properties->GetItemProperties(u"A.G.N", 0, asked, &values, &errors), E_INVALIDARG);
  // S_FALSE because ID 7 is not one of the seven offered; ID 1, the canonical type, gives VT_I4
  // for the type-3 tag N.
  ASSERT_EQ(properties->GetItemProperties(u"A.G.N", 2, asked, &values, &errors), S_FALSE);
  EXPECT_EQ(errors[0], S_OK);
  EXPECT_EQ(values[0].iVal, VT_I4);
  EXPECT_EQ(errors[1], OPC_E_INVALID_PID);
  FreeVariants(2, values);
  CoTaskMemFree(errors);

  uint32_t lookups[] = {1, 6, 7, 101};
  LPWSTR* itemIds = nullptr;
  // None of the asked IDs maps to an item ID: 1 and 6 give OPC_E_INVALID_PID, and 7 and 101 give
  // E_FAIL. The first ID slot is null.
  ASSERT_EQ(properties->LookupItemIDs(u"A.G.N", 4, lookups, &itemIds, &errors), S_FALSE);
  EXPECT_EQ(std::vector<HRESULT>(errors, errors + 4),
            (std::vector<HRESULT>{OPC_E_INVALID_PID, OPC_E_INVALID_PID, E_FAIL, E_FAIL}));
  EXPECT_EQ(itemIds[0], nullptr);
  CoTaskMemFree(itemIds);
  CoTaskMemFree(errors);

  // IOPCBrowse.GetProperties: one record per item, failures inside the records.
  auto browse = As<IOPCBrowse>(Server.Get());
  LPCWSTR items[] = {u"A.G.RO", u"A.G.Nope"};
  OPCITEMPROPERTIES* records = nullptr;
  // The return code is S_FALSE because the unknown item fails inside its own record while the
  // others succeed.
  ASSERT_EQ(browse->GetProperties(2, items, 1, 0, nullptr, &records), S_FALSE);
  EXPECT_EQ(records[0].hrErrorID, S_OK);
  ASSERT_EQ(records[0].dwNumProperties, 7u);
  // Index 4 is property ID 5, whose value 1 means read only.
  EXPECT_EQ(records[0].pItemProperties[4].vValue.lVal, 1) << "read only";
  // Property 101 is typed 31 but its value arrives as a BSTR.
  EXPECT_EQ(records[0].pItemProperties[6].vtDataType, 31);
  EXPECT_EQ(records[0].pItemProperties[6].vValue.vt, VT_BSTR);
  EXPECT_NE(records[1].hrErrorID, S_OK);
  for (int i = 0; i < 2; ++i) FreeItemProperties(records[i]);
  CoTaskMemFree(records);
  EXPECT_EQ(CoTaskMemLiveCount(), StartAllocations);
}

TEST_F(OpcDaBrowseTest, BrowseContinuesWhereItStopped) {
  auto browse = As<IOPCBrowse>(Server.Get());
  auto page = [&](LPCWSTR AItem, LPWSTR& APoint, uint32_t AMax, OPCBROWSEFILTER AFilter, LPCWSTR ANameFilter,
                  HRESULT* AResult) {
    // Starts at 1, so the check below shows that Browse clears it.
    BOOL more = 1;
    uint32_t count = 0;
    OPCBROWSEELEMENT* elements = nullptr;
    std::vector<std::string> names;
    *AResult = browse->Browse(AItem, &APoint, AMax, AFilter, ANameFilter, u"vendor", 0, 0, 0, nullptr, &more, &count,
                              &elements);
    EXPECT_EQ(more, 0);
    for (uint32_t i = 0; i < count; ++i) {
      names.push_back(WideToUtf8(elements[i].szName));
      CoTaskMemFree(elements[i].szName);
      CoTaskMemFree(elements[i].szItemID);
    }
    CoTaskMemFree(elements);
    return names;
  };
  LPWSTR point = nullptr;
  HRESULT result = E_FAIL;
  // Pages of two in name order; the point "2" is the index where the next page starts.
  EXPECT_EQ(page(u"A.G", point, 2, OPC_BROWSE_FILTER_ALL, nullptr, &result), (std::vector<std::string>{"N", "RO"}));
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(WideToUtf8(point), "2");
  EXPECT_EQ(page(u"A.G", point, 2, OPC_BROWSE_FILTER_ALL, nullptr, &result), (std::vector<std::string>{"T", "WO"}));
  EXPECT_EQ(page(u"A.G", point, 2, OPC_BROWSE_FILTER_ALL, nullptr, &result), std::vector<std::string>{"X"});
  // An empty point means the listing ended.
  EXPECT_EQ(WideToUtf8(point), "") << "the end";
  // A maximum of 0 returns everything, and "?O" matches RO and WO.
  EXPECT_EQ(page(u"A.G", point, 0, OPC_BROWSE_FILTER_ITEMS, u"?O", &result), (std::vector<std::string>{"RO", "WO"}));
  CoTaskMemFree(point);
  struct TCase {
    const char16_t* Item;
    const char* Point;
    OPCBROWSEFILTER Filter;
    HRESULT Expected;
  };
  // A point that is not a non-negative number is invalid, while one past the end (99) gives S_OK
  // with nothing.
  const TCase cases[] = {
      {u"A.G", "x", OPC_BROWSE_FILTER_ALL, OPC_E_INVALIDCONTINUATIONPOINT},
      {u"A.G", "-1", OPC_BROWSE_FILTER_ALL, OPC_E_INVALIDCONTINUATIONPOINT},
      {u"A.G", "99", OPC_BROWSE_FILTER_ALL, S_OK},
      {u"A.Nope", "", OPC_BROWSE_FILTER_ALL, OPC_E_UNKNOWNITEMID},
      {u"A.G.X", "", OPC_BROWSE_FILTER_ALL, E_INVALIDARG},  // an item has no children
      {u"A.G", "", static_cast<OPCBROWSEFILTER>(4), E_INVALIDARG},
  };
  for (const TCase& c : cases) {
    // The point is a task-memory copy, because Browse takes it by pointer and the loop frees it
    // afterwards.
    point = TaskStrDup(c.Point);
    page(c.Item, point, 0, c.Filter, nullptr, &result);
    EXPECT_EQ(result, c.Expected) << WideToUtf8(c.Item) << " " << c.Point;
    CoTaskMemFree(point);
  }
  EXPECT_EQ(CoTaskMemLiveCount(), StartAllocations);
}

TEST_F(OpcDaBrowseTest, ItemIOByItemID) {
  Tag("A.G.N")->SetVQT(Value(5), 192, 0);
  auto io = As<IOPCItemIO>(Server.Get());
  LPCWSTR items[] = {u"A.G.N", u"A.G.Nope"};
  uint32_t ages[] = {0, 0};
  VARIANT* values = nullptr;
  uint16_t* qualities = nullptr;
  FILETIME* times = nullptr;
  HRESULT* errors = nullptr;
  // S_FALSE because the second ID is unknown; its slots come back zeroed.
  ASSERT_EQ(io->Read(2, items, ages, &values, &qualities, &times, &errors), S_FALSE);
  EXPECT_EQ(VariantToValue(values[0]).AsInteger(), 5);
  EXPECT_EQ(errors[1], OPC_E_INVALIDITEMID);
  EXPECT_EQ(values[1].vt, 0);
  EXPECT_EQ(qualities[1], 0);
  EXPECT_EQ(FileTimeToUInt64(times[1]), 0u);
  FreeVariants(2, values);
  CoTaskMemFree(qualities);
  CoTaskMemFree(times);
  CoTaskMemFree(errors);

  // Unknown, known, read-only, system tag, empty value: each item its own answer.
  OPCITEMVQT vqt[5] = {};
  // Items 0 to 3 carry VT_I4 9, then item 3 becomes VT_BOOL; item 4 stays empty and is refused
  // with OPC_E_BADTYPE.
  for (int i = 0; i < 4; ++i) {
    vqt[i].vDataValue.vt = VT_I4;
    vqt[i].vDataValue.lVal = 9;
  }
  vqt[3].vDataValue.vt = VT_BOOL;
  std::string system;
  // Finds any read-only system tag to use as the fourth write target.
  for (int i = 0; i < Config->TagsList().Count() && system.empty(); ++i)
    if (Config->TagsList()[i]->GetOnlyForRead() && dynamic_cast<TSystemTag*>(Config->TagsList()[i]))
      system = Config->TagsList()[i]->FullName();
  ASSERT_FALSE(system.empty());
  // Widens byte by byte, which keeps only ASCII names intact.
  const std::u16string systemId(system.begin(), system.end());
  LPCWSTR writes[] = {u"A.G.Nope", u"A.G.N", u"A.G.RO", systemId.c_str(), u"A.G.X"};
  ASSERT_EQ(io->WriteVQT(5, writes, vqt, &errors), S_FALSE);
  EXPECT_EQ(std::vector<HRESULT>(errors, errors + 5),
            (std::vector<HRESULT>{OPC_E_UNKNOWNITEMID, S_OK, OPC_E_BADRIGHTS, OPC_E_BADRIGHTS, OPC_E_BADTYPE}));
  CoTaskMemFree(errors);
  EXPECT_EQ(Tag("A.G.N")->GetValue().AsInteger(), 9);
  EXPECT_TRUE(Tag("A.G.RO")->GetWriteValue().IsNull()) << "a read-only tag never gets a write value";
  EXPECT_EQ(CoTaskMemLiveCount(), StartAllocations);
}

class OpcDaAsyncTest : public OpcDaBrowseTest {
 protected:
  void SetUp() override {
    OpcDaBrowseTest::SetUp();
    // Client handle 77 comes back as the Group field of each completion.
    Group = AddGroup(Server.Get(), u"G", 1000, true, 77);
    Items = AddItems(Group.Items.Get(), {u"A.G.N", u"A.G.X", u"A.G.RO"});
    ASSERT_EQ(Items.Result, S_OK);
    Async = As<IOPCAsyncIO3>(Group.Items.Get());
    Sink = MakeSink();
    test::As<IConnectionPointContainer>(Group.Items.Get())->FindConnectionPoint(IOPCDataCallback::IID_, Point.Put());
    ASSERT_EQ(Point->Advise(static_cast<IOPCDataCallback*>(Sink.Get()), &Cookie), S_OK);
    // The refresh of the advise, out of the way.
    ASSERT_TRUE(PumpUntil([&] { return Sink->Count() == 1; }));
    // Baseline taken after the advise's refresh, so leak checks ignore it.
    Allocations = CoTaskMemLiveCount();
  }
  void TearDown() override {
    // The group's interfaces are released before the base class releases the server.
    Point.Reset();
    Async.Reset();
    Group.Items.Reset();
    OpcDaBrowseTest::TearDown();
  }

  TAddedGroup Group;
  TAddedItems Items;
  ComPtr<IOPCAsyncIO3> Async;
  ComPtr<TRecordingSink> Sink;
  ComPtr<IConnectionPoint> Point;
  uint32_t Cookie = 0;
  int64_t Allocations = 0;
};

TEST_F(OpcDaAsyncTest, ReadsReportUnknownAndRemovedItems) {
  // The middle handle is unknown.
  OPCHANDLE handles[] = {Items.Handles[0], 999999, Items.Handles[1]};
  uint32_t cancel = 0;
  HRESULT* errors = nullptr;
  // Transaction 1 is queued for the known items, and S_FALSE reports the unknown one.
  ASSERT_EQ(Async->Read(3, handles, 1, &cancel, &errors), S_FALSE);
  EXPECT_EQ(errors[1], OPC_E_INVALIDHANDLE);
  CoTaskMemFree(errors);
  // X leaves the group before the read runs.
  OPCHANDLE gone[] = {Items.Handles[1]};
  // X is removed before the queued read runs, so its completion reports OPC_E_INVALIDHANDLE.
  ASSERT_EQ(Group.Items->RemoveItems(1, gone, &errors), S_OK);
  CoTaskMemFree(errors);
  OPCHANDLE none[] = {999999};
  // Transaction 2 has nothing known and sends no completion, so the second completion is
  // transaction 3.
  ASSERT_EQ(Async->Read(1, none, 2, &cancel, &errors), S_FALSE) << "nothing known: no completion follows";
  CoTaskMemFree(errors);
  // The largest max age lets the cache answer.
  uint32_t ages[] = {0xFFFFFFFFu};
  ASSERT_EQ(Async->ReadMaxAge(1, handles, ages, 3, &cancel, &errors), S_OK);
  CoTaskMemFree(errors);
  ComMainLoop().RunDue();
  const auto completions = Sink->WaitCompletions(2);
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(completions[0].second.TransactionID, 1u);
  EXPECT_EQ(completions[0].second.Group, 77u);
  EXPECT_EQ(completions[0].second.Errors, (std::vector<HRESULT>{S_OK, OPC_E_INVALIDHANDLE}));
  EXPECT_EQ(completions[1].second.TransactionID, 3u);
  // Completion blocks are freed after delivery, so the count is polled.
  ASSERT_TRUE(PumpUntil([&] { return CoTaskMemLiveCount() == Allocations; }));
}

TEST_F(OpcDaAsyncTest, RefreshAndEnableRules) {
  uint32_t cancel = 5;
  // Data source 3 is not a valid source.
  EXPECT_EQ(Async->Refresh2(static_cast<OPCDATASOURCE>(3), 1, &cancel), E_INVALIDARG);
  ASSERT_EQ(Async->Refresh2(OPC_DS_CACHE, 31, &cancel), S_OK);
  // A queued refresh hands back a nonzero cancel ID.
  EXPECT_NE(cancel, 0u);
  ASSERT_EQ(Async->RefreshMaxAge(0, 32, &cancel), S_OK);
  // Three changes: the advise refresh plus the two refreshes here.
  ASSERT_TRUE(PumpUntil([&] { return Sink->Count() == 3; }));
  const auto changes = Sink->WaitChanges(3);
  EXPECT_EQ(changes[1].TransactionID, 31u);
  EXPECT_EQ(changes[1].Handles.size(), 3u);
  EXPECT_EQ(changes[2].TransactionID, 32u);

  BOOL enabled = 0;
  ASSERT_EQ(Async->GetEnable(&enabled), S_OK);
  EXPECT_EQ(enabled, 1);
  ASSERT_EQ(Async->SetEnable(0), S_OK);
  ASSERT_EQ(Async->GetEnable(&enabled), S_OK);
  EXPECT_EQ(enabled, 0);

  // Every item inactive, then the group inactive: E_FAIL and no cancel identifier.
  HRESULT* errors = nullptr;
  // With every item inactive a refresh fails, and the cancel ID is zeroed.
  ASSERT_EQ(Group.Items->SetActiveState(3, Items.Handles.data(), 0, &errors), S_OK);
  CoTaskMemFree(errors);
  cancel = 5;
  EXPECT_EQ(Async->Refresh2(OPC_DS_DEVICE, 1, &cancel), E_FAIL);
  EXPECT_EQ(cancel, 0u);
  BOOL inactive = 0;
  auto state = As<IOPCGroupStateMgt>(Group.Items.Get());
  // Only the active flag is passed; the other null pointers leave those fields unchanged.
  ASSERT_EQ(state->SetState(nullptr, nullptr, &inactive, nullptr, nullptr, nullptr, nullptr), S_OK);
  cancel = 5;
  EXPECT_EQ(Async->RefreshMaxAge(0, 1, &cancel), E_FAIL);
  EXPECT_EQ(cancel, 0u);
  // An unknown cancel ID fails.
  EXPECT_EQ(Async->Cancel2(123456), E_FAIL);
}

TEST_F(OpcDaAsyncTest, WritesAndCancels) {
  VARIANT values[3];
  for (VARIANT& v : values) {
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 12;
  }
  uint32_t cancel = 0;
  HRESULT* errors = nullptr;
  // Every item fails: S_FALSE, no thread, no callback.
  OPCHANDLE bad[] = {Items.Handles[2], 999999};
  // When every item fails, no write is queued and the cancel ID stays 0.
  ASSERT_EQ(Async->Write(2, bad, values, 40, &cancel, &errors), S_FALSE);
  EXPECT_EQ(errors[0], OPC_E_BADRIGHTS);
  EXPECT_EQ(errors[1], OPC_E_INVALIDHANDLE);
  EXPECT_EQ(cancel, 0u);
  CoTaskMemFree(errors);
  OPCHANDLE good[] = {Items.Handles[0]};
  ASSERT_EQ(Async->Write(1, good, values, 41, &cancel, &errors), S_OK);
  CoTaskMemFree(errors);
  auto completions = Sink->WaitCompletions(1);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].first, "write");
  EXPECT_EQ(completions[0].second.TransactionID, 41u);
  EXPECT_EQ(Tag("A.G.N")->GetValue().AsInteger(), 12);
  // Cancelling a write that has already completed still returns S_OK.
  EXPECT_EQ(Async->Cancel2(cancel), S_OK) << "a write already completed";
  OPCITEMVQT vqt{};
  vqt.vDataValue.vt = VT_I4;
  vqt.vDataValue.lVal = 13;
  ASSERT_EQ(Async->WriteVQT(1, good, &vqt, 42, &cancel, &errors), S_OK);
  CoTaskMemFree(errors);
  completions = Sink->WaitCompletions(2);
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(completions[1].second.TransactionID, 42u);

  // Queued refresh and read cancelled before they ran: each confirmed, nothing else sent.
  uint32_t refresh = 0;
  ASSERT_EQ(Async->Refresh2(OPC_DS_CACHE, 43, &refresh), S_OK);
  ASSERT_EQ(Async->Read(1, good, 44, &cancel, &errors), S_OK);
  CoTaskMemFree(errors);
  // Both are cancelled before RunDue, so neither ran, and each sends only a cancel completion.
  ASSERT_EQ(Async->Cancel2(refresh), S_OK);
  ASSERT_EQ(Async->Cancel2(cancel), S_OK);
  ComMainLoop().RunDue();
  completions = Sink->WaitCompletions(4);
  ASSERT_EQ(completions.size(), 4u);
  EXPECT_EQ(completions[2].first, "cancel");
  EXPECT_EQ(completions[2].second.TransactionID, 43u);
  EXPECT_EQ(completions[3].first, "cancel");
  EXPECT_EQ(completions[3].second.TransactionID, 44u);
  // The single data change is the advise refresh from SetUp.
  EXPECT_EQ(Sink->Count(), 1u) << "no data change from the cancelled refresh";
  ASSERT_TRUE(PumpUntil([&] { return CoTaskMemLiveCount() == Allocations; }));
}

TEST_F(OpcDaAsyncTest, ARemovedGroupAnswersNothing) {
  // Once the group is removed, the interfaces the test still holds answer E_FAIL.
  ASSERT_EQ(Server->RemoveGroup(Group.hServer, 1), S_OK);
  uint32_t cancel = 0;
  HRESULT* errors = nullptr;
  OPCHANDLE good[] = {Items.Handles[0]};
  EXPECT_EQ(Async->Read(1, good, 1, &cancel, &errors), E_FAIL);
  EXPECT_EQ(Async->Cancel2(1), E_FAIL);
  BOOL enabled = 0;
  EXPECT_EQ(Async->GetEnable(&enabled), E_FAIL);
}

}  // namespace
}  // namespace zorvu
