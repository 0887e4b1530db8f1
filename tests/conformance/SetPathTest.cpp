// The SET-4TM, PSCh-4TM and SEB-1TM meters in the engine against their simulator on a
// pseudo-terminal: the session's frames byte for byte (test, open with the password's first
// six bytes), the request frames of the blocks by kind, the short status answers (their texts,
// quality 12, no retry, back to the test), silence (the block alone fails in polling, every
// block in the test state), rejected answers, the fix and clock commands and the "ID" tag that
// moves the address of requests and answers alike.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "PathRig.h"
#include "SetSim.h"
#include "SimCrc.h"
#include "foundation/Crypter.h"
#include "foundation/TimeUtils.h"
#include "model/Quality.h"

namespace zorvu::conformance {
namespace {

using sim::TFault;
using sim::TSetMeter;
using sim::TSimPeer;
using Clock = std::chrono::steady_clock;

constexpr const char* kKeywords[] = {"psch4tm05",   "psch4tm05m", "psch4tm05d", "psch4tm05md", "psch4tm05mk",
                                     "psch4tm05mn", "set4tm01",   "set4tm02",   "set4tm03",    "set4tm02m",
                                     "set4tm03m",   "seb1tm01",   "seb1tm02",   "seb1tm02d",   "seb1tm02m",
                                     "seb1tm03"};

constexpr const char* kClock = "Параметры счетчика.Текущее время";
constexpr const char* kNetAddress = "Параметры счетчика.Сетевой адрес";
constexpr const char* kEnergy = "Энергия от сброса.Энергия по сумме тарифов A+";

std::string Hex(const std::string& ABytes) {
  std::string out;
  for (unsigned char c : ABytes) {
    char text[4];
    std::snprintf(text, sizeof text, out.empty() ? "%02X" : " %02X", c);
    out += text;
  }
  return out;
}

// The frame in hex with its CRC appended.
std::string Framed(const std::string& ABytes) { return Hex(sim::WithCrc16Modbus(ABytes)); }

// A one-byte status answer other than 0.
bool IsStatus(const std::string& AAnswer) { return AAnswer.size() == 4 && AAnswer[1] != 0; }


struct TSetDevice {
  int Kind = 35;
  uint32_t Id = 1;
  bool Extended = false;
  int TryCount = 0;
  int TryDelay = 1000;
  int TestPeriod = 20000;
  std::string Password = "647315";
};

class SetPath : public TPathRig {
 protected:
  // AMeterAddress: the meter's own address when it differs from the configured "id".
  void Start(const std::string& ATags, const TSetDevice& ADevice = {}, int64_t AMeterAddress = -1) {
    Meter = std::make_shared<TSetMeter>(ADevice.Kind, AMeterAddress < 0 ? ADevice.Id : uint32_t(AMeterAddress),
                                        ADevice.Extended);
    Meter->SetPassword(ADevice.Password);
    {
      std::lock_guard<std::mutex> lock(FLock);
      FExchanges.clear();
    }
    Peer = TSimPeer::OnPty(Meter);
    Peer->SetObserver([this](const std::string& ARequest, const std::string& ASent) {
      std::lock_guard<std::mutex> lock(FLock);
      FExchanges.push_back({ARequest, ASent, Clock::now()});
    });
    if (Silent) Peer->SetFault(TFault::Silent);
    std::string lines = Line("L", Peer->Path()), reserve;
    if (Reserve) {
      ReserveMeter = std::make_shared<TSetMeter>(ADevice.Kind, ADevice.Id, ADevice.Extended);
      ReserveMeter->SetPassword(ADevice.Password);
      ReservePeer = TSimPeer::OnPty(ReserveMeter);
      lines += Line("R", ReservePeer->Path());
      reserve = " rchannel=\"R\" chswitch=\"1\"";
    }
    StartEngine(OneDeviceXml(
        lines,
        std::string("<device type=\"") + kKeywords[ADevice.Kind - 25] + "\" name=\"S\" channel=\"L\"" + reserve +
            " id=\"" +
            std::to_string(ADevice.Id) + "\" extid=\"" + (ADevice.Extended ? "true" : "false") + "\" trycount=\"" +
            std::to_string(ADevice.TryCount) + "\" trydelay=\"" + std::to_string(ADevice.TryDelay) +
            "\" testperiod=\"" + std::to_string(ADevice.TestPeriod) + "\" userpassw=\"" +
            EncryptPassword(ADevice.Password) + "\">",
        ATags));
  }
  bool Shows(const std::string& ATag, uint16_t AQuality) const { return TPathRig::Shows("S", ATag, AQuality); }
  TTag* System(const char* AName) const { return Engine->SystemTag("S", AName); }
  int64_t Counter(const char* AName) const { return System(AName)->GetValue().AsInt64(); }
  bool Flag(const char* AName) const { return System(AName)->GetValue().AsBoolean(); }

