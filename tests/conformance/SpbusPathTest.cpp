// The SPbus user path in the engine: an SPT961 mod. 1/2 on a serial line (pseudo-terminal)
// and an SPG761 on a TCP converter (loopback), both against the SPbus simulator of the kit:
// plain and index tags of every channel kind and value kind, writes of an element and of a
// whole parameter reaching the simulator, a refused write, silence with its tries, a revived
// device, a bad checksum and another device's answer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ConformanceRig.h"
#include "SpbusSim.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu::conformance {
namespace {

using sim::TFault;
using sim::TSimPeer;

class SpbusPath : public ::testing::Test {
 protected:
  void SetUp() override {
    Heat = std::make_shared<sim::TSpbusSim>(1);
    for (const char* param : {"0:60=14-12-26", "0:11=42", "1:156=71.25", "1:34:8=0.01", "2:340=12.5", "0:45:0=060",
                              "0:45:1=061", "1:115:3=1", "0:24=9"})
      ASSERT_TRUE(Heat->SetFromText(param)) << param;
    Gas = std::make_shared<sim::TSpbusSim>(2);
    for (const char* param : {"1:154=0.5", "0:23=5", "3:125:0=0.9", "3:125:1=0.05", "3:125:2=0.01"})
      ASSERT_TRUE(Gas->SetFromText(param)) << param;
    Gas->Set(1, 300, -1, "\xCA\xEE\xF2\xE5\xEB\xFC\xED\xE0\xFF");  // "Котельная" in Windows-1251
    HeatPeer = TSimPeer::OnPty(Heat);
    GasPeer = TSimPeer::OnTcp(Gas);
    const std::string channels =
        "<channel type=\"serial\" name=\"Serial\" port=\"" + HeatPeer->Path() +
        "\" baud=\"115200\" timeout=\"400\" interval=\"10\"/>"
        "<channel type=\"ethernet\" name=\"Converter\" host=\"127.0.0.1\" port=\"" + std::to_string(GasPeer->Port()) +
        "\" timeout=\"400\" recperiod=\"200\"/>";
    const std::string heat =
        "<device type=\"spt961_1\" name=\"Heat\" channel=\"Serial\" id=\"1\" selfid=\"0\" trycount=\"2\" "
        "trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>" +
        SpbusTagXml("Date", 8, 0, 60, -1) + SpbusTagXml("Receipt", 3, 0, 11, -1) + SpbusTagXml("T", 5, 1, 156, -1) +
        SpbusTagXml("Pulse", 5, 1, 34, 8) + SpbusTagXml("dT", 5, 2, 340, -1) + SpbusTagXml("List0", 8, 0, 45, 0) +
        SpbusTagXml("List1", 8, 0, 45, 1) + SpbusTagXml("Limit3", 5, 1, 115, 3) + SpbusTagXml("Hour", 3, 0, 24, -1) +
        "</tags></device>";
    const std::string gas =
        "<device type=\"spg761\" name=\"Gas\" channel=\"Converter\" id=\"2\" selfid=\"-1\" trycount=\"1\" "
        "trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>" +
        SpbusTagXml("P", 5, 1, 154, -1) + SpbusTagXml("Consumer", 8, 1, 300, -1) + SpbusTagXml("CH4", 5, 3, 125, 0) +
        SpbusTagXml("C2H6", 5, 3, 125, 1) + SpbusTagXml("C3H8", 5, 3, 125, 2) + SpbusTagXml("tmin", 3, 0, 23, -1) +
        "</tags></device>";
    Engine = std::make_unique<TEngine>("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>" + channels +
                                           "</channels><groups/><devices>" + heat + gas + "</devices></root>\n",
                                       nullptr);
    Log = std::make_unique<test::TLogCapture>();
    Engine->Start();
  }
  void TearDown() override {
    Engine->Stop();
    Log.reset();
    Engine.reset();
  }
  bool Shows(const std::string& ADevice, const std::string& ATag, const std::function<bool(const Value&)>& AIs) {
    TTag* tag = Engine->Tag(ADevice, ATag);
    return tag && Eventually([&] { return tag->GetQuality() == 192 && AIs(tag->GetValue()); });
  }
  bool ShowsNumber(const std::string& ADevice, const std::string& ATag, double AValue) {
    return Shows(ADevice, ATag, [&](const Value& V) { return !V.IsNull() && std::fabs(V.AsDouble() - AValue) < 1e-9; });
  }
  bool ShowsText(const std::string& ADevice, const std::string& ATag, const std::string& AText) {
    return Shows(ADevice, ATag, [&](const Value& V) { return !V.IsNull() && V.AsString() == AText; });
  }
  bool ShowsQuality(const std::string& ADevice, const std::string& ATag, uint16_t AQuality) {
    TTag* tag = Engine->Tag(ADevice, ATag);
    return Eventually([&] { return tag->GetQuality() == AQuality; });
  }
  HRESULT WriteAndWait(const std::string& ADevice, const std::string& ATag, const Value& AValue) {
    auto task = Engine->Write(ADevice, ATag, AValue);
    EXPECT_TRUE(Eventually([&] { return task->Ready(); }));
    return task->GetWriteTask(0).Error;
  }

