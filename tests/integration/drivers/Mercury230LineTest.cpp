// The Mercury 230 end to end: build/zorvu polls the kit's meter simulator over a
// pseudo-terminal and over TCP on loopback, opens the session and reads every group family;
// the node-opcua client fixes data, corrects the clock and switches the load (administrator
// only); the traffic log masks the password; a silent meter is reported and polled again once
// it answers, a broken frame is logged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "Mercury230Sim.h"
#include "SimPeer.h"
#include "tests/integration/ZorvuProcess.h"
#include "tests/integration/channels/TcpPeer.h"
#include "tests/integration/platform/OpcUaClientPeer.h"

namespace {

using namespace zorvu::testing;
using zorvu::sim::TFault;
using zorvu::sim::TMercury230Meter;
using zorvu::sim::TSimPeer;

// "583920" as a configuration stores it.
std::string StoredPassword() {
  std::ifstream example(std::string(ZORVU_SOURCE_DIR) + "/examples/mercury230.cfx");
  std::stringstream text;
  text << example.rdbuf();
  const std::string all = text.str();
  const size_t at = all.find("userpassw=\"") + 11;
  return all.substr(at, all.find('"', at) - at);
}

std::string Device(const std::string& AName, const std::string& AChannel, int AUserLevel) {
  const char* rows[] = {"Текущие значения.Напряжение по фазе 1", "Фиксированные значения.Частота",
                        "Параметры счетчика.Серийный номер", "Состояние вычислителя.Неисправность часов",
                        "Накопленная энергия от сброса.A+ по сумме тарифов, кВт*ч", "Дата, время.Текущие дата и время",
                        "Журналы.Время №1 включения прибора"};
  std::string tags;
  int n = 0;
  // The fixed values are read once a minute, so a fix's reread shows.
  for (const char* row : rows)
    tags += "<tag name=\"T" + std::to_string(n) + "\" type=\"5\" group=\"G\" access=\"1\" period=\"" +
            (n == 1 ? "60000" : "500") + "\" rperiod=\"500\" intname=\"" + row + "\"/>", ++n;
  return "<device type=\"mercury230\" name=\"" + AName + "\" channel=\"" + AChannel + "\" userlevel=\"" +
         std::to_string(AUserLevel) +
         "\" id=\"1\" trycount=\"1\" trydelay=\"200\" testperiod=\"3000\" userpassw=\"" + StoredPassword() +
         "\"><groups><group name=\"G\"/></groups><tags>" + tags + "</tags></device>";
}

int Asked(const TSimPeer& APeer, uint8_t ACode, int AParam = -1) {
  int count = 0;
  for (const std::string& r : APeer.Requests())
    if (r.size() > 2 && uint8_t(r[1]) == ACode && (AParam < 0 || uint8_t(r[2]) == AParam)) ++count;
  return count;
}

bool Commanded(const TMercury230Meter& AMeter, const std::string& ACommand) {
  for (const std::string& c : AMeter.Commands())
    if (c == ACommand) return true;
  return false;
}

TEST(Mercury230Line, PolledOverAPtyAndOverTcp) {
  TTempFolder temp;
  const std::string profile = temp.Path() + "/p", run = temp.Path() + "/r";
  fs::create_directories(run);
  // Channel traffic goes to the log files; client writes are answered at once.
  fs::create_directories(profile + "/Zorvu");
  std::ofstream(profile + "/Zorvu/settings.xml")
      << "<?xml version=\"1.0\"?>\n<root><updateurl></updateurl><savepoll>true</savepoll>"
         "<waitopcuawrite>-1</waitopcuawrite></root>\n";
  const uint16_t uaPort = zorvu::test::FreePort("127.0.0.1");
  auto serialMeter = std::make_shared<TMercury230Meter>(1);
  auto tcpMeter = std::make_shared<TMercury230Meter>(1);
  auto pty = TSimPeer::OnPty(serialMeter);
  auto tcp = TSimPeer::OnTcp(tcpMeter);
  const std::string config = temp.Path() + "/meters.cfx";
  std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"false\"><server port=\""
                        << uaPort << "\" root=\"Plant\"/></opcua><channels>"
                        << "<channel type=\"serial\" name=\"RS485\" port=\"" << pty->Path()
                        << "\" baud=\"9600\" timeout=\"300\" interval=\"20\"/>"
                        << "<channel type=\"ethernet\" name=\"Converter\" host=\"127.0.0.1\" port=\"" << tcp->Port()
                        << "\" timeout=\"300\" recperiod=\"200\"/></channels><groups/><devices>"
                        << Device("Serial meter", "RS485", 1) << Device("TCP meter", "Converter", 0)
                        << "</devices></root>\n";
  TZorvuProcess server(profile, run, {"-CONFIG:" + config}, {{"INVOCATION_ID", "1"}});
  ASSERT_TRUE(server.Started());
  auto logHas = [&](const std::string& AText) { return ServerLogHas(profile, AText); };
  for (const char* name : {"Serial meter", "TCP meter"})
    ASSERT_TRUE(logHas(DeviceOnlineLine(name))) << ServerLogs(profile);
  for (auto* meter : {serialMeter.get(), tcpMeter.get()}) {
    ASSERT_TRUE(WaitFor([&] { return !meter->Commands().empty(); }));
  }
  EXPECT_EQ(serialMeter->Commands().front(), "open 2 ok");
  EXPECT_EQ(tcpMeter->Commands().front(), "open 1 ok");
  for (TSimPeer* peer : {pty.get(), tcp.get()}) {
    EXPECT_TRUE(WaitFor([&] {
      return Asked(*peer, 0x08, 0x11) && Asked(*peer, 0x08, 0x14) && Asked(*peer, 0x08, 0x00) &&
             Asked(*peer, 0x08, 0x0A) && Asked(*peer, 0x05) && Asked(*peer, 0x04, 0x00) && Asked(*peer, 0x04, 0x01);
    }));
  }

  // The traffic log shows the open frames with the password bytes masked, never the password.
  for (const char* open : {";SEND;11;01 01 02 ** ** ** ** ** ** ", ";SEND;11;01 01 01 ** ** ** ** ** ** "})
    EXPECT_TRUE(logHas(open)) << open;
  EXPECT_EQ(ServerLogs(profile).find("05 08 03 09 02 00"), std::string::npos);
  EXPECT_EQ(ServerLogs(profile).find("35 38 33 39 32 30"), std::string::npos);

  // Fix, clock correction and load switching written by an OPC UA client.
  zorvu::test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  ASSERT_TRUE(client.ConnectTo(uaPort));
  auto admin = client.Children("Plant/Serial meter/System");
  auto adminCorrection = client.Children("Plant/Serial meter/System/Time Correction");
  auto adminControl = client.Children("Plant/Serial meter/System/Operation control");
  auto userControl = client.Children("Plant/TCP meter/System/Operation control");
  ASSERT_EQ(admin.count("Fix") + admin.count("FixTime"), 2u) << client.Command("browse Plant/Serial meter/System");
  ASSERT_EQ(adminCorrection.count("Hour") + adminCorrection.count("Minute") + adminCorrection.count("Correct"), 3u);
  ASSERT_EQ(adminControl.count("PowerMode") + userControl.count("PowerMode"), 2u);

  const int fixedReads = Asked(*pty, 0x08, 0x14);
  ASSERT_EQ(client.Command("write " + admin["Fix"] + " Boolean true"), "ok Good");
  EXPECT_TRUE(WaitFor([&] { return Commanded(*serialMeter, "fix") && Asked(*pty, 0x08, 0x14) > fixedReads; }));
  // FixTime in Unix seconds: this century, not the empty date.
  const auto fixTime = [&] {
    const std::string answer = client.Command("read " + admin["FixTime"]), head = "ok DateTime Good ";
    return answer.rfind(head, 0) == 0 ? std::atoll(answer.c_str() + head.size()) : 0LL;
  };
  EXPECT_TRUE(WaitFor([&] { return fixTime() > 1700000000LL; })) << client.Command("read " + admin["FixTime"]);

  ASSERT_EQ(client.Command("write " + adminCorrection["Hour"] + " Byte 23"), "ok Good");
  ASSERT_EQ(client.Command("write " + adminCorrection["Minute"] + " Byte 7"), "ok Good");
  ASSERT_EQ(client.Command("write " + adminCorrection["Correct"] + " Boolean true"), "ok Good");
  EXPECT_TRUE(WaitFor([&] { return Commanded(*serialMeter, "clock 23:07:00"); }));

  // A user's load switch is dropped (reads back 0); the administrator's reaches the meter.
  ASSERT_EQ(client.Command("write " + userControl["PowerMode"] + " Byte 2"), "ok Good");
  ASSERT_EQ(client.Command("write " + adminControl["PowerMode"] + " Byte 2"), "ok Good");
  EXPECT_TRUE(WaitFor([&] { return Commanded(*serialMeter, "load off"); }));
  EXPECT_TRUE(WaitFor([&] { return client.Command("read " + userControl["PowerMode"]).rfind("ok Byte Good 0 ", 0) == 0; }))
      << client.Command("read " + userControl["PowerMode"]);
  for (const std::string& c : tcpMeter->Commands()) EXPECT_EQ(c.rfind("load", 0), std::string::npos) << c;

  // A broken frame is said in the log; a silent meter too, and it is polled again later. A fault
  // stays until its line is there: a broken answer that came after the 300 ms timeout (a busy
  // machine) is never read. Lines are counted: a timeout may have said them before.
  const std::string broken = "Устройство \"TCP meter\": Несовпадение контрольной суммы!.",
                    back = DeviceOnlineLine("TCP meter");
  const size_t brokenBefore = ServerLogCount(profile, broken);
  tcp->SetFault(TFault::BadCheck);
  EXPECT_TRUE(ServerLogGains(profile, broken, brokenBefore));
  tcp->SetFault(TFault::None);
  // The broken frame may have cost the link: silence counts from a meter that answers.
  ASSERT_TRUE(DeviceComesOnline(profile, "TCP meter"));
  tcp->SetFault(TFault::Silent);
  ASSERT_TRUE(DeviceGoesOffline(profile, "TCP meter")) << ServerLogs(profile);
  const size_t backBefore = ServerLogCount(profile, back);
  tcp->SetFault(TFault::None);
  EXPECT_TRUE(ServerLogGains(profile, back, backBefore));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
