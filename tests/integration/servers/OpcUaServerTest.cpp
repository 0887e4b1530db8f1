// build/zorvu serving its tags over OPC UA to a real node-opcua client on loopback:
// the address space, values and types, subscriptions, writes that reach the devices,
// logins, saved identifiers, and the demo configuration.
#include <gtest/gtest.h>

// The node-opcua client peer comes with the OPC UA library; without it there is nothing to
// run these tests against.
#if __has_include("integration/platform/OpcUaClientPeer.h")

#include <cstring>
#include <fstream>
#include <regex>
#include <string>

#include "integration/MosquittoBroker.h"
#include "integration/ZorvuProcess.h"
#include "foundation/Crypter.h"
#include "integration/channels/TcpPeer.h"
#include "integration/platform/OpcUaClientPeer.h"
#include "platform/HostInfo.h"
#include "platform/opcua/OpcUaCertificate.h"

namespace zorvu {
namespace {

using namespace zorvu::testing;

// One tag of every type the server carries, and what an OPC UA client sees of it.
struct TTypeCase {
  const char* Name;
  int Type;
  const char* DataType;
};
const TTypeCase TypeCases[] = {
    {"Bool", 11, "Boolean"},  {"SByte", 16, "SByte"},     {"Byte", 17, "Byte"},         {"Int16", 2, "Int16"},
    {"UInt16", 18, "UInt16"}, {"Int32", 3, "Int32"},      {"UInt32", 19, "UInt32"},     {"Int64", 20, "Int64"},
    {"UInt64", 21, "UInt64"}, {"Float", 4, "Float"},      {"Double", 5, "Double"},      {"Money", 6, "Double"},
    {"Text", 8, "String"},    {"When", 7, "DateTime"},
};

std::string TagsXml(bool AWithIdents) {
  std::string tags;
  int ident = 5001;
  for (const TTypeCase& c : TypeCases) {
    tags += "<tag name=\"" + std::string(c.Name) + "\" type=\"" + std::to_string(c.Type) + "\" group=\"G\"";
    if (AWithIdents) tags += " opcuaident=\"" + std::to_string(ident++) + "\"";
    tags += "/>";
  }
  tags += "<tag name=\"RO\" type=\"3\" group=\"G\" access=\"1\"/>";
  return tags;
}

std::string ConfigXml(uint16_t APort, bool AWithIdents, const std::string& AServerAttributes = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"" +
         std::string(AWithIdents ? "true" : "false") + "\"><server port=\"" + std::to_string(APort) +
         "\" root=\"Завод\"" + AServerAttributes + "><accounts><account login=\"op\" password=\"" + EncryptPassword("secret-1") +
         "\"/></accounts></server></opcua>"
         "<groups/><devices><device type=\"simulation\" name=\"Sim\"><groups><group name=\"G\"/></groups><tags>" +
         TagsXml(AWithIdents) + "</tags></device></devices></root>\n";
}

// "name=nodeId,name=nodeId" of a browse answer, as a map.
std::map<std::string, std::string> Names(const std::string& AAnswer) {
  std::map<std::string, std::string> names;
  if (AAnswer.rfind("ok ", 0) != 0) return names;
  std::stringstream list(AAnswer.substr(3));
  std::string item;
  while (std::getline(list, item, ',')) {
    const size_t eq = item.find('=');
    if (eq != std::string::npos) names[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return names;
}

class OpcUaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Profile = Temp.Path() + "/p";
    Run = Temp.Path() + "/r";
    ConfigPath = Temp.Path() + "/plant.cfx";
    fs::create_directories(Run);
    Port = test::FreePort("127.0.0.1");
    WriteSettings(false);
  }
  // Program settings: no update check; whether OPC UA writes wait for the devices.
  void WriteSettings(bool AWaitWrites) {
    fs::create_directories(Profile + "/Zorvu");
    std::ofstream(Profile + "/Zorvu/settings.xml")
        << "<?xml version=\"1.0\"?>\n<root><updateurl></updateurl><waitopcuawrite>" << (AWaitWrites ? "-1" : "0")
        << "</waitopcuawrite></root>\n";
  }
  // Reads until the value shows (the device answers the write on its own thread).
  bool ReadsBack(test::TOpcUaClientPeer& AClient, const std::string& ANode, const std::string& AExpected) {
    std::string answer;
    const bool seen = WaitFor([&] { return (answer = AClient.Command("read " + ANode)).rfind(AExpected, 0) == 0; },
                              std::chrono::seconds(10));
    if (!seen) ADD_FAILURE() << ANode << ": " << answer << " (expected " << AExpected << ")";
    return seen;
  }
  void StartServer(const std::string& AConfigText, const std::string& AConfigPath = "") {
    const std::string path = AConfigPath.empty() ? ConfigPath : AConfigPath;
    if (!AConfigText.empty()) std::ofstream(path) << AConfigText;
    const size_t before = ServerLogs(Profile).size();
    Server = std::make_unique<TZorvuProcess>(Profile, Run, std::vector<std::string>{"-CONFIG:" + path},
                                             std::map<std::string, std::string>{
                                                 {"INVOCATION_ID", "1"}, {"ZORVU_OPCUA_LISTEN_HOST", "127.0.0.1"},
                                                 // a plant east of UTC: date-times cross zones
                                                 {"TZ", "MSK-3"}});
    ASSERT_TRUE(Server->Started());
    // The library starts its node process first: allow for a loaded machine.
    ASSERT_TRUE(WaitFor([&] {
      return ServerLogs(Profile).find("Поток OPC UA успешно запущен", before) != std::string::npos;
    }, std::chrono::seconds(120))) << ServerLogs(Profile);
  }
  void StopServer() {
    if (Server) {
      EXPECT_EQ(Server->Stop(SIGTERM), 0);
    }
    Server.reset();
  }
  void TearDown() override { StopServer(); }
  // Connects; the endpoint may still be coming up.
  std::string Connect(test::TOpcUaClientPeer& AClient, const std::string& AOptions = "") {
    const std::string line = "connect {\"url\":\"opc.tcp://127.0.0.1:" + std::to_string(Port) + "\"" +
                             (AOptions.empty() ? "" : "," + AOptions) + "}";
    std::string answer;
    // node-opcua takes long to load on a busy machine: allow as long as for the start.
    WaitFor([&] { return (answer = AClient.Command(line)) == "ok" || answer.find("Bad") != std::string::npos; },
            std::chrono::seconds(120));
    return answer;
  }

  // The server's certificate folder under its data folder.
  std::string Pki() const { return Profile + "/Zorvu/PKI/opcua"; }
  // A client key pair of its own (application URI "urn:test:<name>") under the temporary folder.
  TOpcUaCertificateFiles ClientCertificate(const std::string& AName) {
    std::string error;
    const std::string folder = Temp.Path() + "/" + AName;
    EXPECT_TRUE(MakeOpcUaCertificate(folder, "urn:test:" + AName, 2048, error)) << error;
    return OpcUaCertificateFiles(folder);
  }

  TTempFolder Temp;
  std::string Profile, Run, ConfigPath;
  uint16_t Port = 0;
  std::unique_ptr<TZorvuProcess> Server;
};

TEST_F(OpcUaServerTest, AddressSpaceValuesTypesAndWrites) {
  StartServer(ConfigXml(Port, false));
  test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  ASSERT_EQ(Connect(client), "ok");

  EXPECT_EQ(Names(client.Command("browse ")).count("Завод"), 1u) << "the root node's name is a setting";
  const auto devices = Names(client.Command("browse Завод"));
  EXPECT_EQ(devices.count("Sim"), 1u);
  EXPECT_EQ(devices.count("_System"), 1u);
  EXPECT_EQ(Names(client.Command("browse Завод/Sim")).count("G"), 1u);
  const auto tags = Names(client.Command("browse Завод/Sim/G"));
  for (const TTypeCase& c : TypeCases) {
    ASSERT_EQ(tags.count(c.Name), 1u) << c.Name;
    const std::string answer = client.Command("read " + tags.at(c.Name));
    EXPECT_EQ(answer.rfind("ok " + std::string(c.DataType) + " ", 0), 0u) << c.Name << ": " << answer;
  }

  // A write becomes a write task of the simulation device, which keeps the value.
  EXPECT_EQ(client.Command("write " + tags.at("Int32") + " Int32 42"), "ok Good");
  ReadsBack(client, tags.at("Int32"), "ok Int32 Good 42");
  EXPECT_EQ(client.Command("write " + tags.at("Text") + " String \"Привет\""), "ok Good");
  ReadsBack(client, tags.at("Text"), "ok String Good \"Привет\"");
  EXPECT_EQ(client.Command("write " + tags.at("Bool") + " Boolean true"), "ok Good");
  ReadsBack(client, tags.at("Bool"), "ok Boolean Good true");
  // A currency tag is a Double variable that carries its values.
  EXPECT_EQ(client.Command("write " + tags.at("Money") + " Double 12.5"), "ok Good");
  ReadsBack(client, tags.at("Money"), "ok Double Good 12.5");
  // A date-time comes back as the instant it was written (the tag keeps the plant's local time).
  EXPECT_EQ(client.Command("write " + tags.at("When") + " DateTime 1767225600"), "ok Good");
  ReadsBack(client, tags.at("When"), "ok DateTime Good 1767225600");
  const std::string readOnly = client.Command("write " + tags.at("RO") + " Int32 5");
  EXPECT_NE(readOnly.find("BadNotWritable"), std::string::npos) << readOnly;
  // The server's log thread writes the lines after the events.
  EXPECT_TRUE(ServerLogHas(Profile, "Запись значения 42 в тег Sim.G.Int32, источник OPC UA"));
  EXPECT_TRUE(ServerLogHas(Profile, "OPC UA client connected"));
}

TEST_F(OpcUaServerTest, SubscriptionGetsTheValueAtActivationAndEveryChange) {
  StartServer(ConfigXml(Port, false));
  test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  ASSERT_EQ(Connect(client), "ok");
  const auto tags = Names(client.Command("browse Завод/Sim/G"));
  ASSERT_EQ(client.Command("write " + tags.at("Int32") + " Int32 1"), "ok Good");
  ReadsBack(client, tags.at("Int32"), "ok Int32 Good 1");
  ASSERT_EQ(client.Command("disconnect"), "ok");

  // A new session finds the value the tag holds.
  ASSERT_EQ(Connect(client), "ok");
  ASSERT_EQ(client.Command("subscribe " + tags.at("Int32")), "ok");
  EXPECT_EQ(client.Command("changes " + tags.at("Int32") + " 1 10000"), "ok [1]");
  for (int value : {2, 3, 4}) {
    ASSERT_EQ(client.Command("write " + tags.at("Int32") + " Int32 " + std::to_string(value)), "ok Good");
    ReadsBack(client, tags.at("Int32"), "ok Int32 Good " + std::to_string(value));
  }
  EXPECT_EQ(client.Command("changes " + tags.at("Int32") + " 4 10000"), "ok [1,2,3,4]");

  // The system clock is polled: it advances without any client.
  const auto system = Names(client.Command("browse Завод/_System"));
  std::string clockFolder = system.count("_System") ? "Завод/_System/_System" : "Завод/_System";
  const auto clock = Names(client.Command("browse " + clockFolder));
  ASSERT_EQ(clock.count("Second"), 1u) << clockFolder;
  ASSERT_EQ(client.Command("subscribe " + clock.at("Second")), "ok");
  EXPECT_EQ(client.Command("changes " + clock.at("Second") + " 3 10000").rfind("ok [", 0), 0u);
}

// With "waitopcuawrite" on a write answers once the device has: Good for a written tag,
// Bad for one the device could not take; a read-only tag is refused.
TEST_F(OpcUaServerTest, WaitedWritesAnswerWithTheDevicesResult) {
  WriteSettings(true);
  StartServer(ConfigXml(Port, false));
  test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  ASSERT_EQ(Connect(client), "ok");
  const auto tags = Names(client.Command("browse Завод/Sim/G"));
  EXPECT_EQ(client.Command("write " + tags.at("Int16") + " Int16 -7"), "ok Good");
  // The device's update of the written value came before the answer and stays shown.
  ReadsBack(client, tags.at("Int16"), "ok Int16 Good -7");
  EXPECT_NE(client.Command("write " + tags.at("RO") + " Int32 5").find("BadNotWritable"), std::string::npos);
  EXPECT_NE(client.Command("write " + tags.at("Int16") + " String \"x\"").find("Bad"), std::string::npos)
      << "a value of another type";
  EXPECT_TRUE(WaitFor([&] {
    return ServerLogs(Profile).find("Запись значения -7 в тег Sim.G.Int16, источник OPC UA") != std::string::npos;
  }));
}

TEST_F(OpcUaServerTest, UserNameLoginAndSecurePolicy) {
  StartServer(ConfigXml(Port, false, " acceptall=\"true\""));
  test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  EXPECT_EQ(Connect(client, R"("user":"username","name":"op","password":"secret-1")"), "ok");
  EXPECT_NE(Connect(client, R"("user":"username","name":"op","password":"wrong")"), "ok");
  EXPECT_NE(Connect(client, R"("user":"username","name":"testuser","password":"bluecabinets")"), "ok")
      << "the configuration's accounts replace the default one";
  EXPECT_EQ(Connect(client, R"("policy":"Basic256Sha256","mode":"SignAndEncrypt")"), "ok")
      << "any client certificate is accepted when the settings say so";
  const auto tags = Names(client.Command("browse Завод/Sim/G"));
  EXPECT_EQ(tags.count("Int32"), 1u);
}

// The logins the settings allow, through the binary: anonymous off, user name, and a user
// certificate trusted through the settings' certificate folder ("certpath").
TEST_F(OpcUaServerTest, LoginsFollowTheSettings) {
  const TOpcUaCertificateFiles user = ClientCertificate("user");
  const TOpcUaCertificateFiles stranger = ClientCertificate("stranger");
  const std::string trusted = Temp.Path() + "/trusted-users";
  fs::create_directories(trusted);
  fs::copy_file(user.Certificate, trusted + "/user.pem");
  StartServer(ConfigXml(Port, false, " anonimus=\"false\" certpath=\"" + trusted + "\""));
  test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  // The endpoint may still be coming up: the first login waits for it.
  ASSERT_EQ(Connect(client, R"("user":"username","name":"op","password":"secret-1")"), "ok");
  const auto certificate = [](const TOpcUaCertificateFiles& AFiles) {
    return R"("user":"certificate","userCert":")" + AFiles.Certificate + R"(","userKey":")" + AFiles.PrivateKey + "\"";
  };
  struct TCase {
    std::string Login;
    bool Accepted;
  } cases[] = {
      {"", false},  // anonymous is off
      {R"("user":"username","name":"op","password":"wrong")", false},
      {certificate(user), true},
      {certificate(stranger), false},
      {R"("user":"username","name":"op","password":"secret-1")", true},
  };
  const std::string url = "\"url\":\"opc.tcp://127.0.0.1:" + std::to_string(Port) + "\"";
  for (const TCase& c : cases) {
    const std::string answer = client.Command("connect {" + url + (c.Login.empty() ? "" : "," + c.Login) + "}");
    EXPECT_EQ(answer == "ok", c.Accepted) << c.Login << " -> " << answer;
    if (answer == "ok") {
      EXPECT_EQ(Names(client.Command("browse Завод/Sim/G")).count("Int32"), 1u) << c.Login;
    }
    client.Command("disconnect");
  }
  EXPECT_EQ(ServerLogs(Profile).find("secret-1"), std::string::npos) << "passwords never reach the log";
}

// Security policies None and Basic256Sha256 (Sign, SignAndEncrypt) without "acceptall": an
// unknown client certificate is refused and kept in "untrusted/certs"; moved to
// "trusted/certs" it is accepted while the server runs.
TEST_F(OpcUaServerTest, SecuredChannelsTrustOnlyTrustedClientCertificates) {
  StartServer(ConfigXml(Port, false));
  test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  ASSERT_EQ(Connect(client), "ok") << "policy None";
  const auto tags = Names(client.Command("browse Завод/Sim/G"));
  ASSERT_EQ(client.Command("write " + tags.at("Int32") + " Int32 77"), "ok Good");
  ReadsBack(client, tags.at("Int32"), "ok Int32 Good 77");
  ASSERT_EQ(client.Command("disconnect"), "ok");

  const TOpcUaCertificateFiles own = ClientCertificate("client");
  const auto secured = [&](const std::string& AMode) {
    return "connect {\"url\":\"opc.tcp://127.0.0.1:" + std::to_string(Port) +
           "\",\"policy\":\"Basic256Sha256\",\"mode\":\"" + AMode + "\",\"appCert\":\"" + own.Certificate +
           "\",\"appKey\":\"" + own.PrivateKey + "\",\"appUri\":\"urn:test:client\",\"pki\":\"" + Temp.Path() +
           "/client-pki\"}";
  };
  EXPECT_NE(client.Command(secured("Sign")), "ok") << "an unknown client certificate";
  const std::string untrusted = Pki() + "/untrusted/certs";
  std::vector<fs::path> rejected;
  ASSERT_TRUE(WaitFor([&] {
    rejected.clear();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(untrusted, ec)) rejected.push_back(entry.path());
    return !rejected.empty();
  }, std::chrono::seconds(10)));
  ASSERT_EQ(rejected.size(), 1u);
  fs::rename(rejected[0], Pki() + "/trusted/certs/" + rejected[0].filename().string());
  for (const char* mode : {"Sign", "SignAndEncrypt"}) {
    ASSERT_EQ(client.Command(secured(mode)), "ok") << mode;
    const std::string answer = client.Command("read " + tags.at("Int32"));
    EXPECT_EQ(answer.rfind("ok Int32 Good 77", 0), 0u) << mode << ": " << answer;
    ASSERT_EQ(client.Command("disconnect"), "ok");
  }
}