  struct TExchange {
    std::string Request, Sent;
    Clock::time_point At;
  };
  std::vector<TExchange> Exchanges() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FExchanges;
  }
  std::vector<std::string> Requests() const {
    std::vector<std::string> list;
    for (const TExchange& e : Exchanges()) list.push_back(Hex(e.Request));
    return list;
  }
  // Exchanges as the peer reported them (a request counts once its answer, or none, went out).
  size_t Seen() const { return Exchanges().size(); }
  bool WaitSeen(size_t ACount, std::chrono::milliseconds ALimit = std::chrono::seconds(10)) const {
    return Eventually([&] { return Seen() >= ACount; }, ALimit);
  }
  bool Sent(const std::string& AHex) const {
    return Eventually([&] {
      for (const std::string& r : Requests())
        if (r == AHex) return true;
      return false;
    });
  }

  static std::string Line(const char* AName, const std::string& APath) {
    return std::string("<channel type=\"serial\" name=\"") + AName + "\" port=\"" + APath +
           "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/>";
  }

  bool Silent = false;
  bool Reserve = false;  // a second meter on a reserve line
  std::shared_ptr<TSetMeter> Meter, ReserveMeter;
  std::unique_ptr<TSimPeer> ReservePeer;

 private:
  mutable std::mutex FLock;
  std::vector<TExchange> FExchanges;
};

// ---------------------------------------------------------------- the session

TEST_F(SetPath, TheSessionStartsWithTheTestThenOpensWithTheUserPassword) {
  struct TCase {
    uint32_t Id;
    bool Extended;
    const char* Test;
    std::string Open;
  } cases[] = {
      {1, false, "01 00 00 20", "01 01 36 34 37 33 31 35 0E A9"},
      {74565, true, "FC 00 01 23 45 00 D6 81", Framed(std::string("\xFC\x00\x01\x23\x45\x01" "647315", 12))},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Test);
    TSetDevice device;
    device.Id = c.Id;
    device.Extended = c.Extended;
    device.TryCount = 3;
    Silent = true;
    Start(CatalogueTag("Clock", kClock), device);
    ASSERT_TRUE(WaitSeen(1));
    // Nothing answered yet: the data are uncertain and the meter is not connected.
    EXPECT_EQ(Engine->Tag("S", "Clock")->GetQuality(), 64);
    EXPECT_FALSE(Flag("Connected"));
    EXPECT_FALSE(Flag("SessionOpened"));
    Peer->SetFault(TFault::None);
    ASSERT_TRUE(Shows("Clock", QualityGood));
    EXPECT_TRUE(Flag("SessionOpened"));
    EXPECT_TRUE(Flag("Connected"));
    EXPECT_TRUE(Flag("MainConnected"));
    EXPECT_TRUE(Log->WaitFor("Устройство \"S\": Есть связь.", 1, 5000));
    EXPECT_TRUE(Eventually([&] { return Counter("GoodPackets") >= 3; }));
    EXPECT_EQ(Counter("BadPackets"), 0);
    const std::vector<std::string> requests = Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0], c.Test);
    size_t open = 0;
    while (open < requests.size() && requests[open] == c.Test) ++open;
    ASSERT_LT(open, requests.size());
    EXPECT_EQ(requests[open], c.Open);
    TearDown();
  }
}

// Only the password's first six bytes go out, zeros after a shorter one.
TEST_F(SetPath, TheOpenFrameCarriesSixPasswordBytes) {
  struct TCase {
    const char* Password;
    std::string Sent;
  } cases[] = {{"ab", std::string("ab\0\0\0\0", 6)}, {"abcdefgh", "abcdef"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Password);
    TSetDevice device;
    device.Password = c.Password;
    Start(CatalogueTag("Clock", kClock), device);
    ASSERT_TRUE(Shows("Clock", QualityGood));
    ASSERT_FALSE(Meter->Passwords().empty());
    EXPECT_EQ(Hex(Meter->Passwords().front()), Hex(c.Sent));
    TearDown();
  }
}

