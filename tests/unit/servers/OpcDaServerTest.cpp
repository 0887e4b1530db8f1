// The OPC DA server seen by in-process clients: server objects, groups, items, reads,
// data changes through the clients' sinks, deadbands, keep-alives, bad arguments and
// objects released in odd orders; its registration and its address space. The loop runs
// on the test's thread with the manual clock: no sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "drivers/equipment/EquipmentDevices.h"
#include "model/AppRunner.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/OPCServiceUnit.h"
#include "model/DevicesList.h"
#include "model/MainWindowHooks.h"
#include "model/TagsList.h"
#include "model/TagsUnit.h"
#include "platform/Registry.h"
#include "platform/com/ComRuntime.h"
#include "servers/opc/BaseOpcServer.h"
#include "servers/opcda/AddressSpace.h"
#include "servers/opcda/CallbackThread.h"
#include "servers/opcda/OpcDaShared.h"
#include "servers/opcda/OpcMemory.h"
#include "servers/opcda/OpcServerFactory.h"
#include "servers/opcda/ServerImpl.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/platform/TempFolder.h"
#include "tests/unit/servers/OpcDaClient.h"

namespace zorvu {
namespace {

using namespace test;

// Each test gets a fresh configuration with two simulation devices, A and B. Registry folders
// point into a temporary folder and the COM loop is bound to the test thread. The live COM object
// count and CoTaskMem allocation count are taken as a baseline, so leak checks compare against the
// state after setup.
class OpcDaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEquipmentDevices();
    // Registry writes from registration go under the temporary folder, so each test starts with
    // its own registry.
    SetRegistryFolders(Folder / "machine", Folder / "user");
    const std::string path = Folder / "plant.cfx";
    // Device A has X (with a description), N, RO, WO and T; device B has only Y. The tests expect
    // X to come out as VT_R8, N, RO and WO as VT_I4, RO with rights 1 and WO with rights 2.
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<root><groups/><devices>
<device type="simulation" name="A"><groups><group name="G"/></groups>
<tags><tag name="X" type="5" group="G" desc="Уровень"/><tag name="N" type="3" group="G"/>
<tag name="RO" type="3" group="G" access="1"/><tag name="WO" type="3" group="G" access="2"/>
<tag name="T" type="8" group="G"/></tags></device>
<device type="simulation" name="B"><groups><group name="G"/></groups>
<tags><tag name="Y" type="3" group="G"/></tags></device>
</devices></root>)";
    Config = std::make_unique<TConfiguration>();
    SetConfiguration(Config.get());
    Config->LoadConfig(path);
    // A failed load stops SetUp here, and the registration steps below are skipped.
    ASSERT_TRUE(Config->Loaded()) << Config->ErrorMessage();
    Config->DevicesList().UpdateGlobalTagsList();
    Config->DevicesList().Start(false);
    RegisterOpcDaServerForTests();
    // The loop's due work now runs only when the test calls RunDue, on this thread.
    ComMainLoop().BindToCurrentThread();
    StartupHooks().RegisterComServer(false);  // "REGSERVER": the ProgID is known from now on
    // Counted after registration, so objects made by setup itself are not taken for leaks.
    StartObjects = TComObject::LiveObjects();
    StartAllocations = CoTaskMemLiveCount();
  }
  void TearDown() override {
    // Devices stop before the global configuration pointer is cleared.
    Config->DevicesList().Stop();
    SetConfiguration(nullptr);
  }

  // A value as a device delivers it: stored, then the tag's update events.
  void Push(const std::string& AName, double AValue, int64_t ATime) {
    // 192 is the OPC good quality. Storing first and then firing the update events matches the
    // order in which a device delivers a value.
    Tag(AName)->SetVQT(Value(AValue), 192, ATime);
    Tag(AName)->CallUpdateEvents();
  }
  TTag* Tag(const std::string& AName) {
    TTagsList& tags = Config->TagsList();
    return tags.GetItem(tags.GetIndexByTagName(AName));
  }
  // One update tick of every group.
  void Tick(uint64_t AMs = 1000) {
    // Moves the manual clock and then runs whatever became due, so every group whose period has
    // passed updates once.
    Fixture.Clock->Advance(AMs);
    ComMainLoop().RunDue();
  }
  // Throws std::bad_cast if the item server is not a TBaseOpcServer.
  TBaseOpcServer& ItemServer() { return dynamic_cast<TBaseOpcServer&>(GetItemServer()); }

  TTagFixture Fixture;
  testing::TTempFolder Folder;
  std::unique_ptr<TConfiguration> Config;
  int StartObjects = 0;
  int64_t StartAllocations = 0;
};

