// The Betar water meter in the engine against its simulator on a pseudo-terminal: one request
// serves every tag, each refused reply is logged with its own text, counted, repeated and then
// fails the device, a counter that is no decimal number leaves the tags Null on a good
// exchange, and the "ID" a client writes moves both the request and the answer it expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "BetarSim.h"
#include "PathRig.h"

namespace zorvu::conformance {
// Named, not anonymous: the folder compiles as unity groups, where file-local helpers would meet.
namespace betar_path {

using sim::TFault;
using sim::TSimPeer;
using BetarMeter = sim::TBetarMeter;

const std::string kBetarTags =
    "<tag name=\"F\" type=\"19\" group=\"G\" access=\"1\" intname=\"Состояние.Прямой поток\" period=\"300\" "
    "rperiod=\"300\"/>"
    "<tag name=\"R\" type=\"19\" group=\"G\" access=\"1\" intname=\"Состояние.Обратный поток\" period=\"300\" "
    "rperiod=\"300\"/>"
    "<tag name=\"M\" type=\"19\" group=\"G\" access=\"1\" intname=\"Состояние.Магнитное воздейтвие\" period=\"300\" "
    "rperiod=\"300\"/>";

class BetarPath : public TPathRig {
 protected:
  // AMeterNumber: the meter's own number when it is not the device's.
  void Start(uint32_t ANumber, int ATryCount = 0, int ATryDelay = 60000, uint32_t AMeterNumber = 0) {
    Sim = std::make_shared<BetarMeter>(AMeterNumber ? AMeterNumber : ANumber);
    Sim->SetValues(12345678, 42, 10);
    Peer = TSimPeer::OnPty(Sim);
    StartEngine(OneDeviceXml("<channel type=\"serial\" name=\"L\" port=\"" + Peer->Path() +
                                 "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/>",
                             "<device type=\"betwater\" name=\"B\" channel=\"L\" id=\"" + std::to_string(ANumber) +
                                 "\" trycount=\"" + std::to_string(ATryCount) + "\" trydelay=\"" +
                                 std::to_string(ATryDelay) + "\">",
                             kBetarTags));
  }
  TTag* Tag(const std::string& AName) const { return Engine->Tag("B", AName); }
  uint32_t Counter(const char* AName) const {
    return static_cast<uint32_t>(Engine->SystemTag("B", AName)->GetValue().AsInt64());
  }
  bool Connected() const { return TDevice::TagBool(Engine->SystemTag("B", "Connected")); }

