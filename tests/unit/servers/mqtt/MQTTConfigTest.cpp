// The brokers in the configuration: loading, saving (XML and JSON), binding of tags and
// devices by name, topic preparation (topics, subscribers, QoS, publish list), topic names
// with prefix and suffixes, and the publishing rule through the real broker list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/ByteUtils.h"
#include "foundation/Clock.h"
#include "foundation/Runtime.h"
#include "model/Config.h"
#include "model/DeviceFactory.h"
#include "model/DevicesList.h"
#include "model/DevicesUnit.h"
#include "model/TagsList.h"
#include "servers/mqtt/MQTTMessages.h"
#include "servers/mqtt/MQTTSettingsList.h"
#include "unit/channels/LogCapture.h"
#include "unit/model/DeviceTestKit.h"
#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

// A connected broker that records what it publishes ("topic payload").
class TRecordingBroker : public TMQTTBrokerSettings {
 public:
  // Drives the MQTT broker settings of a loaded configuration through a fixture whose brokers are
  // TRecordingBroker objects, which record each publish as topic plus hex payload instead of using
  // a network. The fixture installs a manual clock and registers the broker and device factories.
  // It then loads an XML text from a temp folder and makes it the current configuration. The tests
  // check how loading keeps or drops brokers and binds tags by name, how PrepareMQTTTopics builds
  // topic names, subscriber lists and the publish list, and how MQTTPublish honours quality,
  // change and the publish period. They also check that saving, CSV import and the broker hook see
  // the same brokers.
  std::unique_ptr<TUniqueObject> CreateInstance() const override { return std::make_unique<TRecordingBroker>(); }
  // Online lets a test take the broker offline, so that Connected and Publish both report failure.
  bool Connected() const override { return Online; }
  bool Publish(TTag& ATag) override {
    if (!Online) return false;
    // Builds the payload from the tag's own MQTT settings; a message that is not Valid, such as
    // one for a Null value, is not recorded and counts as a failed publish.
    TPublishMessage message(ATag, Topics().GetTopic(ATag.MQTTPubTopic()));
    if (!message.Valid()) return false;
    // Recorded as topic, a space and the hex bytes, for example "conn/set 01" for a one-byte true.
    Sent.push_back(ATag.MQTTPubTopic() + " " + ByteArrayToHexStr(message.PayloadBytes(), true));
    return true;
  }
  // Returns what was sent since the last call and leaves Sent empty, so each step checks only its
  // own messages.
  std::vector<std::string> Take() { return std::exchange(Sent, {}); }

  bool Online = true;
  std::vector<std::string> Sent;
};

// Three entries share the name b1, and the second has a port that is not a number. The tests
// expect two brokers to remain, the first named b1 and another under a generated name, with one
// read error logged. The tags mix a known broker, an unknown one (zz) and one without a topic.
const char* kConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<root>
<mqttbrokers>
<broker name="b1" host="127.0.0.1" publishperiod="5000" prefix="plant" pubsuff="out" subsuff="in"/>
<broker name="b1" port="порт"/>
<broker name="b1" host="h2"/>
</mqttbrokers>
<groups/>
<devices>
<device type="simulation" name="Dev" broker="b1">
<systemtags>
<tag name="Poll" broker="b1" topic="level" publish="true" subscribe="true" mqtt_type="11" mqttautoconf="true" mqtt_subqos="1"/>
<tag name="Connected" broker="b1" topic="conn" publish="true" mqttpubsuf="set" mqtt_type="11"/>
<tag name="MainConnected" broker="zz" topic="x" publish="true"/>
<tag name="ResConnected" broker="b1" topic="level" subscribe="true" mqtt_subqos="2" mqttautoconf="true"/>
<tag name="ChangeChannel" broker="b1" publish="true"/>
</systemtags>
</device>
</devices>
</root>
)";

