// build/zorvu polling libmodbus slaves (TCP on loopback, RTU over a socat pty pair) and serving the
// tags over OPC UA, seen from outside by the node-opcua client: values, writes down to the slave,
// exception answers, slaves that die and come back, and the OPC UA bridge process killed while
// the devices go on being polled.
#include <gtest/gtest.h>

#if __has_include("integration/platform/OpcUaClientPeer.h")

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "integration/ZorvuProcess.h"
#include "integration/channels/TcpPeer.h"
#include "integration/platform/ChildProcesses.h"
#include "integration/platform/OpcUaClientPeer.h"
#include "integration/platform/SocatPty.h"
#include "tests/support/ModbusSlaveProcess.h"

namespace zorvu {
namespace modbus_opcua {

using namespace zorvu::testing;
using test::TModbusSlaveProcess;
using test::ParseUaRead;
using test::TUaReadAnswer;

const char* const kRoot = "Plant";

// What the slaves hold; the tags below read it back.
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

// Tags of every space, several types and byte orders; "Beyond" lies past the slave's registers
// (exception 2) in a block whose tags are served, "Modbus Error" among them.
const char* const kTags = R"(
<tag group="G" name="U16" type="18" addr="0" space="2"/>
<tag group="G" name="I16" type="2" addr="1" space="2"/>
<tag group="G" name="FloatABCD" type="4" addr="2" size="2" format="6" space="2"/>
<tag group="G" name="FloatCDAB" type="4" addr="4" size="2" space="2"/>
<tag group="G" name="U32" type="19" addr="6" size="2" format="6" space="2"/>
<tag group="G" name="Bit3" type="11" addr="8" baddr="3" format="2" space="2"/>
<tag group="G" name="Text" type="8" addr="10" size="2" space="2"/>
<tag group="G" name="Double" type="5" addr="20" size="4" format="14" space="2"/>
<tag group="G" name="In0" type="18" addr="0" space="3"/>
<tag group="G" name="InFloat" type="4" addr="1" size="2" format="6" space="3"/>
<tag group="G" name="Coil0" type="11" addr="0" space="0"/>
<tag group="G" name="Coil1" type="11" addr="1" space="0"/>
<tag group="G" name="Di1" type="11" addr="1" space="1"/>
<tag group="G" name="Di0" type="11" addr="0" space="1"/>
<tag group="G" name="WCoil" type="11" access="2" addr="100" space="0"/>
<tag group="G" name="WReg" type="18" access="2" addr="100" space="2"/>
<tag group="G" name="WLong" type="19" access="2" addr="102" size="2" format="6" space="2"/>
<tag group="G" name="RW" type="2" addr="30" space="2"/>
<tag group="G" name="Beyond" type="18" addr="2000" space="2"/>
)";

// The block of "Beyond", served over OPC UA; the last block listed gives the device's block
// defaults, so a hidden one sets short periods and retry delays for the blocks planned.
const char* const kBlocks = R"(<blocks>
<block name="Far" startreg="2000" endreg="2000" count="1" cmd="3" fixed="true" enableopc="true" period="200" trydelay="300"/>
<block name="Near" startreg="0" endreg="8" count="9" cmd="3" period="100" trydelay="300"/>
</blocks>)";

std::string Device(const std::string& AName, const std::string& AChannel, int AId, const std::string& ABody,
                   const std::string& AAttributes = "") {
  return "<device type=\"modbus\" name=\"" + AName + "\" channel=\"" + AChannel + "\" id=\"" + std::to_string(AId) +
         "\"" + AAttributes + "><groups><group name=\"G\"/></groups>" + ABody + "</device>";
}

std::string TcpChannel(const std::string& AName, uint16_t APort) {
  return "<channel type=\"ethernet\" name=\"" + AName + "\" host=\"127.0.0.1\" port=\"" + std::to_string(APort) +
         "\" timeout=\"300\" recperiod=\"300\"/>";
}

std::string SerialChannel(const std::string& AName, const std::string& APath) {
  return "<channel type=\"serial\" name=\"" + AName + "\" port=\"" + APath + "\" baud=\"19200\" timeout=\"300\"/>";
}

