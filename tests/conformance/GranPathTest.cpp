// The Gran СС-301's user path in the engine against the meter simulator on loopback TCP: a
// client's write to "ID" moves only the address the answers must carry (the requests keep
// the configured one), and the line-voltage rows are read with the phase-voltage request
// from firmware 6.0 on, left out of polling and reported before it; the constants, the
// start-up blocks when silent or re-read, answers to another command or code, a clock
// request without an answer, a write to a read-only row, a closed line.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "Meters2Sim.h"
#include "PathRig.h"

namespace zorvu::conformance {
namespace {

using sim::TGranMeter;
using sim::TSimPeer;

std::string GranTag(const std::string& AName, const std::string& AParam, const char* AType = "4") {
  return "<tag name=\"" + AName + "\" type=\"" + AType + "\" group=\"G\" access=\"1\" period=\"200\" rperiod=\"200\" intname=\"" +
         AParam + "\"/>";
}

// A constant's tag as the editor makes it from its row: read once per start.
std::string ConstantTag(const std::string& AName, const std::string& AParam, const char* AType) {
  std::string tag = GranTag(AName, "Константы." + AParam, AType);
  return tag.insert(tag.size() - 2, " pollonce=\"true\"");
}

class GranPath : public TPathRig {
 protected:
  void Start(const std::string& AVersion) {
    Start(AVersion,
          GranTag("A", "Мгновенные значения.Напряжение фаза A") + GranTag("AB", "Мгновенные значения.Напряжение AB") +
              GranTag("CA", "Мгновенные значения.Напряжение CA"));
  }
  void Start(const std::string& AVersion, const std::string& ATags, int ATryCount = 0, int ATryDelay = 200,
             sim::TFault AFault = sim::TFault::None) {
    Meter = std::make_shared<TGranMeter>(true);
    Meter->SetVersion(AVersion);
    Peer = TSimPeer::OnTcp(Meter);
    Peer->SetFault(AFault);
    StartEngine(OneDeviceXml(TcpLineXml("Gran line", Peer->Port()),
                             "<device type=\"gran301\" name=\"Gran\" channel=\"Gran line\" id=\"1\" trycount=\"" +
                                 std::to_string(ATryCount) + "\" trydelay=\"" + std::to_string(ATryDelay) + "\">",
                             ATags));
  }
  bool Shows(const std::string& ATag, uint16_t AQuality) const { return TPathRig::Shows("Gran", ATag, AQuality); }
  // The requests so far of a command and code.
  size_t Sent(uint8_t ACommand, uint8_t ACode) const {
    const std::vector<std::string> requests = Peer->Requests();
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [&](const std::string& R) {
      return R.size() > 2 && static_cast<uint8_t>(R[1]) == ACommand && static_cast<uint8_t>(R[2]) == ACode;
    }));
  }

  std::shared_ptr<TGranMeter> Meter;
};

TEST_F(GranPath, TheIdTagMovesOnlyTheAddressAnswersMustCarry) {
  Start("3.24");
  IdWriteMovesTheAnswersAddress("Gran", "A");
  if (HasFatalFailure()) return;
  EXPECT_FLOAT_EQ(static_cast<float>(Engine->Tag("Gran", "A")->GetValue().AsDouble()), 230.5f);
  const std::vector<std::string> requests = Peer->Requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const std::string& R) { return R[0] != 1; }), 0);
}

// The line-voltage rows: from firmware 6.0 they show the phase voltages of the phase-voltage
// request; before it their block is left out of polling and reported.
TEST_F(GranPath, TheLineVoltageRowsFollowTheFirmware) {
  struct TCase {
    const char* Version;
    bool Polled;
  } cases[] = {{"6.00", true}, {"5.00", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Version);
    Start(c.Version);
    ASSERT_TRUE(Shows("A", 192));
    TTag* ab = Engine->Tag("Gran", "AB");
    TTag* ca = Engine->Tag("Gran", "CA");
    if (c.Polled) {
      ASSERT_TRUE(Shows("AB", 192) && Shows("CA", 192)) << ab->GetQuality() << " " << ca->GetQuality();
      EXPECT_FLOAT_EQ(static_cast<float>(ab->GetValue().AsDouble()), 230.5f);
      EXPECT_FLOAT_EQ(static_cast<float>(ca->GetValue().AsDouble()), 231.0f);
    } else {
      EXPECT_TRUE(Log->WaitFor("т.к. требуется версия ПО не ниже 6.00, текущая версия: 5.00.", 1, 10000));
      EXPECT_EQ(Log->Count("Устройство \"Gran\": " + ab->FullName() + ";"), 1);
      EXPECT_EQ(Log->Count("Устройство \"Gran\": " + ca->FullName() + ";"), 1);
      EXPECT_EQ(ab->GetQuality(), 64);
      EXPECT_EQ(ca->GetQuality(), 64);
    }
    // Both blocks send the phase-voltage request and no other.
    const std::string phase = sim::GranFrame(std::string("\x01\x04\x0A\x00\x00\x00", 6));
    const std::vector<std::string> requests = Peer->Requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [&](const std::string& R) { return R[1] == 4 && R != phase; }),
              0);
    TearDown();
  }
}