class MQTTConfig : public ::testing::Test {
 protected:
  MQTTConfig() {
    // Publish times come from this manual clock, so the tests move time only through
    // FClock->Advance.
    FClock = InstallManualClock();
    // The broker list creates its brokers through this factory, which is what lets the
    // dynamic_cast in Broker() succeed.
    RegisterMQTTBrokers([] { return std::make_unique<TRecordingBroker>(); });
    RegisterDeviceKind(dtSimulation, [](TDeviceType) { return MakeDevice<testkit::TTestDevice>(); });
    // Both factories are registered before loading, since the XML names brokers and a simulation
    // device.
    FConfig = Load(kConfig);
    // Makes this configuration the one that global lookups such as TagMqttBrokers answer for.
    SetConfiguration(FConfig.get());
  }
  // Runs before FConfig is destroyed, so no global pointer is left to a deleted configuration.
  ~MQTTConfig() override { SetConfiguration(nullptr); }

  std::unique_ptr<TConfiguration> Load(const std::string& AText) {
    const std::string path = (FTemp / "plant.cfx");
    // Written in binary mode so no line-end translation changes the text before LoadFile reads it.
    std::ofstream(path, std::ios::binary) << AText;
    return LoadFile(path);
  }
  std::unique_ptr<TConfiguration> LoadFile(const std::string& APath) {
    auto config = std::make_unique<TConfiguration>();
    config->Clear();
    config->LoadConfig(APath);
    // A failed load is reported with the configuration's own message, but the object is still
    // returned.
    EXPECT_TRUE(config->Loaded()) << config->ErrorMessage();
    return config;
  }
  TMQTTBrokersList& Brokers() const { return *MQTTBrokersOf(FConfig.get()); }
  TRecordingBroker& Broker(int AIndex) const { return dynamic_cast<TRecordingBroker&>(*Brokers().GetItem(AIndex)); }
  TTag* Tag(const std::string& AName) const {
    // Takes the last device, the only one in kConfig, and searches its system tags by name; gives
    // nullptr when no tag has that name.
    TDevice* device = FConfig->DevicesList().GetDevice(FConfig->DevicesList().Count() - 1);
    for (int i = 0; i < device->SystemTags().Count(); ++i)
      if (device->SystemTags().GetItem(i)->Name() == AName) return device->SystemTags().GetItem(i);
    return nullptr;
  }
  void Prepare() {
    FConfig->DevicesList().UpdateGlobalTagsList();
    FConfig->PrepareMQTTTopics();
  }

  // Declared first, so the runtime outlives every member below, since members are destroyed in
  // reverse order.
  TRuntimeScope FScope;
  test::TLogCapture FLog;
  std::shared_ptr<TManualClock> FClock;
  testing::TTempFolder FTemp;
  std::unique_ptr<TConfiguration> FConfig;
};

TEST_F(MQTTConfig, LoadingDropsABadBrokerAndBindsTagsAndDevicesByName) {
  ASSERT_EQ(Brokers().Count(), 2);
  EXPECT_EQ(Brokers().GetBrokerName(0), "b1");
  // The duplicate b1 is kept under a generated name rather than being merged or dropped.
  EXPECT_EQ(Brokers().GetBrokerName(1), "Брокер №1");
  EXPECT_EQ(FLog.Count("Ошибка чтения настроек MQTT брокера: "), 1);
  const TGUID b1 = Brokers().GetBrokerGuid(0);
  EXPECT_EQ(Tag("Poll")->MQTTBrokerGuid(), b1);
  EXPECT_EQ(Tag("Connected")->MQTTBrokerGuid(), b1);
  // An unknown broker name is cleared together with its GUID instead of being kept.
  EXPECT_EQ(Tag("MainConnected")->MQTTBroker(), "") << "an unknown broker name is dropped";
  EXPECT_TRUE(Tag("MainConnected")->MQTTBrokerGuid().IsEmpty());
  TDevice* device = FConfig->DevicesList().GetDevice(FConfig->DevicesList().Count() - 1);
  EXPECT_EQ(device->MQTTBrokerGuid(), b1);
  EXPECT_TRUE(FConfig->HasMQTTBroker(b1));
  EXPECT_FALSE(FConfig->HasMQTTBroker(CreateGUID()));
  // MainConnected, with its unknown broker, is the only system tag left out, giving 4 of 5.
  EXPECT_EQ(Brokers().GetItem(0)->Tags().size(), 4u) << "bound: Poll, Connected, ResConnected, ChangeChannel";
}

