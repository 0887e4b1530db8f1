// User paths of the MQTT device against a real mosquitto, seen from the broker's side too (its
// own log tells what came on the wire): the connection and subscription, received payloads
// the tags take or leave, the device's link messages, a client's write as published bytes,
// and the stop's farewell.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include "model/DeviceRequestLock.h"
#include "tests/support/Eventually.h"
#include "tests/integration/mqtt/MQTTRig.h"

namespace zorvu::testing {
// Named, not anonymous: the folder compiles as unity groups, where file-local helpers would meet.
namespace mqtt_device_path {

// A tag of device "M" on broker "B1"; its payload is binary of AMqttType, least significant
// byte first, unless AExtra says otherwise.
std::string MqttTag(const std::string& AName, int AType, int AAccess, const std::string& ATopic, int AMqttType,
                    const std::string& AExtra) {
  return "<tag name=\"" + AName + "\" type=\"" + std::to_string(AType) + "\" group=\"G\" access=\"" +
         std::to_string(AAccess) + "\" broker=\"B1\" topic=\"" + ATopic + "\" mqtt_type=\"" +
         std::to_string(AMqttType) + "\" mqtt_format=\"1\" " + AExtra + "/>";
}

std::string Bytes(std::initializer_list<uint8_t> ABytes) { return std::string(ABytes.begin(), ABytes.end()); }
// The end of a long broker log, where a failed stop shows.
std::string TailOf(const std::string& ALog) {
  std::string kept;
  std::istringstream lines(ALog);
  for (std::string line; std::getline(lines, line);)
    if (line.find("PUBLISH") == std::string::npos) kept += line + "\n";
  return kept.size() > 3000 ? kept.substr(kept.size() - 3000) : kept;
}

class MqttDevicePath : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Mosquitto.Start());
    const std::string tags = MqttTag("I16", varSmallint, atRead, "m/i16", varSmallint, "subscribe=\"true\"") +
                             MqttTag("Out", varSmallint, atWrite, "m/out", varSmallint, "publish=\"true\" subscribe=\"true\"") +
                             MqttTag("Both", varSmallint, atFull, "m/both", varSmallint,
                                     "publish=\"true\" subscribe=\"true\"");
    ASSERT_TRUE(Rig.Load(BrokerXml("B1", Mosquitto.Port()),
                         "<device type=\"mqtt\" name=\"M\" broker=\"B1\"><groups><group name=\"G\"/></groups><tags>" +
                             tags + "</tags></device>"))
        << Rig.Config->ErrorMessage();
    Device = Rig.Config->DevicesList()[Rig.Config->DevicesList().Count() - 1];
    I16 = Rig.Tag("M.G.I16");
    Out = Rig.Tag("M.G.Out");
    Both = Rig.Tag("M.G.Both");
    ASSERT_TRUE(I16 && Out && Both);
  }

  // Polling started and the device seeing its broker connected.
  void Connect() {
    Rig.StartPolling();
    ASSERT_TRUE(Rig.StepUntil([&] { return TDevice::TagBool(Device->ConnectedTag()); }));
  }

  HRESULT Write(TTag* ATag, const Value& AValue) { return Rig.Write(*Device, ATag, AValue); }

  // Steps until the broker's own log holds the text.
  bool BrokerSaw(const std::string& AText) {
    return Rig.StepUntil([&] { return Mosquitto.Log().find(AText) != std::string::npos; });
  }

  TMosquittoBroker Mosquitto;
  TMqttRig Rig;
  TDevice* Device = nullptr;
  TTag *I16 = nullptr, *Out = nullptr, *Both = nullptr;
};

// ---------------------------------------------------------------- connection and subscription

