// The demo configuration's Modbus-family devices (examples/demo.cfx) against the slaves
// scripts/run starts for them, on free ports: the Prostar PR6100, the Omni in the Modicon
// addressing and the SPT940 all show good values, and the inverter takes a run command.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "integration/channels/TcpPeer.h"
#include "integration/modbus/ModbusEngine.h"
#include "tests/support/ModbusSlaveProcess.h"

namespace zorvu {
namespace {

using test::Eventually;
using test::TModbusEngine;
using test::TModbusSlaveProcess;

// Only the first matching port attribute is replaced, so a port used by two lines needs two calls.
// A failed ASSERT only returns from this helper.
void UsePort(std::string& AText, const std::string& AFrom, uint16_t ATo) {
  const std::string from = "port=\"" + AFrom + "\"";
  const size_t at = AText.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  AText.replace(at, from.size(), "port=\"" + std::to_string(ATo) + "\"");
}

// The slaves are started on port 0 and report the port they were given. The demo text is then
// rewritten to those ports before the engine reads it.
TEST(ModbusFamilyDemoTest, DemoDevicesShowGoodValues) {
  std::ifstream file(std::string(ZORVU_SOURCE_DIR) + "/examples/demo.cfx");
  std::string demo((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(demo.empty());
  // The same slaves as scripts/run.
  TModbusSlaveProcess inverter({"--tcp", "0", "--size", "8194", "--holding", "2=5000", "--holding", "3328=0",
                                "--ramp", "holding:3328:7", "--print-writes"});
  TModbusSlaveProcess omni({"--tcp", "0", "--size", "8000", "--holding", "3000=1", "--holding", "7000=0,0x42C8",
                            "--print-writes"});
  TModbusSlaveProcess meter({"--tcp", "0", "--spt940", "--holding", "0=1200,35", "--ramp", "holding:0",
                             "--print-writes"});
  const uint16_t nobody = test::FreePort("127.0.0.1");  // the other demo lines stay dead
  UsePort(demo, "1502", nobody);
  UsePort(demo, "1503", nobody);
  UsePort(demo, "1504", inverter.Port());
  UsePort(demo, "1505", omni.Port());
  UsePort(demo, "1506", meter.Port());
  UsePort(demo, "1507", nobody);
  TModbusEngine engine(demo);
  engine.Start();
  // SCOPED_TRACE names the device and tag whose lookup or quality check failed.
  for (const auto& [device, tag] : {std::pair{"Inverter", "P0.02"}, std::pair{"Inverter", "d-00"},
                                    std::pair{"Omni", "Status"}, std::pair{"Omni", "Flow"},
                                    std::pair{"HeatMeter", "Energy"}, std::pair{"HeatMeter", "Power"}}) {
    SCOPED_TRACE(std::string(device) + "." + tag);
    TTag* found = engine.Tag(device, tag);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(Eventually([&] { return found->GetQuality() == QualityGood; })) << found->GetQuality();
  }
  // Flow comes from the Omni slave's preset at holding 7000, read as a float.
  EXPECT_FLOAT_EQ(static_cast<float>(engine.Tag("Omni", "Flow")->GetValue().AsDouble()), 100.0f);
  EXPECT_EQ(engine.Tag("Inverter", "P0.02")->GetValue().AsInt64(), 5000);

  TTag* start = TModbusEngine::FindIn(engine.Device("Inverter")->SystemTags(), "Start/Stop");
  ASSERT_NE(start, nullptr);
  {
    TWriteLockGuard lock;
    start->SetWriteValue(Value(true));
  }
  // An empty result means the slave never printed that write line.
  EXPECT_FALSE(inverter.WaitLine("write holding 8192 18").empty());
}

}  // namespace
}  // namespace zorvu
