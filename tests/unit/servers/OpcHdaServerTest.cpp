// The OPC HDA server seen by an in-process client with a recording sink: raw reads,
// attributes, advises, cancels and the history browser, over fake archive devices that a
// stand-in device thread steps. The loop runs on the test's thread with the manual clock.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "drivers/equipment/EquipmentDevices.h"
#include "model/AppRunner.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsList.h"
#include "platform/Registry.h"
#include "servers/opc/BaseOpcServer.h"
#include "servers/opcda/HdaTasks.h"
#include "servers/opcda/OpcDaShared.h"
#include "servers/opcda/OpcServerFactory.h"
#include "tests/support/FakeHistoryDevice.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/platform/TempFolder.h"
#include "tests/unit/servers/HdaClient.h"
#include "tests/unit/servers/OpcDaClient.h"

namespace zorvu {
namespace {

using namespace test;

// Builds a local TDateTime on one fixed test day at the given hour and minute; table rows,
// expected timestamps and bound times all come from it, so they compare exactly.
TDateTime At(int AHour, int AMinute = 0) { return EncodeDateTime(2026, 3, 1, AHour, AMinute, 0, 0); }

// An OPC HDA time as the fixed text.
struct THdaTime {
  // Each byte of the UTF-8 text becomes one char16_t, so only ASCII text arrives intact. bString =
  // 1 makes the server parse szTime instead of ftTime. szTime points into this object's own Text,
  // so the object must stay alive and unmoved while Time is passed to the server.
  explicit THdaTime(const std::string& AText) : Text(Utf8ToUtf16Text(AText)) {
    Time.bString = 1;
    Time.szTime = Text.data();
  }
  static std::u16string Utf8ToUtf16Text(const std::string& AText) { return std::u16string(AText.begin(), AText.end()); }
  std::u16string Text;
  OPCHDA_TIME Time{};
};

// Each test gets a fresh configuration, COM server registration, fake archive devices and a
// baseline allocation count. Tests end by checking that the count returned to that baseline.
class OpcHdaServerTest : public ::testing::Test {
 protected:
  // Device kinds are registered before the configuration loads, so the fake history keyword is
  // understood as a device type. The registry is redirected into the temporary folder. The
  // configuration has two fake archive devices, H1 and H2, and one simulation device S whose tag X
  // keeps no history.
  void SetUp() override {
    RegisterEquipmentDevices();
    TFakeHistoryDevice::Register();
    SetRegistryFolders(Folder / "machine", Folder / "user");
    const std::string kind = TFakeHistoryDevice::Keyword();
    const std::string path = Folder / "plant.cfx";
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><groups/><devices>"
                           "<device type=\"" + kind + "\" name=\"H1\"/><device type=\"" + kind + "\" name=\"H2\"/>"
                           "<device type=\"simulation\" name=\"S\"><groups><group name=\"G\"/></groups>"
                           "<tags><tag name=\"X\" type=\"5\" group=\"G\"/></tags></device></devices></root>";
    // The configuration is made global before LoadConfig, and the global tags list is built before
    // polling starts.
    Config = std::make_unique<TConfiguration>();
    SetConfiguration(Config.get());
    Config->LoadConfig(path);
    ASSERT_TRUE(Config->Loaded()) << Config->ErrorMessage();
    Config->DevicesList().UpdateGlobalTagsList();
    Config->DevicesList().Start(false);
    // The loop is bound to this thread, so due work runs only when the test itself calls RunDue or
    // drives it.
    RegisterOpcDaServerForTests();
    ComMainLoop().BindToCurrentThread();
    StartupHooks().RegisterComServer(false);
    // H1's archive item A has rows at 1:00, 2:00 and 3:00 with values 1.5, 2.5 and 3.5. The third
    // row has quality 64, the others 192. Later tests count on exactly these rows.
    Device("H1").Control().Table["A"] = {{At(1), 1.5, 192}, {At(2), 2.5, 192}, {At(3), 3.5, 64}};
    // The device-processing thread, as far as these devices need one.
    Stepper = std::jthread([this](std::stop_token AStop) {
      // Polls both devices' queues about once per millisecond until the jthread is asked to stop.
      while (!AStop.stop_requested()) {
        Device("H1").ProcessQueue();
        Device("H2").ProcessQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    // Taken after setup, so only what a test and the server allocate afterwards counts against the
    // baseline.
    StartAllocations = CoTaskMemLiveCount();
  }
  void TearDown() override {
    // Assigning an empty jthread requests stop and joins the stepper. This happens before the
    // devices stop, so no ProcessQueue call overlaps DevicesList().Stop().
    Stepper = std::jthread();
    // Runs work still due on the loop before the devices and configuration go away.
    ComMainLoop().RunDue();
    Config->DevicesList().Stop();
    SetConfiguration(nullptr);
  }

  // The dynamic_cast to a reference throws std::bad_cast for a device that is not a fake archive
  // device, such as S.
  TFakeHistoryDevice& Device(const std::string& AName) {
    TDevicesList& devices = Config->DevicesList();
    return dynamic_cast<TFakeHistoryDevice&>(*devices.GetDevice(devices.FindDeviceByFullName(AName)));
  }
  // The client's handles of item IDs (client handles 1, 2, ...).
  std::vector<OPCHANDLE> Handles(IOPCHDA_Server* AServer, const std::vector<std::u16string>& AIds) {
    std::vector<LPWSTR> ids;
    std::vector<OPCHANDLE> clients;
    for (size_t i = 0; i < AIds.size(); ++i) {
      ids.push_back(const_cast<LPWSTR>(AIds[i].c_str()));
      clients.push_back(static_cast<OPCHANDLE>(i + 1));
    }
    OPCHANDLE* servers = nullptr;
    HRESULT* errors = nullptr;
    // The server handles are copied out before both output arrays are freed, which keeps the live
    // allocation count at the baseline.
    AServer->GetItemHandles(static_cast<uint32_t>(ids.size()), ids.data(), clients.data(), &servers, &errors);
    std::vector<OPCHANDLE> result(servers, servers + ids.size());
    CoTaskMemFree(servers);
    CoTaskMemFree(errors);
    return result;
  }
  // Finds the HDA data-callback connection point and advises a new recording sink on it. The
  // cookie goes to ACookie when one is given; otherwise it is dropped into a local.
  ComPtr<THdaRecordingSink> Advise(IUnknown* AServer, uint32_t* ACookie = nullptr) {
    auto sink = MakeHdaSink();
    ComPtr<IConnectionPoint> point;
    As<IConnectionPointContainer>(AServer)->FindConnectionPoint(IOPCHDA_DataCallback::IID_, point.Put());
    uint32_t cookie = 0;
    EXPECT_EQ(point->Advise(static_cast<IOPCHDA_DataCallback*>(sink.Get()), ACookie ? ACookie : &cookie), S_OK);
    return sink;
  }
  // On a miss, every logged line is reported as a failure, so the test output shows what was
  // logged instead.
  bool Logged(const std::string& ALine) {
    const auto lines = Fixture.Log->Lines();
    if (std::find(lines.begin(), lines.end(), ALine) != lines.end()) return true;
    for (const std::string& line : lines) ADD_FAILURE() << "logged: " << line;
    return false;
  }
  template <class F>
  bool Eventually(F&& ACondition) {
    for (int i = 0; i < 5000; ++i) {
      if (ACondition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Supplies the log and the manual clock. As the first member, it outlives the configuration that
  // uses them.
  TTagFixture Fixture;
  testing::TTempFolder Folder;
  std::unique_ptr<TConfiguration> Config;
  std::jthread Stepper;
  int64_t StartAllocations = 0;
};

TEST_F(OpcHdaServerTest, SyncReadRawOverTwoDevicesPassesNoDataAndMoreData) {
  ComPtr<IOPCServer> server = CreateServerByProgID();
  auto hda = As<IOPCHDA_SyncRead>(server.Get());
  ASSERT_TRUE(hda);
  const auto handles = Handles(As<IOPCHDA_Server>(server.Get()).Get(), {u"H1.Архив.A", u"H2.Архив.B"});
  // Midnight to 4:00 covers all three of H1's rows.
  THdaTime start("01.03.2026 0:00:00"), end("01.03.2026 4:00:00");
  OPCHDA_ITEM* items = nullptr;
  HRESULT* errors = nullptr;
  OPCHANDLE server_handles[] = {handles[0], handles[1]};
  // Two of three rows asked for: the rest is more data; the other device has none.
  ASSERT_EQ(hda->ReadRaw(&start.Time, &end.Time, 2, 0, 2, server_handles, &items, &errors), S_OK);
  // With at most 2 values asked for and three rows in range, H1 returns the first two plus
  // OPC_S_MOREDATA. H2 has no table for B, so it answers OPC_S_NODATA.
  EXPECT_EQ(errors[0], OPC_S_MOREDATA);
  EXPECT_EQ(errors[1], OPC_S_NODATA);
  // The client handles are 1 and 2, as Handles assigned them in order.
  EXPECT_EQ(items[0].hClient, 1u);
  EXPECT_EQ(items[1].hClient, 2u);
  ASSERT_EQ(items[0].dwCount, 2u);
  EXPECT_EQ(VariantToValue(items[0].pvDataValues[1]).AsDouble(), 2.5);
  EXPECT_EQ(items[0].pdwQualities[0], 192u);
  // Row times are local TDateTime values; the server returns them as UTC file times.
  EXPECT_EQ(FileTimeToUInt64(items[0].pftTimeStamps[0]), FileTimeToUInt64(DateTimeToFileTimeUTC(At(1))));
  EXPECT_EQ(items[1].dwCount, 0u);
  // An item with no data gets no value array at all, not an empty one.
  EXPECT_EQ(items[1].pvDataValues, nullptr);
  // The midnight start is logged without a time part, and the count is the 2 asked for.
  EXPECT_TRUE(Logged("Запрос архива с \"01.03.2026\" по \"01.03.2026 4:00:00\", количество строк 2"));
  // The per-item arrays are freed first, then the outer arrays, before the allocation count is
  // compared.
  FreeHdaItemArrays(2, items);
  CoTaskMemFree(items);
  CoTaskMemFree(errors);
  EXPECT_EQ(CoTaskMemLiveCount(), StartAllocations);
}

TEST_F(OpcHdaServerTest, ReadRawArgumentRules) {
  ComPtr<IOPCServer> server = CreateServerByProgID();
  auto hda = As<IOPCHDA_SyncRead>(server.Get());
  const auto handles = Handles(As<IOPCHDA_Server>(server.Get()).Get(), {u"H1.Архив.A"});
  OPCHANDLE one[] = {handles[0]};
  // The keyword text is not in the accepted day-month-year form, so it parses to zero, the same as
  // no time.
  THdaTime start("01.03.2026 2:00:00"), bad("NOW-1H");
  struct TCase {
    const char* Name;
    OPCHDA_TIME* Start;
    OPCHDA_TIME* End;
    uint32_t Count;
    HRESULT Expected;
  };
  // A start with no end is allowed only with a nonzero count. A start that parses to zero counts
  // as missing, so the third case fails like the first.
  const TCase cases[] = {
      {"no start, no end", nullptr, nullptr, 10, E_INVALIDARG},
      {"start, no end, no count", &start.Time, nullptr, 0, E_INVALIDARG},
      {"a keyword time counts as zero", &bad.Time, nullptr, 10, E_INVALIDARG},
      {"start, no end, a count", &start.Time, nullptr, 10, S_OK},
  };
  for (const TCase& c : cases) {
    // The line count is taken before each call, so a rejected call can be shown to log no request.
    const size_t lines = Fixture.Log->Lines().size();
    OPCHDA_ITEM* items = nullptr;
    HRESULT* errors = nullptr;
    EXPECT_EQ(hda->ReadRaw(c.Start, c.End, c.Count, 0, 1, one, &items, &errors), c.Expected) << c.Name;
    if (FAILED(c.Expected)) {
      EXPECT_EQ(Fixture.Log->Lines().size(), lines) << c.Name << ": no request logged";
    }
    FreeHdaItemArrays(1, items);
    CoTaskMemFree(items);
    CoTaskMemFree(errors);
  }
  // Only the last case gets this far. The missing end is logged as the zero TDateTime.
  EXPECT_TRUE(Logged("Запрос архива с \"01.03.2026 2:00:00\" по \"30.12.1899\", количество строк 10"));
  EXPECT_EQ(CoTaskMemLiveCount(), StartAllocations);
}

TEST_F(OpcHdaServerTest, BoundsGiveEveryItemItsBoundingEntries) {
  // H2 gets a single row at 2:00, inside the range but at neither bound.
  Device("H2").Control().Table["A"] = {{At(2), 7, 192}};
  ComPtr<IOPCServer> server = CreateServerByProgID();
  auto hda = As<IOPCHDA_SyncRead>(server.Get());
  const auto handles = Handles(As<IOPCHDA_Server>(server.Get()).Get(), {u"H1.Архив.A", u"H2.Архив.A"});
  OPCHANDLE both[] = {handles[0], handles[1]};
  THdaTime start("01.03.2026 1:00:00"), end("01.03.2026 2:30:00");
  OPCHDA_ITEM* items = nullptr;
  HRESULT* errors = nullptr;
  // With bounds on (the 1) and no count limit (0), each item gets an entry at the start and at the
  // end. For H1, 1:00 falls on a row, 2:00 lies between, and 2:30 has none, which makes 3 entries.
  // For H2, the start has none, then comes 2:00, then the end has none, which also makes 3.
  ASSERT_EQ(hda->ReadRaw(&start.Time, &end.Time, 0, 1, 2, both, &items, &errors), S_OK);
  // H1 has a value at the start but none at the end; H2 none at either.
  ASSERT_EQ(items[0].dwCount, 3u);
  EXPECT_EQ(items[0].pdwQualities[0], 192u);
  EXPECT_EQ(items[0].pdwQualities[2], OPCHDA_NOBOUND);
  ASSERT_EQ(items[1].dwCount, 3u);
  EXPECT_EQ(items[1].pdwQualities[0], OPCHDA_NOBOUND);
  EXPECT_EQ(items[1].pdwQualities[1], 192u);
  EXPECT_EQ(items[1].pdwQualities[2], OPCHDA_NOBOUND);
  // A missing bound still carries the requested bound time, here 2:30.
  EXPECT_EQ(FileTimeToUInt64(items[1].pftTimeStamps[2]), FileTimeToUInt64(DateTimeToFileTimeUTC(At(2, 30))));
  FreeHdaItemArrays(2, items);
  CoTaskMemFree(items);
  CoTaskMemFree(errors);
}

TEST_F(OpcHdaServerTest, HandlesThatNameNoHistoryFailAlone) {
  ComPtr<IOPCServer> server = CreateServerByProgID();
  const auto handles = Handles(As<IOPCHDA_Server>(server.Get()).Get(), {u"S.G.X", u"H1.Архив.A"});
  THdaTime start("01.03.2026 0:00:00"), end("01.03.2026 4:00:00");
  // S.G.X is a real tag but keeps no history; 100000 was never issued as a handle.
  OPCHANDLE list[] = {handles[0], handles[1], 100000};
  OPCHDA_ITEM* items = nullptr;
  HRESULT* errors = nullptr;
  // S_FALSE means that only the two bad items failed, while H1's item read normally.
  EXPECT_EQ(As<IOPCHDA_SyncRead>(server.Get())->ReadRaw(&start.Time, &end.Time, 0, 0, 3, list, &items, &errors),
            S_FALSE);
  EXPECT_EQ(errors[0], OPC_E_INVALIDHANDLE);
  EXPECT_EQ(errors[1], S_OK);
  EXPECT_EQ(errors[2], OPC_E_INVALIDHANDLE);
  // An unknown handle has no client handle to echo, so OPC_INVALID_HANDLE is returned in its
  // place.
  EXPECT_EQ(items[2].hClient, OPC_INVALID_HANDLE);
  FreeHdaItemArrays(3, items);
  CoTaskMemFree(items);
  CoTaskMemFree(errors);
}

TEST_F(OpcHdaServerTest, AttributesSyncAndAsync) {
  ComPtr<IOPCServer> server = CreateServerByProgID();
  const auto handles = Handles(As<IOPCHDA_Server>(server.Get()).Get(), {u"H1.Архив.A"});
  // Attribute IDs 1, 2 and 13 are known; 7 is not. The unknown one makes the whole call S_FALSE,
  // not a failure.
  uint32_t ids[] = {1, 2, 13, 7};
  OPCHDA_ATTRIBUTE* values = nullptr;
  HRESULT* errors = nullptr;
  auto sync = As<IOPCHDA_SyncRead>(server.Get());
  ASSERT_EQ(sync->ReadAttribute(nullptr, nullptr, handles[0], 4, ids, &values, &errors), S_FALSE);
  EXPECT_EQ(std::vector<HRESULT>(errors, errors + 4),
            (std::vector<HRESULT>{OPC_S_CURRENTVALUE, OPC_S_CURRENTVALUE, OPC_S_CURRENTVALUE, OPC_E_INVALIDATTRID}));
  EXPECT_EQ(values[0].hClient, 1u);
  // Attribute 1 comes back as a VT_I2 data type, attribute 2 as the device's text for the item,
  // and attribute 13 as the full item ID.
  EXPECT_EQ(values[0].vAttributeValues[0].vt, VT_I2);
  EXPECT_EQ(VariantToValue(values[1].vAttributeValues[0]).AsString(), "Архив A");
  EXPECT_EQ(VariantToValue(values[2].vAttributeValues[0]).AsString(), "H1.Архив.A");
  FreeHdaAttributeArrays(4, values);
  CoTaskMemFree(values);
  CoTaskMemFree(errors);
  // An unknown item handle fails the whole call, not per attribute.
  EXPECT_EQ(sync->ReadAttribute(nullptr, nullptr, 424242, 1, ids, &values, &errors), OPC_E_INVALIDHANDLE);

  auto async = As<IOPCHDA_AsyncRead>(server.Get());
  uint32_t cancel = 0;
  uint32_t some[] = {1, 5, 13};
  // The asynchronous read needs an advised sink to deliver to, and with none it is refused up
  // front.
  EXPECT_EQ(async->ReadAttribute(9, nullptr, nullptr, handles[0], 3, some, &cancel, &errors), CONNECT_E_NOCONNECTION)
      << "no sink: no thread to run on";
  auto sink = Advise(server.Get());
  // Per-attribute errors come back synchronously; the values arrive later in one callback.
  ASSERT_EQ(async->ReadAttribute(9, nullptr, nullptr, handles[0], 3, some, &cancel, &errors), S_OK);
  EXPECT_EQ(std::vector<HRESULT>(errors, errors + 3),
            (std::vector<HRESULT>{OPC_S_CURRENTVALUE, OPC_E_INVALIDATTRID, OPC_S_CURRENTVALUE}));
  CoTaskMemFree(errors);
  const auto calls = sink->Wait(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Kind, "attributes");
  EXPECT_EQ(calls[0].TransactionID, 9u);
  // One client handle per known attribute: the two known IDs of the three, both for the item with
  // client handle 1.
  EXPECT_EQ(calls[0].Handles, (std::vector<OPCHANDLE>{1, 1}));
  uint32_t only[] = {5};
  // When every requested attribute is unknown, the whole call fails with E_FAIL.
  EXPECT_EQ(async->ReadAttribute(10, nullptr, nullptr, handles[0], 1, only, &cancel, &errors), E_FAIL);
  CoTaskMemFree(errors);
  // The callback's arrays are freed on the server's thread, so the baseline is reached only
  // eventually.
  ASSERT_TRUE(Eventually([&] { return CoTaskMemLiveCount() == StartAllocations; }));
}

TEST_F(OpcHdaServerTest, AsyncReadCancelledWhileTheDeviceReads) {
  TFakeHistoryControl& control = Device("H1").Control();
  // Busy keeps the fake device inside its read, so the request stays in progress until it is
  // cancelled.
  control.Set(THistoryBehaviour::Busy);
  ComPtr<IOPCServer> server = CreateServerByProgID();
  const auto handles = Handles(As<IOPCHDA_Server>(server.Get()).Get(), {u"H1.Архив.A"});
  auto async = As<IOPCHDA_AsyncRead>(server.Get());
  // Without an advised sink there is no HDA thread, so the cancel ID cannot name anything.
  EXPECT_EQ(async->Cancel(1), E_INVALIDARG) << "no sink";
  auto sink = Advise(server.Get());
  THdaTime start("01.03.2026 0:00:00"), end("01.03.2026 4:00:00");
  OPCHANDLE one[] = {handles[0]};
  uint32_t cancel = 0;
  HRESULT* errors = nullptr;
  ASSERT_EQ(async->ReadRaw(5, &start.Time, &end.Time, 0, 0, 1, one, &cancel, &errors), S_OK);
  CoTaskMemFree(errors);
  // Waits until the device has picked the request up, so the cancel hits a read in progress.
  ASSERT_TRUE(Eventually([&] { return control.Reading.load(); }));
  EXPECT_EQ(async->Cancel(cancel + 1000), E_FAIL);
  // The cancel callback carries the cancel ID as its transaction ID.
  ASSERT_EQ(async->Cancel(cancel), S_OK);
  const auto calls = sink->Wait(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Kind, "cancel");
  EXPECT_EQ(calls[0].TransactionID, cancel);
  // The device still answers once and sees the cancel flag set.
  ASSERT_TRUE(Eventually([&] { return control.Answered.load() == 1; }));
  EXPECT_EQ(control.CancelsSeen.load(), 1) << "the device saw the cancel";
  // No completion follows the cancel.
  control.Set(THistoryBehaviour::Answer);
  ASSERT_EQ(async->ReadRaw(6, &start.Time, &end.Time, 0, 0, 1, one, &cancel, &errors), S_OK);
  CoTaskMemFree(errors);
  // The second callback is the new read, so nothing was delivered for the cancelled one in
  // between.
  const auto after = sink->Wait(2);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].Kind, "read");
  EXPECT_EQ(after[1].TransactionID, 6u);
  EXPECT_EQ(after[1].Values[0].size(), 3u);
  ASSERT_TRUE(Eventually([&] { return CoTaskMemLiveCount() == StartAllocations; }));
}

TEST_F(OpcHdaServerTest, AdviseDeliversOnlyNewValuesEverySecond) {
  TFakeHistoryControl& control = Device("H1").Control();
  ComPtr<IOPCServer> server = CreateServerByProgID();
  const auto handles = Handles(As<IOPCHDA_Server>(server.Get()).Get(), {u"H1.Архив.A"});
  auto async = As<IOPCHDA_AsyncRead>(server.Get());
  auto sink = Advise(server.Get());
  // A 1:30 start leaves the 2:00 and 3:00 rows for the first delivery.
  THdaTime start("01.03.2026 1:30:00");
  OPCHANDLE one[] = {handles[0]};
  uint32_t cancel = 0;
  HRESULT* errors = nullptr;
  // FILETIME intervals are in 100 ns units: 5000 is 0.5 ms and is rejected, while 10000000 is one
  // second and is logged as 1000 ms.
  FILETIME halfMs{5000, 0};
  EXPECT_EQ(async->AdviseRaw(3, &start.Time, halfMs, 1, one, &cancel, &errors), E_INVALIDARG);
  const FILETIME second{10000000, 0};
  ASSERT_EQ(async->AdviseRaw(3, &start.Time, second, 1, one, &cancel, &errors), S_OK);
  CoTaskMemFree(errors);
  EXPECT_TRUE(Logged("Запрос на подписку архивов с \"01.03.2026 1:30:00\" с интервалом 1000 мс"));
  auto calls = sink->Wait(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Kind, "data");
  ASSERT_EQ(calls[0].Values[0].size(), 2u) << "the values after the start";
  EXPECT_EQ(calls[0].Values[0][0].Data.AsDouble(), 2.5);
  {
    // The stepper reads the table concurrently, so rows are appended under the control's lock.
    std::lock_guard<std::mutex> lock(control.Lock);
    control.Table["A"].push_back({At(4), 4.5, 192});
  }
  // Fifty real milliseconds pass, but the manual clock has not moved, so no second delivery may
  // come.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sink->Count(), 1u) << "nothing before the interval passed on the clock";
  // One second on the manual clock brings the next delivery, which contains only the row added
  // since the last one.
  Fixture.Clock->Advance(1000);
  calls = sink->Wait(2);
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[1].Values[0].size(), 1u);
  EXPECT_EQ(calls[1].Values[0][0].Data.AsDouble(), 4.5);
  // A second with no new rows still delivers, with no values and OPC_S_NODATA.
  Fixture.Clock->Advance(1000);
  calls = sink->Wait(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[2].Values[0].empty());
  EXPECT_EQ(calls[2].Errors[0], OPC_S_NODATA);
  ASSERT_EQ(async->Cancel(cancel), S_OK);
  calls = sink->Wait(4);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].Kind, "cancel");
  ASSERT_TRUE(Eventually([&] { return CoTaskMemLiveCount() == StartAllocations; }));
  // The client goes while an advise runs: its HDA thread ends, nothing stays allocated.
  ASSERT_EQ(async->AdviseRaw(4, &start.Time, second, 1, one, &cancel, &errors), S_OK);
  CoTaskMemFree(errors);
  // The fifth callback is the first data delivery of the new advise, so that advise is running
  // when the references go.
  ASSERT_EQ(sink->Wait(5).size(), 5u);
  // Releasing both references ends the HDA thread; the count must be back at the baseline without
  // waiting.
  async.Reset();
  server.Reset();
  EXPECT_EQ(CoTaskMemLiveCount(), StartAllocations);
}

TEST_F(OpcHdaServerTest, ADeviceThatNeverAnswersEndsAtTheLimitAndTheThreadServesOn) {
  Device("H1").Control().Set(THistoryBehaviour::NeverAnswer);
  Device("H2").Control().Table["B"] = {{At(1), 9, 192}};
  ComPtr<IOPCServer> server = CreateServerByProgID();
  const auto handles = Handles(As<IOPCHDA_Server>(server.Get()).Get(), {u"H1.Архив.A", u"H2.Архив.B"});
  auto async = As<IOPCHDA_AsyncRead>(server.Get());
  auto sink = Advise(server.Get());
  THdaTime start("01.03.2026 0:00:00"), end("01.03.2026 4:00:00");
  OPCHANDLE first[] = {handles[0]};
  uint32_t cancel = 0;
  HRESULT* errors = nullptr;
  ASSERT_EQ(async->ReadRaw(1, &start.Time, &end.Time, 0, 0, 1, first, &cancel, &errors), S_OK);
  CoTaskMemFree(errors);
  ASSERT_TRUE(Eventually([&] { return Device("H1").Control().Reading.load(); }));
  // 600000 ms on the manual clock carries the unanswered read past the server's wait limit. The
  // read then completes with S_FALSE and E_FAIL for its item.
  Fixture.Clock->Advance(600000);
  auto calls = sink->Wait(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Status, S_FALSE);
  EXPECT_EQ(calls[0].Errors[0], E_FAIL);
  OPCHANDLE second[] = {handles[1]};
  // The same HDA thread then serves a read from H2, which proves that the stuck device did not
  // block it.
  ASSERT_EQ(async->ReadRaw(2, &start.Time, &end.Time, 0, 0, 1, second, &cancel, &errors), S_OK);
  CoTaskMemFree(errors);
  calls = sink->Wait(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].TransactionID, 2u);
  ASSERT_EQ(calls[1].Values[0].size(), 1u);
  EXPECT_EQ(calls[1].Values[0][0].Data.AsDouble(), 9);
}

TEST_F(OpcHdaServerTest, ServerEdgeCases) {
  ComPtr<IOPCServer> server = CreateServerByProgID();
  auto hda = As<IOPCHDA_Server>(server.Get());
  // The same ID twice is registered twice; each release removes one.
  const auto twice = Handles(hda.Get(), {u"H1.Архив.A", u"H1.Архив.A"});
  EXPECT_EQ(twice[0], twice[1]);
  HRESULT* errors = nullptr;
  OPCHANDLE release[] = {twice[0]};
  // Both registrations of the same handle release with S_OK; the third release finds none and
  // gives S_FALSE.
  for (HRESULT expected : {S_OK, S_OK, S_FALSE}) {
    EXPECT_EQ(hda->ReleaseItemHandles(1, release, &errors), expected);
    CoTaskMemFree(errors);
  }
  LPWSTR ids[] = {const_cast<LPWSTR>(u"H1.Архив.B"), const_cast<LPWSTR>(u"H1.Нет")};
  // The first ID is valid; the second names nothing, which makes the call S_FALSE.
  EXPECT_EQ(hda->ValidateItemIDs(2, ids, &errors), S_FALSE);
  EXPECT_EQ(errors[1], OPC_E_UNKNOWNITEMID);
  CoTaskMemFree(errors);
  // A zero count is rejected outright, and no error array is filled.
  EXPECT_EQ(hda->ValidateItemIDs(0, ids, &errors), E_FAIL);

  uint32_t count = 0;
  uint32_t* attrIds = nullptr;
  LPWSTR* names = nullptr;
  LPWSTR* descriptions = nullptr;
  VARTYPE* types = nullptr;
  // Three attributes are described. Type 31 is VT_LPWSTR.
  ASSERT_EQ(hda->GetItemAttributes(&count, &attrIds, &names, &descriptions, &types), S_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(attrIds[2], 13u);
  EXPECT_EQ(WideToUtf8(descriptions[0]), "Тип данных тега");
  EXPECT_EQ(types[1], 31);
  // Each name and description string is freed on its own, then the four arrays.
  for (uint32_t i = 0; i < count; ++i) {
    CoTaskMemFree(names[i]);
    CoTaskMemFree(descriptions[i]);
  }
  for (void* p : {static_cast<void*>(attrIds), static_cast<void*>(names), static_cast<void*>(descriptions),
                  static_cast<void*>(types)})
    CoTaskMemFree(p);

  auto sync = As<IOPCHDA_SyncRead>(server.Get());
  OPCHDA_ITEM* items = nullptr;
  // Handles 1 and 2 were never issued by this server, so each item fails on its own.
  OPCHANDLE some[] = {1, 2};
  EXPECT_EQ(sync->ReadProcessed(nullptr, nullptr, FILETIME{}, 2, some, nullptr, &items, &errors), S_FALSE);
  EXPECT_EQ(errors[0], OPC_E_INVALIDHANDLE);
  EXPECT_EQ(errors[1], OPC_E_INVALIDHANDLE);
  CoTaskMemFree(errors);
  // DeleteRaw is answered with E_NOTIMPL whatever its arguments.
  EXPECT_EQ(As<IOPCHDA_SyncUpdate>(server.Get())->DeleteRaw(nullptr, nullptr, 0, nullptr, &errors), E_NOTIMPL);
  EXPECT_EQ(CoTaskMemLiveCount(), StartAllocations);
}

TEST_F(OpcHdaServerTest, HistoryBrowser) {
  ComPtr<IOPCServer> server = CreateServerByProgID();
  auto hda = As<IOPCHDA_Server>(server.Get());
  uint32_t attrs[] = {1, 7};
  IOPCHDA_Browser* raw = nullptr;
  HRESULT* errors = nullptr;
  // The filter on attribute 1 is accepted; attribute 7 is unknown, but the browser is still
  // created.
  ASSERT_EQ(hda->CreateBrowse(2, attrs, nullptr, nullptr, &raw, &errors), S_OK);
  // Attach takes over the reference CreateBrowse returned, without adding another.
  auto browser = ComPtr<IOPCHDA_Browser>::Attach(raw);
  EXPECT_EQ(errors[0], S_OK);
  EXPECT_EQ(errors[1], OPC_E_UNKNOWNATTRID);
  CoTaskMemFree(errors);
  // Collects the strings one Next call at a time and frees each one. A failed GetEnum leaves the
  // list null and the result empty, and AResult, when given, receives GetEnum's result.
  auto names = [&](OPCHDA_BROWSETYPE AType, HRESULT* AResult = nullptr) {
    ComPtr<IEnumString> list;
    const HRESULT hr = browser->GetEnum(AType, list.Put());
    if (AResult) *AResult = hr;
    std::vector<std::string> result;
    LPWSTR one = nullptr;
    uint32_t fetched = 0;
    while (list && list->Next(1, &one, &fetched) == S_OK) {
      result.push_back(WideToUtf8(one));
      CoTaskMemFree(one);
    }
    return result;
  };
  const auto roots = names(OPCHDA_BRANCH);
  EXPECT_EQ(std::find(roots.begin(), roots.end(), "S"), roots.end()) << "S keeps no history";
  ComPtr<IEnumString> none;
  // Browse types outside the enumeration's range, below and above it, are rejected.
  EXPECT_EQ(browser->GetEnum(static_cast<OPCHDA_BROWSETYPE>(0), none.Put()), E_INVALIDARG);
  EXPECT_EQ(browser->GetEnum(static_cast<OPCHDA_BROWSETYPE>(5), none.Put()), E_INVALIDARG);
  const auto flat = names(OPCHDA_FLAT);
  // The flat listing gives full item IDs across both archive devices, with H1's first item first.
  EXPECT_EQ(flat.size(), 6u);
  EXPECT_EQ(flat.front(), "H1.Архив.A");
  // Going up from the root fails, because there is nothing above it.
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_UP, nullptr), E_FAIL);
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_DIRECT, u"H1.Архив.A"), E_INVALIDARG) << "a leaf";
  EXPECT_EQ(browser->ChangeBrowsePosition(static_cast<OPCHDA_BROWSEDIRECTION>(4), u"H1"), E_INVALIDARG);
  // S.G is a branch, so moving there succeeds. Its tag keeps no history, so the leaf listing is
  // empty and S_FALSE.
  ASSERT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_DIRECT, u"S.G"), S_OK);
  HRESULT result = S_OK;
  EXPECT_TRUE(names(OPCHDA_LEAF, &result).empty()) << "only items without history";
  EXPECT_EQ(result, S_FALSE);
  LPWSTR id = nullptr;
  // H2 is not under S.G, yet its name still resolves to an item ID.
  ASSERT_EQ(browser->GetItemID(u"H2", &id), S_OK) << "a name only the root has";
  EXPECT_EQ(WideToUtf8(id), "H2");
  CoTaskMemFree(id);
  ASSERT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_DIRECT, u"H1"), S_OK);
  EXPECT_EQ(names(OPCHDA_BRANCH), std::vector<std::string>{"Архив"});
  ASSERT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_DOWN, u"Архив"), S_OK);
  EXPECT_EQ(names(OPCHDA_ITEMS), (std::vector<std::string>{"A", "B", "C"}));
  ASSERT_EQ(browser->GetBranchPosition(&id), S_OK);
  EXPECT_EQ(WideToUtf8(id), "H1.Архив");
  CoTaskMemFree(id);
  // The tree goes (polling restarts): the position is a path, found again in the new tree.
  GetItemServer().ClearSpace();
  ASSERT_EQ(browser->GetBranchPosition(&id), S_OK);
  EXPECT_EQ(WideToUtf8(id), "H1.Архив");
  CoTaskMemFree(id);
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_UP, nullptr), S_OK);
  EXPECT_EQ(CoTaskMemLiveCount(), StartAllocations);
}