// A refused password: the text each time, quality 12 and no wait before the next test.
TEST_F(SetPath, ARefusedPasswordAlternatesTestAndOpen) {
  TSetDevice device;
  device.TryCount = 3;
  device.TryDelay = 60000;
  Start(CatalogueTag("Clock", kClock), device);
  Meter->SetPassword("000000");
  ASSERT_TRUE(Log->WaitFor("Устройство \"S\": Не достаточен уровень доступа.", 3, 10000));
  std::vector<std::string> codes;
  for (const TExchange& e : Exchanges()) codes.push_back(Hex(e.Request.substr(1, 1)));
  ASSERT_GE(codes.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(codes[i], i % 2 ? "01" : "00") << i;
  EXPECT_FALSE(Flag("SessionOpened"));
  EXPECT_TRUE(Eventually([&] { return Counter("BadPackets") >= 3; }));
}

// ---------------------------------------------------------------- requests by kind

// Each block's request as the kind frames it; the answer of the kind's length is taken.
TEST_F(SetPath, RequestFramesByKind) {
  struct TCase {
    int Kind;
    const char* Row;
    std::string Request;
    double Value;  // negative: any
  } cases[] = {
      {35, "Параметры счетчика.Постоянная счетчика, имп/кВт*ч", "01 08 12 A7 CD", 5000},
      {35, "Параметры счетчика.Коэффициент трансформации по напряжению", "01 08 02 A6 01", 1},
      {35, kClock, "01 09 00 00 D1 DA", -1},
      {35, kNetAddress, Framed(std::string("\x01\x08\x05\x00", 4)), 1},
      {35, "Параметры счетчика.Расширенный сетевой адрес", Framed("\x01\x08\x05\x01"), 1},
      {31, kNetAddress, Framed("\x01\x08\x05"), 1},
      {32, kNetAddress, Framed("\x01\x08\x05"), 1},
      {33, kNetAddress, Framed("\x01\x08\x05"), 1},
      {36, kNetAddress, Framed("\x01\x08\x05"), 1},
      {35, kEnergy, Framed(std::string("\x01\x0A\x00\x00\x00\xFF\x00", 7)), 2.0},
      {29, kEnergy, Framed(std::string("\x01\x0A\x00\x00\x00\x0F\x00", 7)), 2.0},
      {32, kEnergy, Framed(std::string("\x01\x05\x00\x00", 4)), 2.0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Kind) + " " + c.Row);
    TSetDevice device;
    device.Kind = c.Kind;
    Start(CatalogueTag("T", c.Row), device);
    Meter->SetEnergy(0x0A, 0, 0, {20000});
    Meter->SetEnergy(0x05, 0, 0, {20000});
    EXPECT_TRUE(Sent(c.Request)) << ::testing::PrintToString(Requests());
    EXPECT_TRUE(Shows("T", QualityGood));
    if (c.Value >= 0) {
      EXPECT_DOUBLE_EQ(Engine->Tag("S", "T")->GetValue().AsDouble(), c.Value);
    }
    TearDown();
  }
}

// Blocks go out in the catalogue's order whatever the order of the tags; a tag of no row is
// never read.
TEST_F(SetPath, BlocksGoInTheCatalogueOrder) {
  Start(CatalogueTag("Net", kNetAddress) + CatalogueTag("Clock", kClock) + CatalogueTag("None", "Параметры счетчика.Нет такого"));
  ASSERT_TRUE(Shows("Net", QualityGood));
  ASSERT_TRUE(Shows("Clock", QualityGood));
  std::vector<std::string> data;
  for (const std::string& r : Requests())
    if (r.substr(3, 2) == "08" || r.substr(3, 2) == "09") data.push_back(r.substr(0, 5));
  ASSERT_GE(data.size(), 2u);
  EXPECT_EQ(data[0], "01 09");
  EXPECT_EQ(data[1], "01 08");
  TTag* none = Engine->Tag("S", "None");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->GetQuality(), 64);
}

// The variant, the serial number and the software version are read once per start.
TEST_F(SetPath, ReadOnceBlocksAreNotSentAgain) {
  Start(CatalogueTag("Serial", "Параметры счетчика.Серийный номер") +
        CatalogueTag("Version", "Параметры счетчика.Номер версии ПО", 8) +
        CatalogueTag("A", "Параметры счетчика.Постоянная счетчика, имп/кВт*ч") + CatalogueTag("Clock", kClock));
  ASSERT_TRUE(Shows("Serial", QualityGood));
  ASSERT_TRUE(Shows("Version", QualityGood));
  ASSERT_TRUE(Shows("A", QualityGood));
  const size_t now = Seen();
  ASSERT_TRUE(WaitSeen(now + 10));
  size_t serial = 0, version = 0, variant = 0;
  for (const std::string& r : Requests()) {
    serial += r.rfind("01 08 00 ", 0) == 0;
    version += r.rfind("01 08 03 ", 0) == 0;
    variant += r.rfind("01 08 12 ", 0) == 0;
  }
  EXPECT_EQ(serial, 1u);
  EXPECT_EQ(version, 1u);
  EXPECT_EQ(variant, 1u);
  EXPECT_EQ(Engine->Tag("S", "Serial")->GetValue().AsInt64(), 123456);
  EXPECT_EQ(Engine->Tag("S", "Version")->GetValue().AsString(), "1.2.15");
}

