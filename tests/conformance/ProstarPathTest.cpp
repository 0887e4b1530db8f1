// The Prostar PR6100 in the engine against the Modbus simulator: one request per tag even for
// neighbouring registers; run, stop and the setpoint as one write of the control registers
// (none while stopped); a parameter written with function 16; the inverter's own qualities and
// messages for refused answers (an exception is not repeated); the Modbus TCP frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "ModbusSim.h"
#include "PathRig.h"

namespace zorvu::conformance {
// Named: the folder builds in unity groups.
namespace prostar_path {

using sim::TFault;
using sim::TModbusFraming;
using sim::TModbusSim;
using sim::TSimPeer;

std::string Param(const std::string& AName, uint16_t ARegister) {
  const std::string addr = std::to_string(ARegister);
  return "<tag name=\"" + AName + "\" type=\"18\" group=\"G\" access=\"0\" addr=\"" + addr + "\" waddr=\"" + addr +
         "\" space=\"2\" period=\"200\" rperiod=\"200\"/>";
}

std::string Rtu(std::string AFrame) { return TModbusSim::WithCrc(std::move(AFrame)); }

// The control write after the MBAP header or the unit id.
std::string Control(uint16_t ACommand, uint16_t ASetpoint) {
  return std::string("\x10\x20\x00\x00\x02\x04", 6) + char(ACommand >> 8) + char(ACommand & 0xFF) +
         char(ASetpoint >> 8) + char(ASetpoint & 0xFF);
}

bool IsControl(const std::string& ARequest, bool ATcp) {
  const size_t at = ATcp ? 7 : 1;
  return ARequest.size() > at + 2 && ARequest.compare(at, 3, std::string("\x10\x20\x00", 3)) == 0;
}

class ProstarPath : public TPathRig {
 protected:
  void Start(TModbusFraming AFraming, const std::string& ATags, int ATryCount = 1, const std::string& AMore = {}) {
    Tcp = AFraming == TModbusFraming::Tcp;
    Sim = std::make_shared<TModbusSim>(AFraming, 1);
    Sim->SetHolding(3, 0x00F3);
    Sim->SetHolding(4, 12);
    Sim->SetHolding(0x0D00, 5000);
    Peer = Tcp ? TSimPeer::OnTcp(Sim) : TSimPeer::OnPty(Sim);
    const std::string line = Tcp ? TcpLineXml("L", Peer->Port())
                                 : "<channel type=\"serial\" name=\"L\" port=\"" + Peer->Path() +
                                       "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/>";
    StartEngine(OneDeviceXml(line,
                             "<device type=\"pr6100\" name=\"Inv\" channel=\"L\" id=\"1\" trycount=\"" +
                                 std::to_string(ATryCount) + "\" trydelay=\"200\"" + AMore + ">",
                             ATags));
  }
  std::vector<std::string> Controls() const {
    std::vector<std::string> list;
    for (const std::string& r : Peer->Requests())
      if (IsControl(r, Tcp)) list.push_back(r);
    return list;
  }
  uint32_t Counter(const char* AName) const {
    return static_cast<uint32_t>(Engine->SystemTag("Inv", AName)->GetValue().AsInt64());
  }

