// OPC DA browsing, item access by item ID and the asynchronous group calls end to end: the
// engine polls a libmodbus slave that answers writes late; an in-process client browses,
// reads properties, reads and writes by item ID and through its group's IOPCAsyncIO3, and
// its recording sink sees the completions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "integration/modbus/ModbusEngine.h"
#include "platform/Registry.h"
#include "platform/com/MainLoop.h"
#include "servers/opcda/OpcMemory.h"
#include "servers/opcda/OpcServerFactory.h"
#include "tests/support/ModbusSlaveProcess.h"
#include "tests/unit/servers/OpcDaClient.h"

namespace zorvu {
namespace {

using test::TModbusEngine;
using test::TModbusSlaveProcess;

// Builds the engine's XML for one loopback TCP channel to the slave's port and device Plc with
// group G holding three registers (space 2): U16 at address 0 carries access="1" and the
// description that property 101 must return, while W at 100 and V at 101 have no access attribute
// and are the writable tags. The 3000 ms timeout is longer than the 600 ms the slave holds each
// write in SetUp.
std::string Config(uint16_t APort) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>"
         "<channel type=\"ethernet\" name=\"Tcp\" host=\"127.0.0.1\" port=\"" + std::to_string(APort) +
         "\" timeout=\"3000\" recperiod=\"300\"/></channels><groups/><devices>"
         "<device type=\"modbus\" name=\"Plc\" channel=\"Tcp\" id=\"1\"><groups><group name=\"G\"/></groups><tags>"
         "<tag group=\"G\" name=\"U16\" type=\"18\" addr=\"0\" space=\"2\" access=\"1\" desc=\"Счетчик\"/>"
         "<tag group=\"G\" name=\"W\" type=\"18\" addr=\"100\" space=\"2\"/>"
         "<tag group=\"G\" name=\"V\" type=\"18\" addr=\"101\" space=\"2\"/>"
         "</tags></device></devices></root>\n";
}

// Drives the COM main loop on the calling thread, which SetUp bound to it, so callbacks and queued
// work run only while this pumps. The condition is checked right after each RunDue, so work
// delivered in that pass counts. Returns false once ALimit (20 s by default) has passed without
// the condition holding.
template <class F>
bool PumpUntil(F&& ACondition, std::chrono::seconds ALimit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + ALimit;
  while (std::chrono::steady_clock::now() < end) {
    ComMainLoop().RunDue();
    if (ACondition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class OpcDaBrowseAsync : public ::testing::Test {
 protected:
  // The order matters: the slave starts on port 0 and reports the port it got, the engine is
  // configured with that port, and the registry is pointed at the engine's temporary folder before
  // the server is registered. The loop is bound before the server is created, so its calls are
  // served on this thread.
  void SetUp() override {
    // Register 0 starts at 1234, which the reads below expect; each write the slave receives is
    // printed, and its answer is held back for 600 ms so the tests can act while a write is in
    // flight.
    Slave = std::make_unique<TModbusSlaveProcess>(std::vector<std::string>{
        "--tcp", "0", "--holding", "0=1234", "--print-writes", "--write-delay", "600"});
    Engine = std::make_unique<TModbusEngine>(Config(Slave->Port()));
    SetRegistryFolders(Engine->Folder() / "machine", Engine->Folder() / "user");
    RegisterOpcDaServerForTests();
    ComMainLoop().BindToCurrentThread();
    StartupHooks().RegisterComServer(false);
    Engine->Start();
    Server = test::CreateServerByProgID();
    ASSERT_TRUE(Server);
    // Polled once: the read-only register is good.
    ASSERT_TRUE(PumpUntil([&] { return Engine->Tag("Plc", "U16")->GetQuality() == 192; }));
  }
  // The client's reference is released first and the loop is run once so the release is handled
  // before the engine that serves it stops.
  void TearDown() override {
    Server.Reset();
    ComMainLoop().RunDue();
    Engine->Stop();
  }
  // Fetches one string at a time until Next returns anything but S_OK, converting each to UTF-8
  // and freeing it. A null enumerator gives an empty list.
  std::vector<std::string> Names(IEnumString* AList) {
    std::vector<std::string> names;
    LPWSTR one = nullptr;
    uint32_t fetched = 0;
    while (AList && AList->Next(1, &one, &fetched) == S_OK) {
      names.push_back(WideToUtf8(one));
      CoTaskMemFree(one);
    }
    return names;
  }
  // Writes the slave received (answered or not) for an address.
  size_t WritesTo(const std::string& AAddress) {
    // Counts exact lines rather than finding one, so a test can wait for the n-th write to an
    // address: after writes of 222 and 333 to register 100, "late write 100" appears twice.
    size_t n = 0;
    for (const std::string& line : Slave->Lines())
      if (line == "late write " + AAddress) ++n;
    return n;
  }
  // Re-reads the slave's whole output on each pass and pumps the loop meanwhile, because the slave
  // prints a write only after its delay.
  bool SlaveSaid(const std::string& ALine) {
    return PumpUntil([&] {
      const auto lines = Slave->Lines();
      return std::find(lines.begin(), lines.end(), ALine) != lines.end();
    });
  }

  // Members are destroyed in reverse order, so the server reference goes first, then the engine,
  // and the slave process last.
  std::unique_ptr<TModbusSlaveProcess> Slave;
  std::unique_ptr<TModbusEngine> Engine;
  ComPtr<IOPCServer> Server;
};

TEST_F(OpcDaBrowseAsync, BrowsePropertiesAndItemIO) {
  // IOPCBrowseServerAddressSpace walks device, group, tag.
  auto space = test::As<IOPCBrowseServerAddressSpace>(Server.Get());
  ASSERT_TRUE(space);
  OPCNAMESPACETYPE organization{};
  EXPECT_EQ(space->QueryOrganization(&organization), S_OK);
  EXPECT_EQ(organization, OPC_NS_HIERARCHIAL);
  ComPtr<IEnumString> list;
  // An empty filter at the root lists every branch; the test only requires that Plc is among them.
  ASSERT_EQ(space->BrowseOPCItemIDs(OPC_BRANCH, u"", 0, 0, list.Put()), S_OK);
  const auto roots = Names(list.Get());
  EXPECT_NE(std::find(roots.begin(), roots.end(), "Plc"), roots.end());
  ASSERT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_DOWN, u"Plc"), S_OK);
  ASSERT_EQ(space->BrowseOPCItemIDs(OPC_BRANCH, u"G*", 0, 0, list.Put()), S_OK);
  EXPECT_EQ(Names(list.Get()), std::vector<std::string>{"G"});
  ASSERT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_DOWN, u"G"), S_OK);
  ASSERT_EQ(space->BrowseOPCItemIDs(OPC_LEAF, u"", 0, 0, list.Put()), S_OK);
  // Leaves come back sorted by name, not in the configuration's order, where W precedes V.
  EXPECT_EQ(Names(list.Get()), (std::vector<std::string>{"U16", "V", "W"}));
  // The access-rights filter drops U16, whose access="1" makes it read-only.
  ASSERT_EQ(space->BrowseOPCItemIDs(OPC_LEAF, u"", 0, OPC_WRITEABLE, list.Put()), S_OK);
  EXPECT_EQ(Names(list.Get()), (std::vector<std::string>{"V", "W"}));
  LPWSTR id = nullptr;
  // The browse position is now Plc then G, so the leaf name is joined to that path with dots.
  ASSERT_EQ(space->GetItemID(u"W", &id), S_OK);
  EXPECT_EQ(WideToUtf8(id), "Plc.G.W");
  CoTaskMemFree(id);

