// Two of the SPbus models built as data, an SPT961M (with a regulator) and an SPG763 mod. 1/2,
// each behind a TCP converter on loopback with the SPbus simulator: values of every channel
// kind arrive good, a write reaches the simulator, and a simulator stopped and started again
// turns the tags bad and brings them back without restarting the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ConformanceRig.h"
#include "SpbusSim.h"

namespace zorvu::conformance {
namespace {

using sim::TSimPeer;

// Fixture for two simulated meters at addresses 1 and 2, each behind its own TCP peer. The channel
// XML needs each peer's port, so the simulators are filled and the peers started before the
// configuration string is built, and the engine starts last.
class SpbusModelsPath : public ::testing::Test {
 protected:
  void SetUp() override {
    Heat = std::make_shared<sim::TSpbusSim>(1);
    // Each text gives channel, parameter and, where present, index, then the value. These match
    // the SpbusTagXml arguments below: for example "1:34:8=0.01" feeds the tag Pulse (channel 1,
    // parameter 34, index 8). An ASSERT inside SetUp stops SetUp at the first text the simulator
    // refuses.
    for (const char* param : {"0:18:0=-26", "1:34:8=0.01", "2:340=12.5", "1:521=70.5", "2:515:1=1.2", "3:157=4.75"})
      ASSERT_TRUE(Heat->SetFromText(param)) << param;
    Gas = std::make_shared<sim::TSpbusSim>(2);
    // "0:60=14-12-26" feeds Date, a type 8 tag, which the test later compares as text rather than
    // as a number.
    for (const char* param : {"0:60=14-12-26", "1:156=11.5", "2:125:1=0.93", "6:348=120.25", "1:32:1=1.6"})
      ASSERT_TRUE(Gas->SetFromText(param)) << param;
    HeatPeer = TSimPeer::OnTcp(Heat);
    GasPeer = TSimPeer::OnTcp(Gas);
    const std::string channels =
        "<channel type=\"ethernet\" name=\"HeatConverter\" host=\"127.0.0.1\" port=\"" +
        std::to_string(HeatPeer->Port()) + "\" timeout=\"400\" recperiod=\"200\"/>"
        "<channel type=\"ethernet\" name=\"GasConverter\" host=\"127.0.0.1\" port=\"" +
        std::to_string(GasPeer->Port()) + "\" timeout=\"400\" recperiod=\"200\"/>";
    // Index -1 asks for the whole parameter, and any other index for one element of it; Heat mixes
    // both, so plain and element blocks are polled side by side.
    const std::string heat =
        "<device type=\"spt961m\" name=\"Heat\" channel=\"HeatConverter\" id=\"1\" selfid=\"0\" trycount=\"1\" "
        "trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>" +
        SpbusTagXml("Tmin", 3, 0, 18, 0) + SpbusTagXml("Pulse", 5, 1, 34, 8) + SpbusTagXml("dT", 5, 2, 340, -1) +
        SpbusTagXml("T3", 5, 1, 521, -1) + SpbusTagXml("Kn", 5, 2, 515, 1) + SpbusTagXml("G", 5, 3, 157, -1) + "</tags></device>";
    // Gas has selfid -1 while Heat has selfid 0, so the two devices are framed with different
    // addressing settings on their lines.
    const std::string gas =
        "<device type=\"spg763_1\" name=\"Gas\" channel=\"GasConverter\" id=\"2\" selfid=\"-1\" trycount=\"1\" "
        "trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>" +
        SpbusTagXml("Date", 8, 0, 60, -1) + SpbusTagXml("T", 5, 1, 156, -1) + SpbusTagXml("CH4", 5, 2, 125, 1) +
        SpbusTagXml("Q", 5, 6, 348, -1) + SpbusTagXml("Upper", 5, 1, 32, 1) + "</tags></device>";
    Engine = std::make_unique<TEngine>("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>" + channels +
                                           "</channels><groups/><devices>" + heat + gas + "</devices></root>\n",
                                       nullptr);
    Engine->Start();
  }
  // The engine is stopped and destroyed here, while both peers still listen. The peers and
  // simulators then go with the fixture's members.
  void TearDown() override {
    Engine->Stop();
    Engine.reset();
  }
  // Returns false at once if the engine has no such tag. Otherwise it polls until the quality is
  // 192 and the value is non-null and within 1e-9 of AValue, so an old value of good quality does
  // not pass.
  bool ShowsNumber(const std::string& ADevice, const std::string& ATag, double AValue) {
    TTag* tag = Engine->Tag(ADevice, ATag);
    return tag && Eventually([&] {
             const Value v = tag->GetValue();
             return tag->GetQuality() == 192 && !v.IsNull() && std::fabs(v.AsDouble() - AValue) < 1e-9;
           });
  }
  // Any quality other than 192 counts as bad, so this passes whichever failure quality the engine
  // chooses.
  bool IsBad(const std::string& ADevice, const std::string& ATag) {
    TTag* tag = Engine->Tag(ADevice, ATag);
    return tag && Eventually([&] { return tag->GetQuality() != 192; });
  }

