// ABAK+ flow computers through build/zorvu, one on a pseudo-terminal (RTU framing) and one over
// TCP, both played by the kit's Modbus simulator and read by the node-opcua client. One server
// serves every case: a stopped computer turns its tags bad and comes back by itself, hostile
// replies are logged and fail the tags without stopping the server, and a history read of the
// computer's tags answers a failure at once.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "ModbusSim.h"
#include "SimPeer.h"
#include "tests/integration/ZorvuProcess.h"
#include "tests/integration/channels/TcpPeer.h"
#include "tests/integration/platform/OpcUaClientPeer.h"

namespace {

using namespace zorvu::testing;
using zorvu::sim::TFault;
using zorvu::sim::TModbusFraming;
using zorvu::sim::TModbusSim;
using zorvu::sim::TSimPeer;

// Replies the kit's faults do not cover: an exception answer, and a good answer carrying
// another transaction's identifier.
enum class TAbakReplySpoil : uint8_t { None, Exception, ForeignTransaction };

class TSpoilingAbak : public TModbusSim {
 public:
  TSpoilingAbak() : TModbusSim(TModbusFraming::Tcp, 1) {}
  std::atomic<TAbakReplySpoil> Spoil{TAbakReplySpoil::None};

  std::string Answer(std::string_view ARequest) override {
    std::string answer = TModbusSim::Answer(ARequest);
    if (answer.size() < 8) return answer;
    switch (Spoil.load()) {
      case TAbakReplySpoil::None: break;
      case TAbakReplySpoil::Exception:
        // MBAP length 3: unit, function with the error bit, SLAVE DEVICE FAILURE.
        return answer.substr(0, 4) + std::string("\0\3", 2) + answer.substr(6, 1) +
               static_cast<char>(answer[7] | 0x80) + '\x04';
      case TAbakReplySpoil::ForeignTransaction: answer[0] = static_cast<char>(answer[0] ^ 0x5A); break;
    }
    return answer;
  }
};

// Line 1's pressure 2.5 (low word first at 0), the controller clock at 10630.
void FillAbak(TModbusSim& ASim) {
  ASim.SetHolding(0, 0);
  ASim.SetHolding(1, 0x4020);
  const uint16_t clock[] = {10, 12, 30, 5, 26, 3, 1};
  for (uint16_t i = 0; i < 7; ++i) ASim.SetHolding(static_cast<uint16_t>(10630 + i), clock[i]);
}

class AbakLine : public ::testing::Test {
 protected:
  struct TShared {
    TTempFolder Temp;
    std::string Profile;
    std::shared_ptr<TSpoilingAbak> TcpSim = std::make_shared<TSpoilingAbak>();
    std::shared_ptr<TModbusSim> RtuSim = std::make_shared<TModbusSim>(TModbusFraming::Rtu, 3);
    std::unique_ptr<TSimPeer> Tcp, Pty;
    std::unique_ptr<TZorvuProcess> Server;
    std::unique_ptr<zorvu::test::TOpcUaClientPeer> Client;
    std::map<std::string, std::string> Nodes;  // "<device>/<tag>"
    bool Ready = false;
  };
  static inline TShared* Shared = nullptr;