// One CONNECT as MQTT 3.1.1 with a clean session and 30 s keep-alive under a braced GUID, then
// one SUBSCRIBE of the device's topics; each step in the broker's line format; the device's
// "link" message once.
TEST_F(MqttDevicePath, ConnectsAsThreeOneOneAndSubscribesItsTopics) {
  Connect();
  EXPECT_TRUE(BrokerSaw("(p2, c1, k30"));
  const std::string log = Mosquitto.Log();
  const size_t as = log.find(" as {");
  ASSERT_NE(as, std::string::npos) << log;
  const std::string id = log.substr(as + 4, 38);
  EXPECT_EQ(id.back(), '}') << id;
  EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos) << id;
  EXPECT_TRUE(BrokerSaw("Received SUBSCRIBE from " + id));
  EXPECT_TRUE(BrokerSaw("m/i16 (QoS 0)"));
  EXPECT_TRUE(BrokerSaw("m/both (QoS 0)"));
  for (const char* line : {"B1 (127.0.0.1) - Подключение к брокеру", "B1 (127.0.0.1) - Успешное подключение к брокеру",
                           "B1 (127.0.0.1) - Подписка на получение данных"})
    EXPECT_EQ(Rig.LogCount(line), 1) << line;
  // The tags wait uncertain for their first message.
  EXPECT_EQ(I16->GetQuality(), QualityUncertain);
  // The step's link message comes first, so it tells what the step before found.
  Rig.Step();
  EXPECT_EQ(Rig.LogCount("Устройство \"M\": Есть связь."), 1);
}

// No broker at the start: every tag is "not connected" (8) and a write fails; the library
// reports the refused connection as a loss.
TEST_F(MqttDevicePath, UnreachableBrokerLeavesTheTagsNotConnected) {
  Mosquitto.Stop();
  Rig.StartPolling();
  ASSERT_TRUE(Rig.StepUntil([&] { return Rig.LogHas("B1 (127.0.0.1) - Потеря связи с брокером: \""); }));
  EXPECT_EQ(Rig.LogCount("B1 (127.0.0.1) - Подключение к брокеру"), 1);
  Rig.Step();
  EXPECT_EQ(I16->GetQuality(), 8);
  EXPECT_EQ(Both->GetQuality(), 8);
  EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
  EXPECT_EQ(Write(Out, Value(int16_t{1})), E_FAIL);
}

// A connect call the library refuses at once (no host) is logged with its reason and tried
// again one reconnect period later.
TEST(MqttDeviceConnectPath, RefusedConnectCallIsLoggedAndTriedAgainAPeriodLater) {
  TMqttRig rig;
  ASSERT_TRUE(rig.Load("<broker name=\"B1\" host=\"\" port=\"1883\" reconect_period=\"60000\"/>",
                       "<device type=\"mqtt\" name=\"M\" broker=\"B1\"><groups><group name=\"G\"/></groups><tags>" +
                           MqttTag("I16", varSmallint, atRead, "m/i16", varSmallint, "subscribe=\"true\"") +
                           "</tags></device>"));
  rig.StartPolling();
  rig.Step();
  EXPECT_EQ(rig.LogCount("B1 () - Подключение к брокеру"), 1);
  EXPECT_EQ(rig.LogCount("B1 () - Ошибка при подключении к брокеру: \""), 1);
  rig.Clock->Advance(59000);
  rig.Step();
  EXPECT_EQ(rig.LogCount("B1 () - Подключение к брокеру"), 1);
  rig.Clock->Advance(1000);
  rig.Step();
  EXPECT_EQ(rig.LogCount("B1 () - Подключение к брокеру"), 2);
}

// Polling stopped while connected and started again: the new run starts from "no link", so
// it says "link" once the broker is back and never "no answer".
TEST_F(MqttDevicePath, RestartedPollingSaysLinkAgainAndNoLoss) {
  Connect();
  Rig.Step();
  CurrentMQTTBrokers()->Stop();
  Rig.Config->DevicesList().Stop();
  Rig.StartPolling();
  ASSERT_TRUE(Rig.StepUntil([&] { return TDevice::TagBool(Device->ConnectedTag()); }));
  Rig.Step();
  EXPECT_EQ(Rig.LogCount("Устройство \"M\": Не отвечает."), 0);
  EXPECT_EQ(Rig.LogCount("Устройство \"M\": Есть связь."), 2);
}

// The stop unsubscribes and says goodbye before the connection goes; the device's writes fail.
TEST_F(MqttDevicePath, StopUnsubscribesThenDisconnects) {
  Connect();
  CurrentMQTTBrokers()->Stop();
  // The broker writes its log in its own time.
  EXPECT_TRUE(test::Eventually([&] { return Mosquitto.Log().find("Received DISCONNECT") != std::string::npos; }));
  const std::string log = Mosquitto.Log();
  const size_t unsubscribe = log.find("Received UNSUBSCRIBE");
  const size_t disconnect = log.find("Received DISCONNECT");
  ASSERT_NE(unsubscribe, std::string::npos) << log;
  ASSERT_NE(disconnect, std::string::npos) << log;
  EXPECT_LT(unsubscribe, disconnect);
  EXPECT_EQ(Rig.LogCount("B1 (127.0.0.1) - Отключение от брокера"), 1);
}