TEST_F(OpcDaServerTest, ServerObjectAndGroups) {
  ComPtr<IOPCServer> server = CreateServerByProgID();
  ASSERT_TRUE(server);
  // Creating the server object counts one OPC DA client.
  EXPECT_EQ(ItemServer().OpcDaClientCount(), 1);

  // A rate of 0 is revised up to 20 ms with OPC_S_UNSUPPORTEDRATE rather than refused.
  TAddedGroup fast = AddGroup(server.Get(), u"", 0);
  EXPECT_EQ(fast.Result, OPC_S_UNSUPPORTEDRATE);
  EXPECT_EQ(fast.Rate, 20u);
  // An empty name and a blank name both get generated names, Group0 and Group1, which is why
  // adding "Group0" by hand then clashes.
  TAddedGroup slow = AddGroup(server.Get(), u"  ", 1000);
  EXPECT_EQ(slow.Result, S_OK);
  EXPECT_EQ(AddGroup(server.Get(), u"Group0", 1000).Result, OPC_E_DUPLICATENAME);
  // A refused interface leaves no group, the out values written all the same.
  OPCHANDLE handle = 0;
  uint32_t rate = 0;
  IUnknown* unknown = nullptr;
  // The refused interface still gives out a handle and the requested rate, but no object is
  // returned.
  EXPECT_EQ(server->AddGroup(u"Odd", 1, 500, 1, nullptr, nullptr, 0x800, &handle, &rate, IOPCShutdown::IID_, &unknown),
            E_NOINTERFACE);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(rate, 500u);
  EXPECT_EQ(unknown, nullptr);

  ComPtr<IEnumString> names;
  EXPECT_EQ(server->CreateGroupEnumerator(OPC_ENUM_ALL, IEnumString::IID_, reinterpret_cast<IUnknown**>(names.Put())),
            S_OK);
  LPWSTR got[4] = {};
  uint32_t fetched = 0;
  // Asking for 4 names when 2 exist gives S_FALSE; each fetched string belongs to the caller and
  // is freed below.
  EXPECT_EQ(names->Next(4, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(WideToUtf8(got[0]), "Group0");
  EXPECT_EQ(WideToUtf8(got[1]), "Group1");
  for (uint32_t i = 0; i < fetched; ++i) CoTaskMemFree(got[i]);
  ComPtr<IUnknown> none;
  // No group is public, so the public enumerator answers S_FALSE.
  EXPECT_EQ(server->CreateGroupEnumerator(OPC_ENUM_PUBLIC, IEnumUnknown::IID_, none.Put()), S_FALSE);

  OPCSERVERSTATUS* status = nullptr;
  ASSERT_EQ(server->GetStatus(&status), S_OK);
  EXPECT_EQ(status->dwBandWidth, 0xFFFFFFFFu);
  EXPECT_EQ(status->szVendorInfo, nullptr);
  // Two groups: the one refused by interface is not counted.
  EXPECT_EQ(status->dwGroupCount, 2u);
  EXPECT_EQ(status->dwServerState, OPC_STATUS_RUNNING);
  FreeServerStatus(status);

  auto common = As<IOPCCommon>(server.Get());
  // Some locale ids are refused. The default read back is 0x800, and 0x419 is accepted.
  EXPECT_EQ(common->SetLocaleID(0x409), E_INVALIDARG);
  uint32_t lcid = 0;
  common->GetLocaleID(&lcid);
  EXPECT_EQ(lcid, 0x800u);
  EXPECT_EQ(common->SetLocaleID(0x419), S_OK);
  EXPECT_EQ(GetOpcErrorText(server.Get(), OPC_E_WRITEQUERY), "Exceeded the maximum number of write queries.");
  // Codes outside the server's table come back as a generic text containing the hex code.
  EXPECT_EQ(GetOpcErrorText(server.Get(), 0x12345678), "Unknown error code 12345678");

  // Removal: unknown handle, in use, and the group gone from names at once.
  EXPECT_EQ(server->RemoveGroup(0xABCDEF, 0), E_INVALIDARG);
  // fast is still held by the test, so removal without force answers OPC_S_INUSE, yet the group is
  // gone from name lookup at once. After that GetState fails while GetKeepAlive still answers.
  EXPECT_EQ(server->RemoveGroup(fast.hServer, 0), OPC_S_INUSE);
  ComPtr<IUnknown> byName;
  EXPECT_EQ(server->GetGroupByName(u"Group0", IOPCItemMgt::IID_, byName.Put()), E_INVALIDARG);
  auto state = As<IOPCGroupStateMgt2>(fast.Items.Get());
  uint32_t updateRate = 0;
  EXPECT_EQ(state->GetState(&updateRate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), E_FAIL);
  uint32_t keepAlive = 1;
  EXPECT_EQ(state->GetKeepAlive(&keepAlive), S_OK) << "still answers";
  // With the force flag set the removal succeeds outright.
  EXPECT_EQ(server->RemoveGroup(slow.hServer, 1), S_OK);

  auto points = As<IConnectionPointContainer>(server.Get());
  ComPtr<IConnectionPoint> point;
  // The server's container offers a shutdown point but no data callback point.
  EXPECT_EQ(points->FindConnectionPoint(IOPCDataCallback::IID_, point.Put()), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(points->FindConnectionPoint(IOPCShutdown::IID_, point.Put()), S_OK);
  auto sink = MakeSink();
  uint32_t cookie = 0;
  EXPECT_EQ(point->Advise(static_cast<IOPCDataCallback*>(sink.Get()), &cookie), S_OK);
  // The shutdown point takes one connection; a second Advise hits the advise limit.
  EXPECT_EQ(point->Advise(static_cast<IOPCDataCallback*>(sink.Get()), &cookie), CONNECT_E_ADVISELIMIT);
  // With one sink advised, the request reaches one client.
  EXPECT_EQ(GetItemServer().ShutdownRequest("конец", -1), 1);
  EXPECT_EQ(point->Unadvise(77), S_OK);
  EXPECT_EQ(point->Unadvise(1), CONNECT_E_NOCONNECTION);
}

TEST_F(OpcDaServerTest, GroupStateRules) {
  ComPtr<IOPCServer> server = CreateServerByProgID();
  TAddedGroup group = AddGroup(server.Get(), u"G", 100);
  auto state = As<IOPCGroupStateMgt2>(group.Items.Get());
  uint32_t requested = 5, revised = 0;
  // 5 ms is below the 20 ms floor, so it is revised up to 20 with OPC_S_UNSUPPORTEDRATE.
  EXPECT_EQ(state->SetState(&requested, &revised, nullptr, nullptr, nullptr, nullptr, nullptr), OPC_S_UNSUPPORTEDRATE);
  EXPECT_EQ(revised, 20u);
  requested = 20;
  EXPECT_EQ(state->SetState(&requested, &revised, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  float bad = 101;
  // A percent deadband of 101 lies outside the percentage range and is refused.
  EXPECT_EQ(state->SetState(nullptr, nullptr, nullptr, nullptr, &bad, nullptr, nullptr), E_INVALIDARG);
  // Renaming to its own current name counts as a duplicate. A blank name is refused, and " H " is
  // trimmed to "H", which GetGroupByName then finds.
  EXPECT_EQ(state->SetName(u"G"), OPC_E_DUPLICATENAME) << "its own name";
  EXPECT_EQ(state->SetName(u"  "), E_INVALIDARG);
  EXPECT_EQ(state->SetName(u" H "), S_OK);
  ComPtr<IUnknown> renamed;
  EXPECT_EQ(server->GetGroupByName(u"H", IOPCItemMgt::IID_, renamed.Put()), S_OK);
  uint32_t keep = 0;
  // A keep-alive of 1 ms is revised with OPC_S_UNSUPPORTEDRATE; 0 switches it off and reads back
  // as 0.
  EXPECT_EQ(state->SetKeepAlive(1, &keep), OPC_S_UNSUPPORTEDRATE);
  EXPECT_EQ(state->SetKeepAlive(0, &keep), S_OK);
  EXPECT_EQ(keep, 0u);
  auto points = As<IConnectionPointContainer>(group.Items.Get());
  ComPtr<IConnectionPoint> point;
  // A group's container has no shutdown point. Its enumerator lists exactly one point, which the
  // caller must release.
  EXPECT_EQ(points->FindConnectionPoint(IOPCShutdown::IID_, point.Put()), CONNECT_E_NOCONNECTION);
  ComPtr<IEnumConnectionPoints> list;
  ASSERT_EQ(points->EnumConnectionPoints(list.Put()), S_OK);
  IConnectionPoint* one[2] = {};
  uint32_t fetched = 0;
  EXPECT_EQ(list->Next(2, one, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  one[0]->Release();
}

TEST_F(OpcDaServerTest, ItemsAndReads) {
  ComPtr<IOPCServer> server = CreateServerByProgID();
  TAddedGroup group = AddGroup(server.Get(), u"G", 1000);
  // The value is stored before any item exists, so the first read sees 2.5.
  Tag("A.G.X")->SetVQT(Value(2.5), 192, 0);
  {
    // Bad arguments: no arrays, nothing allocated.
    OPCITEMRESULT* results = reinterpret_cast<OPCITEMRESULT*>(1);
    HRESULT* errors = reinterpret_cast<HRESULT*>(1);
    EXPECT_EQ(group.Items->AddItems(0, nullptr, &results, &errors), E_INVALIDARG);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(errors, nullptr);
  }
  // Taken after the rejected call so the check below covers only the full AddItems.
  const int64_t before = CoTaskMemLiveCount();
  struct TCase {
    std::u16string Id;
    VARTYPE Requested;
    HRESULT Error;
    VARTYPE Canonical;
    uint32_t Rights;
  };
  // Each row gives the expected error, canonical type and rights. WO reports rights 3 like a
  // read-write item. An unknown id and the empty id are invalid, VT_VARIANT as a requested type is
  // refused, and VT_I2 is accepted while the canonical type stays VT_I4.
  const TCase cases[] = {
      {u"A.G.X", 0, S_OK, VT_R8, 3},     {u"A.G.RO", 0, S_OK, VT_I4, 1},
      {u"A.G.WO", 0, S_OK, VT_I4, 3},    {u"Nope", 0, OPC_E_INVALIDITEMID, 0, 0},
      {u"", 0, OPC_E_INVALIDITEMID, 0, 0}, {u"A.G.N", VT_VARIANT, OPC_E_BADTYPE, 0, 0},
      {u"A.G.N", VT_I2, S_OK, VT_I4, 3},
  };
  std::vector<std::u16string> ids;
  for (const TCase& c : cases) ids.push_back(c.Id);
  std::vector<OPCITEMDEF> defs;
  for (size_t i = 0; i < ids.size(); ++i)
    defs.push_back(OPCITEMDEF{nullptr, ids[i].data(), 1, static_cast<OPCHANDLE>(i), 0, nullptr, cases[i].Requested, 0});
  OPCITEMRESULT* results = nullptr;
  HRESULT* errors = nullptr;
  // S_FALSE because some rows failed while the rest were added.
  ASSERT_EQ(group.Items->AddItems(static_cast<uint32_t>(defs.size()), defs.data(), &results, &errors), S_FALSE);
  std::vector<OPCHANDLE> handles;
  for (size_t i = 0; i < defs.size(); ++i) {
    SCOPED_TRACE(WideToUtf8(ids[i].c_str()));
    EXPECT_EQ(errors[i], cases[i].Error);
    EXPECT_EQ(results[i].vtCanonicalDataType, cases[i].Canonical);
    EXPECT_EQ(results[i].dwAccessRights, cases[i].Rights);
    handles.push_back(results[i].hServer);
  }
  FreeItemResults(static_cast<uint32_t>(defs.size()), results);
  CoTaskMemFree(errors);
  EXPECT_EQ(CoTaskMemLiveCount(), before) << "a failing AddItems leaves nothing allocated";

  auto io = As<IOPCSyncIO2>(group.Items.Get());
  Tag("A.G.N")->SetVQT(Value(int32_t{100000}), 192, 0);
  // 0xDEAD is no server handle, and handles[6] is N requested as VT_I2.
  OPCHANDLE read[] = {handles[0], handles[1], handles[2], 0xDEAD, handles[6]};
  OPCITEMSTATE* states = nullptr;
  ASSERT_EQ(io->Read(OPC_DS_DEVICE, 5, read, &states, &errors), S_FALSE);
  EXPECT_DOUBLE_EQ(VariantToValue(states[0].vDataValue).AsDouble(), 2.5);
  EXPECT_EQ(states[0].wQuality, 192);
  EXPECT_EQ(states[0].hClient, 0u);
  EXPECT_EQ(errors[1], S_OK);
  EXPECT_EQ(errors[2], S_OK) << "write-only tags are read-write items";
  EXPECT_EQ(errors[3], OPC_E_INVALIDHANDLE);
  EXPECT_EQ(errors[4], DISP_E_OVERFLOW) << "100000 asked as VT_I2";
  FreeItemStates(5, states);
  CoTaskMemFree(errors);
  // 3 is no OPCDATASOURCE value, so the whole call is refused.
  EXPECT_EQ(io->Read(static_cast<OPCDATASOURCE>(3), 1, read, &states, &errors), E_INVALIDARG);

  // From cache: an inactive item reads as out of service.
  HRESULT* activeErrors = nullptr;
  // Deactivates only X, the first handle of read.
  ASSERT_EQ(group.Items->SetActiveState(1, read, 0, &activeErrors), S_OK);
  CoTaskMemFree(activeErrors);
  ASSERT_EQ(io->Read(OPC_DS_CACHE, 1, read, &states, &errors), S_OK);
  EXPECT_EQ(states[0].wQuality, OPC_QUALITY_OUT_OF_SERVICE);
  FreeItemStates(1, states);
  CoTaskMemFree(errors);

  // Writes refused before any device: read-only, empty and inconvertible values.
  VARIANT values[3];
  for (VARIANT& v : values) VariantInit(&v);
  values[0].vt = VT_I4;
  values[2].vt = VT_BSTR;
  values[2].bstrVal = SysAllocStringUtf8("abc");
  OPCHANDLE write[] = {handles[1], handles[6], handles[0]};
  ASSERT_EQ(io->Write(3, write, values, &errors), S_FALSE);
  EXPECT_EQ(errors[0], OPC_E_BADRIGHTS);
  EXPECT_EQ(errors[1], OPC_E_BADTYPE);
  EXPECT_EQ(errors[2], DISP_E_TYPEMISMATCH);
  CoTaskMemFree(errors);
  VariantClear(&values[2]);

  // Max age: the cache within its age, a fresh read beyond it.
  Tag("A.G.X")->SetVQT(Value(7.0), 192, 0);
  uint32_t ages[] = {0xFFFFFFFFu, 0};
  OPCHANDLE xx[] = {handles[0], handles[0]};
  VARIANT* ageValues = nullptr;
  uint16_t* qualities = nullptr;
  FILETIME* times = nullptr;
  ASSERT_EQ(io->ReadMaxAge(2, xx, ages, &ageValues, &qualities, &times, &errors), S_OK);
  EXPECT_DOUBLE_EQ(VariantToValue(ageValues[0]).AsDouble(), 2.5) << "inactive: the cache kept the old value";
  EXPECT_DOUBLE_EQ(VariantToValue(ageValues[1]).AsDouble(), 7.0);
  FreeVariants(2, ageValues);
  CoTaskMemFree(qualities);
  CoTaskMemFree(times);
  CoTaskMemFree(errors);

  // The item enumerator reads the live list.
  ComPtr<IUnknown> unknown;
  // Created before WO is removed, yet Next sees only the three remaining valid items (X, RO and N
  // as VT_I2).
  ASSERT_EQ(group.Items->CreateEnumerator(IEnumOPCItemAttributes::IID_, unknown.Put()), S_OK);
  auto items = As<IEnumOPCItemAttributes>(unknown.Get());
  OPCHANDLE remove[] = {handles[2]};
  ASSERT_EQ(group.Items->RemoveItems(1, remove, &errors), S_OK);
  CoTaskMemFree(errors);
  OPCITEMATTRIBUTES* attributes = nullptr;
  uint32_t fetched = 0;
  EXPECT_EQ(items->Next(10, &attributes, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 3u);
  EXPECT_EQ(WideToUtf8(attributes[0].szItemID), "A.G.X");
  EXPECT_EQ(attributes[0].dwEUType, OPC_ANALOG);
  EXPECT_EQ(attributes[0].vEUInfo.vt, VT_ARRAY | VT_R8);
  // Strings, the EU variant and the array itself all belong to the caller.
  for (uint32_t i = 0; i < fetched; ++i) {
    CoTaskMemFree(attributes[i].szItemID);
    CoTaskMemFree(attributes[i].szAccessPath);
    VariantClear(&attributes[i].vEUInfo);
  }
  CoTaskMemFree(attributes);
}

TEST_F(OpcDaServerTest, DataChangesDeadbandAndKeepAlive) {
  ComPtr<IOPCServer> server = CreateServerByProgID();
  // A 10 percent group deadband with client handle 55, which every callback from this group
  // carries.
  float deadband = 10;
  OPCHANDLE hGroup = 0;
  uint32_t rate = 0;
  IUnknown* unknown = nullptr;
  ASSERT_EQ(server->AddGroup(u"G", 1, 100, 55, nullptr, &deadband, 0x800, &hGroup, &rate, IOPCItemMgt::IID_, &unknown),
            S_OK);
  auto group = ComPtr<IOPCItemMgt>::Attach(static_cast<IOPCItemMgt*>(unknown));
  const int64_t when = 1767225700000;
  // Stored before the items are added, so the refresh has a value to send.
  Push("A.G.X", 100.0, when);
  TAddedItems items = AddItems(group.Get(), {u"A.G.X", u"A.G.T"});
  ASSERT_EQ(items.Result, S_OK);
  auto sink = MakeSink();
  ComPtr<IConnectionPoint> point;
  As<IConnectionPointContainer>(group.Get())->FindConnectionPoint(IOPCDataCallback::IID_, point.Put());
  uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<IOPCDataCallback*>(sink.Get()), &cookie), S_OK);
  ComMainLoop().RunDue();  // the advise's refresh
  auto changes = sink->WaitChanges(1);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].Group, 55u);
  ASSERT_EQ(changes[0].Values.size(), 2u);

  // The refresh read is stamped with the server's time; the tag's own time follows.
  Push("A.G.X", 100.0, when);
  Tick(100);
  ASSERT_EQ(sink->WaitChanges(2).size(), 2u);
  // Same timestamp: 105 is inside 10 % of 100, 111 is not.
  Push("A.G.X", 105.0, when);
  // 105 differs from 100 by 5, within 10 percent of 100, so the sink still has 2 changes.
  Tick(100);
  EXPECT_EQ(sink->Count(), 2u);
  // 111 differs by 11, above the 10 allowed, so a third change arrives holding only X.
  Push("A.G.X", 111.0, when);
  Tick(100);
  changes = sink->WaitChanges(3);
  ASSERT_EQ(changes.size(), 3u);
  ASSERT_EQ(changes[2].Values.size(), 1u);
  EXPECT_DOUBLE_EQ(changes[2].Values[0].AsDouble(), 111.0);
  EXPECT_EQ(changes[2].Qualities[0], 192);
  // The tag's time in ms since the Unix epoch, moved by FileTimeUnixEpochMs and multiplied by
  // 10000 into FILETIME's 100 ns units.
  EXPECT_EQ(FileTimeToUInt64(changes[2].Times[0]), static_cast<uint64_t>(when + FileTimeUnixEpochMs) * 10000u);
  // A newer timestamp counts whatever the value; several changes give the latest once.
  Push("A.G.X", 111.5, when + 1);
  Push("A.G.X", 112.0, when + 2);
  Tick(100);
  changes = sink->WaitChanges(4);
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_DOUBLE_EQ(changes[3].Values[0].AsDouble(), 112.0);

  // Item deadband: its own, set and cleared.
  auto deadbands = As<IOPCItemDeadbandMgt>(group.Get());
  float* got = nullptr;
  HRESULT* errors = nullptr;
  // The handle of T, the second item added.
  OPCHANDLE text[] = {items.Handles[1]};
  // A count of 1 over items.Handles asks only about X.
  EXPECT_EQ(deadbands->GetItemDeadband(1, items.Handles.data(), &got, &errors), S_OK);
  EXPECT_FLOAT_EQ(got[0], 10) << "taken from the group when the item was added";
  CoTaskMemFree(got);
  CoTaskMemFree(errors);
  // The first clear removes T's deadband; a second clear finds none and gives S_FALSE with
  // OPC_E_DEADBANDNOTSET.
  EXPECT_EQ(deadbands->ClearItemDeadband(1, text, &errors), S_OK);
  CoTaskMemFree(errors);
  EXPECT_EQ(deadbands->ClearItemDeadband(1, text, &errors), S_FALSE);
  EXPECT_EQ(errors[0], OPC_E_DEADBANDNOTSET);
  CoTaskMemFree(errors);

  // Keep-alive: an empty data change each period without news.
  auto state = As<IOPCGroupStateMgt2>(group.Get());
  uint32_t revised = 0;
  // With no new values during one full period, the tick sends a change with no items.
  ASSERT_EQ(state->SetKeepAlive(1000, &revised), S_OK);
  Tick(1000);
  changes = sink->WaitChanges(5);
  ASSERT_EQ(changes.size(), 5u);
  EXPECT_TRUE(changes[4].Values.empty());
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  // After Unadvise a new value on the next tick reaches no one.
  Push("A.G.X", 500.0, when + 5);
  Tick(1000);
  EXPECT_EQ(sink->Count(), 5u) << "no calls after unadvise";
}

TEST_F(OpcDaServerTest, FailingSinkDropsOnlyItsClient) {
  {
    ComPtr<IOPCServer> failing = CreateServerByProgID();
    ComPtr<IOPCServer> good = CreateServerByProgID();
    // Two separate clients, each with its own group on X. The bad sink answers E_FAIL to every
    // data change.
    TAddedGroup badGroup = AddGroup(failing.Get(), u"G", 100);
    TAddedGroup goodGroup = AddGroup(good.Get(), u"G", 100);
    AddItems(badGroup.Items.Get(), {u"A.G.X"});
    AddItems(goodGroup.Items.Get(), {u"A.G.X"});
    auto badSink = MakeSink(E_FAIL);
    auto goodSink = MakeSink();
    uint32_t cookie = 0;
    ComPtr<IConnectionPoint> badPoint, goodPoint;
    As<IConnectionPointContainer>(badGroup.Items.Get())->FindConnectionPoint(IOPCDataCallback::IID_, badPoint.Put());
    As<IConnectionPointContainer>(goodGroup.Items.Get())->FindConnectionPoint(IOPCDataCallback::IID_, goodPoint.Put());
    badPoint->Advise(static_cast<IOPCDataCallback*>(badSink.Get()), &cookie);
    goodPoint->Advise(static_cast<IOPCDataCallback*>(goodSink.Get()), &cookie);
    ComMainLoop().RunDue();
    // Both sinks receive the refresh; only the bad one answers it with failure.
    badSink->WaitChanges(1);
    goodSink->WaitChanges(1);
    // The failed call posts the disconnection to the loop.
    for (int i = 0; i < 500 && ComMainLoop().Pending() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ComMainLoop().RunDue();
    OPCSERVERSTATUS* status = nullptr;
    // Only the failing client is cut off; the other server object still answers.
    EXPECT_EQ(failing->GetStatus(&status), RPC_E_DISCONNECTED);
    ASSERT_EQ(good->GetStatus(&status), S_OK);
    FreeServerStatus(status);
    auto lines = Fixture.Log->Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("Сбой при callback вызове, отключение от OPC клиента") != std::string::npos;
    }));
    EXPECT_EQ(ItemServer().OpcDaClientCount(), 2) << "counted down once, when its object goes";
    // The count drops only after all three objects holding the failing client are released.
    failing.Reset();
    badGroup.Items.Reset();
    badPoint.Reset();
    EXPECT_EQ(ItemServer().OpcDaClientCount(), 1);
  }
  // The dropped client and then the other one gone: nothing of theirs stays allocated.
  ComMainLoop().RunDue();
  EXPECT_EQ(CoTaskMemLiveCount(), StartAllocations);
  EXPECT_EQ(TComObject::LiveObjects(), StartObjects);
  EXPECT_EQ(ItemServer().OpcDaClientCount(), 0);
}

// A callback queued before its sink was unadvised finds the sink gone: nothing is delivered and
// the client, which did nothing wrong, keeps its connection.
TEST_F(OpcDaServerTest, CallbackAfterUnadviseKeepsTheClient) {
  ComPtr<IOPCServer> server = CreateServerByProgID();
  TAddedGroup group = AddGroup(server.Get(), u"G", 100);
  AddItems(group.Items.Get(), {u"A.G.X"});
  auto sink = MakeSink();
  uint32_t cookie = 0;
  ComPtr<IConnectionPoint> point;
  As<IConnectionPointContainer>(group.Items.Get())->FindConnectionPoint(IOPCDataCallback::IID_, point.Put());
  ASSERT_EQ(point->Advise(static_cast<IOPCDataCallback*>(sink.Get()), &cookie), S_OK);
  ComMainLoop().RunDue();
  sink->WaitChanges(1);
  uint32_t revoked = 0;
  // Registering and at once revoking the sink leaves a cookie that no longer names any interface.
  ComPtr<IUnknown> stand(static_cast<IOPCDataCallback*>(sink.Get()));
  ASSERT_EQ(ProcessGlobalInterfaceTable()->RegisterInterfaceInGlobal(stand.Get(), IOPCDataCallback::IID_, &revoked),
            S_OK);
  ASSERT_EQ(ProcessGlobalInterfaceTable()->RevokeInterfaceFromGlobal(revoked), S_OK);
  bool dropped = false;
  // A data change callback built for that dead cookie, whose drop handler would set dropped.
  // Perform must find the sink gone without dropping the group's client.
  TAsyncCallbackOnDataChange late(revoked, TOpcGroupRef{"G", [&] { dropped = true; }}, 0, 1);
  late.Perform();
  EXPECT_FALSE(dropped);
  ComMainLoop().RunDue();
  OPCSERVERSTATUS* status = nullptr;
  // The client still answers normally after the lost callback.
  ASSERT_EQ(server->GetStatus(&status), S_OK);
  FreeServerStatus(status);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

TEST_F(OpcDaServerTest, NotificationCodesOutsideTheTableDoNothing) {
  TNotificationArg arg;
  arg.Client.Name = "Клиент";
  const size_t lines = Fixture.Log->Lines().size();
  // Codes outside the table must neither change the client count nor write a log line.
  for (int code : {0, 8, -1, 1000}) {
    SendNotification(code, arg);
    EXPECT_EQ(ItemServer().OpcDaClientCount(), 0) << code;
  }
  EXPECT_EQ(Fixture.Log->Lines().size(), lines) << "no handler ran";
  // The two known codes count the client up and back down.
  SendNotification(onClientConnected, arg);
  EXPECT_EQ(ItemServer().OpcDaClientCount(), 1);
  SendNotification(onClientDisconnected, arg);
  EXPECT_EQ(ItemServer().OpcDaClientCount(), 0);
}

// The window's hooks as the server calls them.
class TRecordingHooks : public IMainWindowHooks {
 public:
  // Records each mode switch the server asks for, in order.
  void SwitchToRunMode(bool AManual) override { Calls.push_back(AManual ? "run manual" : "run"); }
  void SwitchToEditMode() override { Calls.push_back("edit"); }
  std::vector<std::string> Calls;
};

// In the window, the first outside client asks for polling and the last one's leaving for the
// stop; the program's own client connections count for the statistics and the tags' updates only.
TEST_F(OpcDaServerTest, OutsideClientsStartAndStopPollingInTheWindowOwnConnectionsDoNot) {
  TRecordingHooks hooks;
  // Hooks are installed through the shared link; they are cleared at the end so no later test
  // calls into this local object.
  MainWindowLink().Hooks.store(&hooks);
  using TCalls = std::vector<std::string>;
  {
    // While this scope lives, new connections count as the program's own: they appear in
    // OpcDaClientCount but not in OPCClientsCount, and they call no hook.
    const TOwnClientScope own;
    ComPtr<IOPCServer> device = CreateServerByProgID();
    ASSERT_TRUE(device);
    EXPECT_EQ(ItemServer().OpcDaClientCount(), 1);
    EXPECT_EQ(MainWindowLink().OPCClientsCount.load(), 0);
  }
  EXPECT_EQ(hooks.Calls, TCalls{});
  // The first outside client triggers one "run"; the second adds nothing.
  ComPtr<IOPCServer> first = CreateServerByProgID();
  ComPtr<IOPCServer> second = CreateServerByProgID();
  EXPECT_EQ(hooks.Calls, TCalls{"run"});
  EXPECT_EQ(MainWindowLink().OPCClientsCount.load(), 2);
  EXPECT_EQ(ItemServer().OpcDaClientCount(), 2);
  first.Reset();
  EXPECT_EQ(hooks.Calls, TCalls{"run"});
  // Only the last outside client leaving asks for edit mode.
  second.Reset();
  EXPECT_EQ(hooks.Calls, (TCalls{"run", "edit"}));
  EXPECT_EQ(MainWindowLink().OPCClientsCount.load(), 0);
  MainWindowLink().Hooks.store(nullptr);
}

TEST_F(OpcDaServerTest, TickExceptionReachesOnErrorAndTheNextTickRuns) {
  Tag("A.G.N")->SetUpdateWithoutChanges(true);  // not subscribed: every tick reads the tag
  ComPtr<IOPCServer> server = CreateServerByProgID();
  TAddedGroup group = AddGroup(server.Get(), u"G", 100);
  ASSERT_EQ(AddItems(group.Items.Get(), {u"A.G.N"}).Result, S_OK);
  auto sink = MakeSink();
  ComPtr<IConnectionPoint> point;
  As<IConnectionPointContainer>(group.Items.Get())->FindConnectionPoint(IOPCDataCallback::IID_, point.Put());
  uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<IOPCDataCallback*>(sink.Get()), &cookie), S_OK);
  ComMainLoop().RunDue();
  ASSERT_EQ(sink->WaitChanges(1).size(), 1u);

  // The tag list goes away under the group (a configuration being replaced): the tick throws.
  const std::string error = EOpcError(OPC_E_INVALIDHANDLE).what();
  auto errorLines = [&] {
    auto lines = Fixture.Log->Lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(error) != std::string::npos; });
  };
  const auto before = errorLines();
  // With no configuration the group's tick cannot find its tags and throws; the configuration is
  // restored right after.
  SetConfiguration(nullptr);
  Tick(100);
  SetConfiguration(Config.get());
  EXPECT_EQ(errorLines(), before + 1) << "the item server's OnError logged it once";

  // The next tick after the failure delivers the new value normally.
  Push("A.G.N", 7.0, 1767225700000);
  Tick(100);
  auto changes = sink->WaitChanges(2);
  ASSERT_EQ(changes.size(), 2u) << "the group's next tick still runs";
  ASSERT_EQ(changes[1].Values.size(), 1u);
  EXPECT_DOUBLE_EQ(changes[1].Values[0].AsDouble(), 7.0);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

