// Update events: their order (OPC DA, MQTT, OPC UA), MQTT publishing rules and the OPC UA
// value record.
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
  explicit TPublishedTag(TTagFixture& AFixture, uint32_t APublishPeriod = 0) : Fixture(AFixture) {
    AFixture.Mqtt->Brokers.push_back({CreateGUID(), "Брокер", APublishPeriod, true, {}});
    Tag.SetName("T");
    Tag.SetFullName("Dev.T");
    Tag.SetMQTTPublish(true);
    Tag.SetMQTTBrokerIndex(0);
    Tag.Start(nullptr, false);
    Tag.SetOPCUAHandle(7);
    Tag.SetUpdateEvent([this](const Value& AValue, uint32_t AQuality, const FILETIME& ATime) {
      Fixture.Journal.Add("opcda " + VarToStr(AValue) + " " + std::to_string(AQuality));
      LastTime = ATime;
    });
  }
  void Store(const Value& AValue, uint16_t AQuality = QualityGood) {
    Tag.SetValue(AValue);
    Tag.SetQuality(AQuality);
    Tag.UpdateOnChange();
  }
  TTagFixture& Fixture;
  TSimpleTag Tag;
  FILETIME LastTime;
};

TEST(TagEvents, AChangeGoesToOpcDaThenMqttThenOpcUa) {
  TTagFixture fixture;
  TPublishedTag published(fixture);
  published.Store(Value(5));
  EXPECT_EQ(fixture.Journal.Take(), (std::vector<std::string>{"opcda 5 192", "mqtt T 5", "opcua 7"}));
  const uint64_t expectedTime = static_cast<uint64_t>(published.Tag.GetUpdateTime() + FileTimeUnixEpochMs) * 10000;
  EXPECT_EQ(FileTimeToUInt64(published.LastTime), expectedTime) << "the OPC DA time is a UTC FILETIME";
  published.Store(Value(5));
  EXPECT_TRUE(fixture.Journal.Take().empty()) << "nothing changed, nothing announced";
}

TEST(TagEvents, EachEventRunsOnlyWhenItsServerListens) {
  TTagFixture fixture;
  TPublishedTag published(fixture);
  fixture.OpcDa->Clients = 0;
  fixture.OpcUa->Sessions = 0;
  published.Store(Value(1));
  EXPECT_EQ(fixture.Journal.Take(), std::vector<std::string>{"mqtt T 1"});
  published.Tag.SetOPCUAHandle(~0ULL);
  fixture.OpcUa->Sessions = 1;
  published.Store(Value(2));
  EXPECT_EQ(fixture.Journal.Take(), std::vector<std::string>{"mqtt T 2"}) << "no OPC UA handle";
  published.Store(Value(3), 24);
  EXPECT_TRUE(fixture.Journal.Take().empty()) << "a bad value is not published";
}

TEST(TagEvents, AFailingOpcDaCallbackIsLoggedAndTheOthersStillRun) {
  TTagFixture fixture;
  TPublishedTag published(fixture);
  published.Tag.SetUpdateEvent([](const Value&, uint32_t, const FILETIME&) { throw std::runtime_error("gone"); });
  published.Store(Value(5));
  EXPECT_EQ(fixture.Journal.Take(), (std::vector<std::string>{"mqtt T 5", "opcua 7"}));
  published.Store(Value(6));
  int lines = 0;
  for (const auto& line : fixture.Log->Lines()) lines += line == "Сбой в процедуре OnDataChange - Dev.T";
  EXPECT_EQ(lines, 1) << "the same failure is logged once";
}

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
  for (const auto& c : cases) {
    TTagFixture local;
    TPublishedTag published(local, c.Period);
    published.Tag.SetValue(Value(1));
    published.Tag.SetQuality(QualityGood);
    for (const auto& step : c.Steps) {
      local.Clock->Advance(step.AdvanceMs);
      published.Tag.PublishToMQTT(step.Force);
      EXPECT_EQ(local.Journal.Take().size(), step.Published ? 1u : 0u) << c.Period << ": " << step.Name;
    }
    EXPECT_TRUE(published.Tag.MQTTPublished());
    EXPECT_EQ(published.Tag.GetMQTTValue().AsInteger(), 1);
  }
  // A broker that is not connected publishes nothing and the tag stays unpublished.
  TPublishedTag offline(fixture);
  fixture.Mqtt->Brokers[0].Connected = false;
  offline.Tag.SetQuality(QualityGood);
  offline.Tag.PublishToMQTT(true);
  EXPECT_FALSE(offline.Tag.MQTTPublished());
  EXPECT_EQ(offline.Tag.MQTTLastPublishTime(), 0);
}

TEST(TagEvents, GoodWithSubStatusIsPublishedAndGoodForOpcUa) {
  TTagFixture fixture;
  AppSettings().FailAction = 2;
  TPublishedTag published(fixture);
  published.Store(Value(5), 0xD8);
  EXPECT_EQ(fixture.Journal.Take(), (std::vector<std::string>{"opcda 5 216", "mqtt T 5", "opcua 7"}));
  ASSERT_EQ(fixture.OpcUa->Records.size(), 1u);
  EXPECT_EQ(fixture.OpcUa->Records[0].Status, TOpcUaTagValue::StatusGood);
  EXPECT_TRUE(fixture.OpcUa->Records[0].HasValue()) << "failaction 2 sends the value of every good quality";
}

