// The TRM138 in the engine against the OWEN simulator on a pseudo-terminal: answers whose
// data count does not match the data they carry. The length is judged on the packet as
// received, in characters: an answer a few data bytes short of its count still passes and
// is decoded from what it carries; one too short for its count is refused and the log says
// the packet's length.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ConformanceRig.h"
#include "OwenSim.h"
#include "PathRig.h"
#include "TelevacSim.h"
#include "SimPeer.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu::conformance {
namespace {

struct TOwenLengthCase {
  int Carried, Claimed;
  uint16_t Quality;
  const char* Logged;  // empty: no length message
};

TEST(OwenPath, TheAnswerLengthIsJudgedOnThePacketReceived) {
  const TOwenLengthCase cases[] = {
      // 4 data bytes of an input, 6 claimed: 22 characters hold 6 + 4.
      {4, 6, 192, ""},
      // No data, 15 claimed: 14 characters do not hold 15 + 4.
      {0, 15, 12, "Несоответствие длины принятого пакета, ожидается 15, принято 14 байт"},
      // Two data bytes are no single: no value.
      {2, 2, 64, ""},
  };
  for (const TOwenLengthCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Carried) + " of " + std::to_string(c.Claimed));
    auto meter = std::make_shared<sim::TOwenTrm138>(16);
    meter->SetInput(0, 21.5f);
    meter->SetDataCount(c.Carried, c.Claimed);
    auto peer = sim::TSimPeer::OnPty(meter);
    TEngine engine(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels><channel type=\"serial\" name=\"Line\" port=\"" +
            peer->Path() +
            "\" baud=\"9600\" timeout=\"300\" interval=\"20\"/></channels><groups/><devices>"
            "<device type=\"trm138\" name=\"Trm\" channel=\"Line\" id=\"16\" trycount=\"0\" trydelay=\"100\">"
            "<groups><group name=\"G\"/></groups><tags><tag name=\"In1\" type=\"4\" group=\"G\" access=\"1\" "
            "intname=\"Состояния входов.Вход 1\" period=\"100\" rperiod=\"100\"/></tags></device></devices></root>\n",
        nullptr);
    test::TLogCapture log;
    engine.Start();
    TTag* input = engine.Tag("Trm", "In1");
    ASSERT_NE(input, nullptr);
    const bool shown = Eventually([&] { return input->GetQuality() == c.Quality; });
    EXPECT_TRUE(shown) << input->GetQuality();
    if (shown && c.Quality == 192) {
      EXPECT_DOUBLE_EQ(input->GetValue().AsDouble(), 21.5);
    }
    if (*c.Logged)
      EXPECT_TRUE(log.WaitFor(c.Logged)) << ::testing::PrintToString(log.Lines());
    else
      EXPECT_EQ(log.Count("Несоответствие длины"), 0) << ::testing::PrintToString(log.Lines());
    engine.Stop();
  }
}

}  // namespace
}  // namespace zorvu::conformance

// ---------------------------------------------------------------- TRM138 on the wire

