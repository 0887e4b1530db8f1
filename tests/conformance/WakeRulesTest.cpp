// The WAKE device's own rules for failed blocks, bound tags and writes, with the RT-2010
// regulator's simulator on a pseudo-terminal: a failed block fails alone and waits both its
// try delay and its period, tags take the type and access of their row, a good write leaves
// the quality of the record's other tags alone, and a line that never connected leaves the
// tags uncertain.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConformanceRig.h"
#include "Rt2010Sim.h"
#include "tests/support/FreePorts.h"

namespace zorvu::conformance {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTemperature = "Состояние регулятора №1.Температура прямой воды";
constexpr const char* kHour = "Дата и время.Час";
constexpr const char* kSetpoint2 = "Уставки на среда регулятора №1.Значение №2";
constexpr const char* kSetpoint3 = "Уставки на среда регулятора №1.Значение №3";
constexpr uint8_t kStateCmd = 6, kSetpointsCmd = 17;

std::string TagXml(const char* AName, int AType, int AAccess, const char* AParam, uint32_t APeriod) {
  return std::string("<tag name=\"") + AName + "\" type=\"" + std::to_string(AType) + "\" group=\"G\" access=\"" +
         std::to_string(AAccess) + "\" period=\"" + std::to_string(APeriod) + "\" rperiod=\"" +
         std::to_string(APeriod) + "\" intname=\"" + AParam + "\"/>";
}

class WakeRules : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(FLock);
      FAsked.clear();
    }
    Regulator = std::make_shared<sim::TRt2010Regulator>(7);
    Peer = sim::TSimPeer::OnPty(Regulator);
    Peer->SetObserver([this](const std::string& ARequest, const std::string&) {
      if (ARequest.size() < 3) return;
      std::lock_guard lock(FLock);
      FAsked[static_cast<uint8_t>(ARequest[2])].push_back(Clock::now());
    });
  }
  void TearDown() override {
    if (Engine) Engine->Stop();
    Engine.reset();
    Peer.reset();
  }

  // The regulator's line as AName.
  std::string PtyChannel(const char* AName) const {
    return std::string("<channel type=\"serial\" name=\"") + AName + "\" port=\"" + Peer->Path() +
           "\" baud=\"115200\" timeout=\"300\" interval=\"10\"/>";
  }
  // A device R on the channels, with the device attributes and tags given.
  void Start(const std::string& AAttrs, const std::string& ATags, const std::string& AChannels = {}) {
    const std::string channels = AChannels.empty() ? PtyChannel("Line") : AChannels;
    const std::string channelAttrs = AChannels.empty() ? " channel=\"Line\"" : "";
    Engine = std::make_unique<TEngine>(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>" + channels +
            "</channels><groups/><devices><device type=\"rt2010\" name=\"R\" id=\"7\"" + channelAttrs + " " + AAttrs +
            "><groups><group name=\"G\"/></groups><tags>" + ATags + "</tags></device></devices></root>\n",
        nullptr);
    Engine->Start();
  }
  TTag* Tag(const char* AName) const { return Engine->Tag("R", AName); }
  std::vector<Clock::time_point> Asked(uint8_t ACmd) const {
    std::lock_guard lock(FLock);
    const auto found = FAsked.find(ACmd);
    return found == FAsked.end() ? std::vector<Clock::time_point>{} : found->second;
  }
  // The command's requests in runs: tries follow each other closely, a run from the next
  // one is at least ASplitMs apart.
  std::vector<std::vector<Clock::time_point>> Runs(uint8_t ACmd, int ASplitMs) const {
    std::vector<std::vector<Clock::time_point>> runs;
    for (const Clock::time_point at : Asked(ACmd)) {
      if (runs.empty() || at - runs.back().back() >= std::chrono::milliseconds(ASplitMs)) runs.emplace_back();
      runs.back().push_back(at);
    }
    return runs;
  }

  std::shared_ptr<sim::TRt2010Regulator> Regulator;
  std::unique_ptr<sim::TSimPeer> Peer;
  std::unique_ptr<TEngine> Engine;
  mutable std::mutex FLock;
  std::map<uint8_t, std::vector<Clock::time_point>> FAsked;
};

