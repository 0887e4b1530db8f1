// The SPT940 in Modbus mode through the whole engine against the libmodbus slave in its
// --spt940 mode, over loopback TCP and a socat pty pair: the meter answers only after the
// switch, and when it falls back to silence the failed block brings the switch again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "integration/modbus/ModbusEngine.h"
#include "tests/integration/platform/SocatPty.h"
#include "tests/support/ModbusSlaveProcess.h"

namespace zorvu {
namespace {

using test::Eventually;
using test::TModbusEngine;
using test::TModbusSlaveProcess;

std::string ConfigXml(const std::string& AChannel) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>" + AChannel +
         "</channels><groups/><devices>"
         "<device type=\"spt940modbus\" name=\"Meter\" channel=\"Line\" id=\"1\"><groups><group name=\"G\"/></groups>"
         "<blocks><block name=\"B\" period=\"100\" rperiod=\"100\" trycount=\"0\" trydelay=\"0\" startreg=\"0\" "
         "endreg=\"1\" count=\"2\" cmd=\"3\" fixed=\"true\"/></blocks><tags>"
         "<tag name=\"Heat\" type=\"18\" group=\"G\" access=\"1\" addr=\"0\" space=\"2\"/>"
         "<tag name=\"Set\" type=\"18\" group=\"G\" access=\"0\" addr=\"1\" space=\"2\"/>"
         "</tags></device></devices></root>\n";
}

size_t Count(const TModbusSlaveProcess& ASlave, const std::string& ALine) {
  const auto lines = ASlave.Lines();
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), ALine));
}

void ExpectMeter(TModbusEngine& AEngine, TModbusSlaveProcess& ASlave) {
  AEngine.Start();
  TTag* heat = AEngine.Tag("Meter", "Heat");
  ASSERT_TRUE(Eventually([&] { return heat->GetQuality() == QualityGood; })) << heat->GetQuality();
  EXPECT_EQ(heat->GetValue().AsInt64(), 321);
  EXPECT_EQ(Count(ASlave, "spt940 switched"), 1u);
  // The meter drops out of Modbus mode after a few requests: the failed block switches it again.
  ASSERT_TRUE(Eventually([&] { return Count(ASlave, "spt940 switched") >= 2; }));
  ASSERT_TRUE(Eventually([&] { return heat->GetQuality() == QualityGood; })) << heat->GetQuality();
  auto task = AEngine.Write("Meter", {{"Set", Value(uint16_t{44})}});
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_FALSE(ASlave.WaitLine("write holding 1 44").empty());
  ASlave.Stop();
  EXPECT_TRUE(Eventually([&] { return (heat->GetQuality() & 0xC0) == 0; })) << heat->GetQuality();
}

TEST(Spt940SlaveTest, SwitchedOverTcp) {
  TModbusSlaveProcess slave({"--tcp", "0", "--spt940", "--spt940-drop", "5", "--holding", "0=321", "--print-writes"});
  TModbusEngine engine(ConfigXml("<channel type=\"ethernet\" name=\"Line\" host=\"127.0.0.1\" port=\"" +
                                 std::to_string(slave.Port()) + "\" timeout=\"300\" recperiod=\"300\"/>"));
  ExpectMeter(engine, slave);
}

TEST(Spt940SlaveTest, SwitchedOverASerialLine) {
  test::TSocatPty pty;
  TModbusSlaveProcess slave({"--rtu", pty.PathB(), "--baud", "19200", "--spt940", "--spt940-drop", "5", "--holding",
                             "0=321", "--print-writes"});
  TModbusEngine engine(ConfigXml("<channel type=\"serial\" name=\"Line\" port=\"" + pty.PathA() +
                                 "\" baud=\"19200\" timeout=\"300\"/>"));
  ExpectMeter(engine, slave);
}

}  // namespace
}  // namespace zorvu
