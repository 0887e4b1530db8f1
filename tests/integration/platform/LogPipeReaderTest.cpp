// The log pipe as a log viewer sees it: a reader on the Unix socket in the run folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "channels/Channel.h"
#include "foundation/CodePages.h"
#include "foundation/LogPipe.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "platform/LogsPipe.h"
#include "platform/PipeServer.h"
#include "integration/ZorvuProcess.h"
#include "tests/support/LogPipeReader.h"
#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

using zorvu::testing::TTempFolder;
using test::DecodeLog;
using test::DecodeSources;
using test::PipeReaderPatienceMs;
using test::TLogMessage;
using test::TReader;
constexpr int PatienceMs = PipeReaderPatienceMs;

// A record of any source kind.
class TTestRecord : public TLogRecord {
 public:
  TTestRecord(std::string source, std::string text, uint32_t code, TDateTime time = 0)
      : TLogRecord(std::move(source), std::move(text), time, code) {}
};

void Log(const std::string& source, const std::string& text, uint32_t code = lscChannels) {
  AddLogRecord(std::make_shared<TTestRecord>(source, text, code));
}

const char OnlyApplication[] = "<root><sources><source caption=\"Приложение\" name=\"APPLICATION\"/></sources></root>";

class LogPipeReader : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPipeRunFolder(Temp / "run");
    std::string error;
    ASSERT_TRUE(StartLogsPipe(&error)) << error;
    TLogsOptions options;
    options.EnableLogs = false;  // the pipe carries every record also without log files
    InitLogs(options);
    Path = LogsPipeServer() ? Temp / ("run/" + std::string(LOG_PIPE_NAME)) : "";
  }
  void TearDown() override {
    DoneLogs();
    StopLogsPipe();
  }

  TRuntimeScope Scope;
  TTempFolder Temp;
  std::string Path;
};

TEST_F(LogPipeReader, FreshStartGreetsWithApplicationSourceAndTheCache) {
  AddLog("Запуск Zorvu");
  Log("COM1", "first");
  TReader reader(Path);
  ASSERT_TRUE(reader.Connected);
  EXPECT_EQ(reader.ExpectWelcome(), OnlyApplication);
  // The cache, source by source in the order they first logged.
  TLogMessage app = reader.ExpectLog();
  EXPECT_EQ(app.Source, "APPLICATION");
  EXPECT_EQ(app.Text, "Запуск Zorvu");
  EXPECT_EQ(app.Code, uint32_t(lscApplication));
  TLogMessage com = reader.ExpectLog();
  EXPECT_EQ(com.Source, "COM1");
  EXPECT_EQ(com.Code, uint32_t(lscChannels));
  // Then live records.
  Log("COM1", "live");
  EXPECT_EQ(reader.ExpectLog().Text, "live");
  EXPECT_TRUE(reader.Quiet());
}

TEST_F(LogPipeReader, RecordLayoutWithEmptyTextAndCharactersBeyondTheBmp) {
  TReader reader(Path);
  reader.ExpectWelcome();
  const TDateTime time = 45356.37998842593;  // 05.03.2024 09:07:10.000
  AddLogRecord(std::make_shared<TTestRecord>("Канал \xF0\x9F\x98\x80", "", lscMQTT, time));
  TPipeMessage raw = reader.Expect();
  TLogMessage log = DecodeLog(raw);
  EXPECT_EQ(log.Source, "Канал \xF0\x9F\x98\x80");
  EXPECT_EQ(log.SourceBytes, 6u + 2 * 8);  // six letters and a surrogate pair
  EXPECT_EQ(log.Text, "");
  EXPECT_EQ(log.TextBytes, 6u);
  EXPECT_EQ(raw.size(), 32u + 2 * 8);
  EXPECT_EQ(log.Time, time);
  EXPECT_EQ(log.Code, uint32_t(lscMQTT));
}

