// Client writes while the Modbus slave keeps dying: an OPC UA client (waiting for the device's
// answer) and an MQTT client write distinct values to two holding registers of a slave that is
// killed and started again and again. No write may be reported good unless the slave received
// it: an OPC UA write answered Good, and an MQTT write whose value the server publishes back,
// must be among the writes the slave printed. Once the slave stays up, writes go through again.
// ZORVU_SOAK_SECONDS sets how long the flapping lasts (short by default, for CI).
#include <gtest/gtest.h>

#include <future>

#include "SoakRig.h"

namespace zorvu::soak {
namespace write_flap {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr int UaAddress = 0, MqttAddress = 1;
constexpr long UaFirstValue = 1000, MqttFirstValue = 20000;

std::string ConfigXml(uint16_t ASlavePort, uint16_t AUaPort, uint16_t ABrokerPort) {
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>"
      << "<opcua><server port=\"" << AUaPort << "\"/></opcua>"
      << "<mqttbrokers><broker name=\"B\" host=\"127.0.0.1\" port=\"" << ABrokerPort
      << "\" reconect_period=\"1000\" publishperiod=\"500\" prefix=\"soak\" pubsuff=\"out\" subsuff=\"in\"/>"
      << "</mqttbrokers>"
      << "<channels><channel type=\"ethernet\" name=\"Flap\" host=\"127.0.0.1\" port=\"" << ASlavePort
      << "\" timeout=\"500\" recperiod=\"300\"/></channels><groups/><devices>"
      << "<device type=\"modbus\" name=\"PLC\" channel=\"Flap\" id=\"1\"><groups><group name=\"G\"/></groups><tags>"
      << "<tag name=\"UaW\" group=\"G\" type=\"18\" access=\"0\" addr=\"" << UaAddress << "\" space=\"2\"/>"
      << "<tag name=\"MqttW\" group=\"G\" type=\"18\" access=\"0\" addr=\"" << MqttAddress
      << "\" space=\"2\" broker=\"B\" topic=\"mqttw\" publish=\"true\" subscribe=\"true\" mqtt_type=\"8\" "
         "mqtt_string_type=\"2\" mqttautoconf=\"true\"/>"
      << "</tags></device></devices></root>\n";
  return xml.str();
}

struct TUaWrite {
  long Value;
  std::string Answer;
};

TEST(WriteFlapSoak, NoWriteIsReportedGoodWithoutReachingTheSlave) {
  // The client's node process loads while the server starts.
  auto uaLoading = std::async(std::launch::async, [] { return std::make_unique<TOpcUaClientPeer>(); });
  TMosquittoBroker mosquitto;
  ASSERT_TRUE(mosquitto.Start());
  TFlappingSlave slave({"--holding", "0=0,0", "--print-writes"});
  ASSERT_GT(slave.Port(), 0);
  const uint16_t uaPort = test::FreeServerPort();

  TSoakServer server;
  // "waitopcuawrite": the OPC UA client gets the device's own answer to each write.
  ASSERT_TRUE(server.Start(ConfigXml(slave.Port(), uaPort, mosquitto.Port()), "<waitopcuawrite>-1</waitopcuawrite><savemqtt>-1</savemqtt>"));
  ASSERT_TRUE(server.WaitOpcUaStarted()) << server.Logs();
  ASSERT_TRUE(WaitFor([&] { return ConnectedTo(slave.Port()); })) << server.Logs();

  const auto uaPeer = uaLoading.get();
  TOpcUaClientPeer& ua = *uaPeer;
  ASSERT_TRUE(ua.Ready());
  ASSERT_EQ(ConnectUa(ua, uaPort), "ok") << server.Logs();
  const auto tags = BrowseUa(ua, "Configuration/PLC/G");
  ASSERT_EQ(tags.count("UaW"), 1u) << server.Logs();
  const std::string uaNode = tags.at("UaW");

  TMqttTestClient observer(mosquitto.Port());
  ASSERT_TRUE(observer.Connected());
  ASSERT_TRUE(observer.Subscribe("soak/mqttw/out"));
  TMqttTestClient mqtt(mosquitto.Port());
  ASSERT_TRUE(mqtt.Connected());

  // Writers: one OPC UA write after the other (each waits for the device), MQTT writes at a
  // steady pace. Every value is written once.
  std::vector<TUaWrite> uaWrites;
  std::vector<long> mqttWrites;
  long nextUa = UaFirstValue, nextMqtt = MqttFirstValue;
  TWorkers workers;  // after what the workers touch: joined before it goes
  workers.Run([&] {
    while (!workers.Stopping()) {
      const long value = nextUa++;
      uaWrites.push_back({value, ua.Command("write " + uaNode + " UInt16 " + std::to_string(value))});
    }
  });
  workers.Run([&] {
    while (!workers.Stopping()) {
      const long value = nextMqtt++;
      if (mqtt.Publish("soak/mqttw/in", std::to_string(value))) mqttWrites.push_back(value);
      std::this_thread::sleep_for(milliseconds(100));
    }
  });

  // Outages of a second; after each restart the master's connection must come back.
  int outages = 0;
  bool reconnected = true;
  const auto end = steady_clock::now() + seconds(SoakSeconds());
  while (reconnected && steady_clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(700));  // the slave serves a while
    slave.Kill();
    std::this_thread::sleep_for(seconds(1));  // the outage itself
    ASSERT_TRUE(slave.Start()) << "the slave did not listen again on " << slave.Port();
    ++outages;
    reconnected = WaitFor([&] { return ConnectedTo(slave.Port()); }, seconds(20));
  }
  workers.Join();
  ASSERT_TRUE(reconnected) << "no reconnection after outage " << outages << "\n" << server.Logs();

