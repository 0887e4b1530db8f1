// The Mercury 200 series in the engine against its simulator on pseudo-terminals: the blocks
// poll in the catalogue's order whatever the order of the tags (the reserve line's test takes
// the first of them), an answer of a wrong length is a good packet that fails its block with
// 12, and a write starts from the last answer the meter gave for its read block, whatever its
// length, or from zeros when the device reads nothing there; no read goes out for it first.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "ConformanceRig.h"
#include "Mercury200Sim.h"
#include "PathRig.h"

namespace zorvu::conformance {
namespace {

using Meter = sim::TMercury200Meter;
using sim::TSimPeer;

std::string MeterTag(const std::string& AName, int AType, int AAccess, const std::string& ARow,
                     int APeriod = 60000) {
  const std::string period = std::to_string(APeriod);
  return "<tag name=\"" + AName + "\" type=\"" + std::to_string(AType) + "\" group=\"G\" access=\"" +
         std::to_string(AAccess) + "\" period=\"" + period + "\" rperiod=\"" + period + "\" intname=\"" + ARow +
         "\"/>";
}

uint8_t Command(const std::string& ARequest) { return ARequest.size() > 4 ? uint8_t(ARequest[4]) : 0; }

// The data bytes of a request (after address and command, before the CRC).
std::string Data(const std::string& ARequest) { return ARequest.substr(5, ARequest.size() - 7); }

class Mercury200Path : public ::testing::Test {
 protected:
  void SetUp() override {
    Main = std::make_shared<Meter>(7);
    MainPeer = TSimPeer::OnPty(Main);
  }
  // ATryCount repeats; AReserve: a second meter on a reserve line.
  void Start(const std::string& ATags, int ATryCount = 0, bool AReserve = false) {
    std::string channels = "<channel type=\"serial\" name=\"Main\" port=\"" + MainPeer->Path() +
                           "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/>";
    std::string reserve;
    if (AReserve) {
      Reserve = std::make_shared<Meter>(7);
      ReservePeer = TSimPeer::OnPty(Reserve);
      channels += "<channel type=\"serial\" name=\"Reserve\" port=\"" + ReservePeer->Path() +
                  "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/>";
      reserve = " rchannel=\"Reserve\" chswitch=\"1\"";
    }
    const std::string config = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>" + channels +
                               "</channels><groups/><devices><device type=\"mercury203\" name=\"M\" channel=\"Main\"" +
                               reserve + " id=\"7\" trycount=\"" + std::to_string(ATryCount) +
                               "\" trydelay=\"60000\"><groups><group name=\"G\"/></groups><tags>" + ATags +
                               "</tags></device></devices></root>\n";
    Engine = std::make_unique<TEngine>(config, nullptr);
    Engine->Start();
  }
  void TearDown() override {
    if (Engine) Engine->Stop();
    Engine.reset();
  }
  uint32_t Counter(const char* AName) const {
    return static_cast<uint32_t>(Engine->SystemTag("M", AName)->GetValue().AsInt64());
  }
  std::vector<uint8_t> Commands() const {
    std::vector<uint8_t> list;
    for (const std::string& r : MainPeer->Requests()) list.push_back(Command(r));
    return list;
  }

  std::shared_ptr<Meter> Main, Reserve;
  std::unique_ptr<TSimPeer> MainPeer, ReservePeer;
  std::unique_ptr<TEngine> Engine;
};

TEST_F(Mercury200Path, BlocksPollInTheCatalogueOrderAndTheFirstOneTestsTheReserveLine) {
  // The tags name the calendar (made last of the three in the catalogue) first.
  Start(MeterTag("Hour", 17, 1, "Календарь.Часы") + MeterTag("Power", 5, 1, "Общие параметры.Текущая мощность") +
            MeterTag("Group", 19, 1, "Общие параметры.Групповой адрес"),
        0, true);
  ASSERT_TRUE(Eventually([&] { return MainPeer->RequestCount() >= 3; }));
  EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x20, 0x26, 0x21}));
  ASSERT_TRUE(Eventually([&] { return ReservePeer->RequestCount() >= 1; }));
  EXPECT_EQ(Command(ReservePeer->Requests()[0]), 0x20);
}