// The constants are read once after the start, whatever their tags' period, and decoded by
// their rows: texts up to the zero byte, the port settings byte by byte; the year of the
// clock block.
TEST_F(GranPath, TheConstantsAreReadOnceAndDecodedByTheirRows) {
  Start("3.24", GranTag("A", "Мгновенные значения.Напряжение фаза A") + ConstantTag("Type", "Тип прибора", "8") +
                    ConstantTag("Serial", "Заводской номер", "8") +
                    ConstantTag("User", "Идентификатор пользователя", "8") + ConstantTag("Baud", "Скорость порта", "18") +
                    ConstantTag("Parity", "Паритет", "17") + ConstantTag("Stop", "N стоп", "17") +
                    GranTag("Year", "Дата и время.Год", "18"));
  for (const char* tag : {"Type", "Serial", "User", "Baud", "Parity", "Stop", "Year"})
    ASSERT_TRUE(Shows(tag, 192)) << tag;
  EXPECT_EQ(Engine->Tag("Gran", "Type")->GetValue().AsString(), "CC-301");
  EXPECT_EQ(Engine->Tag("Gran", "Serial")->GetValue().AsString(), "0012345678");
  EXPECT_EQ(Engine->Tag("Gran", "User")->GetValue().AsString(), "user7");
  EXPECT_EQ(Engine->Tag("Gran", "Baud")->GetValue().AsInt64(), 9600);
  EXPECT_EQ(Engine->Tag("Gran", "Parity")->GetValue().AsInt64(), 2);
  EXPECT_EQ(Engine->Tag("Gran", "Stop")->GetValue().AsInt64(), 1);
  // The meter's clock is the computer's: its year byte plus 2000.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(Engine->Tag("Gran", "Year")->GetValue().AsInt64(), local.tm_year + 1900);
  // Several periods of the voltage later, each constant block went out once.
  ASSERT_TRUE(Eventually([&] { return Sent(4, 10) >= 6; }, std::chrono::seconds(10)));
  for (uint8_t code : {17, 18, 22, 23}) EXPECT_EQ(Sent(3, code), 1u) << int(code);
  EXPECT_EQ(Sent(3, 20), 1u);
}

