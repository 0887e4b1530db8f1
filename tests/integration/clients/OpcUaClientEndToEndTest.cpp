// Two build/zorvu processes: B polls the libmodbus slave and serves the tags over OPC UA; A reads
// B's nodes through an OPC UA client device and serves them again. Seen from outside through A's
// OPC UA server (node-opcua client) and the slave: values and statuses of every type, writes down
// to the slave, a refused write, and B killed and started again while A keeps running.
#include <gtest/gtest.h>
#if __has_include("integration/platform/OpcUaClientPeer.h")
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "integration/ZorvuProcess.h"
#include "integration/channels/TcpPeer.h"
#include "integration/platform/OpcUaClientPeer.h"
#include "tests/support/ModbusSlaveProcess.h"

namespace zorvu {
namespace ua_end_to_end {

using namespace zorvu::testing;
using test::TModbusSlaveProcess;
using test::ParseUaRead;
using test::TUaReadAnswer;

// How long A waits between connect attempts.
constexpr int kInitPeriodMs = 2000;

// One tag of B (a Modbus point with its OPC UA ident) and A's tag reading it.
struct TMirrorRow {
  const char* Name;
  int Type;          // tag type on both sides
  int Ident;         // B's numeric node id in namespace 1
  const char* Modbus;  // the point's attributes on B
  const char* UaType;  // data type A serves
  const char* Status;  // status A serves ("Bad" for any Bad code)
  const char* Json;    // value A serves, or nullptr
};

const TMirrorRow kRows[] = {
    {"Bool", 11, 201, "addr=\"0\" space=\"0\"", "Boolean", "Good", "true"},
    {"I16", 2, 202, "addr=\"1\" space=\"2\"", "Int16", "Good", "-2"},
    {"U16", 18, 203, "addr=\"0\" space=\"2\"", "UInt16", "Good", "1234"},
    {"I32", 3, 204, "addr=\"2\" size=\"2\" format=\"6\" space=\"2\"", "Int32", "Good", "-10"},
    {"U32", 19, 205, "addr=\"4\" size=\"2\" format=\"6\" space=\"2\"", "UInt32", "Good", "65538"},
    {"I64", 20, 206, "addr=\"6\" size=\"4\" format=\"14\" space=\"2\"", "Int64", "Good", "-2"},
    {"U64", 21, 207, "addr=\"10\" size=\"4\" format=\"14\" space=\"2\"", "UInt64", "Good", "65536"},
    {"Float", 4, 208, "addr=\"14\" size=\"2\" format=\"6\" space=\"2\"", "Float", "Good", "1.5"},
    {"Double", 5, 209, "addr=\"16\" size=\"4\" format=\"14\" space=\"2\"", "Double", "Good", "2.5"},
    {"Text", 8, 210, "addr=\"20\" size=\"2\" space=\"2\"", "String", "Good", "\"ABCD\""},
    // A register past the slave's map is answered with an exception.
    {"Beyond", 18, 221, "addr=\"2000\" space=\"2\"", "UInt16", "Bad", nullptr},
    {"RW", 18, 230, "addr=\"30\" space=\"2\"", "UInt16", "Good", "0"},
};

std::string BConfig(uint16_t ASlavePort, uint16_t AUaPort) {
  std::string tags;
  for (const TMirrorRow& row : kRows)
    tags += std::string("<tag group=\"G\" name=\"") + row.Name + "\" type=\"" + std::to_string(row.Type) + "\" " +
            row.Modbus + " opcuaident=\"" + std::to_string(row.Ident) + "\"/>";
  tags += "<tag group=\"G\" name=\"RO\" type=\"18\" addr=\"31\" space=\"2\" access=\"1\" opcuaident=\"231\"/>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"true\"><server port=\"" +
         std::to_string(AUaPort) +
         "\" root=\"B\"/></opcua><channels><channel type=\"ethernet\" name=\"Tcp\" host=\"127.0.0.1\" port=\"" +
         std::to_string(ASlavePort) +
         "\" timeout=\"300\" recperiod=\"300\"/></channels><groups/><devices>"
         "<device type=\"modbus\" name=\"Plc\" channel=\"Tcp\" id=\"1\"><groups><group name=\"G\"/></groups><blocks>"
         "<block name=\"Far\" startreg=\"2000\" endreg=\"2000\" count=\"1\" cmd=\"3\" fixed=\"true\" period=\"200\" "
         "trydelay=\"300\"/>"
         "<block name=\"Near\" startreg=\"0\" endreg=\"31\" count=\"32\" cmd=\"3\" period=\"100\" trydelay=\"300\"/>"
         "</blocks><tags>" +
         tags + "</tags></device></devices></root>\n";
}

std::string AConfig(uint16_t AUaPort, uint16_t ABPort) {
  std::string tags;
  for (const TMirrorRow& row : kRows)
    tags += std::string("<tag group=\"V\" name=\"") + row.Name + "\" type=\"" + std::to_string(row.Type) +
            "\" access=\"0\" identtype=\"0\" ident=\"" + std::to_string(row.Ident) +
            "\" namespace=\"1\" sampinterval=\"100\"/>";
  // Writable on A, read-only on B.
  tags += "<tag group=\"V\" name=\"RO\" type=\"18\" access=\"0\" identtype=\"0\" ident=\"231\" namespace=\"1\" "
          "sampinterval=\"100\"/>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"false\"><server port=\"" +
         std::to_string(AUaPort) +
         "\" root=\"A\"/></opcua><channels/><opcuaservers><server name=\"B\" host=\"opc.tcp://127.0.0.1:" +
         std::to_string(ABPort) +
         "\" timeout=\"3000\" sesstimeout=\"60000\" checkperiod=\"1000\" initperiod=\"" +
         std::to_string(kInitPeriodMs) +
         "\" maxmonitems=\"100\" maxreaditems=\"100\" session=\"A\" secpol=\"0\" secmode=\"0\" utoken=\"0\"/>"
         "</opcuaservers><groups/><devices><device type=\"opcuaserver\" name=\"Mirror\" opcname=\"B\" "
         "updaterate=\"500\"><groups><group name=\"V\" updaterate=\"500\"/></groups><tags>" +
         tags + "</tags></device></devices></root>\n";
}

// One Zorvu with a data folder, a run folder and a configuration of its own.
struct TZorvuInstance {
  TZorvuInstance(const std::string& ARoot, const std::string& AConfig) : Profile(ARoot + "/p"), Run(ARoot + "/r") {
    fs::create_directories(Run);
    fs::create_directories(Profile + "/Zorvu");
    // OPC UA writes wait for the device, so a client sees the device's result.
    std::ofstream(Profile + "/Zorvu/settings.xml") << "<?xml version=\"1.0\"?>\n<root><updateurl></updateurl>"
                                                      "<waitopcuawrite>-1</waitopcuawrite><saveopcua>true</saveopcua>"
                                                      "</root>\n";
    ConfigPath = ARoot + "/zorvu.cfx";
    std::ofstream(ConfigPath) << AConfig;
  }
  // Starts the process and waits for its OPC UA server thread.
  bool Start() {
    Process = std::make_unique<TZorvuProcess>(Profile, Run, std::vector<std::string>{"-CONFIG:" + ConfigPath},
                                              std::map<std::string, std::string>{{"INVOCATION_ID", "1"}});
    const size_t before = CountOf("Поток OPC UA успешно запущен");
    return Process->Started() &&
           WaitFor([&] { return CountOf("Поток OPC UA успешно запущен") > before; }, std::chrono::seconds(120));
  }
  size_t CountOf(const std::string& AText) const {
    const std::string logs = ServerLogs(Profile);
    size_t count = 0;
    for (size_t at = logs.find(AText); at != std::string::npos; at = logs.find(AText, at + AText.size())) ++count;
    return count;
  }
  std::string Profile, Run, ConfigPath;
  std::unique_ptr<TZorvuProcess> Process;
};

class OpcUaClientEndToEndTest : public ::testing::Test {
 protected:
  std::string Node(const std::string& AFolder, const std::string& AName) {
    auto& nodes = FNodes[AFolder];
    if (nodes.empty()) nodes = Client.Children("A/" + AFolder);
    const auto it = nodes.find(AName);
    if (it != nodes.end()) return it->second;
    ADD_FAILURE() << "no " << AFolder << "/" << AName;
    return "ns=1;s=missing";
  }
  TUaReadAnswer Read(const std::string& AFolder, const std::string& AName) {
    return ParseUaRead(Client.Command("read " + Node(AFolder, AName)));
  }
  template <class Pred>
  TUaReadAnswer ReadUntil(const std::string& AFolder, const std::string& AName, Pred APred,
                    std::chrono::seconds ALimit = std::chrono::seconds(30)) {
    TUaReadAnswer read;
    WaitFor([&] { return APred(read = Read(AFolder, AName)); }, ALimit);
    return read;
  }
  std::string Write(const std::string& AName, const std::string& AJson) {
    return Client.Command("write " + Node("Mirror/V", AName) + " UInt16 " + AJson);
  }