std::string Config(uint16_t AOpcUaPort, const std::string& AChannels, const std::string& ADevices) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"false\"><server port=\"" +
         std::to_string(AOpcUaPort) + "\" root=\"" + kRoot + "\"/></opcua><channels>" + AChannels +
         "</channels><groups/><devices>" + ADevices + "</devices></root>\n";
}

// CLOCK_MONOTONIC in milliseconds, the clock of the slave's read lines.
int64_t MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The children of the bridge: node processes whose parent is the server.
std::vector<pid_t> ChildNodeProcesses(pid_t AParent) { return ChildProcesses(AParent, "node"); }

class ModbusOpcUaTest : public ::testing::Test {
 public:
  void SetUp() override {
    Profile = Temp.Path() + "/p";
    Run = Temp.Path() + "/r";
    ConfigPath = Temp.Path() + "/plant.cfx";
    fs::create_directories(Run);
    fs::create_directories(Profile + "/Zorvu");
    // OPC UA writes wait for the device: the client's status is the slave's answer. The OPC UA
    // library's own lines go to the log file too.
    std::ofstream(Profile + "/Zorvu/settings.xml") << "<?xml version=\"1.0\"?>\n<root><updateurl></updateurl>"
                                                      "<waitopcuawrite>-1</waitopcuawrite><saveopcua>true</saveopcua>"
                                                      "</root>\n";
    Port = test::FreePort("127.0.0.1");
  }
  void TearDown() override {
    if (Server) {
      EXPECT_EQ(Server->Stop(SIGTERM), 0);
    }
    Server.reset();
  }

  void StartServer(const std::string& AConfig) {
    std::ofstream(ConfigPath) << AConfig;
    Server = std::make_unique<TZorvuProcess>(Profile, Run, std::vector<std::string>{"-CONFIG:" + ConfigPath},
                                             std::map<std::string, std::string>{{"INVOCATION_ID", "1"}});
    ASSERT_TRUE(Server->Started());
    ASSERT_TRUE(WaitFor([&] { return Logs().find("Поток OPC UA успешно запущен") != std::string::npos; },
                        std::chrono::seconds(120)))
        << Logs();
    ASSERT_TRUE(Client.Ready());
    ASSERT_EQ(Connect(), "ok");
  }
  std::string Logs() const { return ServerLogs(Profile); }

  // Connects; the endpoint may still be coming up.
  std::string Connect() {
    const std::string line = "connect {\"url\":\"opc.tcp://127.0.0.1:" + std::to_string(Port) + "\"}";
    std::string answer;
    // node-opcua loads slowly on a busy machine.
    WaitFor([&] { return (answer = Client.Command(line)) == "ok"; }, std::chrono::seconds(120));
    return answer;
  }

  // The node id of a variable or folder given by its path under the root ("Plc/G/U16").
  std::string Node(const std::string& APath) {
    auto cached = FNodes.find(APath);
    if (cached != FNodes.end()) return cached->second;
    const size_t slash = APath.rfind('/');
    const std::string folder = std::string(kRoot) + (slash == std::string::npos ? "" : "/" + APath.substr(0, slash));
    const std::string answer = Client.Command("browse " + folder);
    if (answer.rfind("ok ", 0) == 0) {
      std::stringstream list(answer.substr(3));
      const std::string prefix = slash == std::string::npos ? "" : APath.substr(0, slash + 1);
      for (std::string item; std::getline(list, item, ',');) {
        const size_t eq = item.find('=');
        if (eq != std::string::npos) FNodes[prefix + item.substr(0, eq)] = item.substr(eq + 1);
      }
    }
    cached = FNodes.find(APath);
    if (cached == FNodes.end()) {
      ADD_FAILURE() << "no " << APath << " in " << answer;
      return "ns=1;s=missing";
    }
    return cached->second;
  }
  TUaReadAnswer Read(const std::string& APath) { return ParseUaRead(Client.Command("read " + Node(APath))); }
  // Reads until the answer satisfies APred (the device polls on its own); the last answer.
  template <class Pred>
  TUaReadAnswer ReadUntil(const std::string& APath, Pred APred, std::chrono::seconds ALimit = std::chrono::seconds(20)) {
    TUaReadAnswer read;
    WaitFor([&] { return APred(read = Read(APath)); }, ALimit);
    return read;
  }
  TUaReadAnswer ReadGood(const std::string& APath) {
    return ReadUntil(APath, [](const TUaReadAnswer& r) { return r.Status == "Good"; });
  }
  std::string Write(const std::string& APath, const std::string& AType, const std::string& AJson) {
    return Client.Command("write " + Node(APath) + " " + AType + " " + AJson);
  }