  // IOPCBrowse walks the same tree by item ID.
  auto browse = test::As<IOPCBrowse>(Server.Get());
  ASSERT_TRUE(browse);
  // Browses from an item ID in one call and returns each element's item ID with its flags. more
  // must come back 0, meaning nothing is left for a continuation point. Every string and the array
  // are freed here; a failing call yields an empty list.
  auto elements = [&](LPCWSTR AItem, OPCBROWSEFILTER AFilter) {
    LPWSTR point = nullptr;
    BOOL more = 1;
    uint32_t count = 0;
    OPCBROWSEELEMENT* found = nullptr;
    std::vector<std::pair<std::string, uint32_t>> result;
    if (browse->Browse(AItem, &point, 0, AFilter, nullptr, nullptr, 0, 0, 0, nullptr, &more, &count, &found) != S_OK)
      return result;
    EXPECT_EQ(more, 0);
    for (uint32_t i = 0; i < count; ++i) {
      result.emplace_back(WideToUtf8(found[i].szItemID), found[i].dwFlagValue);
      CoTaskMemFree(found[i].szName);
      CoTaskMemFree(found[i].szItemID);
    }
    CoTaskMemFree(found);
    CoTaskMemFree(point);
    return result;
  };
  const auto top = elements(u"", OPC_BROWSE_FILTER_BRANCHES);
  EXPECT_NE(std::find(top.begin(), top.end(), std::make_pair(std::string("Plc"), OPC_BROWSE_HASCHILDREN)), top.end());
  // System is not in the configuration, yet the device shows it as a second branch after G.
  EXPECT_EQ(elements(u"Plc", OPC_BROWSE_FILTER_ALL),
            (std::vector<std::pair<std::string, uint32_t>>{{"Plc.G", OPC_BROWSE_HASCHILDREN},
                                                           {"Plc.System", OPC_BROWSE_HASCHILDREN}}));
  // The same name order as the address-space browse: U16, V, W, so W is third.
  EXPECT_EQ(elements(u"Plc.G", OPC_BROWSE_FILTER_ITEMS).size(), 3u);
  EXPECT_EQ(elements(u"Plc.G", OPC_BROWSE_FILTER_ITEMS)[2],
            std::make_pair(std::string("Plc.G.W"), OPC_BROWSE_ISITEM));

