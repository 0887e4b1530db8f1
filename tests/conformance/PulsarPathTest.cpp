// The Pulsar pulse counter in the engine against its simulator on a pseudo-terminal: the
// request bytes (address, mask, sub-code, packet identifier, CRC) and the values by position,
// each refused answer with its text, repeated with the same bytes and failing only its block,
// an error answer that stops its block for good while the others go on, writes the counter
// does not take, and the "ID" a client writes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ModbusSim.h"
#include "foundation/FormatSettings.h"
#include "PathRig.h"
#include "PulsarSim.h"

namespace zorvu::conformance {
// Named, not anonymous: the folder compiles as unity groups, where file-local helpers would meet.
namespace pulsar_path {

using sim::TFault;
using sim::TSimPeer;
using PulsarMeter = sim::TPulsarMeter;

std::string CounterTag(const std::string& AName, int AType, int AAccess, const std::string& AParam, int APeriod = 300) {
  const std::string period = std::to_string(APeriod);
  return "<tag name=\"" + AName + "\" type=\"" + std::to_string(AType) + "\" group=\"G\" access=\"" +
         std::to_string(AAccess) + "\" period=\"" + period + "\" rperiod=\"" + period + "\" intname=\"" + AParam +
         "\"/>";
}

const std::string kPulsarHour = CounterTag("H", 17, 0, "Системное время.Час");
const std::string kPulsarChannel1 = CounterTag("C1", 5, 0, "Текущие значения.Канал №1");

uint8_t PulsarFunction(const std::string& ARequest) { return ARequest.size() > 4 ? uint8_t(ARequest[4]) : 0; }
uint16_t PulsarPacketId(const std::string& ARequest) {
  const size_t at = ARequest.size() - 4;
  return static_cast<uint16_t>(uint8_t(ARequest[at]) | uint8_t(ARequest[at + 1]) << 8);
}

class PulsarCounterPath : public TPathRig {
 protected:
  void SetUp() override {
    Sim = std::make_shared<PulsarMeter>(1, true);
    Sim->SetValue(1, 100.5);
    Sim->SetValue(2, 200.5);
    Sim->SetValue(16, 1600.5);
  }
  void Start(const std::string& ATags, int ATryCount = 0, int ATryDelay = 0) {
    Peer = TSimPeer::OnPty(Sim);
    StartEngine(OneDeviceXml("<channel type=\"serial\" name=\"L\" port=\"" + Peer->Path() +
                                 "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/>",
                             "<device type=\"pulsarpulsecounter\" name=\"P\" channel=\"L\" id=\"1\" ctype=\"16\" "
                             "trycount=\"" + std::to_string(ATryCount) + "\" trydelay=\"" + std::to_string(ATryDelay) +
                                 "\">",
                             ATags));
  }
  TTag* Tag(const std::string& AName) const { return Engine->Tag("P", AName); }
  uint32_t Counter(const char* AName) const {
    return static_cast<uint32_t>(Engine->SystemTag("P", AName)->GetValue().AsInt64());
  }
  std::vector<std::string> Sent(uint8_t AFunction, size_t AFrom = 0) const {
    std::vector<std::string> list;
    const auto requests = Peer->Requests();
    for (size_t i = AFrom; i < requests.size(); ++i)
      if (PulsarFunction(requests[i]) == AFunction) list.push_back(requests[i]);
    return list;
  }

