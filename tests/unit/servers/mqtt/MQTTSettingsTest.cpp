// Broker settings (the "broker" element, defaults, cipher of the password), the broker list
// (unique names, look-ups) and the topic list.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "unit/channels/LogCapture.h"
#include "foundation/Crypter.h"
#include "foundation/Runtime.h"
#include "foundation/XmlUtils.h"
#include "model/ConfigTree.h"
#include "servers/mqtt/MQTTSettings.h"
#include "servers/mqtt/MQTTSettingsList.h"

namespace zorvu {
namespace {

// Saves the broker through the XML writer and gives its "broker" element's document.
std::unique_ptr<pugi::xml_document> SaveToXml(const TMQTTBrokerSettings& ABroker) {
  // The document comes back through a unique_ptr, so nodes the caller takes from it stay valid for
  // as long as the caller holds the pointer.
  TXmlConfig config;
  INodePtr node = config.GetRoot()->AppendNode("broker");
  ABroker.SaveSettings(*node);
  auto doc = std::make_unique<pugi::xml_document>();
  // The written text is parsed again, so the tests see the attribute names and their order as the
  // writer emitted them, not as the in-memory tree holds them.
  doc->load_string(config.GetText().c_str());
  return doc;
}

// Expects the writer's root element to be named "root". If either element is missing, pugixml
// gives an empty node whose attributes read as empty, so later checks fail on empty values instead
// of crashing.
pugi::xml_node BrokerElement(const pugi::xml_document& ADoc) { return ADoc.child("root").child("broker"); }

TEST(MQTTBrokerSettings, NewBrokerDefaults) {
  TRuntimeScope scope;
  TMQTTBrokerSettings broker;
  // A new broker has these defaults: port 1883, protocol 4, reconnect period 60000, publish period
  // 0, TLS off but verification on.
  EXPECT_EQ(broker.Name(), "Брокер №1");
  EXPECT_EQ(broker.Host(), "localhost");
  EXPECT_EQ(broker.Port(), 1883);
  EXPECT_EQ(broker.Protocol(), 4);
  EXPECT_EQ(broker.ReconnectPeriod(), 60000);
  EXPECT_EQ(broker.PublishPeriod(), 0u);
  EXPECT_FALSE(broker.SSLEnable());
  EXPECT_TRUE(broker.SSLVerify()) << "new brokers verify the broker's certificate";
  // The default client ID is checked by parsing it as a GUID, so it is generated text rather than
  // a fixed string. The value is printed if the check fails.
  EXPECT_TRUE(StringToGUID(broker.ID()).has_value()) << broker.ID();
  EXPECT_FALSE(broker.Connected());
  // ShortInfo is the name followed by the host in parentheses.
  EXPECT_EQ(broker.ShortInfo(), "Брокер №1 (localhost)");
  TMQTTBrokerSettings other;
  EXPECT_NE(broker.ID(), other.ID());
  // Two separately constructed brokers differ in both the client ID and UniqueNumber.
  EXPECT_NE(broker.UniqueNumber(), other.UniqueNumber());
}

// Most values differ from the defaults (port 8883 against 1883, protocol 5 against 4, reconnect
// 15000 against 60000, TLS on), so a key lost in a round trip shows up as a default. The user and
// password are Cyrillic, so non-ASCII text is covered as well.
void Fill(TMQTTBrokerSettings& ABroker) {
  ABroker.SetHost("broker.plant");
  ABroker.SetPort(8883);
  ABroker.SetUser("оператор");
  ABroker.SetPassword("секрет-pass");
  ABroker.SetName("Цех 1");
  ABroker.SetID("client-7");
  ABroker.SetDescription("описание");
  ABroker.SetProtocol(5);
  ABroker.SetReconnectPeriod(15000);
  ABroker.SetWillName("plant/state");
  ABroker.SetWillQos(2);
  ABroker.SetWillRetain(true);
  ABroker.SetWillValue("offline");
  ABroker.SetPublishPeriod(5000);
  ABroker.SetSSLEnable(true);
  ABroker.SetSSLVerify(true);
  ABroker.SetSSLCACertPath("/etc/ca.pem");
  ABroker.SetSSLClientSertPath("/etc/client.pem");
  ABroker.SetSSLClientKeyPath("/etc/client.key");
  ABroker.SetTopicPrefix("plant");
  ABroker.SetPublishSuffix("out");
  ABroker.SetSubscribeSuffix("in");
}

// UniqueNumber and Connected are not compared here. Callers check the identity separately, because
// it is expected to differ after loading or cloning.
void ExpectSameSettings(const TMQTTBrokerSettings& A, const TMQTTBrokerSettings& B) {
  EXPECT_EQ(A.Host(), B.Host());
  EXPECT_EQ(A.Port(), B.Port());
  EXPECT_EQ(A.User(), B.User());
  EXPECT_EQ(A.Password(), B.Password());
  EXPECT_EQ(A.Name(), B.Name());
  EXPECT_EQ(A.ID(), B.ID());
  EXPECT_EQ(A.Description(), B.Description());
  EXPECT_EQ(A.Protocol(), B.Protocol());
  EXPECT_EQ(A.ReconnectPeriod(), B.ReconnectPeriod());
  EXPECT_EQ(A.WillName(), B.WillName());
  EXPECT_EQ(A.WillQos(), B.WillQos());
  EXPECT_EQ(A.WillRetain(), B.WillRetain());
  EXPECT_EQ(A.WillValue(), B.WillValue());
  EXPECT_EQ(A.PublishPeriod(), B.PublishPeriod());
  EXPECT_EQ(A.SSLEnable(), B.SSLEnable());
  EXPECT_EQ(A.SSLVerify(), B.SSLVerify());
  EXPECT_EQ(A.SSLCACertPath(), B.SSLCACertPath());
  EXPECT_EQ(A.SSLClientSertPath(), B.SSLClientSertPath());
  EXPECT_EQ(A.SSLClientKeyPath(), B.SSLClientKeyPath());
  EXPECT_EQ(A.TopicPrefix(), B.TopicPrefix());
  EXPECT_EQ(A.PublishSuffix(), B.PublishSuffix());
  EXPECT_EQ(A.SubscribeSuffix(), B.SubscribeSuffix());
}

TEST(MQTTBrokerSettings, SaveAndLoadKeepEveryKeyAndNeverStoreThePlainPassword) {
  TRuntimeScope scope;
  TMQTTBrokerSettings broker;
  Fill(broker);
  auto doc = SaveToXml(broker);
  pugi::xml_node element = BrokerElement(*doc);
  // The keys as the file spells them, in writing order.
  std::string keys;
  // Each name is followed by a space, so a renamed, reordered, extra or missing key changes the
  // string compared below.
  for (const pugi::xml_attribute& attribute : element.attributes()) keys += std::string(attribute.name()) + " ";
  // These are the spellings LoadSettings must find, and several differ from the accessor names,
  // e.g. "reconect_period", "desc", "sslclientcertpath", "prefix", "pubsuff", "subsuff".
  EXPECT_EQ(keys,
            "host port user password name id desc protocol reconect_period willname willqos willretain willvalue "
            "publishperiod sslenable sslverify sslcacertpath sslclientcertpath sslclientkeypath prefix pubsuff "
            "subsuff ");
  // The stored password must not contain the plain text, yet DecryptPassword must restore it
  // exactly. The attribute therefore holds reversible cipher text.
  const std::string stored = element.attribute("password").as_string();
  EXPECT_EQ(stored.find("секрет"), std::string::npos);
  EXPECT_EQ(DecryptPassword(stored), "секрет-pass");

  TMQTTBrokerSettings loaded;
  loaded.LoadSettings(element);
  ExpectSameSettings(broker, loaded);
  // The identity is not among the saved keys, so the loaded broker gets a UniqueNumber of its own.
  EXPECT_NE(loaded.UniqueNumber(), broker.UniqueNumber()) << "the identity is not stored";
}

// With an empty element, every missing attribute falls back to the value a new broker has,
// including a freshly generated GUID for the ID.
TEST(MQTTBrokerSettings, MissingKeysGiveTheDefaultsOnReading) {
  TRuntimeScope scope;
  pugi::xml_document doc;
  doc.load_string("<broker/>");
  TMQTTBrokerSettings broker;
  broker.LoadSettings(doc.child("broker"));
  EXPECT_EQ(broker.Host(), "localhost");
  EXPECT_EQ(broker.Port(), 1883);
  EXPECT_EQ(broker.User(), "");
  EXPECT_EQ(broker.Password(), "");
  EXPECT_EQ(broker.Name(), "Брокер №1");
  EXPECT_TRUE(StringToGUID(broker.ID()).has_value());
  EXPECT_EQ(broker.Protocol(), 4);
  EXPECT_EQ(broker.ReconnectPeriod(), 60000);
  EXPECT_EQ(broker.WillQos(), 0);
  EXPECT_FALSE(broker.WillRetain());
  EXPECT_EQ(broker.PublishPeriod(), 0u);
  EXPECT_FALSE(broker.SSLEnable());
  EXPECT_TRUE(broker.SSLVerify());
  EXPECT_EQ(broker.TopicPrefix(), "");
}

// Verification switched off is kept as stored, but a warning is logged only when TLS is also
// enabled (case a). A missing sslverify reads as true (case d).
TEST(MQTTBrokerSettings, StoredNoVerificationIsKeptWithAWarningForTls) {
  TRuntimeScope scope;
  test::TLogCapture log;
  struct TCase {
    const char* Xml;
    bool Verify;
    bool Warned;
  } cases[] = {
      {R"(<broker name="a" sslenable="true" sslverify="false"/>)", false, true},
      {R"(<broker name="b" sslenable="false" sslverify="false"/>)", false, false},
      {R"(<broker name="c" sslenable="true" sslverify="true"/>)", true, false},
      {R"(<broker name="d" sslenable="true"/>)", true, false},
  };
  for (const TCase& c : cases) {
    pugi::xml_document doc;
    doc.load_string(c.Xml);
    TMQTTBrokerSettings broker;
    broker.LoadSettings(doc.first_child());
    EXPECT_EQ(broker.SSLVerify(), c.Verify) << c.Xml;
    // The names a to d differ, so each case counts only the warning that quotes its own broker's
    // name.
    const std::string warning = std::string("MQTT брокер \"") + broker.Name() + "\"";
    EXPECT_EQ(log.Count(warning) > 0, c.Warned) << c.Xml;
  }
}

TEST(MQTTBrokerSettings, BadStoredValuesRaiseAndAnUndecipherablePasswordLoadsEmpty) {
  TRuntimeScope scope;
  // Unlike missing keys, present values that cannot be read make LoadSettings throw: a port above
  // 65535, a non-numeric port, a boolean that is neither true nor false, and a number with
  // trailing characters.
  for (const char* xml : {R"(<broker port="70000"/>)", R"(<broker port="abc"/>)", R"(<broker sslenable="maybe"/>)",
                          R"(<broker reconect_period="1e3x"/>)"}) {
    pugi::xml_document doc;
    doc.load_string(xml);
    TMQTTBrokerSettings broker;
    EXPECT_THROW(broker.LoadSettings(doc.first_child()), std::exception) << xml;
  }
  pugi::xml_document doc;
  // A password attribute that cannot be deciphered does not throw; the broker simply loads with an
  // empty password.
  doc.load_string(R"(<broker password="00112233445566778899"/>)");
  TMQTTBrokerSettings broker;
  broker.LoadSettings(doc.first_child());
  EXPECT_EQ(broker.Password(), "");
}

TEST(MQTTBrokerSettings, CloneKeepsEverySettingAndGetsANewIdentityWhenAsked) {
  TRuntimeScope scope;
  TMQTTBrokerSettings broker;
  Fill(broker);
  // CloneBroker(false) keeps UniqueNumber, while CloneBroker(true) gives a new one. Both keep the
  // client ID until MakeNewClientID replaces it with another GUID.
  auto same = broker.CloneBroker(false);
  ExpectSameSettings(broker, *same);
  EXPECT_EQ(same->UniqueNumber(), broker.UniqueNumber());
  auto copy = broker.CloneBroker(true);
  ExpectSameSettings(broker, *copy);
  EXPECT_NE(copy->UniqueNumber(), broker.UniqueNumber());
  copy->MakeNewClientID();
  EXPECT_NE(copy->ID(), broker.ID());
  EXPECT_TRUE(StringToGUID(copy->ID()).has_value());
}

// An empty name on the first add becomes "Брокер". A later empty or duplicate name becomes "Брокер
// №N" with the first free N. The third entry duplicates "Цех" and gets №1, the fourth gets №2, and
// the fifth asks for the taken "Брокер №1" and gets №3.
TEST(MQTTBrokersList, AddBrokerMakesNamesUnique) {
  TRuntimeScope scope;
  TMQTTBrokersList list;
  struct TCase {
    std::string Name, Expected;
  } cases[] = {
      {"", "Брокер"},
      {"Цех", "Цех"},
      {"Цех", "Брокер №1"},
      {"", "Брокер №2"},
      {"Брокер №1", "Брокер №3"},
  };
  for (const TCase& c : cases) {
    auto broker = std::make_unique<TMQTTBrokerSettings>();
    broker->SetName(c.Name);
    TMQTTBrokerSettings* raw = broker.get();
    // AddBroker takes ownership and returns the index. The raw pointer shows that the renaming
    // happens on the object itself and that GetItem returns that same object.
    const int index = list.AddBroker(std::move(broker));
    EXPECT_EQ(raw->Name(), c.Expected);
    EXPECT_EQ(list.GetItem(index), raw);
    EXPECT_EQ(list.FindBrokerByName(c.Expected), index);
    EXPECT_EQ(list.FindBrokerByUID(raw->UniqueNumber()), index);
  }
  EXPECT_EQ(list.Count(), 5);
}

TEST(MQTTBrokersList, LookUpsRemoveAndDeleteKeepNamesAndIdentitiesAligned) {
  TRuntimeScope scope;
  TMQTTBrokersList list;
  TMQTTBrokerSettings* brokers[3];
  for (int i = 0; i < 3; ++i) {
    auto broker = std::make_unique<TMQTTBrokerSettings>();
    broker->SetName("b" + std::to_string(i));
    brokers[i] = broker.get();
    list.AddBroker(std::move(broker));
  }
  TGUID guid;
  // Look-ups of an unknown name, a name differing only in case, or a fresh GUID report failure:
  // false from GetGuidByName, -1 from the Find methods.
  EXPECT_FALSE(list.GetGuidByName("нет", guid));
  EXPECT_FALSE(list.GetGuidByName("B1", guid)) << "names are case-sensitive";
  EXPECT_EQ(list.FindBrokerByUID(CreateGUID()), -1);
  EXPECT_EQ(list.FindBrokerByName("нет"), -1);
  ASSERT_TRUE(list.GetGuidByName("b1", guid));
  EXPECT_EQ(guid, brokers[1]->UniqueNumber());

  const TGUID second = brokers[1]->UniqueNumber();
  const TGUID third = brokers[2]->UniqueNumber();
  // Removing by pointer shifts later entries down, so b2 moves from index 2 to 1 in both the name
  // and identity look-ups.
  list.RemoveBroker(brokers[1]);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.FindBrokerByUID(second), -1);
  EXPECT_EQ(list.FindBrokerByUID(third), 1);
  EXPECT_EQ(list.FindBrokerByName("b2"), 1);
  EXPECT_EQ(list.GetBrokerGuid(1), third);
  // Deleting by index 0 removes b0 and moves b2 to index 0.
  list.DeleteBroker(0);
  EXPECT_EQ(list.FindBrokerByUID(third), 0);
  EXPECT_EQ(list.GetBrokerName(0), "b2");
  // An out-of-range index, above or below, gives an empty name or an empty GUID instead of
  // throwing.
  EXPECT_EQ(list.GetBrokerName(5), "");
  EXPECT_TRUE(list.GetBrokerGuid(-1).IsEmpty());
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.FindBrokerByUID(third), -1);
}

