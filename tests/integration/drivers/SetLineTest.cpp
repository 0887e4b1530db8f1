// build/zorvu with a PSCh-4TM.05MK (short address, pseudo-terminal) and a SET-4TM.03M
// (extended address, TCP) against the SET simulator, seen through a node-opcua client:
// parameters, current values, energies (command 10) and journal rows arrive Good; "Fix" and
// "Correct" reach the meter; status 1 switches a block off; broken answers are logged; a
// silent meter turns "Connected" false and is polled again once it answers; a lost TCP peer
// gives "not connected"; the open frame's password never shows in the traffic log. OPC UA
// shows every failure as Bad, so the exact qualities (8 for the lost peer, 24 for silence) are
// checked on the same configuration polled by the engine in the test process.
#include <gtest/gtest.h>

#if __has_include("integration/platform/OpcUaClientPeer.h")

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "SetSim.h"
#include "SimPeer.h"
#include "foundation/Crypter.h"
#include "integration/ZorvuProcess.h"
#include "integration/channels/TcpPeer.h"
#include "integration/platform/OpcUaClientPeer.h"
#include "model/Quality.h"
#include "tests/conformance/ConformanceRig.h"

namespace zorvu {
namespace {

using namespace zorvu::testing;
using sim::TFault;
using sim::TSetMeter;
using sim::TSimPeer;

constexpr const char* kRows[][2] = {
    {"U1", "Текущие значения.Напряжение по фазе 1"},
    {"Serial", "Параметры счетчика.Серийный номер"},
    {"Clock", "Параметры счетчика.Текущее время"},
    {"E", "Энергия от сброса.Энергия по сумме тарифов A+"},
    {"Off1", "Журналы событий.Время выключения счетчика №1"},
    {"FixTime", "Фиксированные значения.Время фиксации параметров"},
};

// "647315" as the example configuration stores it: the example's password is the meter's.
std::string StoredPassword() {
  std::ifstream example(std::string(ZORVU_SOURCE_DIR) + "/examples/set.cfx");
  std::stringstream text;
  text << example.rdbuf();
  const std::string all = text.str();
  const size_t at = all.find("userpassw=\"") + 11;
  return all.substr(at, all.find('"', at) - at);
}

std::string Device(const std::string& AName, const char* AKeyword, const std::string& AChannel, uint32_t AId,
                   bool AExtended) {
  std::string tags;
  for (const auto& row : kRows)
    tags += std::string("<tag name=\"") + row[0] + "\" type=\"5\" group=\"G\" access=\"1\" period=\"500\" "
            "rperiod=\"500\" intname=\"" + row[1] + "\"/>";
  return std::string("<device type=\"") + AKeyword + "\" name=\"" + AName + "\" channel=\"" + AChannel + "\" id=\"" +
         std::to_string(AId) + "\" extid=\"" + (AExtended ? "true" : "false") +
         "\" trycount=\"1\" trydelay=\"200\" testperiod=\"3000\" userpassw=\"" + StoredPassword() +
         "\"><groups><group name=\"G\"/></groups><tags>" + tags + "</tags></device>";
}

// The two lines and the two meters: a PSCh-4TM.05MK on the pseudo-terminal, a SET-4TM.03M
// behind the TCP converter.
std::string LinesAndDevices(const std::string& APty, uint16_t ATcp) {
  return "<channels><channel type=\"serial\" name=\"RS485\" port=\"" + APty +
         "\" baud=\"9600\" timeout=\"300\" interval=\"20\"/><channel type=\"ethernet\" name=\"Converter\" "
         "host=\"127.0.0.1\" port=\"" + std::to_string(ATcp) + "\" timeout=\"300\" recperiod=\"200\"/></channels>"
         "<groups/><devices>" + Device("PSCh", "psch4tm05mk", "RS485", 1, false) +
         Device("SET", "set4tm03m", "Converter", 74565, true) + "</devices>";
}

class SetLineTest : public ::testing::Test {
 public:
  void SetUp() override {
    Profile = Temp.Path() + "/p";
    Run = Temp.Path() + "/r";
    fs::create_directories(Run);
    fs::create_directories(Profile + "/Zorvu");
    // The traffic goes to the log files; client writes are answered at once.
    std::ofstream(Profile + "/Zorvu/settings.xml") << "<?xml version=\"1.0\"?>\n<root><updateurl></updateurl>"
                                                      "<waitopcuawrite>-1</waitopcuawrite><savepoll>true</savepoll>"
                                                      "</root>\n";
    Port = test::FreePort("127.0.0.1");
  }
  void TearDown() override {
    if (Server) {
      EXPECT_EQ(Server->Stop(SIGTERM), 0);
    }
  }
  void StartServer(const std::string& APty, uint16_t ATcp) {
    const std::string config = Temp.Path() + "/set.cfx";
    std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"false\"><server port=\""
                          << Port << "\" root=\"Plant\"/></opcua>" << LinesAndDevices(APty, ATcp) << "</root>\n";
    Server = std::make_unique<TZorvuProcess>(Profile, Run, std::vector<std::string>{"-CONFIG:" + config},
                                             std::map<std::string, std::string>{{"INVOCATION_ID", "1"}});
    ASSERT_TRUE(Server->Started());
    ASSERT_TRUE(WaitFor([&] { return ServerLogs(Profile).find("Поток OPC UA успешно запущен") != std::string::npos; },
                        std::chrono::seconds(120)));
    ASSERT_TRUE(Client.Ready());
    ASSERT_TRUE(Client.ConnectTo(Port));
  }
  std::map<std::string, std::string> Children(const std::string& AFolder) { return Client.Children(AFolder); }
  bool StatusComes(const std::string& ANode, const std::string& AStatus, const std::string& AValue = {}) {
    return WaitFor([&] {
      const std::string answer = Client.Command("read " + ANode);
      return answer.rfind("ok ", 0) == 0 && answer.find(" " + AStatus + " " + AValue) != std::string::npos;
    });
  }