  std::shared_ptr<PulsarMeter> Sim;
};

// ---------------------------------------------------------------- requests and values

TEST_F(PulsarCounterPath, RequestsCarryAddressMaskAndSubCodeAndValuesComeByPosition) {
  Sim->SetParam(5, {0x2A, 0x01, 0, 0, 0, 0, 0, 0});
  Start(CounterTag("C16", 5, 0, "Текущие значения.Канал №16") + kPulsarChannel1 + kPulsarHour +
        CounterTag("C2", 5, 0, "Текущие значения.Канал №2") +
        CounterTag("Fw", 18, 1, "Настроечные параметры и диагностика.Версия прошивки"));
  for (const char* name : {"C1", "C2", "C16", "H", "Fw"}) ASSERT_TRUE(Shows("P", name, 192)) << name;
  EXPECT_DOUBLE_EQ(Tag("C1")->GetValue().AsDouble(), 100.5);
  EXPECT_DOUBLE_EQ(Tag("C2")->GetValue().AsDouble(), 200.5);
  EXPECT_DOUBLE_EQ(Tag("C16")->GetValue().AsDouble(), 1600.5);
  EXPECT_EQ(Tag("H")->GetValue().AsInt64(), 10);
  EXPECT_EQ(Tag("Fw")->GetValue().AsInt64(), 0x012A);
  const std::vector<std::string> requests = Peer->Requests();
  ASSERT_GE(requests.size(), 3u);
  // The clock first, then the catalogue's order; each frame ends with its packet identifier
  // and the CRC of all before it.
  const std::vector<std::string> heads = {
      std::string("\x00\x00\x00\x01\x04\x0A", 6),
      std::string("\x00\x00\x00\x01\x01\x0E\x03\x80\x00\x00", 10),
      std::string("\x00\x00\x00\x01\x0A\x0C\x05\x00", 8),
  };
  for (size_t i = 0; i < heads.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(requests[i].size(), heads[i].size() + 4);
    EXPECT_EQ(requests[i].substr(0, heads[i].size()), heads[i]);
    EXPECT_EQ(sim::TModbusSim::WithCrc(requests[i].substr(0, requests[i].size() - 2)), requests[i]);
  }
  // New requests of the device take increasing identifiers.
  for (size_t i = 0; i + 1 < requests.size(); ++i) EXPECT_LT(PulsarPacketId(requests[i]), PulsarPacketId(requests[i + 1])) << i;
}

// The clock's fields by index: the year with its century, the others as read.
TEST_F(PulsarCounterPath, TheClockFieldsComeByTheirIndex) {
  Start(CounterTag("Y", 18, 0, "Системное время.Год") + CounterTag("Mo", 17, 0, "Системное время.Месяц") +
        CounterTag("S", 17, 0, "Системное время.Секунда") + CounterTag("D", 7, 0, "Системное время.Дата и время"));
  for (const char* name : {"Y", "Mo", "S", "D"}) ASSERT_TRUE(Shows("P", name, 192)) << name;
  EXPECT_EQ(Tag("Y")->GetValue().AsInt64(), 2024);
  EXPECT_EQ(Tag("Mo")->GetValue().AsInt64(), 3);
  EXPECT_EQ(Tag("S")->GetValue().AsInt64(), 30);
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", Tag("D")->GetValue().AsDateTime()), "05.03.2024 10:20:30");
  // One clock request serves them all.
  EXPECT_EQ(Sent(4).size(), Peer->RequestCount());
}

// The other models on the same line: the V4's values are floats or 32-bit integers by the
// row's type, its pulse inputs add the tag's correction; the water counter decodes its own
// parameter answers.
struct TPulsarModelCase {
  const char* Name;
  const char* Kind;
  std::string Tags;
  std::function<void(PulsarMeter&)> Fill;
  std::vector<std::pair<const char*, double>> Expected;  // tag, value
  std::string Mask;  // the current values' request mask; empty: not checked
};

class PulsarModel : public PulsarCounterPath, public ::testing::WithParamInterface<TPulsarModelCase> {};

TEST_P(PulsarModel, DecodesItsRows) {
  const TPulsarModelCase& c = GetParam();
  Sim = std::make_shared<PulsarMeter>(1, false);
  c.Fill(*Sim);
  Peer = TSimPeer::OnPty(Sim);
  StartEngine(OneDeviceXml("<channel type=\"serial\" name=\"L\" port=\"" + Peer->Path() +
                               "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/>",
                           std::string("<device type=\"") + c.Kind + "\" name=\"P\" channel=\"L\" id=\"1\">", c.Tags));
  for (const auto& [name, value] : c.Expected) {
    ASSERT_TRUE(Shows("P", name, 192)) << name;
    if (Tag(name)->GetvType() == varBoolean) EXPECT_EQ(Tag(name)->GetValue().AsBoolean(), value != 0) << name;
    else EXPECT_DOUBLE_EQ(Tag(name)->GetValue().AsDouble(), value) << name;
  }
  if (!c.Mask.empty()) {
    const auto values = Sent(1);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values[0].substr(6, 4), c.Mask);
  }
}

std::string ModelTag(const std::string& AName, int AType, const std::string& AParam, const std::string& AMore = {}) {
  return "<tag name=\"" + AName + "\" type=\"" + std::to_string(AType) + "\" group=\"G\" access=\"1\" period=\"300\" "
         "rperiod=\"300\" intname=\"" + AParam + "\"" + AMore + "/>";
}

const std::string kPulsarDiag = "Настроечные параметры и диагностика.";

INSTANTIATE_TEST_SUITE_P(
    Models, PulsarModel,
    ::testing::Values(
        TPulsarModelCase{
            "V4", "pulsarv4",
            ModelTag("Tin", 4, "Текущие значения.Температура под", " correction=\"5\"") +
                ModelTag("Tout", 4, "Текущие значения.Температура обр") +
                ModelTag("In2", 4, "Текущие значения.Имп вход 2", " correction=\"100.5\"") +
                ModelTag("Hours", 19, "Текущие значения.Время нормальной работы") +
                ModelTag("Work", 19, kPulsarDiag + "Время наработки"),
            [](PulsarMeter& AMeter) {
              AMeter.SetValue(3, 70.5);
              AMeter.SetValue(4, 50.25);
              AMeter.SetValue(11, 20.25);
              AMeter.SetInteger(20, 1234);
              AMeter.SetParam(12, {0x40, 0xE2, 0x01, 0, 0, 0, 0, 0});
            },
            {{"Tin", 70.5}, {"Tout", 50.25}, {"In2", 120.75}, {"Hours", 1234}, {"Work", 123456}},
            std::string("\x0C\x04\x08\x00", 4)},
        TPulsarModelCase{
            "PulseCounterParameters", "pulsarpulsecounter",
            ModelTag("Dst", 11, kPulsarDiag + "Признак автоперехода на летнее время и обратно") +
                ModelTag("Pulse", 4, kPulsarDiag + "Длительность импульса") +
                ModelTag("Pause", 4, kPulsarDiag + "Длительность паузы") +
                ModelTag("Fw", 18, kPulsarDiag + "Версия прошивки") +
                ModelTag("Eeprom", 11, kPulsarDiag + "Ошибка записи в EEPROM") +
                ModelTag("Negative", 11, kPulsarDiag + "Отрицательное значение в канале") +
                ModelTag("Weight", 4, "Веса импульсов.Канал №3"),
            [](PulsarMeter& AMeter) {
              AMeter.SetParam(1, {0x01, 0x00, 0, 0, 0, 0, 0, 0});
              AMeter.SetParam(3, {0x00, 0x00, 0x48, 0x42, 0, 0, 0, 0});  // 50.0
              AMeter.SetParam(4, {0x00, 0x00, 0xCC, 0x41, 0, 0, 0, 0});  // 25.5
              AMeter.SetParam(5, {0x2A, 0x01, 0, 0, 0, 0, 0, 0});
              AMeter.SetParam(6, {0x04, 0, 0, 0, 0, 0, 0, 0});
              AMeter.SetWeight(3, 0.25f);
            },
            {{"Dst", 1}, {"Pulse", 50}, {"Pause", 25.5}, {"Fw", 0x012A}, {"Eeprom", 1}, {"Negative", 0}, {"Weight", 0.25}},
            ""},
        TPulsarModelCase{
            "WaterCounter", "pulsarwc",
            ModelTag("Fw", 18, kPulsarDiag + "Номер прошивки") + ModelTag("Hw", 18, kPulsarDiag + "Аппаратная версия") +
                ModelTag("Sw", 18, kPulsarDiag + "Программная версия") + ModelTag("Rev", 17, kPulsarDiag + "Номер ревизии") +
                ModelTag("Mod", 17, kPulsarDiag + "Модификация") + ModelTag("Ram", 11, kPulsarDiag + "RAM") +
                ModelTag("Flash", 11, kPulsarDiag + "FLASH") + ModelTag("Low", 11, kPulsarDiag + "FLOW_LOW") +
                ModelTag("Net", 19, kPulsarDiag + "Сетевой номер") + ModelTag("Ident", 18, kPulsarDiag + "Идентификатор") +
                ModelTag("Locked", 17, kPulsarDiag + "Запись запрещена"),
            [](PulsarMeter& AMeter) {
              AMeter.SetParam(0, {0x2A, 0, 0, 0, 0, 0, 0, 0});
              AMeter.SetParam(1, {0x4E, 0x61, 0xBC, 0, 0, 0, 0, 0});
              AMeter.SetParam(2, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x05});
              AMeter.SetParam(3, {0x01, 0, 0, 0, 0, 0, 0, 0});
              AMeter.SetParam(16, {0x01, 0x04, 0, 0, 0, 0, 0, 0});
            },
            {{"Fw", 1}, {"Hw", 2}, {"Sw", 3}, {"Rev", 4}, {"Mod", 5}, {"Ram", 1}, {"Flash", 0}, {"Low", 1},
             {"Net", 12345678}, {"Ident", 42}, {"Locked", 1}},
            ""}),
    [](const ::testing::TestParamInfo<TPulsarModelCase>& AInfo) { return std::string(AInfo.param.Name); });

