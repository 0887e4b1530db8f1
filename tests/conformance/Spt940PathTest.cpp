// The SPT940 over Modbus in the engine against its simulator: the switch command before any
// read (raw on a serial line, behind an MBAP header on TCP), acknowledgements it refuses and
// silence (polling is tried anyway, the command is not repeated at once), a failed read that
// brings the switch back, and a line that comes back.
#include <gtest/gtest.h>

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
  void Start(TModbusFraming AFraming, bool ASwitched = false, int ATryCount = 1) {
    Tcp = AFraming == TModbusFraming::Tcp;
    Sim = std::make_shared<TSpt940Sim>(AFraming, 1);
    Sim->SetHolding(0, 111);
    if (ASwitched) Sim->Switch();
    Peer = Tcp ? TSimPeer::OnTcp(Sim) : TSimPeer::OnPty(Sim);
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
    Start(TModbusFraming::Rtu, true);
    Peer->SetFault(c.Fault, 0, 1, IsCommand);
    ASSERT_TRUE(Shows("Spt", "V", 192));
    const auto requests = Peer->Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0], kCommand);
    EXPECT_TRUE(IsRead(requests[1]));
    if (*c.Message) EXPECT_TRUE(Log->WaitFor(c.Message));
    EXPECT_EQ(Counter("BadPackets"), c.Bad);
    TearDown();
  }
}

// A read that fails after its tries sends the command again before the next read.
TEST_F(Spt940Path, AFailedReadBringsTheSwitchBack) {
  Start(TModbusFraming::Rtu);
  ASSERT_TRUE(Shows("Spt", "V", 192));
  const size_t before = Peer->RequestCount();
  Peer->SetFault(TFault::Silent, 0, 2, IsRead);
  ASSERT_TRUE(Peer->WaitRequests(before + 3));
  const auto requests = Peer->Requests();
  EXPECT_TRUE(IsRead(requests[before]));
  EXPECT_TRUE(IsRead(requests[before + 1]));
  EXPECT_EQ(requests[before + 2], kCommand);
  ASSERT_TRUE(Eventually([&] { return Counter("GoodPackets") >= 4; }));
  EXPECT_TRUE(Shows("Spt", "V", 192));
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
