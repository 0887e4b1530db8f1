// The broker connection against a real mosquitto: publication of changed and unchanged
// values, topics with prefix and suffix, received messages turned into device writes, echo
// suppression, reconnection after a broker restart, TLS and refused logins.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/integration/TestText.h"
#include "tests/integration/ZorvuProcess.h"
#include "tests/integration/mqtt/MQTTRig.h"

namespace zorvu::testing {
namespace {

// Tag elements of a simulation device "Sim", group "Values".
std::string SimDevice(const std::string& ATags) {
  return "<device type=\"simulation\" name=\"Sim\"><groups><group name=\"Values\"/></groups><tags>" + ATags +
         "</tags></device>";
}

// An Int32 tag bound to broker B1, payload Int32 least significant byte first.
std::string IntTag(const std::string& AName, const std::string& ATopic, int AAccess, const std::string& AExtra) {
  return "<tag name=\"" + AName + "\" type=\"3\" group=\"Values\" access=\"" + std::to_string(AAccess) +
         "\" broker=\"B1\" topic=\"" + ATopic + "\" mqtt_type=\"3\" mqtt_format=\"1\" " + AExtra + "/>";
}

class MQTTBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Mosquitto.Start()); }

  // Loads, starts polling and waits for the connection.
  void StartConnected(const std::string& ABrokers, const std::string& ADevices) {
    ASSERT_TRUE(Rig.Load(ABrokers, ADevices)) << Rig.Config->ErrorMessage();
    Rig.StartPolling();
    ASSERT_TRUE(Rig.StepUntil([&] { return Rig.Broker()->Connected(); }));
  }

  // Waits until the broker has taken the next message: messages are taken as they arrive,
  // without any step of the polling pass.
  void ReceiveOne() { ReceiveMore(1); }
  void ReceiveMore(int ACount) {
    Taken += static_cast<uint64_t>(ACount);
    ASSERT_TRUE(WaitFor([&] { return Rig.Broker()->MessagesTaken() >= Taken; }, std::chrono::seconds(10)));
    EXPECT_EQ(Rig.Broker()->ReceivedCount(), 0);
  }

  uint64_t Taken = 0;

  TMosquittoBroker Mosquitto;
  TMqttRig Rig;
};

TEST_F(MQTTBrokerTest, PublishesChangedValuesAtOnceAndUnchangedOnesEveryPeriod) {
  StartConnected(BrokerXml("B1", Mosquitto.Port(), "prefix=\"plant\" pubsuff=\"out\" subsuff=\"in\" publishperiod=\"5000\""),
                 SimDevice(IntTag("Level", "level", 0, "publish=\"true\" subscribe=\"true\" mqttautoconf=\"true\"")));
  TTag* level = Rig.Tag("Sim.Values.Level");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->MQTTPubTopic(), "plant/level/out");
  EXPECT_EQ(level->MQTTSubTopic(), "plant/level/in");
  TMqttTestClient observer(Mosquitto.Port());
  ASSERT_TRUE(observer.Subscribe("plant/#"));

  level->SetVQT(Value(int32_t(42)), QualityGood, 0);
  level->UpdateOnChange();
  auto first = observer.WaitMessage("plant/level/out");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Payload, Le32(42));
  const int64_t publishedAt = level->MQTTLastPublishTime();
  EXPECT_NE(publishedAt, 0);

  // Unchanged: nothing before the period has run out, then once.
  Rig.Clock->Advance(4999);
  Rig.Step();
  EXPECT_EQ(level->MQTTLastPublishTime(), publishedAt);
  Rig.Clock->Advance(1);
  Rig.Step();
  EXPECT_EQ(level->MQTTLastPublishTime(), publishedAt + 5000);
  auto again = observer.WaitMessage("plant/level/out");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Payload, Le32(42));

  // A changed value goes out at once, whatever the period.
  Rig.Clock->Advance(10);
  level->SetVQT(Value(int32_t(-2)), QualityGood, 0);
  level->UpdateOnChange();
  auto changed = observer.WaitMessage("plant/level/out");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->Payload, Le32(-2));

  // Uncertain values are not published, changed or not.
  const int64_t before = level->MQTTLastPublishTime();
  level->SetVQT(Value(int32_t(5)), QualityUncertain, 0);
  level->UpdateOnChange();
  Rig.Clock->Advance(6000);
  Rig.Step();
  EXPECT_EQ(level->MQTTLastPublishTime(), before);
}

