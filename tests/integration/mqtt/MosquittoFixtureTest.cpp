// The mosquitto the MQTT tests run against: its listeners, its logins and a restart on the
// same port, as the broker tests and benchmarks rely on them.
#include <gtest/gtest.h>

#include "tests/integration/MosquittoBroker.h"
#include "tests/integration/channels/TcpPeer.h"

namespace zorvu::testing {
namespace {

TEST(MosquittoFixtureTest, PlainListenerCarriesMessagesAcrossARestart) {
  TMosquittoBroker mosquitto;
  ASSERT_TRUE(mosquitto.Start());
  for (int round = 0; round < 2; ++round) {
    TMqttTestClient observer(mosquitto.Port());
    TMqttTestClient peer(mosquitto.Port());
    ASSERT_TRUE(observer.Connected());
    ASSERT_TRUE(observer.Subscribe("a/#"));
    ASSERT_TRUE(peer.Publish("a/b", std::string("\x00\x01", 2)));
    auto message = observer.WaitMessage("a/b");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->Payload, std::string("\x00\x01", 2));
    mosquitto.Stop();
    EXPECT_FALSE(mosquitto.Running());
    ASSERT_TRUE(mosquitto.Start());
  }
}

TEST(MosquittoFixtureTest, LoginsAndTlsListener) {
  TMosquittoOptions options;
  options.Tls = true;
  options.Users = {{"user", "secret"}};
  options.Acl = "user user\ntopic readwrite #\n";
  TMosquittoBroker mosquitto(options);
  ASSERT_TRUE(mosquitto.Start());
  EXPECT_NE(mosquitto.TlsPort(), 0);
  EXPECT_FALSE(TMqttTestClient(mosquitto.Port()).Connected());
  EXPECT_FALSE(TMqttTestClient(mosquitto.Port(), "user", "wrong").Connected());
  EXPECT_TRUE(TMqttTestClient(mosquitto.Port(), "user", "secret").Connected());
}

// Tests running side by side can take a chosen port before the broker binds it.
TEST(MosquittoFixtureTest, APortTakenBeforeTheFirstStartIsChosenAgain) {
  TMosquittoBroker mosquitto;
  const uint16_t taken = mosquitto.Port();
  test::TPeerListener taker("127.0.0.1", taken);
  ASSERT_TRUE(taker.Valid());
  ASSERT_TRUE(mosquitto.Start());
  taker.Close();
  EXPECT_NE(mosquitto.Port(), taken);
  EXPECT_TRUE(TMqttTestClient(mosquitto.Port()).Connected());
}

}  // namespace
}  // namespace zorvu::testing
