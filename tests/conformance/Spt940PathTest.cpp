// The SPT940 over Modbus in the engine against its simulator: the switch command before any
// read (raw on a serial line, behind an MBAP header on TCP), acknowledgements it refuses and
// silence (polling is tried anyway, the command is not repeated at once), a failed read that
// brings the switch back, and a line that comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "PathRig.h"
#include "Spt940Sim.h"

namespace zorvu::conformance {
// Named: the folder builds in unity groups.
namespace spt940_path {

using sim::TFault;
using sim::TModbusFraming;
using sim::TModbusSim;
using sim::TSimPeer;
using sim::TSpt940Sim;

const std::string kCommand("\x10\xFF\x71\x00\x00\x00\x00\x8F\x16", 9);

bool IsCommand(std::string_view ARequest) { return ARequest.find(kCommand) != std::string_view::npos; }
bool IsRead(std::string_view ARequest) { return !IsCommand(ARequest); }

class Spt940Path : public TPathRig {
 protected:
  // AFault: a fault of the switch command's first answer, set before the engine starts.
  void Start(TModbusFraming AFraming, bool ASwitched = false, TFault AFault = TFault::None, int ATryCount = 1) {
    Tcp = AFraming == TModbusFraming::Tcp;
    Sim = std::make_shared<TSpt940Sim>(AFraming, 1);
    Sim->SetHolding(0, 111);
    if (ASwitched) Sim->Switch();
    Peer = Tcp ? TSimPeer::OnTcp(Sim) : TSimPeer::OnPty(Sim);
    if (AFault != TFault::None) Peer->SetFault(AFault, 0, 1, IsCommand);
    const std::string line = Tcp ? TcpLineXml("L", Peer->Port())
                                 : "<channel type=\"serial\" name=\"L\" port=\"" + Peer->Path() +
                                       "\" baud=\"9600\" timeout=\"300\" interval=\"10\"/>";
    const std::string tries = std::to_string(ATryCount);
    StartEngine(OneDeviceXml(
        line,
        "<device type=\"spt940modbus\" name=\"Spt\" channel=\"L\" id=\"1\"><blocks><block name=\"B\" period=\"200\" "
        "rperiod=\"200\" trycount=\"" + tries + "\" trydelay=\"200\" startreg=\"0\" endreg=\"1\" count=\"2\" cmd=\"3\" "
        "fixed=\"true\"/></blocks>",
        "<tag name=\"V\" type=\"18\" group=\"G\" access=\"1\" addr=\"0\" space=\"2\"/>"
        "<tag name=\"W\" type=\"18\" group=\"G\" access=\"0\" addr=\"1\" space=\"2\"/>"));
  }
  uint32_t Counter(const char* AName) const {
    return static_cast<uint32_t>(Engine->SystemTag("Spt", AName)->GetValue().AsInt64());
  }

  bool Tcp = false;
  std::shared_ptr<TSpt940Sim> Sim;
};

TEST_F(Spt940Path, TheSwitchCommandComesBeforeAnyRead) {
  for (TModbusFraming framing : {TModbusFraming::Rtu, TModbusFraming::Tcp}) {
    SCOPED_TRACE(framing == TModbusFraming::Tcp ? "tcp" : "rtu");
    Start(framing);
    ASSERT_TRUE(Shows("Spt", "V", 192));
    EXPECT_EQ(Engine->Tag("Spt", "V")->GetValue().AsInt64(), 111);
    const auto requests = Peer->Requests();
    ASSERT_GE(requests.size(), 2u);
    if (Tcp) {
      EXPECT_EQ(requests[0].substr(2), std::string("\x00\x00\x00\x09", 4) + kCommand);
      EXPECT_EQ(requests[1].substr(2), std::string("\x00\x00\x00\x06\x01\x03\x00\x00\x00\x02", 10));
    } else {
      EXPECT_EQ(requests[0], kCommand);
      EXPECT_EQ(requests[1], TModbusSim::WithCrc(std::string("\x01\x03\x00\x00\x00\x02", 6)));
    }
    EXPECT_TRUE(Log->WaitFor("Есть связь"));
    TearDown();
  }
}

// An acknowledgement refused or missing: logged (when refused), counted, and the reads are
// tried at once without a second command (the meter here is in Modbus mode already).
TEST_F(Spt940Path, ARefusedOrMissingAcknowledgementStillLetsTheReadsGo) {
  struct TCase {
    const char* Name;
    TFault Fault;
    const char* Message;
    uint32_t Bad;
  };
  const TCase cases[] = {
      {"short", TFault::Truncate, "Ожидается пакет имеющий длину 5 байт, реально получено 2 байт.", 1},
      {"spoiled", TFault::BadCheck, "Некорректный ответ о устройства на команду перехода в Modbus режим.", 1},
      {"silent", TFault::Silent, "", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(TModbusFraming::Rtu, true, c.Fault);
    ASSERT_TRUE(Shows("Spt", "V", 192));
    const auto requests = Peer->Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0], kCommand);
    EXPECT_TRUE(IsRead(requests[1]));
    if (*c.Message) {
      EXPECT_TRUE(Log->WaitFor(c.Message));
    }
    EXPECT_EQ(Counter("BadPackets"), c.Bad);
    TearDown();
  }
}

// A read that fails after its tries, or at once on an exception, sends the command again
// before the next read (the switch had succeeded: no pause).
TEST_F(Spt940Path, AFailedReadBringsTheSwitchBack) {
  struct TCase {
    const char* Name;
    bool Exception;  // else silence
    size_t Reads;    // try count 1
    uint16_t Quality;
    const char* Message;
  };
  const TCase cases[] = {
      {"silent", false, 2, 24, ""},
      {"exception", true, 1, 12, "Устройство ответило кодом ошибки \"ILLEGAL DATA ADDRESS (2)\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(TModbusFraming::Rtu);
    ASSERT_TRUE(Shows("Spt", "V", 192));
    const size_t before = Peer->RequestCount();
    if (c.Exception)
      Sim->SetException(0, 2);
    else
      Peer->SetFault(TFault::Silent, 0, 2, IsRead);
    ASSERT_TRUE(Peer->WaitRequests(before + c.Reads + 1));
    const auto requests = Peer->Requests();
    for (size_t i = 0; i < c.Reads; ++i) EXPECT_TRUE(IsRead(requests[before + i])) << i;
    EXPECT_EQ(requests[before + c.Reads], kCommand);
    EXPECT_TRUE(Shows("Spt", "V", c.Quality));
    if (*c.Message) {
      EXPECT_TRUE(Log->WaitFor(c.Message));
    }
    Sim->SetException(0, 0);
    EXPECT_TRUE(Shows("Spt", "V", 192));
    TearDown();
  }
}

// After a switch that failed, a failed read leaves the meter alone for the switch's pause of
// 10 s: nothing is sent, then the command.
TEST_F(Spt940Path, AFailedSwitchIsRepeatedOnlyAfterItsPause) {
  Start(TModbusFraming::Rtu, true, TFault::Silent);
  ASSERT_TRUE(Shows("Spt", "V", 192));
  const size_t before = Peer->RequestCount();
  Peer->SetFault(TFault::Silent, 0, 2, IsRead);
  ASSERT_TRUE(Peer->WaitRequests(before + 2));
  EXPECT_FALSE(Peer->WaitRequests(before + 3, std::chrono::milliseconds(1500)));
  Engine->JumpClock(10000);
  ASSERT_TRUE(Peer->WaitRequests(before + 3));
  EXPECT_EQ(Peer->Requests()[before + 2], kCommand);
  EXPECT_TRUE(Shows("Spt", "V", 192));
}

// A register written alone goes out with function 6 and is read back.
TEST_F(Spt940Path, ARegisterIsWrittenWithFunction6) {
  Start(TModbusFraming::Rtu);
  ASSERT_TRUE(Shows("Spt", "V", 192));
  auto task = Engine->Write("Spt", "W", Value(uint16_t{5}));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  const auto requests = Peer->Requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), TModbusSim::WithCrc(std::string("\x01\x06\x00\x01\x00\x05", 6))),
            requests.end());
  EXPECT_EQ(Sim->Holding(1), 5);
}

