// DCON modules and the IVTM-7M end to end: build/zorvu polls them over serial lines made
// of socat pseudo-terminal pairs, and the test plays the instruments on the far end with
// frames written from their protocols' rules (command text, byte-sum checksum as two
// upper-case hex digits, CR).
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/integration/ZorvuProcess.h"
#include "tests/integration/platform/SocatPty.h"

namespace {

using namespace zorvu::testing;
using zorvu::test::TPtyPeer;
using zorvu::test::TSocatPty;

std::string Frame(const std::string& AText) {
  unsigned sum = 0;
  for (unsigned char c : AText) sum += c;
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
  return AText + digits + "\r";
}

// An instrument on the far end of a line: each request (bytes up to CR) is answered with
// what the script returns for it (nothing = silence). Requests are recorded.
class TInstrument {
 public:
  using TScript = std::function<std::string(const std::string&)>;
  TInstrument(const std::string& APath, TScript AScript)
      : FPeer(APath), FScript(std::move(AScript)), FThread([this] { Run(); }) {}
  ~TInstrument() {
    FStop = true;
    FThread.join();
  }
  void SetScript(TScript AScript) {
    std::lock_guard<std::mutex> lock(FLock);
    FScript = std::move(AScript);
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(FLock);
    return FRequests;
  }
  size_t Count() { return Requests().size(); }

 private:
  void Run() {
    std::string pending;
    while (!FStop) {
      pollfd p{FPeer.Fd(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(FPeer.Fd(), buffer, sizeof buffer);
      if (n <= 0) continue;
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find('\r')) != std::string::npos) {
        const std::string request = pending.substr(0, end + 1);
        pending.erase(0, end + 1);
        std::string reply;
        {
          std::lock_guard<std::mutex> lock(FLock);
          FRequests.push_back(request);
          reply = FScript(request);
        }
        if (!reply.empty()) FPeer.Write(reply);
      }
    }
  }

  TPtyPeer FPeer;
  std::mutex FLock;
  TScript FScript;
  std::vector<std::string> FRequests;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

class DconLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Profile = Temp.Path() + "/p";
    Run = Temp.Path() + "/r";
    fs::create_directories(Run);
  }
  static std::string Channel(const std::string& AName, const std::string& APort) {
    return "<channel type=\"serial\" name=\"" + AName + "\" port=\"" + APort +
           "\" baud=\"9600\" timeout=\"300\" interval=\"20\"/>";
  }
  void StartServer(const std::string& AChannels, const std::string& ADevices) {
    const std::string config = Temp.Path() + "/plant.cfx";
    std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><channels>" << AChannels
                          << "</channels><groups/><devices>" << ADevices << "</devices></root>\n";
    Server = std::make_unique<TZorvuProcess>(Profile, Run, std::vector<std::string>{"-CONFIG:" + config},
                                             std::map<std::string, std::string>{{"INVOCATION_ID", "1"}});
    ASSERT_TRUE(Server->Started());
  }
  bool LogHas(const std::string& AText, size_t AFrom = 0) {
    return WaitFor([&] { return ServerLogs(Profile).find(AText, AFrom) != std::string::npos; });
  }
  void TearDown() override {
    if (Server) {
      EXPECT_EQ(Server->Stop(SIGTERM), 0);
    }
  }

  TTempFolder Temp;
  std::string Profile, Run;
  std::unique_ptr<TZorvuProcess> Server;
};

// An I-7017 read in engineering units; then a checksum error and a module that falls
// silent, each reported by the device.
TEST_F(DconLineTest, I7017IsPolledAndItsFailuresReported) {
  TSocatPty line;
  TInstrument module(line.PathB(), [](const std::string& ARequest) {
    return ARequest == "#0184\r" ? Frame(">+01.234-00.567") : std::string();
  });
  StartServer(Channel("Линия", line.PathA()),
              "<device type=\"i7017\" name=\"AI\" channel=\"Линия\" id=\"1\">"
              "<blocks><block period=\"200\" trycount=\"1\" trydelay=\"0\"/></blocks><tags/></device>");
  ASSERT_TRUE(LogHas("Устройство \"AI\": Есть связь.")) << ServerLogs(Profile);
  EXPECT_EQ(module.Requests().front(), "#0184\r");

  module.SetScript([](const std::string&) { return std::string(">+01.234-00.567EF\r"); });
  ASSERT_TRUE(LogHas("Устройство \"AI\": Несовпадение контрольной суммы!."));
  ASSERT_TRUE(LogHas("Устройство \"AI\": Не отвечает."));

  module.SetScript([](const std::string&) { return Frame(">+02.000"); });
  const size_t from = ServerLogs(Profile).find("Не отвечает");
  ASSERT_TRUE(LogHas("Устройство \"AI\": Есть связь.", from));
  module.SetScript([](const std::string&) { return std::string(); });
  ASSERT_TRUE(LogHas("Устройство \"AI\": Не отвечает.", ServerLogs(Profile).find("Есть связь", from)));
}