  TTempFolder Temp;
  std::string Profile, Run;
  uint16_t Port = 0;
  std::unique_ptr<TZorvuProcess> Server;
  test::TOpcUaClientPeer Client;
};

TEST_F(SetLineTest, ValuesCommandsStatusesAndLostMeters) {
  auto psch = std::make_shared<TSetMeter>(29, 1, false);
  auto set = std::make_shared<TSetMeter>(35, 74565, true);
  for (auto* meter : {psch.get(), set.get()}) {
    meter->SetFloat(528, {0.0f, 230.5f, 231.0f, 232.0f});
    meter->SetEnergy(0x0A, 0, 0, {25000});
  }
  auto pty = TSimPeer::OnPty(psch);
  auto tcp = TSimPeer::OnTcp(set);
  StartServer(pty->Path(), tcp->Port());
  auto logHas = [&](const std::string& AText, size_t AFrom = 0) {
    return WaitFor([&] { return ServerLogs(Profile).find(AText, AFrom) != std::string::npos; },
                   std::chrono::seconds(30));
  };
  EXPECT_EQ(DecryptPassword(StoredPassword()), "647315");
  for (const char* name : {"PSCh", "SET"}) {
    SCOPED_TRACE(name);
    auto tags = Children(std::string("Plant/") + name + "/G");
    ASSERT_EQ(tags.size(), std::size(kRows)) << Client.Command(std::string("browse Plant/") + name + "/G");
    EXPECT_TRUE(StatusComes(tags["U1"], "Good", "230.5"));
    EXPECT_TRUE(StatusComes(tags["Serial"], "Good", "123456"));
    EXPECT_TRUE(StatusComes(tags["E"], "Good", "2.5"));
    EXPECT_TRUE(StatusComes(tags["Off1"], "Good"));
    EXPECT_TRUE(StatusComes(tags["Clock"], "Good"));
  }
  // The extended form reached the TCP meter, command 10 read the energies.
  bool extended = false, command10 = false;
  for (const std::string& r : tcp->Requests()) {
    extended = extended || (r.size() > 5 && uint8_t(r[0]) == 0xFC && uint8_t(r[4]) == 0x45);
    command10 = command10 || (r.size() > 5 && uint8_t(r[5]) == 0x0A);
  }
  EXPECT_TRUE(extended);
  EXPECT_TRUE(command10);

  // The open frames are logged with the password masked.
  EXPECT_TRUE(logHas(";SEND;10;01 01 ** ** ** ** ** ** ")) << ServerLogs(Profile);
  EXPECT_EQ(ServerLogs(Profile).find("36 34 37 33 31 35"), std::string::npos);

  // Fix and Correct from the OPC UA client.
  auto system = Children("Plant/SET/System");
  auto correction = Children("Plant/SET/System/Time Correction");
  ASSERT_EQ(system.count("Fix"), 1u) << Client.Command("browse Plant/SET/System");
  ASSERT_EQ(Client.Command("write " + system["Fix"] + " Boolean true"), "ok Good");
  auto commanded = [&](const TSetMeter& AMeter, const std::string& AText) {
    return WaitFor([&] {
      for (const std::string& c : AMeter.Commands())
        if (c == AText) return true;
      return false;
    });
  };
  EXPECT_TRUE(commanded(*set, "fix"));
  EXPECT_TRUE(StatusComes(Children("Plant/SET/G")["FixTime"], "Good"));
  ASSERT_EQ(Client.Command("write " + correction["Hour"] + " Byte 23"), "ok Good");
  ASSERT_EQ(Client.Command("write " + correction["Minute"] + " Byte 7"), "ok Good");
  ASSERT_EQ(Client.Command("write " + correction["Correct"] + " Boolean true"), "ok Good");
  EXPECT_TRUE(commanded(*set, "clock 23:07:00"));
  EXPECT_TRUE(logHas("Успешно выполнена операция коррекции времени"));

  // Status 1 switches the block off until the next start.
  psch->ForceStatus(1, 1);
  EXPECT_TRUE(logHas("Устройство \"PSCh\": Недопустимая команда или параметр."));

  // Broken answers are logged; a silent meter is reported and polled again later.
  tcp->SetFault(TFault::BadCheck, 0, 1);
  EXPECT_TRUE(logHas("Устройство \"SET\": Несовпадение контрольной суммы!."));
  pty->SetFault(TFault::Silent);
  ASSERT_TRUE(logHas("Устройство \"PSCh\": Не отвечает."));
  auto pschSystem = Children("Plant/PSCh/System");
  EXPECT_TRUE(StatusComes(pschSystem["Connected"], "Good", "false"));
  const size_t from = ServerLogs(Profile).find("Устройство \"PSCh\": Не отвечает.");
  pty->SetFault(TFault::None);
  EXPECT_TRUE(logHas("Устройство \"PSCh\": Есть связь.", from));
  EXPECT_TRUE(StatusComes(pschSystem["Connected"], "Good", "true"));

  // A lost TCP peer: the tags go bad (not connected, 8: the test below sees the number), and
  // come back with the peer.
  tcp->Drop();
  auto setTags = Children("Plant/SET/G");
  EXPECT_TRUE(StatusComes(setTags["U1"], "Bad"));
  tcp->Restore();
  EXPECT_TRUE(StatusComes(setTags["U1"], "Good", "230.5"));
}

TEST(SetLineQualities, LostTcpPeerGivesNotConnectedAndSilenceCommFailure) {
  auto psch = std::make_shared<TSetMeter>(29, 1, false);
  auto set = std::make_shared<TSetMeter>(35, 74565, true);
  for (auto* meter : {psch.get(), set.get()}) meter->SetFloat(528, {0.0f, 230.5f, 231.0f, 232.0f});
  auto pty = TSimPeer::OnPty(psch);
  auto tcp = TSimPeer::OnTcp(set);
  conformance::TEngine engine(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>" + LinesAndDevices(pty->Path(), tcp->Port()) + "</root>\n",
      nullptr);
  TTag* pschU = engine.Tag("PSCh", "U1");
  TTag* setU = engine.Tag("SET", "U1");
  ASSERT_TRUE(pschU && setU);
  engine.Start();
  auto shows = [](TTag* ATag, uint16_t AQuality) {
    return test::Eventually([&] { return ATag->GetQuality() == AQuality; }, std::chrono::seconds(30));
  };
  ASSERT_TRUE(shows(setU, QualityGood)) << setU->GetQuality();
  ASSERT_TRUE(shows(pschU, QualityGood)) << pschU->GetQuality();
  // The TCP peer goes: not connected (8), not a communication failure; the other line polls on.
  tcp->Drop();
  EXPECT_TRUE(shows(setU, QualityNotConnected)) << setU->GetQuality();
  EXPECT_FALSE(TDevice::TagBool(engine.SystemTag("SET", "Connected")));
  EXPECT_EQ(pschU->GetQuality(), QualityGood);
  tcp->Restore();
  EXPECT_TRUE(shows(setU, QualityGood)) << setU->GetQuality();
  EXPECT_NEAR(setU->GetValue().AsDouble(), 230.5, 1e-4);
  // A silent meter on a live line: the communication failure (24).
  pty->SetFault(TFault::Silent);
  EXPECT_TRUE(shows(pschU, QualityCommFailure)) << pschU->GetQuality();
  EXPECT_FALSE(TDevice::TagBool(engine.SystemTag("PSCh", "Connected")));
  pty->SetFault(TFault::None);
  EXPECT_TRUE(shows(pschU, QualityGood)) << pschU->GetQuality();
}

}  // namespace
}  // namespace zorvu

#endif  // the OPC UA client peer
