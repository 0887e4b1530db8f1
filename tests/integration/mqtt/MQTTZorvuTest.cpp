// The server itself with an MQTT broker in its configuration: a value published to a tag's
// subscribe topic is written to the device, and the tag's value goes out on its publish
// topic.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tests/integration/TestText.h"
#include "tests/integration/MosquittoBroker.h"
#include "tests/integration/ZorvuProcess.h"

namespace zorvu::testing {
namespace {

TEST(MQTTZorvuTest, WritesFromTheBrokerReachTheDeviceAndValuesArePublished) {
  TMosquittoBroker mosquitto;
  ASSERT_TRUE(mosquitto.Start());
  TMqttTestClient observer(mosquitto.Port());
  ASSERT_TRUE(observer.Subscribe("plant/#"));
  // Retained, so the server finds it whenever it subscribes.
  ASSERT_TRUE(observer.Publish("plant/level/in", Le32(5), 1, true));
  ASSERT_TRUE(observer.WaitMessage("plant/level/in"));

  TTempFolder temp;
  const std::string profile = temp.Path() + "/p", run = temp.Path() + "/r", config = temp.Path() + "/plant.cfx";
  fs::create_directories(run);
  std::ofstream(config)
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><groups/><mqttbrokers>"
         "<broker name=\"B1\" host=\"127.0.0.1\" port=\""
      << mosquitto.Port()
      << "\" reconect_period=\"1000\" publishperiod=\"500\" prefix=\"plant\" pubsuff=\"out\" subsuff=\"in\"/>"
         "</mqttbrokers><devices><device type=\"simulation\" name=\"Sim\"><groups><group name=\"Values\"/></groups>"
         "<tags><tag name=\"Level\" type=\"3\" group=\"Values\" access=\"0\" broker=\"B1\" topic=\"level\" "
         "publish=\"true\" subscribe=\"true\" mqtt_type=\"3\" mqtt_format=\"1\" mqttautoconf=\"true\"/></tags>"
         "</device></devices></root>\n";
  TZorvuProcess server(profile, run, {"-CONFIG:" + config}, {{"INVOCATION_ID", "1"}});
  ASSERT_TRUE(server.Started());

  // The written value comes back on the publish topic (republished every period).
  bool seen = false;
  for (int i = 0; i < 100 && !seen; ++i) {
    auto message = observer.WaitMessage("plant/level/out", std::chrono::seconds(30));
    ASSERT_TRUE(message) << ServerLogs(profile);
    seen = message->Payload == Le32(5);
  }
  EXPECT_TRUE(seen);
  // The log file is written on its own thread: the line may follow the value by a moment.
  EXPECT_TRUE(WaitFor([&] {
    return ServerLogs(profile).find("Запись значения 5 в тег Sim.Values.Level, источник MQTT") != std::string::npos;
  })) << ServerLogs(profile);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace zorvu::testing
