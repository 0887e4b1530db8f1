// The SNMP device through its poll step against a scripted channel: the value decoders,
// how tags are packed into Get and Set requests, and how replies are judged and decoded.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "drivers/equipment/snmp/SnmpCodec.h"
#include "drivers/equipment/snmp/SnmpDevice.h"
#include "foundation/TimeUtils.h"
#include "model/ChannelTaskUnit.h"
#include "model/Quality.h"
#include "tests/unit/model/DeviceTestKit.h"
#include "tests/unit/model/TagTestSupport.h"

namespace zorvu {
namespace {

using testkit::TFakeChannel;
using testkit::TFakeConfiguration;

TEST(SnmpCodec, DecodersAndEncoder) {
  // Ticks are hundredths of a second: 123456 is 1234.56 s, or 20 min 34 s, and the largest 32-bit
  // count 4294967295 is 11930 h 27 min 52 s; the raw count follows in brackets.
  EXPECT_EQ(snmp::DecodeTimeTicks("123456"), "0 ч. 20 мин. 34 сек. (123456)");
  EXPECT_EQ(snmp::DecodeTimeTicks("4294967295"), "11930 ч. 27 мин. 52 сек. (4294967295)");
  // Empty, non-digit and negative values, and values above 32 bits, are refused.
  for (const char* bad : {"", "12a", "-1", "4294967296"}) EXPECT_FALSE(snmp::DecodeTimeTicks(bad)) << bad;

  // Each byte becomes two uppercase hex digits, joined by dashes.
  EXPECT_EQ(snmp::DecodeHex(std::string("\x0A\x00\xFF", 3)), "0A-00-FF");
  EXPECT_EQ(snmp::DecodeHex(""), "");
  // ParseHex takes either case, with or without dashes, and refuses an odd digit, a non-hex
  // character or a short group.
  EXPECT_EQ(snmp::ParseHex("0A-00-ff"), std::string("\x0A\x00\xFF", 3));
  EXPECT_EQ(snmp::ParseHex("0a00ff"), std::string("\x0A\x00\xFF", 3));
  for (const char* bad : {"0", "0G", "0A-1"}) EXPECT_FALSE(snmp::ParseHex(bad)) << bad;
  // No bytes give Null rather than an empty text.
  EXPECT_TRUE(snmp::DecodeBytes("").IsNull());
  EXPECT_EQ(snmp::DecodeBytes(std::string("\x0A\x1B\xFF", 3)).AsString(), "0A-1B-FF");

  // Eight octets: the year in two (0x07E8 = 2024), then month, day, hour, minute, second and
  // tenths.
  const std::string newYear("\x07\xE8\x01\x01\x00\x00\x00\x00", 8);
  EXPECT_EQ(snmp::EncodeDateAndTime(Value::FromDate(EncodeDateTime(2024, 1, 1, 0, 0, 0, 0))), newYear);
  // The 11-octet form adds a zone, but the decoded time keeps its fields as written: 23:59:58 and
  // 9 tenths, or 900 ms, with no shift by the zone.
  const auto decoded = snmp::DecodeDateAndTime(std::string("\x07\xE8\x02\x1D\x17\x3B\x3A\x09+\x03\x00", 11));
  ASSERT_TRUE(decoded);
  EXPECT_DOUBLE_EQ(decoded->AsDateTime(), EncodeDateTime(2024, 2, 29, 23, 59, 58, 900));
  EXPECT_FALSE(snmp::DecodeDateAndTime(newYear.substr(0, 7))) << "fewer than 8 octets";
  // Fewer than 8 octets, or a date that does not exist, are refused.
  EXPECT_FALSE(snmp::DecodeDateAndTime(std::string("\x07\xE7\x02\x1D\x00\x00\x00\x00", 8))) << "29 Feb 2023";
}

class SnmpDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config.Channels = {&Main};
    Device = MakeDevice<TSNMPDevice>();
    Device->SetName("Agent");
    Device->SetChannel(0, &Main);
    auto group = Device->CreateGroup(nullptr);
    group->SetName("G");
    Device->Groups().Add(std::move(group));
  }
  TSNMPTag* Add(const std::string& AOID, uint8_t AType, uint8_t AIndex = 0, uint32_t APeriod = 1000,
                uint16_t AvType = varOleStr) {
    auto tag = Device->CreateTag();
    auto* raw = static_cast<TSNMPTag*>(tag.get());
    raw->SetName("T" + std::to_string(Device->Tags().Count()));
    raw->SetOID(AOID);
    raw->SetASNType(AType);
    raw->SetDecodeIndex(AIndex);
    raw->SetvType(AvType);
    raw->SetAccessType(atFull);
    raw->SetPeriod(0, APeriod);
    raw->SetPeriod(1, APeriod);
    raw->SetGroup(Device->Groups().GetItem(0));
    Device->AddTag(std::move(tag));
    Device->UpdateTagsNames();
    return raw;
  }
  void Step() {
    Device->ProcessSystemTags();
    Device->ProcessQueue();
  }
  // The block carried by the channel task in flight; this holds only while a request is in flight.
  TSNMPBlock& InFlight() { return *static_cast<TSNMPBlock*>(static_cast<TBlock*>(Device->Task()->Data())); }
  // The agent's answer to the exchange in flight.
  void Reply(const std::vector<TSNMPMib>& AMibs, uint8_t APdu = PDUGetResponse, int32_t AError = 0,
             int32_t AIndex = 0) {
    // The answer goes straight into the in-flight block's reply record; the one byte served then
    // lets the channel end the exchange and the step decode that record.
    TSNMPRec& reply = InFlight().Reply;
    reply.PDUType = APdu;
    reply.ErrorStatus = AError;
    reply.ErrorIndex = AIndex;
    reply.MIBs = AMibs;
    ASSERT_TRUE(Main.Serve({0x30}));
    Step();
  }
  bool Logged(const std::string& AText) const { return Fixture.Log->Has(AText); }
  TTag* Connected() const {
    for (int i = 0; i < Device->SystemTags().Count(); ++i)
      if (Device->SystemTags().GetItem(i)->Name() == "Connected") return Device->SystemTags().GetItem(i);
    return nullptr;
  }