// An answer to another command or parameter is refused with quality 12 and asked again by the
// try count; after the last try the tag keeps its value and quality, the device stays
// connected and the other blocks go on being polled.
TEST_F(GranPath, AnAnswerToAnotherCommandOrCodeKeepsTheTagAndTheLink) {
  struct TCase {
    uint8_t Byte;
    const char* Text;
  } cases[] = {{1, "Несовпадение кодов команды в запросе и ответе!"},
               {2, "Несовпадение кодов параметров в запросе и ответе!"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    Start("3.24",
          GranTag("A", "Мгновенные значения.Напряжение фаза A") + GranTag("F", "Мгновенные значения.Частота"), 1);
    ASSERT_TRUE(Shows("A", 192) && Shows("F", 192));
    TTag* connected = Engine->SystemTag("Gran", "Connected");
    ASSERT_NE(connected, nullptr);
    Meter->SetMismatch(10, c.Byte);
    const size_t sent = Sent(4, 10), frequency = Sent(4, 13);
    ASSERT_TRUE(Log->WaitFor(c.Text, 4, 10000));
    ASSERT_TRUE(Eventually([&] { return Sent(4, 13) >= frequency + 4; }, std::chrono::seconds(10)));
    EXPECT_EQ(Engine->Tag("Gran", "A")->GetQuality(), 192);
    EXPECT_FLOAT_EQ(static_cast<float>(Engine->Tag("Gran", "A")->GetValue().AsDouble()), 230.5f);
    EXPECT_EQ(Engine->Tag("Gran", "F")->GetQuality(), 192);
    EXPECT_TRUE(connected->GetValue().AsBoolean());
    EXPECT_EQ(Log->Count("Не отвечает"), 0);
    EXPECT_GE(Sent(4, 10), sent + 4);
    TearDown();
  }
}

// A start-up block without an answer holds the meter in its step: nothing but the version
// request goes out, its tries and then again once its try delay has passed.
TEST_F(GranPath, ASilentStartUpBlockHoldsTheMeterAtIt) {
  Start("3.24", GranTag("A", "Мгновенные значения.Напряжение фаза A"), 1, 300, sim::TFault::Silent);
  ASSERT_TRUE(Peer->WaitRequests(6, std::chrono::seconds(15)));
  EXPECT_EQ(Sent(3, 20), Peer->RequestCount());
  EXPECT_TRUE(Shows("A", 24));
  Peer->SetFault(sim::TFault::None);
  ASSERT_TRUE(Shows("A", 192));
  // Back in order: the version, Kpr, KU, KI before the voltage.
  std::vector<std::string> requests = Peer->Requests();
  std::vector<int> codes;
  for (const std::string& R : requests) codes.push_back(static_cast<uint8_t>(R[2]));
  const auto first = std::find(codes.begin(), codes.end(), 24);
  ASSERT_NE(first, codes.end());
  EXPECT_EQ(std::vector<int>(first - 1, first + 4), (std::vector<int>{20, 24, 51, 50, 10}));
}

// A version tag read by its period takes the start-up over again: Kpr, KU and KI follow
// every later version request before anything else.
TEST_F(GranPath, AVersionReadByItsPeriodIsFollowedByKprKuKi) {
  Start("3.24", GranTag("V", "Константы.Версия ПО", "8") + GranTag("A", "Мгновенные значения.Напряжение фаза A"));
  ASSERT_TRUE(Eventually([&] { return Sent(3, 20) >= 3; }, std::chrono::seconds(10)));
  ASSERT_TRUE(Eventually([&] { return Sent(3, 50) >= 3; }, std::chrono::seconds(10)));
  EXPECT_EQ(Engine->Tag("Gran", "V")->GetValue().AsString(), "3.24");
  const std::vector<std::string> requests = Peer->Requests();
  for (size_t i = 0; i + 3 < requests.size(); ++i) {
    if (static_cast<uint8_t>(requests[i][2]) != 20) continue;
    EXPECT_EQ((std::vector<int>{requests[i + 1][2], requests[i + 2][2], requests[i + 3][2]}),
              (std::vector<int>{24, 51, 50}))
        << "after version request " << i;
  }
}

// A clock request without an answer is tried by the try count; after the last try the
// command returns to 0 with no status text, and the request is not sent again.
TEST_F(GranPath, AnUnansweredSynchroniseEndsTheCommand) {
  Start("3.24", GranTag("A", "Мгновенные значения.Напряжение фаза A"), 1);
  ASSERT_TRUE(Shows("A", 192));
  Peer->SetFault(sim::TFault::Silent, 0, 0, [](std::string_view R) { return R.size() > 1 && R[1] == 0x10; });
  TTag* command = Engine->SystemTag("Gran", "CorrectCmd");
  TTag* status = Engine->SystemTag("Gran", "Status");
  ASSERT_TRUE(command && status);
  command->SetWriteValue(Value(uint8_t{2}));
  ASSERT_TRUE(Eventually([&] { return Sent(0x10, 0x20) >= 2; }));
  EXPECT_TRUE(Eventually([&] { return command->GetValue().AsInt64() == 0; }));
  // Polling goes on and the clock request stays away.
  const size_t mark = Peer->RequestCount();
  ASSERT_TRUE(Eventually([&] { return Sent(4, 10) >= 3 && Peer->RequestCount() >= mark + 6; },
                         std::chrono::seconds(10)));
  EXPECT_EQ(Sent(0x10, 0x20), 2u);
  EXPECT_EQ(status->GetValue().AsString(), "");
}

// Every catalogue row is read-only: a client's write fails and nothing but reads go out.
TEST_F(GranPath, AWriteToACatalogueTagFailsAndSendsNothing) {
  Start("3.24", GranTag("A", "Мгновенные значения.Напряжение фаза A"));
  ASSERT_TRUE(Shows("A", 192));
  const size_t mark = Peer->RequestCount();
  auto task = Engine->Write("Gran", "A", Value(1.0f));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }, std::chrono::seconds(5)));
  EXPECT_NE(task->GetWriteTask(0).Error, S_OK);
  ASSERT_TRUE(Eventually([&] { return Peer->RequestCount() >= mark + 4; }));
  const std::vector<std::string> requests = Peer->Requests();
  for (size_t i = mark; i < requests.size(); ++i) EXPECT_EQ(requests[i][1], 4) << i;
  EXPECT_FLOAT_EQ(static_cast<float>(Engine->Tag("Gran", "A")->GetValue().AsDouble()), 230.5f);
}

// A line that closes after the meter was read: its tags show 8, "Connected" goes false, and
// once the line is back the meter starts over with the version, Kpr, KU and KI.
TEST_F(GranPath, AClosedLineStartsTheMeterOver) {
  Start("3.24", GranTag("A", "Мгновенные значения.Напряжение фаза A"));
  ASSERT_TRUE(Shows("A", 192));
  TTag* connected = Engine->SystemTag("Gran", "Connected");
  ASSERT_NE(connected, nullptr);
  Peer->Drop();
  EXPECT_TRUE(Shows("A", 8));
  EXPECT_TRUE(Eventually([&] { return !connected->GetValue().AsBoolean(); }));
  const size_t mark = Peer->RequestCount();
  Peer->Restore();
  ASSERT_TRUE(Eventually([&] { return Peer->RequestCount() >= mark + 5; }, std::chrono::seconds(15)));
  const std::vector<std::string> requests = Peer->Requests();
  std::vector<int> codes;
  for (size_t i = mark; i < mark + 5; ++i) codes.push_back(static_cast<uint8_t>(requests[i][2]));
  EXPECT_EQ(codes, (std::vector<int>{20, 24, 51, 50, 10}));
  EXPECT_TRUE(Shows("A", 192));
}

}  // namespace
}  // namespace zorvu::conformance