TEST_F(MQTTBrokerTest, ReceivedMessagesBecomeDeviceWrites) {
  StartConnected(BrokerXml("B1", Mosquitto.Port(), "prefix=\"plant\" subsuff=\"in\""),
                 SimDevice(IntTag("Level", "level", 0, "subscribe=\"true\" mqttautoconf=\"true\"") +
                           IntTag("Count", "level", 0, "subscribe=\"true\" mqttautoconf=\"true\"") +
                           IntTag("Shown", "shown", 1, "subscribe=\"true\"") +
                           IntTag("Short", "short", 0, "subscribe=\"true\"")));
  TMqttTestClient peer(Mosquitto.Port());
  TTag* level = Rig.Tag("Sim.Values.Level");
  TTag* count = Rig.Tag("Sim.Values.Count");

  // Two tags of one device on one topic: one write task holding both, armed on arrival.
  ASSERT_TRUE(peer.Publish("plant/level/in", Le32(7)));
  ReceiveOne();
  EXPECT_EQ(Rig.Broker()->TasksCount(), 1);
  EXPECT_EQ(Rig.Broker()->PendingCount(), 0);
  ASSERT_TRUE(Rig.StepUntil([&] { return level->GetValue() == Value(int32_t(7)); }));
  EXPECT_EQ(count->GetValue(), Value(int32_t(7)));
  EXPECT_TRUE(Rig.LogHas("Запись значения 7 в тег Sim.Values.Level, источник MQTT"));
  ASSERT_TRUE(Rig.StepUntil([&] { return Rig.Broker()->TasksCount() == 0; }));

  // The same tag twice: the tag holds one write value, so the second write waits until the
  // first is done; both reach the device, in order.
  ASSERT_TRUE(peer.Publish("plant/level/in", Le32(20)));
  ASSERT_TRUE(peer.Publish("plant/level/in", Le32(21)));
  ReceiveMore(2);
  EXPECT_EQ(Rig.Broker()->TasksCount(), 1);
  EXPECT_EQ(Rig.Broker()->PendingCount(), 2) << "both tags of the topic wait with the second value";
  ASSERT_TRUE(Rig.StepUntil([&] { return level->GetValue() == Value(int32_t(21)); }));
  EXPECT_EQ(Rig.Broker()->PendingCount(), 0);
  ASSERT_TRUE(WaitFor([&] { return Rig.LogHas("Запись значения 21 в тег Sim.Values.Level"); }, std::chrono::seconds(10)));
  {
    const auto lines = Rig.Log->Lines();
    auto at = [&](const std::string& AText) {
      return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(AText) != l.npos; });
    };
    const auto first = at("Запись значения 20 в тег Sim.Values.Level");
    const auto second = at("Запись значения 21 в тег Sim.Values.Level");
    ASSERT_NE(first, lines.end());
    ASSERT_NE(second, lines.end());
    EXPECT_LT(first - lines.begin(), second - lines.begin());
  }
  ASSERT_TRUE(peer.Publish("plant/level/in", Le32(7)));
  ReceiveOne();
  ASSERT_TRUE(Rig.StepUntil([&] { return level->GetValue() == Value(int32_t(7)); }));
  ASSERT_TRUE(Rig.StepUntil([&] { return Rig.Broker()->TasksCount() == 0; }));

  // The same value again (equal to the tag's value and to its last MQTT value): no task.
  ASSERT_TRUE(peer.Publish("plant/level/in", Le32(7)));
  ReceiveOne();
  EXPECT_EQ(Rig.Broker()->TasksCount(), 0);

  // A read-only tag takes no writes; a payload of the wrong length is skipped for its tag.
  ASSERT_TRUE(peer.Publish("shown", Le32(9)));
  ReceiveOne();
  ASSERT_TRUE(peer.Publish("short", std::string("\x01\x02\x03", 3)));
  ReceiveOne();
  EXPECT_EQ(Rig.Broker()->TasksCount(), 0);
  EXPECT_FALSE(Rig.LogHas("в тег Sim.Values.Shown"));
  EXPECT_FALSE(Rig.LogHas("Запись значения 66051"));
  // Log lines reach the capture on the log's own thread.
  EXPECT_TRUE(WaitFor([&] { return Rig.LogHas("Значение из топика \"short\" не записано в тег Sim.Values.Short: Invalid data payloadlen"); },
                      std::chrono::seconds(10)));

  // With "disablewriteinfo" the writes are not logged.
  AppSettings().DisableWriteInfo = true;
  ASSERT_TRUE(peer.Publish("plant/level/in", Le32(8)));
  ReceiveOne();
  ASSERT_TRUE(Rig.StepUntil([&] { return level->GetValue() == Value(int32_t(8)); }));
  EXPECT_FALSE(Rig.LogHas("Запись значения 8"));
}

