// Two build/zorvu processes: B polls the libmodbus slave and serves the tags over OPC UA; A reads
// B's nodes through an OPC UA client device and serves them again. Seen from outside through A's
// OPC UA server (node-opcua client) and the slave: values and statuses of every type, writes down
// to the slave, a refused write, and B killed and started again while A keeps running. Then A's
// client half against a B that serves every security policy and login kind and trusts only the
// certificates moved into its store.
#include <gtest/gtest.h>
#if __has_include("integration/platform/OpcUaClientPeer.h")
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "clients/OpcUaClientSide.h"
#include "foundation/Crypter.h"
#include "integration/ZorvuProcess.h"
#include "integration/channels/TcpPeer.h"
#include "integration/platform/OpcUaClientPeer.h"
#include "platform/opcua/OpcUaCertificate.h"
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
         tags +
         "</tags></device>"
         // A simulated tag no simulation drives keeps the Uncertain quality of its start.
         "<device type=\"simulation\" name=\"Sim\"><groups><group name=\"G\"/></groups><tags><tag name=\"Held\" "
         "type=\"3\" group=\"G\" opcuaident=\"240\"/></tags></device></devices></root>\n";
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
  tags += "<tag group=\"V\" name=\"Held\" type=\"3\" access=\"1\" identtype=\"0\" ident=\"240\" namespace=\"1\" "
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
  size_t CountOf(const std::string& AText) const { return ServerLogCount(Profile, AText); }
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
  // B's Uncertain (quality 64) reaches A as 64, which A serves as Uncertain again.
  const TUaReadAnswer held = ReadUntil("Mirror/V", "Held", [](const TUaReadAnswer& r) { return StatusIs(r, "Uncertain"); });
  EXPECT_TRUE(StatusIs(held, "Uncertain")) << held.Status << " " << held.Json;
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
  // The endpoint opens a moment after the thread's line. From then on A needs its next attempt
  // only: the one under way may still have met the closed port. Attempts are counted, not
  // timed, so a busy machine does not matter.
  ASSERT_TRUE(WaitFor([&] { return test::ConnectTo("127.0.0.1", bPort).Valid(); }));
  const std::string failedAttempt = "cannot connect to opc.tcp://127.0.0.1:" + std::to_string(bPort);
  const size_t failedBefore = a.CountOf(failedAttempt);
  EXPECT_GT(failedBefore, 0u) << "A logs its attempts while B is away";
  EXPECT_EQ(ReadUntil("Mirror/V", "U16", [](const TUaReadAnswer& r) { return StatusIs(r, "Good"); }).Json, "1234");
  EXPECT_LE(a.CountOf(failedAttempt), failedBefore + 1) << ServerLogs(a.Profile);
  EXPECT_EQ(ReadUntil("Mirror/V", "RW", [](const TUaReadAnswer& r) { return StatusIs(r, "Good"); }).Json, "4322");
  EXPECT_EQ(ReadUntil("Mirror/System", "Connected", [](const TUaReadAnswer& r) { return r.Json == "true"; }).Json, "true");
  EXPECT_EQ(a.Process->Pid(), aPid);
  EXPECT_EQ(::kill(aPid, 0), 0);

  EXPECT_EQ(a.Process->Stop(SIGTERM), 0);
  EXPECT_EQ(b.Process->Stop(SIGTERM), 0);
}

// ---------------------------------------------------------------- security against B

// B serves every policy but Basic128Rsa15, anonymous, user-name and certificate logins, and
// trusts no certificate it does not know. A's client half runs in the test, with a PKI
// folder of its own; its log lines are those A writes under "CLEVENTS".
std::string SecureBConfig(uint16_t APort) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"true\"><server port=\"" +
         std::to_string(APort) +
         "\" root=\"B\" anonimus=\"true\" password=\"true\" certificate=\"true\" policynone=\"true\" "
         "policyb128r15=\"false\" policyb256=\"true\" policyb256s256=\"true\" policya126s256aep=\"true\" "
         "policya256s256pss=\"true\" acceptall=\"false\"><accounts><account login=\"operator\" password=\"" +
         EncryptPassword("secret") +
         "\"/></accounts></server></opcua><groups/><devices><device type=\"simulation\" name=\"Sim\"><groups><group "
         "name=\"G\"/></groups><tags><tag name=\"V\" type=\"3\" group=\"G\" opcuaident=\"300\"/></tags></device>"
         "</devices></root>\n";
}

