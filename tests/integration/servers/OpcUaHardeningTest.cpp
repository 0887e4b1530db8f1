// build/zorvu against careless and hostile OPC UA clients and files, seen from outside: sessions
// a killed client leaves behind, writes of the wrong shape, OPC UA settings that do not read,
// and a stop that no bridge can hold up.
#include <gtest/gtest.h>

#if __has_include("integration/platform/OpcUaClientPeer.h")

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "integration/ZorvuProcess.h"
#include "integration/channels/TcpPeer.h"
#include "integration/platform/ChildProcesses.h"
#include "integration/platform/OpcUaClientPeer.h"
#include "tests/support/ModbusSlaveProcess.h"

namespace zorvu {
namespace {

using namespace zorvu::testing;
using test::TModbusSlaveProcess;

const char* const kStarted = "Поток OPC UA успешно запущен";
const char* const kNotStarted = "Не удалось запустить поток OPC UA";

std::string Config(const std::string& AServer, const std::string& AChannels, const std::string& ADevices) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"false\">" + AServer +
         "</opcua><channels>" + AChannels + "</channels><groups/><devices>" + ADevices + "</devices></root>\n";
}

std::string ServerElement(uint16_t APort) { return "<server port=\"" + std::to_string(APort) + "\" root=\"Plant\"/>"; }

// A simulation device with one UInt16 tag.
std::string Simulation() {
  return "<device type=\"simulation\" name=\"Sim\"><groups><group name=\"G\"/></groups><tags>"
         "<tag name=\"U16\" type=\"18\" group=\"G\"/></tags></device>";
}

// A Modbus TCP device polling holding register 100 as a UInt16 tag.
std::string ModbusChannel(uint16_t ASlavePort) {
  return "<channel type=\"ethernet\" name=\"Tcp\" host=\"127.0.0.1\" port=\"" + std::to_string(ASlavePort) +
         "\" timeout=\"300\" recperiod=\"300\"/>";
}
std::string ModbusDevice() {
  return "<device type=\"modbus\" name=\"Plc\" channel=\"Tcp\" id=\"1\"><groups><group name=\"G\"/></groups>"
         "<blocks><block name=\"R\" startreg=\"100\" endreg=\"100\" count=\"1\" cmd=\"3\" period=\"100\" "
         "trydelay=\"300\"/></blocks><tags><tag group=\"G\" name=\"U16\" type=\"18\" addr=\"100\" space=\"2\"/>"
         "</tags></device>";
}

int CountLines(const std::vector<std::string>& ALines, const std::string& APrefix) {
  int count = 0;
  for (const std::string& line : ALines) count += line.rfind(APrefix, 0) == 0 ? 1 : 0;
  return count;
}

class OpcUaHardeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Profile = Temp.Path() + "/p";
    Run = Temp.Path() + "/r";
    ConfigPath = Temp.Path() + "/plant.cfx";
    fs::create_directories(Run);
    fs::create_directories(Profile + "/Zorvu");
    // Writes wait for the device: the client's status is the device's answer.
    std::ofstream(Profile + "/Zorvu/settings.xml")
        << "<?xml version=\"1.0\"?>\n<root><updateurl></updateurl><waitopcuawrite>-1</waitopcuawrite></root>\n";
    Port = test::FreePort("127.0.0.1");
  }
  void TearDown() override {
    if (Server) {
      EXPECT_EQ(Server->Stop(SIGTERM), 0);
    }
    Server.reset();
  }

  // Starts the server with the file and waits (bounded) for the line that ends the OPC UA
  // start, AExpected or the other one.
  void StartServer(const std::string& AConfig, const char* AExpected = kStarted,
                   const std::map<std::string, std::string>& AEnv = {}) {
    std::ofstream(ConfigPath) << AConfig;
    std::map<std::string, std::string> env{{"INVOCATION_ID", "1"}};
    env.insert(AEnv.begin(), AEnv.end());
    LogStart = ServerLogs(Profile).size();
    Server = std::make_unique<TZorvuProcess>(Profile, Run, std::vector<std::string>{"-CONFIG:" + ConfigPath}, env);
    ASSERT_TRUE(Server->Started());
    // The library starts its node process first: allow for a loaded machine.
    ASSERT_TRUE(WaitFor([&] {
      const std::string logs = Logs();
      return logs.find(kStarted) != std::string::npos || logs.find(kNotStarted) != std::string::npos;
    }, std::chrono::seconds(120))) << Logs();
    ASSERT_NE(Logs().find(AExpected), std::string::npos) << Logs();
  }
  // What the last server started has logged.
  std::string Logs() const {
    const std::string logs = ServerLogs(Profile);
    return logs.size() > LogStart ? logs.substr(LogStart) : std::string();
  }

  // Connects, trying until the answer is "ok" or the time is up; the last answer.
  std::string Connect(test::TOpcUaClientPeer& AClient, std::chrono::seconds ALimit = std::chrono::seconds(120)) {
    const std::string line = "connect {\"url\":\"opc.tcp://127.0.0.1:" + std::to_string(Port) + "\"}";
    std::string answer;
    WaitFor([&] { return (answer = AClient.Command(line)) == "ok"; }, ALimit);
    return answer;
  }
  // The node id of a tag of group G of the device under the root "Plant".
  std::string Node(test::TOpcUaClientPeer& AClient, const std::string& ADevice, const std::string& ATag) {
    const std::string answer = AClient.Command("browse Plant/" + ADevice + "/G");
    const std::string key = ATag + "=";
    const size_t at = answer.find(key);
    if (answer.rfind("ok ", 0) != 0 || at == std::string::npos) {
      ADD_FAILURE() << "no " << ADevice << "/G/" << ATag << " in " << answer;
      return "ns=1;s=missing";
    }
    return answer.substr(at + key.size(), answer.find(',', at) - at - key.size());
  }
  // Reads until the answer starts with AExpected (devices answer on their own threads).
  std::string ReadsBack(test::TOpcUaClientPeer& AClient, const std::string& ANode, const std::string& AExpected) {
    std::string answer;
    WaitFor([&] { return (answer = AClient.Command("read " + ANode)).rfind(AExpected, 0) == 0; },
            std::chrono::seconds(20));
    return answer.substr(0, std::min(answer.size(), AExpected.size()));
  }

  TTempFolder Temp;
  std::string Profile, Run, ConfigPath;
  uint16_t Port = 0;
  size_t LogStart = 0;
  std::unique_ptr<TZorvuProcess> Server;
};