// ---------------------------------------------------------------- refused answers

struct TPulsarRefusal {
  const char* Name;
  TFault Fault;          // for the clock's requests only, or
  PulsarMeter::TQuirk Quirk;   // for every answer
  const char* Text;      // the log line; empty: none
  bool Repeated;         // repeated as no answer; else the answer passed the checks and
                         // stops its block at once
};

class PulsarRefusal : public PulsarCounterPath, public ::testing::WithParamInterface<TPulsarRefusal> {};

// No answer or a refused one: three repeats with the same bytes, then the clock's block fails
// with 24. An answer that passed the checks but is of no function the block can take stops the
// block at once. Either way a failure the channel-values block did not share leaves it good and
// the device connected.
TEST_P(PulsarRefusal, IsRepeatedWithTheSameBytesOrStopsItsBlock) {
  const TPulsarRefusal& c = GetParam();
  Start(kPulsarHour + kPulsarChannel1, 3, 60000);
  ASSERT_TRUE(Shows("P", "H", 192));
  ASSERT_TRUE(Shows("P", "C1", 192));
  const uint32_t bad = Counter("BadPackets");
  const size_t from = Peer->RequestCount();
  if (c.Quirk != PulsarMeter::TQuirk::None) Sim->SetQuirk(c.Quirk);
  else Peer->SetFault(c.Fault, 0, 0, [](std::string_view ARequest) { return ARequest.size() > 4 && ARequest[4] == 4; });
  ASSERT_TRUE(Shows("P", "H", 24));
  if (c.Quirk == PulsarMeter::TQuirk::None) Sim->SetQuirk(PulsarMeter::TQuirk::None);
  const std::vector<std::string> clock = Sent(4, from);
  if (c.Repeated) {
    ASSERT_GE(clock.size(), 4u);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(clock[i], clock[0]) << i;
  } else {
    EXPECT_EQ(clock.size(), 1u);
  }
  if (*c.Text) {
    EXPECT_GE(Log->Count(c.Text), 4);
    EXPECT_TRUE(Eventually([&] { return Counter("BadPackets") >= bad + 4; }));
  }
  if (c.Quirk != PulsarMeter::TQuirk::None) return;  // every block got the quirk
  const size_t values = Sent(1, from).size();
  ASSERT_TRUE(Eventually([&] { return Sent(1, from).size() >= values + 2; }));
  EXPECT_EQ(Tag("C1")->GetQuality(), 192);
  EXPECT_TRUE(TDevice::TagBool(Engine->SystemTag("P", "Connected")));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PulsarRefusal,
    ::testing::Values(
        TPulsarRefusal{"Silent", TFault::Silent, PulsarMeter::TQuirk::None, "", true},
        TPulsarRefusal{"BadCrc", TFault::BadCheck, PulsarMeter::TQuirk::None, "Несовпадение контрольной суммы!.", true},
        TPulsarRefusal{"Foreign", TFault::Foreign, PulsarMeter::TQuirk::None,
                       "Пришел ответ от устройства с другим номером!.", true},
        TPulsarRefusal{"StrayBytes", TFault::None, PulsarMeter::TQuirk::StrayBytes,
                       "Количество принятых байт (18) не соотвествует количеству указанных в пакете (16)!.", true},
        TPulsarRefusal{"OtherId", TFault::None, PulsarMeter::TQuirk::OtherId,
                       "Несовпадение идентификаторов отправленного и принятого пакетов!.", true},
        TPulsarRefusal{"OtherFunction", TFault::None, PulsarMeter::TQuirk::OtherFunction, "", false}),
    [](const ::testing::TestParamInfo<TPulsarRefusal>& AInfo) { return std::string(AInfo.param.Name); });