  static void SetUpTestSuite() {
    Shared = new TShared;
    auto& s = *Shared;
    s.Profile = s.Temp.Path() + "/p";
    const std::string run = s.Temp.Path() + "/r", config = s.Temp.Path() + "/abak.cfx";
    fs::create_directories(run);
    fs::create_directories(s.Profile + "/Zorvu");
    FillAbak(*s.TcpSim);
    FillAbak(*s.RtuSim);
    s.Tcp = TSimPeer::OnTcp(s.TcpSim);
    s.Pty = TSimPeer::OnPty(s.RtuSim);
    const uint16_t uaPort = zorvu::test::FreePort("127.0.0.1");
    auto device = [](const std::string& AName, const std::string& AChannel, int AId) {
      return "<device type=\"abakplus\" name=\"" + AName + "\" channel=\"" + AChannel + "\" id=\"" +
             std::to_string(AId) +
             "\" period1=\"200\" trycount=\"1\" enablepollwithoutopc=\"true\"><groups><group name=\"G\"/></groups>"
             "<tags><tag name=\"P\" group=\"G\" abaktagname=\"P_VAL_LINE_1\"/></tags></device>";
    };
    std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"false\"><server port=\""
                          << uaPort << "\" root=\"Plant\"/></opcua><channels>"
                          << "<channel type=\"ethernet\" name=\"Net\" host=\"127.0.0.1\" port=\"" << s.Tcp->Port()
                          << "\" timeout=\"300\" recperiod=\"300\"/>"
                          << "<channel type=\"serial\" name=\"RS485\" port=\"" << s.Pty->Path()
                          << "\" baud=\"9600\" timeout=\"300\" interval=\"20\"/></channels><groups/><devices>"
                          << device("AbakTcp", "Net", 1) << device("AbakPty", "RS485", 3) << "</devices></root>\n";
    s.Server = std::make_unique<TZorvuProcess>(s.Profile, run, std::vector<std::string>{"-CONFIG:" + config},
                                               std::map<std::string, std::string>{{"INVOCATION_ID", "1"}});
    if (!s.Server->Started()) return;
    s.Client = std::make_unique<zorvu::test::TOpcUaClientPeer>();
    if (!s.Client->Ready() || !s.Client->ConnectTo(uaPort)) return;
    for (const char* name : {"AbakTcp", "AbakPty"}) {
      for (const auto& [tag, node] : s.Client->Children(std::string("Plant/") + name + "/G"))
        s.Nodes[std::string(name) + "/" + tag] = node;
      for (const auto& [tag, node] : s.Client->Children(std::string("Plant/") + name + "/System"))
        s.Nodes[std::string(name) + "/" + tag] = node;
    }
    s.Ready = s.Nodes.count("AbakTcp/P") && s.Nodes.count("AbakPty/P") && s.Nodes.count("AbakTcp/Connected") &&
              s.Nodes.count("AbakPty/Connected");
  }
  static void TearDownTestSuite() {
    if (Shared && Shared->Server) {
      EXPECT_EQ(Shared->Server->Stop(SIGTERM), 0);
    }
    delete Shared;
    Shared = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(Shared && Shared->Ready) << (Shared ? ServerLogs(Shared->Profile) : ""); }

  static bool Reads(const std::string& ANode, const std::string& AHead) {
    return WaitFor([&] { return Shared->Client->Command("read " + Shared->Nodes[ANode]).rfind(AHead, 0) == 0; });
  }
  static std::string ReadNow(const std::string& ANode) { return Shared->Client->Command("read " + Shared->Nodes[ANode]); }
  static size_t LogMark() { return ServerLogs(Shared->Profile).size(); }
  static bool Logged(const std::string& AText, size_t AFrom) {
    return WaitFor([&] { return ServerLogs(Shared->Profile).find(AText, AFrom) != std::string::npos; });
  }
  static TSimPeer& Peer(const std::string& ADevice) { return ADevice == "AbakTcp" ? *Shared->Tcp : *Shared->Pty; }
  // Every case leaves both computers answering and their tags Good.
  static void ExpectBothGood() {
    for (const char* device : {"AbakTcp/P", "AbakPty/P"})
      EXPECT_TRUE(Reads(device, "ok Float Good 2.5 ")) << device << ": " << ReadNow(device);
  }

