// The MQTT device against a real mosquitto: its tags' qualities through a broker that is
// down, connects and is lost again; received values; client writes published to the broker;
// defaults held until a value of the tag's own arrives.
#include <gtest/gtest.h>

#include "model/DeviceRequestLock.h"
#include "tests/integration/mqtt/MQTTRig.h"

namespace zorvu::testing {
namespace {

std::string Tag(const std::string& AName, int AType, int AAccess, const std::string& ATopic, const std::string& AExtra) {
  return "<tag name=\"" + AName + "\" type=\"" + std::to_string(AType) + "\" group=\"G\" access=\"" +
         std::to_string(AAccess) + "\" broker=\"B1\" topic=\"" + ATopic +
         "\" mqtt_type=\"8\" mqtt_string_type=\"2\" mqtt_points=\"2\" " + AExtra + "/>";
}

class MQTTDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string tags =
        Tag("Temp", varDouble, atRead, "m/temp", "subscribe=\"true\"") +
        Tag("Set", varDouble, atWrite, "m/set", "publish=\"true\"") +
        Tag("Mode", varOleStr, atFull, "m/mode", "publish=\"true\" subscribe=\"true\" endef=\"true\" defval=\"auto\"") +
        Tag("Lone", varOleStr, atWrite, "m/lone", "publish=\"true\" endef=\"true\" defval=\"x\"");
    ASSERT_TRUE(Rig.Load(BrokerXml("B1", Mosquitto.Port()),
                         "<device type=\"mqtt\" name=\"M\" broker=\"B1\"><groups><group name=\"G\"/></groups><tags>" +
                             tags + "</tags></device>"))
        << Rig.Config->ErrorMessage();
    Device = dynamic_cast<TMQTTDevice*>(Rig.Config->DevicesList()[Rig.Config->DevicesList().Count() - 1]);
    ASSERT_NE(Device, nullptr);
    Temp = Rig.Tag("M.G.Temp");
    Set = Rig.Tag("M.G.Set");
    Mode = Rig.Tag("M.G.Mode");
    Lone = Rig.Tag("M.G.Lone");
    ASSERT_TRUE(Temp && Set && Mode && Lone);
  }

  HRESULT Write(TTag* ATag, const Value& AValue) { return Rig.Write(*Device, ATag, AValue); }

  TMosquittoBroker Mosquitto;
  TMqttRig Rig;
  TMQTTDevice* Device = nullptr;
  TTag *Temp = nullptr, *Set = nullptr, *Mode = nullptr, *Lone = nullptr;
};

TEST_F(MQTTDeviceTest, KindAndSystemTags) {
  EXPECT_EQ(Device->DeviceType(), dtMQTT);
  EXPECT_EQ(Device->DeviceTypeString(), "MQTT");
  ASSERT_EQ(Device->SystemTags().Count(), 2);
  EXPECT_EQ(Device->SystemTags().GetItem(0)->Name(), "Connected");
  EXPECT_EQ(Device->SystemTags().GetItem(1)->Name(), "Description");
  // Publishing and subscribing follow the access.
  EXPECT_TRUE(Temp->GetMQTTEnableSubscribe());
  EXPECT_FALSE(Temp->GetMQTTEnablePublish());
  EXPECT_TRUE(Set->GetMQTTEnablePublish());
  EXPECT_FALSE(Set->GetMQTTEnableSubscribe());
  // A write-only tag never has a default after loading.
  EXPECT_FALSE(dynamic_cast<TDefaultValueTag*>(Lone)->EnableDefault());
  EXPECT_TRUE(dynamic_cast<TDefaultValueTag*>(Mode)->EnableDefault());

  // The CSV export: no blocks, no scaling; the default switch and value before the MQTT columns.
  const std::string path = Rig.Folder.Path() + "/m.csv";
  Device->ExportTo(path);
  const std::string text = ReadTextFile(path);
  EXPECT_EQ(text.find("blocks"), std::string::npos) << text;
  EXPECT_EQ(text.find("scale"), std::string::npos) << text;
  EXPECT_NE(text.find("name;type;group;desc;access;endef;defval;mqttauto;naming;topic;"), std::string::npos) << text;
  EXPECT_NE(text.find("Mode;"), std::string::npos) << text;
  EXPECT_NE(text.find(";True;auto;"), std::string::npos) << text;
}