// The decoders through the engine: the meter variant, serial number and manufacture date, a
// profile array's slice time and pointer, the tariff byte.
TEST_F(SetPath, ParameterAnswersDecodeIntoTheirRows) {
  const std::string group = "Параметры счетчика.";
  struct TRow {
    const char* Row;
    int Type;
    double Expected;
  } rows[] = {
      {"Номинальный ток, А", 5, 5},
      {"Номинальное напряжение, В", 5, 230},
      {"Класс точности по реактивной энергии, %", 5, 0.5},
      {"Класс точности по активной энергии, %", 5, 0.2},
      {"Постоянная счетчика, имп/кВт*ч", 5, 1250},
      {"Число фаз счетчика", 5, 3},
      {"Температурный диапазон, °C", 5, -40},
      {"Число направлений", 5, 2},
      {"Серийный номер", 5, 123456},
      {"Дата выпуска", 7, EncodeDateTime(2019, 12, 31, 0, 0, 0, 0)},
      {"Время начала среза 1-го массива профиля мощности", 7, EncodeDateTime(2024, 1, 1, 14, 30, 0, 0)},
      {"Указатель 1-го массива профиля мощности", 5, 576},
      {"Номер текущего тарифа", 5, 3},
  };
  std::string tags;
  for (size_t i = 0; i < std::size(rows); ++i)
    tags += CatalogueTag("T" + std::to_string(i), group + rows[i].Row, rows[i].Type);
  Start(tags);
  Meter->SetParameter(0x12, 0xFFFF, std::string("\x14\x42\x00", 3));
  Meter->SetParameter(0x04, 0x00, std::string("\xB0\x14\x01\x01\x24\x02\x40", 7));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].Row);
    const std::string name = "T" + std::to_string(i);
    ASSERT_TRUE(Shows(name, QualityGood));
    EXPECT_NEAR(Engine->Tag("S", name)->GetValue().AsDouble(), rows[i].Expected, 1e-9);
  }
}

// Energies wait for the meter constant: a meter that refuses the variant read gets no energy
// request.
TEST_F(SetPath, EnergiesWaitForTheMeterConstant) {
  Start(CatalogueTag("E", kEnergy) + CatalogueTag("Clock", kClock));
  Meter->SetParameter(0x12, 0xFFFF, std::string(1, '\x01'));
  ASSERT_TRUE(Log->WaitFor("Устройство \"S\": Недопустимая команда или параметр.", 1, 5000));
  ASSERT_TRUE(Shows("Clock", QualityGood));
  const size_t now = Seen();
  ASSERT_TRUE(WaitSeen(now + 10));
  for (const std::string& r : Requests()) EXPECT_NE(r.substr(0, 5), "01 0A");
  EXPECT_EQ(Engine->Tag("S", "E")->GetQuality(), 64);
}

// ---------------------------------------------------------------- the test period

// With every period longer than "testperiod" the test keeps the session: no second open.
TEST_F(SetPath, TheTestKeepsAnOpenSessionWhileTheMeterAnswers) {
  TSetDevice device;
  device.TestPeriod = 500;
  Start(CatalogueTag("Clock", kClock, 5, 600000), device);
  ASSERT_TRUE(Shows("Clock", QualityGood));
  const size_t now = Seen();
  ASSERT_TRUE(WaitSeen(now + 3));
  size_t opens = 0, tests = 0;
  const std::vector<std::string> list = Requests();
  for (size_t i = 0; i < list.size(); ++i) {
    opens += list[i].rfind("01 01 ", 0) == 0;
    tests += i >= now && list[i] == "01 00 00 20";
  }
  EXPECT_EQ(opens, 1u);
  EXPECT_EQ(tests, list.size() - now);
  EXPECT_TRUE(Flag("SessionOpened"));
}

// A meter lost for longer than "testperiod": the session is opened again once it answers.
TEST_F(SetPath, AMeterLostForTheTestPeriodIsOpenedAgain) {
  TSetDevice device;
  device.TestPeriod = 800;
  Start(CatalogueTag("Clock", kClock), device);
  ASSERT_TRUE(Shows("Clock", QualityGood));
  Peer->SetFault(TFault::Silent);
  ASSERT_TRUE(Shows("Clock", QualityCommFailure));
  ASSERT_TRUE(Eventually([&] { return !Flag("SessionOpened"); }));
  Peer->SetFault(TFault::None);
  ASSERT_TRUE(Shows("Clock", QualityGood));
  size_t opens = 0;
  for (const std::string& r : Requests()) opens += r.rfind("01 01 ", 0) == 0;
  EXPECT_EQ(opens, 2u);
}