TEST_F(MQTTConfig, PreparationMakesTopicsSubscribersAndThePublishList) {
  Prepare();
  TMQTTBrokerSettings& b1 = *Brokers().GetItem(0);
  // A broker is in use only when a tag bound to it has a topic; the second broker has no tags at
  // all.
  EXPECT_TRUE(b1.InUse());
  EXPECT_FALSE(Brokers().GetItem(1)->InUse()) << "no tag with a topic uses it";

  // Poll has auto-configuration, so it gets the broker's prefix and suffixes: plant, level and out
  // give plant/level/out, and in gives the subscribe topic.
  EXPECT_EQ(Tag("Poll")->MQTTPubTopic(), "plant/level/out");
  EXPECT_EQ(Tag("Poll")->MQTTSubTopic(), "plant/level/in");
  EXPECT_EQ(Tag("Poll")->MQTTPublishSuffix(), "out") << "auto-configuration stores the broker's suffixes";
  EXPECT_EQ(Tag("Poll")->MQTTSubscribeSuffix(), "in");
  // Connected has no auto-configuration, so it uses its own suffix set and not the broker prefix:
  // conn plus set.
  EXPECT_EQ(Tag("Connected")->MQTTPubTopic(), "conn/set");
  EXPECT_EQ(Tag("MainConnected")->MQTTBrokerIndex(), -1);
  EXPECT_EQ(Tag("ChangeChannel")->MQTTBrokerIndex(), -1) << "no topic";

  // Poll and ResConnected both subscribe to plant/level/in, so there is one topic with two
  // subscribers; Connected only publishes.
  ASSERT_EQ(b1.Topics().Count(), 1);
  TMQTTTopic* topic = b1.Topics().GetTopic("plant/level/in");
  ASSERT_NE(topic, nullptr);
  EXPECT_EQ(topic->SubscribeTags(), (std::vector<TTag*>{Tag("Poll"), Tag("ResConnected")}));
  // Poll asks for QoS 1 and ResConnected, read later, asks for 2; the topic keeps the last.
  EXPECT_EQ(topic->QOS(), 2) << "the last subscriber decides";
  // Only tags that publish and have a known broker and a topic enter the list: MainConnected lacks
  // the broker and ChangeChannel lacks the topic.
  EXPECT_EQ(FConfig->MQTTPublishTags(), (std::vector<TTag*>{Tag("Poll"), Tag("Connected")}));

  // Preparing again starts from empty lists.
  Prepare();
  // The sizes are unchanged after a second Prepare, which shows the lists are rebuilt and not
  // appended to.
  EXPECT_EQ(b1.Topics().GetTopic("plant/level/in")->SubscribeTags().size(), 2u);
  EXPECT_EQ(FConfig->MQTTPublishTags().size(), 2u);
}

TEST_F(MQTTConfig, TopicNamesFollowPrefixAndSuffixes) {
  struct TCase {
    const char* Label;
    bool AutoConfig;
    bool KnownBroker;
    const char* OwnPublishSuffix;
    const char* Publish;
    const char* Subscribe;
    const char* StoredPublishSuffix;
  } cases[] = {
      {"own suffix", false, true, "set", "level/set", "level", "set"},
      {"no suffix", false, true, "", "level", "level", ""},
      {"auto-configuration", true, true, "own", "plant/level/out", "plant/level/in", "out"},
      {"auto-configuration, unknown broker", true, false, "own", "level", "level", ""},
  };
  for (const TCase& c : cases) {
    TSimpleTag tag;
    tag.SetMQTTTopic("level");
    // A fresh GUID stands for a broker the list does not hold.
    tag.SetMQTTBrokerGuid(c.KnownBroker ? Brokers().GetBrokerGuid(0) : CreateGUID());
    tag.SetMQTTAutoConfig(c.AutoConfig);
    tag.SetMQTTPublishSuffix(c.OwnPublishSuffix);
    // With auto-configuration and a known broker, the broker's prefix and suffixes replace the
    // tag's own suffix and are stored in it. With an unknown broker, both topics fall back to the
    // bare topic and the stored suffix is emptied. Without auto-configuration, the own suffix is
    // added to the publish topic only.
    tag.UpdateMQTTTopicNames();
    EXPECT_EQ(tag.MQTTPubTopic(), c.Publish) << c.Label;
    EXPECT_EQ(tag.MQTTSubTopic(), c.Subscribe) << c.Label;
    EXPECT_EQ(tag.MQTTPublishSuffix(), c.StoredPublishSuffix) << c.Label;
  }
  TSimpleTag unbound;
  unbound.SetMQTTTopic("level");
  unbound.UpdateMQTTTopicNames();
  EXPECT_EQ(unbound.MQTTPubTopic(), "") << "no broker, no topic";
}