// Enable off stops the requests; back on, the reads go on with no new switch command.
TEST_F(Spt940Path, EnableBackOnReadsWithoutANewSwitch) {
  Start(TModbusFraming::Rtu);
  ASSERT_TRUE(Shows("Spt", "V", 192));
  TTag* enable = Engine->SystemTag("Spt", "Enable");
  enable->SetWriteValue(Value(false));
  ASSERT_TRUE(Shows("Spt", "V", 64));
  // What was in flight is answered or given up within the line's time-out.
  size_t before = Peer->RequestCount();
  while (Peer->WaitRequests(before + 1, std::chrono::milliseconds(600))) before = Peer->RequestCount();
  enable->SetWriteValue(Value(true));
  ASSERT_TRUE(Shows("Spt", "V", 192));
  ASSERT_GT(Peer->RequestCount(), before);
  EXPECT_TRUE(IsRead(Peer->Requests()[before]));
}

// Stopped and started again: the meter is switched again first.
TEST_F(Spt940Path, AStartAgainBeginsWithTheSwitch) {
  Start(TModbusFraming::Rtu);
  ASSERT_TRUE(Shows("Spt", "V", 192));
  Engine->Stop();
  const size_t before = Peer->RequestCount();
  Engine->Start();
  ASSERT_TRUE(Peer->WaitRequests(before + 2));
  EXPECT_EQ(Peer->Requests()[before], kCommand);
  EXPECT_TRUE(IsRead(Peer->Requests()[before + 1]));
}

// ID written: reads carry the new unit id, the switch command stays as it is.
TEST_F(Spt940Path, AWrittenIdChangesTheReadsNotTheCommand) {
  Start(TModbusFraming::Tcp);
  ASSERT_TRUE(Shows("Spt", "V", 192));
  Engine->SystemTag("Spt", "ID")->SetWriteValue(Value(uint8_t{2}));
  ASSERT_TRUE(Eventually([&] { return Peer->Requests().back()[6] == '\x02'; }));
  const size_t before = Peer->RequestCount();
  Peer->SetFault(TFault::Silent, 0, 2, IsRead);
  ASSERT_TRUE(Peer->WaitRequests(before + 3));
  EXPECT_EQ(Peer->Requests()[before + 2].substr(6), kCommand);
  EXPECT_TRUE(Shows("Spt", "V", 192));
  EXPECT_EQ(Peer->Requests().back()[6], '\x02');
}

// The connection lost and made again: the command is the first thing on it.
TEST_F(Spt940Path, ALineThatComesBackStartsWithTheSwitch) {
  Start(TModbusFraming::Tcp);
  ASSERT_TRUE(Shows("Spt", "V", 192));
  Peer->Drop();
  ASSERT_TRUE(Shows("Spt", "V", 8));
  const size_t before = Peer->RequestCount();
  Peer->Restore();
  ASSERT_TRUE(Peer->WaitRequests(before + 2));
  const auto requests = Peer->Requests();
  EXPECT_EQ(requests[before].substr(6), kCommand);
  EXPECT_TRUE(Shows("Spt", "V", 192));
}

}  // namespace spt940_path
}  // namespace zorvu::conformance