  std::shared_ptr<BetarMeter> Sim;
};

TEST_F(BetarPath, OneRequestServesEveryTag) {
  Start(12345678);
  for (const char* name : {"F", "R", "M"}) ASSERT_TRUE(Shows("B", name, 192)) << name;
  EXPECT_EQ(Tag("F")->GetValue().AsInt64(), 12345678);
  EXPECT_EQ(Tag("R")->GetValue().AsInt64(), 42);
  EXPECT_EQ(Tag("M")->GetValue().AsInt64(), 10);
  // Every request the same 7 bytes: the number most significant byte first, the low byte of
  // the sum; one exchange fills all three tags.
  const std::string request("\xCD\x00\xBC\x61\x4E\x71\xDC", 7);
  for (const std::string& sent : Peer->Requests()) EXPECT_EQ(sent, request);
  EXPECT_EQ(Counter("SentPackets"), Counter("GoodPackets"));
}

struct TBetarRefusal {
  const char* Name;
  TFault Fault;
  size_t Noise;        // bytes before the answer's 0x5A
  const char* Text;    // the log line's text
  bool Answered;       // the reply had bytes
  std::string Before = {}, After = {};  // bytes around the noise and the answer
};

class BetarRefusal : public BetarPath, public ::testing::WithParamInterface<TBetarRefusal> {};

// Three repeats: four requests, each refused, logged and counted once; then every tag shows
// the failure and the device is no longer connected.
TEST_P(BetarRefusal, IsLoggedCountedRepeatedAndFailsTheDevice) {
  const TBetarRefusal& c = GetParam();
  Start(1, 3);
  ASSERT_TRUE(Shows("B", "F", 192));
  ASSERT_TRUE(Eventually([&] { return Connected(); }));
  Engine->SystemTag("B", "Reset")->SetWriteValue(Value(true));
  ASSERT_TRUE(Eventually([&] { return Counter("SentPackets") == 0 && Counter("GoodPackets") == 0; }));
  Sim->SetNoise(c.Noise);
  Sim->SetExtra(c.Before, c.After);
  Peer->SetFault(c.Fault);
  ASSERT_TRUE(Log->WaitFor(c.Text, 4, 10000));
  ASSERT_TRUE(Log->WaitFor("Не отвечает.", 1, 5000));
  for (const char* name : {"F", "R", "M"}) EXPECT_EQ(Tag(name)->GetQuality(), 24) << name;
  EXPECT_FALSE(Connected());
  // The try delay is long: besides the good exchanges since the reset, these four are all
  // that went out.
  const uint32_t good = Counter("GoodPackets");
  EXPECT_EQ(Counter("SentPackets"), good + 4);
  EXPECT_EQ(Counter("BadPackets"), 4u);
  EXPECT_EQ(Counter("ReceivedPackets"), good + (c.Answered ? 4 : 0));
  EXPECT_EQ(Log->Count(c.Text), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BetarRefusal,
    ::testing::Values(TBetarRefusal{"Silent", TFault::Silent, 0, "Нет ответа.", false},
                      TBetarRefusal{"NoStart", TFault::Junk, 0, "Не найдена стартовая последовательность.", true},
                      // 2 noise bytes and 19 from 0x5A cut to half: 10 bytes, 8 from 0x5A.
                      TBetarRefusal{"Short", TFault::Truncate, 2, "Количество байт 8(10) не равно ожидаемому 19.", true},
                      // The first 0x5A starts the answer, be it in the noise; bytes after a good
                      // answer are too many.
                      TBetarRefusal{"StartInNoise", TFault::None, 0, "Количество байт 21(21) не равно ожидаемому 19.",
                                    true, std::string("\x5A\x00", 2)},
                      TBetarRefusal{"Trailing", TFault::None, 0, "Количество байт 21(21) не равно ожидаемому 19.", true,
                                    "", std::string("\x00\x00", 2)},
                      TBetarRefusal{"BadSum", TFault::BadCheck, 0, "Несовпадение контрольной суммы.", true},
                      TBetarRefusal{"Foreign", TFault::Foreign, 0, "Пришел ответ от устройства с другим номером!.", true}),
    [](const ::testing::TestParamInfo<TBetarRefusal>& AInfo) { return std::string(AInfo.param.Name); });

// A counter digit above 9: the exchange is good, every tag of the block Null (shown 64).
TEST_F(BetarPath, ACounterThatIsNoDecimalNumberLeavesEveryTagNull) {
  Start(1);
  ASSERT_TRUE(Shows("B", "M", 192));
  Sim->SetBadBcd(true);
  for (const char* name : {"F", "R", "M"}) {
    ASSERT_TRUE(Shows("B", name, 64)) << name;
    EXPECT_TRUE(Tag(name)->GetValue().IsNull()) << name;
  }
  EXPECT_TRUE(Connected());
  EXPECT_EQ(Counter("BadPackets"), 0u);
}

// The meter is number 2, the device asks 1 until a client writes "ID" 2.
TEST_F(BetarPath, TheIdAClientWritesMovesTheRequestAndTheAnswer) {
  Start(1, 0, 0, 2);
  ASSERT_TRUE(Shows("B", "F", 24));
  Engine->SystemTag("B", "ID")->SetWriteValue(Value(uint32_t{2}));
  ASSERT_TRUE(Shows("B", "F", 192));
  EXPECT_EQ(Peer->Requests().back(), std::string("\xCD\x00\x00\x00\x02\x71\x73", 7));
}

TEST_F(BetarPath, AWriteIsRefusedAndSendsNothing) {
  Start(1);
  ASSERT_TRUE(Shows("B", "F", 192));
  const size_t before = Peer->RequestCount();
  auto task = Engine->Write("B", "F", Value(uint32_t{5}));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }, std::chrono::seconds(2)));
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  for (const std::string& sent : Peer->Requests()) EXPECT_EQ(sent, std::string("\xCD\x00\x00\x00\x01\x71\x72", 7));
  EXPECT_LE(Peer->RequestCount(), before + 3);
}

// The line goes: every tag "not connected" (8), the meter no longer connected.
TEST_F(BetarPath, ALostLineShowsNotConnected) {
  Start(1);
  ASSERT_TRUE(Shows("B", "F", 192));
  Peer->Drop();
  for (const char* name : {"F", "R", "M"}) EXPECT_TRUE(Shows("B", name, 8)) << name;
  EXPECT_FALSE(Connected());
}

// After the tries the block waits out the try delay (longer than its period) before it asks
// again.
TEST_F(BetarPath, AFailedBlockWaitsTheTryDelay) {
  using Clock = std::chrono::steady_clock;
  std::mutex lock;
  std::vector<Clock::time_point> asked;
  Start(1, 1, 1500);
  Peer->SetObserver([&](const std::string&, const std::string&) {
    std::lock_guard guard(lock);
    asked.push_back(Clock::now());
  });
  Peer->SetFault(TFault::Silent, 0, 2);  // the request and its repeat
  EXPECT_TRUE(Shows("B", "F", 24));
  const bool back = Shows("B", "F", 192);
  Peer->SetObserver({});
  ASSERT_TRUE(back);
  std::lock_guard guard(lock);
  // The largest gap between two requests is the wait after the failure.
  std::chrono::milliseconds longest{0};
  for (size_t i = 1; i < asked.size(); ++i)
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(asked[i] - asked[i - 1]));
  EXPECT_GE(longest.count(), 1500 - 50);
  EXPECT_LT(longest.count(), 3000);
}

}  // namespace
}  // namespace zorvu::conformance