  test::TTagFixture Fixture;
  TFakeConfiguration Config;
  TFakeChannel Main{"main"};
  std::unique_ptr<TSNMPDevice> Device;
};

TEST_F(SnmpDeviceTest, ReadBlocksFollowPeriodsAndTheBlockSize) {
  // Tags go into blocks in their order, with a new block each time the period changes: 1000 and
  // 1000 make one block, 5000 one, the last 1000 one more, and the twelve 2000 ms tags split at
  // the block size of 10 into 10 and 2.
  for (uint32_t period : {1000u, 1000u, 5000u, 1000u}) Add("1.3.6.1.2.1.1.5.0", ASN1_OCTSTR, 0, period);
  for (int i = 0; i < 12; ++i) Add("1.3.6.1.4.1.9." + std::to_string(i), ASN1_INT, 0, 2000);
  Device->Start(false);
  ASSERT_EQ(Device->Blocks().Count(), 5);
  const int sizes[] = {2, 1, 1, 10, 2};
  const uint32_t periods[] = {1000, 5000, 1000, 2000, 2000};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Device->Blocks().GetItem(i)->Tags().Count(), sizes[i]) << i;
    EXPECT_EQ(Device->Blocks().GetItem(i)->GetPeriod(0), periods[i]) << i;
  }
  // One binding per OID: the two tags of the first block read the same instance.
  auto* first = static_cast<TSNMPBlock*>(Device->Blocks().GetItem(0));
  ASSERT_EQ(first->Query.MIBs.size(), 1u);
  EXPECT_EQ(first->Query.MIBs[0].ValueType, ASN1_NULL);
}