TEST_F(MQTTConfig, PublishingFollowsQualityChangeAndThePublishPeriod) {
  Prepare();
  TRecordingBroker& broker = Broker(0);
  TTag& poll = *Tag("Poll");
  TTag& connected = *Tag("Connected");
  // Poll starts Uncertain and Connected starts Good, so the first pass publishes only Connected.
  poll.SetValue(Value(true));
  poll.SetQuality(QualityUncertain);
  connected.SetValue(Value(true));
  connected.SetQuality(QualityGood);

  struct TStep {
    const char* Label;
    uint64_t AdvanceMs;
    std::vector<std::string> Sent;
  } steps[] = {
      {"first pass: the good tag goes out, the uncertain one not", 0, {"conn/set 01"}},
      {"unchanged within the period", 4999, {}},
      {"the period ran out", 1, {"conn/set 01"}},
      {"again within the period", 10, {}},
  };
  // Advances add up against the broker's 5000 ms period: 0 sends, 4999 sends nothing, 1 more
  // reaches 5000 and resends, and 10 more sends nothing.
  for (const TStep& step : steps) {
    FClock->Advance(step.AdvanceMs);
    FConfig->MQTTPublish();
    EXPECT_EQ(broker.Take(), step.Sent) << step.Label;
  }
  // A change goes out at once through the update events, whatever the period.
  connected.SetValue(Value(false));
  // UpdateOnChange publishes at once through the broker, without MQTTPublish and regardless of the
  // period; the payload goes from 01 to 00.
  connected.UpdateOnChange();
  EXPECT_EQ(broker.Take(), (std::vector<std::string>{"conn/set 00"}));
  // Uncertain quality: not published, changed or not.
  poll.SetValue(Value(false));
  poll.UpdateOnChange();
  FConfig->MQTTPublish();
  EXPECT_EQ(broker.Take(), std::vector<std::string>{});
  // Once Poll is Good, its pending value goes out on the next MQTTPublish pass.
  poll.SetQuality(QualityGood);
  FConfig->MQTTPublish();
  EXPECT_EQ(broker.Take(), (std::vector<std::string>{"plant/level/out 00"}));

  // Period 0: an unchanged value goes out only once.
  broker.SetPublishPeriod(0);
  // With the period set to 0 there is no periodic resend: a minute later an unchanged value sends
  // nothing.
  FClock->Advance(60000);
  FConfig->MQTTPublish();
  EXPECT_EQ(broker.Take(), std::vector<std::string>{});
  // A broker that is not connected publishes nothing and the tag tries again later.
  Prepare();
  // The Prepare just above makes both publish tags due again, as the final count of 2 shows; with
  // the broker offline, neither is sent.
  broker.Online = false;
  FConfig->MQTTPublish();
  // A failed publish leaves the last publish time at 0, so the tag stays due for the next pass.
  EXPECT_EQ(connected.MQTTLastPublishTime(), 0);
  broker.Online = true;
  FConfig->MQTTPublish();
  EXPECT_EQ(broker.Take().size(), 2u);
}

