// The RT-2010 regulator end to end: build/zorvu polls it over a pseudo-terminal, played by the
// kit's simulator. A node-opcua client reads a temperature and writes a sensor coefficient,
// which reaches the regulator as its whole record; a broken CRC and another device's answer
// are logged with their texts; a stopped regulator's tags fail and come back by themselves.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "Rt2010Sim.h"
#include "SimPeer.h"
#include "tests/integration/ZorvuProcess.h"
#include "tests/integration/channels/TcpPeer.h"
#include "tests/integration/platform/OpcUaClientPeer.h"

namespace {

using namespace zorvu::testing;
using zorvu::sim::TFault;
using zorvu::sim::TSimPeer;

TEST(Rt2010Line, PolledAndWrittenOverAPty) {
  TTempFolder temp;
  const std::string profile = ServerProfile(temp.Path()), run = RunFolder(temp.Path());
  const uint16_t uaPort = zorvu::test::FreePort("127.0.0.1");
  auto regulator = std::make_shared<zorvu::sim::TRt2010Regulator>(7);
  regulator->SetDirectTemperature(230);
  auto pty = TSimPeer::OnPty(regulator);
  const std::string config = temp.Path() + "/rt2010.cfx";
  std::ofstream(config)
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"false\"><server port=\"" << uaPort
      << "\" root=\"Plant\"/></opcua><channels><channel type=\"serial\" name=\"RS485\" port=\"" << pty->Path()
      << "\" baud=\"9600\" timeout=\"300\" interval=\"20\"/></channels><groups/><devices>"
      << "<device type=\"rt2010\" name=\"Reg\" channel=\"RS485\" id=\"7\" trycount=\"1\" trydelay=\"300\">"
      << "<groups><group name=\"G\"/></groups><tags>"
      << "<tag name=\"T\" type=\"3\" group=\"G\" access=\"1\" period=\"500\" rperiod=\"500\" "
         "intname=\"Состояние регулятора №1.Температура прямой воды\"/>"
      << "<tag name=\"B\" type=\"3\" group=\"G\" access=\"0\" period=\"500\" rperiod=\"500\" "
         "intname=\"Коэффициенты термодатчиков.b №2\"/>"
      << "</tags></device></devices></root>\n";
  TZorvuProcess server(profile, run, {"-CONFIG:" + config}, {{"INVOCATION_ID", "1"}});
  ASSERT_TRUE(server.Started());
  auto logHas = [&](const std::string& AText, size_t AFrom = 0) { return ServerLogHas(profile, AText, AFrom); };
  ASSERT_TRUE(logHas("Устройство \"Reg\": Есть связь.")) << ServerLogs(profile);

  zorvu::test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  ASSERT_TRUE(client.ConnectTo(uaPort));
  auto nodes = client.Children("Plant/Reg/G");
  auto system = client.Children("Plant/Reg/System");
  ASSERT_EQ(nodes.size(), 2u) << client.Command("browse Plant/Reg/G");
  auto reads = [&](const std::string& ANode, const std::string& AHead) {
    return WaitFor([&] { return client.Command("read " + ANode).rfind(AHead, 0) == 0; });
  };
  EXPECT_TRUE(reads(nodes["T"], "ok Int32 Good 230")) << client.Command("read " + nodes["T"]);
  EXPECT_TRUE(reads(nodes["B"], "ok Int32 Good 0")) << client.Command("read " + nodes["B"]);

  // The coefficient b with c as last read: sensor 2 is 01 in the data.
  ASSERT_EQ(client.Command("write " + nodes["B"] + " Int32 -2"), "ok Good");
  ASSERT_TRUE(WaitFor([&] { return !regulator->Writes().empty(); }));
  EXPECT_EQ(regulator->Writes()[0], (std::vector<uint8_t>{24, 0x01, 0xFE, 0xFF, 0x00, 0x00}));
  EXPECT_TRUE(reads(nodes["B"], "ok Int32 Good -2"));

  // A stopped regulator fails its tags block by block and the line reads down ("Connected"
  // follows the answers alone); started again it comes back without restarting Zorvu.
  pty->SetFault(TFault::Silent);
  EXPECT_TRUE(reads(nodes["T"], "ok Int32 Bad"));
  EXPECT_TRUE(reads(system["MainConnected"], "ok Boolean Good false"));
  EXPECT_TRUE(reads(system["Connected"], "ok Boolean Good true"));
  pty->SetFault(TFault::None);
  EXPECT_TRUE(reads(nodes["T"], "ok Int32 Good 230"));
  EXPECT_TRUE(reads(system["MainConnected"], "ok Boolean Good true"));

  // A broken CRC and another device's answer: each said in the log.
  const size_t mark = ServerLogs(profile).size();
  pty->SetFault(TFault::BadCheck, 0, 1);
  EXPECT_TRUE(logHas("Устройство \"Reg\": Несовпадение контрольной суммы!", mark));
  pty->SetFault(TFault::Foreign, 0, 1);
  EXPECT_TRUE(logHas("Устройство \"Reg\": Пришёл ответ от устройства с другим номером!", mark));
  EXPECT_TRUE(reads(nodes["T"], "ok Int32 Good 230"));

  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