  // Properties 1 to 6 and 101 of the read-only register.
  auto properties = test::As<IOPCItemProperties>(Server.Get());
  // Standard OPC DA property IDs: canonical type, value, quality, timestamp, access rights, scan
  // rate, and 101 the item description.
  uint32_t ids[] = {1, 2, 3, 4, 5, 6, 101};
  VARIANT* values = nullptr;
  HRESULT* errors = nullptr;
  ASSERT_EQ(properties->GetItemProperties(u"Plc.G.U16", 7, ids, &values, &errors), S_OK);
  EXPECT_EQ(values[0].vt, VT_I2);
  // The canonical type is itself returned as a VT_I2 whose value is the item's VARTYPE.
  EXPECT_EQ(values[0].iVal, VT_UI2);
  EXPECT_EQ(VariantToValue(values[1]).AsInt64(), 1234);
  // 192 is the OPC good quality (0xC0) that SetUp waited for.
  EXPECT_EQ(values[2].iVal, 192);
  EXPECT_EQ(values[3].vt, VT_DATE);
  EXPECT_EQ(values[4].lVal, 1) << "read only";
  EXPECT_EQ(values[5].fltVal, 20.0f);
  EXPECT_EQ(values[6].vt, VT_BSTR);
  EXPECT_EQ(VariantToValue(values[6]).AsString(), "Счетчик");
  FreeVariants(7, values);
  CoTaskMemFree(errors);
  uint32_t count = 0;
  uint32_t* known = nullptr;
  LPWSTR* descriptions = nullptr;
  VARTYPE* types = nullptr;
  ASSERT_EQ(properties->QueryAvailableProperties(u"Plc.G.U16", &count, &known, &descriptions, &types), S_OK);
  ASSERT_EQ(count, 7u);
  EXPECT_EQ(known[6], 101u);
  // Property 2's type follows the item's canonical type rather than being fixed.
  EXPECT_EQ(types[1], VT_UI2) << "the value's type is the item's";
  EXPECT_EQ(types[6], 31);
  // Each description string is freed before the arrays that held them.
  for (uint32_t i = 0; i < count; ++i) CoTaskMemFree(descriptions[i]);
  CoTaskMemFree(known);
  CoTaskMemFree(descriptions);
  CoTaskMemFree(types);