TEST(MQTTBrokersList, LoadBrokerUsesTheFactoryAndAddsNothingOnFailure) {
  TRuntimeScope scope;
  int made = 0;
  // The factory is called once per LoadBroker, including the call that throws. That gives three
  // calls but only two brokers added.
  TMQTTBrokersList list(true, [&made] {
    ++made;
    return std::make_unique<TMQTTBrokerSettings>();
  });
  pugi::xml_document doc;
  doc.load_string(R"(<x><broker name="a"/><broker name="a"/><broker name="b" port="-1"/></x>)");
  pugi::xml_node first = doc.child("x").first_child();
  list.LoadBroker(first);
  list.LoadBroker(first.next_sibling());
  EXPECT_THROW(list.LoadBroker(first.next_sibling().next_sibling()), std::exception);
  EXPECT_EQ(made, 3);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetBrokerName(0), "a");
  // A loaded duplicate name is renamed the same way AddBroker renames, and the broker whose port
  // fails to parse is not added at all.
  EXPECT_EQ(list.GetBrokerName(1), "Брокер №1");
}

TEST(MQTTTopicList, TopicsByQosKeepListOrderAndCreateFindsFirst) {
  TMQTTTopicList topics;
  const std::pair<const char*, uint8_t> entries[] = {{"a", 1}, {"b", 0}, {"c", 1}, {"d", 2}, {"e", 1}};
  for (const auto& [name, qos] : entries) topics.GetTopicIfNotExistsCreate(name)->SetQOS(qos);
  // Asking for an existing name returns that same topic instead of adding a second one, so the
  // count stays 5.
  EXPECT_EQ(topics.GetTopicIfNotExistsCreate("c"), topics.GetTopic("c"));
  EXPECT_EQ(topics.Count(), 5);
  // Topic look-up is case-sensitive.
  EXPECT_EQ(topics.GetTopic("C"), nullptr);
  // GetTopicsByQos returns a separate list of the matching topics in the order they were added.
  auto ones = topics.GetTopicsByQos(1);
  ASSERT_EQ(ones->Count(), 3);
  EXPECT_EQ(ones->GetItem(0)->Topic(), "a");
  EXPECT_EQ(ones->GetItem(1)->Topic(), "c");
  EXPECT_EQ(ones->GetItem(2)->Topic(), "e");
  EXPECT_EQ(topics.GetTopicsByQos(2)->Count(), 1);
  ones.reset();  // a view: the topics stay
  EXPECT_EQ(topics.GetTopic("e")->QOS(), 1);
  TMQTTTopic copy;
  copy.Assign(*topics.GetTopic("d"));
  EXPECT_EQ(copy.Topic(), "d");
  // The copy reads QOS 0 although "d" was set to 2, so Assign carries the topic name here but not
  // the QOS.
  EXPECT_EQ(copy.QOS(), 0);
}

}  // namespace
}  // namespace zorvu
