// build/zorvu with an Omni flow computer (the kit's simulator over loopback TCP), its coils
// written by the node-opcua client: two coils in one Write call go out as one function 15
// request and are read back together.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "OmniSim.h"
#include "SimPeer.h"
#include "tests/integration/ZorvuProcess.h"
#include "tests/integration/channels/TcpPeer.h"
#include "tests/integration/platform/OpcUaClientPeer.h"

namespace {

using namespace zorvu::testing;
using zorvu::sim::TSimPeer;

// The Modbus TCP requests' PDUs (function code on), in the order they came.
std::vector<std::string> Pdus(const TSimPeer& APeer) {
  // Collects each request's bytes after the 7-byte Modbus TCP header, so every entry starts with
  // the function code; requests of 7 bytes or fewer are left out.
  std::vector<std::string> pdus;
  for (const std::string& r : APeer.Requests())
    if (r.size() > 7) pdus.push_back(r.substr(7));
  return pdus;
}

// Builds a PDU from a list of byte values, one char per int, so expected requests can be written
// as hex and compared with what Pdus() returns.
std::string Pdu(std::initializer_list<int> ABytes) {
  std::string pdu;
  for (int b : ABytes) pdu.push_back(static_cast<char>(b));
  return pdu;
}

TEST(OmniOpcUa, TwoCoilsOfOneWriteCallAreOneRequest) {
  TTempFolder temp;
  const std::string profile = ServerProfile(temp.Path()), run = RunFolder(temp.Path());
  const uint16_t uaPort = zorvu::test::FreePort("127.0.0.1");
  // The simulator answers as unit 1, the same id the device entry in the config below uses.
  auto omni = TSimPeer::OnTcp(zorvu::sim::MakeOmniSim(zorvu::sim::TModbusFraming::Tcp, 1));
  // Polled once at start; what follows a write is its own read-back.
  auto coil = [](const std::string& AName, int APoint) {
    // Both coils share group G and the ten-minute period, so the engine can cover them with a
    // single read block.
    return "<tag name=\"" + AName + "\" type=\"11\" group=\"G\" access=\"0\" addr=\"" + std::to_string(APoint) +
           "\" space=\"0\" period=\"600000\" rperiod=\"600000\"/>";
  };
  const std::string config = temp.Path() + "/omni.cfx";
  // The unnamed ofstream is destroyed at the end of this statement, so the file is flushed and
  // closed before the server process reads it.
  std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"false\"><server port=\""
                        << uaPort << "\" root=\"Plant\"/></opcua><channels><channel type=\"ethernet\" name=\"Line\" "
                        << "host=\"127.0.0.1\" port=\"" << omni->Port() << "\" timeout=\"300\" recperiod=\"300\"/>"
                        << "</channels><groups/><devices><device type=\"omni\" name=\"Omni\" channel=\"Line\" id=\"1\" "
                        << "trycount=\"1\" trydelay=\"300\"><groups><group name=\"G\"/></groups><tags>"
                        << coil("Valve A", 1001) << coil("Valve B", 1002) << "</tags></device></devices></root>\n";
  TZorvuProcess server(profile, run, {"-CONFIG:" + config}, {{"INVOCATION_ID", "1"}});
  ASSERT_TRUE(server.Started());
  // Requests are inspected only after the device is reported online, so the startup poll has
  // already gone out.
  ASSERT_TRUE(ServerLogHas(profile, DeviceOnlineLine("Omni"))) << ServerLogs(profile);

  zorvu::test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  ASSERT_TRUE(client.ConnectTo(uaPort));
  auto nodes = client.Children("Plant/Omni/G");
  // Children maps each tag name to its node id, which the write command below uses to address the
  // coils.
  ASSERT_EQ(nodes.size(), 2u) << client.Command("browse Plant/Omni/G");
  const std::vector<std::string> polled = Pdus(*omni);
  // The startup poll is one function 1 read of both coils: start 0x03E9 = 1001, the point of Valve
  // A, and count 2.
  ASSERT_EQ(polled, std::vector<std::string>{Pdu({0x01, 0x03, 0xE9, 0x00, 0x02})});

  // Both values travel in one OPC UA Write call, and the reply lists one status per node.
  EXPECT_EQ(client.Command("writes [[\"" + nodes["Valve A"] + "\",\"Boolean\",true],[\"" + nodes["Valve B"] +
                           "\",\"Boolean\",true]]"),
            "ok Good,Good");
  // Two new PDUs are awaited beyond the snapshot: the write and the read-back that follows it.
  ASSERT_TRUE(WaitFor([&] { return Pdus(*omni).size() >= polled.size() + 2; }));
  std::vector<std::string> after = Pdus(*omni);
  after.erase(after.begin(), after.begin() + static_cast<long>(polled.size()));
  // Function 15 from point 1001, quantity 2, one data byte 0x03 whose low two bits set Valve A and
  // Valve B, then the function 1 read-back of the same block.
  EXPECT_EQ(after, (std::vector<std::string>{Pdu({0x0F, 0x03, 0xE9, 0x00, 0x02, 0x01, 0x03}),
                                             Pdu({0x01, 0x03, 0xE9, 0x00, 0x02})}));
  // SIGTERM must end the server with exit code 0.
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
