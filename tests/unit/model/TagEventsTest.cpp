// Update events: their order (OPC DA, MQTT, OPC UA) and MQTT publishing rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "model/TagsUnit.h"
#include "tests/unit/foundation/TimeZoneScope.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

using test::TTagFixture;

// A started, published tag bound to broker 0 with an OPC UA handle and a recording OPC DA
// callback.
struct TPublishedTag {
  // Adds broker 0 with the given publish period, already connected and with empty topics; it
  // becomes index 0 because the fixture's broker list starts empty.
  explicit TPublishedTag(TTagFixture& AFixture, uint32_t APublishPeriod = 0) : Fixture(AFixture) {
    AFixture.Mqtt->Brokers.push_back({CreateGUID(), "Брокер", APublishPeriod, true, {}});
    Tag.SetName("T");
    Tag.SetFullName("Dev.T");
    Tag.SetMQTTPublish(true);
    Tag.SetMQTTBrokerIndex(0);
    Tag.Start(nullptr, false);
    Tag.SetOPCUAHandle(7);
    // Records what OPC DA would receive as "opcda <value> <quality>" and keeps the time stamp, so
    // a test can check it as a FILETIME.
    Tag.SetUpdateEvent([this](const Value& AValue, uint32_t AQuality, const FILETIME& ATime) {
      Fixture.Journal.Add("opcda " + VarToStr(AValue) + " " + std::to_string(AQuality));
      LastTime = ATime;
    });
  }
  // UpdateOnChange announces only when something changed, so storing the same value and quality
  // twice yields one set of events.
  void Store(const Value& AValue, uint16_t AQuality = QualityGood) {
    Tag.SetValue(AValue);
    Tag.SetQuality(AQuality);
    Tag.UpdateOnChange();
  }
  TTagFixture& Fixture;
  TSimpleTag Tag;
  FILETIME LastTime;
};

// The journal order follows the fixture's subscriber registration order, and the default
// QualityGood shows up as 192 in the OPC DA entry.
TEST(TagEvents, AChangeGoesToOpcDaThenMqttThenOpcUa) {
  TTagFixture fixture;
  TPublishedTag published(fixture);
  published.Store(Value(5));
  EXPECT_EQ(fixture.Journal.Take(), (std::vector<std::string>{"opcda 5 192", "mqtt T 5", "opcua 7"}));
  // The update time is in milliseconds since the Unix epoch; adding FileTimeUnixEpochMs moves it
  // to the FILETIME epoch and multiplying by 10000 turns milliseconds into 100-nanosecond units,
  // so an update time of 0 would give FileTimeUnixEpochMs * 10000.
  const uint64_t expectedTime = static_cast<uint64_t>(published.Tag.GetUpdateTime() + FileTimeUnixEpochMs) * 10000;
  EXPECT_EQ(FileTimeToUInt64(published.LastTime), expectedTime) << "the OPC DA time is a UTC FILETIME";
  published.Store(Value(5));
  EXPECT_TRUE(fixture.Journal.Take().empty()) << "nothing changed, nothing announced";
}

TEST(TagEvents, EachEventRunsOnlyWhenItsServerListens) {
  TTagFixture fixture;
  TPublishedTag published(fixture);
  // With no OPC DA client and no OPC UA session, only MQTT is left to report, since publishing
  // does not depend on either server.
  fixture.OpcDa->Clients = 0;
  fixture.OpcUa->Sessions = 0;
  published.Store(Value(1));
  EXPECT_EQ(fixture.Journal.Take(), std::vector<std::string>{"mqtt T 1"});
  // An all-ones handle counts as no handle, so OPC UA stays silent even though a session is back.
  published.Tag.SetOPCUAHandle(~0ULL);
  fixture.OpcUa->Sessions = 1;
  published.Store(Value(2));
  EXPECT_EQ(fixture.Journal.Take(), std::vector<std::string>{"mqtt T 2"}) << "no OPC UA handle";
  // Quality 24 is not good, so MQTT refuses it; OPC DA has no client and OPC UA has no handle, so
  // this checks only the MQTT rule.
  published.Store(Value(3), 24);
  EXPECT_TRUE(fixture.Journal.Take().empty()) << "a bad value is not published";
}

TEST(TagEvents, AFailingOpcDaCallbackIsLoggedAndTheOthersStillRun) {
  TTagFixture fixture;
  TPublishedTag published(fixture);
  // The throwing OPC DA callback must not stop the MQTT and OPC UA subscribers registered after
  // it.
  published.Tag.SetUpdateEvent([](const Value&, uint32_t, const FILETIME&) { throw std::runtime_error("gone"); });
  published.Store(Value(5));
  EXPECT_EQ(fixture.Journal.Take(), (std::vector<std::string>{"mqtt T 5", "opcua 7"}));
  // A second change fails the same way, and the log is expected to hold the failure line only
  // once.
  published.Store(Value(6));
  int lines = 0;
  for (const auto& line : fixture.Log->Lines()) lines += line == "Сбой в процедуре OnDataChange - Dev.T";
  EXPECT_EQ(lines, 1) << "the same failure is logged once";
}

