// examples/flow.cfx through build/zorvu, its Pulsar Modbus counter played by zorvu-modbus-slave
// with the example's archive (the other meters of the example have no simulator here and stay
// unanswered): the counter's values reach the node-opcua client Good, a stopped slave turns
// them bad and a slave started again on the same port brings them back without a restart.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "tests/integration/ZorvuProcess.h"
#include "tests/integration/channels/TcpPeer.h"
#include "tests/integration/platform/OpcUaClientPeer.h"
#include "tests/support/ModbusSlaveProcess.h"

namespace {

using namespace zorvu::testing;
using zorvu::test::TModbusSlaveProcess;

// Replaces every occurrence from left to right; each search resumes just past the inserted text,
// so text that ATo itself brings in is never matched again.
void ReplaceAll(std::string& AText, const std::string& AFrom, const std::string& ATo) {
  for (size_t at = 0; (at = AText.find(AFrom, at)) != std::string::npos; at += ATo.size()) AText.replace(at, AFrom.size(), ATo);
}

std::unique_ptr<TModbusSlaveProcess> StartPulsarSlave(uint16_t APort) {
  // The example's start line: clock 2024-03-10 12:30:00, channel 1 at 1.5.
  return std::make_unique<TModbusSlaveProcess>(std::vector<std::string>{
      "--tcp", std::to_string(APort), "--holding", "0=0x1803,0x0A0C,0x1E00", "--holding", "32=0x3FC0,0",
      "--pulsar-archive", std::string(ZORVU_SOURCE_DIR) + "/examples/pulsar-archive.txt"});
}

TEST(PulsarModbusLine, TheExampleIsPolledAndAStoppedCounterComesBack) {
  TTempFolder temp;
  const std::string profile = temp.Path() + "/p", run = temp.Path() + "/r", config = temp.Path() + "/flow.cfx";
  fs::create_directories(run);
  fs::create_directories(profile + "/Zorvu");
  // The slave is started first because the configuration below needs its port; with 0 it gets a
  // port of its own, which Port() then reports.
  auto slave = StartPulsarSlave(0);
  const uint16_t slavePort = slave->Port();
  const uint16_t uaPort = zorvu::test::FreePort("127.0.0.1");

  // The example as shipped, pointed at this test's slave, ports and folders.
  std::string text = ReadTextFile(std::string(ZORVU_SOURCE_DIR) + "/examples/flow.cfx");
  // Without this check a changed example would leave the replacement doing nothing, and the server
  // would poll a port nobody answers on.
  ASSERT_NE(text.find("port=\"15021\""), std::string::npos);
  ReplaceAll(text, "port=\"15021\"", "port=\"" + std::to_string(slavePort) + "\"");
  ReplaceAll(text, "port=\"15020\"", "port=\"" + std::to_string(zorvu::test::FreePort("127.0.0.1")) + "\"");
  // Serial ports under /tmp/ are pointed at paths inside the temp folder that nothing creates, so
  // those meters stay unanswered.
  ReplaceAll(text, "port=\"/tmp/", "port=\"" + temp.Path() + "/absent-");
  // Adds an OPC UA server on the free port with root "Plant", which the browse paths below begin
  // with.
  ReplaceAll(text, "<opcua idents=\"false\"/>",
             "<opcua idents=\"false\"><server port=\"" + std::to_string(uaPort) + "\" root=\"Plant\"/></opcua>");
  std::ofstream(config) << text;

  TZorvuProcess server(profile, run, {"-CONFIG:" + config}, {{"INVOCATION_ID", "1"}});
  ASSERT_TRUE(server.Started());
  auto logHas = [&](const std::string& AText, size_t AFrom = 0) { return ServerLogHas(profile, AText, AFrom); };
  // The client is connected only after the first link message, so the Pulsar folders already exist
  // when they are browsed.
  ASSERT_TRUE(logHas("Устройство \"PulsarModbus\": Есть связь.")) << ServerLogs(profile);

  zorvu::test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  ASSERT_TRUE(client.ConnectTo(uaPort));
  auto nodes = client.Children("Plant/PulsarModbus/Каналы");
  auto system = client.Children("Plant/PulsarModbus/System");
  ASSERT_EQ(nodes.count("Канал 1"), 1u) << client.Command("browse Plant/PulsarModbus/Каналы");
  ASSERT_EQ(nodes.count("Час"), 1u);
  ASSERT_EQ(system.count("Connected"), 1u) << client.Command("browse Plant/PulsarModbus/System");
  // Polls until an answer starts with AHead; the trailing space in heads like "Good 1.5 " keeps
  // 1.5 from matching a longer number such as 1.55.
  auto reads = [&](const std::string& ANode, const std::string& AHead) {
    return WaitFor([&] { return client.Command("read " + ANode).rfind(AHead, 0) == 0; });
  };
  const std::string channel = nodes["Канал 1"], hour = nodes["Час"];
  EXPECT_TRUE(reads(channel, "ok Float Good 1.5 ")) << client.Command("read " + channel);
  EXPECT_TRUE(reads(hour, "ok UInt16 Good 12 ")) << client.Command("read " + hour);
  EXPECT_TRUE(reads(system["Connected"], "ok Boolean Good true"));

  size_t mark = ServerLogs(profile).size();
  slave->Stop();
  EXPECT_TRUE(reads(system["Connected"], "ok Boolean Good false")) << client.Command("read " + system["Connected"]);
  EXPECT_TRUE(reads(channel, "ok Float Bad")) << client.Command("read " + channel);
  EXPECT_TRUE(logHas("Устройство \"PulsarModbus\": Не отвечает.", mark));

  // The same port as before, so the unchanged configuration reaches the new slave and the server
  // needs no restart.
  slave = StartPulsarSlave(slavePort);
  EXPECT_TRUE(logHas("Устройство \"PulsarModbus\": Есть связь.", mark));
  EXPECT_TRUE(reads(channel, "ok Float Good 1.5 ")) << client.Command("read " + channel);
  EXPECT_TRUE(reads(system["Connected"], "ok Boolean Good true"));

  // The server must exit with code 0 on SIGTERM after the outage and recovery.
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