TEST_F(SnmpDeviceTest, EveryTypeDecodesByItsIndex) {
  struct TCase {
    uint8_t Type, Index, ReplyType;
    std::string Raw;
    const char* Expected;  // nullptr: quality 16, value kept
  };
  // Per case: the tag's type and decoder index, the type the agent answers with, the raw value and
  // the expected text.
  const TCase cases[] = {
      {ASN1_OCTSTR, 0, ASN1_OCTSTR, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {ASN1_OCTSTR, 1, ASN1_OCTSTR, std::string("\x0A\x00\xFF", 3), "0A-00-FF"},
      {ASN1_OCTSTR, 1, ASN1_OCTSTR, "", ""},
      {ASN1_OCTSTR, 2, ASN1_OCTSTR, std::string("\x07\xE8\x01\x01\x00\x00", 6), nullptr},
      {ASN1_OCTSTR, 3, ASN1_OCTSTR, "\x01\x02", "01-02"},
      {ASN1_TIMETICKS, 0, ASN1_TIMETICKS, "123456", "123456"},
      {ASN1_TIMETICKS, 1, ASN1_TIMETICKS, "123456", "0 ч. 20 мин. 34 сек. (123456)"},
      {ASN1_TIMETICKS, 1, ASN1_TIMETICKS, "x", nullptr},
      {ASN1_INT, 0, ASN1_INT, "-42", "-42"},
      {ASN1_INT, 0, ASN1_OCTSTR, "not a number", "not a number"},  // another type: its text
      {ASN1_COUNTER64, 0, ASN1_COUNTER64, "18446744073709551615", "18446744073709551615"},
      {ASN1_IPADDR, 0, ASN1_IPADDR, "127.0.0.1", "127.0.0.1"},
      {ASN1_OBJID, 0, ASN1_OBJID, "1.3.6.1", "1.3.6.1"},
      {ASN1_OPAQUE, 0, ASN1_OPAQUE, "\x9F\x78", "9F-78"},
      {ASN1_INT, 0, ASN1_NOSUCHINSTANCE, "", nullptr},
      {ASN1_INT, 0, ASN1_NOSUCHOBJECT, "", nullptr},
  };
  std::vector<TSNMPTag*> tags;
  std::vector<TSNMPMib> mibs;
  // For octet strings, index 0 decodes to text, 1 to hex, 2 to a date and 3 to octets; a 6-octet
  // date, a non-numeric tick count and a missing instance or object fail, and an answer of another
  // type than the tag's shows as its text.
  for (const TCase& c : cases) {
    const std::string oid = "1.3.6.1.4.1.7." + std::to_string(tags.size());
    tags.push_back(Add(oid, c.Type, c.Index, 1000));
    mibs.push_back({oid, c.Raw, c.ReplyType});
  }
  // Large enough that all sixteen tags go in one GetRequest.
  Device->SetMaxBlockSize(100);
  Device->Start(false);
  // After Start, which gives every tag its initial value.
  for (TSNMPTag* tag : tags) tag->SetValue(Value(std::string("kept")));
  Step();
  // One binding per tag, in a read rather than a write.
  EXPECT_EQ(InFlight().Query.MIBs.size(), tags.size());
  EXPECT_FALSE(InFlight().Writeable());
  Reply(mibs);
  for (size_t i = 0; i < tags.size(); ++i) {
    if (cases[i].Expected) {
      EXPECT_EQ(tags[i]->GetQuality(), QualityGood) << i;
      EXPECT_EQ(tags[i]->GetValue().AsString(), cases[i].Expected) << i;
    } else {
      EXPECT_EQ(tags[i]->GetQuality(), QualitySensorFailure) << i;
      EXPECT_EQ(tags[i]->GetValue().AsString(), "kept") << i;
    }
  }
  EXPECT_TRUE(Connected()->GetValue().AsBoolean());
}

TEST_F(SnmpDeviceTest, RepliesAreJudged) {
  TSNMPTag* name = Add("1.3.6.1.2.1.1.5.0", ASN1_OCTSTR);
  TSNMPTag* missing = Add("1.3.6.1.2.1.1.99.0", ASN1_INT, 0, 1000, varInteger);
  Device->Start(false);
  Step();
  // An instance the agent lacks fails alone.
  Reply({{"1.3.6.1.2.1.1.5.0", "host", ASN1_OCTSTR}, {"1.3.6.1.2.1.1.99.0", "", ASN1_NOSUCHINSTANCE}});
  EXPECT_EQ(name->GetQuality(), QualityGood);
  EXPECT_EQ(missing->GetQuality(), QualitySensorFailure);
  // A value that does not convert to the tag's type: 16, the value kept.
  missing->SetValue(Value(int32_t{5}));
  // Zeroing the block's last poll time makes it due in the next step.
  Device->Blocks().GetItem(0)->SetLastPollTime(0);
  Step();
  Reply({{"1.3.6.1.2.1.1.5.0", "host", ASN1_OCTSTR}, {"1.3.6.1.2.1.1.99.0", "abc", ASN1_INT}});
  EXPECT_EQ(missing->GetQuality(), QualitySensorFailure);
  EXPECT_EQ(missing->GetValue().AsInt64(), 5);
  // A Report: 12 and its counter in the log; no bindings: 16.
  Device->Blocks().GetItem(0)->SetLastPollTime(0);
  Step();
  // A Report answer fails the block's tags as a device failure and logs the OID and counter it
  // carries.
  Reply({{"1.3.6.1.6.3.15.1.1.5.0", "7", ASN1_COUNTER}}, PDUReport);
  EXPECT_EQ(name->GetQuality(), QualityDeviceFailure);
  EXPECT_TRUE(Logged("SNMP report: OID = \"1.3.6.1.6.3.15.1.1.5.0\", counter = 7"));
  Device->Blocks().GetItem(0)->SetLastPollTime(0);
  Step();
  Reply({});
  EXPECT_EQ(name->GetQuality(), QualitySensorFailure);
  EXPECT_TRUE(Logged("Нет данных в ответе"));
  // An error status names the OID at its index and counts as no answer: tries, then 24.
  Device->Blocks().GetItem(0)->SetLastPollTime(0);
  Step();
  // The error index 2 counts bindings from 1 and so names the second OID; after four such answers
  // the tags show a communication failure and the device is not connected.
  for (int attempt = 0; attempt < 4; ++attempt) Reply({}, PDUGetResponse, 5, 2);
  EXPECT_TRUE(Logged("OID = \"1.3.6.1.2.1.1.99.0\""));
  EXPECT_EQ(name->GetQuality(), QualityCommFailure);
  EXPECT_FALSE(Connected()->GetValue().AsBoolean());
}

// Finds the tag's entry in the task and returns its result.
HRESULT Result(const TDeviceWriteTask& ATask, const TTag* ATag) {
  return ATask.GetWriteTask(ATask.IndexOfTag(ATag)).Error;
}

TEST_F(SnmpDeviceTest, TwelveWritesMakeSetRequestsOfTenAndTwo) {
  std::vector<TSNMPTag*> tags;
  for (int i = 0; i < 12; ++i) tags.push_back(Add("1.3.6.1.4.1.8." + std::to_string(i), ASN1_INT, 0, 1000, varInteger));
  Device->Start(false);
  auto twelve = Device->CreateWriteTask();
  for (int i = 0; i < 12; ++i) {
    tags[i]->SetWriteValue(Value(int32_t{i}));
    twelve->AddTag(tags[i], 0);
  }
  Device->AddWriteTask(twelve);
  Step();
  // Twelve writes are more than the block size of 10, so the task is split.
  ASSERT_TRUE(InFlight().Writeable());
  const std::vector<TSNMPMib> ten = InFlight().Query.MIBs;
  EXPECT_EQ(ten.size(), 10u);
  Reply(ten);
  ASSERT_TRUE(InFlight().Writeable()) << "the second SetRequest follows at once";
  const std::vector<TSNMPMib> two = InFlight().Query.MIBs;
  EXPECT_EQ(two.size(), 2u);
  Reply(two);
  // One more step lets the answered task leave the queue.
  Step();
  EXPECT_TRUE(twelve->Ready());
}

TEST_F(SnmpDeviceTest, WritesGoInSetRequestsOfTheBlockSize) {
  std::vector<TSNMPTag*> tags;
  for (int i = 0; i < 12; ++i) tags.push_back(Add("1.3.6.1.4.1.8." + std::to_string(i), ASN1_INT, 0, 1000, varInteger));
  TSNMPTag* date = Add("1.3.6.1.4.1.8.20", ASN1_OCTSTR, snmp::DecodeDateTime, 1000, varDate);
  TSNMPTag* hex = Add("1.3.6.1.4.1.8.21", ASN1_OCTSTR, snmp::DecodeHexText);
  TSNMPTag* octets = Add("1.3.6.1.4.1.8.22", ASN1_OCTSTR, snmp::DecodeOctets);
  Device->Start(false);
  auto task = Device->CreateWriteTask();
  for (int i = 0; i < 12; ++i) {
    tags[i]->SetWriteValue(Value(int32_t{100 + i}));
    task->AddTag(tags[i], 0);
  }
  date->SetWriteValue(Value::FromDate(EncodeDateTime(2024, 1, 1, 0, 0, 0, 0)));
  hex->SetWriteValue(Value(std::string("0A-0B")));
  octets->SetWriteValue(Value(std::string("00-FF-00")));
  for (TTag* tag : {static_cast<TTag*>(date), static_cast<TTag*>(hex), static_cast<TTag*>(octets)}) task->AddTag(tag, 0);
  Device->AddWriteTask(task);
  Step();
  // 15 tags: the hex-text one cannot be written, so 10 and 4 bindings.
  ASSERT_EQ(Device->WriteBlocks().Count(), 2);
  ASSERT_TRUE(InFlight().Writeable());
  const std::vector<TSNMPMib> first = InFlight().Query.MIBs;
  ASSERT_EQ(first.size(), 10u);
  // Integers go as decimal text with their ASN type.
  EXPECT_EQ(first[0].Value, "100");
  EXPECT_EQ(first[0].ValueType, ASN1_INT);
  Reply(first);
  const std::vector<TSNMPMib> second = InFlight().Query.MIBs;
  ASSERT_EQ(second.size(), 4u);
  // The hex-text tag is left out, so the date and octet tags are bindings 2 and 3: the date in the
  // 8-octet form, and the octet tag's hex text as raw bytes.
  EXPECT_EQ(second[2].Value, std::string("\x07\xE8\x01\x01\x00\x00\x00\x00", 8));
  EXPECT_EQ(second[3].Value, std::string("\x00\xFF\x00", 3));
  Reply(second);
  Step();  // the answered task leaves the queue in the next step
  EXPECT_TRUE(task->Ready());
  EXPECT_EQ(Result(*task, tags[11]), S_OK);
  EXPECT_EQ(Result(*task, octets), S_OK);
  // Only the hex-text tag fails, and its OID is logged.
  EXPECT_EQ(Result(*task, hex), E_FAIL);
  EXPECT_EQ(tags[11]->GetValue().AsInt64(), 111) << "the echoed value";
  EXPECT_TRUE(Logged("OID \"1.3.6.1.4.1.8.21\""));
}

// Switched off: the blocks' tags turn uncertain and the device not connected, the SetRequest
// in flight is dropped, and its writer, and one who writes while it stays off, are
// answered failed at once rather than at their time limit.
TEST_F(SnmpDeviceTest, EnableOffMarksTheTagsUncertainAndAnswersTheWritersAtOnce) {
  std::vector<TSNMPTag*> tags;
  for (int i = 0; i < 3; ++i) tags.push_back(Add("1.3.6.1.4.1.8." + std::to_string(i), ASN1_INT, 0, 1000, varInteger));
  Device->Start(false);
  Step();
  std::vector<TSNMPMib> values;
  for (int i = 0; i < 3; ++i) values.push_back({"1.3.6.1.4.1.8." + std::to_string(i), "1", ASN1_INT});
  Reply(values);
  ASSERT_EQ(tags[0]->GetQuality(), QualityGood);
  ASSERT_TRUE(Connected()->GetValue().AsBoolean());
  auto waiting = Device->CreateWriteTask();
  for (int i = 0; i < 3; ++i) {
    tags[i]->SetWriteValue(Value(int32_t{i}));
    waiting->AddTag(tags[i], 0);
  }
  Device->AddWriteTask(waiting);
  Step();
  ASSERT_TRUE(InFlight().Writeable());
  // Writing false to the Enable tag switches polling off in the next step.
  Device->EnableTag()->SetWriteValue(Value(false));
  Step();
  EXPECT_TRUE(waiting->Ready());
  // The waiting writer is answered failed at once.
  EXPECT_EQ(Result(*waiting, tags[2]), E_FAIL);
  // The channel still answers into the block of the SetRequest in flight: it goes once that ends.
  EXPECT_EQ(Device->WriteBlocks().Count(), 1);
  Reply(values, PDUGetResponse);
  EXPECT_EQ(Device->WriteBlocks().Count(), 0);
  EXPECT_EQ(Main.WriteQueue().Count() + Main.ReadQueue().Count(), 0) << "nothing is sent while off";
  // The read blocks' tags turn uncertain and the device reads as not connected.
  EXPECT_EQ(tags[0]->GetQuality(), QualityUncertain);
  EXPECT_FALSE(Connected()->GetValue().AsBoolean());
  // A write asked while polling is off is still sent and answered.
  auto later = Device->CreateWriteTask();
  later->AddTag(tags[0], 0);
  Device->AddWriteTask(later);
  Step();
  ASSERT_TRUE(InFlight().Writeable());
  Reply({values[0]}, PDUGetResponse);
  Step();
  EXPECT_TRUE(later->Ready());
  EXPECT_EQ(Result(*later, tags[0]), S_OK);
  EXPECT_EQ(tags[1]->GetQuality(), QualityUncertain) << "the reads stay off";
}

TEST(SnmpTagSettings, AsnTypeDefaultsToIntegerOnLoadAndIsAlwaysSaved) {
  test::TTagFixture fixture;
  pugi::xml_document doc;
  doc.load_string(R"(<tag name="a" type="8" oid="1.3.6.1.2.1.1.5.0"/>)");
  TSNMPTag tag;
  // A new tag starts as an octet string, but a file with no ASN type loads as an integer.
  EXPECT_EQ(tag.ASNType(), ASN1_OCTSTR);
  tag.LoadSettings(doc.first_child());
  EXPECT_EQ(tag.ASNType(), ASN1_INT);
  EXPECT_EQ(tag.OID(), "1.3.6.1.2.1.1.5.0");
  // The type string shown begins with the ASN type's name.
  EXPECT_EQ(tag.GetvTypeString().substr(0, 9), "INTEGER (");
}

}  // namespace
}  // namespace zorvu
