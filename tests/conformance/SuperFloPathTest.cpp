// The SuperFlo-21B's user path in the engine against the flow computer simulator on loopback
// TCP: a client's write to "ID" moves only the address the answers must carry (the requests
// keep the configured one), and an answer is as long as all that was received, CRC and tail
// included, against each block's shortest answer; a refused one names its block as the read
// block list numbers it, the system-time block first.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PathRig.h"
#include "SuperFloSim.h"

namespace zorvu::conformance {
namespace {

using sim::TSimPeer;
using sim::TSuperFloSim;

std::string FloTag(const std::string& AName, const std::string& AParam) {
  return "<tag name=\"" + AName + "\" type=\"5\" group=\"G\" access=\"1\" period=\"200\" rperiod=\"200\" intname=\"" +
         AParam + "\"/>";
}

constexpr const char* kShort = ": некорректный пакет c информацией";

class SuperFloPath : public TPathRig {
 protected:
  void Start(size_t AShortData = 0) {
    Sim = std::make_shared<TSuperFloSim>(1);
    Sim->SetShortData(AShortData);
    Peer = TSimPeer::OnTcp(Sim);
    StartEngine(OneDeviceXml(
        TcpLineXml("Gas line", Peer->Port()),
        "<device type=\"superflo21b\" name=\"Flo\" channel=\"Gas line\" id=\"1\" trycount=\"0\" trydelay=\"200\">",
        FloTag("Qv", "Параметры потока 3.Qv") + FloTag("PipeDiam", "Параметры диафрагмы 1.PipeDiam") +
            FloTag("Density", "Свойства газа 1.Density")));
  }
  bool Shows(const std::string& ATag, uint16_t AQuality) const { return TPathRig::Shows("Flo", ATag, AQuality); }
  double ValueOf(const std::string& ATag) const { return Engine->Tag("Flo", ATag)->GetValue().AsDouble(); }

  std::shared_ptr<TSuperFloSim> Sim;
};

TEST_F(SuperFloPath, TheIdTagMovesOnlyTheAddressAnswersMustCarry) {
  Start();
  IdWriteMovesTheAnswersAddress("Flo", "Qv");
  if (HasFatalFailure()) return;
  EXPECT_DOUBLE_EQ(ValueOf("Qv"), 303.25);
  // After the six FF: 55, then the address.
  const std::vector<std::string> requests = Peer->Requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const std::string& R) { return R[7] != 1; }), 0);
}

// Answers short of their last data bytes. Whole, with CRC and three tail bytes, the flow
// answer is 90 bytes (shortest 85), the orifice answer 46 (43), the gas answer 34 (31).
TEST_F(SuperFloPath, AnAnswerCountsAllThatWasReceived) {
  struct TCase {
    size_t Short;
    bool Flow, Orifice, Gas;  // taken
  } cases[] = {{3, true, true, true}, {4, true, false, false}, {6, false, false, false}};
  // The read blocks in list order: the clock, flow 1..4, run properties, gas, orifice.
  const std::string names[] = {"Блок №4", "Блок №14", "Блок №10"};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Short);
    Start(c.Short);
    const std::string tags[] = {"Qv", "PipeDiam", "Density"};
    const bool taken[] = {c.Flow, c.Orifice, c.Gas};
    const double values[] = {303.25, 10.5, 0.68};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(tags[i]);
      const bool shown = Shows(tags[i], taken[i] ? 192 : 12);
      EXPECT_TRUE(shown) << Engine->Tag("Flo", tags[i])->GetQuality();
      if (!taken[i]) {
        EXPECT_TRUE(Log->WaitFor(names[i] + kShort));
      } else {
        if (shown) EXPECT_FLOAT_EQ(static_cast<float>(ValueOf(tags[i])), static_cast<float>(values[i]));
        EXPECT_EQ(Log->Count(names[i] + kShort), 0);
      }
    }
    TearDown();
  }
}

}  // namespace
}  // namespace zorvu::conformance