TEST_F(Mercury200Path, AWrongLengthIsAGoodPacketThatFailsTheBlockWithDeviceFailure) {
  Start(MeterTag("Power", 5, 1, "Общие параметры.Текущая мощность", 300), 1);
  TTag* power = Engine->Tag("M", "Power");
  ASSERT_TRUE(Eventually([&] { return power->GetQuality() == 192; }));
  const uint32_t sent = Counter("SentPackets"), good = Counter("GoodPackets"), bad = Counter("BadPackets");
  Main->SetFault(Meter::TFault::WrongLength);
  ASSERT_TRUE(Eventually([&] { return power->GetQuality() == 12; }));
  // The request and its repeat: both answered, both passed the checks.
  EXPECT_EQ(Counter("SentPackets"), sent + 2);
  EXPECT_EQ(Counter("GoodPackets"), good + 2);
  EXPECT_EQ(Counter("BadPackets"), bad);
  // The meter answers: the device stays connected.
  EXPECT_TRUE(Engine->SystemTag("M", "Connected")->GetValue().AsBoolean());
}

TEST_F(Mercury200Path, AWriteStartsFromTheLastAnswerEvenOfAWrongLength) {
  // The calendar's answer carries a byte too many: its block fails, its answer is kept.
  Main->SetFault(Meter::TFault::WrongLength);
  Start(MeterTag("Hour", 17, 0, "Календарь.Часы"));
  TTag* hour = Engine->Tag("M", "Hour");
  ASSERT_TRUE(Eventually([&] { return hour->GetQuality() == 12; }));
  const size_t reads = MainPeer->RequestCount();
  auto task = Engine->Write("M", "Hour", Value(uint8_t{7}));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  const std::vector<std::string> requests = MainPeer->Requests();
  ASSERT_GT(requests.size(), reads);
  // The write went out next, with no read before it, on the calendar last answered.
  EXPECT_EQ(Command(requests[reads]), 0x02);
  EXPECT_EQ(Data(requests[reads]), std::string("\x02\x07\x35\x20\x05\x03\x24", 7));
}

TEST_F(Mercury200Path, AWriteOnlyTagWritesOnZerosWithoutReadingFirst) {
  // A zone's tariff, only written: its read block is not polled.
  const std::string zone = "Тарифные зоны на март месяц.Номер тарифа пятница-2";
  Start(MeterTag("Zone", 17, 2, zone) + MeterTag("Power", 5, 1, "Общие параметры.Текущая мощность"));
  ASSERT_TRUE(Eventually([&] { return Engine->Tag("M", "Power")->GetQuality() == 192; }));
  const size_t reads = MainPeer->RequestCount();
  auto task = Engine->Write("M", "Zone", Value(uint8_t{3}));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  const std::vector<std::string> requests = MainPeer->Requests();
  ASSERT_GT(requests.size(), reads);
  EXPECT_EQ(Command(requests[reads]), 0x11);
  // Zone 2's tariff 3 over an hour of zeros; the other zones zero; the month and day type last.
  std::string expected(33, '\0');
  expected[2] = '\x80';
  expected[32] = char(3 * 16 + 5);
  EXPECT_EQ(Data(requests[reads]), expected);
  for (const std::string& r : requests) EXPECT_NE(Command(r), 0x31);
}


// ---------------------------------------------------------------- address and lost line