// Modules share their line: one that stops answering fails alone ("not connected") and
// polling stays on the main line. Garbled replies are a failure of the line itself: with
// switching on, polling moves to the reserve line, where the module answers.
TEST_F(DconLineTest, GarbledMainLineMovesPollingToTheReserveLineASilentModuleDoesNot) {
  TSocatPty mainLine, reserveLine;
  enum TMain { Answers, Silent, Garbled };
  std::atomic<int> mainState{Answers};
  const std::string read = Frame("$056"), reply = Frame("!3FFF00");
  TInstrument main(mainLine.PathB(), [&](const std::string& ARequest) {
    if (ARequest != read || mainState == Silent) return std::string();
    return mainState == Answers ? reply : std::string("!3FFF00FF\r");
  });
  TInstrument reserve(reserveLine.PathB(), [&](const std::string& ARequest) {
    return ARequest == read ? reply : std::string();
  });
  StartServer(Channel("Основная", mainLine.PathA()) + Channel("Резервная", reserveLine.PathA()),
              "<device type=\"i7041\" name=\"DI\" channel=\"Основная\" rchannel=\"Резервная\" chswitch=\"1\" "
              "id=\"5\" moduletype=\"2\"><blocks><block period=\"200\" trycount=\"1\" trydelay=\"0\"/>"
              "<block enable=\"false\"/><block enable=\"false\"/><block enable=\"false\"/><block enable=\"false\"/>"
              "<block enable=\"false\"/><block enable=\"false\"/><block enable=\"false\"/><block enable=\"false\"/>"
              "</blocks><tags/></device>");
  ASSERT_TRUE(LogHas("Устройство \"DI\": Есть связь.")) << ServerLogs(Profile);
  // The reserve line was tested once at start and answered.
  ASSERT_TRUE(WaitFor([&] { return reserve.Count() >= 1; }));
  EXPECT_EQ(reserve.Requests().front(), read);

  mainState = Silent;
  ASSERT_TRUE(LogHas("Устройство \"DI\": Не отвечает.")) << ServerLogs(Profile);
  const size_t silent = main.Count();
  ASSERT_TRUE(WaitFor([&] { return main.Count() >= silent + 4; }));  // still asked on the main line
  EXPECT_EQ(ServerLogs(Profile).find("Смена канала связи"), std::string::npos);

  const size_t before = reserve.Count();
  mainState = Garbled;
  ASSERT_TRUE(LogHas("Устройство \"DI\": Смена канала связи.")) << ServerLogs(Profile);
  ASSERT_TRUE(WaitFor([&] { return reserve.Count() >= before + 3; }));
  for (const std::string& request : reserve.Requests()) EXPECT_EQ(request, read);
  for (const std::string& request : main.Requests()) EXPECT_EQ(request, read);
}

// The IVTM-7M: its register-read request, a full reply, then silence.
TEST_F(DconLineTest, Ivtm7mIsPolled) {
  TSocatPty line;
  TInstrument meter(line.PathB(), [](const std::string& ARequest) {
    return ARequest == "$0001RR000010AA\r" ? Frame("!0001RR0000C8410000B442CDCC4C41F6020000") : std::string();
  });
  StartServer(Channel("Линия", line.PathA()),
              "<device type=\"ivtm7m\" name=\"Климат\" channel=\"Линия\" id=\"1\">"
              "<blocks><block period=\"200\" trycount=\"1\" trydelay=\"0\"/></blocks><tags/></device>");
  ASSERT_TRUE(LogHas("Устройство \"Климат\": Есть связь.")) << ServerLogs(Profile);
  EXPECT_EQ(meter.Requests().front(), "$0001RR000010AA\r");
  meter.SetScript([](const std::string&) { return Frame("?0001"); });
  ASSERT_TRUE(LogHas("Устройство \"Климат\": Не отвечает."));
}

}  // namespace
