// The Omni flow computer (Modicon mode) and the Prostar PR6100 through the whole engine against
// the libmodbus slave, over loopback TCP and a socat pty pair: Omni point numbers reach the
// slave as registers (point - 1, points x point size), inverter control writes and parameter
// writes reach it, and a slave that dies turns the tags to the failure quality.
#include <gtest/gtest.h>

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

std::string TcpChannel(uint16_t APort) {
  return "<channel type=\"ethernet\" name=\"Line\" host=\"127.0.0.1\" port=\"" + std::to_string(APort) +
         "\" timeout=\"300\" recperiod=\"300\"/>";
}

std::string SerialChannel(const std::string& APath) {
  return "<channel type=\"serial\" name=\"Line\" port=\"" + APath + "\" baud=\"19200\" timeout=\"300\"/>";
}

std::string ConfigXml(const std::string& AChannel, const std::string& ADevice) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>" + AChannel +
         "</channels><groups/><devices>" + ADevice + "</devices></root>\n";
}

// A null tag counts as not good, so this can be polled before the tag lookup succeeds.
bool Good(TTag* ATag) { return ATag && ATag->GetQuality() == QualityGood; }
// The quality is in the bad class when its two top bits (0xC0) are clear, whatever the substatus;
// a null tag does not count as failed.
bool Failed(TTag* ATag) { return ATag && (ATag->GetQuality() & 0xC0) == 0; }

// The slave as the Omni's Modicon registers: point 150 at register 149, 3001 at 3000, the
// float at point 7001 (two registers) at 7000.
std::vector<std::string> OmniImage(std::vector<std::string> ALine) {
  // The image is sized 8000 registers so that register 7000 fits. --print-writes makes the slave
  // report each write as a line that WaitLine matches.
  std::vector<std::string> args{"--size", "8000", "--holding", "149=77", "--holding", "3000=1234",
                                "--holding", "7000=0,0x42C8", "--print-writes"};
  // The transport arguments go in front of the image arguments.
  args.insert(args.begin(), ALine.begin(), ALine.end());
  return args;
}

// Modicon mode. Batch and Valve have access 2 and a waddr but no period; the other three are read
// every 100 ms.
const char* const kOmni =
    "<device type=\"omni\" name=\"Omni\" channel=\"Line\" id=\"1\" modicon=\"true\" trycount=\"0\" trydelay=\"0\">"
    "<groups><group name=\"G\"/></groups><tags>"
    "<tag name=\"P150\" type=\"18\" group=\"G\" addr=\"150\" space=\"2\" period=\"100\" rperiod=\"100\"/>"
    "<tag name=\"P3001\" type=\"18\" group=\"G\" addr=\"3001\" space=\"2\" period=\"100\" rperiod=\"100\"/>"
    "<tag name=\"Flow\" type=\"4\" group=\"G\" addr=\"7001\" space=\"2\" period=\"100\" rperiod=\"100\"/>"
    "<tag name=\"Batch\" type=\"19\" group=\"G\" access=\"2\" addr=\"5001\" waddr=\"5001\" space=\"2\"/>"
    "<tag name=\"Valve\" type=\"11\" group=\"G\" access=\"2\" addr=\"1001\" waddr=\"1001\" space=\"0\"/>"
    "</tags></device>";

void ExpectOmni(TModbusEngine& AEngine, TModbusSlaveProcess& ASlave) {
  AEngine.Start();
  TTag* flow = AEngine.Tag("Omni", "Flow");
  // Flow is read from registers 7000 and 7001. The value 100.0 has 0x42C8 as its high half, and
  // the image places it in the second register.
  ASSERT_TRUE(Eventually([&] { return Good(flow); })) << flow->GetQuality();
  EXPECT_FLOAT_EQ(static_cast<float>(flow->GetValue().AsDouble()), 100.0f);
  ASSERT_TRUE(Eventually([&] { return Good(AEngine.Tag("Omni", "P150")); }));
  // Point 150 is read from register 149, which is preloaded with 77.
  EXPECT_EQ(AEngine.Tag("Omni", "P150")->GetValue().AsInt64(), 77);
  ASSERT_TRUE(Eventually([&] { return Good(AEngine.Tag("Omni", "P3001")); }));
  EXPECT_EQ(AEngine.Tag("Omni", "P3001")->GetValue().AsInt64(), 1234);

  // Point 5001 is register 5000, two registers; coil point 1001 is coil 1000.
  auto task = AEngine.Write("Omni", {{"Batch", Value(uint32_t{0x00050006})}});
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  // The write task must finish without error before the slave's lines are checked.
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_FALSE(ASlave.WaitLine("write holding 5000 5").empty());
  // 0x00050006 is split high word first: 5 goes to register 5000 and 6 to register 5001.
  EXPECT_FALSE(ASlave.WaitLine("write holding 5001 6").empty());
  task = AEngine.Write("Omni", {{"Valve", Value(true)}});
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_FALSE(ASlave.WaitLine("write coil 1000 1").empty());

  ASlave.Stop();
  // Once the slave is stopped, Flow is expected to leave the good class.
  EXPECT_TRUE(Eventually([&] { return Failed(flow); })) << flow->GetQuality();
}

