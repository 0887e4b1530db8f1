// The RT-2010 regulator's user path in the engine against its simulator on a pseudo-terminal:
// each write reaches the regulator as its whole record, byte-exact, and reads back; a wrong
// command in the answers fails the tags with a clear line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PathRig.h"
#include "Rt2010Sim.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu::conformance {
namespace {

class Rt2010Path : public TPathRig {
 protected:
  void SetUp() override {
    Regulator = std::make_shared<sim::TRt2010Regulator>(7);
    Peer = sim::TSimPeer::OnPty(Regulator);
    auto tag = [](const char* AName, int AType, const char* AParam) {
      return std::string("<tag name=\"") + AName + "\" type=\"" + std::to_string(AType) +
             "\" group=\"G\" access=\"0\" period=\"300\" rperiod=\"300\" intname=\"" + AParam + "\"/>";
    };
    const std::string config =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>"
        "<channel type=\"serial\" name=\"Line\" port=\"" + Peer->Path() +
        "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/></channels><groups/><devices>"
        "<device type=\"rt2010\" name=\"R\" channel=\"Line\" id=\"7\" trycount=\"1\" trydelay=\"0\">"
        "<groups><group name=\"G\"/></groups><tags>" +
        tag("T", 3, "Состояние регулятора №1.Температура прямой воды") +
        tag("B", 3, "Коэффициенты термодатчиков.b №2") +
        tag("S", 3, "Уставки на среда регулятора №1.Значение №2") + tag("H", 17, "Дата и время.Час") +
        tag("C", 8, "Общие параметры.Комментарий") + "</tags></device></devices></root>\n";
    StartEngine(config);
  }

  std::shared_ptr<sim::TRt2010Regulator> Regulator;
};

TEST_F(Rt2010Path, WritesReachTheRegulatorAsWholeRecordsAndReadBack) {
  struct TCase {
    const char* Tag;
    Value Written;
    std::vector<uint8_t> Write;  // command, then the data
    int64_t ReadBack;
  };
  std::vector<uint8_t> setpoint{18, 0x00, 0x03};
  setpoint.resize(3 + 30, 0);
  setpoint[3 + 7] = 0xF4;
  setpoint[3 + 8] = 0x01;
  std::vector<uint8_t> comment{10, 'N', 'o', 'r', 't', 'h'};
  comment.resize(1 + 32, 0);
  const TCase cases[] = {
      {"B", Value(int32_t{-2}), {24, 0x01, 0xFE, 0xFF, 0x00, 0x00}, -2},
      {"S", Value(int32_t{500}), setpoint, 500},
      // The clock as last read, the hour changed, packed BCD.
      {"H", Value(uint8_t{14}), {12, 0x00, 0x30, 0x14, 0x03, 0x16, 0x12, 0x26}, 14},
      {"C", Value(std::string("North")), comment, 0},
  };
  TTag* temperature = Engine->Tag("R", "T");
  ASSERT_TRUE(Eventually([&] { return temperature->GetQuality() == 192; }));
  EXPECT_EQ(temperature->GetValue().AsInt64(), 230);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Tag);
    TTag* tag = Engine->Tag("R", c.Tag);
    ASSERT_TRUE(Eventually([&] { return tag->GetQuality() == 192; }));
    const size_t before = Regulator->Writes().size();
    auto task = Engine->Write("R", c.Tag, c.Written);
    ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
    EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
    const auto writes = Regulator->Writes();
    ASSERT_EQ(writes.size(), before + 1);
    EXPECT_EQ(writes.back(), c.Write);
    if (c.ReadBack) {
      ASSERT_TRUE(Eventually([&] { return tag->GetValue().AsInt64() == c.ReadBack; }));
    } else {
      ASSERT_TRUE(Eventually([&] { return tag->GetValue().AsString() == "North"; }));
    }
  }
}

TEST_F(Rt2010Path, AnswersOfAnotherCommandFailTheTagsWith24) {
  TTag* temperature = Engine->Tag("R", "T");
  ASSERT_TRUE(Eventually([&] { return temperature->GetQuality() == 192; }));
  Regulator->SetWrongCommand(true);
  ASSERT_TRUE(Eventually([&] { return temperature->GetQuality() == 24; }));
  Regulator->SetWrongCommand(false);
  ASSERT_TRUE(Eventually([&] { return temperature->GetQuality() == 192; }));
}

// The read blocks are asked in the catalogue's order, one request per block, address | 0x80.
TEST_F(Rt2010Path, TheReadBlocksAreAskedInCatalogueOrder) {
  ASSERT_TRUE(Peer->WaitRequests(5));
  const auto requests = Peer->Requests();
  const std::vector<std::string> expected = {
      std::string("\xC0\x87\x09\x00", 4),          // comment
      std::string("\xC0\x87\x06\x01\x00\x4D", 6),  // state of regulator 1
      std::string("\xC0\x87\x0B\x00", 4),          // clock
      std::string("\xC0\x87\x17\x01\x01", 5),      // sensor 2
      std::string("\xC0\x87\x11\x02\x00\x03", 6),  // Wednesday setpoints of regulator 1
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].substr(0, expected[i].size()), expected[i]);
  }
}