  // The cases, each leaving both computers answering for the next.
  void ValuesArriveOverTcpAndOverAPty();
  void AStoppedComputerTurnsBadAndComesBackWithoutARestart();
  void AHistoryReadOfItsTagsAnswersAFailureAtOnce();
  void HostileRepliesAreLoggedAndFailTheTagsAndPollingGoesOn();
};

void AbakLine::ValuesArriveOverTcpAndOverAPty() {
  ExpectBothGood();
  EXPECT_TRUE(Reads("AbakPty/Connected", "ok Boolean Good true"));
  EXPECT_TRUE(Reads("AbakTcp/Connected", "ok Boolean Good true"));
  EXPECT_TRUE(fs::exists(Shared->Profile + "/Zorvu/xparams/xparams_42.xml"));
}

void AbakLine::AStoppedComputerTurnsBadAndComesBackWithoutARestart() {
  for (const std::string device : {"AbakTcp", "AbakPty"}) {
    SCOPED_TRACE(device);
    ExpectBothGood();
    const size_t mark = LogMark();
    Peer(device).Drop();
    EXPECT_TRUE(Reads(device + "/Connected", "ok Boolean Good false")) << ReadNow(device + "/Connected");
    EXPECT_TRUE(Reads(device + "/P", "ok Float Bad")) << ReadNow(device + "/P");
    EXPECT_TRUE(Logged("Устройство \"" + device + "\": Не отвечает.", mark));
    Peer(device).Restore();
    EXPECT_TRUE(Logged("Устройство \"" + device + "\": Есть связь.", mark));
    EXPECT_TRUE(Reads(device + "/P", "ok Float Good 2.5 ")) << ReadNow(device + "/P");
  }
}

void AbakLine::AHistoryReadOfItsTagsAnswersAFailureAtOnce() {
  // With the computer gone as well as answering: the server never holds the reader.
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "answering");
    if (stopped) Shared->Tcp->Drop();
    const std::string answer =
        Shared->Client->Command("history " + Shared->Nodes["AbakTcp/P"] + " 1709251200 1709683200", 10000);
    EXPECT_EQ(answer.rfind("ok Bad", 0), 0u) << answer;
    if (stopped) Shared->Tcp->Restore();
  }
  ExpectBothGood();
}

struct THostileAbakCase {
  const char* Device;
  TFault Fault;
  TAbakReplySpoil Spoil;
  const char* Logged;
};

const THostileAbakCase kHostileAbakCases[] = {
    {"AbakPty", TFault::BadCheck, TAbakReplySpoil::None, "Несовпадение контрольной суммы!"},
    {"AbakPty", TFault::Foreign, TAbakReplySpoil::None, "Пришел ответ от устройства с другим номером!"},
    {"AbakPty", TFault::Truncate, TAbakReplySpoil::None, "Не отвечает."},
    // A header one byte short: the frame is cut where the header says, so its count is wrong.
    {"AbakTcp", TFault::BadCheck, TAbakReplySpoil::None, "Несовпадение количества регистров в ответе"},
    {"AbakTcp", TFault::Foreign, TAbakReplySpoil::None, "Пришел ответ от устройства с другим номером!"},
    {"AbakTcp", TFault::None, TAbakReplySpoil::Exception, "Устройство ответило кодом ошибки \"SLAVE DEVICE FAILURE (4)\""},
    // Another transaction's answer is not this request's: it is passed over, the request times out.
    {"AbakTcp", TFault::None, TAbakReplySpoil::ForeignTransaction, "Не отвечает."},
};

void AbakLine::HostileRepliesAreLoggedAndFailTheTagsAndPollingGoesOn() {
  for (const THostileAbakCase& c : kHostileAbakCases) {
    const std::string device = c.Device;
    SCOPED_TRACE(device + ": " + c.Logged);
    ExpectBothGood();
    const size_t mark = LogMark();
    Shared->TcpSim->Spoil = c.Spoil;
    Peer(device).SetFault(c.Fault);
    EXPECT_TRUE(Logged("Устройство \"" + device + "\": " + c.Logged, mark)) << ServerLogs(Shared->Profile).substr(mark);
    EXPECT_TRUE(Reads(device + "/P", "ok Float Bad")) << ReadNow(device + "/P");
    Peer(device).SetFault(TFault::None);
    Shared->TcpSim->Spoil = TAbakReplySpoil::None;
  }
  ExpectBothGood();
}

// One test, so that even one test a process (as ctest runs them) starts the server once.
TEST_F(AbakLine, ComputersOnAPtyAndOverTcpThroughTheServer) {
  {
    SCOPED_TRACE("values");
    ValuesArriveOverTcpAndOverAPty();
  }
  {
    SCOPED_TRACE("stopped and restarted");
    AStoppedComputerTurnsBadAndComesBackWithoutARestart();
  }
  {
    SCOPED_TRACE("history");
    AHistoryReadOfItsTagsAnswersAFailureAtOnce();
  }
  {
    SCOPED_TRACE("hostile replies");
    HostileRepliesAreLoggedAndFailTheTagsAndPollingGoesOn();
  }
}

}  // namespace