  TTempFolder Temp;
  std::string Profile, Run, ConfigPath;
  uint16_t Port = 0;
  std::unique_ptr<TZorvuProcess> Server;
  test::TOpcUaClientPeer Client;
  std::map<std::string, std::string> FNodes;
};

struct TReadCase {
  const char* Tag;
  const char* Type;
  double Number;     // numbers; flags as 0/1
  const char* Json;  // text and flags as the client shows them
};

const TReadCase kReads[] = {
    {"U16", "UInt16", 1234, nullptr},       {"I16", "Int16", -2, nullptr},
    {"FloatABCD", "Float", 3.14159274, nullptr}, {"FloatCDAB", "Float", 3.14159274, nullptr},
    {"U32", "UInt32", 65538, nullptr},      {"Bit3", "Boolean", 0, "true"},
    {"Text", "String", 0, "\"ABCD\""},      {"Double", "Double", 2.5, nullptr},
    {"In0", "UInt16", 42, nullptr},         {"InFloat", "Float", 1.5, nullptr},
    {"Coil0", "Boolean", 0, "true"},        {"Coil1", "Boolean", 0, "false"},
    {"Di0", "Boolean", 0, "false"},         {"Di1", "Boolean", 0, "true"},
};

// Writes as a client makes them, what the slave sees, and the function the device uses for them:
// with the single-write functions on, one coil goes as 05 and one register as 06; with them off
// as 15 and 16; a 32-bit value always as 16.
struct TWriteCase {
  const char* Tag;
  const char* Type;
  const char* Json;
  std::vector<std::string> SlaveLines;
};

const TWriteCase kWrites[] = {
    {"WCoil", "Boolean", "true", {"write coil 100 1"}},
    {"WReg", "UInt16", "4321", {"write holding 100 4321"}},
    {"WLong", "UInt32", "327686", {"write holding 102 5", "write holding 103 6"}},
    {"RW", "Int16", "-77", {"write holding 30 65459"}},
};

void ExpectSlaveMatches(ModbusOpcUaTest& ATest, const std::string& ADevice) {
  for (const TReadCase& c : kReads) {
    SCOPED_TRACE(ADevice + "/" + c.Tag);
    const TUaReadAnswer read = ATest.ReadGood(ADevice + "/G/" + c.Tag);
    ASSERT_EQ(read.Status, "Good") << read.Json;
    EXPECT_EQ(read.Type, c.Type);
    if (c.Json)
      EXPECT_EQ(read.Json, c.Json);
    else
      EXPECT_NEAR(std::stod(read.Json), c.Number, 1e-6);
  }
}

void ExpectWritesReachTheSlave(ModbusOpcUaTest& ATest, TModbusSlaveProcess& ASlave, const std::string& ADevice) {
  for (const TWriteCase& c : kWrites) {
    SCOPED_TRACE(ADevice + "/" + c.Tag);
    EXPECT_EQ(ATest.Write(ADevice + "/G/" + c.Tag, c.Type, c.Json), "ok Good");
    for (const std::string& line : c.SlaveLines) EXPECT_EQ(ASlave.WaitLine(line), line);
  }
  // A polled register shows the written value once it is read back.
  EXPECT_EQ(ATest.ReadUntil(ADevice + "/G/RW", [](const TUaReadAnswer& r) { return r.Json == "-77"; }).Json, "-77");
  // Input registers and discrete inputs cannot be written: the device refuses, the client gets
  // Bad, and nothing reaches the coil or holding register at the same address.
  for (const auto& [tag, type, json] : {std::tuple{"In0", "UInt16", "7"}, std::tuple{"Di0", "Boolean", "true"}}) {
    SCOPED_TRACE(ADevice + "/" + tag);
    const std::string answer = ATest.Write(ADevice + "/G/" + tag, type, json);
    EXPECT_EQ(answer.rfind("ok Bad", 0), 0u) << answer;
  }
  // A later write went through after them: anything they sent would have come first.
  EXPECT_EQ(ATest.Write(ADevice + "/G/WReg", "UInt16", "4322"), "ok Good");
  EXPECT_EQ(ASlave.WaitLine("write holding 100 4322"), "write holding 100 4322");
  for (const std::string& line : ASlave.Lines()) {
    EXPECT_NE(line.rfind("write holding 0 ", 0), 0u) << line;
    EXPECT_NE(line.rfind("write coil 0 ", 0), 0u) << line;
  }
}

