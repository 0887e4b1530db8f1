// The Mercury 230 in the engine against its simulator on a pseudo-terminal: the session's
// test and open before the blocks, which go out in the catalogue's order whatever the order of
// the tags; error statuses (no retry, the session starts again with the test, status 5 opens it
// again, status 1 switches the block off); refused answers retried to the try count; silence,
// the keep-alive test and a meter that comes back; session requests answered with data; the
// ratios an energy block waits for; the commands' frames, also given while disabled; the
// address written to "ID"; Enable off and on; a lost line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Mercury230Sim.h"
#include "PathRig.h"
#include "foundation/Crypter.h"

namespace zorvu::conformance {
// Named, not anonymous: the folder compiles as unity groups, where file-local helpers would meet.
namespace mercury230_path {

using Meter = sim::TMercury230Meter;
using sim::TFault;
using sim::TSimPeer;

constexpr const char* kFrequency = "Текущие значения.Частота сети";
constexpr const char* kVoltage = "Текущие значения.Напряжение по фазе 1";

// Frames as hex text, the way they are written down.
std::string Hex(const std::string& ABytes) {
  // Each byte becomes two lowercase hex digits, high nibble first, with a single space between
  // bytes and none at either end; for example, 0xE6 gives digits[14] and digits[6], so "e6".
  // Iterating as unsigned char keeps bytes above 0x7F from turning into negative indexes. Empty
  // input gives empty text.
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned char c : ABytes) {
    // The separator goes before every byte but the first, so no space is left at the end.
    if (!text.empty()) text += ' ';
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// The expected frames are kept in Hex form so they compare directly with the recorded exchanges
// and read as text in failure dumps. The first byte is the address 1 that SetUp gives the
// simulator and Start gives the device.
const std::string kTest = "01 00 00 20";
// This matches only while Start keeps its default userlevel and userpassw; a test that overrides
// either must not compare against kOpen.
const std::string kOpen = "01 01 01 05 08 03 09 02 00 e6 de";  // user level, "583920"
const std::string kReadFrequency = "01 08 11 40 8d ba";


// The simulated meter at address 1 sits on a pseudo-terminal, and every request with its answer is
// recorded with a time stamp. Each test builds the engine itself through Start, so it can change
// the simulator before the first poll.
class Mercury230Path : public TPathRig {
 protected:
  void SetUp() override {
    Sim = std::make_shared<Meter>(1);
    Peer = TSimPeer::OnPty(Sim);
    // The observer is called from the peer's side while the test thread reads the list, so both
    // sides take FLock.
    Peer->SetObserver([this](const std::string& ARequest, const std::string& ASent) {
      std::lock_guard<std::mutex> lock(FLock);
      FExchanges.push_back({Hex(ARequest), Hex(ASent), std::chrono::steady_clock::now()});
    });
  }
  void TearDown() override {
    TPathRig::TearDown();
    // The observer captures this, so it is cleared before the fixture is destroyed.
    Peer->SetObserver(nullptr);
  }
  // The settings given replace the defaults of a device on the simulator's address.
  void Start(const std::string& ATags, const std::map<std::string, std::string>& ASettings = {}) {
    // Defaults for a device at the simulator's address, with three repeats, a 1000 try delay and a
    // 20000 test period. Several tests rely on these numbers, for instance 1+3 = 4 requests per
    // failed block.
    std::map<std::string, std::string> settings = {{"id", "1"},          {"trycount", "3"},
                                                   {"trydelay", "1000"}, {"testperiod", "20000"},
                                                   {"userlevel", "0"},   {"userpassw", EncryptPassword("583920")}};
    // A setting of the same name replaces the default; any other name is added.
    for (const auto& [name, value] : ASettings) settings[name] = value;
    std::string device = "<device type=\"mercury230\" name=\"M\" channel=\"Main\"";
    // std::map iterates by key, so the attributes come out in alphabetical order whatever order
    // the caller gave.
    for (const auto& [name, value] : settings) device += " " + name + "=\"" + value + "\"";
    device += ">";
    StartEngine(OneDeviceXml("<channel type=\"serial\" name=\"Main\" port=\"" + Peer->Path() +
                                 "\" baud=\"115200\" timeout=\"300\" interval=\"10\"/>",
                             device, ATags));
  }

  struct TExchange {
    std::string Request, Answer;
    std::chrono::steady_clock::time_point At;
  };
  // Returns a copy taken under the lock, so callers may iterate while the peer keeps appending.
  std::vector<TExchange> Exchanges() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FExchanges;
  }
  size_t ExchangeCount() const { return Exchanges().size(); }
  // The requests from the mark on.
  std::vector<std::string> RequestsFrom(size_t AMark) const {
    std::vector<std::string> list;
    const auto all = Exchanges();
    for (size_t i = AMark; i < all.size(); ++i) list.push_back(all[i].Request);
    return list;
  }
  // Used as the failure message, so a failed expectation shows every exchange after the mark with
  // its answer.
  std::string Dump(size_t AMark) const {
    std::string text;
    const auto all = Exchanges();
    for (size_t i = AMark; i < all.size(); ++i) text += all[i].Request + " -> " + all[i].Answer + "\n";
    return text;
  }
  bool WaitExchanges(size_t ACount) const {
    return Eventually([&] { return ExchangeCount() >= ACount; });
  }
  int64_t System(const char* AName) const { return Engine->SystemTag("M", AName)->GetValue().AsInt64(); }
  bool Flag(const char* AName) const { return TDevice::TagBool(Engine->SystemTag("M", AName)); }
  // Waits for at least ACount log lines made of the device's prefix, the text and a final period.
  // Passing a count above the lines already logged waits for new ones.
  bool Logged(const std::string& AText, int ACount = 1) const {
    return Log->WaitFor("Устройство \"M\": " + AText + ".", ACount, 10000);
  }

  // Shared with the peer, so a test can change the meter's behaviour while the engine polls it.
  std::shared_ptr<Meter> Sim;

 private:
  // Mutable so that the const accessors can lock it.
  mutable std::mutex FLock;
  std::vector<TExchange> FExchanges;
};

// ---------------------------------------------------------------- session and order

TEST_F(Mercury230Path, TestAndOpenComeFirstThenTheBlocksInTheCatalogueOrder) {
  // The tags in the reverse of the catalogue's order; the voltage and the energy need the
  // ratios, whose block comes with them.
  Start(CatalogueTag("Time", "Дата, время.Текущие дата и время", 7, 60000) +
        CatalogueTag("Energy", "Накопленная энергия от сброса.A+ по сумме тарифов, кВт*ч", 5, 60000) +
        CatalogueTag("Serial", "Параметры счетчика.Серийный номер", 8, 60000) + CatalogueTag("F", kFrequency, 5, 60000) +
        CatalogueTag("U", kVoltage, 5, 60000));
  ASSERT_TRUE(Shows("M", "Time", 192));
  // The eight exchanges are the test, the open and six block reads.
  ASSERT_TRUE(WaitExchanges(8));
  // Voltage comes before frequency although the tags list F before U. The ratios block appears
  // with no tag of its own and goes out ahead of the energy block.
  const std::vector<std::string> expected = {kTest,
                                             kOpen,
                                             "01 08 11 11 4c 46",  // voltage
                                             kReadFrequency,
                                             "01 08 00 27 c0",     // serial number
                                             "01 08 02 a6 01",     // ratios
                                             "01 05 00 00 11 d9",  // energy from reset
                                             "01 04 00 22 c0"};    // clock
  // Comparing from index 0 proves nothing went out before the test.
  EXPECT_EQ(RequestsFrom(0), expected);
  for (const char* tag : {"U", "F", "Serial", "Energy"}) EXPECT_TRUE(Shows("M", tag, 192)) << tag;
  EXPECT_EQ(Engine->Tag("M", "Serial")->GetValue().AsString(), "12345678");
  EXPECT_TRUE(Flag("SessionOpened"));
  EXPECT_TRUE(Flag("Connected"));
  EXPECT_TRUE(Logged("Есть связь"));
  // Every one of the eight exchanges counts once as sent, received and good.
  EXPECT_EQ(System("SentPackets"), 8);
  EXPECT_EQ(System("ReceivedPackets"), 8);
  EXPECT_EQ(System("GoodPackets"), 8);
  EXPECT_EQ(System("BadPackets"), 0);
}

TEST_F(Mercury230Path, TheKeepAliveTestGoesOutOnlyAfterTheTestPeriodWithoutAGoodAnswer) {
  Start(CatalogueTag("F", kFrequency, 5, 60000));
  ASSERT_TRUE(Shows("M", "F", 192));
  // The three exchanges are the test, the open and the first frequency read.
  ASSERT_TRUE(WaitExchanges(3));
  const size_t mark = ExchangeCount();
  // 20000 equals the testperiod default, so only the keep-alive test becomes due.
  Engine->JumpClock(20000);
  ASSERT_TRUE(WaitExchanges(mark + 1));
  // The session is still open: no new open after the test, and the read waits for its period.
  Engine->JumpClock(40000);
  ASSERT_TRUE(Eventually([&] {
    const auto r = RequestsFrom(mark);
    return std::find(r.begin(), r.end(), kReadFrequency) != r.end();
  }));
  const auto requests = RequestsFrom(mark);
  EXPECT_EQ(requests.front(), kTest);
  // The test's answer keeps the session, so no open follows it.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), kOpen), 0);
}

TEST_F(Mercury230Path, WithoutAReadTagTheSessionIsStillOpenedAndNothingElseAsked) {
  // A row name that is not in the catalogue, so the tag gets no block to read.
  Start(CatalogueTag("X", "Нет такой строки"));
  ASSERT_TRUE(WaitExchanges(2));
  // Gives the engine time to send anything beyond the test and the open.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(RequestsFrom(0), (std::vector<std::string>{kTest, kOpen}));
  EXPECT_EQ(Engine->Tag("M", "X")->AccessType(), atRead);
}

TEST_F(Mercury230Path, ABlockIsReadAtTheShortestPeriodOfItsTags) {
  const std::string group = "Накопленная энергия от сброса.";
  // Both rows share one block. The 100 period should win over 3600000, since four reads inside
  // Eventually could never come from an hour's period without a clock jump.
  Start(CatalogueTag("AMinus", group + "A- по сумме тарифов, кВт*ч", 5, 3600000) +
        CatalogueTag("APlus", group + "A+ по сумме тарифов, кВт*ч", 5, 100));
  ASSERT_TRUE(Shows("M", "AMinus", 192));
  const std::string energy = "01 05 00 00 11 d9";
  EXPECT_TRUE(Eventually([&] {
    const auto r = RequestsFrom(0);
    return std::count(r.begin(), r.end(), energy) >= 4;
  }));
}

TEST_F(Mercury230Path, WithTheMetersRatiosAnEnergyBlockWaitsUntilTheyAreRead) {
  Sim->SetRatios(2, 1);  // Ku 2
  // Matches only the ratios request, whose second and third bytes are 08 02, so only that request
  // goes unanswered.
  const auto ratios = [](std::string_view ARequest) {
    return ARequest.size() > 2 && ARequest[1] == 0x08 && ARequest[2] == 0x02;
  };
  Peer->SetFault(TFault::Silent, 0, 0, ratios);
  Start(CatalogueTag("U", kVoltage), {{"usekoeftype", "1"}});
  // Eight ratio requests with no voltage read among them show the voltage block held back.
  ASSERT_TRUE(Eventually([&] {
    const auto r = RequestsFrom(0);
    return std::count(r.begin(), r.end(), "01 08 02 a6 01") >= 8;
  }));
  auto requests = RequestsFrom(0);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "01 08 11 11 4c 46"), 0);
  Peer->SetFault(TFault::None);
  ASSERT_TRUE(Shows("M", "U", 192));
  // The plain voltage 230.15 (see the UseKoef test) times Ku 2 gives 460.30.
  EXPECT_NEAR(Engine->Tag("M", "U")->GetValue().AsDouble(), 460.30, 1e-9);
}

