// The update check against a small HTTP server of the test's own on 127.0.0.1.
#include "foundation/CheckVersion.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "foundation/VolumeSerial.h"
#include "integration/ZorvuProcess.h"
#include "support/LoopbackHttpServer.h"
#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

using zorvu::testing::THttpServer;
using zorvu::testing::TTempFolder;

// Builds a complete HTTP/1.1 reply whose Content-Length is the body's byte count, with Connection:
// close so the exchange ends after one reply; an empty body gives Content-Length: 0.
std::string Response(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Collects the notices the check sends, as "new <version>" or "current", in order. The mutex
// guards Events against the check's thread; tests read Events only after WaitFor has returned.
class TRecordingNotice : public IVersionNotice {
 public:
  void NewVersionAvailable(const std::string& version) override {
    std::lock_guard<std::mutex> lock(FLock);
    Events.push_back("new " + version);
  }
  void VersionIsCurrent() override {
    std::lock_guard<std::mutex> lock(FLock);
    Events.push_back("current");
  }
  std::vector<std::string> Events;

 private:
  std::mutex FLock;
};

// Log consumer subscribed to every source ("*") that keeps each record's text; clearing and
// extraction do nothing, so the lines stay for the test to inspect.
class TKeepingConsumer : public ILogsConsumer {
 public:
  std::vector<std::string> GetSources() const override { return {"*"}; }
  void Consume(const ILogRecordPtr& record) override { Lines.push_back(record->GetLogString()); }
  void ClearLogs() override {}
  std::vector<ILogRecordPtr> ExtractLogs() override { return {}; }
  std::vector<std::string> Lines;  // under the hub lock; read after the check ended
};

class CheckVersionTest : public ::testing::Test {
 protected:
  CheckVersionTest() {
    // The factory hands this fixture's consumer to the log hub, so records written during a check
    // end up in Log->Lines.
    Logs().SetPipeConsumerFactory([this] { return Log; });
    TLogsOptions options;
    options.EnableLogs = false;
    InitLogs(options);
    // A fixed machine id gives every check the same serial, which the first test recomputes to
    // compare with the request.
    std::ofstream(Temp / "machine-id") << "0123456789abcdef0123456789abcdef\n";
  }
  // Pairs with InitLogs in the constructor, so each test starts with fresh logs.
  ~CheckVersionTest() override { DoneLogs(); }

  // Runs one check to its end.
  std::shared_ptr<TCheckVersion> Check(const std::string& endpoint, bool silent,
                                       const std::string& current = "1.0.0.1", int64_t timeoutMs = 30000) {
    TCheckVersionOptions options;
    options.Endpoint = endpoint;
    options.CurrentVersion = current;
    options.MachineIdFile = Temp / "machine-id";
    options.Notice = Notice;
    options.TimeoutMs = timeoutMs;
    // Options are set on the shared UpdateCheck before the start. StartCheckVersion returns null
    // when the check is off, and WaitFor is skipped then.
    UpdateCheck().SetOptions(options);
    auto check = StartCheckVersion(silent);
    if (check) check->WaitFor();
    return check;
  }
  // Log lines of the check (every line after "Проверка обновлений").
  std::vector<std::string> CheckLines() const {
    std::vector<std::string> lines;
    bool started = false;
    for (const auto& line : Log->Lines) {
      if (started) lines.push_back(line);
      // started changes only after the comparison, so the marker line itself is left out: lines A,
      // marker, B give {B}.
      started = started || line == "Проверка обновлений";
    }
    return lines;
  }

  TRuntimeScope Scope;
  TTempFolder Temp;
  std::shared_ptr<TKeepingConsumer> Log = std::make_shared<TKeepingConsumer>();
  std::shared_ptr<TRecordingNotice> Notice = std::make_shared<TRecordingNotice>();
};

const char Ver1234[] = "<ver><major>1</major><minor>2</minor><release>3</release><build>4</build></ver>";

TEST_F(CheckVersionTest, NewerVersionIsAnnouncedAndTheRequestCarriesSerialAndVersion) {
  THttpServer server(Response("200 OK", Ver1234));
  auto check = Check(server.Endpoint(), true);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->FatalException(), nullptr);
  EXPECT_EQ(Notice->Events, std::vector<std::string>{"new 1.2.3.4"});
  // A silent check that finds a newer version notifies through Notice but writes no line after the
  // marker.
  EXPECT_TRUE(CheckLines().empty());
  const uint32_t serial = GetSystemVolumeSerial(Temp / "machine-id");
  // The request carries the serial in decimal and the current version exactly as passed.
  EXPECT_EQ(server.RequestLines(),
            std::vector<std::string>{"GET /upd/zorvuver3.php?serial=" + std::to_string(serial) +
                                     "&version=1.0.0.1 HTTP/1.1"});
}