// An exception answer: the tag turns Bad (quality 12 maps to the Bad status) while the device
// stays connected (it answered), and the block's "Modbus Error" shows the code.
void ExpectIllegalAddress(ModbusOpcUaTest& ATest, const std::string& ADevice) {
  SCOPED_TRACE(ADevice);
  EXPECT_EQ(ATest.ReadUntil(ADevice + "/G/Beyond", [](const TUaReadAnswer& r) { return r.Status == "Bad"; }).Status,
            "Bad");
  const TUaReadAnswer error = ATest.ReadUntil(ADevice + "/System/Блоки/Far/Modbus Error",
                                            [](const TUaReadAnswer& r) { return r.Json == "2"; });
  EXPECT_EQ(error.Json, "2") << error.Status;
  EXPECT_EQ(ATest.Read(ADevice + "/System/Connected").Json, "true");
}

TEST_F(ModbusOpcUaTest, TcpAndRtuSlavesReadWrittenAndAnsweringExceptions) {
  TModbusSlaveProcess tcp([] {
    auto args = SlaveImage();
    args.insert(args.begin(), {"--tcp", "0", "--fail-unit", "9=11"});
    return args;
  }());
  test::TSocatPty pty;
  TModbusSlaveProcess rtu([&] {
    auto args = SlaveImage();
    args.insert(args.begin(), {"--rtu", pty.PathB(), "--baud", "19200", "--unit", "5"});
    return args;
  }());
  const std::string body = std::string(kBlocks) + "<tags>" + kTags + "</tags>";
  // Behind a gateway whose target does not answer (code 11).
  const std::string behind =
      "<blocks><block name=\"B\" startreg=\"0\" endreg=\"0\" count=\"1\" cmd=\"3\" enableopc=\"true\" period=\"200\" "
      "trydelay=\"300\"/></blocks><tags><tag group=\"G\" name=\"R\" type=\"18\" addr=\"0\" space=\"2\"/></tags>";
  ASSERT_NO_FATAL_FAILURE(
      StartServer(Config(Port, TcpChannel("Tcp", tcp.Port()) + SerialChannel("Line", pty.PathA()),
                         Device("Plc", "Tcp", 1, body) + Device("Behind", "Tcp", 9, behind) +
                             Device("Meter", "Line", 5, body, " use05cmd=\"false\" use06cmd=\"false\""))));

  ExpectSlaveMatches(*this, "Plc");
  ExpectSlaveMatches(*this, "Meter");
  ExpectWritesReachTheSlave(*this, tcp, "Plc");
  ExpectWritesReachTheSlave(*this, rtu, "Meter");
  EXPECT_NE(Logs().find("Запись значения 4321 в тег Plc.G.WReg, источник OPC UA"), std::string::npos);
  ExpectIllegalAddress(*this, "Plc");
  ExpectIllegalAddress(*this, "Meter");

  // Code 11 is a communication failure (quality 24): Bad as well, and the device counts as
  // not connected.
  EXPECT_EQ(ReadUntil("Behind/G/R", [](const TUaReadAnswer& r) { return r.Status == "Bad"; }).Status, "Bad");
  EXPECT_EQ(ReadUntil("Behind/System/Блоки/B/Modbus Error", [](const TUaReadAnswer& r) { return r.Json == "11"; }).Json,
            "11");
  EXPECT_EQ(ReadUntil("Behind/System/Connected", [](const TUaReadAnswer& r) { return r.Json == "false"; }).Json,
            "false");
}