// Traffic records make their text only when read: a reader that connects mid-run gets
// the frames sent before it (masked bytes as "**") from the cache, and the next one live.
TEST_F(LogPipeReader, TrafficReachesAReaderThatConnectsMidRun) {
  const uint8_t request[] = {0x01, 0x03, 0x00, 0x10, 0x00, 0x02};
  const uint8_t reply[] = {0x01, 0x03, 0x04, 0xAB, 0xCD};
  auto traffic = [](bool AOut, const uint8_t* AData, uint32_t ACount, TTrafficMasks AMasks = {}) {
    AddLogRecord(std::make_shared<TTrafficLogRecord>("TCP1", "127.0.0.1:502", AOut, AData, ACount, AMasks, 0));
  };
  traffic(true, request, sizeof request, {{2, 2}});
  traffic(false, reply, sizeof reply);
  TReader reader(Path);
  reader.ExpectWelcome();
  std::vector<TLogMessage> replay = reader.ExpectLogs(2);
  EXPECT_EQ(replay[0].Text, "127.0.0.1:502;SEND;6;01 03 ** ** 00 02");
  EXPECT_EQ(replay[1].Text, "127.0.0.1:502;REC;5;01 03 04 AB CD");
  EXPECT_EQ(replay[1].Code, uint32_t(lscChannels));
  traffic(true, request, sizeof request);
  EXPECT_EQ(reader.ExpectLogs(1).front().Text, "127.0.0.1:502;SEND;6;01 03 00 10 00 02");
  EXPECT_TRUE(reader.Quiet());
}

TEST_F(LogPipeReader, CacheKeepsTheNewestHundredPerSource) {
  // No reader yet: records are cached all the same.
  for (int i = 1; i <= 101; ++i) Log("COM1", "c" + std::to_string(i));
  for (int i = 1; i <= 3; ++i) Log("TCP1", "t" + std::to_string(i));
  EXPECT_EQ(LogsPipeServer()->CachedCount("COM1"), 100u);
  EXPECT_EQ(LogsPipeServer()->CachedCount("TCP1"), 3u);

  TReader reader(Path);
  reader.ExpectWelcome();
  auto logs = reader.ExpectLogs(103);
  EXPECT_EQ(logs.front().Text, "c2");  // the 101st dropped the oldest of its source only
  EXPECT_EQ(logs[99].Text, "c101");
  EXPECT_EQ(logs[100].Text, "t1");
  EXPECT_EQ(logs[102].Text, "t3");
  EXPECT_TRUE(reader.Quiet());
}

// Long traffic lines of many channels: the cache keeps within its bytes by taking from
// the source that holds the most, so a quiet source keeps its history.
TEST_F(LogPipeReader, CacheKeepsWithinItsBytes) {
  for (int i = 0; i < 10; ++i) Log("TCP1", "line " + std::to_string(i));
  const std::string line(100000, 'r');  // 200 kB each
  for (int i = 0; i < 100; ++i)
    for (const char* channel : {"COM1", "COM2"}) Log(channel, std::to_string(i) + line);
  auto server = LogsPipeServer();
  EXPECT_LE(server->CachedBytes(), TLogsPipeServer::MaxCacheBytes);
  EXPECT_GT(server->CachedBytes(), TLogsPipeServer::MaxCacheBytes / 2);
  EXPECT_EQ(server->CachedCount("TCP1"), 10u);
  EXPECT_NEAR(double(server->CachedCount("COM1")), double(server->CachedCount("COM2")), 1.0);
  // A reader gets the newest of each.
  TReader reader(Path);
  reader.ExpectWelcome();
  std::vector<TLogMessage> replay = reader.ExpectLogs(10 + server->CachedCount("COM1") + server->CachedCount("COM2"));
  EXPECT_EQ(replay.back().Text, "99" + line);
}

TEST_F(LogPipeReader, ReloadSendsNewSourcesAndTheWholeCacheToEveryReader) {
  Log("COM1", "before");
  TReader first(Path), second(Path);
  for (TReader* r : {&first, &second}) {
    EXPECT_EQ(r->ExpectWelcome(), OnlyApplication);
    EXPECT_EQ(r->ExpectLog().Text, "before");
  }
  Log("COM1", "between");
  for (TReader* r : {&first, &second}) EXPECT_EQ(r->ExpectLog().Text, "between");

  TLogPipeSources loaded;
  loaded.ConfigurationLoaded = true;
  loaded.Channels = {"COM1"};
  loaded.MqttBrokers = {"Брокер"};
  UpdateLogsPipeSources(loaded);
  const std::string document = BuildLogSourcesDocument(loaded);
  EXPECT_NE(document.find("name=\"COM1\""), std::string::npos);
  for (TReader* r : {&first, &second}) {
    EXPECT_EQ(DecodeSources(r->Expect()), document);
    auto again = r->ExpectLogs(2);
    EXPECT_EQ(again[0].Text, "before");
    EXPECT_EQ(again[1].Text, "between");
    EXPECT_TRUE(r->Quiet());
  }
  // A reader that comes later is offered the new sources.
  TReader late(Path);
  EXPECT_EQ(late.ExpectWelcome(), document);
}