// ---------------------------------------------------------------- answers refused

// Status answers: the text, no retry, quality 12 and the test next; 5 reopens the session,
// 1 switches the block off.
TEST_F(SetPath, StatusAnswersFailTheBlockWithoutRetryAndReturnToTheTest) {
  struct TCase {
    uint8_t Status;
    const char* Text;
  } cases[] = {
      {2, "Внутренняя ошибка счетчика"},
      {0x14, "Часы уже корректировались"},
      {5, "Не открыт канал связи"},
      {6, "Повторить запрос"},
      {7, "Не готов результат измерения"},
      {8, "Счетчик занят аналогичным процессом"},
      {9, "Неизвестная ошибка, код: 9"},
      {1, "Недопустимая команда или параметр"},  // last: the block goes off
  };
  TSetDevice device;
  device.TryCount = 3;
  device.TryDelay = 1500;
  Start(CatalogueTag("Clock", kClock), device);
  ASSERT_TRUE(Shows("Clock", QualityGood));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const int64_t bad = Counter("BadPackets");
    const size_t from = Exchanges().size();
    Meter->ForceStatus(c.Status, 1);
    ASSERT_TRUE(Log->WaitFor(std::string("Устройство \"S\": ") + c.Text + ".", 1, 5000));
    EXPECT_TRUE(Shows("Clock", 12));
    EXPECT_EQ(Counter("BadPackets"), bad + 1);
    // The exchange that got the status, then the test.
    std::vector<TExchange> list;
    ASSERT_TRUE(Eventually([&] {
      list = Exchanges();
      for (size_t i = from; i + 1 < list.size(); ++i)
        if (IsStatus(list[i].Sent)) return true;
      return false;
    }));
    size_t at = from;
    while (!IsStatus(list[at].Sent)) ++at;
    EXPECT_EQ(Hex(list[at + 1].Request), "01 00 00 20");
    if (c.Status == 5) {
      ASSERT_TRUE(Eventually([&] { return Exchanges().size() > at + 2; }));
      EXPECT_EQ(Hex(Exchanges()[at + 2].Request).substr(0, 5), "01 01");
    }
    if (c.Status != 1) {
      ASSERT_TRUE(Shows("Clock", QualityGood));
    }
  }
  // Switched off: the clock is not asked again (a test may go out).
  const size_t now = Seen();
  WaitSeen(now + 1, std::chrono::milliseconds(2500));
  for (size_t i = now; i < Requests().size(); ++i) EXPECT_NE(Requests()[i].substr(0, 5), "01 09");
}

// A spoiled check and another meter's answer are refused with their texts; bytes after a
// good answer's CRC are ignored.
TEST_F(SetPath, RefusedAnswersAreLoggedAndTrailingBytesIgnored) {
  struct TCase {
    TFault Fault;
    const char* Text;
  } cases[] = {{TFault::BadCheck, "Несовпадение контрольной суммы!"},
               {TFault::Foreign, "Пришел ответ от устройства с другим номером!"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    Start(CatalogueTag("Clock", kClock));
    Meter->SetTrailing(std::string("\x55\xAA\x00", 3));
    ASSERT_TRUE(Shows("Clock", QualityGood));
    Meter->SetTrailing({});  // the kit spoils the last byte sent
    const int64_t bad = Counter("BadPackets"), received = Counter("ReceivedPackets");
    Peer->SetFault(c.Fault, 0, 1);
    EXPECT_TRUE(Log->WaitFor(std::string("Устройство \"S\": ") + c.Text + ".", 1, 5000));
    EXPECT_TRUE(Shows("Clock", QualityCommFailure));
    EXPECT_EQ(Counter("BadPackets"), bad + 1);
    EXPECT_EQ(Counter("ReceivedPackets"), received + 1);
    EXPECT_TRUE(Shows("Clock", QualityGood));
    TearDown();
  }
}

// An answer of the wrong length is one bad packet per answer, the block fails with 24 after
// its retries and the tag keeps its value.
TEST_F(SetPath, AnAnswerOfTheWrongLengthFailsAfterTheRetries) {
  TSetDevice device;
  device.TryCount = 1;
  device.TryDelay = 60000;
  Start(CatalogueTag("Net", kNetAddress), device);
  ASSERT_TRUE(Shows("Net", QualityGood));
  const int64_t bad = Counter("BadPackets");
  const size_t from = Seen();
  Meter->SetParameter(0x05, 0x00, std::string("\x00\x07\x00", 3));
  ASSERT_TRUE(Shows("Net", QualityCommFailure));
  EXPECT_EQ(Counter("BadPackets"), bad + 2);
  EXPECT_EQ(Engine->Tag("S", "Net")->GetValue().AsInt64(), 1);
  size_t asked = 0;
  for (size_t i = from; i < Requests().size(); ++i) asked += Requests()[i].rfind("01 08 05 00", 0) == 0;
  EXPECT_EQ(asked, 2u);
}

// ---------------------------------------------------------------- silence

// A meter silent from the start: the test goes out once and "trycount" times again, then every
// block fails with 24; the next test waits "trydelay".
TEST_F(SetPath, ASilentMeterFailsEveryBlockAfterTheTestsTries) {
  TSetDevice device;
  device.TryCount = 3;
  device.TryDelay = 1500;
  Silent = true;
  Start(CatalogueTag("Clock", kClock) + CatalogueTag("Net", kNetAddress), device);
  ASSERT_TRUE(Shows("Clock", QualityCommFailure));
  EXPECT_TRUE(Shows("Net", QualityCommFailure));
  EXPECT_FALSE(Flag("Connected"));
  ASSERT_TRUE(WaitSeen(5));
  const std::vector<TExchange> list = Exchanges();
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Hex(list[i].Request), "01 00 00 20") << i;
  // The tries follow at once; the next test waits.
  EXPECT_LT(list[3].At - list[0].At, std::chrono::milliseconds(1400));
  EXPECT_GE(list[4].At - list[3].At, std::chrono::milliseconds(500));
  EXPECT_GE(list[4].At - list[0].At, std::chrono::milliseconds(1400));
  EXPECT_EQ(Counter("ReceivedPackets"), 0);
  EXPECT_GE(Counter("SentPackets"), 4);
}