  bool Tcp = false;
  std::shared_ptr<TModbusSim> Sim;
};

TEST_F(ProstarPath, EveryTagIsItsOwnRequestInTagOrder) {
  Start(TModbusFraming::Rtu, Param("P003", 3) + Param("P004", 4) + Param("D00", 0x0D00));
  ASSERT_TRUE(Peer->WaitRequests(3));
  const auto requests = Peer->Requests();
  EXPECT_EQ(requests[0], Rtu(std::string("\x01\x03\x00\x03\x00\x01", 6)));
  EXPECT_EQ(requests[1], Rtu(std::string("\x01\x03\x00\x04\x00\x01", 6)));
  EXPECT_EQ(requests[2], Rtu(std::string("\x01\x03\x0D\x00\x00\x01", 6)));
  ASSERT_TRUE(Shows("Inv", "D00", 192));
  EXPECT_EQ(Engine->Tag("Inv", "D00")->GetValue().AsInt64(), 5000);
  EXPECT_EQ(Engine->Tag("Inv", "P004")->GetValue().AsInt64(), 12);
}

// Freq written while stopped goes nowhere but is remembered; Start/Stop and every later
// change write command and setpoint together; a negative setpoint while running is 0.
TEST_F(ProstarPath, RunStopAndSetpointAreOneControlWrite) {
  Start(TModbusFraming::Rtu, Param("P003", 3));
  ASSERT_TRUE(Shows("Inv", "P003", 192));
  TTag* run = Engine->SystemTag("Inv", "Start/Stop");
  TTag* freq = Engine->SystemTag("Inv", "Freq");
  ASSERT_NE(run, nullptr);
  ASSERT_NE(freq, nullptr);
  struct TStep {
    const char* Name;
    TTag* Tag;
    Value Written;
    uint16_t Command, Setpoint;  // Command 0: nothing is written
    double Freq;
  };
  const TStep steps[] = {
      {"50 while stopped", freq, Value(50.0f), 0, 0, 50.0},
      {"run", run, Value(true), 18, 5000, 50.0},
      {"49.5", freq, Value(49.5f), 18, 4950, 49.5},
      {"stop", run, Value(false), 1, 4950, 49.5},
      {"30 while stopped", freq, Value(30.0f), 0, 0, 30.0},
      {"run again", run, Value(true), 18, 3000, 30.0},
      {"negative", freq, Value(-5.0f), 18, 0, 0.0},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    const size_t before = Controls().size();
    step.Tag->SetWriteValue(step.Written);
    ASSERT_TRUE(Eventually([&] { return std::fabs(freq->GetValue().AsDouble() - step.Freq) < 1e-4; }));
    if (step.Command == 0) {
      // Two more reads: the passes that would have written went by.
      ASSERT_TRUE(Peer->WaitRequests(Peer->RequestCount() + 2));
      EXPECT_EQ(Controls().size(), before);
      continue;
    }
    ASSERT_TRUE(Eventually([&] { return Controls().size() > before; }));
    EXPECT_EQ(Controls().size(), before + 1);
    EXPECT_EQ(Controls().back(), Rtu("\x01" + Control(step.Command, step.Setpoint)));
    EXPECT_TRUE(Eventually([&] { return Sim->Holding(0x2001) == step.Setpoint; }));
  }
}

TEST_F(ProstarPath, ControlWriteOverModbusTcpCountsElevenBytes) {
  Start(TModbusFraming::Tcp, Param("P003", 3));
  ASSERT_TRUE(Shows("Inv", "P003", 192));
  const std::string read = Peer->Requests()[0];
  EXPECT_EQ(read.substr(2), std::string("\x00\x00\x00\x06\x01\x03\x00\x03\x00\x01", 10));
  Engine->SystemTag("Inv", "Start/Stop")->SetWriteValue(Value(true));
  ASSERT_TRUE(Eventually([&] { return !Controls().empty(); }));
  EXPECT_EQ(Controls()[0].substr(2), std::string("\x00\x00\x00\x0B\x01", 5) + Control(18, 0));
}

TEST_F(ProstarPath, AParameterIsWrittenWithFunction16) {
  Start(TModbusFraming::Rtu, Param("P003", 3));
  ASSERT_TRUE(Shows("Inv", "P003", 192));
  auto task = Engine->Write("Inv", "P003", Value(uint16_t{7}));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_EQ(Sim->Holding(3), 7);
  const auto requests = Peer->Requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), Rtu(std::string("\x01\x10\x00\x03\x00\x01\x02\x00\x07", 9))),
            requests.end());
  EXPECT_TRUE(Eventually([&] { return Engine->Tag("Inv", "P003")->GetValue().AsInt64() == 7; }));
}

// With "writepoll" (on when the element does not say) the written tag is read back at once;
// without it the written word goes into the image and the tag shows it unread. The tag's
// period is an hour: the first read is made by moving the clock.
TEST_F(ProstarPath, WritePollReadsTheTagBackOrTakesTheWrittenWord) {
  for (const bool poll : {true, false}) {
    SCOPED_TRACE(poll ? "writepoll" : "no writepoll");
    Start(TModbusFraming::Rtu,
          "<tag name=\"P003\" type=\"18\" group=\"G\" access=\"0\" addr=\"3\" waddr=\"3\" space=\"2\" "
          "period=\"3600000\" rperiod=\"3600000\"/>",
          1, poll ? "" : " writepoll=\"false\"");
    Engine->JumpClock(3600000);
    ASSERT_TRUE(Shows("Inv", "P003", 192));
    const std::string read = Rtu(std::string("\x01\x03\x00\x03\x00\x01", 6));
    const size_t before = Peer->RequestCount();
    auto task = Engine->Write("Inv", "P003", Value(uint16_t{7}));
    ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
    EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
    EXPECT_TRUE(Eventually([&] { return Engine->Tag("Inv", "P003")->GetValue().AsInt64() == 7; }));
    if (poll) {
      ASSERT_TRUE(Peer->WaitRequests(before + 2));
      EXPECT_EQ(Peer->Requests()[before + 1], read);
    } else {
      EXPECT_FALSE(Peer->WaitRequests(before + 2, std::chrono::milliseconds(1000)));
    }
    TearDown();
  }
}