TEST_F(Mercury230Path, AnEnergyWithoutValueIsUncertainAndAUserTagIsNotWritten) {
  const std::string group = "Накопленная энергия от сброса.";
  // The four values are taken by A+, A-, R+ and R- in turn, as the tags below show. 16777728 /
  // 1000 = 16777.728. 0x34127856 = 873625686, so / 1000 = 873625.686. 0xFFFFFFFF leaves A- null
  // with quality 64.
  Sim->SetEnergy(0x00, 0x00, {16777728, 0xFFFFFFFF, 0, 0x34127856});
  Start(CatalogueTag("APlus", group + "A+ по сумме тарифов, кВт*ч", 5, 3600000) +
        CatalogueTag("AMinus", group + "A- по сумме тарифов, кВт*ч", 5, 3600000) +
        CatalogueTag("RMinus", group + "R- по сумме тарифов, кВар*ч", 5, 3600000));
  ASSERT_TRUE(Shows("M", "APlus", 192));
  EXPECT_NEAR(Engine->Tag("M", "APlus")->GetValue().AsDouble(), 16777.728, 1e-9);
  EXPECT_NEAR(Engine->Tag("M", "RMinus")->GetValue().AsDouble(), 873625.686, 1e-9);
  EXPECT_TRUE(Shows("M", "AMinus", 64));
  EXPECT_TRUE(Engine->Tag("M", "AMinus")->GetValue().IsNull());
  // Every row is read-only: a client's write is refused and nothing goes to the meter.
  const size_t mark = ExchangeCount();
  auto task = Engine->Write("M", "APlus", Value(1.0));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_NE(task->GetWriteTask(0).Error, S_OK);
  // An unchanged count shows the refused write sent nothing to the meter.
  EXPECT_EQ(ExchangeCount(), mark);
}