// A device holding 32 write tasks takes no more for now: the further writes are logged once
// each and wait, and reach the device once it has worked its tasks off. None is lost.
TEST_F(MQTTBrokerTest, ADeviceHoldingThirtyTwoWritesTakesTheRestLater) {
  std::string tags;
  for (int i = 1; i <= 34; ++i) tags += IntTag("T" + std::to_string(i), "t" + std::to_string(i), 0, "subscribe=\"true\"");
  StartConnected(BrokerXml("B1", Mosquitto.Port()), SimDevice(tags));
  TMqttTestClient peer(Mosquitto.Port());
  for (int i = 1; i <= 34; ++i) ASSERT_TRUE(peer.Publish("t" + std::to_string(i), Le32(100 + i)));
  // No step: the device does not work its tasks off meanwhile.
  ReceiveMore(34);
  EXPECT_EQ(Rig.Broker()->TasksCount(), 32);
  EXPECT_EQ(Rig.Broker()->PendingCount(), 2);
  EXPECT_TRUE(WaitFor([&] { return Rig.LogCount("Превышено максимальное количество запросов на присвоение в устройстве") == 2; },
                      std::chrono::seconds(10)));
  ASSERT_TRUE(Rig.StepUntil([&] {
    for (int i = 1; i <= 34; ++i)
      if (Rig.Tag("Sim.Values.T" + std::to_string(i))->GetValue() != Value(int32_t(100 + i))) return false;
    return true;
  }));
  EXPECT_EQ(Rig.Broker()->PendingCount(), 0);
  EXPECT_EQ(Rig.LogCount("Превышено максимальное количество запросов на присвоение в устройстве"), 2);
}

// Values a tag's type cannot hold are refused with a line naming the topic, nothing is
// written and no write is logged; Boolean payloads are one byte.
TEST_F(MQTTBrokerTest, ValuesThatDoNotFitTheTagAreRefusedNotWrapped) {
  auto tag = [](const std::string& AName, int AType, int AMqttType, const std::string& ATopic) {
    return "<tag name=\"" + AName + "\" type=\"" + std::to_string(AType) +
           "\" group=\"Values\" access=\"0\" broker=\"B1\" topic=\"" + ATopic + "\" mqtt_type=\"" +
           std::to_string(AMqttType) + "\" mqtt_string_type=\"2\" mqtt_format=\"1\" subscribe=\"true\"/>";
  };
  StartConnected(BrokerXml("B1", Mosquitto.Port()),
                 SimDevice(tag("U16", 18, 8, "u16") + tag("I32", 3, 8, "i32") + tag("Flag", 11, 11, "flag") +
                           tag("BinU16", 18, 3, "binu16")));
  TMqttTestClient peer(Mosquitto.Port());
  struct TCase {
    const char* Topic;
    std::string Payload;
    const char* Tag;
    Value Expected;  // Null: refused
  } cases[] = {
      {"u16", "70000", "U16", Value::Null()},    {"u16", "65536", "U16", Value::Null()},
      {"u16", "-1", "U16", Value::Null()},       {"u16", "1e9", "U16", Value::Null()},
      {"u16", "65535", "U16", Value(uint16_t(65535))},
      {"i32", "x", "I32", Value::Null()},        {"i32", "1,5", "I32", Value::Null()},
      {"i32", "-7", "I32", Value(int32_t(-7))},
      {"flag", "false", "Flag", Value::Null()},  {"flag", "off", "Flag", Value::Null()},
      {"flag", std::string(1, '\x01'), "Flag", Value(true)},
      {"flag", std::string(1, '\x00'), "Flag", Value(false)},
      {"binu16", Le32(70000), "BinU16", Value::Null()},
      {"binu16", Le32(513), "BinU16", Value(uint16_t(513))},
  };
  for (const TCase& c : cases) {
    const std::string label = std::string(c.Topic) + " <- " + c.Payload;
    TTag* target = Rig.Tag(std::string("Sim.Values.") + c.Tag);
    ASSERT_NE(target, nullptr);
    const Value before = target->GetValue();
    const int refusals = Rig.LogCount(std::string("Значение из топика \"") + c.Topic + "\"");
    const int writes = Rig.LogCount("Запись значения");
    ASSERT_TRUE(peer.Publish(c.Topic, c.Payload));
    ReceiveOne();
    if (c.Expected.IsNull()) {
      EXPECT_TRUE(WaitFor([&] { return Rig.LogCount(std::string("Значение из топика \"") + c.Topic + "\"") == refusals + 1; },
                          std::chrono::seconds(10))) << label;
      EXPECT_EQ(Rig.LogCount("Запись значения"), writes) << label;
      EXPECT_EQ(Rig.Broker()->TasksCount(), 0) << label;
      Rig.Step();
      EXPECT_TRUE(target->GetValue() == before) << label << ": " << target->GetValue().DebugString();
      continue;
    }
    ASSERT_TRUE(Rig.StepUntil([&] { return target->GetValue() == c.Expected; })) << label;
    ASSERT_TRUE(Rig.StepUntil([&] { return Rig.Broker()->TasksCount() == 0; })) << label;
  }
}