  // Reads by item ID: fresh and from the cache.
  auto io = test::As<IOPCItemIO>(Server.Get());
  // The same item twice: max age 0 demands a fresh read, 0xFFFFFFFF accepts whatever is cached;
  // both must give 1234, good quality and a set time stamp.
  LPCWSTR items[] = {u"Plc.G.U16", u"Plc.G.U16"};
  uint32_t ages[] = {0, 0xFFFFFFFFu};
  VARIANT* read = nullptr;
  uint16_t* qualities = nullptr;
  FILETIME* times = nullptr;
  ASSERT_EQ(io->Read(2, items, ages, &read, &qualities, &times, &errors), S_OK);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(VariantToValue(read[i]).AsInt64(), 1234);
    EXPECT_EQ(qualities[i], 192);
    EXPECT_NE(FileTimeToUInt64(times[i]), 0u);
  }
  FreeVariants(2, read);
  CoTaskMemFree(qualities);
  CoTaskMemFree(times);
  CoTaskMemFree(errors);

  // WriteVQT reaches the slave; the read-only tag is refused before any device.
  OPCITEMVQT vqt{};
  vqt.vDataValue.vt = VT_I4;
  vqt.vDataValue.lVal = 4321;
  LPCWSTR target[] = {u"Plc.G.W"};
  ASSERT_EQ(io->WriteVQT(1, target, &vqt, &errors), S_OK);
  CoTaskMemFree(errors);
  EXPECT_TRUE(SlaveSaid("write holding 100 4321"));
  LPCWSTR readOnly[] = {u"Plc.G.U16"};
  // A partly failed call returns S_FALSE and reports the refusal per item.
  ASSERT_EQ(io->WriteVQT(1, readOnly, &vqt, &errors), S_FALSE);
  EXPECT_EQ(errors[0], OPC_E_BADRIGHTS);
  CoTaskMemFree(errors);
  vqt.vDataValue.lVal = 7;
  LPCWSTR other[] = {u"Plc.G.V"};
  ASSERT_EQ(io->WriteVQT(1, other, &vqt, &errors), S_OK);
  CoTaskMemFree(errors);
  EXPECT_TRUE(SlaveSaid("write holding 101 7"));
  // No "late write 0" line means the refusal came before any request reached the slave.
  EXPECT_EQ(WritesTo("0"), 0u) << "nothing reached the slave for the read-only tag";
}

