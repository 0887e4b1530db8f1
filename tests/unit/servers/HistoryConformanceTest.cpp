// The history expectations of archive-keeping devices (tests/support/HistoryFixture.h), run
// against the fake archive device. The archive drivers instantiate the same cases with
// their simulators.
#include <fstream>

#include "drivers/equipment/EquipmentDevices.h"
#include "model/Config.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "servers/opc/BaseOpcServer.h"
#include "tests/support/HistoryFixture.h"
#include "tests/unit/model/TagTestSupport.h"
#include "tests/unit/platform/TempFolder.h"

namespace zorvu::test {

namespace {

// Lets the history conformance cases drive the TFakeHistoryDevice. The constructor writes a
// one-device configuration into a temporary folder, loads and starts it, and finds the device
// named Arc. It then starts a thread that steps the device's queue every millisecond, so requests
// are answered without the test stepping them. The other methods reach into the device's control
// block: Fill stores rows under the block's lock, Hold and SetSilent switch the device's
// behaviour, and Reading and CancelsSeen read its atomic counters. The destructor undoes these
// steps in reverse order.
class TFakeHistoryPeer : public IHistoryPeer {
 public:
  TFakeHistoryPeer() {
    RegisterEquipmentDevices();
    TFakeHistoryDevice::Register();
    const std::string path = FFolder / "plant.cfx";
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><groups/><devices><device type=\"" +
                               std::string(TFakeHistoryDevice::Keyword()) + "\" name=\"Arc\"/></devices></root>";
    FConfig = std::make_unique<TConfiguration>();
    // The loaded configuration is installed as the global one before loading, and the destructor
    // clears it again after the devices stop.
    SetConfiguration(FConfig.get());
    FConfig->LoadConfig(path);
    FConfig->DevicesList().UpdateGlobalTagsList();
    FConfig->DevicesList().Start(false);
    TDevicesList& devices = FConfig->DevicesList();
    // The cast finds the device only because the configuration above creates Arc with
    // TFakeHistoryDevice's own keyword.
    FDevice = dynamic_cast<TFakeHistoryDevice*>(devices.GetDevice(devices.FindDeviceByFullName("Arc")));
    FServer = std::make_unique<ZorvuServer>();
    // The stepper holds a raw device pointer, so it must be stopped before the devices list stops,
    // as the destructor does.
    FStepper = std::jthread([device = FDevice](std::stop_token AStop) {
      while (!AStop.stop_requested()) {
        device->ProcessQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~TFakeHistoryPeer() override {
    // Assigning an empty jthread requests stop and joins the stepper, so no ProcessQueue call
    // overlaps the teardown of the server and the devices.
    FStepper = std::jthread();
    FServer.reset();
    FConfig->DevicesList().Stop();
    SetConfiguration(nullptr);
  }
  std::vector<std::string> Items() override { return {"Arc.Архив.A", "Arc.Архив.B"}; }
  void Fill(size_t AItem, const std::vector<TArchiveRow>& ARows) override {
    std::lock_guard<std::mutex> lock(FDevice->Control().Lock);
    // Index 0 fills column A and any other index fills B, matching the order Items returns.
    FDevice->Control().Table[AItem == 0 ? "A" : "B"] = ARows;
  }
  bool Hold(bool AHold) override {
    FDevice->Control().Set(AHold ? THistoryBehaviour::Busy : THistoryBehaviour::Answer);
    // Returning true tells ACancelReachesTheDevice that this peer can keep a request reading, so
    // that case runs instead of being skipped.
    return true;
  }
  bool Reading() override { return FDevice->Control().Reading.load(); }
  int CancelsSeen() override { return FDevice->Control().CancelsSeen.load(); }
  // Moves the fixture's manual clock forward so that a waiting read passes its wait limit without
  // real waiting.
  void PassWaitLimit() override { FFixture.Clock->Advance(600000); }
  void SetSilent(bool ASilent) override {
    FDevice->Control().Set(ASilent ? THistoryBehaviour::NeverAnswer : THistoryBehaviour::Answer);
  }

 private:
  TTagFixture FFixture;
  testing::TTempFolder FFolder;
  std::unique_ptr<TConfiguration> FConfig;
  TFakeHistoryDevice* FDevice = nullptr;
  std::unique_ptr<ZorvuServer> FServer;
  std::jthread FStepper;
};

}  // namespace

// The factory named in the instantiation row at the end of the file; each test gets a fresh peer
// through it.
std::unique_ptr<IHistoryPeer> MakeFakeHistoryPeer() { return std::make_unique<TFakeHistoryPeer>(); }

TEST_P(HistoryConformance, ARangeGivesTheArchiveInTimeOrder) {
  // A count of 0 sets no cap, so all three A rows in the range come back, while B has one.
  const THistoryAnswer answer = ReadHistory(*Peer, ArchiveTime(0), ArchiveTime(4), 0);
  EXPECT_EQ(answer.Result, S_OK);
  EXPECT_EQ(answer.Errors, (std::vector<HRESULT>{S_OK, S_OK}));
  ASSERT_EQ(answer.Values[0].size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(answer.Values[0][i].first, ArchiveTime(static_cast<int>(i) + 1), 1e-6);
  EXPECT_EQ(answer.Values[0][2].second, 3.5);
  EXPECT_EQ(answer.Qualities[0], (std::vector<uint32_t>{192, 192, 64}));
  ASSERT_EQ(answer.Values[1].size(), 1u);
}

TEST_P(HistoryConformance, ACountCutsTheAnswerWithMoreData) {
  const THistoryAnswer answer = ReadHistory(*Peer, ArchiveTime(0), ArchiveTime(4), 2);
  // A has three rows in the range, so a cap of 2 cuts it and marks it with OPC_S_MOREDATA; B's
  // single row fits and stays S_OK.
  EXPECT_EQ(answer.Errors[0], OPC_S_MOREDATA);
  EXPECT_EQ(answer.Values[0].size(), 2u);
  EXPECT_EQ(answer.Errors[1], S_OK);
}

TEST_P(HistoryConformance, AnEmptyRangeGivesNoData) {
  const THistoryAnswer answer = ReadHistory(*Peer, ArchiveTime(5), ArchiveTime(6), 0);
  EXPECT_EQ(answer.Result, S_OK);
  EXPECT_EQ(answer.Errors, (std::vector<HRESULT>{OPC_S_NODATA, OPC_S_NODATA}));
}

TEST_P(HistoryConformance, BoundsMarkWhatTheArchiveLacks) {
  // The extra true asks for bounding values: A gains one trailing entry marked OPCHDA_NOBOUND, and
  // B gains a leading one.
  const THistoryAnswer answer = ReadHistory(*Peer, ArchiveTime(1), ArchiveTime(2, 30), 0, true);
  ASSERT_EQ(answer.Qualities[0].size(), 3u);
  EXPECT_EQ(answer.Qualities[0].back(), OPCHDA_NOBOUND);
  ASSERT_EQ(answer.Qualities[1].size(), 2u);
  EXPECT_EQ(answer.Qualities[1].front(), OPCHDA_NOBOUND);
  EXPECT_EQ(answer.Qualities[1].back(), 192u);
}

TEST_P(HistoryConformance, ACancelReachesTheDevice) {
  if (!Peer->Hold(true)) GTEST_SKIP() << "the peer cannot keep a request reading";
  // The flag is shared, so the reader thread sees the store this thread makes after the device
  // reports it is reading.
  TCancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread reader([&] {
    const THistoryAnswer answer = ReadHistory(*Peer, ArchiveTime(0), ArchiveTime(4), 0, false, cancel);
    EXPECT_EQ(answer.Errors, (std::vector<HRESULT>{E_FAIL, E_FAIL}));
  });
  // Waits up to about five seconds for the device to start reading, so the cancel hits a request
  // that is in flight.
  for (int i = 0; i < 5000 && !Peer->Reading(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(Peer->Reading());
  cancel->store(true);
  reader.join();
  // The device notices the cancel on its own stepper thread, so the count is polled rather than
  // read at once.
  for (int i = 0; i < 5000 && Peer->CancelsSeen() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Peer->CancelsSeen(), 1);
  Peer->Hold(false);
  // Once released, the device must still answer a fresh read in full.
  EXPECT_EQ(ReadHistory(*Peer, ArchiveTime(0), ArchiveTime(4), 0).Values[0].size(), 3u) << "served on";
}

TEST_P(HistoryConformance, ASilentDeviceFailsAtTheWaitLimit) {
  Peer->SetSilent(true);
  std::thread reader([&] {
    const THistoryAnswer answer = ReadHistory(*Peer, ArchiveTime(0), ArchiveTime(4), 0);
    EXPECT_EQ(answer.Result, S_FALSE);
    EXPECT_EQ(answer.Errors, (std::vector<HRESULT>{E_FAIL, E_FAIL}));
  });
  for (int i = 0; i < 5000 && !Peer->Reading(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The silent device never answers, so without this the reader would block; the clock jump makes
  // the read fail with S_FALSE.
  Peer->PassWaitLimit();
  reader.join();
}

// The row's Name becomes the suffix of each generated test name.
INSTANTIATE_TEST_SUITE_P(FakeArchive, HistoryConformance,
                         ::testing::Values(THistoryRow{"FakeArchive", &MakeFakeHistoryPeer}),
                         [](const auto& AInfo) { return AInfo.param.Name; });

}  // namespace zorvu::test
