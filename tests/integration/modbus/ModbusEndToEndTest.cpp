// Modbus through the whole engine against a libmodbus slave: TCP on loopback and RTU over a socat
// pty pair, every register space and the common data types and byte orders, writes reaching the
// slave, exception answers, a slave that dies and comes back.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ModbusEngine.h"
#include "tests/support/ModbusSlaveProcess.h"
#include "drivers/modbus/ModbusBlocksUnit.h"
#include "drivers/modbus/ModbusDevice.h"
#include "tests/integration/platform/SocatPty.h"

namespace zorvu {
namespace {

using test::Eventually;
using test::TModbusEngine;
using test::TModbusSlaveProcess;

// What the slave holds; the tags below read it back.
std::vector<std::string> SlaveImage() {
  return {"--size", "1000",
          "--holding", "0=1234,0xFFFE,0x4049,0x0FDB,0x0FDB,0x4049,0x0001,0x0002,0x0108",
          "--holding", "10=0x4142,0x4344",
          "--holding", "20=0x4004,0,0,0",
          "--input", "0=42,0x3FC0,0",
          "--coil", "0=1,0,1",
          "--discrete", "0=0,1",
          "--print-writes"};
}

// The device's tags: one table for both framings.
const char* kTags = R"(
<tag name="U16" type="18" access="0" addr="0" space="2"/>
<tag name="I16" type="2" access="0" addr="1" space="2"/>
<tag name="FloatABCD" type="4" access="0" addr="2" size="2" format="6" space="2"/>
<tag name="FloatCDAB" type="4" access="0" addr="4" size="2" space="2"/>
<tag name="U32" type="19" access="0" addr="6" size="2" format="6" space="2"/>
<tag name="Bit3" type="11" access="0" addr="8" baddr="3" format="2" space="2"/>
<tag name="FirstByteBit0" type="11" access="0" addr="8" baddr="0" space="2"/>
<tag name="Text" type="8" access="0" addr="10" size="2" space="2"/>
<tag name="Double" type="5" access="0" addr="20" size="4" format="14" space="2"/>
<tag name="In0" type="18" access="0" addr="0" space="3"/>
<tag name="InFloat" type="4" access="0" addr="1" size="2" format="6" space="3"/>
<tag name="Coil0" type="11" access="0" addr="0" space="0"/>
<tag name="Coil1" type="11" access="0" addr="1" space="0"/>
<tag name="Coil2" type="11" access="0" addr="2" space="0"/>
<tag name="Di0" type="11" access="0" addr="0" space="1"/>
<tag name="Di1" type="11" access="0" addr="1" space="1"/>
<tag name="WCoil" type="11" access="2" addr="100" space="0"/>
<tag name="WCoilA" type="11" access="2" addr="110" space="0"/>
<tag name="WCoilB" type="11" access="2" addr="111" space="0"/>
<tag name="WReg" type="18" access="2" addr="100" space="2"/>
<tag name="WLong" type="19" access="2" addr="102" size="2" format="6" space="2"/>
<tag name="Beyond" type="18" access="0" addr="2000" space="2"/>
)";

// Every tag of a device belongs to one of its groups.
std::string WithGroup(std::string ATags) {
  // Each pass finds the next "<tag " and inserts the group attribute right after it; moving on by
  // 5 lands at the start of the inserted text, so the next search goes past it and every tag gets
  // the attribute exactly once. A string with no tags comes back unchanged.
  for (size_t at = 0; (at = ATags.find("<tag ", at)) != std::string::npos; at += 5) ATags.insert(at + 5, "group=\"G\" ");
  return ATags;
}

// Every device declares the single group "G", the one WithGroup assigns to its tags, so a tag
// never names a group the device lacks.
std::string DeviceXml(const std::string& AName, const std::string& AChannel, int AId, const std::string& ATags) {
  return "<device type=\"modbus\" name=\"" + AName + "\" channel=\"" + AChannel + "\" id=\"" + std::to_string(AId) +
         "\"><groups><group name=\"G\"/></groups><tags>" + WithGroup(ATags) + "</tags></device>";
}

std::string ConfigXml(const std::string& AChannels, const std::string& ADevices) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>" + AChannels +
         "</channels><groups/><devices>" + ADevices + "</devices></root>\n";
}