TEST_F(MQTTBrokerTest, SubscribesInOneCallPerQos) {
  StartConnected(BrokerXml("B1", Mosquitto.Port(), "id=\"zorvu-qos\""),
                 SimDevice(IntTag("A", "a", 0, "subscribe=\"true\" mqtt_subqos=\"1\"") +
                           IntTag("B", "b", 0, "subscribe=\"true\" mqtt_subqos=\"0\"") +
                           IntTag("C", "c", 0, "subscribe=\"true\" mqtt_subqos=\"2\"") +
                           IntTag("D", "d", 0, "subscribe=\"true\" mqtt_subqos=\"1\"")));
  auto subscribes = [&] {
    const std::string log = Mosquitto.Log();
    int count = 0;
    for (size_t at = log.find("Received SUBSCRIBE from zorvu-qos"); at != std::string::npos;
         at = log.find("Received SUBSCRIBE from zorvu-qos", at + 1))
      ++count;
    return count;
  };
  ASSERT_TRUE(WaitFor([&] { return subscribes() == 3; }, std::chrono::seconds(10))) << Mosquitto.Log();
  const std::string log = Mosquitto.Log();
  const size_t b = log.find("\tb (QoS 0)"), a = log.find("\ta (QoS 1)"), d = log.find("\td (QoS 1)"),
               c = log.find("\tc (QoS 2)");
  ASSERT_NE(c, std::string::npos) << log;
  EXPECT_LT(b, a);
  EXPECT_LT(a, d);
  EXPECT_LT(d, c);
}

TEST_F(MQTTBrokerTest, OwnPublicationEchoIsSkippedOnce) {
  StartConnected(BrokerXml("B1", Mosquitto.Port()),
                 SimDevice(IntTag("Echo", "echo", 0, "publish=\"true\" subscribe=\"true\"")));
  TTag* echo = Rig.Tag("Sim.Values.Echo");
  TMqttTestClient peer(Mosquitto.Port());

  echo->SetVQT(Value(int32_t(5)), QualityGood, 0);
  echo->UpdateOnChange();
  ASSERT_NE(echo->MQTTLastPublishTime(), 0);
  // Our own publication comes back on the subscription: skipped, no write.
  ReceiveOne();
  EXPECT_EQ(Rig.Broker()->TasksCount(), 0);
  EXPECT_FALSE(echo->MQTTPublished());
  // The next message within the echo time is a real one.
  ASSERT_TRUE(peer.Publish("echo", Le32(6)));
  ReceiveOne();
  EXPECT_EQ(Rig.Broker()->TasksCount(), 1);
  ASSERT_TRUE(Rig.StepUntil([&] { return echo->GetValue() == Value(int32_t(6)); }));
}

