// The Omni flow computer in its Enron point addressing through the whole engine, against the
// kit's Omni simulator over loopback TCP and a pseudo-terminal: a tag in each kind of space
// (coil, 16-bit, text of four and eight registers, 32-bit, floats) gets its value, and each
// block goes out as the point request its space implies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "OmniSim.h"
#include "SimPeer.h"
#include "integration/modbus/ModbusEngine.h"

namespace zorvu {
namespace {

using test::Eventually;
using test::TModbusEngine;

// Eight tags: one coil in space 0, the rest in space 2. Meter and Product are text of size 4 and
// 8, and Flow and Temp sit two points apart, so one block can cover both.
const char* const kTags =
    "<tag name=\"Valve\" type=\"11\" group=\"G\" access=\"1\" addr=\"1001\" space=\"0\" period=\"100\" rperiod=\"100\"/>"
    "<tag name=\"Status\" type=\"18\" group=\"G\" access=\"1\" addr=\"3001\" space=\"2\" period=\"100\" rperiod=\"100\"/>"
    "<tag name=\"Meter\" type=\"8\" group=\"G\" access=\"1\" addr=\"4001\" size=\"4\" space=\"2\" period=\"100\" "
    "rperiod=\"100\"/>"
    "<tag name=\"Batch\" type=\"19\" group=\"G\" access=\"1\" addr=\"5001\" space=\"2\" period=\"100\" rperiod=\"100\"/>"
    "<tag name=\"Flow\" type=\"4\" group=\"G\" access=\"1\" addr=\"7001\" space=\"2\" period=\"100\" rperiod=\"100\"/>"
    "<tag name=\"Temp\" type=\"4\" group=\"G\" access=\"1\" addr=\"7003\" space=\"2\" period=\"100\" rperiod=\"100\"/>"
    "<tag name=\"Product\" type=\"8\" group=\"G\" access=\"1\" addr=\"14001\" size=\"8\" space=\"2\" period=\"100\" "
    "rperiod=\"100\"/>"
    "<tag name=\"Energy\" type=\"4\" group=\"G\" access=\"1\" addr=\"17001\" space=\"2\" period=\"100\" "
    "rperiod=\"100\"/>";

std::string ConfigXml(const std::string& AChannel) {
  // Device id 1 matches the unit the simulator is built with in Omni().
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>" + AChannel +
         "</channels><groups/><devices><device type=\"omni\" name=\"Omni\" channel=\"Line\" id=\"1\" trycount=\"0\" "
         "trydelay=\"0\"><groups><group name=\"G\"/></groups><tags>" + kTags + "</tags></device></devices></root>\n";
}

// Gives each polled point a value. Float points are set by their IEEE-754 bit patterns, and the
// 70000 at 5001 needs more than 16 bits.
std::shared_ptr<sim::TModbusSim> Omni(sim::TModbusFraming AFraming) {
  auto omni = sim::MakeOmniSim(AFraming, 1);
  omni->SetPoint(3001, 1234);
  omni->SetPointBytes(4001, "FC-01");
  omni->SetPoint(5001, 70000);
  omni->SetPoint(7001, 0x42C80000);  // 100.0
  omni->SetPoint(7003, 0x41AC0000);  // 21.5
  omni->SetPointBytes(14001, "Crude oil A");
  omni->SetPoint(17001, 0x3FC00000);  // 1.5
  return omni;
}

// Unit 1, the function, the start point and the count in points (what follows is framing).
std::string Pdu(const std::string& ARequest, bool ATcp) { return ARequest.substr(ATcp ? 6 : 0, 6); }

// The expected request head is unit 1, the function, then start and count, each big-endian; for
// example, Point(3, 7001, 3) gives 01 03 1B 59 00 03.
std::string Point(uint8_t AFunction, uint16_t AStart, uint16_t ACount) {
  return std::string{'\x01', static_cast<char>(AFunction), static_cast<char>(AStart >> 8),
                     static_cast<char>(AStart & 0xFF), static_cast<char>(ACount >> 8),
                     static_cast<char>(ACount & 0xFF)};
}

void ExpectPoints(TModbusEngine& AEngine, sim::TSimPeer& APeer, bool ATcp) {
  // Every tag must reach good quality before any value is read, so the checks below see a finished
  // poll.
  AEngine.Start();
  for (const char* name : {"Valve", "Status", "Meter", "Batch", "Flow", "Temp", "Product", "Energy"}) {
    SCOPED_TRACE(name);
    TTag* tag = AEngine.Tag("Omni", name);
    ASSERT_NE(tag, nullptr);
    EXPECT_TRUE(Eventually([&] { return tag->GetQuality() == QualityGood; })) << tag->GetQuality();
  }
  // Point 1001 is never set in Omni(), so the coil is expected to read false.
  EXPECT_FALSE(AEngine.Tag("Omni", "Valve")->GetValue().AsBoolean());
  EXPECT_EQ(AEngine.Tag("Omni", "Status")->GetValue().AsInt64(), 1234);
  EXPECT_EQ(VarToStr(AEngine.Tag("Omni", "Meter")->GetValue()), "FC-01");
  EXPECT_EQ(AEngine.Tag("Omni", "Batch")->GetValue().AsInt64(), 70000);
  EXPECT_FLOAT_EQ(static_cast<float>(AEngine.Tag("Omni", "Flow")->GetValue().AsDouble()), 100.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(AEngine.Tag("Omni", "Temp")->GetValue().AsDouble()), 21.5f);
  EXPECT_EQ(VarToStr(AEngine.Tag("Omni", "Product")->GetValue()), "Crude oil A");
  EXPECT_FLOAT_EQ(static_cast<float>(AEngine.Tag("Omni", "Energy")->GetValue().AsDouble()), 1.5f);

  std::vector<std::string> seen;
  // Pdu skips the 6 TCP header bytes that come before the unit id; for RTU it starts at byte 0,
  // and its six-byte cut leaves the CRC out.
  for (const std::string& request : APeer.Requests()) seen.push_back(Pdu(request, ATcp));
  // Each expected request only has to appear somewhere, because the 100 ms period repeats the
  // polls. Counts are in points, so the four-register text at 4001 is count 1, and the Flow and
  // Temp floats make one block of 3 points, 7001 to 7003.
  for (const std::string& expected : {Point(1, 1001, 1), Point(3, 3001, 1), Point(3, 4001, 1), Point(3, 5001, 1),
                                      Point(3, 7001, 3), Point(3, 14001, 1), Point(3, 17001, 1)})
    EXPECT_NE(std::find(seen.begin(), seen.end(), expected), seen.end());
}

TEST(OmniPointsTest, EnronPointsOverTcp) {
  // TCP framing, so ExpectPoints is told to skip the header.
  auto peer = sim::TSimPeer::OnTcp(Omni(sim::TModbusFraming::Tcp));
  TModbusEngine engine(ConfigXml("<channel type=\"ethernet\" name=\"Line\" host=\"127.0.0.1\" port=\"" +
                                 std::to_string(peer->Port()) + "\" timeout=\"300\" recperiod=\"300\"/>"));
  ExpectPoints(engine, *peer, true);
}

TEST(OmniPointsTest, EnronPointsOverAPseudoTerminal) {
  // RTU framing over a pseudo-terminal with a serial channel; its frames carry no header, so ATcp
  // is false.
  auto peer = sim::TSimPeer::OnPty(Omni(sim::TModbusFraming::Rtu));
  TModbusEngine engine(ConfigXml("<channel type=\"serial\" name=\"Line\" port=\"" + peer->Path() +
                                 "\" baud=\"19200\" timeout=\"300\"/>"));
  ExpectPoints(engine, *peer, false);
}

}  // namespace
}  // namespace zorvu
