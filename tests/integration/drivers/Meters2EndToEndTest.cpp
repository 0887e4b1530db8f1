// build/zorvu with a CE303 on a pseudo-terminal and a Gran СС-101 and СС-301 over TCP
// against their simulators, seen through a node-opcua client: values arrive Good and an
// error answer Bad; the CE303 "Correct" moves the meter's clock by CTIME, the Gran
// "CorrectCmd" sets the meter's clock after its password, and neither password shows in the
// traffic log; broken answers are logged, and stopped simulators turn the tags Bad and
// "Connected" false until they are back, without a restart of Zorvu.
#include <gtest/gtest.h>

#if __has_include("integration/platform/OpcUaClientPeer.h")

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "Meters2Sim.h"
#include "SimPeer.h"
#include "foundation/Crypter.h"
#include "integration/ZorvuProcess.h"
#include "integration/channels/TcpPeer.h"
#include "integration/platform/OpcUaClientPeer.h"

namespace zorvu {
namespace {

using namespace zorvu::testing;
using sim::TFault;
using sim::TGranMeter;
using sim::TIecMeter;
using sim::TSimPeer;

// Bytes as the traffic log writes them: "35 31 ...".
std::string Meters2Hex(const std::string& AText) {
  std::string text;
  for (unsigned char c : AText) text += fmt::format("{}{:02X}", text.empty() ? "" : " ", c);
  return text;
}

class Meters2EndToEndTest : public ::testing::Test {
 public:
  void SetUp() override {
    Profile = Temp.Path() + "/p";
    Run = Temp.Path() + "/r";
    fs::create_directories(Run);
    fs::create_directories(Profile + "/Zorvu");
    // The traffic goes to the log files too.
    std::ofstream(Profile + "/Zorvu/settings.xml") << "<?xml version=\"1.0\"?>\n<root><updateurl></updateurl>"
                                                      "<waitopcuawrite>-1</waitopcuawrite><savepoll>true</savepoll>"
                                                      "</root>\n";
    Port = test::FreePort("127.0.0.1");
  }
  void TearDown() override {
    if (Server) {
      EXPECT_EQ(Server->Stop(SIGTERM), 0);
    }
  }
  void StartServer(const std::string& APty, uint16_t AGranPort, uint16_t AGran101Port) {
    const std::string config = Temp.Path() + "/meters2.cfx";
    std::ofstream(config)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><opcua idents=\"false\"><server port=\"" << Port
        << "\" root=\"Plant\"/></opcua><channels>"
        << "<channel type=\"serial\" name=\"CE303 line\" port=\"" << APty
        << "\" baud=\"9600\" timeout=\"1000\" interval=\"20\"/>"
        << "<channel type=\"ethernet\" name=\"Gran line\" host=\"127.0.0.1\" port=\"" << AGranPort
        << "\" timeout=\"1000\" recperiod=\"500\"/>"
        << "<channel type=\"ethernet\" name=\"Gran101 line\" host=\"127.0.0.1\" port=\"" << AGran101Port
        << "\" timeout=\"1000\" recperiod=\"500\"/></channels><groups/><devices>"
        << "<device type=\"ce303\" name=\"CE303\" channel=\"CE303 line\" address=\"1\" mode=\"1\" trycount=\"3\" "
        << "trydelay=\"1000\" silenttime=\"5000\" password=\"" << EncryptPassword("518204")
        << "\"><groups><group name=\"G\"/></groups><tags><tag name=\"Ua\" type=\"5\" group=\"G\" access=\"1\" "
        << "period=\"1000\" rperiod=\"1000\" param=\"Параметры сети.Напряжение фаза A\"/>"
        << "<tag name=\"P\" type=\"5\" group=\"G\" access=\"1\" period=\"1000\" rperiod=\"1000\" "
        << "param=\"Параметры сети.Мощность активная потребленная\"/></tags></device>"
        << "<device type=\"gran301\" name=\"Gran\" channel=\"Gran line\" id=\"1\" trycount=\"3\" trydelay=\"1000\">"
        << "<groups><group name=\"G\"/></groups><tags><tag name=\"F\" type=\"4\" group=\"G\" access=\"1\" "
        << "period=\"1000\" rperiod=\"1000\" intname=\"Мгновенные значения.Частота\"/></tags></device>"
        << "<device type=\"gran101\" name=\"Gran101\" channel=\"Gran101 line\" id=\"1\" trycount=\"1\" "
        << "trydelay=\"1000\"><groups><group name=\"G\"/></groups><tags><tag name=\"U\" type=\"4\" group=\"G\" "
        << "access=\"1\" period=\"1000\" rperiod=\"1000\" intname=\"Мгновенные значения.Напряжение\"/></tags>"
        << "</device>"
        << "</devices></root>\n";
    Server = std::make_unique<TZorvuProcess>(Profile, Run, std::vector<std::string>{"-CONFIG:" + config},
                                             std::map<std::string, std::string>{{"INVOCATION_ID", "1"}});
    ASSERT_TRUE(Server->Started());
    ASSERT_TRUE(WaitFor([&] { return ServerLogs(Profile).find("Поток OPC UA успешно запущен") != std::string::npos; },
                        std::chrono::seconds(120)));
    ASSERT_TRUE(Client.Ready());
    ASSERT_TRUE(Client.ConnectTo(Port));
  }
  std::map<std::string, std::string> Children(const std::string& AFolder) { return Client.Children(AFolder); }
  // The status of a node's value ("Good", "Bad", ...) comes to hold.
  bool StatusComes(const std::string& ANode, const std::string& AStatus, const std::string& AValue = {}) {
    return WaitFor([&] {
      const std::string answer = Client.Command("read " + ANode);
      return answer.rfind("ok ", 0) == 0 && answer.find(" " + AStatus + " " + AValue) != std::string::npos;
    });
  }