TEST_F(OpcDaBrowseAsync, AsynchronousCallsCompleteThroughTheSink) {
  // The client handle 55 given to the group comes back as the Group of each completion.
  test::TAddedGroup group = test::AddGroup(Server.Get(), u"Async", 1000, true, 55);
  test::TAddedItems items = test::AddItems(group.Items.Get(), {u"Plc.G.U16", u"Plc.G.W"});
  ASSERT_EQ(items.Result, S_OK);
  auto async = test::As<IOPCAsyncIO3>(group.Items.Get());
  ASSERT_TRUE(async);
  uint32_t cancel = 0;
  HRESULT* errors = nullptr;
  OPCHANDLE handles[] = {items.Handles[0], items.Handles[1]};
  // Until a sink is advised, asynchronous calls are refused outright.
  EXPECT_EQ(async->Read(2, handles, 1, &cancel, &errors), CONNECT_E_NOCONNECTION) << "no sink";
  auto sink = test::MakeSink();
  ComPtr<IConnectionPoint> point;
  test::As<IConnectionPointContainer>(group.Items.Get())->FindConnectionPoint(IOPCDataCallback::IID_, point.Put());
  uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<IOPCDataCallback*>(sink.Get()), &cookie), S_OK);

  // A read and a refresh carry the client's transaction identifiers.
  ASSERT_EQ(async->Read(2, handles, 11, &cancel, &errors), S_OK);
  CoTaskMemFree(errors);
  uint32_t refreshCancel = 0;
  // Refresh results arrive as data changes carrying transaction 12, so waiting for one also gives
  // the earlier read with transaction 11 time to complete.
  ASSERT_EQ(async->Refresh2(OPC_DS_DEVICE, 12, &refreshCancel), S_OK);
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& change : sink->WaitChanges(0, std::chrono::milliseconds(0)))
      if (change.TransactionID == 12) return true;
    return false;
  }));
  auto completions = sink->WaitCompletions(1);
  ASSERT_GE(completions.size(), 1u);
  EXPECT_EQ(completions[0].first, "read");
  EXPECT_EQ(completions[0].second.TransactionID, 11u);
  EXPECT_EQ(completions[0].second.Group, 55u);
  EXPECT_EQ(completions[0].second.Values[0].AsInt64(), 1234);

  // A queued read cancelled before it ran: OnCancelComplete, no read completion.
  ASSERT_EQ(async->Read(1, handles, 13, &cancel, &errors), S_OK);
  CoTaskMemFree(errors);
  // The read is still queued, so cancelling removes it; a second cancel of the same ID fails
  // because it is no longer in the queue.
  ASSERT_EQ(async->Cancel2(cancel), S_OK);
  EXPECT_EQ(async->Cancel2(cancel), E_FAIL) << "gone from the queue";
  ComMainLoop().RunDue();
  // Exactly two completions: the cancel of 13 and no read completion for it.
  completions = sink->WaitCompletions(2);
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(completions[1].first, "cancel");
  EXPECT_EQ(completions[1].second.TransactionID, 13u);

  // A write completes with its transaction; the read-only item fails alone at the call.
  VARIANT values[2];
  VariantInit(&values[0]);
  VariantInit(&values[1]);
  values[0].vt = VT_I4;
  values[0].lVal = 1;
  values[1].vt = VT_I4;
  values[1].lVal = 222;
  // Handles hold U16 then W; only U16 is refused, so the completion lists W's client handle alone,
  // 101, with S_OK. The 20 s wait covers the slave's delayed answer.
  ASSERT_EQ(async->Write(2, handles, values, 14, &cancel, &errors), S_FALSE);
  EXPECT_EQ(errors[0], OPC_E_BADRIGHTS);
  CoTaskMemFree(errors);
  completions = sink->WaitCompletions(3, std::chrono::seconds(20));
  ASSERT_EQ(completions.size(), 3u);
  EXPECT_EQ(completions[2].first, "write");
  EXPECT_EQ(completions[2].second.TransactionID, 14u);
  EXPECT_EQ(completions[2].second.Handles, std::vector<OPCHANDLE>{101});
  EXPECT_EQ(completions[2].second.Errors, std::vector<HRESULT>{S_OK});
  EXPECT_TRUE(SlaveSaid("write holding 100 222"));

  // Cancelled while the slave holds it: OnCancelComplete, and the value is written all the same.
  OPCHANDLE w[] = {items.Handles[1]};
  values[1].lVal = 333;
  ASSERT_EQ(async->Write(1, w, &values[1], 15, &cancel, &errors), S_OK);
  CoTaskMemFree(errors);
  // A second write to register 100 means the slave now holds this one; a cancel at that point
  // still gives OnCancelComplete but cannot stop the write.
  ASSERT_TRUE(PumpUntil([&] { return WritesTo("100") == 2; }));
  ASSERT_EQ(async->Cancel2(cancel), S_OK);
  completions = sink->WaitCompletions(4, std::chrono::seconds(20));
  ASSERT_EQ(completions.size(), 4u);
  EXPECT_EQ(completions[3].first, "cancel");
  EXPECT_EQ(completions[3].second.TransactionID, 15u);
  EXPECT_TRUE(SlaveSaid("write holding 100 333"));

  // Cancelled while still queued behind another write: OnCancelComplete, and the value
  // never reaches the slave.
  values[1].lVal = 444;
  ASSERT_EQ(async->Write(1, w, &values[1], 16, &cancel, &errors), S_OK);
  CoTaskMemFree(errors);
  // Write 16 is now held by the slave, so write 17 waits in the queue behind it when it is
  // cancelled.
  ASSERT_TRUE(PumpUntil([&] { return WritesTo("100") == 3; }));
  values[1].lVal = 555;
  uint32_t queuedCancel = 0;
  ASSERT_EQ(async->Write(1, w, &values[1], 17, &queuedCancel, &errors), S_OK);
  CoTaskMemFree(errors);
  ASSERT_EQ(async->Cancel2(queuedCancel), S_OK);
  completions = sink->WaitCompletions(6, std::chrono::seconds(20));
  ASSERT_EQ(completions.size(), 6u);
  std::set<std::string> ends;
  // The two completions may come in either order, so they are compared as a set.
  for (size_t i = 4; i < completions.size(); ++i)
    ends.insert(completions[i].first + std::to_string(completions[i].second.TransactionID));
  EXPECT_EQ(ends, (std::set<std::string>{"write16", "cancel17"}));
  // A later write goes out; the cancelled one, queued before it, never did.
  values[1].lVal = 666;
  ASSERT_EQ(async->Write(1, w, &values[1], 18, &cancel, &errors), S_OK);
  CoTaskMemFree(errors);
  EXPECT_TRUE(SlaveSaid("write holding 100 666"));
  // The writes that reached register 100 are 222, 333, 444 and 666, four in all; 555 would make it
  // five.
  EXPECT_EQ(WritesTo("100"), 4u) << "the cancelled write was sent: " << ::testing::PrintToString(Slave->Lines());

  EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