TEST_F(Mercury230Path, SerialVersionAndVariantAreReadOncePerStart) {
  Start(CatalogueTag("Serial", "Параметры счетчика.Серийный номер", 8) + CatalogueTag("Version", "Параметры счетчика.Версия ПО", 8) +
        CatalogueTag("Phases", "Параметры счетчика.Число фаз", 17) + CatalogueTag("F", kFrequency));
  ASSERT_TRUE(Shows("M", "Phases", 192));
  // Ten frequency reads give the once-only blocks many chances to repeat.
  ASSERT_TRUE(Eventually([&] {
    const auto r = RequestsFrom(0);
    return std::count(r.begin(), r.end(), kReadFrequency) >= 10;
  }));
  const auto requests = RequestsFrom(0);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "01 08 00 27 c0"), 1);
  // Each of these two request prefixes must occur exactly once, like the serial number's request.
  for (const char* prefix : {"01 08 03", "01 08 12"})
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [&](const std::string& r) { return r.rfind(prefix, 0) == 0; }), 1)
        << prefix;
  EXPECT_EQ(Engine->Tag("M", "Version")->GetValue().AsString(), "7.1.0");
}

TEST_F(Mercury230Path, AWriteToUseKoefChangesTheTagNotTheScaling) {
  // koefku 3 would make the voltage 3 × 230.15 = 690.45 if it were applied.
  Start(CatalogueTag("U", kVoltage), {{"koefku", "3"}});
  ASSERT_TRUE(Shows("M", "U", 192));
  Engine->SystemTag("M", "UseKoef")->SetWriteValue(Value(uint8_t{2}));
  ASSERT_TRUE(Eventually([&] { return System("UseKoef") == 2; }));
  const size_t mark = ExchangeCount();
  // Four more exchanges after the write show the reading is taken from a poll that follows the
  // change.
  ASSERT_TRUE(WaitExchanges(mark + 4));
  EXPECT_NEAR(Engine->Tag("M", "U")->GetValue().AsDouble(), 230.15, 1e-9);
}