namespace zorvu::conformance {
namespace {

std::string SerialLine(const std::string& APath) {
  return "<channel type=\"serial\" name=\"Line\" port=\"" + APath +
         "\" baud=\"9600\" timeout=\"300\" interval=\"20\"/>";
}

std::string Tag(const std::string& AName, int AType, int AAccess, const std::string& AParam) {
  return "<tag name=\"" + AName + "\" type=\"" + std::to_string(AType) + "\" group=\"G\" access=\"" +
         std::to_string(AAccess) + "\" intname=\"" + AParam + "\" period=\"100\" rperiod=\"100\"/>";
}

class OwenWire : public TPathRig {
 protected:
  // AArm sets the meter up before the first request can go out.
  void Start(uint16_t AId, const std::string& ATags, int ATryCount = 3, const std::string& AExtra = "",
             const std::function<void(sim::TOwenTrm138&)>& AArm = nullptr) {
    Meter = std::make_shared<sim::TOwenTrm138>(AId);
    Meter->SetInput(0, 25.5f);
    if (AArm) AArm(*Meter);
    Peer = sim::TSimPeer::OnPty(Meter);
    StartEngine(OneDeviceXml(SerialLine(Peer->Path()),
                             "<device type=\"trm138\" name=\"Trm\" channel=\"Line\" id=\"" + std::to_string(AId) +
                                 "\" trycount=\"" + std::to_string(ATryCount) + "\" trydelay=\"100\"" + AExtra + ">",
                             ATags));
  }
  std::shared_ptr<sim::TOwenTrm138> Meter;
};

struct TOwenRequestCase {
  uint16_t Id;
  const char* Extra;
  const char* Param;
  int Type;
  std::string Wire;    // the first request
  const char* Shown;   // the value's text once answered; empty: not answered
};

TEST_F(OwenWire, EachParameterIsReadByItsOwnFrameAtItsAddress) {
  using sim::TOwenTrm138;
  const TOwenRequestCase cases[] = {
      {16, "", "Состояния входов.Вход 1", 4, "#GIHGONOKJGQL\r", "25.5"},
      {16, " addrsize=\"8\"", "Состояния входов.Вход 1", 4, "#HGHGONOKVKHN\r", ""},
      {16, " addrsize=\"9\"", "Состояния входов.Вход 1", 4, "#GIHGONOKJGQL\r", "25.5"},
      {1, "", "Состояния входов.Вход 1", 4, "#GGJGONOKIHTJ\r", "25.5"},
      {1, "", "Состояния входов.Вход 2", 4, TOwenTrm138::Packet({0x00, 0x50, 0x87, 0x84}), "0"},
      {1, "", "Общие.Название прибора", 8, TOwenTrm138::Packet({0x00, 0x30, 0xD6, 0x81}), "ТРМ138"},
      {1, "", "Общие.Версия", 8, TOwenTrm138::Packet({0x00, 0x30, 0x2D, 0x5B}), "V1.09"},
      {1, "", "Общие.Код ошибки", 3, TOwenTrm138::Packet({0x00, 0x30, 0x02, 0x33}), "0"},
      {1, "", "Состояния выходов.Выход 1", 11, TOwenTrm138::Packet({0x00, 0x30, 0xBE, 0xAD}), "False"},
  };
  for (const TOwenRequestCase& c : cases) {
    SCOPED_TRACE(std::string(c.Param) + c.Extra + " id " + std::to_string(c.Id));
    Start(c.Id, Tag("T", c.Type, 1, c.Param), 3, c.Extra);
    ASSERT_TRUE(Peer->WaitRequests(1));
    EXPECT_EQ(Peer->Requests().front(), c.Wire);
    if (*c.Shown) {
      TTag* tag = Engine->Tag("Trm", "T");
      EXPECT_TRUE(Shows("Trm", "T", 192)) << tag->GetQuality();
      EXPECT_EQ(VarToStr(tag->GetValue()), c.Shown);
    }
    TearDown();
  }
}

// A network error answer (another hash) is asked once more; a second one says the device's
// error, fails the block with 28 and leaves it unpolled. With no tries it is polled on.
TEST_F(OwenWire, ANetworkErrorAnswerTwiceStopsTheParameter) {
  for (int tryCount : {3, 0}) {
    SCOPED_TRACE("trycount " + std::to_string(tryCount));
    // Armed before the start: a first request answered well would be one more on the wire.
    Start(16, Tag("In1", 4, 1, "Состояния входов.Вход 1"), tryCount, "",
          [](sim::TOwenTrm138& AMeter) { AMeter.SetNetError(40); });
    ASSERT_TRUE(Shows("Trm", "In1", 28));
    if (tryCount > 0) {
      EXPECT_TRUE(Log->WaitFor("Несовпадение хэш суммы параметра в отправленном и принятом пакетах. Ошибка: "
                               "Не найден дескриптор"))
          << ::testing::PrintToString(Log->Lines());
      // Ten try delays: nothing more is sent.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      EXPECT_EQ(Peer->RequestCount(), 2u);
      EXPECT_TRUE(TDevice::TagBool(Engine->SystemTag("Trm", "Connected")));
    } else {
      EXPECT_TRUE(Peer->WaitRequests(4));
    }
    TearDown();
  }
}

struct TOwenFaultCase {
  sim::TFault Fault;
  uint16_t Quality;
  bool Connected;
  const char* Logged;
};

TEST_F(OwenWire, RefusedAnswersGiveTheirQualityAndText) {
  const TOwenFaultCase cases[] = {
      {sim::TFault::Foreign, 12, true, "Несовпадение адресов устройства в отправленном и принятом пакетах"},
      {sim::TFault::BadCheck, 24, false, "Несовпадение контрольной суммы"},
      {sim::TFault::Truncate, 24, false, "Неверная длина пакета; 11 байт"},
      {sim::TFault::Junk, 24, false, "Неверная длина пакета; 7 байт"},
  };
  for (const TOwenFaultCase& c : cases) {
    SCOPED_TRACE(sim::FaultName(c.Fault));
    Start(16, Tag("In1", 4, 1, "Состояния входов.Вход 1"), 0);
    ASSERT_TRUE(Shows("Trm", "In1", 192));
    Peer->SetFault(c.Fault);
    EXPECT_TRUE(Shows("Trm", "In1", c.Quality)) << Engine->Tag("Trm", "In1")->GetQuality();
    EXPECT_TRUE(Log->WaitFor(c.Logged)) << ::testing::PrintToString(Log->Lines());
    TTag* connected = Engine->SystemTag("Trm", "Connected");
    EXPECT_TRUE(Eventually([&] { return TDevice::TagBool(connected) == c.Connected; }));
    TearDown();
  }
}

TEST_F(OwenWire, AnOutputWriteIsOneFrameAndItsAnswerSetsTheTag) {
  Start(16, Tag("Out1", 11, 0, "Состояния выходов.Выход 1") + Tag("In1", 4, 0, "Состояния входов.Вход 1"));
  ASSERT_TRUE(Shows("Trm", "Out1", 192));
  auto task = Engine->Write("Trm", "Out1", Value(true));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_TRUE(Meter->Output(0));
  const auto requests = Peer->Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "#GIGHRUQTGHTIOJ\r"), 1);
  EXPECT_TRUE(Eventually([&] { return TDevice::TagBool(Engine->Tag("Trm", "Out1")); }));
  // An input is not written: nothing goes out for it and the client hears so.
  const size_t before = Peer->RequestCount();
  auto refused = Engine->Write("Trm", "In1", Value(3.0f));
  ASSERT_TRUE(Eventually([&] { return refused->Ready(); }));
  EXPECT_NE(refused->GetWriteTask(0).Error, S_OK);
  // Polling goes on with reads only (a read's data count is 0: "G").
  ASSERT_TRUE(Peer->WaitRequests(before + 3));
  const auto later = Peer->Requests();
  for (size_t i = before; i < later.size(); ++i) EXPECT_EQ(later[i][4], 'G') << later[i];
}