// The counter lacks the firmware parameter: its error answer is logged once, the block shows
// 12 and is never asked again (not even on "Poll"), while the channel values go on.
TEST_F(PulsarCounterPath, AnErrorAnswerStopsItsBlockAndTheOthersGoOn) {
  Start(kPulsarChannel1 + CounterTag("Fw", 18, 1, "Настроечные параметры и диагностика.Версия прошивки"), 3);
  ASSERT_TRUE(Shows("P", "Fw", 12));
  EXPECT_TRUE(Log->WaitFor("Отсутствует параметр!.", 1, 2000));
  const size_t values = Sent(1).size();
  Engine->SystemTag("P", "Poll")->SetWriteValue(Value(true));
  ASSERT_TRUE(Eventually([&] { return Sent(1).size() >= values + 3; }));
  EXPECT_EQ(Sent(10).size(), 1u);
  EXPECT_EQ(Log->Count("Отсутствует параметр!."), 1);
  EXPECT_EQ(Tag("C1")->GetQuality(), 192);
  EXPECT_TRUE(TDevice::TagBool(Engine->SystemTag("P", "Connected")));
}

struct TPulsarErrorCode {
  int Code;
  const char* Text;
};

class PulsarErrorCode : public PulsarCounterPath, public ::testing::WithParamInterface<TPulsarErrorCode> {};