TEST_F(OpcUaServerTest, SavedIdentifiersStayAcrossARestart) {
  StartServer(ConfigXml(Port, true));
  std::map<std::string, std::string> first;
  {
    test::TOpcUaClientPeer client;
    ASSERT_TRUE(client.Ready());
    ASSERT_EQ(Connect(client), "ok");
    first = Names(client.Command("browse Завод/Sim/G"));
  }
  StopServer();
  ASSERT_EQ(first.count("Bool"), 1u);
  EXPECT_NE(first.at("Bool").find("i=5001"), std::string::npos) << first.at("Bool");
  EXPECT_NE(first.at("Int32").find("i=5006"), std::string::npos) << first.at("Int32");

  StartServer("");
  test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  ASSERT_EQ(Connect(client), "ok");
  EXPECT_EQ(Names(client.Command("browse Завод/Sim/G")), first);
}

// The demo configuration serves OPC UA with the default settings (port 4840); here the
// same settings with the port moved to a free one.
TEST_F(OpcUaServerTest, DemoConfigurationServesTheSystemClockAndTheSimulationTags) {
  std::string demo = ReadTextFile(std::string(ZORVU_SOURCE_DIR) + "/examples/demo.cfx");
  const std::string section = "<opcua idents=\"false\"/>";
  const size_t at = demo.find(section);
  ASSERT_NE(at, std::string::npos) << "the demo keeps the default OPC UA settings";
  demo.replace(at, section.size(),
               "<opcua idents=\"false\"><server port=\"" + std::to_string(Port) + "\"/></opcua>");
  StartServer(demo);
  test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  ASSERT_EQ(Connect(client), "ok");
  const auto devices = Names(client.Command("browse Configuration"));
  ASSERT_EQ(devices.count("_System"), 1u);
  const auto system = Names(client.Command("browse Configuration/_System"));
  const std::string clockFolder = system.count("_System") ? "Configuration/_System/_System" : "Configuration/_System";
  const auto clock = Names(client.Command("browse " + clockFolder));
  ASSERT_EQ(clock.count("Second"), 1u);
  ASSERT_EQ(client.Command("subscribe " + clock.at("Second")), "ok");
  EXPECT_EQ(client.Command("changes " + clock.at("Second") + " 3 10000").rfind("ok [", 0), 0u) << "the clock advances";

  const auto values = Names(client.Command("browse Configuration/Sim/Values"));
  ASSERT_EQ(values.count("Count"), 1u);
  EXPECT_EQ(client.Command("write " + values.at("Count") + " Int32 17"), "ok Good");
  ReadsBack(client, values.at("Count"), "ok Int32 Good 17");
}