// A block that used up its tries fails alone with the quality of its failure; the other
// blocks and "Connected" go on. It is asked again, with all its tries, only once both its try
// delay and its period have passed.
TEST_F(WakeRules, AFailedBlockFailsAloneAndWaitsItsTryDelayAndItsPeriod) {
  struct TCase {
    const char* Name;
    bool Silent;  // else answers one byte short
    uint32_t TryDelay, Period;
    uint16_t Quality;
  };
  const TCase cases[] = {
      {"wrong length, try delay longer", false, 1500, 300, 12},
      {"wrong length, period longer", false, 300, 1500, 12},
      {"silence", true, 1500, 300, 24},
  };
  constexpr uint32_t kTryCount = 2;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    Start("trycount=\"" + std::to_string(kTryCount) + "\" trydelay=\"" + std::to_string(c.TryDelay) + "\"",
          TagXml("T", 3, 1, kTemperature, c.Period) + TagXml("H", 17, 1, kHour, 300));
    TTag* failing = Tag("T");
    TTag* hour = Tag("H");
    TTag* connected = Engine->SystemTag("R", "Connected");
    ASSERT_TRUE(failing && hour && connected);
    ASSERT_TRUE(Eventually([&] { return failing->GetQuality() == 192 && hour->GetQuality() == 192; }));
    {
      std::lock_guard lock(FLock);
      FAsked.clear();
    }
    if (c.Silent)
      Regulator->SetSilentCommand(kStateCmd);
    else
      Regulator->SetShortCommand(kStateCmd);
    // Two whole runs of tries and the start of a third.
    ASSERT_TRUE(Eventually([&] { return Asked(kStateCmd).size() >= 2 * (kTryCount + 1) + 1; },
                           std::chrono::seconds(15)));
    EXPECT_EQ(failing->GetQuality(), c.Quality);
    EXPECT_EQ(hour->GetQuality(), 192);
    EXPECT_TRUE(TDevice::TagBool(connected));
    const uint32_t wait = std::max(c.TryDelay, c.Period);
    const auto runs = Runs(kStateCmd, 1000);
    ASSERT_GE(runs.size(), 3u);
    for (size_t i = 0; i + 1 < runs.size(); ++i) {
      SCOPED_TRACE("run " + std::to_string(i + 1));
      EXPECT_EQ(runs[i].size(), kTryCount + 1);
      const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(runs[i + 1].front() - runs[i].back());
      EXPECT_GE(pause.count(), static_cast<int64_t>(wait) - 50);
    }
    Engine->Stop();
    Engine.reset();
    Peer.reset();
  }
}

// A tag takes the type and access of the row it is bound to, whatever the file says.
TEST_F(WakeRules, TagsTakeTheTypeAndAccessOfTheirRow) {
  Start("trycount=\"1\" trydelay=\"0\"", TagXml("T", 5, 0, kTemperature, 300) + TagXml("S", 8, 1, kSetpoint2, 300));
  TTag* readOnly = Tag("T");
  TTag* writable = Tag("S");
  ASSERT_TRUE(readOnly && writable);
  ASSERT_TRUE(Eventually([&] { return readOnly->GetQuality() == 192 && writable->GetQuality() == 192; }));
  EXPECT_EQ(readOnly->GetvType(), varInteger);
  EXPECT_EQ(readOnly->GetValue().VarType(), varInteger);
  EXPECT_EQ(readOnly->GetValue().AsInt64(), 230);
  EXPECT_EQ(readOnly->AccessType(), atRead);
  EXPECT_EQ(writable->GetvType(), varInteger);
  EXPECT_EQ(writable->AccessType(), atFull);
}

