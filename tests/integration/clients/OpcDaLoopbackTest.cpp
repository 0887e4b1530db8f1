// examples/opcda-loopback.cfx through build/zorvu after "REGSERVER": a Modbus device on the
// libmodbus slave is served by Zorvu's own OPC DA server and read back by an OPC DA client
// device of the same process. Seen from outside through the OPC UA server and the slave.
#include <gtest/gtest.h>
#if __has_include("integration/platform/OpcUaClientPeer.h")
#include <fstream>
#include <iterator>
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

// Only the first match is replaced. When AFrom is absent, the text comes back unchanged, so a
// config without port="1502" keeps its own port.
std::string Replace(std::string AText, const std::string& AFrom, const std::string& ATo) {
  const size_t at = AText.find(AFrom);
  if (at != std::string::npos) AText.replace(at, AFrom.size(), ATo);
  return AText;
}

// "ok <DataType> <Status> <JSON value> access=N": status and value.
std::pair<std::string, std::string> StatusAndValue(const std::string& AAnswer) {
  // Any answer that does not start with "ok " yields two empty strings, so comparisons fail and
  // WaitFor keeps polling.
  if (AAnswer.rfind("ok ", 0) != 0) return {};
  // Extraction splits on whitespace, so "ok UInt16 Good 321 access=3" gives type UInt16, status
  // "Good" and value "321". A value containing a space would be cut at that space.
  std::istringstream in(AAnswer.substr(3));
  std::string type, status, value;
  in >> type >> status >> value;
  return {status, value};
}

class OpcDaLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The profile and run folders, and the settings file inside the profile, are prepared before
    // any process starts, so both the registration run and the server run find them.
    Profile = Temp.Path() + "/p";
    Run = Temp.Path() + "/r";
    fs::create_directories(Run);
    fs::create_directories(Profile + "/Zorvu");
    std::ofstream(Profile + "/Zorvu/settings.xml")
        << "<?xml version=\"1.0\"?>\n<root><updateurl></updateurl><saveopcda>true</saveopcda></root>\n";
    OpcUaPort = test::FreePort("127.0.0.1");
  }
  std::string Logs() const { return ServerLogs(Profile); }
  std::string Node(const std::string& AFolder, const std::string& AName) {
    const std::string answer = Client.Command("browse Plant/" + AFolder);
    // A successful browse answer is "ok " followed by comma-separated "Name=node" items. Node
    // returns the part after "Name=", so a name that is a prefix of another only matches its own
    // item.
    std::stringstream list(answer.rfind("ok ", 0) == 0 ? answer.substr(3) : std::string());
    for (std::string item; std::getline(list, item, ',');)
      if (item.rfind(AName + "=", 0) == 0) return item.substr(AName.size() + 1);
    ADD_FAILURE() << "no " << AFolder << "/" << AName << " in " << answer;
    // The placeholder id lets the following read fail through an ordinary bad answer instead of
    // stopping the helper.
    return "ns=1;s=missing";
  }
  std::pair<std::string, std::string> Read(const std::string& AFolder, const std::string& AName) {
    // Each call browses the folder again before reading, so every polling step pays for two
    // commands.
    return StatusAndValue(Client.Command("read " + Node(AFolder, AName)));
  }

  TTempFolder Temp;
  std::string Profile, Run;
  uint16_t OpcUaPort = 0;
  test::TOpcUaClientPeer Client;
};

TEST_F(OpcDaLoopbackTest, ValuesWritesFailureAndStop) {
  // The slave takes a system-chosen port ("0"). Holding register 0 holds 321, the Counter value
  // expected below, and --print-writes makes it print the line WaitLine waits for.
  auto slave = std::make_unique<TModbusSlaveProcess>(
      std::vector<std::string>{"--tcp", "0", "--size", "100", "--holding", "0=321", "--print-writes"});
  std::ifstream example(std::string(ZORVU_SOURCE_DIR) + "/examples/opcda-loopback.cfx");
  std::string config((std::istreambuf_iterator<char>(example)), {});
  ASSERT_FALSE(config.empty());
  // The example's slave port is swapped for the live slave's port, and the OPC UA server element
  // is inserted before the channels with root "Plant", the folder Node browses under.
  config = Replace(config, "port=\"1502\"", "port=\"" + std::to_string(slave->Port()) + "\"");
  config = Replace(config, "<channels>",
                   "<opcua idents=\"false\"><server port=\"" + std::to_string(OpcUaPort) +
                       "\" root=\"Plant\"/></opcua><channels>");
  const std::string path = Temp.Path() + "/loopback.cfx";
  std::ofstream(path) << config;

  {
    // Registration runs in its own scope and must exit with 0 before the server starts; both
    // processes get the same XDG_CONFIG_HOME.
    TZorvuProcess reg(Profile, Run, {"/REGSERVER"}, {{"XDG_CONFIG_HOME", Temp.Path() + "/config"}});
    ASSERT_TRUE(reg.Started());
    ASSERT_EQ(reg.WaitExit(), 0);
  }
  TZorvuProcess server(Profile, Run, {"-CONFIG:" + path},
                       {{"INVOCATION_ID", "1"}, {"XDG_CONFIG_HOME", Temp.Path() + "/config"}});
  ASSERT_TRUE(server.Started());
  // The OPC connection log line can take a while, so the wait is 120 s, and the logs are printed
  // when it fails.
  ASSERT_TRUE(WaitFor([&] { return Logs().find("Успешное подключение к OPC серверу") != std::string::npos; },
                      std::chrono::seconds(120)))
      << Logs();
  ASSERT_TRUE(Client.Ready());
  std::string answer;
  // Connect is retried until it answers "ok", since the OPC UA server may not be listening yet.
  ASSERT_TRUE(WaitFor(
      [&] { return (answer = Client.Command("connect {\"url\":\"opc.tcp://127.0.0.1:" + std::to_string(OpcUaPort) +
                                            "\"}")) == "ok"; },
      std::chrono::seconds(120)))
      << answer;

  // Values arrive good, and the status tags fill.
  std::pair<std::string, std::string> counter;
  EXPECT_TRUE(WaitFor([&] { return (counter = Read("Mirror/Process", "Counter")) == std::make_pair(std::string("Good"), std::string("321")); }))
      << counter.first << " " << counter.second;
  std::pair<std::string, std::string> vendor;
  EXPECT_TRUE(WaitFor([&] { return (vendor = Read("Mirror/System/Server status", "VendorInfo")).first == "Good"; }))
      << vendor.first;
  std::pair<std::string, std::string> state;
  EXPECT_TRUE(WaitFor([&] { return (state = Read("Mirror/System/Server status", "ServerState")).first == "Good"; }))
      << state.first;

  // A write to the client device's tag reaches the slave, and polling goes on meanwhile.
  EXPECT_EQ(Client.Command("write " + Node("Mirror/Process", "Setpoint") + " UInt16 77"), "ok Good");
  // The slave prints the write at holding register 10 with value 77 once it arrives.
  EXPECT_EQ(slave->WaitLine("write holding 10 77"), "write holding 10 77");
  EXPECT_TRUE(WaitFor([&] { return Read("Mirror/Process", "Counter").first == "Good"; }));

  // A stopped slave shows as the failure quality the server reports.
  slave->Stop();
  // Any status starting with "Bad" counts, with up to 60 s allowed for the failure to show.
  EXPECT_TRUE(WaitFor([&] { return Read("Mirror/Process", "Counter").first.rfind("Bad", 0) == 0; },
                      std::chrono::seconds(60)));

  // SIGTERM ends the process without a hang.
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace zorvu
#endif