// Messages still streaming in while the stop runs: the MQTT library drops the connection on
// any packet it reads once it is disconnecting, so the DISCONNECT has to go out before any
// more is read, or the broker sees a lost client and would publish its will.
TEST_F(MqttDevicePath, StopWhileMessagesStreamInStillDisconnects) {
  Connect();
  TMqttTestClient peer(Mosquitto.Port());
  ASSERT_TRUE(peer.Connected());
  std::atomic<bool> streaming{true};
  std::thread stream([&] {
    for (uint8_t value = 0; streaming.load(); ++value) peer.Publish("m/i16", Bytes({value, 0x00}), 0);
  });
  const std::string received = "B1 (127.0.0.1) - Получение данных от брокера, топик: \"m/i16\"";
  EXPECT_TRUE(test::Eventually([&] { return Rig.LogCount(received) > 10; }));
  CurrentMQTTBrokers()->Stop();
  streaming.store(false);
  stream.join();
  // Our client is the one that subscribed; the broker logs how it left.
  const std::string clientId = [&] {
    const std::string log = Mosquitto.Log(), mark = "Received SUBSCRIBE from ";
    const size_t from = log.find(mark);
    if (from == std::string::npos) return std::string();
    const size_t start = from + mark.size();
    return log.substr(start, log.find('\n', start) - start);
  }();
  ASSERT_FALSE(clientId.empty()) << TailOf(Mosquitto.Log());
  const std::string disconnected = "Received DISCONNECT from " + clientId;
  const std::string dropped = "Client " + clientId + " closed its connection";
  const auto logHas = [&](const std::string& AText) { return Mosquitto.Log().find(AText) != std::string::npos; };
  EXPECT_TRUE(test::Eventually([&] { return logHas(disconnected) || logHas(dropped); }));
  EXPECT_TRUE(logHas(disconnected)) << TailOf(Mosquitto.Log());
}

// ---------------------------------------------------------------- received payloads

struct TReceiveCase {
  const char* Label;
  std::string Payload;
  bool Taken;      // the tag takes a value
  int64_t Value;   // the value it then holds
};

// Each message is logged with its topic and size; the tag takes a payload of its type's
// length (quality 192) and leaves one it cannot decode or an empty one, keeping its value and
// quality.
TEST_F(MqttDevicePath, ReceivedPayloadsAreTakenOnlyWhenTheyDecode) {
  const TReceiveCase cases[] = {
      {"Int16 -2", Bytes({0xFE, 0xFF}), true, -2},
      {"three bytes", Bytes({1, 2, 3}), false, -2},
      {"empty", std::string(), false, -2},
      {"Int16 5", Bytes({0x05, 0x00}), true, 5},
  };
  Connect();
  TMqttTestClient peer(Mosquitto.Port());
  ASSERT_TRUE(peer.Connected());
  for (const TReceiveCase& c : cases) {
    SCOPED_TRACE(c.Label);
    const uint16_t quality = I16->GetQuality();
    const Value before = I16->GetValue();
    const std::string logged = "B1 (127.0.0.1) - Получение данных от брокера, топик: \"m/i16\", кол-во байт: " +
                               std::to_string(c.Payload.size());
    const int seen = Rig.LogCount(logged);
    ASSERT_TRUE(peer.Publish("m/i16", c.Payload));
    ASSERT_TRUE(Rig.StepUntil([&] { return Rig.LogCount(logged) > seen; }));
    // Two more steps: the message is applied, then the update reaches the tag's events.
    Rig.Step();
    Rig.Step();
    if (c.Taken) {
      EXPECT_EQ(I16->GetQuality(), QualityGood);
      EXPECT_EQ(I16->GetValue().AsInt64(), c.Value) << VarToStr(I16->GetValue());
    } else {
      EXPECT_EQ(I16->GetQuality(), quality);
      EXPECT_TRUE(I16->GetValue() == before) << VarToStr(I16->GetValue());
    }
  }
}

