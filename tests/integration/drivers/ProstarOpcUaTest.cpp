// build/zorvu with a Prostar PR6100 on the libmodbus slave, its control tags written by the
// node-opcua client: run, setpoint changes, stop, a setpoint while stopped (nothing sent) and
// a negative setpoint (0, also on the tag) reach the inverter's control registers.
#include <gtest/gtest.h>

#if __has_include("integration/platform/OpcUaClientPeer.h")

#include <algorithm>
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

// The control writes the slave saw, as "command/setpoint" pairs.
std::vector<std::string> ControlWrites(const TModbusSlaveProcess& ASlave) {
  // Pairs each setpoint write with the latest command written before it, in log order. A setpoint
  // written before any command is paired with an empty command.
  std::vector<std::string> pairs;
  std::string command;
  for (const std::string& line : ASlave.Lines()) {
    // rfind at position 0 tests for the prefix; skipping its 19 characters leaves only the written
    // value.
    if (line.rfind("write holding 8192 ", 0) == 0) command = line.substr(19);
    if (line.rfind("write holding 8193 ", 0) == 0) pairs.push_back(command + "/" + line.substr(19));
  }
  return pairs;
}

class ProstarOpcUaTest : public ::testing::Test {
 public:
  // Creates the profile and run folders and a settings file before any server exists. The OPC UA
  // port is reserved here and written into the config later.
  void SetUp() override {
    Profile = Temp.Path() + "/p";
    Run = Temp.Path() + "/r";
    ConfigPath = Temp.Path() + "/plant.cfx";
    fs::create_directories(Run);
    fs::create_directories(Profile + "/Zorvu");
    std::ofstream(Profile + "/Zorvu/settings.xml") << "<?xml version=\"1.0\"?>\n<root><updateurl></updateurl>"
                                                      "<waitopcuawrite>-1</waitopcuawrite></root>\n";
    Port = test::FreePort("127.0.0.1");
  }
  // Only a server that was created is stopped, and it must exit with code 0.
  void TearDown() override {
    if (Server) {
      EXPECT_EQ(Server->Stop(SIGTERM), 0);
    }
  }
  void StartServer(uint16_t ASlavePort) {
    // d-00 is the only user tag; the control tags this test writes are the device's system tags
    // under System/Control.
    std::ofstream(ConfigPath)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"false\"><server port=\""
        << Port << "\" root=\"Plant\"/></opcua><channels><channel type=\"ethernet\" name=\"Line\" host=\"127.0.0.1\" "
        << "port=\"" << ASlavePort << "\" timeout=\"300\" recperiod=\"300\"/></channels><groups/><devices>"
        << "<device type=\"pr6100\" name=\"Pump\" channel=\"Line\" id=\"1\"><groups><group name=\"G\"/></groups>"
        << "<tags><tag name=\"d-00\" type=\"18\" group=\"G\" access=\"1\" addr=\"3328\" space=\"2\" period=\"200\" "
        << "rperiod=\"200\"/></tags></device></devices></root>\n";
    Server = std::make_unique<TZorvuProcess>(Profile, Run, std::vector<std::string>{"-CONFIG:" + ConfigPath},
                                             std::map<std::string, std::string>{{"INVOCATION_ID", "1"}});
    ASSERT_TRUE(Server->Started());
    // Waits up to 120 s for the log line that says the OPC UA thread started, and only then
    // connects the client.
    ASSERT_TRUE(WaitFor([&] { return ServerLogs(Profile).find("Поток OPC UA успешно запущен") != std::string::npos; },
                        std::chrono::seconds(120)));
    ASSERT_TRUE(Client.Ready());
    ASSERT_TRUE(Client.ConnectTo(Port));
  }
  std::map<std::string, std::string> Children(const std::string& AFolder) { return Client.Children(AFolder); }

  TTempFolder Temp;
  std::string Profile, Run, ConfigPath;
  uint16_t Port = 0;
  std::unique_ptr<TZorvuProcess> Server;
  test::TOpcUaClientPeer Client;
};

TEST_F(ProstarOpcUaTest, ControlTagsWrittenByAClientReachTheInverter) {
  TModbusSlaveProcess slave({"--tcp", "0", "--size", "8194", "--holding", "3328=4950", "--print-writes"});
  StartServer(slave.Port());
  auto control = Children("Plant/Pump/System/Control");
  ASSERT_EQ(control.count("Start/Stop"), 1u) << Client.Command("browse Plant/Pump/System");
  ASSERT_EQ(control.count("Freq"), 1u);
  const std::string start = control["Start/Stop"], freq = control["Freq"];

  struct TStep {
    const char* Node;  // "start" or "freq"
    const char* Type;
    const char* Json;
    std::vector<std::string> Writes;  // all control writes the slave has seen after the step
  };
  // Each row's Writes is cumulative. Setpoints sent while stopped (50, 30) add nothing. Start
  // sends 18 with the stored setpoint, and a setpoint while running resends 18 with it. Stop sends
  // 1 with the last setpoint, and -5 goes out as 0.
  const TStep steps[] = {
      {"freq", "Float", "50", {}},
      {"start", "Boolean", "true", {"18/5000"}},
      {"freq", "Float", "49.5", {"18/5000", "18/4950"}},
      {"start", "Boolean", "false", {"18/5000", "18/4950", "1/4950"}},
      {"freq", "Float", "30", {"18/5000", "18/4950", "1/4950"}},
      {"start", "Boolean", "true", {"18/5000", "18/4950", "1/4950", "18/3000"}},
      {"freq", "Float", "-5", {"18/5000", "18/4950", "1/4950", "18/3000", "18/0"}},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(std::string(step.Node) + " " + step.Json);
    const std::string node = std::string(step.Node) == "start" ? start : freq;
    ASSERT_EQ(Client.Command("write " + node + " " + step.Type + " " + step.Json), "ok Good");
    // First waits for at least the expected number of writes; the pause and the exact comparison
    // below then catch any extra write.
    EXPECT_TRUE(WaitFor([&] { return ControlWrites(slave).size() >= step.Writes.size(); }, std::chrono::seconds(20)));
    // A pass or two of the device: nothing more comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Comparing the whole list checks the order and that no step sent more than expected.
    EXPECT_EQ(ControlWrites(slave), step.Writes);
  }
  // The negative setpoint is expected to read back as 0 on the Freq tag as well.
  EXPECT_TRUE(WaitFor([&] { return Client.Command("read " + freq).rfind("ok Float Good 0", 0) == 0; },
                      std::chrono::seconds(20)))
      << Client.Command("read " + freq);
}

}  // namespace
}  // namespace zorvu

#endif  // the OPC UA client peer