TEST_P(PulsarErrorCode, IsLoggedWithItsText) {
  const TPulsarErrorCode& c = GetParam();
  Sim->SetErrorCode(static_cast<uint8_t>(c.Code));
  Start(kPulsarChannel1, 3);
  ASSERT_TRUE(Shows("P", "C1", 12));
  EXPECT_TRUE(Log->WaitFor(std::string("Устройство \"P\": ") + c.Text + ".", 1, 2000));
  EXPECT_EQ(Sent(1).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, PulsarErrorCode,
    ::testing::Values(TPulsarErrorCode{1, "Отстуствует запрашиваемый код функции!"},
                      TPulsarErrorCode{2, "Ошибка в битовой маске запроса!"},
                      TPulsarErrorCode{3, "Ошибочная длина запроса!"}, TPulsarErrorCode{4, "Отсутствует параметр!"},
                      TPulsarErrorCode{5, "Запись заблокирована, требуется авторизация!"},
                      TPulsarErrorCode{6, "Записываемое значение вне диапазона!"},
                      TPulsarErrorCode{7, "Отсутствует запрашиваемый тип архива!"},
                      TPulsarErrorCode{8, "Превышение максимального количества архивных записей!"},
                      TPulsarErrorCode{9, "Неизвестная ошибка, код - 9"}),
    [](const ::testing::TestParamInfo<TPulsarErrorCode>& AInfo) { return "Code" + std::to_string(AInfo.param.Code); });

// Answers that pass the checks but are too short for their function: the blocks show 12 and
// stop, nothing is logged, the device still counts as connected.
TEST_F(PulsarCounterPath, AnAnswerTooShortForItsFunctionStopsItsBlock) {
  Sim->SetQuirk(PulsarMeter::TQuirk::ShortData);
  Start(kPulsarHour + kPulsarChannel1, 3);
  ASSERT_TRUE(Shows("P", "H", 12));
  ASSERT_TRUE(Shows("P", "C1", 12));
  Engine->SystemTag("P", "Poll")->SetWriteValue(Value(true));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(Sent(4).size(), 1u);
  EXPECT_EQ(Sent(1).size(), 1u);
  EXPECT_EQ(Log->Count("Устройство \"P\": Отсутствует"), 0);
  EXPECT_TRUE(TDevice::TagBool(Engine->SystemTag("P", "Connected")));
}

// The pulse counter drops on load a tag its catalogue does not know: one whose name is no
// parameter, one of a channel above its channel count. Neither is ever asked for.
TEST_F(PulsarCounterPath, TagsOutsideTheCatalogueAreDroppedOnLoad) {
  Peer = TSimPeer::OnPty(Sim);
  StartEngine(OneDeviceXml("<channel type=\"serial\" name=\"L\" port=\"" + Peer->Path() +
                               "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/>",
                           "<device type=\"pulsarpulsecounter\" name=\"P\" channel=\"L\" id=\"1\" ctype=\"10\">",
                           kPulsarChannel1 + CounterTag("C12", 5, 0, "Текущие значения.Канал №12") +
                               CounterTag("X", 5, 0, "Текущие значения.Нет такого")));
  ASSERT_TRUE(Shows("P", "C1", 192));
  EXPECT_EQ(Engine->Tag("P", "C12"), nullptr);
  EXPECT_EQ(Engine->Tag("P", "X"), nullptr);
  for (const std::string& request : Sent(1)) EXPECT_EQ(request.substr(6, 4), std::string("\x01\x00\x00\x00", 4));
}

// ---------------------------------------------------------------- writes and the address

// Writes the counter has no request for: a channel's value (writable in the catalogue) and an
// average (read-only). Refused, nothing sent.
TEST_F(PulsarCounterPath, WritesWithoutARequestAreRefusedAndSendNothing) {
  Start(kPulsarChannel1 + CounterTag("A1", 5, 0, "Средние значения.Канал №1", 60000));
  ASSERT_TRUE(Shows("P", "C1", 192));
  for (const char* name : {"C1", "A1"}) {
    auto task = Engine->Write("P", name, Value(5.0));
    ASSERT_TRUE(Eventually([&] { return task->Ready(); })) << name;
    EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL) << name;
  }
  for (const std::string& request : Peer->Requests()) {
    EXPECT_NE(PulsarFunction(request), 3);
    EXPECT_NE(PulsarFunction(request), 8);
  }
}