// The equipment example's host device on this machine: its values reach OPC UA clients and
// go out over MQTT, and they are this machine's.
TEST_F(OpcUaServerTest, EquipmentExampleServesTheHostDeviceOverOpcUaAndMqtt) {
  TMosquittoBroker mosquitto;
  ASSERT_TRUE(mosquitto.Start());
  TMqttTestClient observer(mosquitto.Port());
  ASSERT_TRUE(observer.Subscribe("host/#"));
  std::string example = ReadTextFile(std::string(ZORVU_SOURCE_DIR) + "/examples/equipment.cfx");
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"<opcua idents=\"false\"/>",
                                     "<opcua idents=\"false\"><server port=\"" + std::to_string(Port) + "\"/></opcua>"},
                                 {"port=\"1883\"", "port=\"" + std::to_string(mosquitto.Port()) + "\""}}) {
    const size_t at = example.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    example.replace(at, from.size(), to);
  }
  StartServer(example);
  const uint32_t cores = THostInfo().CPUCount();
  ASSERT_GT(cores, 0u);

  test::TOpcUaClientPeer client;
  ASSERT_TRUE(client.Ready());
  ASSERT_EQ(Connect(client), "ok");
  const auto cpu = Names(client.Command("browse Configuration/Host/CPU"));
  ASSERT_EQ(cpu.count("CPUCount"), 1u);
  ReadsBack(client, cpu.at("CPUCount"), "ok UInt32 Good " + std::to_string(cores));
  const auto memory = Names(client.Command("browse Configuration/Host/Memory"));
  ASSERT_EQ(memory.count("TotalMemoryMB"), 1u);
  const std::string total = client.Command("read " + memory.at("TotalMemoryMB"));
  ASSERT_EQ(total.rfind("ok UInt64 Good ", 0), 0u) << total;
  EXPECT_EQ(std::stoull(total.substr(15)), THostInfo().TotalMemory() >> 20);

  auto published = observer.WaitMessage("host/cores/out", std::chrono::seconds(30));
  ASSERT_TRUE(published) << ServerLogs(Profile);
  ASSERT_EQ(published->Payload.size(), 4u);
  uint32_t value = 0;
  std::memcpy(&value, published->Payload.data(), 4);
  EXPECT_EQ(value, cores);
  auto load = observer.WaitMessage("host/load/out", std::chrono::seconds(30));
  ASSERT_TRUE(load) << ServerLogs(Profile);
  ASSERT_FALSE(load->Payload.empty());
  EXPECT_LE(std::stoi(load->Payload), 100);
}

}  // namespace
}  // namespace zorvu

#endif  // the OPC UA client peer
