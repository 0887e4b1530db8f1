// build/zorvu with an ABAK+ device on the libmodbus slave, read and written by the node-opcua
// client: the empty data folder gets the built-in map, tags bound by "abaktagname" (with
// "enablepollwithoutopc", as no OPC UA read counts as an item) come Good, the device clock is
// read, and a write reaches the slave's registers.
#include <gtest/gtest.h>

#if __has_include("integration/platform/OpcUaClientPeer.h")

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "integration/ZorvuProcess.h"
#include "integration/channels/TcpPeer.h"
#include "integration/platform/OpcUaClientPeer.h"
#include "tests/support/ModbusSlaveProcess.h"

namespace zorvu {
namespace {

using namespace zorvu::testing;
using test::TModbusSlaveProcess;

TEST(AbakOpcUa, TagsChosenByNameReachTheClientAndItsWritesReachTheDevice) {
  TTempFolder temp;
  const std::string profile = temp.Path() + "/p", run = temp.Path() + "/r", config = temp.Path() + "/plant.cfx";
  fs::create_directories(run);
  fs::create_directories(profile + "/Zorvu");
  std::ofstream(profile + "/Zorvu/settings.xml") << "<?xml version=\"1.0\"?>\n<root><updateurl></updateurl>"
                                                    "<waitopcuawrite>-1</waitopcuawrite></root>\n";
  const uint16_t port = test::FreePort("127.0.0.1");
  // Line 1's pressure 2.5 and temperature 21.5 (floats, low word first); the clock at 10630.
  TModbusSlaveProcess slave({"--tcp", "0", "--size", "11000", "--holding", "0=0,0x4020,0,0x41AC", "--holding",
                             "10630=10,12,30,5,26,3,1", "--print-writes"});
  std::ofstream(config)
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"false\"><server port=\"" << port
      << "\" root=\"Plant\"/></opcua><channels><channel type=\"ethernet\" name=\"Line\" host=\"127.0.0.1\" port=\""
      << slave.Port() << "\" timeout=\"300\" recperiod=\"300\"/></channels><groups/><devices>"
      << "<device type=\"abakplus\" name=\"Abak\" channel=\"Line\" id=\"1\" period1=\"200\" "
         "enablepollwithoutopc=\"true\"><groups><group name=\"G\"/></groups><tags>"
         "<tag name=\"P\" group=\"G\" abaktagname=\"P_VAL_LINE_1\"/>"
         "<tag name=\"T\" group=\"G\" abaktagname=\"T_VAL_LINE_1\"/>"
         "<tag name=\"Subst\" group=\"G\" abaktagname=\"P_SUBST_LINE_1\"/></tags></device></devices></root>\n";
  TZorvuProcess server(profile, run, std::vector<std::string>{"-CONFIG:" + config},
                       std::map<std::string, std::string>{{"INVOCATION_ID", "1"}});
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(WaitFor([&] { return ServerLogs(profile).find("Поток OPC UA успешно запущен") != std::string::npos; },
                      std::chrono::seconds(120)));
  EXPECT_TRUE(fs::exists(profile + "/Zorvu/xparams/xparams_42.xml"));
  test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  const std::string line = "connect {\"url\":\"opc.tcp://127.0.0.1:" + std::to_string(port) + "\"}";
  ASSERT_TRUE(WaitFor([&] { return client.Command(line) == "ok"; }, std::chrono::seconds(120)));

  std::map<std::string, std::string> nodes;
  const std::string answer = client.Command("browse Plant/Abak/G");
  ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
  std::stringstream list(answer.substr(3));
  for (std::string item; std::getline(list, item, ',');) {
    const size_t eq = item.find('=');
    if (eq != std::string::npos) nodes[item.substr(0, eq)] = item.substr(eq + 1);
  }
  ASSERT_EQ(nodes.count("P"), 1u) << answer;
  ASSERT_EQ(nodes.count("T"), 1u) << answer;
  ASSERT_EQ(nodes.count("Subst"), 1u) << answer;
  EXPECT_TRUE(WaitFor([&] { return client.Command("read " + nodes["P"]).rfind("ok Float Good 2.5 ", 0) == 0; },
                      std::chrono::seconds(30)))
      << client.Command("read " + nodes["P"]);
  EXPECT_TRUE(WaitFor([&] { return client.Command("read " + nodes["T"]).rfind("ok Float Good 21.5 ", 0) == 0; },
                      std::chrono::seconds(30)))
      << client.Command("read " + nodes["T"]);

  // 1.5f is 0x3FC00000: low word first at 101.
  ASSERT_EQ(client.Command("write " + nodes["Subst"] + " Float 1.5"), "ok Good");
  EXPECT_EQ(slave.WaitLine("write holding 101 "), "write holding 101 0");
  EXPECT_EQ(slave.WaitLine("write holding 102 "), "write holding 102 16320");
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace zorvu

#endif  // the OPC UA client peer