TEST(HdaTime, TextAndFileTimes) {
  test::TTagFixture fixture;
  struct TCase {
    const char* Text;
    TDateTime Expected;
  };
  // Day, month, year and time are accepted with one or two digits. A date alone, ISO order, a
  // keyword, an impossible day, hour 24, a trailing space and empty text all parse to zero.
  const TCase cases[] = {
      {"01.03.2026 1:30:00", EncodeDateTime(2026, 3, 1, 1, 30, 0, 0)},
      {"1.3.2026 01:30:05", EncodeDateTime(2026, 3, 1, 1, 30, 5, 0)},
      {"01.03.2026", 0},
      {"2026-03-01 01:30:00", 0},
      {"NOW-1H", 0},
      {"31.02.2026 1:00:00", 0},
      {"01.03.2026 24:00:00", 0},
      {"01.03.2026 1:00:00 ", 0},
      {"", 0},
  };
  for (const TCase& c : cases) {
    std::u16string text(c.Text, c.Text + std::strlen(c.Text));
    OPCHDA_TIME time{1, text.data(), FILETIME{}};
    EXPECT_EQ(HDATimeToDateTime(&time), c.Expected) << c.Text;
    // A successful parse also writes ftTime with the UTC file time of the parsed local time.
    if (c.Expected != 0) {
      EXPECT_EQ(FileTimeToUInt64(time.ftTime), FileTimeToUInt64(DateTimeToFileTimeUTC(c.Expected)));
    }
  }
  const TDateTime local = EncodeDateTime(2026, 7, 1, 12, 0, 0, 0);
  // With bString 0 the file time is used and turned back into local time; EXPECT_NEAR allows for
  // rounding.
  OPCHDA_TIME file{0, nullptr, DateTimeToFileTimeUTC(local)};
  EXPECT_NEAR(HDATimeToDateTime(&file), local, 1e-9);
  // Both a zero file time and a null pointer give zero.
  OPCHDA_TIME zero{0, nullptr, FILETIME{}};
  EXPECT_EQ(HDATimeToDateTime(&zero), 0);
  EXPECT_EQ(HDATimeToDateTime(nullptr), 0);
}

}  // namespace
}  // namespace zorvu