// ---------------------------------------------------------------- error statuses

struct TStatusCase {
  uint8_t Status;
  const char* Text;
  // When true, the open must come right after the test.
  bool Reopens;      // the session is gone: the test is followed by an open
  bool SwitchesOff;  // the block is not asked again
};

TEST_F(Mercury230Path, AnErrorStatusFailsTheBlockAtOnceAndStartsTheSessionAgain) {
  // 0x14 & 0x0F = 4, so it logs the same text as status 4 in the clock test. 0x0F has no text of
  // its own and is logged with its code.
  const TStatusCase cases[] = {
      {0x02, "Внутренняя ошибка счетчика", false, false},
      {0x03, "Не достаточен уровень доступа", false, false},
      {0x14, "Часы уже корректировались", false, false},  // only the low four bits count
      {0x0F, "Неизвестная ошибка, код: 15", false, false},
      {0x05, "Не открыт канал связи", true, false},
      {0x01, "Недопустимая команда или параметр", false, true},
  };
  Start(CatalogueTag("F", kFrequency));
  // One engine runs all cases; waiting for 192 first makes each case start after the previous one
  // has recovered.
  for (const TStatusCase& c : cases) {
    SCOPED_TRACE(c.Text);
    ASSERT_TRUE(Shows("M", "F", 192));
    const int64_t bad = System("BadPackets");
    const size_t mark = ExchangeCount();
    // The status is forced on a single answer.
    Sim->ForceStatus(c.Status, 1);
    ASSERT_TRUE(Logged(c.Text));
    EXPECT_TRUE(Shows("M", "F", 12));
    // The status frame exactly as the meter sends it, used to find the failing exchange.
    const std::string status = Hex(Meter::Frame(1, std::string(1, char(c.Status))));
    size_t at = mark;
    ASSERT_TRUE(Eventually([&] {
      const auto all = Exchanges();
      // Finds the exchange answered with the status. at is left at that index for the assertions
      // after the wait.
      for (at = mark; at < all.size() && all[at].Answer != status; ++at) {
      }
      // Requests [0], [1] and, unless switched off, [2] must exist past the status exchange.
      return at + (c.SwitchesOff ? 1 : 2) < all.size();
    })) << Dump(mark);
    const auto requests = RequestsFrom(at);
    EXPECT_EQ(requests[0], kReadFrequency);
    // No retry: the test is next, then the open only where the meter lost its session.
    EXPECT_EQ(requests[1], kTest);
    if (!c.SwitchesOff) {
      EXPECT_EQ(requests[2] == kOpen, c.Reopens) << requests[2];
    }
    EXPECT_EQ(System("BadPackets"), bad + 1);
    if (c.SwitchesOff) {
      const size_t after = ExchangeCount();
      // This covers the 1000 try delay plus margin, so a retried read would have shown up.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the try delay and more
      const auto later = RequestsFrom(after);
      EXPECT_EQ(std::count(later.begin(), later.end(), kReadFrequency), 0);
      EXPECT_EQ(Engine->Tag("M", "F")->GetQuality(), 12);
    }
  }
}

// ---------------------------------------------------------------- refused answers, silence

struct TRefusedCase {
  TFault Fault;
  const char* Text;
};

