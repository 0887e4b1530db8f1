// SPbus end to end: build/zorvu polls the SPbus simulator program (zorvu-spbus-sim), an
// SPT961 mod. 1/2 on a serial line over a pseudo-terminal and the example configuration's
// two flow computers behind TCP converters on loopback; a simulator that stops is reported
// and one that comes back is polled again without a restart of the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/support/ModbusSlaveProcess.h"
#include "tests/integration/ZorvuProcess.h"

namespace {

using namespace zorvu::testing;
using zorvu::test::TModbusSlaveProcess;

using TSim = TModbusSlaveProcess;

std::unique_ptr<TSim> StartSim(std::vector<std::string> AArgs) {
  AArgs.push_back("--print-requests");
  return std::make_unique<TSim>(std::move(AArgs), ZORVU_SPBUS_SIM);
}

size_t Requests(const TSim& ASim) {
  const auto lines = ASim.Lines();
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("request ", 0) == 0; }));
}

class SpbusLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Profile = Temp.Path() + "/p";
    Run = Temp.Path() + "/r";
    fs::create_directories(Run);
  }
  void StartServer(const std::string& AConfig) {
    const std::string config = Temp.Path() + "/plant.cfx";
    std::ofstream(config) << AConfig;
    Server = std::make_unique<TZorvuProcess>(Profile, Run, std::vector<std::string>{"-CONFIG:" + config},
                                             std::map<std::string, std::string>{{"INVOCATION_ID", "1"}});
    ASSERT_TRUE(Server->Started());
  }
  bool LogHas(const std::string& AText, size_t AFrom = 0) {
    return WaitFor([&] { return ServerLogs(Profile).find(AText, AFrom) != std::string::npos; });
  }
  void TearDown() override {
    if (Server) {
      EXPECT_EQ(Server->Stop(SIGTERM), 0);
    }
  }

  TTempFolder Temp;
  std::string Profile, Run;
  std::unique_ptr<TZorvuProcess> Server;
};

TEST_F(SpbusLineTest, Spt961OnASerialLine) {
  const std::string link = Temp.Path() + "/spt";
  auto sim = StartSim({"--pty", link, "--address", "3", "--param", "1:156=71.25", "--param", "0:45:0=060"});
  StartServer("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>"
              "<channel type=\"serial\" name=\"Линия\" port=\"" + link +
              "\" baud=\"9600\" timeout=\"300\" interval=\"20\"/></channels><groups/><devices>"
              "<device type=\"spt961_1\" name=\"СПТ\" channel=\"Линия\" id=\"3\" selfid=\"0\" trycount=\"1\" "
              "trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>"
              "<tag name=\"T\" type=\"5\" group=\"G\" channel=\"1\" param=\"156\" pindex=\"-1\" period=\"200\"/>"
              "<tag name=\"L\" type=\"8\" group=\"G\" channel=\"0\" param=\"45\" pindex=\"0\" period=\"200\"/>"
              "</tags></device></devices></root>\n");
  ASSERT_TRUE(LogHas("Устройство \"СПТ\": Есть связь.")) << ServerLogs(Profile);
  ASSERT_TRUE(WaitFor([&] { return Requests(*sim) >= 4; }));
  // Both blocks went out addressed to device 3: a plain read (0x1D) and an index read (0x0C).
  bool plain = false, index = false;
  for (const std::string& line : sim->Lines()) {
    plain = plain || line.rfind("request 10010300101F1D", 0) == 0;
    index = index || line.rfind("request 10010300101F0C", 0) == 0;
  }
  EXPECT_TRUE(plain && index);
}