// Slaves that stop answering turn the tags Bad; once back (same port, same line, new value) the
// tags recover without a restart of the server.
TEST_F(ModbusOpcUaTest, DeadSlavesTurnTagsBadAndRecover) {
  test::TSocatPty pty;
  auto rtuArgs = std::vector<std::string>{"--rtu", pty.PathB(), "--baud", "19200", "--holding", "0=7"};
  auto tcp = std::make_unique<TModbusSlaveProcess>(std::vector<std::string>{"--tcp", "0", "--holding", "0=7"});
  const uint16_t slavePort = tcp->Port();
  auto rtu = std::make_unique<TModbusSlaveProcess>(rtuArgs);
  const std::string body =
      "<blocks><block name=\"R\" startreg=\"0\" endreg=\"0\" count=\"1\" cmd=\"3\" period=\"100\" trydelay=\"300\"/>"
      "</blocks><tags><tag group=\"G\" name=\"R\" type=\"18\" addr=\"0\" space=\"2\"/></tags>";
  ASSERT_NO_FATAL_FAILURE(StartServer(Config(Port, TcpChannel("Tcp", slavePort) + SerialChannel("Line", pty.PathA()),
                                             Device("OverTcp", "Tcp", 1, body) + Device("OverRtu", "Line", 1, body))));
  const char* const devices[] = {"OverTcp", "OverRtu"};
  auto valueIs = [](const char* AValue) {
    return [AValue](const TUaReadAnswer& r) { return r.Status == "Good" && r.Json == AValue; };
  };
  for (const char* device : devices) {
    SCOPED_TRACE(device);
    const TUaReadAnswer read = ReadUntil(std::string(device) + "/G/R", valueIs("7"));
    EXPECT_EQ(read.Status + " " + read.Json, "Good 7");
  }
  tcp->Stop();
  rtu->Stop();
  for (const char* device : devices) {
    SCOPED_TRACE(device);
    const TUaReadAnswer read =
        ReadUntil(std::string(device) + "/G/R", [](const TUaReadAnswer& r) { return r.Status == "Bad"; });
    EXPECT_EQ(read.Status, "Bad");
    EXPECT_EQ(ReadUntil(std::string(device) + "/System/Connected", valueIs("false")).Json, "false");
  }
  tcp = std::make_unique<TModbusSlaveProcess>(
      std::vector<std::string>{"--tcp", std::to_string(slavePort), "--holding", "0=8"});
  rtuArgs.back() = "0=8";
  rtu = std::make_unique<TModbusSlaveProcess>(rtuArgs);
  for (const char* device : devices) {
    SCOPED_TRACE(device);
    const TUaReadAnswer read = ReadUntil(std::string(device) + "/G/R", valueIs("8"), std::chrono::seconds(40));
    EXPECT_EQ(read.Status + " " + read.Json, "Good 8");
  }
}

// The OPC UA bridge (a node child of the server) killed: the loss is logged, the bridge comes
// back, a client connects again, and the devices were polled all along.
TEST_F(ModbusOpcUaTest, KilledBridgeIsRestartedWhilePollingGoesOn) {
  TModbusSlaveProcess tcp({"--tcp", "0", "--holding", "0=5", "--print-reads"});
  const std::string body =
      "<blocks><block name=\"R\" startreg=\"0\" endreg=\"0\" count=\"1\" cmd=\"3\" period=\"100\" trydelay=\"300\"/>"
      "</blocks><tags><tag group=\"G\" name=\"R\" type=\"18\" addr=\"0\" space=\"2\"/></tags>";
  ASSERT_NO_FATAL_FAILURE(StartServer(Config(Port, TcpChannel("Tcp", tcp.Port()), Device("Plc", "Tcp", 1, body))));
  ASSERT_EQ(ReadGood("Plc/G/R").Json, "5");

  const std::vector<pid_t> bridges = ChildNodeProcesses(Server->Pid());
  ASSERT_EQ(bridges.size(), 1u);
  const int64_t killedAt = MonotonicMs();
  ASSERT_EQ(::kill(bridges.front(), SIGKILL), 0);
  EXPECT_TRUE(WaitFor([&] { return Logs().find("the bridge process ended") != std::string::npos; })) << Logs();
  EXPECT_TRUE(WaitFor([&] {
    const auto now = ChildNodeProcesses(Server->Pid());
    return now.size() == 1 && now.front() != bridges.front();
  })) << "a new bridge process";
  ASSERT_EQ(Connect(), "ok");
  EXPECT_EQ(ReadGood("Plc/G/R").Json, "5");
  const int64_t backAt = MonotonicMs();

  // The slave's reads ("read F A N T", T its monotonic clock in ms) all through the time the
  // bridge was away: the block is read every 100 ms, so no gap comes near the bridge's restart
  // (seconds), even on a loaded machine.
  std::vector<int64_t> reads{killedAt};
  for (const std::string& line : tcp.Lines()) {
    std::istringstream fields(line);
    std::string word;
    int function = 0, address = 0, count = 0;
    int64_t at = 0;
    if (fields >> word >> function >> address >> count >> at && word == "read" && at > killedAt && at < backAt)
      reads.push_back(at);
  }
  reads.push_back(backAt);
  int64_t widest = 0;
  for (size_t i = 1; i < reads.size(); ++i) widest = std::max(widest, reads[i] - reads[i - 1]);
  EXPECT_GT(reads.size(), 4u) << "reads while the bridge was away";
  // A loaded machine stalls every thread now and then; a stopped poll would leave a gap as long as
  // the bridge's whole absence.
  const int64_t away = backAt - killedAt;
  EXPECT_LT(widest, std::max<int64_t>(1500, away / 3)) << reads.size() - 2 << " reads in " << away << " ms";
}