// In polling a silent block fails alone after its tries and the next block goes out at once.
TEST_F(SetPath, ASilentBlockFailsAloneAndTheNextFollows) {
  TSetDevice device;
  device.TryCount = 2;
  device.TryDelay = 5000;
  Start(CatalogueTag("Clock", kClock) + CatalogueTag("Net", kNetAddress), device);
  ASSERT_TRUE(Shows("Clock", QualityGood));
  ASSERT_TRUE(Shows("Net", QualityGood));
  const size_t from = Exchanges().size();
  Peer->SetFault(TFault::Silent, 0, 0, [](std::string_view R) { return R.size() > 1 && R[1] == 0x09; });
  ASSERT_TRUE(Shows("Clock", QualityCommFailure));
  EXPECT_TRUE(Log->WaitFor("Устройство \"S\": Не отвечает.", 1, 5000));
  EXPECT_TRUE(Shows("Net", QualityGood));
  // The first unanswered clock request, its two retries, then the next block.
  std::vector<TExchange> list;
  size_t first = 0;
  ASSERT_TRUE(Eventually([&] {
    list = Exchanges();
    for (first = from; first < list.size(); ++first)
      if (list[first].Request[1] == 0x09 && list[first].Sent.empty()) break;
    return first + 3 < list.size();
  }));
  for (size_t i = first; i < first + 3; ++i) EXPECT_EQ(Hex(list[i].Request).substr(0, 5), "01 09") << i;
  EXPECT_EQ(Hex(list[first + 3].Request).substr(0, 5), "01 08");
  EXPECT_TRUE(Flag("SessionOpened"));
  // The failed block waits "trydelay" before it is asked again.
  Peer->SetFault(TFault::None);
  ASSERT_TRUE(Shows("Clock", QualityGood));
  const std::vector<TExchange> later = Exchanges();
  size_t next = first + 3;
  while (next < later.size() && later[next].Request[1] != 0x09) ++next;
  ASSERT_LT(next, later.size());
  EXPECT_GE(later[next].At - later[first + 2].At, std::chrono::milliseconds(3000));
}

// ---------------------------------------------------------------- Enable and the line

// Enable off: nothing more is asked, the data turn uncertain and both links read down.
// Off for longer than "testperiod", the session is closed and opened again once back on.
TEST_F(SetPath, EnableOffTakesTheMeterOffline) {
  TSetDevice device;
  device.TestPeriod = 500;
  Start(CatalogueTag("Clock", kClock, 5, 60000), device);
  ASSERT_TRUE(Shows("Clock", QualityGood));
  System("Enable")->SetWriteValue(Value(false));
  ASSERT_TRUE(Shows("Clock", 64));
  EXPECT_TRUE(Eventually([&] { return !Flag("Connected") && !Flag("MainConnected"); }));
  EXPECT_TRUE(Log->WaitFor("Устройство \"S\": Не отвечает.", 1, 5000));
  EXPECT_TRUE(Eventually([&] { return !Flag("SessionOpened"); }));
  const size_t off = Seen();
  System("Enable")->SetWriteValue(Value(true));
  EXPECT_TRUE(Shows("Clock", QualityGood));
  const std::vector<std::string> list = Requests();
  ASSERT_GE(list.size(), off + 3);
  EXPECT_EQ(list[off], "01 00 00 20");
  EXPECT_EQ(list[off + 1].substr(0, 5), "01 01");
  EXPECT_EQ(list[off + 2].substr(0, 8), "01 09 00");
}