// A tag that publishes to one topic and takes writes on another: its publications cannot
// come back as echoes, so a client's write right after a publication is a write like any other.
TEST_F(MQTTBrokerTest, WriteRightAfterAPublicationOnAnotherTopicIsTaken) {
  StartConnected(BrokerXml("B1", Mosquitto.Port(), "prefix=\"plant\" pubsuff=\"out\" subsuff=\"in\" publishperiod=\"500\""),
                 SimDevice(IntTag("Level", "level", 0, "publish=\"true\" subscribe=\"true\" mqttautoconf=\"true\"")));
  TTag* level = Rig.Tag("Sim.Values.Level");
  TMqttTestClient peer(Mosquitto.Port());

  level->SetVQT(Value(int32_t(5)), QualityGood, 0);
  level->UpdateOnChange();
  ASSERT_TRUE(level->MQTTPublished());
  ASSERT_TRUE(peer.Publish("plant/level/in", Le32(6)));
  ReceiveOne();
  EXPECT_EQ(Rig.Broker()->TasksCount(), 1) << "the write was taken for an echo";
  EXPECT_FALSE(level->MQTTPublished());
  ASSERT_TRUE(Rig.StepUntil([&] { return level->GetValue() == Value(int32_t(6)); }));
}

TEST_F(MQTTBrokerTest, ReconnectsAndSubscribesAgainAfterBrokerRestart) {
  StartConnected(BrokerXml("B1", Mosquitto.Port()), SimDevice(IntTag("Level", "level", 0, "subscribe=\"true\"")));
  TTag* level = Rig.Tag("Sim.Values.Level");

  Mosquitto.Stop();
  ASSERT_TRUE(Rig.StepUntil([&] { return Rig.Broker()->State() == mqttDisconnected; }));
  EXPECT_TRUE(Rig.LogHas("Потеря связи с брокером"));
  ASSERT_TRUE(Mosquitto.Start());
  // The library reconnects on its own, or the broker's cycle does once its periods pass.
  ASSERT_TRUE(Rig.StepUntil([&] {
    if (Rig.Broker()->State() != mqttConnected) Rig.Clock->Advance(20000);
    return Rig.Broker()->Connected();
  }, std::chrono::seconds(30)));

  TMqttTestClient peer(Mosquitto.Port());
  ASSERT_TRUE(peer.Publish("level", Le32(11)));
  ASSERT_TRUE(Rig.StepUntil([&] { return level->GetValue() == Value(int32_t(11)); }));
}

// Only a real loss is logged as one: the broker's own disconnection (at stop) is not.
TEST_F(MQTTBrokerTest, OwnDisconnectionIsNotLoggedAsALoss) {
  StartConnected(BrokerXml("B1", Mosquitto.Port()), SimDevice(IntTag("Level", "level", 0, "subscribe=\"true\"")));
  CurrentMQTTBrokers()->Stop();
  EXPECT_TRUE(Rig.LogHas("Отключение от брокера"));
  EXPECT_EQ(Rig.LogCount("Потеря связи с брокером"), 0) << ::testing::PrintToString(Rig.Log->Lines());
}

size_t ProcessThreadCount() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

// A stop ends the broker's network thread within a bound whatever the connection is doing: the
// connect in flight, or a loss with the reconnect due while the broker comes back (a stop that
// meets the reconnect must not let the loop run on). Once the stop returns no thread of the
// broker is left to call back into a freed client.
TEST_F(MQTTBrokerTest, StopIsBoundedWhileConnectingOrReconnecting) {
  StartConnected(BrokerXml("B1", Mosquitto.Port()), SimDevice(IntTag("Level", "level", 0, "subscribe=\"true\"")));
  TMQTTBroker* broker = Rig.Broker();
  broker->Stop();
  const size_t idleThreads = ProcessThreadCount();
  const auto bound = std::chrono::milliseconds(MQTT_STOP_WAIT + 1000);
  auto timedStop = [&] {
    const auto start = std::chrono::steady_clock::now();
    broker->Stop();
    return std::chrono::steady_clock::now() - start;
  };

  for (int i = 0; i < 24; ++i) {
    broker->Start();
    Rig.Step();
    // On a quick broker the connect callback may already have come (subscribing next).
    const TMQTTBrokerState state = broker->State();
    ASSERT_TRUE(state == mqttConnecting || state == mqttSubscribe || state == mqttSubscribing)
        << "state " << static_cast<int>(state);
    EXPECT_LT(timedStop(), bound) << "connecting, round " << i;
    // A joined thread can stay listed for a moment while the kernel reaps it.
    EXPECT_TRUE(WaitFor([&] { return ProcessThreadCount() == idleThreads; }, std::chrono::seconds(5)))
        << ProcessThreadCount() << " threads, round " << i;
  }
  // Stops spread from before the library's reconnect delay runs out to past it.
  for (int i = 0; i < 8; ++i) {
    broker->Start();
    ASSERT_TRUE(Rig.StepUntil([&] { return broker->Connected(); }));
    Mosquitto.Stop();
    ASSERT_TRUE(WaitFor([&] { return broker->State() == mqttDisconnected; }, std::chrono::seconds(10)));
    ASSERT_TRUE(Mosquitto.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(i * MQTT_LIBRARY_RECONNECT_DELAY * 3 / 20));
    EXPECT_LT(timedStop(), bound) << "reconnecting, round " << i;
    EXPECT_TRUE(WaitFor([&] { return ProcessThreadCount() == idleThreads; }, std::chrono::seconds(5)))
        << ProcessThreadCount() << " threads, reconnecting round " << i;
  }
}