// What the client half reported: its log lines.
struct TClientSeen {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Logs;

  void Add(const std::string& AText) {
    std::lock_guard<std::mutex> lock(Lock);
    Logs.push_back(AText);
    Changed.notify_all();
  }
  // Waits for a line holding both texts.
  bool WaitLog(const std::string& AText, const std::string& AAlso) {
    std::unique_lock<std::mutex> lock(Lock);
    return Changed.wait_for(lock, std::chrono::seconds(120), [&] {
      for (const auto& line : Logs)
        if (line.find(AText) != std::string::npos && line.find(AAlso) != std::string::npos) return true;
      return false;
    });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(Lock);
    Logs.clear();
  }
  // What a failed test saw.
  ~TClientSeen() {
    if (::testing::Test::HasFailure())
      for (const auto& line : Logs) std::printf("A: %s\n", line.c_str());
  }
};

// The files of a certificate store folder ("<pki>/trusted/certs" ...).
std::vector<fs::path> FilesIn(const std::string& AFolder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(AFolder, ec)) files.push_back(entry.path());
  return files;
}

void MoveAll(const std::string& AFrom, const std::string& ATo) {
  fs::create_directories(ATo);
  for (const fs::path& file : FilesIn(AFrom)) fs::rename(file, fs::path(ATo) / file.filename());
}