  std::shared_ptr<sim::TSpbusSim> Heat, Gas;
  std::unique_ptr<TSimPeer> HeatPeer, GasPeer;
  std::unique_ptr<TEngine> Engine;
  std::unique_ptr<test::TLogCapture> Log;
};

TEST_F(SpbusPath, ValuesOfEveryKindArriveGood) {
  EXPECT_TRUE(ShowsText("Heat", "Date", "14-12-26"));
  EXPECT_TRUE(ShowsNumber("Heat", "Receipt", 42));
  EXPECT_TRUE(ShowsNumber("Heat", "T", 71.25));
  EXPECT_TRUE(ShowsNumber("Heat", "Pulse", 0.01));
  EXPECT_TRUE(ShowsNumber("Heat", "dT", 12.5));
  EXPECT_TRUE(ShowsText("Heat", "List0", "060"));
  EXPECT_TRUE(ShowsText("Heat", "List1", "061"));
  EXPECT_TRUE(ShowsNumber("Gas", "P", 0.5));
  EXPECT_TRUE(ShowsText("Gas", "Consumer", "Котельная"));
  EXPECT_TRUE(ShowsNumber("Gas", "CH4", 0.9));
  EXPECT_TRUE(ShowsNumber("Gas", "C3H8", 0.01));
  EXPECT_TRUE(ShowsNumber("Gas", "tmin", 5));
  EXPECT_TRUE(TDevice::TagBool(Engine->SystemTag("Heat", "Connected")));
  EXPECT_TRUE(TDevice::TagBool(Engine->SystemTag("Gas", "Connected")));
}

TEST_F(SpbusPath, WritesReachTheDevice) {
  ASSERT_TRUE(ShowsNumber("Heat", "Limit3", 1));
  EXPECT_EQ(WriteAndWait("Heat", "Limit3", Value(2.5)), S_OK);
  EXPECT_EQ(WriteAndWait("Heat", "Hour", Value(int32_t{10})), S_OK);
  EXPECT_EQ(WriteAndWait("Gas", "Consumer", Value(std::string("Цех №2"))), S_OK);
  const auto writes = Heat->Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].Fnc, 0x14);
  EXPECT_EQ(std::make_tuple(writes[0].Channel, writes[0].Param, writes[0].Index, writes[0].Value),
            std::make_tuple(1, 115, 3, std::string("2.5")));
  EXPECT_EQ(writes[1].Fnc, 0x03);
  EXPECT_EQ(std::make_tuple(writes[1].Channel, writes[1].Param, writes[1].Index, writes[1].Value),
            std::make_tuple(0, 24, -1, std::string("10")));
  ASSERT_EQ(Gas->Writes().size(), 1u);
  EXPECT_EQ(Gas->Writes()[0].Value, "\xD6\xE5\xF5 \xB9" "2");
  EXPECT_TRUE(ShowsNumber("Heat", "Limit3", 2.5));
  // A text with HT would be another field on the wire: refused, nothing sent.
  EXPECT_EQ(WriteAndWait("Gas", "Consumer", Value(std::string("a\tb"))), E_FAIL);
  EXPECT_EQ(Gas->Writes().size(), 1u);
  EXPECT_TRUE(Log->WaitFor("не может быть передано прибору"));
}

TEST_F(SpbusPath, SilentDeviceFailsAfterItsTriesAndComesBack) {
  ASSERT_TRUE(ShowsNumber("Heat", "T", 71.25));
  HeatPeer->SetFault(TFault::Silent);
  const size_t before = HeatPeer->RequestCount();
  ASSERT_TRUE(ShowsQuality("Heat", "T", 8));
  // trycount 2: the block went out three times before it failed.
  EXPECT_GE(HeatPeer->RequestCount(), before + 3);
  EXPECT_TRUE(Eventually([&] { return !TDevice::TagBool(Engine->SystemTag("Heat", "Connected")); }));
  HeatPeer->SetFault(TFault::None);
  EXPECT_TRUE(ShowsNumber("Heat", "T", 71.25));
  EXPECT_TRUE(Eventually([&] { return TDevice::TagBool(Engine->SystemTag("Heat", "Connected")); }));
}

TEST_F(SpbusPath, BrokenAnswersAreReported) {
  ASSERT_TRUE(ShowsNumber("Heat", "T", 71.25));
  HeatPeer->SetFault(TFault::BadCheck);
  EXPECT_TRUE(ShowsQuality("Heat", "T", 24));
  EXPECT_TRUE(Log->WaitFor("Устройство \"Heat\": Несовпадение контрольной суммы!."));
  HeatPeer->SetFault(TFault::Foreign);
  EXPECT_TRUE(ShowsQuality("Heat", "T", 12));
  EXPECT_TRUE(Log->WaitFor("Устройство \"Heat\": Пришел ответ от устройства с другим номером (2)."));
  HeatPeer->SetFault(TFault::None);
  Heat->SetUnknownFnc(true);
  EXPECT_TRUE(ShowsQuality("Heat", "T", 8));
  Heat->SetUnknownFnc(false);
  Heat->SetLeadingFF(3);
  EXPECT_TRUE(ShowsNumber("Heat", "T", 71.25));
  GasPeer->SetFault(TFault::Split, 50);
  Gas->Set(1, 154, -1, "0.75");
  EXPECT_TRUE(ShowsNumber("Gas", "P", 0.75));
}

}  // namespace
}  // namespace zorvu::conformance