TEST_F(MQTTBrokerTest, ReceivedMessagesSurviveADisconnection) {
  StartConnected(BrokerXml("B1", Mosquitto.Port()), SimDevice(IntTag("Level", "level", 0, "subscribe=\"true\"")));
  TTag* level = Rig.Tag("Sim.Values.Level");
  {
    TMqttTestClient peer(Mosquitto.Port());
    ASSERT_TRUE(peer.Publish("level", Le32(3)));
  }
  // Armed on arrival; the write stays with the device across the broker's loss.
  ASSERT_TRUE(WaitFor([&] { return Rig.Broker()->TasksCount() == 1; }, std::chrono::seconds(10)));
  Mosquitto.Stop();
  ASSERT_TRUE(WaitFor([&] { return Rig.Broker()->State() == mqttDisconnected; }, std::chrono::seconds(10)));
  EXPECT_EQ(Rig.Broker()->TasksCount(), 1);
  ASSERT_TRUE(Mosquitto.Start());
  ASSERT_TRUE(Rig.StepUntil([&] {
    if (Rig.Broker()->State() != mqttConnected) Rig.Clock->Advance(20000);
    return level->GetValue() == Value(int32_t(3));
  }, std::chrono::seconds(30)));
}

TEST_F(MQTTBrokerTest, BrokersOutOfUseStayIdleAndBrokersWithoutTopicsSkipSubscribing) {
  ASSERT_TRUE(Rig.Load(BrokerXml("B1", Mosquitto.Port()) + BrokerXml("Idle", Mosquitto.Port()),
                       SimDevice(IntTag("Level", "level", 0, "publish=\"true\""))));
  Rig.StartPolling();
  ASSERT_TRUE(Rig.StepUntil([&] { return Rig.Broker(0)->Connected(); }));
  EXPECT_FALSE(Rig.LogHas("Подписка на получение данных"));
  EXPECT_FALSE(Rig.Broker(1)->InUse());
  EXPECT_EQ(Rig.Broker(1)->State(), mqttNoneState);
  EXPECT_FALSE(Rig.LogHas("Idle (127.0.0.1)"));
}

TEST_F(MQTTBrokerTest, FirstConnectWaitsForTheReconnectPeriodOnTheClock) {
  Rig.Clock->SetTickMs(1000);
  ASSERT_TRUE(Rig.Load(BrokerXml("B1", Mosquitto.Port()), SimDevice(IntTag("Level", "level", 0, "subscribe=\"true\""))));
  Rig.StartPolling();
  Rig.Step();
  EXPECT_EQ(Rig.Broker()->State(), mqttNoneState);
  Rig.Clock->SetTickMs(60000);
  ASSERT_TRUE(Rig.StepUntil([&] { return Rig.Broker()->Connected(); }));
}