// A setpoint written leaves the record's other setpoints, served by the same write block, as
// they were: their read failed, and they stay failed.
TEST_F(WakeRules, AGoodWriteLeavesTheQualityOfTheRecordsOtherTags) {
  Regulator->SetShortCommand(kSetpointsCmd);
  Start("trycount=\"1\" trydelay=\"3600000\" writepoll=\"0\"",
        TagXml("S2", 3, 0, kSetpoint2, 3600000) + TagXml("S3", 3, 0, kSetpoint3, 3600000));
  Engine->JumpClock(3600000);  // the first read is due; the next one an hour on
  TTag* written = Tag("S2");
  TTag* sibling = Tag("S3");
  ASSERT_TRUE(written && sibling);
  ASSERT_TRUE(Eventually([&] { return written->GetQuality() == 12 && sibling->GetQuality() == 12; }));
  auto task = Engine->Write("R", "S2", Value(int32_t{500}));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  ASSERT_EQ(Regulator->Writes().size(), 1u);
  EXPECT_EQ(written->GetValue().AsInt64(), 500);
  EXPECT_EQ(sibling->GetQuality(), 12);
}

// After a good write the written values show: as written when "writepoll" is off, else read
// back from the regulator at once.
TEST_F(WakeRules, AGoodWriteShowsTheWrittenValuesOrReadsThemBack) {
  struct TCase {
    const char* WritePoll;
    bool ReadBack;
  };
  for (const TCase c : {TCase{"0", false}, TCase{"1", true}}) {
    SCOPED_TRACE(std::string("writepoll ") + c.WritePoll);
    SetUp();
    Start("trycount=\"1\" trydelay=\"0\" writepoll=\"" + std::string(c.WritePoll) + "\"",
          TagXml("S2", 3, 0, kSetpoint2, 3600000));
    Engine->JumpClock(3600000);  // the first read is due; the next one an hour on
    TTag* written = Tag("S2");
    ASSERT_NE(written, nullptr);
    ASSERT_TRUE(Eventually([&] { return written->GetQuality() == 192; }));
    const size_t reads = Asked(kSetpointsCmd).size();
    auto task = Engine->Write("R", "S2", Value(int32_t{500}));
    ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
    EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
    EXPECT_TRUE(Eventually([&] { return written->GetValue().AsInt64() == 500; }));
    if (c.ReadBack) {
      EXPECT_TRUE(Eventually([&] { return Asked(kSetpointsCmd).size() == reads + 1; }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(Asked(kSetpointsCmd).size(), reads);
    }
    EXPECT_EQ(written->GetQuality(), 192);
    Engine->Stop();
    Engine.reset();
    Peer.reset();
  }
}

// A line that never connected leaves the tags as they started, uncertain, every time: alone,
// or with a reserve line up that the device does not switch to.
TEST_F(WakeRules, ALineThatNeverConnectedLeavesTheTagsUncertain) {
  for (const bool reserve : {false, true}) {
    SCOPED_TRACE(reserve ? "with a reserve line" : "alone");
    SetUp();
    const uint16_t closed = test::FreeServerPort("127.0.0.1");
    const std::string main = "<channel type=\"ethernet\" name=\"Main\" host=\"127.0.0.1\" port=\"" +
                             std::to_string(closed) + "\" timeout=\"300\" recperiod=\"200\"/>";
    Start(std::string("channel=\"Main\"") + (reserve ? " rchannel=\"Reserve\"" : "") +
              " trycount=\"1\" trydelay=\"0\"",
          TagXml("T", 3, 1, kTemperature, 100), main + (reserve ? PtyChannel("Reserve") : std::string()));
    TTag* tag = Tag("T");
    ASSERT_NE(tag, nullptr);
    const auto until = Clock::now() + std::chrono::seconds(2);
    uint16_t seen = 64;
    while (Clock::now() < until && seen == 64) {
      seen = tag->GetQuality();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(seen, 64);
    Engine->Stop();
    Engine.reset();
    Peer.reset();
  }
}

}  // namespace
}  // namespace zorvu::conformance