TEST_F(OpcUaClientEndToEndTest, PoliciesModesLoginsAndCertificatesAgainstB) {
  const uint16_t bPort = test::FreePort("127.0.0.1");
  TZorvuInstance b(Temp.Path() + "/b", SecureBConfig(bPort));
  ASSERT_TRUE(b.Start()) << ServerLogs(b.Profile);
  const std::string bPki = b.Profile + "/Zorvu/PKI/opcua";
  const std::string aPki = Temp.Path() + "/a-pki";

  TClientSeen seen;
  TOpcUaClientSide side;
  side.SetPKIFolder(aPki);
  side.SetOnLogEvent([&seen](const std::string& AText) { seen.Add(AText); });
  auto params = [&](const std::string& AName, uint32_t APolicy, uint8_t AMode, uint8_t AToken,
                    const std::string& AUser = "", const std::string& APassword = "") {
    TUaClientParams p;
    p.EndpointUrl = "opc.tcp://127.0.0.1:" + std::to_string(bPort);
    p.ConnectionName = AName;
    p.SessionName = AName;
    p.ReinitPeriod = 500;
    p.Timeout = 10000;
    p.CheckPeriod = 1000;
    p.SecurityPolicy = APolicy;
    p.SecurityMode = AMode;
    p.UserToken = AToken;
    p.UserName = AUser;
    p.Password = APassword;
    if (AToken == 2) {
      // A's own application certificate as the login certificate: B trusts it below.
      const TOpcUaCertificateFiles own = OpcUaCertificateFiles(aPki);
      p.CertificateFile = own.Certificate;
      p.PrivateKeyFile = own.PrivateKey;
    }
    return p;
  };
  auto connected = [&side](uint64_t AClient) {
    return WaitFor([&] { return side.GetConnectedState(AClient); }, std::chrono::seconds(120));
  };

  // A does not know B's certificate: it keeps it in its "untrusted/certs" and retries.
  const uint64_t first = side.AddOPCUAClient(params("First", OPCUA_POLICY_BASIC256SHA256, 2, 0));
  side.StartOPCUAClients();
  ASSERT_TRUE(seen.WaitLog("First: cannot connect", "not trusted")) << "A meets B's certificate";
  ASSERT_TRUE(WaitFor([&] { return !FilesIn(aPki + "/untrusted/certs").empty(); }));
  MoveAll(aPki + "/untrusted/certs", aPki + "/trusted/certs");
  // Now B refuses A's certificate: it lands in B's "untrusted/certs", and A logs the refusal.
  ASSERT_TRUE(WaitFor([&] { return !FilesIn(bPki + "/untrusted/certs").empty(); }, std::chrono::seconds(120)))
      << ServerLogs(b.Profile);
  ASSERT_TRUE(seen.WaitLog("First: cannot connect", "rejected by server"));
  EXPECT_FALSE(side.GetConnectedState(first));
  MoveAll(bPki + "/untrusted/certs", bPki + "/trusted/certs");
  ASSERT_TRUE(connected(first)) << "B trusts A once its certificate is moved";
  side.StopOPCUAClients();
  seen.Clear();

  struct TCase {
    const char* Name;
    uint32_t Policy;
    uint8_t Mode;
    uint8_t Token;
    const char* User;
    const char* Password;
    const char* Refusal;  // what A logs when B refuses it; nullptr: it connects
  };
  const TCase cases[] = {
      {"None", OPCUA_POLICY_NONE, 0, 0, "", "", nullptr},
      {"B256Sign", OPCUA_POLICY_BASIC256, 1, 0, "", "", nullptr},
      {"B256Encrypt", OPCUA_POLICY_BASIC256, 2, 1, "operator", "secret", nullptr},
      {"B256S256Sign", OPCUA_POLICY_BASIC256SHA256, 1, 2, "", "", nullptr},
      {"B256S256Encrypt", OPCUA_POLICY_BASIC256SHA256, 2, 0, "", "", nullptr},
      {"A128Sign", OPCUA_POLICY_AES128SHA256RSAOAEP, 1, 1, "operator", "secret", nullptr},
      {"A128Encrypt", OPCUA_POLICY_AES128SHA256RSAOAEP, 2, 2, "", "", nullptr},
      {"A256Sign", OPCUA_POLICY_AES256SHA256RSAPSS, 1, 0, "", "", nullptr},
      {"A256Encrypt", OPCUA_POLICY_AES256SHA256RSAPSS, 2, 1, "operator", "secret", nullptr},
      {"WrongPassword", OPCUA_POLICY_BASIC256SHA256, 2, 1, "operator", "wrong", "BadUserAccessDenied"},
      {"WrongUser", OPCUA_POLICY_BASIC256SHA256, 2, 1, "intruder", "secret", "BadUserAccessDenied"},
      {"B128R15", OPCUA_POLICY_BASIC128RSA15, 1, 0, "", "", "PKCS#1 v1.5"},
      {"Issued", OPCUA_POLICY_NONE, 0, 3, "", "", "issued-token"},
  };
  std::vector<uint64_t> handles;
  for (const TCase& c : cases)
    handles.push_back(side.AddOPCUAClient(params(c.Name, c.Policy, c.Mode, c.Token, c.User, c.Password)));
  side.StartOPCUAClients();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    if (!c.Refusal) {
      EXPECT_TRUE(connected(handles[i])) << c.Name;
    } else {
      EXPECT_TRUE(seen.WaitLog(std::string(c.Name) + ": cannot connect", c.Refusal)) << c.Name;
      EXPECT_FALSE(side.GetConnectedState(handles[i])) << c.Name;
    }
  }
  side.StopOPCUAClients();
  {
    std::lock_guard<std::mutex> lock(seen.Lock);
    for (const auto& line : seen.Logs) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
  EXPECT_EQ(ServerLogs(b.Profile).find("secret"), std::string::npos);
  EXPECT_EQ(b.Process->Stop(SIGTERM), 0);
}

}  // namespace ua_end_to_end
}  // namespace zorvu
#endif