std::string TcpChannel(const std::string& AName, uint16_t APort) {
  return "<channel type=\"ethernet\" name=\"" + AName + "\" host=\"127.0.0.1\" port=\"" + std::to_string(APort) +
         "\" timeout=\"300\" recperiod=\"300\"/>";
}

std::string SerialChannel(const std::string& AName, const std::string& APath) {
  return "<channel type=\"serial\" name=\"" + AName + "\" port=\"" + APath + "\" baud=\"19200\" timeout=\"300\"/>";
}

// The file is read in binary so the round-trip test compares the saved text byte for byte; a file
// that cannot be opened yields an empty string.
std::string ReadText(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A null tag counts as not good, so a wait built on this keeps polling instead of dereferencing
// null.
bool Good(TTag* ATag) { return ATag && ATag->GetQuality() == QualityGood; }

// Text being non-null selects a string comparison and Number is ignored; otherwise Number is
// compared, as 0 or non-zero for flags.
struct TRead {
  const char* Tag;
  double Number;       // for numbers and flags
  const char* Text;    // for text tags
};

// FloatABCD and FloatCDAB expect the same value from registers stored in opposite word orders, so
// each pair checks one byte-order setting.
const TRead kReads[] = {
    {"U16", 1234, nullptr},      {"I16", -2, nullptr},          {"FloatABCD", 3.14159274, nullptr},
    {"FloatCDAB", 3.14159274, nullptr}, {"U32", 65538, nullptr}, {"Bit3", 1, nullptr}, {"FirstByteBit0", 1, nullptr},
    {"Text", 0, "ABCD"},         {"Double", 2.5, nullptr},      {"In0", 42, nullptr},
    {"InFloat", 1.5, nullptr},   {"Coil0", 1, nullptr},         {"Coil1", 0, nullptr},
    {"Coil2", 1, nullptr},       {"Di0", 0, nullptr},           {"Di1", 1, nullptr},
};

// An ASSERT inside the loop returns from this helper only; the calling test goes on to its later
// checks.
void ExpectReads(TModbusEngine& AEngine, const std::string& ADevice) {
  for (const TRead& read : kReads) {
    SCOPED_TRACE(ADevice + "." + read.Tag);
    TTag* tag = AEngine.Tag(ADevice, read.Tag);
    ASSERT_NE(tag, nullptr);
    // The engine polls on its own, so each tag is waited on until it turns good before its value
    // is compared.
    ASSERT_TRUE(Eventually([&] { return Good(tag); })) << "quality " << tag->GetQuality();
    // The stored value's type picks the comparison: booleans against Number != 0, other numbers
    // within 1e-6, which absorbs float rounding.
    if (read.Text)
      EXPECT_EQ(VarToStr(tag->GetValue()), read.Text);
    else if (tag->GetValue().VarType() == varBoolean)
      EXPECT_EQ(tag->GetValue().AsBoolean(), read.Number != 0);
    else
      EXPECT_NEAR(tag->GetValue().AsDouble(), read.Number, 1e-6);
  }
}

// Writes of every function: 05 (one coil), 15 (adjacent coils in one task), 06 (one register),
// 16 (a 32-bit value); each reaches the slave and is reported done.
void ExpectWrites(TModbusEngine& AEngine, TModbusSlaveProcess& ASlave, const std::string& ADevice) {
  struct TWrite {
    std::vector<std::pair<std::string, Value>> Items;
    std::vector<std::string> SlaveLines;
  };
  // WCoilA and WCoilB sit at adjacent addresses 110 and 111 and go in one task. WLong's 0x00050006
  // must arrive high word first: register 102 gets 5, register 103 gets 6.
  const TWrite writes[] = {
      {{{"WCoil", Value(true)}}, {"write coil 100 1"}},
      {{{"WCoilA", Value(true)}, {"WCoilB", Value(true)}}, {"write coil 110 1", "write coil 111 1"}},
      {{{"WReg", Value(uint16_t{4321})}}, {"write holding 100 4321"}},
      {{{"WLong", Value(uint32_t{0x00050006})}}, {"write holding 102 5", "write holding 103 6"}},
  };
  for (const TWrite& write : writes) {
    SCOPED_TRACE(ADevice + " " + write.SlaveLines.front());
    auto task = AEngine.Write(ADevice, write.Items);
    ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
    // Index i matches the index Write gave each item, since Write numbers the items from 0 in the
    // order they are listed.
    for (size_t i = 0; i < write.Items.size(); ++i) EXPECT_EQ(task->GetWriteTask(static_cast<int>(i)).Error, S_OK);
    // WaitLine hands back the line it found, so equality proves the slave logged this exact write.
    for (const std::string& line : write.SlaveLines) EXPECT_EQ(ASlave.WaitLine(line), line);
  }
}

// A tag past the slave's registers: the block gets exception 2, quality 12 and ModbusError 2.
void ExpectIllegalAddress(TModbusEngine& AEngine, const std::string& ADevice) {
  TTag* beyond = AEngine.Tag(ADevice, "Beyond");
  ASSERT_NE(beyond, nullptr);
  ASSERT_TRUE(Eventually([&] { return beyond->GetQuality() == 12; })) << beyond->GetQuality();
  auto* device = dynamic_cast<TModbusDevice*>(AEngine.Device(ADevice));
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(Eventually([&] {
    // Every block is scanned because the test does not know which block holds Beyond; any block
    // showing error 2 with quality 12 passes.
    for (int i = 0; i < device->Blocks().Count(); ++i) {
      auto* block = dynamic_cast<TModbusBlock*>(device->Blocks().GetItem(i));
      if (block && block->ModbusError() == 2 && block->Quality() == 12) return true;
    }
    return false;
  }));
}

TEST(ModbusEndToEnd, TcpDeviceReadsWritesAndGetsExceptions) {
  TModbusSlaveProcess slave([] {
    auto args = SlaveImage();
    // The framing options go in front of the shared image. With port 0 the slave takes a port that
    // Port() later reports. "--fail-unit 9=11" makes unit 9 answer with code 11, which the Behind
    // device (id 9) relies on.
    args.insert(args.begin(), {"--tcp", "0", "--fail-unit", "9=11"});
    return args;
  }());
  // Both devices share one TCP channel and differ only by unit id: 1 reaches the normal image, 9
  // gets the failure answer.
  TModbusEngine engine(ConfigXml(TcpChannel("Tcp", slave.Port()),
                                 DeviceXml("Plc", "Tcp", 1, kTags) +
                                     DeviceXml("Behind", "Tcp", 9, "<tag name=\"R\" type=\"18\" addr=\"0\" space=\"2\"/>")));
  ASSERT_NE(engine.Device("Plc"), nullptr);
  // Start runs the start sequence under the start/stop lock; nothing is polled before it, so every
  // read check comes after this call.
  engine.Start();
  ExpectReads(engine, "Plc");
  ExpectWrites(engine, slave, "Plc");
  ExpectIllegalAddress(engine, "Plc");
  // A gateway whose target does not answer (code 11): quality 24.
  TTag* behind = engine.Tag("Behind", "R");
  ASSERT_NE(behind, nullptr);
  EXPECT_TRUE(Eventually([&] { return behind->GetQuality() == 24; })) << behind->GetQuality();
}

TEST(ModbusEndToEnd, RtuDeviceOverAPtyReadsWritesAndGetsExceptions) {
  // The slave listens on one end of the pty pair and the engine's serial channel opens the other,
  // so RTU frames pass between them.
  test::TSocatPty pty;
  TModbusSlaveProcess slave([&] {
    auto args = SlaveImage();
    args.insert(args.begin(), {"--rtu", pty.PathB(), "--baud", "19200", "--unit", "5"});
    return args;
  }());
  // Device id 5 matches the slave's "--unit 5"; with another id the slave would not answer the
  // reads.
  TModbusEngine engine(ConfigXml(SerialChannel("Line", pty.PathA()), DeviceXml("Meter", "Line", 5, kTags)));
  engine.Start();
  ExpectReads(engine, "Meter");
  ExpectWrites(engine, slave, "Meter");
  ExpectIllegalAddress(engine, "Meter");
}

// A slave that stops answering turns the tags bad; once it is back they recover, without a
// restart of the engine.
TEST(ModbusEndToEnd, DeadSlavesTurnTagsBadAndRecover) {
  test::TSocatPty pty;
  auto rtuArgs = std::vector<std::string>{"--rtu", pty.PathB(), "--baud", "19200", "--holding", "0=7"};
  // The TCP port is saved because the restarted slave must bind the same port the channel was
  // configured with.
  auto tcp = std::make_unique<TModbusSlaveProcess>(std::vector<std::string>{"--tcp", "0", "--holding", "0=7"});
  const uint16_t port = tcp->Port();
  // rtuArgs is kept so the restarted RTU slave reuses the same pty path and options.
  auto rtu = std::make_unique<TModbusSlaveProcess>(rtuArgs);
  const std::string tag = "<tag name=\"R\" type=\"18\" addr=\"0\" space=\"2\"/>";
  TModbusEngine engine(ConfigXml(TcpChannel("Tcp", port) + SerialChannel("Line", pty.PathA()),
                                 DeviceXml("OverTcp", "Tcp", 1, tag) + DeviceXml("OverRtu", "Line", 1, tag)));
  engine.Start();
  for (const char* device : {"OverTcp", "OverRtu"}) {
    SCOPED_TRACE(device);
    TTag* r = engine.Tag(device, "R");
    ASSERT_TRUE(Eventually([&] { return Good(r) && r->GetValue().AsInt64() == 7; }));
  }
  tcp->Stop();
  rtu->Stop();
  for (const char* device : {"OverTcp", "OverRtu"}) {
    SCOPED_TRACE(device);
    TTag* r = engine.Tag(device, "R");
    EXPECT_TRUE(Eventually([&] { return r->GetQuality() != QualityGood; })) << r->GetQuality();
    // Masking with QualityStatusMask demands a bad status, not just any quality other than good.
    EXPECT_EQ(r->GetQuality() & QualityStatusMask, QualityBad) << r->GetQuality();
  }
  tcp = std::make_unique<TModbusSlaveProcess>(std::vector<std::string>{"--tcp", std::to_string(port), "--holding", "0=8"});
  // The last element is the value of the "--holding" option, so 0=7 becomes 0=8; reading 8 proves
  // a fresh poll rather than a stale 7.
  rtuArgs.back() = "0=8";
  rtu = std::make_unique<TModbusSlaveProcess>(rtuArgs);
  for (const char* device : {"OverTcp", "OverRtu"}) {
    SCOPED_TRACE(device);
    TTag* r = engine.Tag(device, "R");
    // Recovery gets 40 seconds, longer than the other waits, because both channels must notice the
    // slave again.
    EXPECT_TRUE(Eventually([&] { return Good(r) && r->GetValue().AsInt64() == 8; }, std::chrono::seconds(40)))
        << r->GetQuality();
  }
}

// With its one block due once a minute, the device is stepped only on a call or at that
// time; a write, the Poll command and the packet counters are still taken at once.
TEST(ModbusEndToEnd, ADeviceDueOnceAMinuteTakesWritesAndThePollCommandAtOnce) {
  TModbusSlaveProcess slave(std::vector<std::string>{"--tcp", "0", "--holding", "0=7", "--print-writes"});
  // The only block is period 60000 ms, so within the test's short waits an ordinary schedule would
  // not read it again.
  const std::string body = "<blocks><block name=\"B\" startreg=\"0\" endreg=\"0\" count=\"1\" cmd=\"3\" "
                           "period=\"60000\" trydelay=\"300\"/></blocks><tags>" +
                           WithGroup("<tag name=\"R\" type=\"18\" addr=\"0\" space=\"2\"/>"
                                     "<tag name=\"W\" type=\"18\" access=\"2\" addr=\"100\" space=\"2\"/>") +
                           "</tags>";
  TModbusEngine engine(ConfigXml(TcpChannel("Tcp", slave.Port()),
                                 "<device type=\"modbus\" name=\"Plc\" channel=\"Tcp\" id=\"1\"><groups><group "
                                 "name=\"G\"/></groups>" + body + "</device>"));
  engine.Start();
  TTag* r = engine.Tag("Plc", "R");
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(Eventually([&] { return Good(r) && r->GetValue().AsInt64() == 7; }));
  TDevice* device = engine.Device("Plc");
  // The packet counter and the Poll command are system tags of the device, searched in SystemTags
  // rather than among the configured tags.
  TTag* sent = TModbusEngine::FindIn(device->SystemTags(), "SentPackets");
  TTag* poll = TModbusEngine::FindIn(device->SystemTags(), "Poll");
  ASSERT_NE(sent, nullptr);
  ASSERT_NE(poll, nullptr);

  auto task = engine.Write("Plc", {{"W", Value(uint16_t{77})}});
  ASSERT_TRUE(Eventually([&] { return task->Ready(); }));
  EXPECT_EQ(task->GetWriteTask(0).Error, S_OK);
  EXPECT_EQ(slave.WaitLine("write holding 100 77"), "write holding 100 77");

  // The block is not due for a minute: only the command polls it again, and the counter follows.
  const int64_t sentBefore = sent->GetValue().AsInt64();
  poll->SetWriteValue(Value(true));
  // Five seconds is far below the block's 60 s period, so a rise in the counter inside this window
  // comes from the Poll command.
  EXPECT_TRUE(Eventually([&] { return sent->GetValue().AsInt64() > sentBefore; }, std::chrono::seconds(5)))
      << sent->GetValue().AsInt64();
}

// A Modbus device saved and loaded again keeps its settings, tags and blocks: the second save is
// the first one to the byte.
TEST(ModbusConfiguration, SaveAndLoadRoundTrip) {
  // Every option is set away from what the helpers elsewhere in this file write, so the saved file
  // must carry each one explicitly.
  const std::string device =
      "<device type=\"modbus\" name=\"Plc\" channel=\"Tcp\" id=\"7\" use05cmd=\"false\" use06cmd=\"false\" "
      "maxregs=\"60\" maxbits=\"100\" regsbreak=\"3\" bitsbreak=\"9\" hexaddr=\"true\" ignmodlen=\"true\" "
      "rtuoverip=\"true\"><groups><group name=\"G\"/></groups><tags>" + WithGroup(kTags) + "</tags></device>";
  std::string first, second;
  int tags = 0;
  {
    // The engine is never started here; the channel's port only has to survive save and load.
    TModbusEngine engine(ConfigXml(TcpChannel("Tcp", 1502), device));
    auto* plc = dynamic_cast<TModbusDevice*>(engine.Device("Plc"));
    ASSERT_NE(plc, nullptr);
    // kTags declares 22 tags; more than 20 shows the table was loaded before the count is carried
    // over to the second load.
    tags = plc->Tags().Count();
    ASSERT_GT(tags, 20);
    engine.Config().SaveConfig(engine.Folder() / "saved.cfx");
    first = ReadText(engine.Folder() / "saved.cfx");
  }
  {
    // The first engine is destroyed at the end of its block, releasing the configuration that
    // Config() reaches through GetConfiguration, before this one loads the saved text.
    TModbusEngine engine(first);
    auto* plc = dynamic_cast<TModbusDevice*>(engine.Device("Plc"));
    ASSERT_NE(plc, nullptr);
    EXPECT_EQ(plc->Tags().Count(), tags);
    EXPECT_TRUE(plc->Use05Cmd() == false);
    engine.Config().SaveConfig(engine.Folder() / "saved.cfx");
    second = ReadText(engine.Folder() / "saved.cfx");
  }
  // A byte-for-byte match shows that loading and saving again adds, drops and reorders nothing.
  EXPECT_EQ(second, first);
  // These attributes are looked up in the saved text itself; use05cmd is checked through its
  // accessor after the reload instead.
  for (const char* attribute : {"id=\"7\"", "maxregs=\"60\"", "maxbits=\"100\"", "regsbreak=\"3\"", "bitsbreak=\"9\"",
                                "hexaddr=\"true\"", "ignmodlen=\"true\"", "rtuoverip=\"true\"", "use06cmd=\"false\""})
    EXPECT_NE(first.find(attribute), std::string::npos) << attribute;
}

}  // namespace
}  // namespace zorvu