TEST_F(OpcDaServerTest, OddReleaseOrdersAndNoLeaks) {
  {
    ComPtr<IOPCServer> server = CreateServerByProgID();
    TAddedGroup group = AddGroup(server.Get(), u"G", 100);
    AddItems(group.Items.Get(), {u"A.G.X", u"B.G.Y"});
    ComPtr<IUnknown> unknown;
    group.Items->CreateEnumerator(IEnumOPCItemAttributes::IID_, unknown.Put());
    ComPtr<IConnectionPoint> point;
    As<IConnectionPointContainer>(group.Items.Get())->FindConnectionPoint(IOPCDataCallback::IID_, point.Put());
    auto sink = MakeSink();
    uint32_t cookie = 0;
    point->Advise(static_cast<IOPCDataCallback*>(sink.Get()), &cookie);
    auto state = As<IOPCGroupStateMgt2>(group.Items.Get());
    server.Reset();  // the server object goes first
    // A tick with the server object released while its group and enumerator are still held.
    Tick(100);
    // The orphaned group refuses its state.
    EXPECT_EQ(state->GetState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), E_FAIL);
    OPCITEMATTRIBUTES* attributes = nullptr;
    uint32_t fetched = 0;
    // The enumerator still yields an item after the server object is gone.
    As<IEnumOPCItemAttributes>(unknown.Get())->Next(1, &attributes, &fetched);
    EXPECT_EQ(fetched, 1u);
    CoTaskMemFree(attributes[0].szItemID);
    CoTaskMemFree(attributes[0].szAccessPath);
    VariantClear(&attributes[0].vEUInfo);
    CoTaskMemFree(attributes);
    group.Items.Reset();
    // The group's release took the connection with it.
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION) << "dropped with its server object";
  }
  // Deferred releases run first; then every count returns to the baseline, and the shared item
  // list is empty.
  ComMainLoop().RunDue();
  EXPECT_EQ(TComObject::LiveObjects(), StartObjects);
  EXPECT_EQ(CoTaskMemLiveCount(), StartAllocations);
  EXPECT_EQ(GetServerItemList().Count(), 0u);
  EXPECT_EQ(ItemServer().OpcDaClientCount(), 0);
}