TEST_F(LogPipeReader, LargeRecordArrivesWhole) {
  TReader reader(Path);
  reader.ExpectWelcome();
  const std::string text(100000, 'z');
  Log("COM1", text);
  Log("COM1", "after");
  EXPECT_EQ(reader.ExpectLog().Text, text);
  EXPECT_EQ(reader.ExpectLog().Text, "after");
}

TEST_F(LogPipeReader, SlowReaderDelaysNobodyAndLosesNothing) {
  TReader slow(Path), quick(Path);
  slow.ExpectWelcome();
  quick.ExpectWelcome();
  // Far more than the socket holds: the rest waits in the reader's queue.
  const std::string padding(1000, '.');
  for (int i = 0; i < 1000; ++i) {
    Log("COM1", std::to_string(i) + padding);
    EXPECT_EQ(quick.ExpectLog().Text, std::to_string(i) + padding);
  }
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(slow.ExpectLog().Text, std::to_string(i) + padding);
}

// A reader that stops reading while others go on is dropped once its queue passes its
// bound, and the readers that keep up are told so in the log.
TEST_F(LogPipeReader, StalledReaderIsDroppedWithALogLine) {
  TReader stalled(Path), quick(Path);
  stalled.ExpectWelcome();
  quick.ExpectWelcome();
  const std::string line(60000, 't');  // 120 kB: a long traffic line
  const size_t bound = TPipeLimits{}.MaxPending;
  bool told = false;
  for (size_t sent = 0; !told && sent < 2 * bound; sent += 2 * line.size()) {
    Log("COM1", line + std::to_string(sent));
    for (;;) {
      TLogMessage log = quick.ExpectLog();
      if (log.Source == "APPLICATION" && log.Text.rfind("Поток логов: читатель ", 0) == 0) {
        told = true;
        EXPECT_NE(log.Text.find("не забирает сообщения"), std::string::npos) << log.Text;
      }
      if (log.Source == "COM1") break;
    }
  }
  EXPECT_TRUE(told);
  while (stalled.Next()) {
  }
  EXPECT_EQ(LogsPipeServer()->Clients().size(), 1u);
}

// --- the socket component alone ---

// The connections and disconnections a pipe server reports, and a bounded wait for them.
struct TPipeEvents {
  explicit TPipeEvents(TPipeServer& AServer) {
    AServer.SetOnPipeConnect([this](TPipeHandle pipe) { Add(Connected, pipe); });
    AServer.SetOnPipeDisconnect([this](TPipeHandle pipe) { Add(Disconnected, pipe); });
  }
  bool WaitFor(const std::vector<TPipeHandle>& AList, size_t ACount) {
    std::unique_lock<std::mutex> l(FLock);
    return FChanged.wait_for(l, std::chrono::milliseconds(PatienceMs), [&] { return AList.size() >= ACount; });
  }
  size_t Count(const std::vector<TPipeHandle>& AList) {
    std::lock_guard<std::mutex> l(FLock);
    return AList.size();
  }
  std::vector<TPipeHandle> Connected, Disconnected;

 private:
  void Add(std::vector<TPipeHandle>& AList, TPipeHandle APipe) {
    std::lock_guard<std::mutex> l(FLock);
    AList.push_back(APipe);
    FChanged.notify_all();
  }
  std::mutex FLock;
  std::condition_variable FChanged;
};

