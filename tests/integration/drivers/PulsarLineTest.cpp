// The Pulsar meters end to end: build/zorvu polls a pulse counter over a pseudo-terminal and
// a V4 heat meter over TCP on loopback, both played by the kit's simulator. A node-opcua
// client reads the values and writes the counter's hour; an error answer is logged with its
// text and fails only its block; a stopped meter is failed and comes back by itself.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "PulsarSim.h"
#include "SimPeer.h"
#include "tests/integration/ZorvuProcess.h"
#include "tests/integration/channels/TcpPeer.h"
#include "tests/integration/platform/OpcUaClientPeer.h"

namespace {

using namespace zorvu::testing;
using Meter = zorvu::sim::TPulsarMeter;
using zorvu::sim::TSimPeer;

std::string Tag(const std::string& AName, int AType, int AAccess, const std::string& ARow) {
  return "<tag name=\"" + AName + "\" type=\"" + std::to_string(AType) + "\" group=\"G\" access=\"" +
         std::to_string(AAccess) + "\" period=\"500\" rperiod=\"500\" intname=\"" + ARow + "\"/>";
}

std::string Device(const std::string& AType, const std::string& AName, const std::string& AChannel, int AId,
                   const std::string& ATags) {
  return "<device type=\"" + AType + "\" name=\"" + AName + "\" channel=\"" + AChannel + "\" id=\"" +
         std::to_string(AId) + "\" trycount=\"1\" trydelay=\"300\"><groups><group name=\"G\"/></groups><tags>" + ATags +
         "</tags></device>";
}

TEST(PulsarLine, PolledAndWrittenOverAPtyAndOverTcp) {
  TTempFolder temp;
  const std::string profile = ServerProfile(temp.Path()), run = RunFolder(temp.Path());
  const uint16_t uaPort = zorvu::test::FreePort("127.0.0.1");
  auto counter = std::make_shared<Meter>(12345678, true);
  counter->SetValue(1, 1234.5);
  counter->SetClock({24, 3, 5, 10, 20, 30});
  auto heat = std::make_shared<Meter>(7, false);
  heat->SetValue(3, 70.5);
  heat->SetInteger(20, 8760);
  auto pty = TSimPeer::OnPty(counter);
  auto tcp = TSimPeer::OnTcp(heat);
  const std::string counterTags =
      Tag("C1", 5, 1, "Текущие значения.Канал №1") + Tag("Hour", 17, 0, "Системное время.Час");
  const std::string heatTags = Tag("Supply", 4, 1, "Текущие значения.Температура под") +
                               Tag("Hours", 19, 1, "Текущие значения.Время нормальной работы");
  const std::string config = temp.Path() + "/pulsar.cfx";
  std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"false\"><server port=\""
                        << uaPort << "\" root=\"Plant\"/></opcua><channels>"
                        << "<channel type=\"serial\" name=\"RS485\" port=\"" << pty->Path()
                        << "\" baud=\"9600\" timeout=\"300\" interval=\"20\"/>"
                        << "<channel type=\"ethernet\" name=\"Converter\" host=\"127.0.0.1\" port=\"" << tcp->Port()
                        << "\" timeout=\"300\" recperiod=\"200\"/></channels><groups/><devices>"
                        << Device("pulsarpulsecounter", "Counter", "RS485", 12345678, counterTags)
                        << Device("pulsarv4", "Heat", "Converter", 7, heatTags) << "</devices></root>\n";
  TZorvuProcess server(profile, run, {"-CONFIG:" + config}, {{"INVOCATION_ID", "1"}});
  ASSERT_TRUE(server.Started());
  auto logHas = [&](const std::string& AText, size_t AFrom = 0) { return ServerLogHas(profile, AText, AFrom); };
  for (const char* name : {"Counter", "Heat"})
    ASSERT_TRUE(logHas(DeviceOnlineLine(name))) << ServerLogs(profile);

  zorvu::test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  ASSERT_TRUE(client.ConnectTo(uaPort));
  auto counterNodes = client.Children("Plant/Counter/G");
  auto heatNodes = client.Children("Plant/Heat/G");
  auto heatSystem = client.Children("Plant/Heat/System");
  ASSERT_EQ(counterNodes.size(), 2u) << client.Command("browse Plant/Counter/G");
  ASSERT_EQ(heatNodes.size(), 2u);
  auto reads = [&](const std::string& ANode, const std::string& AHead) {
    return WaitFor([&] { return client.Command("read " + ANode).rfind(AHead, 0) == 0; });
  };
  EXPECT_TRUE(reads(counterNodes["C1"], "ok Double Good 1234.5")) << client.Command("read " + counterNodes["C1"]);
  EXPECT_TRUE(reads(counterNodes["Hour"], "ok Byte Good 10"));
  EXPECT_TRUE(reads(heatNodes["Supply"], "ok Float Good 70.5")) << client.Command("read " + heatNodes["Supply"]);
  EXPECT_TRUE(reads(heatNodes["Hours"], "ok UInt32 Good 8760")) << client.Command("read " + heatNodes["Hours"]);

  // The hour alone: the rest of the clock record as it was last read.
  ASSERT_EQ(client.Command("write " + counterNodes["Hour"] + " Byte 14"), "ok Good");
  ASSERT_TRUE(WaitFor([&] { return !counter->ClockWrites().empty(); }));
  EXPECT_EQ(counter->ClockWrites()[0], (std::array<uint8_t, 6>{0x18, 0x03, 0x05, 0x0E, 0x14, 0x1E}));
  EXPECT_TRUE(reads(counterNodes["Hour"], "ok Byte Good 14"));

  // A stopped meter fails its tags and the device is not connected; started again, it comes
  // back without restarting Zorvu.
  size_t mark = ServerLogs(profile).size();
  tcp->SetFault(zorvu::sim::TFault::Silent);
  EXPECT_TRUE(reads(heatSystem["Connected"], "ok Boolean Good false"));
  EXPECT_TRUE(reads(heatNodes["Hours"], "ok UInt32 Bad"));
  tcp->SetFault(zorvu::sim::TFault::None);
  EXPECT_TRUE(logHas("Устройство \"Heat\": Есть связь.", mark));
  EXPECT_TRUE(reads(heatSystem["Connected"], "ok Boolean Good true"));
  EXPECT_TRUE(reads(heatNodes["Hours"], "ok UInt32 Good 8760"));

  // A CRC broken, then an error answer: each said in the log; the error fails the block until
  // the next start.
  mark = ServerLogs(profile).size();
  tcp->SetFault(zorvu::sim::TFault::BadCheck, 0, 1);
  EXPECT_TRUE(logHas("Устройство \"Heat\": Несовпадение контрольной суммы!", mark));
  heat->SetErrorCode(5);
  EXPECT_TRUE(logHas("Устройство \"Heat\": Запись заблокирована, требуется авторизация!", mark));
  EXPECT_TRUE(reads(heatNodes["Supply"], "ok Float Bad"));

  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