// "ID" written moves the request's address and the address the answer must come from: 17 is
// the meter's second input, a good answer of its own.
TEST_F(OwenWire, AnIdWriteMovesTheRequestAndTheAnswerExpected) {
  Start(16, Tag("In1", 4, 1, "Состояния входов.Вход 1"));
  Meter->SetInput(1, 7.5f);
  ASSERT_TRUE(Shows("Trm", "In1", 192));
  TTag* id = Engine->SystemTag("Trm", "ID");
  ASSERT_NE(id, nullptr);
  id->SetWriteValue(Value(uint16_t{17}));
  TTag* input = Engine->Tag("Trm", "In1");
  EXPECT_TRUE(Eventually([&] { return input->GetValue().AsDouble() == 7.5 && input->GetQuality() == 192; }));
  EXPECT_EQ(Peer->Requests().back(), sim::TOwenTrm138::Packet({0x02, 0x30, 0x87, 0x84}));
  EXPECT_EQ(Log->Count("Несовпадение адресов"), 0);
}

// A line lost: the data turn 8 and the device reads not connected.
TEST_F(OwenWire, ALostLineGivesNotConnected) {
  Start(16, Tag("In1", 4, 1, "Состояния входов.Вход 1"));
  ASSERT_TRUE(Shows("Trm", "In1", 192));
  Peer->Drop();
  EXPECT_TRUE(Shows("Trm", "In1", 8)) << Engine->Tag("Trm", "In1")->GetQuality();
  EXPECT_TRUE(Eventually([&] { return !TDevice::TagBool(Engine->SystemTag("Trm", "Connected")); }));
}

// ---------------------------------------------------------------- Televac gauges

class TelevacPath : public TPathRig {
 protected:
  void Start(char AStart, const std::string& AKind, const std::string& ATags, int ATryCount = 0) {
    Gauge = std::make_shared<sim::TTelevacGauge>(AStart, 1);
    Peer = sim::TSimPeer::OnPty(Gauge);
    StartEngine(OneDeviceXml(SerialLine(Peer->Path()),
                             "<device type=\"" + AKind + "\" name=\"Gauge\" channel=\"Line\" id=\"1\" trycount=\"" +
                                 std::to_string(ATryCount) + "\" trydelay=\"100\">",
                             ATags));
  }
  std::shared_ptr<sim::TTelevacGauge> Gauge;
};

struct TTelevacTag {
  const char* Name;
  int Type;
  const char* Shown;
};