TEST(OmniSlaveTest, ModiconPointsOverTcp) {
  // Port 0 is handed to the slave, and the channel uses the port the slave reports back.
  TModbusSlaveProcess slave(OmniImage({"--tcp", "0"}));
  TModbusEngine engine(ConfigXml(TcpChannel(slave.Port()), kOmni));
  ExpectOmni(engine, slave);
}

TEST(OmniSlaveTest, ModiconPointsOverASerialLine) {
  // The engine opens one end of the socat pair and the slave opens the other, both at 19200 baud.
  test::TSocatPty pty;
  TModbusSlaveProcess slave(OmniImage({"--rtu", pty.PathB(), "--baud", "19200"}));
  TModbusEngine engine(ConfigXml(SerialChannel(pty.PathA()), kOmni));
  ExpectOmni(engine, slave);
}

// The inverter: parameters 0x0000-0x0AFF, diagnostics 0x0D00-0x0D1B, control 0x2000-0x2001.
std::vector<std::string> ProstarImage(std::vector<std::string> ALine) {
  // 8194 registers reach 8193, the last control register (0x2001). 3328 is 0x0D00, the d-00
  // diagnostic, preloaded with 4950.
  std::vector<std::string> args{"--size", "8194", "--holding", "3=9", "--holding", "3328=4950", "--print-writes"};
  args.insert(args.begin(), ALine.begin(), ALine.end());
  return args;
}

const char* const kProstar =
    "<device type=\"pr6100\" name=\"Pump\" channel=\"Line\" id=\"1\" trycount=\"0\" trydelay=\"0\">"
    "<groups><group name=\"G\"/></groups><tags>"
    "<tag name=\"P0.03\" type=\"18\" group=\"G\" addr=\"3\" waddr=\"3\" space=\"2\" period=\"100\" rperiod=\"100\"/>"
    "<tag name=\"d-00\" type=\"18\" group=\"G\" access=\"1\" addr=\"3328\" space=\"2\" period=\"100\" rperiod=\"100\"/>"
    "</tags></device>";

void ExpectProstar(TModbusEngine& AEngine, TModbusSlaveProcess& ASlave) {
  AEngine.Start();
  TTag* param = AEngine.Tag("Pump", "P0.03");
  ASSERT_TRUE(Eventually([&] { return Good(param); })) << param->GetQuality();
  EXPECT_EQ(param->GetValue().AsInt64(), 9);
  ASSERT_TRUE(Eventually([&] { return Good(AEngine.Tag("Pump", "d-00")); }));
  EXPECT_EQ(AEngine.Tag("Pump", "d-00")->GetValue().AsInt64(), 4950);

  // A client starts the inverter at 50 Hz through the control tags.
  TDevice* device = AEngine.Device("Pump");
  // Freq and Start/Stop are system tags of the device, not entries in kProstar, so they are looked
  // up in SystemTags().
  TTag* freq = TModbusEngine::FindIn(device->SystemTags(), "Freq");
  TTag* start = TModbusEngine::FindIn(device->SystemTags(), "Start/Stop");
  ASSERT_NE(freq, nullptr);
  ASSERT_NE(start, nullptr);
  {
    // Both write values are set inside one block that holds the write lock.
    TWriteLockGuard lock;
    freq->SetWriteValue(Value(50.0f));
    start->SetWriteValue(Value(true));
  }
  // Starting sends command 18 to 8192 and the setpoint in hundredths of a hertz to 8193, so 50.0
  // gives 5000.
  EXPECT_FALSE(ASlave.WaitLine("write holding 8192 18").empty());
  EXPECT_FALSE(ASlave.WaitLine("write holding 8193 5000").empty());
  {
    TWriteLockGuard lock;
    start->SetWriteValue(Value(false));
  }
  // Stopping sends command 1 to 8192.
  EXPECT_FALSE(ASlave.WaitLine("write holding 8192 1").empty());

  // The parameter is written as a plain holding register: value 7 to register 3.
  auto task = AEngine.Write("Pump", {{"P0.03", Value(uint16_t{7})}});
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_FALSE(ASlave.WaitLine("write holding 3 7").empty());

  ASlave.Stop();
  // The parameter tag also leaves the good class once the slave stops.
  EXPECT_TRUE(Eventually([&] { return Failed(param); })) << param->GetQuality();
}

TEST(ProstarSlaveTest, ControlAndParametersOverTcp) {
  TModbusSlaveProcess slave(ProstarImage({"--tcp", "0"}));
  TModbusEngine engine(ConfigXml(TcpChannel(slave.Port()), kProstar));
  ExpectProstar(engine, slave);
}

TEST(ProstarSlaveTest, ControlAndParametersOverASerialLine) {
  test::TSocatPty pty;
  TModbusSlaveProcess slave(ProstarImage({"--rtu", pty.PathB(), "--baud", "19200"}));
  TModbusEngine engine(ConfigXml(SerialChannel(pty.PathA()), kProstar));
  ExpectProstar(engine, slave);
}

}  // namespace
}  // namespace zorvu