TEST_F(OpcDaServerTest, SharedServerItems) {
  ComPtr<IOPCServer> one = CreateServerByProgID();
  ComPtr<IOPCServer> two = CreateServerByProgID();
  TAddedGroup a = AddGroup(one.Get(), u"G", 100);
  TAddedGroup b = AddGroup(two.Get(), u"G", 100);
  TAddedItems first = AddItems(a.Items.Get(), {u"A.G.X"});
  TAddedItems second = AddItems(b.Items.Get(), {u"A.G.X"});
  // The same tag added by two clients makes one shared server item, which is subscribed.
  EXPECT_EQ(GetServerItemList().Count(), 1u);
  ASSERT_NE(GetServerItemList().Find("A.G.X"), nullptr);
  EXPECT_TRUE(GetServerItemList().Find("A.G.X")->Subscribed());
  HRESULT* errors = nullptr;
  a.Items->RemoveItems(1, first.Handles.data(), &errors);
  CoTaskMemFree(errors);
  // B's item still holds the shared item after A removes its own.
  EXPECT_EQ(GetServerItemList().Count(), 1u);
  // A clone shares the server item and is announced to the devices.
  IUnknown* clone = nullptr;
  ASSERT_EQ(As<IOPCGroupStateMgt2>(b.Items.Get())->CloneGroup(u"", IOPCItemMgt::IID_, &clone), S_OK);
  auto lines = Fixture.Log->Lines();
  // Two AddItems calls and the clone each log the add line for X once, three in all.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Добавление OPC тега: A.G.X")), 3);
  clone->Release();
  b.Items->RemoveItems(1, second.Handles.data(), &errors);
  CoTaskMemFree(errors);
  EXPECT_EQ(GetServerItemList().Count(), 1u) << "the clone still holds it";
  // Forced removal of the group with server handle 2.
  two->RemoveGroup(2, 1);
}