TEST_F(TelevacPath, EachModeIsOneRequestAndItsAnswerFillsItsTags) {
  const TTelevacTag cc10[] = {{"Давление", 5, "0.00053"}, {"Ошибка", 11, "False"}, {"SP1", 11, "True"},
                              {"SP2", 11, "False"},      {"SP3", 11, "True"},     {"ВысНапр", 11, "True"},
                              {"Программирование", 11, "False"}, {"Erro", 11, "False"}, {"AdEr", 11, "True"},
                              {"CALE", 11, "False"},     {"EE_Erro", 11, "False"}, {"Модель", 8, "CC10"},
                              {"Версия", 8, "1.05"}};
  const TTelevacTag mx4a[] = {{"Давление", 5, "0.00053"}, {"Модель", 8, "MX4A"}, {"Версия", 8, "1.05"}};
  struct {
    char StartByte;
    const char* Kind;
    std::vector<TTelevacTag> Tags;
    std::string Modes;
  } models[] = {{'\x02', "cc10", {std::begin(cc10), std::end(cc10)}, "1256789"},
                {'*', "mx4a", {std::begin(mx4a), std::end(mx4a)}, "189"}};
  for (const auto& m : models) {
    SCOPED_TRACE(m.Kind);
    std::string tags;
    for (size_t i = 0; i < m.Tags.size(); ++i)
      tags += Tag("T" + std::to_string(i), m.Tags[i].Type, 1, std::string("Состояние.") + m.Tags[i].Name);
    Start(m.StartByte, m.Kind, tags);
    for (size_t i = 0; i < m.Tags.size(); ++i) {
      SCOPED_TRACE(m.Tags[i].Name);
      TTag* tag = Engine->Tag("Gauge", "T" + std::to_string(i));
      EXPECT_TRUE(Shows("Gauge", "T" + std::to_string(i), 192)) << tag->GetQuality();
      EXPECT_EQ(VarToStr(tag->GetValue()), m.Tags[i].Shown);
    }
    // One request per mode, in table order, each as the gauge reads it.
    const auto requests = Peer->Requests();
    ASSERT_GE(requests.size(), m.Modes.size());
    for (size_t i = 0; i < m.Modes.size(); ++i)
      EXPECT_EQ(requests[i], (std::string{m.StartByte, '1', 'S', m.Modes[i], '\r'}));
    TearDown();
  }
}

struct TTelevacFaultCase {
  sim::TFault Fault;
  char ErrorCode;
  uint16_t Quality;
  std::string Logged;
};

TEST_F(TelevacPath, RefusedAnswersGiveTheirQualityAndText) {
  const TTelevacFaultCase cases[] = {
      {sim::TFault::Foreign, '0', 12, "Чужой пакет, ожидается 1, поступил 2"},
      {sim::TFault::BadCheck, '0', 24, "Некорректный формат пакета"},
      {sim::TFault::Truncate, '0', 24, "Несоответствие длины принятого пакета, ожидается 8, принято 4 байт"},
      // No start byte at all: nothing is left of the answer.
      {sim::TFault::Junk, '0', 24, "Несоответствие длины принятого пакета, ожидается 8, принято 0 байт"},
      {sim::TFault::None, '4', 12, "Ошибка в устройстве \"Gauge\": Вакуумметр занят"},
      {sim::TFault::None, '1', 12, "Ошибка в устройстве \"Gauge\": Недопустимая команда"},
      {sim::TFault::None, '9', 12, "Ошибка в устройстве \"Gauge\": Неизвестный код ошибки: "},
  };
  for (const TTelevacFaultCase& c : cases) {
    SCOPED_TRACE(std::string(sim::FaultName(c.Fault)) + " " + c.ErrorCode);
    Start('\x02', "cc10", Tag("P", 5, 1, "Состояние.Давление"));
    ASSERT_TRUE(Shows("Gauge", "P", 192));
    Peer->SetFault(c.Fault);
    Gauge->SetErrorCode(c.ErrorCode);
    EXPECT_TRUE(Shows("Gauge", "P", c.Quality)) << Engine->Tag("Gauge", "P")->GetQuality();
    EXPECT_TRUE(Log->WaitFor(c.Logged)) << ::testing::PrintToString(Log->Lines());
    TearDown();
  }
}

TEST_F(TelevacPath, AWriteIsRefusedAtOnceAndNothingIsSent) {
  Start('\x02', "cc10", Tag("P", 5, 0, "Состояние.Давление"));
  ASSERT_TRUE(Shows("Gauge", "P", 192));
  auto task = Engine->Write("Gauge", "P", Value(1.0));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }, std::chrono::seconds(3)));
  EXPECT_NE(task->GetWriteTask(0).Error, S_OK);
  for (const std::string& request : Peer->Requests()) EXPECT_EQ(request, std::string("\x02" "1S1\r"));
}

}  // namespace
}  // namespace zorvu::conformance
