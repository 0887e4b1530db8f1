// The SNMP device in the polling engine against a real snmpd on 127.0.0.1 (a pass_persist
// helper serves one object of each type): values of every type in v1, v2c and v3, Sets read
// back with snmpget, a missing instance, a wrong v3 key, an agent that goes and comes back
// and a peer that answers garbage.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "tests/conformance/ConformanceRig.h"
#include "foundation/TimeUtils.h"
#include "tests/integration/channels/SnmpAgent.h"
#include "model/Quality.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu {
namespace {

using conformance::TEngine;
using test::Eventually;

const std::string kHelper = std::string(ZORVU_SOURCE_DIR) + "/tests/integration/channels/snmp-pass-persist.py";

struct TTagRow {
  const char* Name;
  const char* Suffix;
  int AsnType, DecodeIndex, DataType;
  const char* Expected;  // nullptr: quality 16
};
constexpr TTagRow kTags[] = {
    {"Text", ".1.0", 4, 0, 8, "zorvu agent"},
    {"Hex", ".2.0", 4, 1, 8, "0A-00-FF"},
    {"Date", ".3.0", 4, 2, 7, nullptr},  // checked as a date below
    {"Octets", ".2.0", 4, 3, 8, "0A-00-FF"},
    {"Int", ".4.0", 2, 0, 3, "-42"},
    {"Gauge", ".5.0", 66, 0, 8, "4000000000"},
    {"Counter", ".6.0", 65, 0, 8, "123"},
    {"Ticks", ".7.0", 67, 1, 8, "0 ч. 20 мин. 34 сек. (123456)"},
    {"Ip", ".8.0", 64, 0, 8, "127.0.0.1"},
    {"Oid", ".9.0", 6, 0, 8, "1.3.6.1.4.1.55555"},
    {"Big", ".10.0", 70, 0, 8, "18446744073709551615"},
    {"Missing", ".99.0", 2, 0, 3, nullptr},
};

std::string ChannelXml(uint16_t APort, const std::string& AVersionAttrs, int ATimeoutMs = 1000) {
  return "<channel type=\"snmp\" name=\"A\" host=\"127.0.0.1\" port=\"" + std::to_string(APort) +
         "\" timeout=\"" + std::to_string(ATimeoutMs) + "\" delay=\"0\" readcomm=\"" + test::SNMP_READ_COMMUNITY + "\" writecomm=\"" +
         test::SNMP_WRITE_COMMUNITY + "\" " + AVersionAttrs + "/>";
}

std::string SnmpConfigXml(const std::string& AChannel, int AWritable = 0, const std::string& ADeviceAttrs = {}) {
  std::string tags;
  for (const TTagRow& row : kTags)
    tags += std::string("<tag name=\"") + row.Name + "\" group=\"G\" access=\"1\" period=\"200\" rperiod=\"200\" type=\"" +
            std::to_string(row.DataType) + "\" oid=\"" + test::OID_PASS_BASE + row.Suffix + "\" asntype=\"" +
            std::to_string(row.AsnType) + "\" decodeindex=\"" + std::to_string(row.DecodeIndex) + "\"/>";
  for (int i = 0; i < AWritable; ++i)
    tags += "<tag name=\"W" + std::to_string(i) + "\" group=\"G\" access=\"2\" type=\"3\" oid=\"" + test::OID_PASS_BASE +
            "." + std::to_string(20 + i) + ".0\" asntype=\"2\"/>";
  tags += std::string("<tag name=\"Stamp\" group=\"G\" access=\"2\" type=\"7\" oid=\"") + test::OID_PASS_BASE +
          ".3.0\" asntype=\"4\" decodeindex=\"2\"/>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>" + AChannel +
         "</channels><groups/><devices><device type=\"snmp\" name=\"Agent\" channel=\"A\" trycount=\"1\" "
         "trydelay=\"0\" paramscount=\"5\" " + ADeviceAttrs + "><groups><group name=\"G\"/></groups><tags>" +
         tags + "</tags></device></devices></root>\n";
}

// snmpget's value of one object ("-Oqv"), v2c with the read community.
std::string SnmpGet(uint16_t APort, const std::string& AOid) {
  const std::string command = "snmpget -v2c -c " + std::string(test::SNMP_READ_COMMUNITY) +
                              " -Oqv -t 2 -r 0 udp:127.0.0.1:" + std::to_string(APort) + " " + AOid + " 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class SnmpDeviceAgentTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_TRUE(Agent.Running()) << "snmpd did not start"; }
  TTag* Tag(const std::string& AName) const { return Engine->Tag("Agent", AName); }
  // A short time-out for the tests that wait for the agent's silence.
  void StartEngine(const std::string& AVersionAttrs, int AWritable = 0, int ATimeoutMs = 1000,
                   const std::string& ADeviceAttrs = {}) {
    Engine = std::make_unique<TEngine>(
        SnmpConfigXml(ChannelXml(Agent.Port(), AVersionAttrs, ATimeoutMs), AWritable, ADeviceAttrs), nullptr);
    Log = std::make_unique<test::TLogCapture>();  // the engine runs on a runtime of its own
    Engine->Start();
  }
  bool Shows(const char* AName, uint16_t AQuality) const {
    // Generous: on a loaded machine snmpd and the poll cycle after a restart are slow to settle.
    return Eventually([&] { return Tag(AName)->GetQuality() == AQuality; }, std::chrono::seconds(30));
  }

  void TearDown() override {
    Log.reset();
    Engine.reset();
  }

  test::TSnmpAgent Agent{kHelper};
  std::unique_ptr<TEngine> Engine;
  std::unique_ptr<test::TLogCapture> Log;
};

TEST_P(SnmpDeviceAgentTest, EveryTypeDecodesAndSetsReadBack) {
  StartEngine(GetParam(), 12);
  ASSERT_TRUE(Shows("Text", QualityGood)) << Tag("Text")->GetQuality();
  // SNMPv1 has no exception values and no Counter64: the agent refuses the whole request
  // of the block holding them with noSuchName, whose index names the OID in the log.
  const bool v1 = std::string(GetParam()) == "snmpversion=\"0\"";
  if (v1) {
    ASSERT_TRUE(Eventually([&] { return Tag("Missing")->GetQuality() == QualityCommFailure; }));
    EXPECT_EQ(Tag("Big")->GetQuality(), QualityCommFailure);
    EXPECT_TRUE(Log->WaitFor("Агент SNMP вернул ошибку 2, OID = \"1.3.6.1.4.1.55555."));
  } else {
    ASSERT_TRUE(Eventually([&] { return Tag("Missing")->GetQuality() == QualitySensorFailure; }));
  }
  auto checked = [&](const TTagRow& ARow) { return ARow.Expected && !(v1 && std::string(ARow.Name) == "Big"); };
  // Every block read good at least once (a busy machine may have made one miss a reply).
  EXPECT_TRUE(Eventually([&] {
    return std::all_of(std::begin(kTags), std::end(kTags),
                       [&](const TTagRow& ARow) { return !checked(ARow) || Tag(ARow.Name)->GetQuality() == QualityGood; });
  }));
  for (const TTagRow& row : kTags) {
    TTag* tag = Tag(row.Name);
    if (!checked(row)) continue;
    EXPECT_EQ(tag->GetQuality(), QualityGood) << row.Name;
    EXPECT_EQ(tag->GetValue().AsString(), row.Expected) << row.Name;
  }
  EXPECT_EQ(Tag("Date")->GetQuality(), QualityGood);
  EXPECT_DOUBLE_EQ(Tag("Date")->GetValue().AsDateTime(), EncodeDateTime(2024, 1, 1, 12, 30, 0, 500));
  EXPECT_TRUE(Engine->SystemTag("Agent", "Connected")->GetValue().AsBoolean());

  // Twelve integers and a DateAndTime in one client write: all succeed and the agent has them.
  TDevice* device = Engine->Device("Agent");
  auto task = device->CreateWriteTask();
  {
    TWriteLockGuard lock;
    for (int i = 0; i < 12; ++i) {
      TTag* tag = Tag("W" + std::to_string(i));
      tag->SetWriteValue(Value(int32_t{1000 + i}));
      task->AddTag(tag, 0);
    }
    Tag("Stamp")->SetWriteValue(Value::FromDate(EncodeDateTime(2025, 6, 30, 23, 59, 58, 0)));
    task->AddTag(Tag("Stamp"), 0);
    device->AddWriteTask(task);
  }
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  for (int i = 0; i < task->ResultsCount(); ++i) EXPECT_EQ(task->GetWriteTask(i).Error, S_OK) << i;
  EXPECT_EQ(SnmpGet(Agent.Port(), std::string(test::OID_PASS_BASE) + ".31.0"), "1011");
  EXPECT_EQ(SnmpGet(Agent.Port(), std::string(test::OID_PASS_BASE) + ".3.0"), "\"07 E9 06 1E 17 3B 3A 00 \"");
  EXPECT_TRUE(Eventually([&] {
    return Tag("Date")->GetValue().AsDateTime() == EncodeDateTime(2025, 6, 30, 23, 59, 58, 0);
  })) << "the read block sees the written date";
}

INSTANTIATE_TEST_SUITE_P(Versions, SnmpDeviceAgentTest,
                         ::testing::Values("snmpversion=\"0\"", "snmpversion=\"1\"",
                                           "snmpversion=\"3\" user=\"shaaesuser\" atrlevel=\"2\" atrtype=\"1\" "
                                           "privtype=\"2\" password=\"authsecret456\" cryptpassword=\"privsecret456\"",
                                           "snmpversion=\"3\" user=\"md5desuser\" atrlevel=\"2\" atrtype=\"0\" "
                                           "privtype=\"0\" password=\"authsecret123\" cryptpassword=\"privsecret123\""));

class SnmpDeviceAgentFailures : public SnmpDeviceAgentTest {};

TEST_F(SnmpDeviceAgentFailures, AgentGoneGives24AndBackBringsValues) {
  StartEngine("snmpversion=\"1\"", 0, 300);
  ASSERT_TRUE(Shows("Int", QualityGood));
  Agent.Stop();
  ASSERT_TRUE(Shows("Int", QualityCommFailure)) << Tag("Int")->GetQuality();
  EXPECT_TRUE(Eventually([&] { return !Engine->SystemTag("Agent", "Connected")->GetValue().AsBoolean(); }));
  ASSERT_TRUE(Agent.Restart());
  EXPECT_TRUE(Shows("Int", QualityGood)) << Tag("Int")->GetQuality();
  EXPECT_TRUE(Eventually([&] { return Engine->SystemTag("Agent", "Connected")->GetValue().AsBoolean(); }));
}

// "Enable" off stops the reads, not a client's write: it is sent and answered. The tags turn
// uncertain, and "Connected" follows the blocks: with "alltagsbad" on no block answered, so
// false; with it off no block lost the agent, so true.
TEST_F(SnmpDeviceAgentFailures, WithPollingOffAWriteIsSentAndConnectedFollowsTheBlocks) {
  const struct {
    const char* Attrs;
    bool Connected;
  } cases[] = {{"alltagsbad=\"true\"", false}, {"alltagsbad=\"false\"", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Attrs);
    StartEngine("snmpversion=\"1\"", 1, 1000, c.Attrs);
    ASSERT_TRUE(Shows("Int", QualityGood));
    TTag* enable = Engine->SystemTag("Agent", "Enable");
    TTag* connected = Engine->SystemTag("Agent", "Connected");
    ASSERT_TRUE(Eventually([&] { return TDevice::TagBool(connected); }));
    enable->SetWriteValue(Value(false));
    ASSERT_TRUE(Eventually([&] { return !TDevice::TagBool(enable); }));
    ASSERT_TRUE(Shows("Int", QualityUncertain));
    EXPECT_EQ(TDevice::TagBool(connected), c.Connected);
    const int32_t written = c.Connected ? 4321 : 1234;
    auto task = Engine->Write("Agent", "W0", Value(written));
    ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
    EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
    EXPECT_EQ(SnmpGet(Agent.Port(), std::string(test::OID_PASS_BASE) + ".20.0"), std::to_string(written));
    EXPECT_EQ(Tag("Int")->GetQuality(), QualityUncertain) << "the reads stay off";
    Engine->Stop();
    Log.reset();
    Engine.reset();
  }
}

TEST_F(SnmpDeviceAgentFailures, WrongV3KeyGivesAReport) {
  StartEngine("snmpversion=\"3\" user=\"shaaesuser\" atrlevel=\"2\" atrtype=\"1\" privtype=\"2\" "
              "password=\"wrongsecret1\" cryptpassword=\"privsecret456\"");
  EXPECT_TRUE(Shows("Int", QualityDeviceFailure)) << Tag("Int")->GetQuality();
  EXPECT_TRUE(Log->WaitFor("SNMP report: OID = \"1.3.6.1.6.3.15.1.1.5.0\""));
  for (const std::string& line : Log->Lines()) EXPECT_EQ(line.find("wrongsecret1"), std::string::npos) << line;
}

TEST(SnmpDeviceGarbage, APeerAnsweringGarbageGives24AndALogLine) {
  test::TUdpSocket peer;
  ASSERT_TRUE(peer.Valid());
  std::atomic<bool> stop{false};
  std::thread answerer([&] {
    const int fd = peer.Fd();
    while (!stop) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t buffer[2048];
      if (recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length) <= 0) continue;
      const uint8_t junk[] = {0x30, 0x05, 0x02, 0x01, 0x07, 0xFF, 0xFF};
      sendto(fd, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  });
  {
    TEngine engine(SnmpConfigXml(ChannelXml(peer.Port(), "snmpversion=\"1\"")), nullptr);
    test::TLogCapture log;  // on the engine's runtime
    engine.Start();
    EXPECT_TRUE(Eventually([&] { return engine.Tag("Agent", "Int")->GetQuality() == QualityCommFailure; },
                           std::chrono::seconds(10)));
    EXPECT_TRUE(log.WaitFor("не разобран", 1, 5000));
    EXPECT_EQ(log.Count("не разобран"), 1) << "said once, not once per request";
    engine.Stop();
  }
  stop = true;
  answerer.join();
}

}  // namespace
}  // namespace zorvu