  std::shared_ptr<sim::TSpbusSim> Heat, Gas;
  std::unique_ptr<TSimPeer> HeatPeer, GasPeer;
  std::unique_ptr<TEngine> Engine;
};

TEST_F(SpbusModelsPath, ValuesArriveAndAWriteReachesTheSimulator) {
  EXPECT_TRUE(ShowsNumber("Heat", "Tmin", -26));
  EXPECT_TRUE(ShowsNumber("Heat", "Pulse", 0.01));
  EXPECT_TRUE(ShowsNumber("Heat", "dT", 12.5));
  EXPECT_TRUE(ShowsNumber("Heat", "T3", 70.5));
  EXPECT_TRUE(ShowsNumber("Heat", "G", 4.75));
  EXPECT_TRUE(ShowsNumber("Gas", "T", 11.5));
  EXPECT_TRUE(ShowsNumber("Gas", "CH4", 0.93));
  EXPECT_TRUE(ShowsNumber("Gas", "Q", 120.25));
  EXPECT_TRUE(ShowsNumber("Gas", "Upper", 1.6));
  TTag* date = Engine->Tag("Gas", "Date");
  // Date is checked by its text, because it has no numeric value to compare.
  EXPECT_TRUE(Eventually([&] { return date->GetQuality() == 192 && date->GetValue().AsString() == "14-12-26"; }));

  // The write is only issued once Kn has been read good, so the later check for 1.5 can only pass
  // through a fresh read of the new value.
  ASSERT_TRUE(ShowsNumber("Heat", "Kn", 1.2));
  auto task = Engine->Write("Heat", "Kn", Value(1.5));
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  // The simulator records the written value as the text it received, so 1.5 is expected as the
  // string "1.5", with channel 2, parameter 515 and element 1.
  const auto writes = Heat->Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(std::make_tuple(writes[0].Channel, writes[0].Param, writes[0].Index, writes[0].Value),
            std::make_tuple(2, 515, 1, std::string("1.5")));
  EXPECT_TRUE(ShowsNumber("Heat", "Kn", 1.5));
}

TEST_F(SpbusModelsPath, AStoppedSimulatorTurnsTheTagsBadAndARestartBringsThemBack) {
  ASSERT_TRUE(ShowsNumber("Heat", "T3", 70.5));
  ASSERT_TRUE(ShowsNumber("Gas", "T", 11.5));
  // The ports are saved before the peers are destroyed, so the restarted peers listen where the
  // engine's channels already point. The engine is never restarted, so its reconnecting alone must
  // bring the tags back.
  const uint16_t heatPort = HeatPeer->Port(), gasPort = GasPeer->Port();
  HeatPeer.reset();
  GasPeer.reset();
  EXPECT_TRUE(IsBad("Heat", "T3"));
  EXPECT_TRUE(IsBad("Gas", "T"));
  HeatPeer = TSimPeer::OnTcp(Heat, heatPort);
  GasPeer = TSimPeer::OnTcp(Gas, gasPort);
  EXPECT_TRUE(ShowsNumber("Heat", "T3", 70.5));
  EXPECT_TRUE(ShowsNumber("Gas", "T", 11.5));
}

}  // namespace
}  // namespace zorvu::conformance