// Each step first advances the manual clock and then asks the tag to publish, with Force standing
// for a changed value.
TEST(TagEvents, MqttPublishingFollowsThePublishPeriod) {
  TTagFixture fixture;
  struct Step {
    const char* Name;
    uint64_t AdvanceMs;
    bool Force;
    bool Published;
  };
  struct Case {
    uint32_t Period;
    std::vector<Step> Steps;
  } cases[] = {
      {0,
       {{"never published: at once", 0, false, true},
        {"unchanged, period 0: never again", 60000, false, false},
        {"changed: at once", 0, true, true}}},
      {1000,
       {{"first", 0, false, true},
        {"within the period", 999, false, false},
        {"period run out", 1, false, true},
        {"changed ignores the period", 10, true, true}}},
  };
  // Each case gets a fresh fixture, so its clock, journal and broker list start over.
  for (const auto& c : cases) {
    TTagFixture local;
    TPublishedTag published(local, c.Period);
    published.Tag.SetValue(Value(1));
    published.Tag.SetQuality(QualityGood);
    for (const auto& step : c.Steps) {
      // In the 1000 ms case, the clock is 999 ms past the first publication (no publish), then 1
      // ms more reaches exactly 1000 (publish), then 10 ms later a forced publish goes out
      // regardless.
      local.Clock->Advance(step.AdvanceMs);
      published.Tag.PublishToMQTT(step.Force);
      EXPECT_EQ(local.Journal.Take().size(), step.Published ? 1u : 0u) << c.Period << ": " << step.Name;
    }
    // After the steps the tag counts as published, and the MQTT value is the 1 it sent.
    EXPECT_TRUE(published.Tag.MQTTPublished());
    EXPECT_EQ(published.Tag.GetMQTTValue().AsInteger(), 1);
  }
  // A broker that is not connected publishes nothing and the tag stays unpublished.
  TPublishedTag offline(fixture);
  // A disconnected broker makes Publish return false, so the tag neither marks itself published
  // nor records a publish time.
  fixture.Mqtt->Brokers[0].Connected = false;
  offline.Tag.SetQuality(QualityGood);
  offline.Tag.PublishToMQTT(true);
  EXPECT_FALSE(offline.Tag.MQTTPublished());
  EXPECT_EQ(offline.Tag.MQTTLastPublishTime(), 0);
}

// Quality 0xD8 is 216 in the OPC DA entry; FailAction is set before the tag is built, and with
// value 2 OPC UA gets a good status together with the value.
TEST(TagEvents, GoodWithSubStatusIsPublishedAndGoodForOpcUa) {
  TTagFixture fixture;
  AppSettings().FailAction = 2;
  TPublishedTag published(fixture);
  published.Store(Value(5), 0xD8);
  EXPECT_EQ(fixture.Journal.Take(), (std::vector<std::string>{"opcda 5 216", "mqtt T 5", "opcua 7"}));
  ASSERT_EQ(fixture.OpcUa->Records.size(), 1u);
  EXPECT_EQ(fixture.OpcUa->Records[0].Status(), TOpcUaTagValue::StatusGood);
  EXPECT_TRUE(fixture.OpcUa->Records[0].HasValue()) << "failaction 2 sends the value of every good quality";
}

// Status tags are not published to MQTT and have no OPC DA callback, so only OPC UA entries can
// appear.
TEST(TagEvents, StatusTagsAnnounceOnlyValueChanges) {
  TTagFixture fixture;
  TSystemTag status(Value(0), true);
  status.Start(nullptr, false);
  status.SetOPCUAHandle(11);
  // Passing the value the tag already holds is no change, so nothing is announced.
  status.SetValue(Value(0));
  status.UpdateEventProc(Value(0));
  EXPECT_TRUE(fixture.Journal.Take().empty());
  status.SetValue(Value(1));
  // A new value is announced to OPC UA and also becomes the write value.
  status.UpdateEventProc(Value(1));
  EXPECT_EQ(fixture.Journal.Take(), std::vector<std::string>{"opcua 11"});
  EXPECT_EQ(status.GetWriteValue().AsInteger(), 1);
  // Only the quality changes here, and that alone announces nothing.
  status.SetQuality(24);
  status.UpdateEventProc(Value(1));
  EXPECT_TRUE(fixture.Journal.Take().empty()) << "the quality is not compared";
  // The poll flag forces an announcement even though the value is the same.
  status.SetPollFlag(true);
  status.UpdateEventProc(Value(1));
  EXPECT_EQ(fixture.Journal.Take(), std::vector<std::string>{"opcua 11"});
}

}  // namespace
}  // namespace zorvu