TEST_F(OpcDaServerTest, Registration) {
  TRegistry& registry = Registry();
  const std::string clsid = OPCDA_SERVER_CLSID;
  const auto hkcr = TRegistryRoot::rrClassesRoot;
  // Checks the class, ProgID, version-independent ProgID and OPC DA category keys written by
  // registration in SetUp.
  EXPECT_EQ(registry.ReadString(hkcr, "CLSID\\" + clsid, ""), OPC_SERVER_DESCRIPTION);
  EXPECT_EQ(registry.ReadString(hkcr, "Zorvu.ZorvuServer.1\\Clsid", ""), clsid);
  EXPECT_EQ(registry.ReadString(hkcr, "CLSID\\" + clsid + "\\VersionIndependentProgID", ""), "Zorvu.ZorvuServer");
  EXPECT_TRUE(registry.KeyExists(hkcr, "CLSID\\" + clsid + "\\Implemented Categories\\" +
                                          GUIDToString(CATID_OPCDAServer20)));
  EXPECT_FALSE(registry.KeyExists(hkcr, "Zorvu.ZorvuServer")) << "no key of the version-independent ProgID";
  // Registration is checked against a program path: this program's path passes, another path does
  // not.
  EXPECT_TRUE(CheckOpcDaRegistration(CurrentProgramPath()));
  EXPECT_FALSE(CheckOpcDaRegistration("/usr/bin/env"));
  // A value changed by hand survives another RegisterComServer(false).
  registry.WriteString(hkcr, "Zorvu.ZorvuServer.1\\OPC\\Vendor", "", "changed");
  StartupHooks().RegisterComServer(false);
  EXPECT_EQ(registry.ReadString(hkcr, "Zorvu.ZorvuServer.1\\OPC\\Vendor", ""), "changed");
  // With true the CLSID, ProgID and AppID keys are removed, and the ProgID no longer creates a
  // server.
  StartupHooks().RegisterComServer(true);
  EXPECT_FALSE(registry.KeyExists(hkcr, "CLSID\\" + clsid));
  EXPECT_FALSE(registry.KeyExists(hkcr, "Zorvu.ZorvuServer.1"));
  EXPECT_FALSE(registry.KeyExists(hkcr, "AppID\\" + clsid));
  EXPECT_FALSE(CheckOpcDaRegistration(CurrentProgramPath()));
  EXPECT_FALSE(CreateServerByProgID()) << "the ProgID is gone";
}