TEST(LogPipeSocket, ReaderThatStopsReadingIsDropped) {
  TRuntimeScope scope;
  TTempFolder temp;
  TPipeServer server(temp / "run", TPipeLimits{.MaxPending = 1 << 20});
  TPipeEvents events(server);
  std::vector<TPipeHandle>& connected = events.Connected;
  std::vector<TPipeHandle>& disconnected = events.Disconnected;
  server.SetActive(true);
  auto waitFor = [&](std::vector<TPipeHandle>& list, size_t count) { return events.WaitFor(list, count); };

  TReader stalled(server.SocketPath());
  ASSERT_TRUE(waitFor(connected, 1));
  auto message = PrepareLogMessage(TLogRecord("S", std::string(100000, 's'), 1));  // 200 kB
  int accepted = 0;
  while (accepted < 100 && server.Write(connected[0], message)) ++accepted;
  EXPECT_LT(accepted, 100);  // refused once the queue would pass 1 MB
  ASSERT_TRUE(waitFor(disconnected, 1));
  EXPECT_EQ(disconnected[0], connected[0]);
  EXPECT_FALSE(server.Write(connected[0], message));
  // The reader finds the end of the stream after what the socket held.
  while (stalled.Next()) {
  }
  // Another reader is served as before.
  TReader next(server.SocketPath());
  ASSERT_TRUE(waitFor(connected, 2));
  EXPECT_TRUE(server.Write(connected[1], message));
  EXPECT_EQ(next.Expect(), *message);
  server.SetActive(false);
  EXPECT_EQ(disconnected.size(), 2u);  // deactivation disconnects everyone
}

// Stalled readers hold at most their own bound each and the total bound together (a
// message queued for several readers counts once); readers beyond the limit are refused;
// everything is given back when the readers go.
TEST(LogPipeSocket, StalledReadersStayWithinTheBounds) {
  TRuntimeScope scope;
  TTempFolder temp;
  const TPipeLimits limits{.MaxPending = 1 << 20, .MaxTotalPending = 3 << 20, .MaxReaders = 4};
  TPipeServer server(temp / "run", limits);
  TPipeEvents events(server);
  std::vector<TPipeHandle>& connected = events.Connected;
  std::vector<TPipeHandle>& disconnected = events.Disconnected;
  server.SetActive(true);
  auto waitFor = [&](std::vector<TPipeHandle>& list, size_t count) { return events.WaitFor(list, count); };

  std::vector<std::unique_ptr<TReader>> readers;
  for (size_t i = 0; i < limits.MaxReaders; ++i) readers.push_back(std::make_unique<TReader>(server.SocketPath()));
  ASSERT_TRUE(waitFor(connected, limits.MaxReaders));
  TReader refused(server.SocketPath());
  EXPECT_FALSE(refused.Next()) << "a reader beyond the limit finds its stream ended";
  EXPECT_EQ(server.ReaderCount(), limits.MaxReaders);

  auto message = [n = 0]() mutable {  // 10 kB, a new one each time
    return PrepareLogMessage(TLogRecord("S", std::to_string(n++) + std::string(5000, 's'), 1));
  };
  auto largest = [&] {
    size_t most = 0;
    for (TPipeHandle pipe : connected) most = std::max(most, server.QueuedBytes(pipe));
    return most;
  };
  // The same messages for everyone: held once.
  while (server.QueuedBytes(connected[0]) < 200000) {
    auto m = message();
    for (TPipeHandle pipe : connected) ASSERT_TRUE(server.Write(pipe, m));
  }
  EXPECT_EQ(server.QueuedBytes(), largest());

  // Messages of their own for each: the total bound drops the reader furthest behind.
  auto dropped = [&] { return events.Count(disconnected) > 0; };
  for (int i = 0; i < 2000 && !dropped(); ++i) {
    server.Write(connected[i % connected.size()], message());
    ASSERT_LE(server.QueuedBytes(), limits.MaxTotalPending);
    for (TPipeHandle pipe : connected) ASSERT_LE(server.QueuedBytes(pipe), limits.MaxPending);
  }
  ASSERT_TRUE(waitFor(disconnected, 1));
  EXPECT_LT(server.ReaderCount(), limits.MaxReaders);

  readers.clear();
  ASSERT_TRUE(waitFor(disconnected, limits.MaxReaders));
  EXPECT_EQ(server.ReaderCount(), 0u);
  EXPECT_EQ(server.QueuedBytes(), 0u);
  server.SetActive(false);
}

// --- the socket file and its folder ---