  TTempFolder Temp;
  std::string Profile, Run;
  uint16_t Port = 0;
  std::unique_ptr<TZorvuProcess> Server;
  test::TOpcUaClientPeer Client;
};

TEST_F(Meters2EndToEndTest, ValuesCorrectionsBrokenAnswersAndStoppedSimulators) {
  auto ce303 = std::make_shared<TIecMeter>("1", "518204");
  ce303->SetClockOffset(-10);  // ten seconds slow
  auto gran = std::make_shared<TGranMeter>(true);
  auto gran101 = std::make_shared<TGranMeter>(false);
  gran101->SetInstant(10, {230.5f});
  auto pty = TSimPeer::OnPty(ce303);
  auto tcp = TSimPeer::OnTcp(gran);
  auto tcp101 = TSimPeer::OnTcp(gran101);
  StartServer(pty->Path(), tcp->Port(), tcp101->Port());
  auto logHas = [&](const std::string& AText) {
    return WaitFor([&] { return ServerLogs(Profile).find(AText) != std::string::npos; }, std::chrono::seconds(30));
  };
  auto times = [&](const std::string& AText) { return ServerLogCount(Profile, AText); };
  auto logGains = [&](const std::string& AText, size_t ABefore) { return ServerLogGains(Profile, AText, ABefore); };
  for (const char* name : {"CE303", "Gran", "Gran101"})
    ASSERT_TRUE(logHas(DeviceOnlineLine(name))) << ServerLogs(Profile);

  auto ce303Tags = Children("Plant/CE303/G");
  auto gran101Tags = Children("Plant/Gran101/G");
  ASSERT_EQ(ce303Tags.count("Ua") + ce303Tags.count("P") + gran101Tags.count("U"), 3u);
  EXPECT_TRUE(StatusComes(ce303Tags["Ua"], "Good", "230.1")) << Client.Command("read " + ce303Tags["Ua"]);
  EXPECT_TRUE(StatusComes(gran101Tags["U"], "Good", "230.5")) << Client.Command("read " + gran101Tags["U"]);
  EXPECT_TRUE(StatusComes(Children("Plant/Gran/G")["F"], "Good"));
  // The simulator knows no POWEP: "(ERR12)".
  EXPECT_TRUE(StatusComes(ce303Tags["P"], "Bad")) << Client.Command("read " + ce303Tags["P"]);
  EXPECT_TRUE(logHas("При чтении параметра \"POWEP\" возникла ошибка \"ERR12\""));

  auto meterTags = Children("Plant/CE303/System/Time Correction");
  ASSERT_EQ(meterTags.count("Correct"), 1u) << Client.Command("browse Plant/CE303/System");
  ASSERT_EQ(Client.Command("write " + meterTags["Correct"] + " Boolean true"), "ok Good");
  ASSERT_TRUE(WaitFor([&] { return !ce303->Writes().empty(); }, std::chrono::seconds(30))) << ServerLogs(Profile);
  EXPECT_EQ(ce303->Writes().front().rfind("CTIME(", 0), 0u) << ce303->Writes().front();
  EXPECT_LT(std::llabs(ce303->ClockOffset()), 10) << "the meter's clock was moved";

  auto granTags = Children("Plant/Gran/System/Time Correction");
  ASSERT_EQ(granTags.count("CorrectCmd"), 1u) << Client.Command("browse Plant/Gran/System");
  ASSERT_EQ(Client.Command("write " + granTags["Year"] + " UInt16 2025"), "ok Good");
  ASSERT_EQ(Client.Command("write " + granTags["Month"] + " Byte 1"), "ok Good");
  ASSERT_EQ(Client.Command("write " + granTags["Day"] + " Byte 5"), "ok Good");
  ASSERT_EQ(Client.Command("write " + granTags["CorrectCmd"] + " Byte 3"), "ok Good");
  ASSERT_TRUE(WaitFor([&] { return !gran->ClockModes().empty(); }, std::chrono::seconds(30))) << ServerLogs(Profile);
  EXPECT_EQ(gran->ClockModes().front(), 2);  // set
  EXPECT_TRUE(gran->PasswordAccepted());
  // The password frame went before the set-time frame.
  int password = -1, clock = -1, n = 0;
  for (const std::string& r : tcp->Requests()) {
    if (r.size() > 1 && uint8_t(r[1]) == 0x1F && password < 0) password = n;
    if (r.size() > 1 && uint8_t(r[1]) == 0x10 && clock < 0) clock = n;
    ++n;
  }
  EXPECT_GE(password, 0);
  EXPECT_GT(clock, password);
  EXPECT_TRUE(logHas("Установка времени выполнена успешно"));

  const std::string logs = ServerLogs(Profile);
  EXPECT_NE(logs.find(";SEND;"), std::string::npos) << "the traffic is logged";
  EXPECT_NE(logs.find("01 1F 00 00 ** ** ** ** ** ** ** **"), std::string::npos) << logs;
  for (const char* secret : {"518204", "73915286"}) {
    EXPECT_EQ(logs.find(Meters2Hex(secret)), std::string::npos) << secret;
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }

  // Broken answers: a clear log line each, and polling goes on. A fault stays until its line
  // is there: an answer that came after the device's timeout (a busy machine) is not read.
  auto brokenAnswersSaid = [&](TSimPeer& APeer, TFault AFault, const std::string& ALine,
                               TSimPeer::TRequestFilter AMeets = {}) {
    APeer.SetFault(AFault, 0, 0, std::move(AMeets));
    const bool said = logHas(ALine);
    APeer.SetFault(TFault::None);
    return said;
  };
  EXPECT_TRUE(brokenAnswersSaid(*tcp, TFault::BadCheck, "Устройство \"Gran\": Несовпадение контрольной суммы"));
  EXPECT_TRUE(brokenAnswersSaid(*tcp, TFault::Foreign,
                                "Устройство \"Gran\": Пришел ответ от устройства с другим номером!"));
  // The CE303's broken answers are those of a read: a spoiled sign-on, password or break answer
  // says other things or nothing, and which of them comes next is down to timing. A read answer
  // is judged by its data (its BCC is not checked): bytes with no data in them.
  EXPECT_TRUE(brokenAnswersSaid(
      *pty, TFault::Junk,
      "Устройство \"CE303\": Некорректные данные в ответе на запрос \"VOLTA\"",
      [](std::string_view ARequest) { return ARequest.find("R1\x02" "VOLTA(") != std::string_view::npos; }));

  // The broken reads may have cost the CE303 its link: the stop below counts from a meter
  // that answers.
  ASSERT_TRUE(DeviceComesOnline(Profile, "CE303"));

  // Stopped simulators: the tags Bad and "Connected" false; back again without a restart.
  auto gran101System = Children("Plant/Gran101/System");
  const std::string back[] = {DeviceOnlineLine("CE303"), DeviceOnlineLine("Gran101")};
  tcp101->Drop();
  pty->Drop();
  // The last link line of each says it does not answer (a busy machine's time-out may have said
  // it just before the drop).
  for (const char* name : {"CE303", "Gran101"}) EXPECT_TRUE(DeviceGoesOffline(Profile, name)) << name;
  EXPECT_TRUE(StatusComes(gran101Tags["U"], "Bad"));
  EXPECT_TRUE(StatusComes(ce303Tags["Ua"], "Bad"));
  EXPECT_TRUE(StatusComes(gran101System["Connected"], "Good", "false"));
  const size_t backBefore[] = {times(back[0]), times(back[1])};
  tcp101->Restore();
  pty->Restore();
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(logGains(back[i], backBefore[i])) << back[i];
  EXPECT_TRUE(StatusComes(gran101Tags["U"], "Good", "230.5"));
  EXPECT_TRUE(StatusComes(ce303Tags["Ua"], "Good", "230.1"));
  EXPECT_TRUE(StatusComes(gran101System["Connected"], "Good", "true"));
}

}  // namespace
}  // namespace zorvu

#endif  // the OPC UA client peer