TEST_F(Mercury230Path, RefusedAnswersAreRetriedToTheTryCountThenFailWithCommunicationFailure) {
  // The read is due only when the clock is moved on, the keep-alive test never: what is
  // counted belongs to the exchanges seen.
  Start(CatalogueTag("F", kFrequency, 5, 30000), {{"testperiod", "3600000"}});
  ASSERT_TRUE(Shows("M", "F", 192));
  ASSERT_TRUE(WaitExchanges(3));
  // Bytes after a good frame are not part of it.
  Sim->SetTrailing(std::string("\x55\xAA", 2));
  Engine->JumpClock(30000);
  ASSERT_TRUE(WaitExchanges(4));
  // The four good packets are the test, the open and two reads.
  ASSERT_TRUE(Eventually([&] { return System("GoodPackets") == 4; }));
  EXPECT_EQ(System("BadPackets"), 0);
  EXPECT_EQ(Engine->Tag("M", "F")->GetQuality(), 192);
  Sim->SetTrailing({});
  const TRefusedCase cases[] = {
      {TFault::BadCheck, "Несовпадение контрольной суммы!"},
      {TFault::Truncate, "Несовпадение контрольной суммы!"},
      {TFault::Junk, "Несовпадение контрольной суммы!"},
      {TFault::Foreign, "Пришел ответ от устройства с другим номером!"},
  };
  for (const TRefusedCase& c : cases) {
    SCOPED_TRACE(sim::FaultName(c.Fault));
    ASSERT_TRUE(Shows("M", "F", 192));
    const int64_t bad = System("BadPackets"), received = System("ReceivedPackets"), sent = System("SentPackets");
    // The lines already logged for this text are counted, because all cases share one log.
    const int lines = Log->Count("Устройство \"M\": " + std::string(c.Text) + ".");
    const size_t mark = ExchangeCount();
    // The fault covers the read and its three repeats, trycount 3 giving 4 requests.
    Peer->SetFault(c.Fault, 0, 4);
    Engine->JumpClock(30000);
    ASSERT_TRUE(Shows("M", "F", 24));
    // The read and its three repeats at once, each refused and said.
    EXPECT_EQ(RequestsFrom(mark), std::vector<std::string>(4, kReadFrequency)) << Dump(mark);
    EXPECT_TRUE(Logged(c.Text, lines + 4));
    EXPECT_EQ(System("BadPackets"), bad + 4);
    EXPECT_EQ(System("ReceivedPackets"), received + 4);
    EXPECT_EQ(System("SentPackets"), sent + 4);
    EXPECT_FALSE(Flag("Connected"));
    // Makes the read due again with the fault spent, so the next case begins from quality 192.
    Engine->JumpClock(30000);
  }
}

TEST_F(Mercury230Path, ASessionRequestAnsweredWithDataIsRetriedThenTheSessionStartsAgain) {
  // The open answered with data instead of its short answer, four times.
  Sim->ForceAnswer(0x01, std::string("\x12\x34\x56\x78\x9A", 5), 4);
  Start(CatalogueTag("F", kFrequency, 5, 3600000));
  ASSERT_TRUE(Shows("M", "F", 192));
  const std::vector<std::string> expected = {kTest, kOpen, kOpen, kOpen, kOpen, kTest, kOpen, kReadFrequency};
  EXPECT_EQ(RequestsFrom(0), expected) << Dump(0);
  EXPECT_EQ(System("BadPackets"), 4);
  // The keep-alive test answered so: retried at once, then every block fails.
  const size_t mark = ExchangeCount();
  Sim->ForceAnswer(0x00, std::string("\x12\x34\x56\x78\x9A", 5), 4);
  // 20000 equals the test period, so the keep-alive test goes out and meets the forced answers.
  Engine->JumpClock(20000);
  ASSERT_TRUE(Shows("M", "F", 24));
  EXPECT_EQ(RequestsFrom(mark), std::vector<std::string>(4, kTest)) << Dump(mark);
  EXPECT_EQ(System("BadPackets"), 8);
}

TEST_F(Mercury230Path, AnErrorStatusToTheTestFailsItAloneAndItIsAskedAgainAfterTheTryDelay) {
  Start(CatalogueTag("F", kFrequency, 5, 3600000));
  ASSERT_TRUE(Shows("M", "F", 192));
  ASSERT_TRUE(WaitExchanges(3));
  const size_t mark = ExchangeCount();
  // Status 3 is forced on one answer to the test, command 0x00.
  Sim->ForceAnswer(0x00, "\x03", 1);
  Engine->JumpClock(20000);
  ASSERT_TRUE(Logged("Не достаточен уровень доступа"));
  ASSERT_TRUE(WaitExchanges(mark + 2));
  const auto all = Exchanges();
  EXPECT_EQ(all[mark].Request, kTest);
  EXPECT_EQ(all[mark + 1].Request, kTest);
  // 900 leaves slack under the 1000 try delay for timing jitter.
  EXPECT_GE(all[mark + 1].At - all[mark].At, std::chrono::milliseconds(900)) << "the test is not retried at once";
  // A device failure: the link stays and the data keep their quality.
  EXPECT_TRUE(Flag("Connected"));
  EXPECT_EQ(Engine->Tag("M", "F")->GetQuality(), 192);
  EXPECT_EQ(System("BadPackets"), 1);
}

