// The Gran СС-301's user path in the engine against the meter simulator on loopback TCP: a
// client's write to "ID" moves only the address the answers must carry (the requests keep
// the configured one), and the line-voltage rows are read with the phase-voltage request
// from firmware 6.0 on, left out of polling and reported before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Meters2Sim.h"
#include "PathRig.h"

namespace zorvu::conformance {
namespace {

using sim::TGranMeter;
using sim::TSimPeer;

std::string GranTag(const std::string& AName, const std::string& AParam) {
  return "<tag name=\"" + AName + "\" type=\"4\" group=\"G\" access=\"1\" period=\"200\" rperiod=\"200\" intname=\"" +
         AParam + "\"/>";
}

class GranPath : public TPathRig {
 protected:
  void Start(const std::string& AVersion) {
    Meter = std::make_shared<TGranMeter>(true);
    Meter->SetVersion(AVersion);
    Peer = TSimPeer::OnTcp(Meter);
    StartEngine(OneDeviceXml(
        TcpLineXml("Gran line", Peer->Port()),
        "<device type=\"gran301\" name=\"Gran\" channel=\"Gran line\" id=\"1\" trycount=\"0\" trydelay=\"200\">",
        GranTag("A", "Мгновенные значения.Напряжение фаза A") + GranTag("AB", "Мгновенные значения.Напряжение AB") +
            GranTag("CA", "Мгновенные значения.Напряжение CA")));
  }
  bool Shows(const std::string& ATag, uint16_t AQuality) const { return TPathRig::Shows("Gran", ATag, AQuality); }

  std::shared_ptr<TGranMeter> Meter;
};

TEST_F(GranPath, TheIdTagMovesOnlyTheAddressAnswersMustCarry) {
  Start("3.24");
  IdWriteMovesTheAnswersAddress("Gran", "A");
  if (HasFatalFailure()) return;
  EXPECT_FLOAT_EQ(static_cast<float>(Engine->Tag("Gran", "A")->GetValue().AsDouble()), 230.5f);
  const std::vector<std::string> requests = Peer->Requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const std::string& R) { return R[0] != 1; }), 0);
}

// The line-voltage rows: from firmware 6.0 they show the phase voltages of the phase-voltage
// request; before it their block is left out of polling and reported.
TEST_F(GranPath, TheLineVoltageRowsFollowTheFirmware) {
  struct TCase {
    const char* Version;
    bool Polled;
  } cases[] = {{"6.00", true}, {"5.00", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Version);
    Start(c.Version);
    ASSERT_TRUE(Shows("A", 192));
    TTag* ab = Engine->Tag("Gran", "AB");
    TTag* ca = Engine->Tag("Gran", "CA");
    if (c.Polled) {
      ASSERT_TRUE(Shows("AB", 192) && Shows("CA", 192)) << ab->GetQuality() << " " << ca->GetQuality();
      EXPECT_FLOAT_EQ(static_cast<float>(ab->GetValue().AsDouble()), 230.5f);
      EXPECT_FLOAT_EQ(static_cast<float>(ca->GetValue().AsDouble()), 231.0f);
    } else {
      EXPECT_TRUE(Log->WaitFor("т.к. требуется версия ПО не ниже 6.00, текущая версия: 5.00.", 1, 10000));
      EXPECT_EQ(Log->Count("Устройство \"Gran\": " + ab->FullName() + ";"), 1);
      EXPECT_EQ(Log->Count("Устройство \"Gran\": " + ca->FullName() + ";"), 1);
      EXPECT_EQ(ab->GetQuality(), 64);
      EXPECT_EQ(ca->GetQuality(), 64);
    }
    // Both blocks send the phase-voltage request and no other.
    const std::string phase = sim::GranFrame(std::string("\x01\x04\x0A\x00\x00\x00", 6));
    const std::vector<std::string> requests = Peer->Requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [&](const std::string& R) { return R[1] == 4 && R != phase; }),
              0);
    TearDown();
  }
}

}  // namespace
}  // namespace zorvu::conformance