TEST(LogPipeSocket, OwnerAndGroupOnlyInAFolderNobodyElseWrites) {
  TRuntimeScope scope;
  TTempFolder temp;
  TPipeServer server(temp / "run");
  server.SetActive(true);
  struct stat st {};
  ASSERT_EQ(::lstat(server.SocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  ASSERT_EQ(::stat((temp / "run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
  const std::string path = server.SocketPath();
  server.SetActive(false);
  EXPECT_NE(::access(path.c_str(), F_OK), 0);  // removed with the server
}

TEST(LogPipeSocket, RefusesUnsafePlacesAndASecondServer) {
  TRuntimeScope scope;
  TTempFolder temp;
  // A folder everyone may write to.
  ASSERT_EQ(::mkdir((temp / "open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((temp / "open").c_str(), 0777), 0);
  EXPECT_THROW(TPipeServer(temp / "open").SetActive(true), std::runtime_error);
  // A file that is not ours to replace.
  ASSERT_EQ(::mkdir((temp / "run").c_str(), 0700), 0);
  { FILE* f = std::fopen((temp / ("run/" + std::string(LOG_PIPE_NAME))).c_str(), "w"); std::fclose(f); }
  EXPECT_THROW(TPipeServer(temp / "run").SetActive(true), std::runtime_error);
  ::unlink((temp / ("run/" + std::string(LOG_PIPE_NAME))).c_str());
  // A live server keeps its socket; a stale one is replaced.
  TPipeServer first(temp / "run");
  first.SetActive(true);
  EXPECT_THROW(TPipeServer(temp / "run").SetActive(true), std::runtime_error);
  {
    int stale = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = temp / "stale/zorvupipe";
    ASSERT_EQ(::mkdir((temp / "stale").c_str(), 0700), 0);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);  // the file stays, nobody listens
    TPipeServer after(temp / "stale");
    EXPECT_NO_THROW(after.SetActive(true));
  }
  // Through the start function: the failure is reported, nothing else happens.
  SetPipeRunFolder(temp / "open");
  std::string error;
  EXPECT_FALSE(StartLogsPipe(&error));
  EXPECT_NE(error.find("open"), std::string::npos);
  EXPECT_EQ(LogsPipeServer(), nullptr);
}

// A log viewer of build/zorvu is offered every source of its configuration: the channels, the
// MQTT brokers and the OPC DA and OPC UA client connections, each in its group.
TEST(LogPipeOfTheServer, OffersChannelsBrokersAndOpcConnections) {
  TTempFolder temp;
  const std::string profile = temp / "p", run = temp / "r", path = temp / "plant.cfx";
  std::filesystem::create_directories(run);
  std::ofstream(path)
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><channels>"
         "<channel type=\"ethernet\" name=\"Линия\" host=\"127.0.0.1\" port=\"1\" timeout=\"300\"/></channels>"
         "<mqttbrokers><broker name=\"Брокер\" host=\"127.0.0.1\" port=\"1\"/></mqttbrokers>"
         "<opcdaservers><server name=\"Станция DA\" host=\"\" progid=\"Plant.Server.1\"/></opcdaservers>"
         "<opcuaservers><server name=\"Станция UA\" host=\"opc.tcp://127.0.0.1:1\" session=\"Zorvu\"/>"
         "</opcuaservers><groups/><devices/></root>";
  testing::TZorvuProcess server(profile, run, {"-CONFIG:" + path}, {{"INVOCATION_ID", "1"}});
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(testing::ServerLogHas(profile, "Конфигурация загружена")) << testing::ServerLogs(profile);
  TReader reader(run + "/" + LOG_PIPE_NAME);
  ASSERT_TRUE(reader.Connected);
  TLogPipeSources expected;
  expected.ConfigurationLoaded = true;
  expected.Channels = {"Линия"};
  expected.MqttBrokers = {"Брокер"};
  expected.OpcDaConnections = {"Станция DA"};
  expected.OpcUaConnections = {"Станция UA"};
  // The load is logged before its sources are offered: a reader that came in between gets them
  // in the next sources document.
  const std::string want = BuildLogSourcesDocument(expected);
  std::optional<std::string> sources = reader.ExpectWelcome();
  while (sources && *sources != want) sources = reader.NextSources();
  EXPECT_EQ(sources.value_or("no sources document with the configuration's"), want);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace zorvu
