// The ABAK+ flow computer through the whole engine against the libmodbus slave: tags chosen by
// name from the register map the device writes into an empty data folder, over TCP and over a
// pty; the device clock; a write; a slave that stops and comes back; and what OPC DA items
// change in what is polled.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "drivers/abak/AbakDevice.h"
#include "foundation/TimeUtils.h"
#include "integration/modbus/ModbusEngine.h"
#include "model/Quality.h"
#include "servers/opc/BaseOpcServer.h"
#include "tests/integration/platform/SocatPty.h"
#include "tests/support/ModbusSlaveProcess.h"

namespace zorvu {
namespace {

using test::Eventually;
using test::TModbusEngine;
using test::TModbusSlaveProcess;

// Points the data folder of the engine made after it at a temporary one.
class TDataFolder {
 public:
  TDataFolder() { ::setenv("ALLUSERSPROFILE", FFolder.Path().c_str(), 1); }
  ~TDataFolder() { ::unsetenv("ALLUSERSPROFILE"); }
  std::string XParams() const { return FFolder.Path() + "/Zorvu/xparams"; }

 private:
  testing::TTempFolder FFolder;
};

// Line 1's pressure 2.5 and temperature 21.5 (floats, low word first); the clock at 10630:
// contract hour 10, 12:30:05 on 01.03.2026.
std::vector<std::string> SlaveArgs(std::vector<std::string> ALine) {
  for (const char* arg : {"--size", "11000", "--holding", "0=0,0x4020,0,0x41AC", "--holding",
                          "10630=10,12,30,5,26,3,1", "--print-writes", "--print-reads"})
    ALine.push_back(arg);
  return ALine;
}

std::string DeviceXml(const std::string& AChannel, bool AWithoutOpc) {
  return "<device type=\"abakplus\" name=\"Abak\" channel=\"" + AChannel + "\" id=\"1\" period1=\"200\" "
         "enablepollwithoutopc=\"" + (AWithoutOpc ? "true" : "false") + "\"><groups><group name=\"G\"/></groups><tags>"
         "<tag name=\"P\" group=\"G\" abaktagname=\"P_VAL_LINE_1\"/>"
         "<tag name=\"T\" group=\"G\" abaktagname=\"T_VAL_LINE_1\"/>"
         "<tag name=\"Subst\" group=\"G\" abaktagname=\"P_SUBST_LINE_1\"/></tags></device>";
}

std::string ConfigXml(const std::string& AChannel, const std::string& ADevice) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>" + AChannel + "</channels><groups/><devices>" +
         ADevice + "</devices></root>\n";
}

std::string TcpChannel(uint16_t APort) {
  return "<channel type=\"ethernet\" name=\"Line\" host=\"127.0.0.1\" port=\"" + std::to_string(APort) +
         "\" timeout=\"300\" recperiod=\"300\"/>";
}

bool Good(TTag* ATag) { return ATag && ATag->GetQuality() == QualityGood; }

void ExpectValuesClockAndWrite(TModbusEngine& AEngine, TModbusSlaveProcess& ASlave) {
  TTag* p = AEngine.Tag("Abak", "P");
  TTag* t = AEngine.Tag("Abak", "T");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(Eventually([&] { return Good(p) && Good(t); })) << p->GetQuality();
  EXPECT_FLOAT_EQ(static_cast<float>(p->GetValue().AsDouble()), 2.5f);
  EXPECT_FLOAT_EQ(static_cast<float>(t->GetValue().AsDouble()), 21.5f);
  auto* device = dynamic_cast<TAbakDevice*>(AEngine.Device("Abak"));
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(Eventually([&] { return device->AbakDateTime() != 0; }));
  EXPECT_NEAR(device->AbakDateTime(), EncodeDateTime(2026, 3, 1, 12, 30, 5, 0), 1e-6);
  EXPECT_EQ(device->ClockTag(6)->GetValue().AsInt64(), 10);  // CONTRACTHOUR

  auto task = AEngine.Write("Abak", {{"Subst", Value(1.5f)}});
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  // 1.5f is 0x3FC00000: low word first at 101.
  EXPECT_EQ(ASlave.WaitLine("write holding 101 "), "write holding 101 0");
  EXPECT_EQ(ASlave.WaitLine("write holding 102 "), "write holding 102 16320");
}

TEST(AbakEndToEnd, TcpDeviceWritesItsMapReadsByNameAndRecoversFromALostSlave) {
  TDataFolder data;
  auto slave = std::make_unique<TModbusSlaveProcess>(SlaveArgs({"--tcp", "0"}));
  const uint16_t port = slave->Port();
  TModbusEngine engine(ConfigXml(TcpChannel(port), DeviceXml("Line", true)));
  EXPECT_TRUE(std::filesystem::exists(data.XParams() + "/xparams_42.xml"));
  engine.Start();
  ExpectValuesClockAndWrite(engine, *slave);

  TTag* p = engine.Tag("Abak", "P");
  slave.reset();
  EXPECT_TRUE(Eventually([&] { return p->GetQuality() == QualityNotConnected; })) << p->GetQuality();
  slave = std::make_unique<TModbusSlaveProcess>(SlaveArgs({"--tcp", std::to_string(port)}));
  EXPECT_TRUE(Eventually([&] { return Good(p); }, std::chrono::seconds(40))) << p->GetQuality();
}

TEST(AbakEndToEnd, RtuDeviceOverAPtyReadsByNameAndWrites) {
  TDataFolder data;
  test::TSocatPty pty;
  TModbusSlaveProcess slave(SlaveArgs({"--rtu", pty.PathB(), "--baud", "19200"}));
  TModbusEngine engine(ConfigXml("<channel type=\"serial\" name=\"Line\" port=\"" + pty.PathA() +
                                     "\" baud=\"19200\" timeout=\"300\"/>",
                                 DeviceXml("Line", true)));
  engine.Start();
  ExpectValuesClockAndWrite(engine, slave);
}

// Without "enablepollwithoutopc" only the clock is read until a client adds an item; the next
// poll step reads the item's block; removing it leaves quality 64; an item added twice needs
// two removals.
TEST(AbakEndToEnd, OpcItemsDecideWhatIsPolled) {
  TDataFolder data;
  TModbusSlaveProcess slave(SlaveArgs({"--tcp", "0"}));
  TModbusEngine engine(ConfigXml(TcpChannel(slave.Port()), DeviceXml("Line", false)));
  ZorvuServer server;
  engine.Start();
  auto* device = dynamic_cast<TAbakDevice*>(engine.Device("Abak"));
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(Eventually([&] { return device->AbakDateTime() != 0; }));
  ASSERT_FALSE(slave.WaitLine("read 3 10630 7 ").empty());
  for (const std::string& line : slave.Lines())
    if (line.rfind("read ", 0) == 0) {
      EXPECT_EQ(line.rfind("read 3 10630 7 ", 0), 0u) << line;
    }
  TTag* p = engine.Tag("Abak", "P");
  EXPECT_NE(p->GetQuality(), QualityGood);

  server.OnAddItem({"Abak.G.P"});
  server.OnAddItem({"Abak.G.P"});
  EXPECT_FALSE(slave.WaitLine("read 3 0 2 ").empty());
  ASSERT_TRUE(Eventually([&] { return Good(p); })) << p->GetQuality();
  EXPECT_FLOAT_EQ(static_cast<float>(p->GetValue().AsDouble()), 2.5f);
  server.OnRemoveItem({"Abak.G.P"});
  EXPECT_EQ(p->GetQuality(), QualityGood);
  server.OnRemoveItem({"Abak.G.P"});
  EXPECT_EQ(p->GetQuality(), QualityUncertain);
  TTag* t = engine.Tag("Abak", "T");
  EXPECT_NE(t->GetQuality(), QualityGood);
}

}  // namespace
}  // namespace zorvu