TEST_F(OpcDaServerTest, AddressSpace) {
  TOpcItemServer& server = GetItemServer();
  TItemIdList& root = server.RootNode();
  // Looks up by the dotted device.group.tag path.
  auto* leaf = dynamic_cast<TNamespaceItem*>(root.Find("A.G.X"));
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->Path(), "A.G.X");
  EXPECT_EQ(leaf->Description(), "Уровень");
  EXPECT_EQ(leaf->AccessRights(), 3);
  EXPECT_EQ(dynamic_cast<TNamespaceItem*>(root.Find("A.G.WO"))->AccessRights(), 2);
  EXPECT_NE(dynamic_cast<TItemIdList*>(root.Find("A.G")), nullptr);
  // Looking below a leaf or for a missing branch gives null.
  EXPECT_EQ(root.Find("A.G.X.Z"), nullptr) << "below a leaf";
  EXPECT_EQ(root.Find("A.Q"), nullptr);
  TItemIdList scratch;
  // Adding the same path again throws EListError. Adding below an existing leaf throws EOpcServer
  // with a message naming that leaf.
  scratch.AddLeaf("P.Q.R", 3, VT_R8, "", true);
  EXPECT_THROW(scratch.AddLeaf("P.Q.R", 3, VT_R8, "", false), EListError);
  try {
    scratch.AddLeaf("P.Q.R.S", 3, VT_R8, "", false);
    FAIL();
  } catch (const EOpcServer& e) {
    EXPECT_STREQ(e.what(), "R is an invalid branch name");
  }
  scratch.AddLeaf("P.A", 3, VT_R8, "", false);
  EXPECT_FALSE(dynamic_cast<TItemIdList*>(scratch.Find("P"))->GetHistory()) << "the leaf A sorts first";

  // Browse positions survive a rebuild and a cleared tree as paths.
  ComPtr<IOPCServer> clientA = CreateServerByProgID();
  ComPtr<IOPCServer> clientB = CreateServerByProgID();
  auto* a = dynamic_cast<TServerImpl*>(ComObjectOf(clientA.Get()));
  auto* b = dynamic_cast<TServerImpl*>(ComObjectOf(clientB.Get()));
  // Each client's browse position is set to a branch before the tree is rebuilt.
  a->RestoreBrowsePosition("A.G");
  b->RestoreBrowsePosition("B.G");
  // Devices stop before the address space is cleared and the smaller configuration, which has only
  // A.G, is loaded.
  Config->DevicesList().Stop();
  server.ClearSpace();
  std::ofstream(Folder / "less.cfx") << R"(<?xml version="1.0" encoding="UTF-8"?>