// A lost line: not connected (8) and the session closed; the line back, polling again.
TEST_F(SetPath, ALostLineGivesNotConnectedAndClosesTheSession) {
  Start(CatalogueTag("Clock", kClock));
  ASSERT_TRUE(Shows("Clock", QualityGood));
  Peer->Drop();
  ASSERT_TRUE(Shows("Clock", QualityNotConnected));
  // The step marks the tags first, then the link and the session.
  for (const char* flag : {"Connected", "MainConnected", "SessionOpened"})
    EXPECT_TRUE(Eventually([&] { return !Flag(flag); })) << flag;
  Peer->Restore();
  EXPECT_TRUE(Shows("Clock", QualityGood));
}

// The reserve line is probed with the test frame; a silent main line moves polling there
// without failing the data.
TEST_F(SetPath, TheReserveLineIsProbedWithTheTestAndTakesOverASilentMainLine) {
  Reserve = true;
  TSetDevice device;
  device.TryCount = 1;
  Start(CatalogueTag("Clock", kClock), device);
  ASSERT_TRUE(Shows("Clock", QualityGood));
  ASSERT_TRUE(ReservePeer->WaitRequests(1));
  EXPECT_EQ(Hex(ReservePeer->Requests().front()), "01 00 00 20");
  ASSERT_TRUE(Eventually([&] { return Flag("ResConnected"); }));
  // The next probe waits a minute, however often the main line polls.
  const size_t polled = Seen();
  ASSERT_TRUE(WaitSeen(polled + 10));
  EXPECT_EQ(ReservePeer->RequestCount(), 1u);
  Engine->JumpClock(60000);
  ASSERT_TRUE(ReservePeer->WaitRequests(2));
  EXPECT_EQ(Hex(ReservePeer->Requests()[1]), "01 00 00 20");
  Peer->SetFault(TFault::Silent);
  ASSERT_TRUE(Log->WaitFor("Смена канала связи", 1, 10000));
  EXPECT_TRUE(Eventually([&] { return Counter("CurrChannel") == 2; }));
  EXPECT_EQ(Log->Count("Устройство \"S\": Не отвечает."), 0);
  EXPECT_EQ(Engine->Tag("S", "Clock")->GetQuality(), QualityGood);
  const size_t now = ReservePeer->RequestCount();
  ASSERT_TRUE(ReservePeer->WaitRequests(now + 3));
  EXPECT_TRUE(Shows("Clock", QualityGood));
}

// The device's own tags besides the base ones.
TEST_F(SetPath, SystemTagsOfTheMeter) {
  Start(CatalogueTag("Clock", kClock));
  for (const char* name : {"SessionOpened", "Fix", "FixTime", "Second", "Minute", "Hour", "Correct", "Status", "Auto",
                           "ID", "Enable", "Connected", "MainConnected", "ResConnected", "CurrChannel"})
    EXPECT_NE(System(name), nullptr) << name;
  EXPECT_EQ(System("ID")->GetValue().AsInt64(), 1);
  EXPECT_EQ(System("ID")->GetValue().VarType(), varLongWord);
  for (const char* name : {"SessionOpened", "Fix", "Correct", "Auto"})
    EXPECT_EQ(System(name)->GetValue().VarType(), varBoolean) << name;
  for (const char* name : {"Second", "Minute", "Hour"})
    EXPECT_EQ(System(name)->GetValue().VarType(), varByte) << name;
  // A meter row takes no write: nothing but reads goes out, and the tag keeps its value.
  ASSERT_TRUE(Shows("Clock", QualityGood));
  auto task = Engine->Write("S", "Clock", Value(1.0));
  const size_t now = Seen();
  ASSERT_TRUE(WaitSeen(now + 5));
  for (const std::string& r : Requests())
    EXPECT_TRUE(r.substr(3, 2) == "00" || r.substr(3, 2) == "01" || r.substr(3, 2) == "09") << r;
  // The client is told at once rather than left waiting for a line loss.
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_NE(task->GetWriteTask(0).Error, S_OK);
}

// ---------------------------------------------------------------- commands