// The example configuration, with the simulators on free ports: both devices are polled; a
// simulator that stops makes its device lose the link, and the restarted one is polled again.
TEST_F(SpbusLineTest, ExampleConfigurationPollsBothModels) {
  std::string example = ReadTextFile(std::string(ZORVU_SOURCE_DIR) + "/examples/spbus.cfx");
  auto heat = StartSim({"--tcp", "0", "--address", "1", "--param", "0:60=14-12-26", "--param", "1:156=71.25",
                        "--param", "0:45:0=060", "--param", "0:45:1=061", "--param", "1:115:3=1", "--param",
                        "0:24=9", "--param", "0:11=42", "--param", "2:340=12.5", "--param", "1:34:8=0.01"});
  std::vector<std::string> gasArgs = {"--address", "2", "--param", "1:154=0.5", "--param", "0:23=5",
                                      "--param", "3:125:0=0.9", "--param", "3:125:1=0.05", "--param",
                                      "3:125:2=0.01", "--param", "1:300=Boiler"};
  std::vector<std::string> args = gasArgs;
  args.insert(args.begin(), {"--tcp", "0"});
  auto gas = StartSim(args);
  const uint16_t gasPort = gas->Port();
  for (const auto& [from, to] : {std::pair<std::string, uint16_t>{"port=\"1504\"", heat->Port()},
                                 std::pair<std::string, uint16_t>{"port=\"1505\"", gasPort}}) {
    const size_t at = example.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    example.replace(at, from.size(), "port=\"" + std::to_string(to) + "\"");
  }
  StartServer(example);
  ASSERT_TRUE(LogHas("Устройство \"Heat\": Есть связь.")) << ServerLogs(Profile);
  ASSERT_TRUE(LogHas("Устройство \"Gas\": Есть связь.")) << ServerLogs(Profile);

  gas->Stop();
  ASSERT_TRUE(LogHas("Устройство \"Gas\": Не отвечает.")) << ServerLogs(Profile);
  const size_t lost = ServerLogs(Profile).find("Устройство \"Gas\": Не отвечает.");
  args = gasArgs;
  args.insert(args.begin(), {"--tcp", std::to_string(gasPort)});
  gas = StartSim(args);
  EXPECT_TRUE(LogHas("Устройство \"Gas\": Есть связь.", lost)) << ServerLogs(Profile);
  EXPECT_TRUE(WaitFor([&] { return Requests(*gas) >= 1; }));
}

// The example configuration of the SPT961M and the SPG763 mod. 1/2: both devices are polled
// by the server against the simulators; a stopped simulator makes its device lose the link
// and its restart brings the link back without restarting the server.
TEST_F(SpbusLineTest, ExampleConfigurationPollsTheOtherModels) {
  std::string example = ReadTextFile(std::string(ZORVU_SOURCE_DIR) + "/examples/spbus-models.cfx");
  auto heat = StartSim({"--tcp", "0", "--address", "1", "--param", "0:18:0=-26", "--param", "1:521=70.5",
                        "--param", "1:515:1=1.2", "--param", "2:340=12.5", "--param", "3:157=4.75", "--param",
                        "1:34:8=0.01"});
  const std::vector<std::string> gasArgs = {"--address", "2", "--param", "0:60=14-12-26", "--param", "1:156=11.5",
                                            "--param", "1:125:1=0.93", "--param", "1:348=120.25", "--param",
                                            "1:32:1=1.6"};
  std::vector<std::string> args = gasArgs;
  args.insert(args.begin(), {"--tcp", "0"});
  auto gas = StartSim(args);
  const uint16_t gasPort = gas->Port();
  for (const auto& [from, to] : {std::pair<std::string, uint16_t>{"port=\"1506\"", heat->Port()},
                                 std::pair<std::string, uint16_t>{"port=\"1507\"", gasPort}}) {
    const size_t at = example.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    example.replace(at, from.size(), "port=\"" + std::to_string(to) + "\"");
  }
  StartServer(example);
  ASSERT_TRUE(LogHas("Устройство \"Heat\": Есть связь.")) << ServerLogs(Profile);
  ASSERT_TRUE(LogHas("Устройство \"Gas\": Есть связь.")) << ServerLogs(Profile);

  gas->Stop();
  ASSERT_TRUE(LogHas("Устройство \"Gas\": Не отвечает.")) << ServerLogs(Profile);
  const size_t lost = ServerLogs(Profile).find("Устройство \"Gas\": Не отвечает.");
  args = gasArgs;
  args.insert(args.begin(), {"--tcp", std::to_string(gasPort)});
  gas = StartSim(args);
  EXPECT_TRUE(LogHas("Устройство \"Gas\": Есть связь.", lost)) << ServerLogs(Profile);
  EXPECT_TRUE(WaitFor([&] { return Requests(*gas) >= 1; }));
}

}  // namespace