<root><groups/><devices><device type="simulation" name="A"><groups><group name="G"/></groups>
<tags><tag name="X" type="5" group="G"/></tags></device></devices></root>)";
  Config->LoadConfig(Folder / "less.cfx");
  Config->DevicesList().UpdateGlobalTagsList();
  server.InvalidateNamespace(false);
  EXPECT_EQ(a->SaveBrowsePosition(), "A.G");
  // A's branch exists again after the rebuild, so its position comes back; B's device is gone, so
  // its position is empty.
  EXPECT_EQ(b->SaveBrowsePosition(), "") << "its branch vanished";
}

}  // namespace
}  // namespace zorvu

namespace zorvu {
namespace {

// A device thread pushes texts while the loop ticks and reads the same items' caches.
TEST_F(OpcDaServerTest, PushedTextsWhileTheLoopReads) {
  ComPtr<IOPCServer> server = CreateServerByProgID();
  // 20 ms, the lowest rate, so each Tick(20) updates the group.
  TAddedGroup group = AddGroup(server.Get(), u"G", 20);
  TAddedItems items = AddItems(group.Items.Get(), {u"A.G.T", u"A.G.X"});
  ASSERT_EQ(items.Result, S_OK);
  auto sink = MakeSink();
  ComPtr<IConnectionPoint> point;
  As<IConnectionPointContainer>(group.Items.Get())->FindConnectionPoint(IOPCDataCallback::IID_, point.Put());
  uint32_t cookie = 0;
  point->Advise(static_cast<IOPCDataCallback*>(sink.Get()), &cookie);
  std::atomic<bool> stop{false};
  std::atomic<int> pushed{0};
  // Each pass writes T and X with a rising counter as value and time, and fires their update
  // events; pushed counts finished passes.
  std::thread device([&] {
    while (!stop.load()) {
      const int i = pushed.load();
      Tag("A.G.T")->SetVQT(Value("значение " + std::to_string(i)), 192, 1767225600000 + i);
      Tag("A.G.T")->CallUpdateEvents();
      Tag("A.G.X")->SetVQT(Value(static_cast<double>(i % 100)), 192, 1767225600000 + i);
      Tag("A.G.X")->CallUpdateEvents();
      pushed.store(i + 1);
    }
  });
  auto io = As<IOPCSyncIO>(group.Items.Get());
  auto state = As<IOPCGroupStateMgt>(group.Items.Get());
  auto deadbands = As<IOPCItemDeadbandMgt>(group.Items.Get());
  // A second group used only for adding and removing items on the same tags.
  TAddedGroup other = AddGroup(server.Get(), u"Other", 20);
  // Reads, ticks, deadbands and items coming and going while the device pushes; bounded by
  // time, not rounds, so a loaded machine that starves the device thread still gets its 2000.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Runs at least 200 rounds and until 2000 pushes, with a 60 s deadline over both.
  for (int round = 0; (round < 200 || pushed.load() < 2000) && std::chrono::steady_clock::now() < deadline;
       ++round) {
    Tick(20);
    // Cycles the group and item deadband through 0, 1 and 2.
    float deadband = static_cast<float>(round % 3);
    state->SetState(nullptr, nullptr, nullptr, nullptr, &deadband, nullptr, nullptr);
    HRESULT* deadbandErrors = nullptr;
    deadbands->SetItemDeadband(1, &items.Handles[1], &deadband, &deadbandErrors);
    CoTaskMemFree(deadbandErrors);
    // Every tenth round the same tags join the other group and leave it again.
    if (round % 10 == 0) {
      TAddedItems added = AddItems(other.Items.Get(), {u"A.G.X", u"A.G.T"});
      ASSERT_EQ(added.Result, S_OK);
      HRESULT* removeErrors = nullptr;
      other.Items->RemoveItems(2, added.Handles.data(), &removeErrors);
      CoTaskMemFree(removeErrors);
    }
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->Read(OPC_DS_CACHE, 1, items.Handles.data(), &states, &errors), S_OK);
    const std::string text = BstrToUtf8(states[0].vDataValue.bstrVal);
    // The cached text must be empty or a whole pushed text, never a damaged one.
    EXPECT_TRUE(text.empty() || text.rfind("значение ", 0) == 0) << text;
    FreeItemStates(1, states);
    CoTaskMemFree(errors);
  }
  // The device thread is joined before the final read, so no push can come after it.
  stop = true;
  device.join();
  EXPECT_GE(pushed.load(), 2000);
  OPCITEMSTATE* states = nullptr;
  HRESULT* errors = nullptr;
  ASSERT_EQ(io->Read(OPC_DS_CACHE, 1, items.Handles.data(), &states, &errors), S_OK);
  // The cache holds the text of the last pass, index pushed - 1.
  EXPECT_EQ(BstrToUtf8(states[0].vDataValue.bstrVal), "значение " + std::to_string(pushed.load() - 1));
  FreeItemStates(1, states);
  CoTaskMemFree(errors);
  EXPECT_FALSE(sink->WaitChanges(1).empty());
}

}  // namespace
}  // namespace zorvu

