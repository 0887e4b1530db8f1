// build/zorvu with a CE303 on a pseudo-terminal and a Gran СС-301 over TCP against their
// simulators; a node-opcua client writes the clock-correction tags: the CE303 "Correct"
// moves the meter's clock by CTIME, the Gran "CorrectCmd" sets the meter's clock after its
// password, and neither password shows in the traffic log.
#include <gtest/gtest.h>

#if __has_include("integration/platform/OpcUaClientPeer.h")

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "Meters2Sim.h"
#include "SimPeer.h"
#include "foundation/Crypter.h"
#include "integration/ZorvuProcess.h"
#include "integration/channels/TcpPeer.h"
#include "integration/platform/OpcUaClientPeer.h"

namespace zorvu {
namespace {

using namespace zorvu::testing;
using sim::TGranMeter;
using sim::TIecMeter;
using sim::TSimPeer;

// Bytes as the traffic log writes them: "35 31 ...".
std::string Hex(const std::string& AText) {
  // Each byte becomes two uppercase hex digits, with one space between bytes and none at the end.
  // For example, the bytes 0x0A and 0xFF give "0A FF". Going through unsigned char stops bytes
  // above 0x7F from turning into wide negative hex.
  std::string text;
  for (unsigned char c : AText) text += fmt::format("{}{:02X}", text.empty() ? "" : " ", c);
  return text;
}

// Owns a temp folder, the Zorvu process and an OPC UA client. SetUp prepares the folders and a
// port. The test calls StartServer once its simulators know their pty path and TCP port, and
// TearDown stops the process.
class Meters2CorrectionTest : public ::testing::Test {
 public:
  // The settings file has to be in Profile/Zorvu before StartServer launches the process, or that
  // run never reads it.
  void SetUp() override {
    Profile = Temp.Path() + "/p";
    Run = Temp.Path() + "/r";
    fs::create_directories(Run);
    fs::create_directories(Profile + "/Zorvu");
    // The traffic goes to the log files too.
    std::ofstream(Profile + "/Zorvu/settings.xml") << "<?xml version=\"1.0\"?>\n<root><updateurl></updateurl>"
                                                      "<waitopcuawrite>-1</waitopcuawrite><savepoll>true</savepoll>"
                                                      "</root>\n";
    // The free port is taken here and used twice later: once as the OPC UA server port in the
    // config and once in the client's connect URL.
    Port = test::FreePort("127.0.0.1");
  }
  // Server stays null when StartServer was never reached. A nonzero exit status after SIGTERM
  // fails the test.
  void TearDown() override {
    if (Server) EXPECT_EQ(Server->Stop(SIGTERM), 0);
  }
  // The CE303 password goes into the config through EncryptPassword, while the test later searches
  // the log for the plain digits. An ASSERT failing in here only returns from this method, so the
  // test goes on and fails at its own checks.
  void StartServer(const std::string& APty, uint16_t AGranPort) {
    const std::string config = Temp.Path() + "/meters2.cfx";
    std::ofstream(config)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"false\"><server port=\"" << Port
        << "\" root=\"Plant\"/></opcua><channels>"
        << "<channel type=\"serial\" name=\"CE303 line\" port=\"" << APty
        << "\" baud=\"9600\" timeout=\"1000\" interval=\"20\"/>"
        << "<channel type=\"ethernet\" name=\"Gran line\" host=\"127.0.0.1\" port=\"" << AGranPort
        << "\" timeout=\"1000\" recperiod=\"500\"/></channels><groups/><devices>"
        << "<device type=\"ce303\" name=\"CE303\" channel=\"CE303 line\" address=\"1\" mode=\"1\" trycount=\"3\" "
        << "trydelay=\"1000\" silenttime=\"5000\" password=\"" << EncryptPassword("518204")
        << "\"><groups><group name=\"G\"/></groups><tags><tag name=\"Ua\" type=\"5\" group=\"G\" access=\"1\" "
        << "period=\"1000\" rperiod=\"1000\" param=\"Параметры сети.Напряжение фаза A\"/></tags></device>"
        << "<device type=\"gran301\" name=\"Gran\" channel=\"Gran line\" id=\"1\" trycount=\"3\" trydelay=\"1000\">"
        << "<groups><group name=\"G\"/></groups><tags><tag name=\"F\" type=\"4\" group=\"G\" access=\"1\" "
        << "period=\"1000\" rperiod=\"1000\" intname=\"Мгновенные значения.Частота\"/></tags></device>"
        << "</devices></root>\n";
    Server = std::make_unique<TZorvuProcess>(Profile, Run, std::vector<std::string>{"-CONFIG:" + config},
                                             std::map<std::string, std::string>{{"INVOCATION_ID", "1"}});
    ASSERT_TRUE(Server->Started());
    // Connecting waits for the server's OPC UA thread line, and the connect itself is retried
    // until it answers "ok". Each step gets up to 120 s, to allow for a slow start.
    ASSERT_TRUE(WaitFor([&] { return ServerLogs(Profile).find("Поток OPC UA успешно запущен") != std::string::npos; },
                        std::chrono::seconds(120)));
    ASSERT_TRUE(Client.Ready());
    const std::string line = "connect {\"url\":\"opc.tcp://127.0.0.1:" + std::to_string(Port) + "\"}";
    ASSERT_TRUE(WaitFor([&] { return Client.Command(line) == "ok"; }, std::chrono::seconds(120)));
  }
  // Parses an answer of the form "ok name=id,name=id" into a map. Any other answer gives an empty
  // map, so the callers' count checks fail without a crash. The split is at the first '=', so "ok
  // A=x=1,B=y" gives A→"x=1" and B→"y". Items with no '=' are dropped, and a repeated name keeps
  // its last id.
  std::map<std::string, std::string> Children(const std::string& AFolder) {
    std::map<std::string, std::string> nodes;
    const std::string answer = Client.Command("browse " + AFolder);
    if (answer.rfind("ok ", 0) != 0) return nodes;
    std::stringstream list(answer.substr(3));
    for (std::string item; std::getline(list, item, ',');) {
      const size_t eq = item.find('=');
      if (eq != std::string::npos) nodes[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return nodes;
  }

  // Members are destroyed in reverse order: the client first, then the server process, and Temp
  // last. This way the folders are still there while the process stops.
  TTempFolder Temp;
  std::string Profile, Run;
  uint16_t Port = 0;
  std::unique_ptr<TZorvuProcess> Server;
  test::TOpcUaClientPeer Client;
};

TEST_F(Meters2CorrectionTest, ClientCorrectionsReachTheMetersWithoutPasswordsInTheLog) {
  auto ce303 = std::make_shared<TIecMeter>("1", "518204");
  ce303->SetClockOffset(-10);  // ten seconds slow
  auto gran = std::make_shared<TGranMeter>(true);
  auto pty = TSimPeer::OnPty(ce303);
  auto tcp = TSimPeer::OnTcp(gran);
  // The simulators have to exist before StartServer, because the config needs the pty path and the
  // TCP port.
  StartServer(pty->Path(), tcp->Port());
  auto logHas = [&](const std::string& AText) {
    return WaitFor([&] { return ServerLogs(Profile).find(AText) != std::string::npos; }, std::chrono::seconds(30));
  };
  ASSERT_TRUE(logHas("Устройство \"CE303\": Есть связь.")) << ServerLogs(Profile);
  ASSERT_TRUE(logHas("Устройство \"Gran\": Есть связь.")) << ServerLogs(Profile);

  auto meterTags = Children("Plant/CE303/System/Time Correction");
  ASSERT_EQ(meterTags.count("Correct"), 1u) << Client.Command("browse Plant/CE303/System");
  ASSERT_EQ(Client.Command("write " + meterTags["Correct"] + " Boolean true"), "ok Good");
  // Waits on the simulator's own record of writes rather than on the log, so a CTIME that the log
  // delays is still seen.
  ASSERT_TRUE(WaitFor([&] { return !ce303->Writes().empty(); }, std::chrono::seconds(30))) << ServerLogs(Profile);
  EXPECT_EQ(ce303->Writes().front().rfind("CTIME(", 0), 0u) << ce303->Writes().front();
  // The offset starts at -10. An absolute value under 10 afterwards shows the command moved the
  // clock; with no correction it would still be 10.
  EXPECT_LT(std::llabs(ce303->ClockOffset()), 10) << "the meter's clock was moved";

  auto granTags = Children("Plant/Gran/System/Time Correction");
  ASSERT_EQ(granTags.count("CorrectCmd"), 1u) << Client.Command("browse Plant/Gran/System");
  // The date tags are written before CorrectCmd. If a name is missing, operator[] yields an empty
  // id, the write answer is not "ok Good", and the ASSERT stops the test.
  ASSERT_EQ(Client.Command("write " + granTags["Year"] + " UInt16 2025"), "ok Good");
  ASSERT_EQ(Client.Command("write " + granTags["Month"] + " Byte 1"), "ok Good");
  ASSERT_EQ(Client.Command("write " + granTags["Day"] + " Byte 5"), "ok Good");
  ASSERT_EQ(Client.Command("write " + granTags["CorrectCmd"] + " Byte 3"), "ok Good");
  ASSERT_TRUE(WaitFor([&] { return !gran->ClockModes().empty(); }, std::chrono::seconds(30))) << ServerLogs(Profile);
  EXPECT_EQ(gran->ClockModes().front(), 2);  // set
  EXPECT_TRUE(gran->PasswordAccepted());
  // The password frame went before the set-time frame.
  int password = -1, clock = -1, n = 0;
  // Keeps the first index of each frame code, and byte 1 is read only when the frame has it. For
  // codes [0x1F, 0x10, 0x10] the result is password 0, clock 1. If no set frame is found, clock
  // stays -1 and the EXPECT_GT fails.
  for (const std::string& r : tcp->Requests()) {
    if (r.size() > 1 && uint8_t(r[1]) == 0x1F && password < 0) password = n;
    if (r.size() > 1 && uint8_t(r[1]) == 0x10 && clock < 0) clock = n;
    ++n;
  }
  EXPECT_GE(password, 0);
  EXPECT_GT(clock, password);
  EXPECT_TRUE(logHas("Установка времени выполнена успешно"));

  // One snapshot of the logs serves every check below.
  const std::string logs = ServerLogs(Profile);
  EXPECT_NE(logs.find(";SEND;"), std::string::npos) << "the traffic is logged";
  // The password frame has to be logged, with its data bytes shown only as asterisks.
  EXPECT_NE(logs.find("01 1F 00 00 ** ** ** ** ** ** ** **"), std::string::npos) << logs;
  // Each secret is searched both as text and as the hex bytes the traffic log writes, so neither
  // form slips past.
  for (const char* secret : {"518204", "73915286"}) {
    EXPECT_EQ(logs.find(Hex(secret)), std::string::npos) << secret;
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace zorvu

#endif  // the OPC UA client peer