TEST_F(SetPath, FixAndClockCorrection) {
  // Long periods: after the first reads only the commands go out, so the status the meter is
  // told to give meets the correction.
  Start(CatalogueTag("Clock", kClock, 5, 600000) +
        CatalogueTag("FixTime", "Фиксированные значения.Время фиксации параметров", 7, 600000));
  ASSERT_TRUE(Shows("Clock", QualityGood));
  System("Fix")->SetWriteValue(Value(true));
  EXPECT_TRUE(Log->WaitFor("Устройство \"S\": Запуск процедуры фиксации данных.", 1, 5000));
  EXPECT_TRUE(Sent("01 03 08 55 AA 33 CC CF 7B"));
  EXPECT_TRUE(Eventually([&] { return !System("FixTime")->GetValue().IsNull() && !Flag("Fix"); }));
  EXPECT_TRUE(Shows("FixTime", QualityGood));
  // "Fix" written false starts nothing (counted once the correction below went out).
  System("Fix")->SetWriteValue(Value(false));

  // Out-of-range values are not taken.
  System("Second")->SetWriteValue(Value(uint8_t{30}));
  System("Minute")->SetWriteValue(Value(uint8_t{15}));
  System("Hour")->SetWriteValue(Value(uint8_t{12}));
  ASSERT_TRUE(Eventually([&] { return System("Hour")->GetValue().AsInt64() == 12; }));
  System("Second")->SetWriteValue(Value(uint8_t{60}));
  System("Hour")->SetWriteValue(Value(uint8_t{24}));
  System("Correct")->SetWriteValue(Value(true));
  EXPECT_TRUE(Sent("01 03 0D 30 15 12 C9 F4")) << ::testing::PrintToString(Requests());
  const std::string done = "Устройство \"S\": Успешно выполнена операция коррекции времени.";
  ASSERT_TRUE(Log->WaitFor(done, 1, 5000));
  EXPECT_TRUE(Eventually([&] { return System("Status")->GetValue().AsString() == done; }));
  EXPECT_FALSE(Flag("Correct"));
  int fixes = 0;
  for (const std::string& r : Requests()) fixes += r.rfind("01 03 08", 0) == 0;
  EXPECT_EQ(fixes, 1);

  // Already corrected today: the status line stays in "Status". Only the correction (a write,
  // function 3) takes the refusal, whatever else goes out on a busy machine.
  Meter->ForceStatus(4, 1, 0x03);
  System("Correct")->SetWriteValue(Value(true));
  const std::string refused = "Устройство \"S\": Часы уже корректировались.";
  ASSERT_TRUE(Log->WaitFor(refused, 1, 5000));
  EXPECT_TRUE(Eventually([&] { return System("Status")->GetValue().AsString() == refused; }));

  // A correction that gets no answer leaves the start text in "Status", logged also without
  // the device's name.
  Peer->SetFault(TFault::Silent, 0, 0, [](std::string_view R) { return R.size() > 2 && R[1] == 0x03; });
  System("Correct")->SetWriteValue(Value(true));
  ASSERT_TRUE(Log->WaitFor("Устройство \"S\": Запуск процедуры корректировки времени.", 3, 5000));
  ASSERT_TRUE(Log->WaitFor("Устройство \"S\": Не отвечает.", 1, 5000));
  EXPECT_EQ(System("Status")->GetValue().AsString(), "Запуск процедуры корректировки времени");
  int bare = 0;
  for (const std::string& line : Log->Lines())
    bare += line.find("Запуск процедуры корректировки времени") != std::string::npos &&
            line.find("Устройство") == std::string::npos;
  EXPECT_EQ(bare, 3) << ::testing::PrintToString(Log->Lines());
}

// "ID" 0 takes an answer from any address.
TEST_F(SetPath, IdZeroTakesAnyAnswer) {
  TSetDevice device;
  device.Id = 0;
  Start(CatalogueTag("Clock", kClock), device, 5);
  ASSERT_TRUE(Shows("Clock", QualityGood));
  EXPECT_EQ(Requests().front(), Framed(std::string(2, '\0')));
  EXPECT_EQ(Log->Count("другим номером"), 0);
}

// "ID" written: the requests go to the new address and its answers are taken.
TEST_F(SetPath, TheIdTagMovesTheRequestsAndTheAnswersAddress) {
  Start(CatalogueTag("Clock", kClock), {}, 7);
  ASSERT_TRUE(WaitSeen(2));
  EXPECT_FALSE(Flag("Connected"));
  System("ID")->SetWriteValue(Value(uint32_t{7}));
  ASSERT_TRUE(Shows("Clock", QualityGood));
  EXPECT_EQ(Requests().back().substr(0, 2), "07");
  EXPECT_EQ(Log->Count("другим номером"), 0);
}

}  // namespace
}  // namespace zorvu::conformance