namespace zorvu {
namespace {

// The deadband of an item without an EU range is a share of the last value's size, also
// for a negative value.
TEST_F(OpcDaServerTest, DeadbandOfNegativeValues) {
  ComPtr<IOPCServer> server = CreateServerByProgID();
  // A 10 percent group deadband, applied to N, which has no EU range.
  float deadband = 10;
  OPCHANDLE hGroup = 0;
  uint32_t rate = 0;
  IUnknown* unknown = nullptr;
  ASSERT_EQ(server->AddGroup(u"G", 1, 100, 1, nullptr, &deadband, 0x800, &hGroup, &rate, IOPCItemMgt::IID_, &unknown),
            S_OK);
  auto group = ComPtr<IOPCItemMgt>::Attach(static_cast<IOPCItemMgt*>(unknown));
  const int64_t when = 1767225700000;
  // Stored before N is added, so the refresh carries -100.
  Push("A.G.N", -100, when);
  ASSERT_EQ(AddItems(group.Get(), {u"A.G.N"}).Result, S_OK);
  auto sink = MakeSink();
  ComPtr<IConnectionPoint> point;
  As<IConnectionPointContainer>(group.Get())->FindConnectionPoint(IOPCDataCallback::IID_, point.Put());
  uint32_t cookie = 0;
  point->Advise(static_cast<IOPCDataCallback*>(sink.Get()), &cookie);
  ComMainLoop().RunDue();
  ASSERT_EQ(sink->WaitChanges(1).size(), 1u);
  Push("A.G.N", -100, when);  // the tag's own time into the cache
  Tick(100);
  const size_t base = sink->WaitChanges(2).size();
  struct TStep {
    double Value;
    bool Sent;
  };
  // Against a last value of -100 the band is 10. -105 and -95 stay within it; -111 differs by 11
  // and is sent.
  for (const TStep& step : {TStep{-105, false}, TStep{-95, false}, TStep{-111, true}}) {
    SCOPED_TRACE(step.Value);
    // A zero limit returns the current list at once.
    const size_t before = sink->WaitChanges(0, std::chrono::milliseconds(0)).size();
    Push("A.G.N", step.Value, when);
    Tick(100);
    // A data change is queued on the callback thread during the tick, or none is.
    auto* impl = dynamic_cast<TServerImpl*>(ComObjectOf(server.Get()));
    // Sent if a data change is still queued on the callback thread or has already reached the
    // sink.
    const bool sent = impl->CallbackThread().Queued() > 0 || sink->Count() > before;
    EXPECT_EQ(sent, step.Sent);
    // Waits for a sent change to arrive, so the next step starts from a settled count.
    if (sent) sink->WaitChanges(before + 1);
  }
  EXPECT_GE(base, 1u);
}

}  // namespace
}  // namespace zorvu