// The bridge held up (stopped) while 2000 tags change every 100 ms: the server says once that it
// falls behind; when the bridge runs again with that backlog, a client's write overtakes it,
// reaches the slave and is answered Good within the client's wait, and the catch-up is logged.
TEST_F(ModbusOpcUaTest, WriteOvertakesAnUpdateBacklog) {
  constexpr int Registers = 2000, PerBlock = 125;
  std::vector<std::string> args{"--tcp", "0", "--size", "3000", "--period", "100", "--print-writes"};
  std::string blocks = "<blocks>", tags = "<tags>";
  for (int a = 0; a < Registers; ++a) {
    args.push_back("--ramp");
    args.push_back("input:" + std::to_string(a));
    tags += "<tag group=\"G\" name=\"R" + std::to_string(a) + "\" type=\"18\" addr=\"" + std::to_string(a) +
            "\" space=\"3\"/>";
  }
  for (int first = 0; first < Registers; first += PerBlock)
    blocks += "<block name=\"B" + std::to_string(first) + "\" startreg=\"" + std::to_string(first) + "\" endreg=\"" +
              std::to_string(first + PerBlock - 1) + "\" count=\"" + std::to_string(PerBlock) +
              "\" cmd=\"4\" period=\"100\" trydelay=\"300\"/>";
  blocks += "</blocks>";
  tags += "<tag group=\"G\" name=\"W\" type=\"18\" access=\"2\" addr=\"2500\" space=\"2\"/></tags>";
  TModbusSlaveProcess slave(args);
  ASSERT_NO_FATAL_FAILURE(
      StartServer(Config(Port, TcpChannel("Tcp", slave.Port()), Device("Plc", "Tcp", 1, blocks + tags))));
  ASSERT_EQ(ReadGood("Plc/G/R0").Status, "Good");
  const std::string written = Node("Plc/G/W");

  const std::vector<pid_t> bridges = ChildNodeProcesses(Server->Pid());
  ASSERT_EQ(bridges.size(), 1u);
  ASSERT_EQ(::kill(bridges.front(), SIGSTOP), 0);
  struct TResume {
    pid_t Pid;
    ~TResume() { ::kill(Pid, SIGCONT); }
  } resume{bridges.front()};
  const bool behind = WaitFor([&] { return Logs().find("the bridge falls behind") != std::string::npos; });
  ASSERT_EQ(::kill(bridges.front(), SIGCONT), 0);
  ASSERT_TRUE(behind) << Logs();
  // The backlog the line names is at most one value per served tag (the device's system tags too).
  const std::string logs = Logs();
  const size_t at = logs.find("the bridge falls behind: ");
  const long waiting = std::atol(logs.c_str() + at + std::strlen("the bridge falls behind: "));
  EXPECT_GT(waiting, 0);
  EXPECT_LE(waiting, Registers + 1 + 30);

  EXPECT_EQ(Client.Command("write " + written + " UInt16 4321", 15000), "ok Good");
  EXPECT_EQ(slave.WaitLine("write holding 2500 4321"), "write holding 2500 4321");
  EXPECT_TRUE(WaitFor([&] { return Logs().find("the bridge caught up after") != std::string::npos; })) << Logs();
}

}  // namespace modbus_opcua
}  // namespace zorvu

#endif  // the OPC UA client peer