  TTempFolder Temp;
  test::TOpcUaClientPeer Client;
  std::map<std::string, std::map<std::string, std::string>> FNodes;
};

bool StatusIs(const TUaReadAnswer& ARead, const std::string& AStatus) { return ARead.Status.rfind(AStatus, 0) == 0; }

TEST_F(OpcUaClientEndToEndTest, AReadsAndWritesBAndOutlivesIt) {
  TModbusSlaveProcess slave({"--tcp", "0", "--size", "1000", "--holding",
                             "0=1234,0xFFFE,0xFFFF,0xFFF6,0x0001,0x0002,0xFFFF,0xFFFF,0xFFFF,0xFFFE,0,0,1,0,0x3FC0,0,"
                             "0x4004,0,0,0,0x4142,0x4344",
                             "--holding", "31=5", "--coil", "0=1", "--print-writes"});
  const uint16_t bPort = test::FreePort("127.0.0.1");
  const uint16_t aPort = test::FreePort("127.0.0.1");
  TZorvuInstance b(Temp.Path() + "/b", BConfig(slave.Port(), bPort));
  TZorvuInstance a(Temp.Path() + "/a", AConfig(aPort, bPort));
  ASSERT_TRUE(b.Start()) << ServerLogs(b.Profile);
  ASSERT_TRUE(a.Start()) << ServerLogs(a.Profile);
  ASSERT_TRUE(Client.Ready());
  ASSERT_TRUE(Client.ConnectTo(aPort));

  // Every type arrives with the status B gives it.
  for (const TMirrorRow& row : kRows) {
    SCOPED_TRACE(row.Name);
    const TUaReadAnswer read =
        ReadUntil("Mirror/V", row.Name, [&](const TUaReadAnswer& r) { return StatusIs(r, row.Status) && !r.Json.empty(); });
    EXPECT_TRUE(StatusIs(read, row.Status)) << read.Status << " " << read.Json;
    EXPECT_EQ(read.Type, row.UaType);
    if (row.Json) {
      EXPECT_EQ(read.Json, row.Json);
    }
  }
  EXPECT_EQ(Read("Mirror/System", "Connected").Json, "true");

  // A write on A goes through B's device down to the slave, and comes back.
  EXPECT_EQ(Write("RW", "4321"), "ok Good");
  EXPECT_EQ(slave.WaitLine("write holding 30 4321"), "write holding 30 4321");
  EXPECT_EQ(ReadUntil("Mirror/V", "RW", [](const TUaReadAnswer& r) { return r.Json == "4321"; }).Json, "4321");

  // B refuses a write to its read-only tag: A's task fails, and nothing reaches the slave.
  const std::string refused = Write("RO", "7");
  EXPECT_EQ(refused.rfind("ok Bad", 0), 0u) << refused;
  EXPECT_EQ(Write("RW", "4322"), "ok Good");
  EXPECT_EQ(slave.WaitLine("write holding 30 4322"), "write holding 30 4322");
  for (const std::string& line : slave.Lines()) EXPECT_NE(line.rfind("write holding 31 ", 0), 0u) << line;

  // B killed: A's tags lose their connection and "Connected" turns false.
  const pid_t aPid = a.Process->Pid();
  ASSERT_EQ(b.Process->Stop(SIGKILL), -1);
  for (const TMirrorRow& row : kRows) {
    SCOPED_TRACE(row.Name);
    EXPECT_TRUE(StatusIs(ReadUntil("Mirror/V", row.Name, [](const TUaReadAnswer& r) { return StatusIs(r, "Bad"); }), "Bad"));
  }
  EXPECT_EQ(ReadUntil("Mirror/System", "Connected", [](const TUaReadAnswer& r) { return r.Json == "false"; }).Json, "false");

  // B back on the same port (once its bridge, which ends with it, has let the port go): A
  // reconnects on its own at its next attempt.
  ASSERT_TRUE(WaitFor([&] { return test::TPeerListener("127.0.0.1", bPort).Valid(); }));
  ASSERT_TRUE(b.Start()) << ServerLogs(b.Profile);
  const auto served = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadUntil("Mirror/V", "U16", [](const TUaReadAnswer& r) { return StatusIs(r, "Good"); }).Json, "1234");
  // The endpoint opens a moment after the thread's line, and the connect and the subscription take
  // their own rounds: on a loaded machine those are seconds, still far below a restart of A.
  EXPECT_LT(std::chrono::steady_clock::now() - served, std::chrono::milliseconds(kInitPeriodMs + 20000));
  EXPECT_EQ(ReadUntil("Mirror/V", "RW", [](const TUaReadAnswer& r) { return StatusIs(r, "Good"); }).Json, "4322");
  EXPECT_EQ(ReadUntil("Mirror/System", "Connected", [](const TUaReadAnswer& r) { return r.Json == "true"; }).Json, "true");
  EXPECT_EQ(a.Process->Pid(), aPid);
  EXPECT_EQ(::kill(aPid, 0), 0);

  EXPECT_EQ(a.Process->Stop(SIGTERM), 0);
  EXPECT_EQ(b.Process->Stop(SIGTERM), 0);
}

}  // namespace ua_end_to_end
}  // namespace zorvu
#endif