// A client that opens sessions asking for an hour and is then killed locks nobody out: the
// revised timeout is capped at a minute, one client's ten sessions are far from the limit, and
// at the limit a new session takes the place of an abandoned one (no open channel) while live
// sessions keep theirs. No minute of waiting: the fresh client gets in at once.
TEST_F(OpcUaHardeningTest, SessionsOfAKilledClientLockNobodyOut) {
  ASSERT_NO_FATAL_FAILURE(StartServer(Config(ServerElement(Port), "", Simulation())));
  struct TCase {
    const char* What;
    int Hoard;  // sessions opened beside the connection's own
    bool UpToTheLimit;
  } cases[] = {
      {"ten sessions", 9, false},
      {"sessions up to the limit", 10000, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    test::TOpcUaClientPeer hoarder;
    ASSERT_TRUE(hoarder.Ready());
    ASSERT_EQ(Connect(hoarder), "ok");
    // "ok <opened> <longest revised timeout> <refusal>"
    std::istringstream answer(hoarder.Command("hoard " + std::to_string(c.Hoard) + " 3600000"));
    std::string ok, refusal;
    int opened = 0;
    double longest = 0;
    ASSERT_TRUE(answer >> ok >> opened >> longest >> refusal) << answer.str();
    EXPECT_GT(longest, 0);
    EXPECT_LE(longest, 60000) << "the revised session timeout is capped";
    if (c.UpToTheLimit) {
      EXPECT_EQ(refusal, "BadTooManySessions");
      EXPECT_GT(opened, 50) << "room for more than one client's sessions";
      // Live sessions are not displaced: the limit holds while their client lives.
      test::TOpcUaClientPeer other;
      ASSERT_TRUE(other.Ready());
      const std::string refused = Connect(other, std::chrono::seconds(0));
      EXPECT_NE(refused.find("BadTooManySessions"), std::string::npos) << refused;
    } else {
      EXPECT_EQ(opened, c.Hoard);
      EXPECT_EQ(refusal, "none");
    }
    hoarder.Kill();
    test::TOpcUaClientPeer fresh;
    ASSERT_TRUE(fresh.Ready());
    EXPECT_EQ(Connect(fresh, std::chrono::seconds(20)), "ok") << "a fresh client after the killed one";
    EXPECT_EQ(fresh.Command("read " + Node(fresh, "Sim", "U16")).rfind("ok UInt16 ", 0), 0u);
  }
}

// An array, an empty array, a matrix or a value of another type written to a scalar tag is
// refused with BadTypeMismatch and nothing reaches the device: the Modbus slave sees no write,
// the simulation tag keeps its value. A right write after them goes through.
TEST_F(OpcUaHardeningTest, WritesOfTheWrongShapeAreRefused) {
  TModbusSlaveProcess slave({"--tcp", "0", "--holding", "100=1234", "--print-writes"});
  ASSERT_NO_FATAL_FAILURE(
      StartServer(Config(ServerElement(Port), ModbusChannel(slave.Port()), ModbusDevice() + Simulation())));
  test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  ASSERT_EQ(Connect(client), "ok");
  const std::string plc = Node(client, "Plc", "U16"), sim = Node(client, "Sim", "U16");
  ASSERT_EQ(client.Command("write " + sim + " UInt16 5"), "ok Good");
  ASSERT_EQ(ReadsBack(client, sim, "ok UInt16 Good 5"), "ok UInt16 Good 5");
  ASSERT_EQ(ReadsBack(client, plc, "ok UInt16 Good 1234"), "ok UInt16 Good 1234");

  struct TCase {
    const char* Type;
    const char* Json;
  } cases[] = {
      {"UInt16[]", "[7,8]"},      {"UInt16[]", "[]"},   {"UInt16[2x2]", "[1,2,3,4]"}, {"Int32", "70000"},
      {"Int32", "7"},             {"Double", "7"},      {"String", "\"7\""},          {"Boolean", "true"},
  };
  for (const TCase& c : cases)
    for (const std::string& node : {plc, sim}) {
      SCOPED_TRACE(std::string(c.Type) + " " + c.Json + " to " + node);
      EXPECT_EQ(client.Command("write " + node + " " + c.Type + " " + c.Json), "ok BadTypeMismatch");
    }
  EXPECT_EQ(client.Command("write " + plc + " UInt16 4321"), "ok Good");
  EXPECT_EQ(slave.WaitLine("write holding 100 "), "write holding 100 4321") << "the first write that came";
  EXPECT_EQ(CountLines(slave.Lines(), "write "), 1);
  EXPECT_EQ(ReadsBack(client, sim, "ok UInt16 Good 5"), "ok UInt16 Good 5");
  EXPECT_EQ(Logs().find("Запись значения 0 в тег"), std::string::npos) << "no write of 0 was logged";
}

// An OPC UA settings element that does not read, or a file that was refused, starts no
// endpoint at all (not the default one, open to anonymous clients): the line names the
// attribute, its value and what was expected; polling goes on.
TEST_F(OpcUaHardeningTest, BadSettingsStartNoEndpoint) {
  struct TCase {
    const char* What;
    std::string Server;  // the "server" element; empty: a file that does not read at all
    const char* Line;
  } cases[] = {
      {"port 70000", R"(<server port="70000" anonimus="false"/>)",
       R"(Неверное значение "70000" атрибута "port" элемента "server" (ожидается номер порта от 1 до 65535))"},
      {"port -1", R"(<server port="-1" anonimus="false"/>)",
       R"(Неверное значение "-1" атрибута "port" элемента "server" (ожидается номер порта от 1 до 65535))"},
      {"a refused file", "", "конфигурация не загружена"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TModbusSlaveProcess slave({"--tcp", "0", "--holding", "100=1", "--print-reads"});
    std::string config = Config(c.Server, ModbusChannel(slave.Port()), ModbusDevice());
    if (c.Server.empty()) config.resize(config.size() / 2);  // cut short: it does not parse
    ASSERT_NO_FATAL_FAILURE(StartServer(config, kNotStarted));
    const std::string logs = Logs();
    EXPECT_NE(logs.find(c.Line), std::string::npos) << logs;
    EXPECT_TRUE(ChildProcesses(Server->Pid(), "node").empty()) << "no bridge process";
    EXPECT_EQ(logs.find("OPC UA server listens"), std::string::npos);
    if (!c.Server.empty()) {
      const int reads = CountLines(slave.Lines(), "read ");
      EXPECT_TRUE(WaitFor([&] { return CountLines(slave.Lines(), "read ") >= reads + 3; })) << "polling goes on";
    }
    EXPECT_EQ(Server->Stop(SIGTERM), 0);
    Server.reset();
  }
}

// SIGTERM ends the program within 10 s whatever the bridge does: stopped (SIGSTOP), or busy
// and never answering (a bridge of its own that loops once it has heard from the program).
// The bridge gets a short grace and is then ended; none is left behind.
TEST_F(OpcUaHardeningTest, StopIsBoundedWhateverTheBridgeDoes) {
  const std::string fake = Temp.Path() + "/busy-bridge";
  fs::create_directories(fake + "/node_modules/node-opcua");
  std::ofstream(fake + "/node_modules/node-opcua/package.json") << "{}\n";
  std::ofstream(fake + "/bridge.js") << R"(const fs = require("fs");
const net = require("net");
const channel = new net.Socket({ fd: 3, readable: true, writable: true });
channel.write(Buffer.from([5, 0, 0, 0, 133, 0, 0, 0, 0]));  // ready
channel.once("data", () => { fs.writeFileSync(__dirname + "/busy", ""); for (;;) {} });
)";
  struct TCase {
    const char* What;
    bool Busy;
  } cases[] = {{"a stopped bridge", false}, {"a busy bridge", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::map<std::string, std::string> env;
    if (c.Busy) env["ZORVU_OPCUA_BRIDGE"] = fake + "/bridge.js";
    ASSERT_NO_FATAL_FAILURE(StartServer(Config(ServerElement(Port), "", Simulation()), kStarted, env));
    if (c.Busy) {
      ASSERT_TRUE(WaitFor([&] { return fs::exists(fake + "/busy"); }, std::chrono::seconds(60)));
    } else {
      test::TOpcUaClientPeer client;
      ASSERT_TRUE(client.Ready());
      ASSERT_EQ(Connect(client), "ok");
    }
    const std::vector<pid_t> bridges = ChildProcesses(Server->Pid(), "node");
    ASSERT_EQ(bridges.size(), 1u);
    if (!c.Busy) {
      ASSERT_EQ(::kill(bridges.front(), SIGSTOP), 0);
    }
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Server->Stop(SIGTERM), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    Server.reset();
    EXPECT_LT(took.count(), 10000);
    EXPECT_NE(Logs().rfind("Останов Zorvu сервера"), std::string::npos);
    EXPECT_NE(::kill(bridges.front(), 0), 0) << "the bridge was ended";
    fs::remove(fake + "/busy");
  }
}

// SIGHUP and SIGUSR1 are logged and ignored; the program goes on and stops cleanly on SIGTERM.
TEST_F(OpcUaHardeningTest, HangupAndUserSignalsAreIgnored) {
  ASSERT_NO_FATAL_FAILURE(StartServer(Config(ServerElement(Port), "", Simulation())));
  for (const auto& entry : {std::pair{SIGHUP, "Сигнал SIGHUP получен и пропущен"},
                            std::pair{SIGUSR1, "Сигнал SIGUSR1 получен и пропущен"}}) {
    const int signal = entry.first;
    const std::string line = entry.second;
    SCOPED_TRACE(line);
    ASSERT_EQ(::kill(Server->Pid(), signal), 0);
    EXPECT_TRUE(WaitFor([&] { return Logs().find(line) != std::string::npos; })) << Logs();
    EXPECT_EQ(::waitpid(Server->Pid(), nullptr, WNOHANG), 0) << "still running";
  }
  EXPECT_EQ(Server->Stop(SIGTERM), 0);
  Server.reset();
  EXPECT_NE(Logs().rfind("Останов Zorvu сервера"), std::string::npos);
}

}  // namespace
}  // namespace zorvu

#endif  // the OPC UA client peer