TEST(TagEvents, OpcUaRecordStatusFollowsTheQuality) {
  TTagFixture fixture;
  struct Case {
    uint16_t Quality;
    uint32_t Status;
  } cases[] = {
      {192, TOpcUaTagValue::StatusGood},     {0xD8, TOpcUaTagValue::StatusGood},  {0xFF, TOpcUaTagValue::StatusGood},
      {64, TOpcUaTagValue::StatusUncertain}, {84, TOpcUaTagValue::StatusUncertain}, {24, TOpcUaTagValue::StatusBad},
      {0, TOpcUaTagValue::StatusBad},        {0x80, TOpcUaTagValue::StatusBad},
  };
  for (uint8_t failAction : {0, 2}) {
    AppSettings().FailAction = failAction;
    for (const Case& c : cases) {
      TSimpleTag tag;
      tag.SetOPCUAHandle(3);
      tag.SetValue(Value(1));
      tag.SetQuality(c.Quality);
      TOpcUaTagValue record;
      ASSERT_TRUE(tag.MakeOpcUaValue(record));
      EXPECT_EQ(record.Status, c.Status) << c.Quality;
      const bool sent = failAction != 2 || c.Status == TOpcUaTagValue::StatusGood;
      EXPECT_EQ(record.HasValue(), sent) << "quality " << c.Quality << ", failaction " << int(failAction);
    }
  }
}

TEST(TagEvents, OpcUaValuesTakeTheFormOfTheType) {
  TTagFixture fixture;
  testing::TTimeZoneScope zone("MSK-3");  // UTC+3 all year
  const int64_t midnightUtc = 1767225600;  // 2026-01-01 00:00 UTC
  struct Case {
    uint16_t Type;
    bool UnixFlag;
    bool Scale;
    Value Stored;
    TOpcUaTagValue::TData Expected;
  } cases[] = {
      {varSmallint, false, false, Value(-5), int16_t(-5)},
      {varInteger, false, false, Value(70000), int32_t(70000)},
      {varSingle, false, false, Value(1.5), 1.5f},
      {varDouble, false, false, Value(2.25), 2.25},
      {varBoolean, false, false, Value(true), true},
      {varShortInt, false, false, Value(-8), int8_t(-8)},
      {varByte, false, false, Value(200), uint8_t(200)},
      {varWord, false, false, Value(60000), uint16_t(60000)},
      {varLongWord, false, false, Value(4000000000u), uint32_t(4000000000u)},
      {varInt64, false, false, Value(int64_t(-1) << 40), int64_t(-1) << 40},
      {varUInt64, false, false, Value(uint64_t(1) << 63), uint64_t(1) << 63},
      {varWord, false, true, Value(500), 50.0},  // scaled: a Double
      {varOleStr, false, false, Value("Тест"), std::u16string(u"Тест")},
      {varString, false, false, Value("abc"), std::u16string(u"abc")},
      {varLocalText, false, false, Value("x"), std::u16string(u"x")},
      // a plain date-time is local time: 03:00 in Moscow is midnight UTC
      {varDate, false, false, Value::FromDate(EncodeDateTime(2026, 1, 1, 3, 0, 0, 0)), midnightUtc},
      // a Unix-time tag holds its time without a zone shift
      {varDate, true, false, Value::FromDate(EncodeDateTime(2026, 1, 1, 0, 0, 0, 0)), midnightUtc},
      {varUnixTime, false, false, Value::FromDate(EncodeDateTime(2026, 1, 1, 0, 0, 0, 0)), midnightUtc},
      {varCurrency, false, false, Value(12.5), 12.5},  // added as a Double variable
  };
  for (const auto& c : cases) {
    TSimpleTag tag;
    tag.SetFullName("Dev.T");
    tag.SetvType(c.Type);
    tag.SetUnixTime(c.UnixFlag);
    if (c.Scale) {
      tag.SetEnableScale(true);
      tag.SetScale(Value(0), Value(1000), Value(0.0), Value(100.0));
    }
    tag.SetOPCUAHandle(9);
    tag.SetValue(c.Stored);
    tag.SetQuality(QualityGood);
    TOpcUaTagValue record;
    ASSERT_TRUE(tag.MakeOpcUaValue(record));
    EXPECT_EQ(record.Handle, 9u);
    EXPECT_EQ(record.Status, TOpcUaTagValue::StatusGood);
    EXPECT_TRUE(record.Data == c.Expected) << "type " << c.Type << " holds index " << record.Data.index()
                                           << ", expected " << c.Expected.index();
  }
  for (const auto& line : fixture.Log->Lines()) EXPECT_EQ(line.find("Unsipported"), std::string::npos) << line;


  TSimpleTag none;
  none.SetOPCUAHandle(4);
  none.SetValue(Value::Null());
  TOpcUaTagValue record;
  ASSERT_TRUE(none.MakeOpcUaValue(record));
  EXPECT_FALSE(record.HasValue()) << "Null sends no value";
  none.SetOPCUAHandle(~0ULL);
  EXPECT_FALSE(none.MakeOpcUaValue(record));
}

TEST(TagEvents, StatusTagsAnnounceOnlyValueChanges) {
  TTagFixture fixture;
  TSystemTag status(Value(0), true);
  status.Start(nullptr, false);
  status.SetOPCUAHandle(11);
  status.SetValue(Value(0));
  status.UpdateEventProc(Value(0));
  EXPECT_TRUE(fixture.Journal.Take().empty());
  status.SetValue(Value(1));
  status.UpdateEventProc(Value(1));
  EXPECT_EQ(fixture.Journal.Take(), std::vector<std::string>{"opcua 11"});
  EXPECT_EQ(status.GetWriteValue().AsInteger(), 1);
  status.SetQuality(24);
  status.UpdateEventProc(Value(1));
  EXPECT_TRUE(fixture.Journal.Take().empty()) << "the quality is not compared";
  status.SetPollFlag(true);
  status.UpdateEventProc(Value(1));
  EXPECT_EQ(fixture.Journal.Take(), std::vector<std::string>{"opcua 11"});
}

}  // namespace
}  // namespace zorvu