// A write the inverter never answers (its reads it does) fails after its tries.
TEST_F(ProstarPath, AnUnansweredWriteFailsAfterItsTries) {
  Start(TModbusFraming::Rtu, Param("P003", 3));
  ASSERT_TRUE(Shows("Inv", "P003", 192));
  const auto isWrite = [](std::string_view ARequest) { return ARequest.size() > 1 && ARequest[1] == '\x10'; };
  Peer->SetFault(TFault::Silent, 0, 0, isWrite);
  auto task = Engine->Write("Inv", "P003", Value(uint16_t{7}));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, E_FAIL);
  const auto requests = Peer->Requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [&](const std::string& r) { return isWrite(r); }), 2);
}

// A tag of bits 0 to 3 writes the register's last word read with those bits replaced.
TEST_F(ProstarPath, ABitFieldIsWrittenIntoTheWordLastRead) {
  Start(TModbusFraming::Rtu,
        "<tag name=\"Bits\" type=\"18\" group=\"G\" access=\"0\" addr=\"3\" waddr=\"3\" space=\"2\" enbits=\"true\" "
        "firstbit=\"0\" lastbit=\"3\" period=\"200\" rperiod=\"200\"/>");
  ASSERT_TRUE(Shows("Inv", "Bits", 192));
  EXPECT_EQ(Engine->Tag("Inv", "Bits")->GetValue().AsInt64(), 3);
  auto task = Engine->Write("Inv", "Bits", Value(uint16_t{5}));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_EQ(Sim->Holding(3), 0x00F5);
  const auto requests = Peer->Requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), Rtu(std::string("\x01\x10\x00\x03\x00\x01\x02\x00\xF5", 9))),
            requests.end());
}

// The answers the inverter refuses: the quality, the message, and how often the request went
// out (try count 1: once more, except after an exception).
TEST_F(ProstarPath, RefusedAnswersGiveTheInvertersQualities) {
  struct TCase {
    const char* Name;
    TModbusFraming Framing;
    TFault Fault;  // None: the inverter answers exception 2, or function 4 where AsFunction4
    bool AsFunction4;
    uint16_t Quality;
    const char* Message;
    size_t Requests;
  };
  const TCase cases[] = {
      {"exception", TModbusFraming::Rtu, TFault::None, false, 12, "", 1},
      {"another function", TModbusFraming::Rtu, TFault::None, true, 12, "Несовпадение команд в запросе и ответе.", 2},
      {"another unit", TModbusFraming::Rtu, TFault::Foreign, false, 12, "Пришел ответ от устройства с другим номером.", 2},
      {"bad CRC", TModbusFraming::Rtu, TFault::BadCheck, false, 24, "Несовпадение контрольной суммы!", 2},
      {"MBAP length", TModbusFraming::Tcp, TFault::BadCheck, false, 24,
       "Несоответствие размера данных размеру в Modbus TCP пакете.", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(c.Framing, Param("D00", 0x0D00));
    ASSERT_TRUE(Shows("Inv", "D00", 192));
    const uint32_t bad = Counter("BadPackets");
    const size_t before = Peer->RequestCount();
    if (c.AsFunction4)
      Sim->SetReadFunction(4);
    else if (c.Fault == TFault::None)
      Sim->SetException(0x0D00, 2);
    else
      Peer->SetFault(c.Fault);
    ASSERT_TRUE(Shows("Inv", "D00", c.Quality));
    // The failed block waits its try delay: the requests of this failure are all in.
    EXPECT_EQ(Peer->RequestCount() - before, c.Requests);
    // Checks past the frame count the answer bad.
    if (c.Quality == 12) {
      EXPECT_EQ(Counter("BadPackets") - bad, c.Requests);
    }
    if (*c.Message) {
      EXPECT_TRUE(Log->WaitFor(c.Message));
    }
    if (c.Fault == TFault::None && !c.AsFunction4) {
      EXPECT_EQ(Log->Count("кодом ошибки"), 0);
    }
    TearDown();
  }
}

// ID written: the requests carry the new unit id and only its answers are taken (the TCP
// simulator answers as the unit asked, a foreign answer as the next one).
TEST_F(ProstarPath, WrittenIdIsTheUnitOfRequestsAndAnswers) {
  Start(TModbusFraming::Tcp, Param("D00", 0x0D00));
  ASSERT_TRUE(Shows("Inv", "D00", 192));
  Engine->SystemTag("Inv", "ID")->SetWriteValue(Value(uint8_t{2}));
  ASSERT_TRUE(Eventually([&] { return Peer->Requests().back()[6] == '\x02'; }));
  const uint32_t good = Counter("GoodPackets");
  ASSERT_TRUE(Eventually([&] { return Counter("GoodPackets") > good; }));
  EXPECT_EQ(Engine->Tag("Inv", "D00")->GetQuality(), 192);
  Peer->SetFault(TFault::Foreign);
  EXPECT_TRUE(Shows("Inv", "D00", 12));
}

}  // namespace prostar_path
}  // namespace zorvu::conformance