TEST_F(OpcDaBrowseAsync, RemovingAGroupWaitsForItsWriteAndSendsNothing) {
  test::TAddedGroup group = test::AddGroup(Server.Get(), u"Doomed", 1000);
  test::TAddedItems items = test::AddItems(group.Items.Get(), {u"Plc.G.W"});
  auto sink = test::MakeSink();
  ComPtr<IConnectionPoint> point;
  test::As<IConnectionPointContainer>(group.Items.Get())->FindConnectionPoint(IOPCDataCallback::IID_, point.Put());
  uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<IOPCDataCallback*>(sink.Get()), &cookie), S_OK);
  auto async = test::As<IOPCAsyncIO2>(group.Items.Get());
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = 444;
  uint32_t cancel = 0;
  HRESULT* errors = nullptr;
  // Transaction 21 writes 444 to W, which the slave then holds for 600 ms.
  ASSERT_EQ(async->Write(1, items.Handles.data(), &value, 21, &cancel, &errors), S_OK);
  CoTaskMemFree(errors);
  ASSERT_TRUE(PumpUntil([&] { return WritesTo("100") == 1; }));
  // The client lets go of the group; removing it blocks until the write has ended.
  point.Reset();
  async.Reset();
  group.Items.Reset();
  // With force set, removal waits for the in-flight write, so the device has no write tasks left
  // when it returns.
  ASSERT_EQ(Server->RemoveGroup(group.hServer, 1), S_OK);
  EXPECT_EQ(Engine->Device("Plc")->WriteTasksCount(), 0) << "the write had ended";
  EXPECT_TRUE(SlaveSaid("write holding 100 444"));
  // The loop is run and given time so that any completion for transaction 21 would have reached
  // the sink before the check.
  ComMainLoop().RunDue();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(sink->WaitCompletions(1, std::chrono::milliseconds(0)).empty()) << "no callback for it";
}

}  // namespace
}  // namespace zorvu
