// A device that refuses one request with an error answer, on the simple-poll device base
// (the cryopump and its simulator on a pseudo-terminal): the refusal marks nothing, the
// device goes on with its other blocks and asks the refused one again, with all its tries,
// once its period has passed.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "ConformanceRig.h"
#include "CryoSim.h"

namespace zorvu::conformance {
namespace {

using Clock = std::chrono::steady_clock;

TEST(DeviceRefusal, MarksNothingAndTheBlockIsAskedAgainAfterItsPeriod) {
  constexpr uint32_t kTryCount = 2, kPeriodMs = 600, kTryDelayMs = 5000;
  auto pump = std::make_shared<sim::TCryoPumpSim>(1);
  auto peer = sim::TSimPeer::OnPty(pump);
  std::mutex lock;
  std::vector<Clock::time_point> asked;  // the requests of T1 ("J")
  peer->SetObserver([&](const std::string& ARequest, const std::string&) {
    // "$P01" command, checksum, CR.
    if (ARequest.size() < 6 || ARequest.substr(4, ARequest.size() - 6) != "J") return;
    std::lock_guard guard(lock);
    asked.push_back(Clock::now());
  });
  auto askedNow = [&] {
    std::lock_guard guard(lock);
    return asked;
  };
  const std::string period = " period=\"" + std::to_string(kPeriodMs) + "\" rperiod=\"" + std::to_string(kPeriodMs) + "\"";
  TEngine engine(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels><channel type=\"serial\" name=\"Line\" port=\"" +
          peer->Path() +
          "\" baud=\"115200\" timeout=\"300\" interval=\"10\"/></channels><groups/><devices>"
          "<device type=\"kdcppump\" name=\"P\" channel=\"Line\" id=\"1\" trycount=\"" + std::to_string(kTryCount) +
          "\" trydelay=\"" + std::to_string(kTryDelayMs) + "\"><groups><group name=\"G\"/></groups><tags>"
          "<tag name=\"T1\" type=\"5\" group=\"G\" access=\"1\" intname=\"Общие параметры.T1\"" + period + "/>"
          "<tag name=\"T2\" type=\"5\" group=\"G\" access=\"1\" intname=\"Общие параметры.T2\"" + period + "/>"
          "</tags></device></devices></root>\n",
      nullptr);
  engine.Start();
  TTag* refused = engine.Tag("P", "T1");
  TTag* other = engine.Tag("P", "T2");
  TTag* connected = engine.SystemTag("P", "Connected");
  ASSERT_TRUE(refused && other && connected);
  ASSERT_TRUE(Eventually([&] { return refused->GetQuality() == 192 && other->GetQuality() == 192; }));
  {
    std::lock_guard guard(lock);
    asked.clear();
  }
  pump->Refuse("J");
  // Two whole runs of tries and the start of a third.
  ASSERT_TRUE(Eventually([&] { return askedNow().size() >= 2 * (kTryCount + 1) + 1; }, std::chrono::seconds(15)));
  const std::vector<Clock::time_point> times = askedNow();
  EXPECT_EQ(refused->GetQuality(), 192);
  EXPECT_DOUBLE_EQ(refused->GetValue().AsDouble(), 15.5);
  EXPECT_EQ(other->GetQuality(), 192);
  EXPECT_TRUE(TDevice::TagBool(connected));
  // Runs: the tries follow each other closely, the runs a period apart.
  std::vector<std::vector<Clock::time_point>> runs;
  for (const Clock::time_point at : times) {
    if (runs.empty() || at - runs.back().back() >= std::chrono::milliseconds(kPeriodMs / 2)) runs.emplace_back();
    runs.back().push_back(at);
  }
  ASSERT_GE(runs.size(), 3u);
  for (size_t i = 0; i + 1 < runs.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    EXPECT_EQ(runs[i].size(), kTryCount + 1);
    const auto apart = std::chrono::duration_cast<std::chrono::milliseconds>(runs[i + 1].front() - runs[i].front());
    EXPECT_GE(apart.count(), static_cast<int64_t>(kPeriodMs) - 50);
    EXPECT_LT(apart.count(), static_cast<int64_t>(kTryDelayMs));
  }
  engine.Stop();
}

}  // namespace
}  // namespace zorvu::conformance
