// The server with the service example against zorvu-systemd-mock on a private bus: the
// unit's state goes out over MQTT, and a "Run" published over MQTT starts the unit.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/integration/TestText.h"
#include "tests/integration/MosquittoBroker.h"
#include "tests/integration/ZorvuProcess.h"
#include "tests/integration/channels/TcpPeer.h"
#include "tests/integration/equipment/ServiceBus.h"
#include "tests/support/Eventually.h"

namespace zorvu::testing {
namespace {

// The real server process runs here, so the example configuration is exercised end to end through
// the bus and MQTT.
TEST(ServiceZorvuTest, StateGoesOutAndAPublishedRunStartsTheUnit) {
  test::TServiceBus bus;
  ASSERT_TRUE(bus.Ready());
  TMosquittoBroker mosquitto;
  ASSERT_TRUE(mosquitto.Start());
  TMqttTestClient observer(mosquitto.Port());
  // Subscribed before the server starts, so the first state message is not missed.
  ASSERT_TRUE(observer.Subscribe("plant/pump-state/out"));

  std::string example = ReadTextFile(std::string(ZORVU_SOURCE_DIR) + "/examples/service.cfx");
  Replace(example, "port=\"1883\"", "port=\"" + std::to_string(mosquitto.Port()) + "\"");
  // The OPC UA server gets a free local port in place of the example's default.
  Replace(example, "<opcua idents=\"false\"/>",
          "<opcua idents=\"false\"><server port=\"" + std::to_string(test::FreePort("127.0.0.1")) + "\"/></opcua>");
  TTempFolder temp;
  const std::string profile = temp.Path() + "/p", run = temp.Path() + "/r", config = temp.Path() + "/service.cfx";
  fs::create_directories(run);
  std::ofstream(config) << example;
  TZorvuProcess server(profile, run, {"-CONFIG:" + config},
                       {{"INVOCATION_ID", "1"}, {"DBUS_SYSTEM_BUS_ADDRESS", bus.Address()}});
  ASSERT_TRUE(server.Started());

  auto stopped = observer.WaitMessage("plant/pump-state/out", std::chrono::seconds(20));
  ASSERT_TRUE(stopped) << ServerLogs(profile);
  // The first payload is the stopped state. The second message must differ from it once the unit
  // runs.
  const std::string off = stopped->Payload;
  ASSERT_TRUE(observer.Publish("plant/pump-run/in", Le32(1), 1, false));
  // The StartUnit job showing up in the journal proves the MQTT write reached the manager.
  EXPECT_TRUE(test::Eventually([&] { return bus.Journal().find("StartUnit slow.service replace") != std::string::npos; }))
      << ServerLogs(profile);
  auto running = observer.WaitMessage("plant/pump-state/out", std::chrono::seconds(20));
  ASSERT_TRUE(running) << ServerLogs(profile);
  EXPECT_NE(running->Payload, off);
  EXPECT_NE(ServerLogs(profile).find("Запуск службы slow.service"), std::string::npos);
  // A SIGTERM stop is expected to end with exit status 0.
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace zorvu::testing