  // The slave stays up now: a write of each kind goes through again.
  std::string last;
  EXPECT_TRUE(WaitFor([&] {
    const long value = nextUa++;
    last = ua.Command("write " + uaNode + " UInt16 " + std::to_string(value));
    uaWrites.push_back({value, last});
    return last == "ok Good";
  })) << "last OPC UA write: " << last;
  const std::string finalMqtt = std::to_string(nextMqtt++);
  ASSERT_TRUE(mqtt.Publish("soak/mqttw/in", finalMqtt));
  mqttWrites.push_back(std::stol(finalMqtt));
  std::vector<std::string> published;
  bool finalPublished = false;
  const auto publishDeadline = steady_clock::now() + seconds(30);
  while (!finalPublished && steady_clock::now() < publishDeadline) {
    auto message = observer.WaitMessage("soak/mqttw/out", seconds(5));
    if (!message) continue;
    published.push_back(message->Payload);
    finalPublished = message->Payload == finalMqtt;
  }
  EXPECT_TRUE(finalPublished) << "the last MQTT write (" << finalMqtt << ") was not published back; last published: "
                              << (published.empty() ? "none" : published.back());
  while (auto message = observer.WaitMessage("soak/mqttw/out", milliseconds(0))) published.push_back(message->Payload);

  // OPC UA: Good only for writes the slave received (a write whose answer was lost with the
  // connection is sent again: the slave may have it twice); every other answer is a Bad status.
  const auto uaReceived = slave.HoldingWrites(UaAddress);
  int good = 0, bad = 0;
  for (const TUaWrite& write : uaWrites) {
    if (write.Answer == "ok Good") {
      ++good;
      EXPECT_GT(uaReceived.count(write.Value), 0u) << "OPC UA write of " << write.Value
                                                   << " reported Good, but the slave did not receive it";
    } else {
      ++bad;
      EXPECT_EQ(write.Answer.rfind("ok Bad", 0), 0u) << "write of " << write.Value << ": " << write.Answer;
    }
  }
  EXPECT_GT(good, 0);
  EXPECT_GT(bad, 0) << "no write fell into an outage: the failure path was not exercised";

  // MQTT has no answer to a write; the value published back is its only sign of success, so
  // a written value may show up there only once the slave received it.
  const auto mqttReceived = slave.HoldingWrites(MqttAddress);
  const std::set<long> mqttWritten(mqttWrites.begin(), mqttWrites.end());
  int publishedWritten = 0;
  for (const std::string& payload : published) {
    const long value = std::atol(payload.c_str());
    if (!mqttWritten.count(value)) continue;
    ++publishedWritten;
    EXPECT_GT(mqttReceived.count(value), 0u) << "MQTT write of " << value
                                             << " was published back, but the slave did not receive it";
  }

  EXPECT_EQ(server.Stop(), 0);
  if (HasFailure()) ADD_FAILURE() << "server log:\n" << server.Logs();
  RecordProperty("outages", outages);
  RecordProperty("opcua_good", good);
  RecordProperty("opcua_bad", bad);
  RecordProperty("mqtt_writes", static_cast<int>(mqttWrites.size()));
  RecordProperty("mqtt_received", static_cast<int>(mqttReceived.size()));
  RecordProperty("mqtt_published_back", publishedWritten);
}

}  // namespace write_flap
}  // namespace zorvu::soak
