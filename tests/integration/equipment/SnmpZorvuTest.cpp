// The server with the equipment example against a real snmpd: the agent's name goes out
// over MQTT, and a text published for the contact becomes the agent's sysContact.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/integration/TestText.h"
#include "tests/integration/MosquittoBroker.h"
#include "tests/integration/ZorvuProcess.h"
#include "tests/integration/channels/SnmpAgent.h"
#include "tests/integration/channels/TcpPeer.h"
#include "tests/support/Eventually.h"

namespace zorvu::testing {
namespace {

// Prints only the value (-Oqv), waits 2 s with no retries, and merges stderr so a failure returns
// its text rather than nothing. The trailing newline is kept, since callers only search the
// output.
std::string SnmpGet(uint16_t APort, const std::string& AOid) {
  const std::string command = "snmpget -v2c -c " + std::string(test::SNMP_READ_COMMUNITY) +
                              " -Oqv -t 2 -r 0 udp:127.0.0.1:" + std::to_string(APort) + " " + AOid + " 2>&1";
  std::string out;
  // If popen fails, the result is an empty string.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

TEST(SnmpZorvuTest, AgentNameGoesOutAndAPublishedContactIsSet) {
  test::TSnmpAgent agent;
  ASSERT_TRUE(agent.Running());
  TMosquittoBroker mosquitto;
  ASSERT_TRUE(mosquitto.Start());
  TMqttTestClient observer(mosquitto.Port());
  ASSERT_TRUE(observer.Subscribe("host/agent-name/out"));

  std::string example = ReadTextFile(std::string(ZORVU_SOURCE_DIR) + "/examples/equipment.cfx");
  // Each Replace swaps the example's agent port, communities and broker port for the ones the test
  // started.
  Replace(example, "port=\"16161\"", "port=\"" + std::to_string(agent.Port()) + "\"");
  Replace(example, "readcomm=\"zorvu-read\"", std::string("readcomm=\"") + test::SNMP_READ_COMMUNITY + "\"");
  Replace(example, "writecomm=\"zorvu-write\"", std::string("writecomm=\"") + test::SNMP_WRITE_COMMUNITY + "\"");
  Replace(example, "port=\"1883\"", "port=\"" + std::to_string(mosquitto.Port()) + "\"");
  Replace(example, "<opcua idents=\"false\"/>",
          "<opcua idents=\"false\"><server port=\"" + std::to_string(test::FreePort("127.0.0.1")) + "\"/></opcua>");
  TTempFolder temp;
  const std::string profile = temp.Path() + "/p", run = temp.Path() + "/r", config = temp.Path() + "/snmp.cfx";
  fs::create_directories(run);
  std::ofstream(config) << example;
  // No bus address is passed, since this example uses the agent, not the service manager.
  TZorvuProcess server(profile, run, {"-CONFIG:" + config}, {{"INVOCATION_ID", "1"}});
  ASSERT_TRUE(server.Started());

  auto name = observer.WaitMessage("host/agent-name/out", std::chrono::seconds(20));
  ASSERT_TRUE(name) << ServerLogs(profile);
  // Zeroed, and gethostname gets one byte less, so the name stays terminated even if it is cut
  // short.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  // The agent runs on this machine, so the published name must be the local host name.
  EXPECT_EQ(name->Payload, host);

  ASSERT_TRUE(observer.Publish("host/agent-contact/in", "ops@plant.example", 1, false));
  // Polls the agent with snmpget until sysContact holds the text. find is used because snmpget
  // adds quotes and a newline around the value.
  EXPECT_TRUE(test::Eventually([&] {
    return SnmpGet(agent.Port(), test::OID_SYS_CONTACT).find("ops@plant.example") != std::string::npos;
  })) << SnmpGet(agent.Port(), test::OID_SYS_CONTACT) << ServerLogs(profile);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace zorvu::testing