// The counter at address 1 does not answer requests for address 2; a counter answering as 2
// is taken.
// The counter answers as 2, the device asks 1 until a client writes "ID" 2.
TEST_F(PulsarCounterPath, TheIdAClientWritesMovesTheRequestAndTheAnswer) {
  Sim = std::make_shared<PulsarMeter>(2, true);
  Sim->SetValue(1, 100.5);
  Start(kPulsarChannel1);
  ASSERT_TRUE(Shows("P", "C1", 24));
  Engine->SystemTag("P", "ID")->SetWriteValue(Value(int32_t{2}));
  ASSERT_TRUE(Shows("P", "C1", 192));
  EXPECT_EQ(Peer->Requests().back().substr(0, 4), std::string("\x00\x00\x00\x02", 4));
}

// A clock write the counter never answers: repeated with the same bytes, then failed.
TEST_F(PulsarCounterPath, AnUnansweredClockWriteFailsAfterItsTries) {
  Start(kPulsarHour + kPulsarChannel1, 2);
  ASSERT_TRUE(Shows("P", "H", 192));
  Peer->SetFault(TFault::Silent);
  const size_t from = Peer->RequestCount();
  auto task = Engine->Write("P", "H", Value(uint8_t{14}));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  const std::vector<std::string> writes = Sent(5, from);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[1], writes[0]);
  EXPECT_EQ(writes[2], writes[0]);
  EXPECT_EQ(writes[0].size(), 16u);
}

// Enable off: every tag 64 and a write waits unsent until Enable is back. A lost line then
// gives every tag "not connected" (8).
TEST_F(PulsarCounterPath, ADisabledCounterKeepsAWriteAndALostLineShowsNotConnected) {
  Start(kPulsarHour + kPulsarChannel1);
  ASSERT_TRUE(Shows("P", "H", 192));
  ASSERT_TRUE(Shows("P", "C1", 192));
  TTag* enable = Engine->SystemTag("P", "Enable");
  enable->SetWriteValue(Value(false));
  ASSERT_TRUE(Shows("P", "C1", 64));
  EXPECT_EQ(Tag("H")->GetQuality(), 64);
  EXPECT_TRUE(LinkDown("P"));
  ASSERT_TRUE(ExchangeEnded("P"));
  const size_t before = Peer->RequestCount();
  auto task = Engine->Write("P", "H", Value(uint8_t{14}));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(task->Ready());
  EXPECT_EQ(Peer->RequestCount(), before);
  enable->SetWriteValue(Value(true));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_EQ(Sim->ClockWrites().size(), 1u);
  Peer->Drop();
  EXPECT_TRUE(Shows("P", "C1", 8));
  EXPECT_TRUE(Shows("P", "H", 8));
  EXPECT_TRUE(LinkDown("P"));
}

}  // namespace
}  // namespace zorvu::conformance