TEST_F(MQTTDeviceTest, TagsFollowTheBrokerAndItsTopics) {
  // Broker down at the start: the tags without an enabled default show "not connected".
  Rig.StartPolling();
  Rig.Step();
  EXPECT_EQ(Temp->GetQuality(), 8);
  EXPECT_EQ(Set->GetQuality(), 8);
  EXPECT_EQ(Mode->GetQuality(), QualityGood);
  EXPECT_EQ(Mode->GetValue(), Value(std::string("auto")));
  EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));

  ASSERT_TRUE(Mosquitto.Start());
  // The failed first attempt is repeated once the reconnect period has passed.
  ASSERT_TRUE(Rig.StepUntil([&] {
    if (!Rig.Broker()->Connected()) Rig.Clock->Advance(20000);
    return Temp->GetQuality() == QualityUncertain;
  }, std::chrono::seconds(30)));
  EXPECT_TRUE(TDevice::TagBool(Device->ConnectedTag()));
  // The first connection keeps the default and does not publish it.
  EXPECT_EQ(Mode->GetQuality(), QualityGood);
  EXPECT_EQ(Mode->MQTTLastPublishTime(), 0);

  TMqttTestClient peer(Mosquitto.Port());
  ASSERT_TRUE(peer.Subscribe("m/#"));
  ASSERT_TRUE(peer.Publish("m/temp", "21.5"));
  ASSERT_TRUE(Rig.StepUntil([&] { return Temp->GetQuality() == QualityGood; }));
  EXPECT_EQ(Temp->GetValue(), Value(21.5));

  // A client's write is taken at once and published.
  EXPECT_EQ(Write(Set, Value(3.25)), S_OK);
  EXPECT_EQ(Set->GetValue(), Value(3.25));
  auto published = peer.WaitMessage("m/set");
  ASSERT_TRUE(published);
  EXPECT_EQ(published->Payload, "3.25");
  // A value that does not convert is refused and leaves the tag bad.
  EXPECT_EQ(Write(Set, Value(std::string("много"))), E_FAIL);
  EXPECT_EQ(Set->GetQuality(), QualityBad);

  // A received value ends the default's hold: from now on the tag publishes.
  ASSERT_TRUE(peer.Publish("m/mode", "manual"));
  ASSERT_TRUE(Rig.StepUntil([&] { return Mode->GetValue() == Value(std::string("manual")); }));
  EXPECT_TRUE(dynamic_cast<TMQTTDeviceTag*>(Mode)->DefValueOnStart().IsNull());
  // The received value reaches the update events (and publishing) on the device's next step.
  EXPECT_EQ(Mode->MQTTLastPublishTime(), 0);
  Rig.Step();
  EXPECT_NE(Mode->MQTTLastPublishTime(), 0);
  ASSERT_TRUE(peer.WaitMessage("m/mode"));  // the received one
  auto manual = peer.WaitMessage("m/mode");  // published back once the tag holds it
  ASSERT_TRUE(manual);
  EXPECT_EQ(manual->Payload, "manual");
  EXPECT_EQ(Write(Mode, Value(std::string("off"))), S_OK);
  auto off = peer.WaitMessage("m/mode");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->Payload, "off");

  // Lost again: every tag "not connected" (also with a fail value set), writes fail.
  AppSettings().FailAction = 1;
  Mosquitto.Stop();
  ASSERT_TRUE(Rig.StepUntil([&] { return Temp->GetQuality() == 8; }));
  EXPECT_EQ(Temp->GetValue(), Value(0.0));
  EXPECT_EQ(Mode->GetQuality(), 8);
  EXPECT_FALSE(TDevice::TagBool(Device->ConnectedTag()));
  EXPECT_EQ(Write(Set, Value(1.0)), E_FAIL);
}

}  // namespace
}  // namespace zorvu::testing