TEST_F(CheckVersionTest, AnnouncesOnlyAStrictlyNewerVersion) {
  struct Case {
    const char* body;
    const char* current;
    bool silent;
    std::vector<std::string> events;
  } cases[] = {
      {Ver1234, "1.2.3.4", true, {}},  // the same: silent from the main window
      {Ver1234, "1.2.3.4", false, {"current"}},  // asked for by hand
      {Ver1234, "1.2.3.4-beta", true, {}},       // a suffix does not make it older
      {Ver1234, "1.10.0.0", false, {"current"}},  // older announced: no notice (numbers, not text)
      {"<ver><major>1</major><minor>2</minor><release>3</release></ver>", "1.2.2.9", true, {"new 1.2.3.0"}},
      {"<ver><major>x</major><minor>3</minor></ver>", "0.2.0.0", true, {"new 0.3.0.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.body) + " vs " + c.current);
    // Notice is shared by the fixture, so events from the previous case are cleared.
    Notice->Events.clear();
    THttpServer server(Response("200 OK", c.body));
    auto check = Check(server.Endpoint(), c.silent, c.current);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->FatalException(), nullptr);
    EXPECT_EQ(Notice->Events, c.events);
  }
}

TEST_F(CheckVersionTest, UnreadableRepliesRaiseAndAnnounceNothing) {
  // Non-XML text, XML with another root and an empty body each end the thread with a fatal
  // exception, no notice and no log line.
  for (const char* body : {"this is not XML", "<version><major>9</major></version>", ""}) {
    SCOPED_TRACE(body);
    Log->Lines.clear();
    THttpServer server(Response("200 OK", body));
    auto check = Check(server.Endpoint(), false);
    ASSERT_TRUE(check);
    EXPECT_NE(check->FatalException(), nullptr);  // the thread's exception report
    EXPECT_TRUE(Notice->Events.empty());
    EXPECT_TRUE(CheckLines().empty());
  }
}

TEST_F(CheckVersionTest, FailuresOfTheRequest) {
  // A port nobody listens on: take a free one and close it again.
  std::string closedEndpoint;
  {
    // The probe is destroyed at the end of the block, so nothing listens on its port when that
    // case runs.
    THttpServer probe(Response("200 OK", Ver1234));
    closedEndpoint = probe.Endpoint();
  }
  THttpServer notFound(Response("404 Not Found", "<html/>"));
  THttpServer moved(Response("302 Found", ""));
  // This server sends no reply, so only the 300 ms limit in its case ends the request.
  THttpServer silent("");
  struct Case {
    std::string endpoint;
    int64_t timeoutMs;
    std::string line;  // the one log line expected; empty: none at all
  } cases[] = {
      {notFound.Endpoint(), 30000, "Проверка обновлений: HTTP/1.1 404 Not Found"},
      {closedEndpoint, 30000, "Проверка обновлений: "},
      {silent.Endpoint(), 300, "Проверка обновлений: "},  // the time limit ends it
      {moved.Endpoint(), 30000, ""},                       // another status: nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    Log->Lines.clear();
    auto check = Check(c.endpoint, false, "1.0.0.1", c.timeoutMs);
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->Finished());
    EXPECT_EQ(check->FatalException(), nullptr);
    EXPECT_TRUE(Notice->Events.empty());
    auto lines = CheckLines();
    // A failure leaves exactly one line, the prefix plus a reason; the size check makes sure some
    // reason text follows the prefix.
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].substr(0, c.line.size()), c.line);
      EXPECT_GT(lines[0].size(), std::string("Проверка обновлений: ").size());
    }
  }
}

