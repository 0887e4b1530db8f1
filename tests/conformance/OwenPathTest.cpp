// The TRM138 in the engine against the OWEN simulator on a pseudo-terminal: answers whose
// data count does not match the data they carry. The length is judged on the packet as
// received, in characters: an answer a few data bytes short of its count still passes and
// is decoded from what it carries; one too short for its count is refused and the log says
// the packet's length.
#include <gtest/gtest.h>

#include <string>

#include "ConformanceRig.h"
#include "OwenSim.h"
#include "SimPeer.h"
#include "tests/unit/channels/LogCapture.h"

namespace zorvu::conformance {
namespace {

struct TOwenLengthCase {
  int Carried, Claimed;
  uint16_t Quality;
  const char* Logged;  // empty: no length message
};

TEST(OwenPath, TheAnswerLengthIsJudgedOnThePacketReceived) {
  const TOwenLengthCase cases[] = {
      // 4 data bytes of an input, 6 claimed: 22 characters hold 6 + 4.
      {4, 6, 192, ""},
      // No data, 15 claimed: 14 characters do not hold 15 + 4.
      {0, 15, 12, "Несоответствие длины принятого пакета, ожидается 15, принято 14 байт"},
  };
  for (const TOwenLengthCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Carried) + " of " + std::to_string(c.Claimed));
    auto meter = std::make_shared<sim::TOwenTrm138>(16);
    meter->SetInput(0, 21.5f);
    meter->SetDataCount(c.Carried, c.Claimed);
    auto peer = sim::TSimPeer::OnPty(meter);
    TEngine engine(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels><channel type=\"serial\" name=\"Line\" port=\"" +
            peer->Path() +
            "\" baud=\"9600\" timeout=\"300\" interval=\"20\"/></channels><groups/><devices>"
            "<device type=\"trm138\" name=\"Trm\" channel=\"Line\" id=\"16\" trycount=\"0\" trydelay=\"100\">"
            "<groups><group name=\"G\"/></groups><tags><tag name=\"In1\" type=\"4\" group=\"G\" access=\"1\" "
            "intname=\"Состояния входов.Вход 1\" period=\"100\" rperiod=\"100\"/></tags></device></devices></root>\n",
        nullptr);
    test::TLogCapture log;
    engine.Start();
    TTag* input = engine.Tag("Trm", "In1");
    ASSERT_NE(input, nullptr);
    const bool shown = Eventually([&] { return input->GetQuality() == c.Quality; });
    EXPECT_TRUE(shown) << input->GetQuality();
    if (shown && c.Quality == 192) EXPECT_DOUBLE_EQ(input->GetValue().AsDouble(), 21.5);
    if (*c.Logged)
      EXPECT_TRUE(log.WaitFor(c.Logged)) << ::testing::PrintToString(log.Lines());
    else
      EXPECT_EQ(log.Count("Несоответствие длины"), 0) << ::testing::PrintToString(log.Lines());
    engine.Stop();
  }
}

}  // namespace
}  // namespace zorvu::conformance