TEST_F(MQTTConfig, SaveAndLoadKeepTheBrokersInXmlAndJson) {
  TMQTTBrokerSettings& b1 = *Brokers().GetItem(0);
  // The test password must not appear as plain text in the saved file, yet it must come back after
  // reloading.
  b1.SetPassword("секрет");
  b1.SetSSLEnable(true);
  const std::string path = (FTemp / "saved.cfx");
  FConfig->SaveConfig(path);
  ASSERT_EQ(FConfig->ErrorMessage(), "");
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  EXPECT_EQ(text.str().find("секрет"), std::string::npos) << "the password is stored enciphered";
  // reconect_period is written even though kConfig never set it, so a default of 60000 is saved.
  EXPECT_NE(text.str().find("reconect_period=\"60000\""), std::string::npos);

  auto reloaded = LoadFile(path);
  TMQTTBrokersList& brokers = *MQTTBrokersOf(reloaded.get());
  ASSERT_EQ(brokers.Count(), 2);
  EXPECT_EQ(brokers.GetBrokerName(0), "b1");
  EXPECT_EQ(brokers.GetBrokerName(1), "Брокер №1");
  TMQTTBrokerSettings& again = *brokers.GetItem(0);
  EXPECT_EQ(again.Password(), "секрет");
  // The broker keeps its ID across save and reload, not only its name.
  EXPECT_EQ(again.ID(), b1.ID());
  EXPECT_EQ(again.TopicPrefix(), "plant");
  EXPECT_EQ(again.PublishPeriod(), 5000u);
  EXPECT_TRUE(again.SSLEnable());
  // SSLVerify was never set here, so the reloaded broker has it on by default.
  EXPECT_TRUE(again.SSLVerify());

  const std::string json = (FTemp / "export.json");
  // With a .json path, SaveConfig writes JSON that uses the same key names as the XML attributes.
  FConfig->SaveConfig(json);
  ASSERT_EQ(FConfig->ErrorMessage(), "");
  std::stringstream exported;
  exported << std::ifstream(json, std::ios::binary).rdbuf();
  EXPECT_NE(exported.str().find("\"mqttbrokers\""), std::string::npos);
  EXPECT_NE(exported.str().find("\"pubsuff\""), std::string::npos);
}

TEST_F(MQTTConfig, CsvBrokerColumnBindsAKnownBrokerOnly) {
  // Each tag first gets a GUID that no broker has, so a failed lookup can be seen to leave it
  // untouched.
  const TGUID before = CreateGUID();
  struct TCase {
    const char* Broker;
    TGUID Expected;
  } cases[] = {{"b1", Brokers().GetBrokerGuid(0)}, {"Брокер №1", Brokers().GetBrokerGuid(1)}, {"нет", before}};
  for (const TCase& c : cases) {
    TSimpleTag tag;
    tag.SetMQTTBrokerGuid(before);
    // Columns are matched by header name. The broker column stores the name as given, but sets the
    // GUID only when a broker of that name exists. mqtttype 21 and mqttformat MSB give varUInt64
    // and the MSB order.
    tag.ProcessCSVData({"name", "broker", "mqtttype", "mqttformat"}, {"T", c.Broker, "21", "MSB"}, nullptr);
    EXPECT_EQ(tag.MQTTBroker(), c.Broker);
    EXPECT_EQ(tag.MQTTBrokerGuid(), c.Expected) << c.Broker;
    EXPECT_EQ(tag.MQTTDataType(), varUInt64);
    EXPECT_EQ(tag.MQTTDataFormat(), mqttdfMSB);
  }
}

TEST_F(MQTTConfig, TheHookAnswersForTheCurrentConfiguration) {
  // The hook reads the current configuration on each call rather than a snapshot, as the null
  // configuration below shows.
  auto hook = TagMqttBrokers();
  EXPECT_EQ(hook->GetGuidByName("b1"), Brokers().GetBrokerGuid(0));
  EXPECT_FALSE(hook->GetGuidByName("нет").has_value());
  // GetPublishPeriod takes a broker index; index 7 lies past the two brokers and gives no value.
  EXPECT_EQ(hook->GetPublishPeriod(0), 5000u);
  EXPECT_FALSE(hook->GetPublishPeriod(7).has_value());
  auto topics = hook->FindBrokerTopics(Brokers().GetBrokerGuid(0));
  ASSERT_TRUE(topics.has_value());
  EXPECT_EQ(topics->TopicPrefix, "plant");
  EXPECT_FALSE(hook->FindBrokerTopics(CreateGUID()).has_value());
  SetConfiguration(nullptr);
  EXPECT_FALSE(hook->GetGuidByName("b1").has_value()) << "no configuration, no brokers";
  TMQTTPublisherHook::Loop();  // nothing to step
}

}  // namespace
}  // namespace zorvu