TEST_F(CheckVersionTest, EmptyEndpointTurnsTheCheckOff) {
  // An empty endpoint yields no check object and nothing is logged.
  EXPECT_EQ(Check("", false), nullptr);
  EXPECT_TRUE(Log->Lines.empty());
}

TEST_F(CheckVersionTest, HeadlessNoticesAreLogLines) {
  THttpServer server(Response("200 OK", Ver1234));
  // Without a notice object the results go to the log. CheckLines starts after the first check's
  // marker, so the second check's marker sits between the two results.
  Notice = nullptr;
  Check(server.Endpoint(), false);
  Check(server.Endpoint(), false, "1.2.3.4");
  EXPECT_EQ(CheckLines(), (std::vector<std::string>{"Доступна новая версия программы: 1.2.3.4", "Проверка обновлений",
                                                   "Вы используете последнюю версию приложения"}));
}

// The serial depends only on the id's hex digits: case does not matter, one changed digit changes
// it, and a missing file, a short id or non-hex text all give 0.
TEST(VolumeSerial, StableAndDerivedFromTheMachineId) {
  TTempFolder temp;
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(temp / name) << text;
    return temp / name;
  };
  const std::string a = write("a", "0123456789abcdef0123456789abcdef\n");
  const uint32_t serial = GetSystemVolumeSerial(a);
  EXPECT_NE(serial, 0u);
  EXPECT_EQ(GetSystemVolumeSerial(a), serial);
  EXPECT_EQ(GetSystemVolumeSerial(write("upper", "0123456789ABCDEF0123456789ABCDEF")), serial);
  EXPECT_NE(GetSystemVolumeSerial(write("b", "0123456789abcdef0123456789abcdee\n")), serial);
  EXPECT_NE(serial, 0x67452301u);  // not the id's own first bytes
  EXPECT_EQ(GetSystemVolumeSerial(temp / "missing"), 0u);
  EXPECT_EQ(GetSystemVolumeSerial(write("short", "0123")), 0u);
  EXPECT_EQ(GetSystemVolumeSerial(write("junk", "zz23456789abcdef0123456789abcdef")), 0u);
}


// A desktop start asks the address of its settings, silently, and logs what it learned (the
// window then shows its notice; SIGTERM still ends the program); "checkupdate" off keeps it quiet.
TEST(CheckVersionAtStart, DesktopStartAsksTheAddressOfItsSettings) {
  using namespace zorvu::testing;
  struct Case {
    const char* checkUpdate;
    bool asks;
  };
  // With "-1" the program is expected to make one request and log version 99.0.0.0. With "0" the
  // test instead waits for a later start-up line and then expects no request.
  for (const Case& c : {Case{"-1", true}, Case{"0", false}}) {
    THttpServer http(Response("200 OK", "<ver><major>99</major></ver>"));
    TTempFolder profile, run;
    // The settings file must exist before the process starts, and it points the update address at
    // this test's server.
    fs::create_directories(profile.Path() + "/Zorvu");
    std::ofstream(profile.Path() + "/Zorvu/settings.xml")
        << "<?xml version=\"1.0\"?>\n<root><checkupdate>" << c.checkUpdate << "</checkupdate><updateurl>"
        << http.Endpoint() << "</updateurl></root>\n";
    TZorvuProcess server(profile.Path(), run.Path(), {}, {{"DISPLAY", ":99"}});
    ASSERT_TRUE(server.Started());
    if (c.asks) {
      EXPECT_TRUE(WaitFor([&] {
        return ServerLogs(profile.Path()).find("Доступна новая версия программы: 99.0.0.0") != std::string::npos;
      })) << ServerLogs(profile.Path());
    } else {
      ASSERT_TRUE(WaitFor([&] { return ServerLogs(profile.Path()).find("Текущий пользователь") != std::string::npos; }));
    }
    // The request count is read only after the process has exited, so a request made late in the
    // run is still counted.
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_EQ(http.RequestLines().size(), c.asks ? 1u : 0u) << c.checkUpdate;
  }
}

}  // namespace
}  // namespace zorvu