TEST_F(MQTTBrokerTest, LostConnectionWaitsPeriodThenRestartPauseThenConnectsAtOnce) {
  StartConnected(BrokerXml("B1", Mosquitto.Port()), SimDevice(IntTag("Level", "level", 0, "subscribe=\"true\"")));
  Mosquitto.Stop();
  ASSERT_TRUE(Rig.StepUntil([&] { return Rig.Broker()->State() == mqttDisconnected; }));
  // The last connected step refreshed the attempt time: the period counts from there.
  Rig.Clock->Advance(59000);
  Rig.Step();
  EXPECT_EQ(Rig.Broker()->State(), mqttDisconnected);
  Rig.Clock->Advance(1000);
  Rig.Step();
  EXPECT_EQ(Rig.Broker()->State(), mqttStart);
  EXPECT_TRUE(Rig.LogHas("Переподключение к брокеру"));
  Rig.Clock->Advance(9999);
  Rig.Step();
  EXPECT_EQ(Rig.Broker()->State(), mqttStart);
  Rig.Clock->Advance(1);
  Rig.Step();
  EXPECT_EQ(Rig.Broker()->State(), mqttReConnecting);
  ASSERT_TRUE(Mosquitto.Start());
  ASSERT_TRUE(Rig.StepUntil([&] { return Rig.Broker()->Connected(); }));
}

// ---- TLS and logins

struct TTlsCase {
  const char* Name;
  bool RightCa;      // the test CA (else the CA that signed nothing)
  bool MissingCa;    // the CA file does not exist (TLS cannot be set up)
  bool Connects;
};

class MQTTBrokerTlsTest : public ::testing::TestWithParam<TTlsCase> {};

TEST_P(MQTTBrokerTlsTest, VerifiesTheBrokerAndNeverFallsBackToClearText) {
  const TTlsCase& c = GetParam();
  TMosquittoOptions options;
  options.Tls = true;
  TMosquittoBroker mosquitto(options);
  ASSERT_TRUE(mosquitto.Start());
  TMqttRig rig;
  const std::string ca = c.MissingCa ? mosquitto.Folder().string() + "/none.crt"
                                     : (c.RightCa ? mosquitto.CaFile() : mosquitto.WrongCaFile());
  // A broker whose TLS fails to set up points at the plain listener: it must not connect there.
  const uint16_t port = c.MissingCa ? mosquitto.Port() : mosquitto.TlsPort();
  ASSERT_TRUE(rig.Load(BrokerXml("B1", port, "sslenable=\"true\" sslverify=\"true\" sslcacertpath=\"" + ca + "\""),
                       SimDevice(IntTag("Level", "level", 0, "subscribe=\"true\""))));
  rig.StartPolling();
  if (c.Connects) {
    ASSERT_TRUE(rig.StepUntil([&] { return rig.Broker()->Connected(); }));
    return;
  }
  const char* failure = c.MissingCa ? "Ошибка инициализации SSL/TLS соединения" : "Потеря связи с брокером";
  // Either the library reports the failed handshake or the connect time runs out.
  ASSERT_TRUE(rig.StepUntil([&] {
    rig.Clock->Advance(1000);
    return rig.LogHas(failure) || rig.LogHas("Ошибка при подключении к брокеру");
  }))
      << ::testing::PrintToString(rig.Log->Lines());
  rig.Step();
  EXPECT_FALSE(rig.Broker()->Connected());
  EXPECT_EQ(mosquitto.Log().find("New client connected"), std::string::npos) << mosquitto.Log();
}

INSTANTIATE_TEST_SUITE_P(Cases, MQTTBrokerTlsTest,
                         ::testing::Values(TTlsCase{"RightCa", true, false, true},
                                           TTlsCase{"WrongCa", false, false, false},
                                           TTlsCase{"MissingCaFile", false, true, false}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(MQTTBrokerLoginTest, RefusedLoginIsNotAConnectionAndUtf8CredentialsPass) {
  TMosquittoOptions options;
  options.Users = {{"оператор", "пароль"}};
  options.Acl = "user оператор\ntopic readwrite #\n";
  TMosquittoBroker mosquitto(options);
  ASSERT_TRUE(mosquitto.Start());
  for (const bool right : {false, true}) {
    TMqttRig rig;
    ASSERT_TRUE(rig.Load(BrokerXml("B1", mosquitto.Port(), "user=\"оператор\""),
                         SimDevice(IntTag("Level", "level", 0, "subscribe=\"true\""))));
    rig.Broker()->SetPassword(right ? "пароль" : "неверный");
    rig.StartPolling();
    if (right) {
      ASSERT_TRUE(rig.StepUntil([&] { return rig.Broker()->Connected(); }));
      continue;
    }
    ASSERT_TRUE(rig.StepUntil([&] { return rig.LogHas("Ошибка при подключении к брокеру"); }));
    rig.Step();
    EXPECT_FALSE(rig.Broker()->Connected());
  }
}

}  // namespace
}  // namespace zorvu::testing