// A write the regulator leaves unanswered is answered failed after its tries; one made while
// polling is off waits, unsent, and goes out once polling is on again.
TEST_F(Rt2010Path, AWriteFailsUnansweredAndWaitsWhilePollingIsOff) {
  TTag* sensor = Engine->Tag("R", "B");
  ASSERT_TRUE(Eventually([&] { return sensor->GetQuality() == 192; }));
  Regulator->SetSilentCommand(24);
  auto failed = Engine->Write("R", "B", Value(int32_t{5}));
  ASSERT_TRUE(Eventually([&] { return failed->Ready(); }));
  EXPECT_EQ(failed->GetWriteTask(0).Error, E_FAIL);
  EXPECT_TRUE(Regulator->Writes().empty());
  Regulator->SetSilentCommand(0);
  TTag* enable = Engine->SystemTag("R", "Enable");
  enable->SetWriteValue(Value(false));
  ASSERT_TRUE(Eventually([&] { return !TDevice::TagBool(enable); }));
  ASSERT_TRUE(Eventually([&] { return sensor->GetQuality() == 64; }));
  ASSERT_TRUE(ExchangeEnded("R"));
  const size_t asked = Peer->RequestCount();
  auto waiting = Engine->Write("R", "B", Value(int32_t{6}));
  EXPECT_FALSE(Eventually([&] { return waiting->Ready() || Peer->RequestCount() > asked; }, std::chrono::seconds(1)));
  enable->SetWriteValue(Value(true));
  ASSERT_TRUE(Eventually([&] { return waiting->Ready(); }));
  EXPECT_EQ(waiting->GetWriteTask(0).Error, S_OK);
  ASSERT_EQ(Regulator->Writes().size(), 1u);
  EXPECT_EQ(Regulator->Writes()[0], (std::vector<uint8_t>{24, 0x01, 0x06, 0x00, 0x00, 0x00}));
}

// "ID" written moves both the address of the requests and the one the answers must carry.
TEST_F(Rt2010Path, TheIdTagMovesTheRequestsAddress) {
  TTag* temperature = Engine->Tag("R", "T");
  ASSERT_TRUE(Eventually([&] { return temperature->GetQuality() == 192; }));
  Engine->SystemTag("R", "ID")->SetWriteValue(Value(uint8_t{64}));
  const size_t asked = Peer->RequestCount();
  // The regulator at 7 does not answer 64; a stuffed address goes out.
  ASSERT_TRUE(Eventually([&] { return temperature->GetQuality() == 24; }));
  const auto requests = Peer->Requests();
  ASSERT_GT(requests.size(), asked);
  EXPECT_EQ(requests.back().substr(0, 3), std::string("\xC0\xDB\xDC", 3));
  // At most the answer in flight when "ID" changed is another device's.
  EXPECT_LE(Log->Count("другим номером"), 1);
}

// A frame refused by its check fails the block with 24 and says why; a well-framed answer of
// the wrong length is the device's failure, 12, and the device stays connected.
TEST_F(Rt2010Path, ARefusedAnswerGivesItsLineAndQuality) {
  TTag* temperature = Engine->Tag("R", "T");
  ASSERT_TRUE(Eventually([&] { return temperature->GetQuality() == 192; }));
  struct TCase {
    sim::TFault Fault;
    const char* Line;
  } cases[] = {
      {sim::TFault::BadCheck, "\"R\": Несовпадение контрольной суммы!."},
      {sim::TFault::Foreign, "\"R\": Пришёл ответ от устройства с другим номером!."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    Peer->SetFault(c.Fault);
    EXPECT_TRUE(Log->WaitFor(c.Line));
    EXPECT_TRUE(Eventually([&] { return temperature->GetQuality() == 24; }));
    Peer->SetFault(sim::TFault::None);
    ASSERT_TRUE(Eventually([&] { return temperature->GetQuality() == 192; }));
  }
  Regulator->SetWrongCommand(true);
  EXPECT_TRUE(Log->WaitFor("\"R\": Несовпадение кодов комманд в запросе и ответе!."));
  Regulator->SetWrongCommand(false);
  ASSERT_TRUE(Eventually([&] { return temperature->GetQuality() == 192; }));
  Regulator->SetShortCommand(6);
  EXPECT_TRUE(Eventually([&] { return temperature->GetQuality() == 12; }));
  EXPECT_EQ(Engine->Tag("R", "B")->GetQuality(), 192);
  EXPECT_TRUE(TDevice::TagBool(Engine->SystemTag("R", "Connected")));
}

}  // namespace
}  // namespace zorvu::conformance