TEST_F(Mercury230Path, ASilentMeterIsTriedFourTimesThenTestedAndOpenedAgainWhenItAnswers) {
  Start(CatalogueTag("F", kFrequency));
  ASSERT_TRUE(Shows("M", "F", 192));
  const int64_t sent = System("SentPackets"), received = System("ReceivedPackets");
  const size_t mark = ExchangeCount();
  // From here every request goes unanswered.
  Peer->SetFault(TFault::Silent);
  ASSERT_TRUE(Shows("M", "F", 24));
  EXPECT_TRUE(Logged("Не отвечает"));
  EXPECT_TRUE(LinkDown("M"));
  EXPECT_FALSE(Flag("MainConnected"));
  auto requests = RequestsFrom(mark);
  ASSERT_GE(requests.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(requests[i], kReadFrequency) << i;
  // At least four have gone out, and more may follow before the read is made.
  EXPECT_GE(System("SentPackets"), sent + 4);
  EXPECT_EQ(System("ReceivedPackets"), received);
  // No good answer for the test period: the session is given up and the test goes out.
  const size_t beforeTest = ExchangeCount();
  Engine->JumpClock(20000);
  ASSERT_TRUE(Eventually([&] {
    const auto r = RequestsFrom(beforeTest);
    return std::count(r.begin(), r.end(), kTest) >= 4;
  }));
  EXPECT_FALSE(Flag("SessionOpened"));
  EXPECT_EQ(Engine->Tag("M", "F")->GetQuality(), 24);
  // A failed test waits the try delay before its next round.
  std::vector<TExchange> tests;
  ASSERT_TRUE(Eventually([&] {
    tests.clear();
    const auto all = Exchanges();
    for (size_t i = beforeTest; i < all.size(); ++i)
      if (all[i].Request == kTest) tests.push_back(all[i]);
    return tests.size() >= 5;
  }));
  // The first four tests form one round of 1+3 tries; the fifth opens the next round, after the
  // try delay.
  EXPECT_GE(tests[4].At - tests[3].At, std::chrono::milliseconds(900));
  // The meter answers again: test, open, the read.
  const size_t revived = ExchangeCount();
  Peer->SetFault(TFault::None);
  ASSERT_TRUE(Shows("M", "F", 192));
  requests = RequestsFrom(revived);
  // The open must exist and must directly follow a test.
  const auto open = std::find(requests.begin(), requests.end(), kOpen);
  ASSERT_NE(open, requests.end());
  ASSERT_NE(open, requests.begin());
  EXPECT_EQ(*(open - 1), kTest);
  EXPECT_TRUE(Flag("SessionOpened"));
  EXPECT_TRUE(Flag("Connected"));
}

TEST_F(Mercury230Path, ALostLineMarksTheDataNotConnectedAndReadsGoOnWhenItIsBack) {
  Start(CatalogueTag("F", kFrequency));
  ASSERT_TRUE(Shows("M", "F", 192));
  Peer->Drop();
  // Quality 8 on a lost line, unlike 24 for a silent meter.
  ASSERT_TRUE(Shows("M", "F", 8));
  EXPECT_TRUE(LinkDown("M"));
  EXPECT_FALSE(Flag("MainConnected"));
  EXPECT_FALSE(Flag("SessionOpened"));
  // Back within the test period: the session state is kept, the reads go on.
  const size_t mark = ExchangeCount();
  Peer->Restore();
  ASSERT_TRUE(Shows("M", "F", 192));
  const auto requests = RequestsFrom(mark);
  ASSERT_FALSE(requests.empty());
  // With the line back inside the test period, the first request is the read, with no test or open
  // before it.
  EXPECT_EQ(requests.front(), kReadFrequency);
}

// ---------------------------------------------------------------- system tags

TEST_F(Mercury230Path, TheWrittenAddressGoesIntoEveryRequestAndIsExpectedInTheAnswers) {
  Start(CatalogueTag("F", kFrequency));
  ASSERT_TRUE(Shows("M", "F", 192));
  const size_t mark = ExchangeCount();
  Engine->SystemTag("M", "ID")->SetWriteValue(Value(uint8_t{2}));
  // The meter at 1 does not answer a request to 2.
  ASSERT_TRUE(Shows("M", "F", 24));
  Sim->SetAddress(2);
  ASSERT_TRUE(Shows("M", "F", 192));
  EXPECT_EQ(System("ID"), 2);
  for (const std::string& r : RequestsFrom(mark)) {
    // Hex puts the address as the first two characters.
    EXPECT_EQ(r.substr(0, 2), "02") << r;
    // Characters 3 and 4 are the command byte; 01 would be an open.
    EXPECT_NE(r.substr(3, 2), "01") << "a new open: " << r;
  }
}

TEST_F(Mercury230Path, AddressZeroAsksAnyMeterAndTakesItsAnswer) {
  Sim->SetAddress(5);
  Start(CatalogueTag("F", kFrequency), {{"id", "0"}});
  ASSERT_TRUE(Shows("M", "F", 192));
  // The first request is the test sent to address 0; the meter at 5 answers it.
  EXPECT_EQ(RequestsFrom(0).front(), "00 00 01 b0");
}

TEST_F(Mercury230Path, EnableOffStopsTheRequestsAndOnStartsTheSessionAgain) {
  Start(CatalogueTag("F", kFrequency));
  ASSERT_TRUE(Shows("M", "F", 192));
  TTag* enable = Engine->SystemTag("M", "Enable");
  enable->SetWriteValue(Value(false));
  ASSERT_TRUE(Shows("M", "F", 64));
  EXPECT_TRUE(Eventually([&] { return !Flag("Connected"); }));
  EXPECT_FALSE(Flag("MainConnected"));
  // A test period passes, so the session lapses while disabled.
  Engine->JumpClock(20000);
  EXPECT_TRUE(Eventually([&] { return !Flag("SessionOpened"); }));
  const size_t mark = ExchangeCount();
  enable->SetWriteValue(Value(true));
  ASSERT_TRUE(Shows("M", "F", 192));
  const auto requests = RequestsFrom(mark);
  // Re-enabling starts over with the test and the open before any read.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0], kTest);
  EXPECT_EQ(requests[1], kOpen);
  EXPECT_EQ(requests[2], kReadFrequency);
}

TEST_F(Mercury230Path, AnAnswerThatComesAfterEnableOffIsDropped) {
  Start(CatalogueTag("F", kFrequency, 5, 3600000), {{"testperiod", "3600000"}});
  ASSERT_TRUE(Shows("M", "F", 192));
  ASSERT_TRUE(WaitExchanges(3));
  const int64_t good = System("GoodPackets");
  // Answers are delayed, so the read's answer arrives after the disable.
  Peer->SetFault(TFault::Late, 250);
  Engine->SystemTag("M", "Poll")->SetWriteValue(Value(true));
  ASSERT_TRUE(WaitExchanges(4));
  // The read is out, its answer on the way.
  Engine->SystemTag("M", "Enable")->SetWriteValue(Value(false));
  ASSERT_TRUE(Shows("M", "F", 64));
  // This is long enough for the delayed answer to arrive and be dropped.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(Engine->Tag("M", "F")->GetQuality(), 64);
  EXPECT_EQ(System("GoodPackets"), good);
}

TEST_F(Mercury230Path, ACommandGivenWhileDisabledIsCarriedOutOnceEnabled) {
  Start(CatalogueTag("F", kFrequency));
  ASSERT_TRUE(Shows("M", "F", 192));
  TTag* enable = Engine->SystemTag("M", "Enable");
  enable->SetWriteValue(Value(false));
  ASSERT_TRUE(Shows("M", "F", 64));
  // Waits for any exchange in flight to end, so the mark below is stable.
  ASSERT_TRUE(ExchangeEnded("M"));
  const size_t mark = ExchangeCount();
  Engine->SystemTag("M", "Fix")->SetWriteValue(Value(true));
  // The flag reads back false at once, yet nothing goes out while disabled.
  EXPECT_TRUE(Eventually([&] { return !Flag("Fix"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(ExchangeCount(), mark);
  enable->SetWriteValue(Value(true));
  EXPECT_TRUE(Eventually([&] {
    const auto r = RequestsFrom(mark);
    return std::find(r.begin(), r.end(), "01 03 08 21 36") != r.end();
  })) << Dump(mark);
}

TEST_F(Mercury230Path, PollMakesEveryBlockDueAndResetZerosTheCounters) {
  Start(CatalogueTag("F", kFrequency, 5, 3600000));
  ASSERT_TRUE(Shows("M", "F", 192));
  ASSERT_TRUE(WaitExchanges(3));
  // The hour period means only Poll can make the read due here.
  Engine->SystemTag("M", "Poll")->SetWriteValue(Value(true));
  ASSERT_TRUE(WaitExchanges(4));
  // Index 3 skips the test, the open and the first read.
  EXPECT_EQ(RequestsFrom(3).front(), kReadFrequency);
  ASSERT_TRUE(Eventually([&] { return System("GoodPackets") == 4; }));
  Engine->SystemTag("M", "Reset")->SetWriteValue(Value(true));
  EXPECT_TRUE(Eventually([&] { return System("GoodPackets") == 0 && System("SentPackets") == 0; }));
  EXPECT_EQ(System("ReceivedPackets"), 0);
}

// A command's frame follows its log line; the meter says it was carried out.
TEST_F(Mercury230Path, CommandsGoOutAsTheirFramesAfterTheirLogLines) {
  // Level 1 is the administrator's session that the load command needs.
  Start(CatalogueTag("F", kFrequency) + CatalogueTag("FixedF", "Фиксированные значения.Частота", 5, 3600000),
        {{"userlevel", "1"}});
  ASSERT_TRUE(Shows("M", "F", 192));
  ASSERT_TRUE(Shows("M", "FixedF", 192));
  auto sentAfter = [&](size_t AMark, const std::string& AFrame) {
    return Eventually([&] {
      const auto r = RequestsFrom(AMark);
      return std::find(r.begin(), r.end(), AFrame) != r.end();
    });
  };
  // Fix: the frame, the time noted, the fixed values read again.
  size_t mark = ExchangeCount();
  Engine->SystemTag("M", "Fix")->SetWriteValue(Value(true));
  EXPECT_TRUE(Logged("Запуск процедуры фиксации данных"));
  EXPECT_TRUE(sentAfter(mark, "01 03 08 21 36"));
  // The fixed values' block is read again after the fix.
  EXPECT_TRUE(sentAfter(mark, "01 08 14 40 8e ea"));
  EXPECT_FALSE(Engine->SystemTag("M", "FixTime")->GetValue().IsNull());
  // Clock correction with the time tags' values.
  Engine->SystemTag("M", "Second")->SetWriteValue(Value(uint8_t{56}));
  Engine->SystemTag("M", "Minute")->SetWriteValue(Value(uint8_t{34}));
  Engine->SystemTag("M", "Hour")->SetWriteValue(Value(uint8_t{12}));
  ASSERT_TRUE(Eventually([&] { return System("Hour") == 12 && System("Second") == 56; }));
  // The hour stays 12, so the correction frame below carries 56 34 12.
  Engine->SystemTag("M", "Hour")->SetWriteValue(Value(uint8_t{24}));  // no such hour: the write is dropped
  mark = ExchangeCount();
  Engine->SystemTag("M", "Correct")->SetWriteValue(Value(true));
  EXPECT_TRUE(Logged("Запуск процедуры корректировки времени"));
  // Second, minute and hour each appear as their decimal digits: 56, 34 and 12.
  EXPECT_TRUE(sentAfter(mark, "01 03 0d 56 34 12 31 bb"));
  EXPECT_TRUE(Logged("Успешно выполнена операция коррекции времени"));
  EXPECT_TRUE(Eventually([&] {
    return Engine->SystemTag("M", "Status")->GetValue().AsString() == "Успешно выполнена операция коррекции времени";
  }));
  // The load off, an administrator's session.
  mark = ExchangeCount();
  Engine->SystemTag("M", "PowerMode")->SetWriteValue(Value(uint8_t{2}));
  EXPECT_TRUE(Logged("Запуск процедуры выключения нагрузки"));
  EXPECT_TRUE(sentAfter(mark, "01 03 31 01 25 88"));
  // The command tag reads back 0 once it has been carried out.
  EXPECT_TRUE(Eventually([&] { return System("PowerMode") == 0; }));
  const auto commands = Sim->Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "load off"), 1);
}

TEST_F(Mercury230Path, AClockCorrectedTodayAlreadyEmptiesTheStatusAndStartsTheSessionAgain) {
  Start(CatalogueTag("F", kFrequency, 5, 3600000));
  ASSERT_TRUE(Shows("M", "F", 192));
  ASSERT_TRUE(WaitExchanges(3));
  // Status 4 is forced on the clock correction's answer, command 0x03.
  Sim->ForceAnswer(0x03, "\x04", 1);
  Engine->SystemTag("M", "Correct")->SetWriteValue(Value(true));
  ASSERT_TRUE(Logged("Часы уже корректировались"));
  ASSERT_TRUE(WaitExchanges(5));
  const auto requests = RequestsFrom(3);
  EXPECT_EQ(requests[0].substr(0, 8), "01 03 0d");
  // After the status, the session starts again from the test instead of repeating the correction.
  EXPECT_EQ(requests[1], kTest);  // not repeated
  EXPECT_TRUE(Eventually([&] { return Engine->SystemTag("M", "Status")->GetValue().AsString().empty(); }));
}

// A load command that is not an administrator's on or off reads back 0 and sends nothing.
TEST_F(Mercury230Path, ALoadCommandOutsideItsRulesIsDropped) {
  struct TCase {
    const char* Level;
    uint8_t Command;
  };
  // Level 0 asks for load off without being an administrator; level 1 asks for command 3, which is
  // neither on nor off.
  for (const TCase& c : {TCase{"0", 2}, TCase{"1", 3}}) {
    SCOPED_TRACE(std::string("level ") + c.Level + ", command " + std::to_string(c.Command));
    Start(CatalogueTag("F", kFrequency), {{"userlevel", c.Level}});
    ASSERT_TRUE(Shows("M", "F", 192));
    const size_t mark = ExchangeCount();
    Engine->SystemTag("M", "PowerMode")->SetWriteValue(Value(c.Command));
    // Ten exchanges give a queued command time to go out.
    ASSERT_TRUE(WaitExchanges(mark + 10));
    EXPECT_EQ(System("PowerMode"), 0);
    for (const std::string& r : RequestsFrom(mark)) EXPECT_NE(r.substr(3, 5), "03 31") << r;
    // The engine is stopped and reset so the next case's Start builds a fresh one.
    Engine->Stop();
    Engine.reset();
  }
}

}  // namespace
}  // namespace zorvu::conformance