// A write-only tag never takes a received value, even when its file asks it to subscribe.
TEST_F(MqttDevicePath, WriteOnlyTagTakesNoReceivedValue) {
  Connect();
  TMqttTestClient peer(Mosquitto.Port());
  ASSERT_TRUE(peer.Publish("m/out", Bytes({0x09, 0x00})));
  // Messages are taken in their order: once the next one is in, the first was dealt with.
  ASSERT_TRUE(peer.Publish("m/i16", Bytes({0x01, 0x00})));
  ASSERT_TRUE(Rig.StepUntil([&] { return I16->GetQuality() == QualityGood; }));
  EXPECT_NE(Out->GetQuality(), QualityGood);
  EXPECT_NE(VarToStr(Out->GetValue()), "9");
}

// Messages that came between two steps are taken in their order, the last one stays.
TEST_F(MqttDevicePath, MessagesOfOneStepAreTakenInTheirOrder) {
  Connect();
  TMqttTestClient peer(Mosquitto.Port());
  for (uint8_t value : {1, 2, 3}) ASSERT_TRUE(peer.Publish("m/i16", Bytes({value, 0x00})));
  ASSERT_TRUE(test::Eventually([&] { return Rig.LogCount("топик: \"m/i16\", кол-во байт: 2") == 3; }));
  Rig.Step();
  Rig.Step();
  EXPECT_EQ(I16->GetQuality(), QualityGood);
  EXPECT_EQ(I16->GetValue().AsInt64(), 3) << VarToStr(I16->GetValue());
}

// ---------------------------------------------------------------- writes

// A client's write of a binary tag: success, the value at once, and its bytes published; the
// tag's own echo from the broker is skipped once, a later message is taken.
TEST_F(MqttDevicePath, WrittenValueIsPublishedAsItsBytesAndItsEchoSkipped) {
  Connect();
  TMqttTestClient peer(Mosquitto.Port());
  ASSERT_TRUE(peer.Subscribe("m/#"));
  EXPECT_EQ(Write(Out, Value(int16_t{-2})), S_OK);
  EXPECT_EQ(Out->GetValue().AsInt64(), -2);
  auto out = peer.WaitMessage("m/out");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Payload, Bytes({0xFE, 0xFF}));

  EXPECT_EQ(Write(Both, Value(int16_t{7})), S_OK);
  auto both = peer.WaitMessage("m/both");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->Payload, Bytes({0x07, 0x00}));
  // The echo came back through the device's own subscription and was skipped.
  ASSERT_TRUE(Rig.StepUntil([&] { return Rig.LogCount("топик: \"m/both\", кол-во байт: 2") >= 1; }));
  Rig.Step();
  Rig.Step();
  EXPECT_EQ(Both->GetValue().AsInt64(), 7);
  ASSERT_TRUE(peer.Publish("m/both", Bytes({0x08, 0x00})));
  EXPECT_TRUE(Rig.StepUntil([&] { return Both->GetValue().AsInt64() == 8; }));
}

// ---------------------------------------------------------------- the link

// The broker goes: "Connected" false, every tag "not connected" (8), one "no answer" line, a
// write fails. It comes back: the tags uncertain (64) until a message each, one more "link" line.
TEST_F(MqttDevicePath, LostBrokerShowsOnceAndTagsWaitForMessagesAfterIt) {
  Connect();
  Mosquitto.Stop();
  ASSERT_TRUE(Rig.StepUntil([&] { return I16->GetQuality() == 8; }));
  EXPECT_EQ(Both->GetQuality(), 8);
  EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
  EXPECT_TRUE(Rig.LogHas("B1 (127.0.0.1) - Потеря связи с брокером"));
  EXPECT_EQ(Write(Out, Value(int16_t{1})), E_FAIL);
  Rig.Step();
  EXPECT_EQ(Rig.LogCount("Устройство \"M\": Не отвечает."), 1);

  ASSERT_TRUE(Mosquitto.Start());
  ASSERT_TRUE(Rig.StepUntil([&] {
    if (!Rig.Broker()->Connected()) Rig.Clock->Advance(20000);
    return I16->GetQuality() == QualityUncertain;
  }, std::chrono::seconds(30)));
  EXPECT_EQ(Both->GetQuality(), QualityUncertain);
  Rig.Step();
  EXPECT_EQ(Rig.LogCount("Устройство \"M\": Есть связь."), 2);
  TMqttTestClient peer(Mosquitto.Port());
  ASSERT_TRUE(peer.Publish("m/i16", Bytes({0x03, 0x00})));
  ASSERT_TRUE(Rig.StepUntil([&] { return I16->GetQuality() == QualityGood; }));
  EXPECT_EQ(Both->GetQuality(), QualityUncertain);
}

}  // namespace
}  // namespace zorvu::testing