// Meters 1 and 2 on one line; meter 2 answers once it is switched on.
class TTwoMeters : public sim::TProtocol {
 public:
  size_t RequestLength(std::string_view ABytes) const override { return First.RequestLength(ABytes); }
  std::string Answer(std::string_view ARequest) override {
    std::string answer = First.Answer(ARequest);
    return answer.empty() && SecondOn ? Second.Answer(ARequest) : answer;
  }
  Meter First{1}, Second{2};
  std::atomic<bool> SecondOn{false};
};

// Meter 1 on a pseudo-terminal, its calendar's hour and its current power (two blocks), both
// polled often.
class Mercury200Line : public TPathRig {
 protected:
  void SetUp() override { Start(" id=\"1\" trycount=\"1\""); }
  void Start(const std::string& AAttrs) {
    if (Engine) Engine->Stop();
    Log.reset();
    Engine.reset();
    Meters = std::make_shared<TTwoMeters>();
    Peer = TSimPeer::OnPty(Meters);
    const std::string line = "<channel type=\"serial\" name=\"Main\" port=\"" + Peer->Path() +
                             "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/>";
    StartEngine(OneDeviceXml(line, "<device type=\"mercury200\" name=\"M\" channel=\"Main\"" + AAttrs + ">",
                             MeterTag("Hour", 17, 1, "Календарь.Часы", 300) +
                                 MeterTag("Power", 5, 1, "Общие параметры.Текущая мощность", 300)));
  }
  std::shared_ptr<TTwoMeters> Meters;
};

TEST_F(Mercury200Line, TheAddressGoesFirstMostSignificantByteFirstAndTheIdWriteMovesIt) {
  ASSERT_TRUE(Shows("M", "Hour", 192));
  bool calendar = false;
  for (const std::string& r : Peer->Requests()) calendar |= r == std::string("\x00\x00\x00\x01\x21\xE5\x88", 7);
  EXPECT_TRUE(calendar);
  // Written 2: the requests go to meter 2, and meter 1 keeps silent.
  TTag* id = Engine->SystemTag("M", "ID");
  ASSERT_NE(id, nullptr);
  id->SetWriteValue(Value(uint32_t{2}));
  ASSERT_TRUE(Eventually([&] { return id->GetValue().AsInt64() == 2; }));
  const size_t mark = Peer->RequestCount();
  ASSERT_TRUE(Peer->WaitRequests(mark + 1));
  EXPECT_EQ(Peer->Requests()[mark].substr(0, 4), std::string("\x00\x00\x00\x02", 4));
  EXPECT_TRUE(Shows("M", "Hour", 24));
  // Meter 2 answers: taken.
  Meters->SecondOn = true;
  EXPECT_TRUE(Shows("M", "Hour", 192));
}

// An element without "id" and "trycount": meter 1, asked four times before its blocks fail.
TEST_F(Mercury200Line, WithoutAddressAndTriesMeterOneIsAskedFourTimes) {
  Start("");
  ASSERT_TRUE(Shows("M", "Hour", 192));
  Meters->First.SetFault(Meter::TFault::WrongEcho);
  const size_t before = Peer->RequestCount();
  ASSERT_TRUE(Shows("M", "Hour", 24));
  const std::vector<std::string> requests = Peer->Requests();
  size_t calendar = 0;
  for (size_t i = before; i < requests.size(); ++i) calendar += Command(requests[i]) == 0x21;
  EXPECT_EQ(calendar, 4u);
  EXPECT_EQ(requests[0].substr(0, 4), std::string("\x00\x00\x00\x01", 4));
}

TEST_F(Mercury200Line, ALostLineMakesEveryTagNotConnected) {
  ASSERT_TRUE(Shows("M", "Hour", 192));
  ASSERT_TRUE(Shows("M", "Power", 192));
  Peer->Drop();
  EXPECT_TRUE(Shows("M", "Hour", 8));
  EXPECT_TRUE(Shows("M", "Power", 8));
  EXPECT_FALSE(Engine->SystemTag("M", "Connected")->GetValue().AsBoolean());
}

}  // namespace
}  // namespace zorvu::conformance
