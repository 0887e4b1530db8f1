/*
 * Tests the global logging hub: InitLogs and DoneLogs bound a session, and AddLog, AddLogLines,
 * AddLogRecord and registered TLogsSource objects feed each record to a pipe consumer and, when
 * logs are enabled, to a file writer. The fixture's pipe factory hands the hub a TKeepingConsumer
 * and keeps a pointer to it in Pipe, so tests can read back exactly what the pipe got. Options
 * aims the writer at a temporary folder and fixes the date text, so LogFile can name the files in
 * advance. The tests cover trimming, source masks, refused size settings, the folding of repeated
 * lines, several producer threads, and restarts while sources keep logging.
 */
#include "foundation/Logs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/Clock.h"
#include "foundation/DataFolder.h"
#include "foundation/LogRepeatFolder.h"
#include "foundation/Runtime.h"
#include "foundation/SettingsUnit.h"
#include "unit/foundation/EnvVar.h"
#include "unit/platform/TempFolder.h"
#include "unit/foundation/KeepingConsumer.h"

namespace zorvu {
namespace {

namespace fs = std::filesystem;
using zorvu::testing::TTempFolder;

// Returned through DateText, so the file names do not depend on the real day.
const char kDate[] = "05.03.2024";

using zorvu::testing::TKeepingConsumer;

class LogsTest : public ::testing::Test {
 protected:
  // The factory runs each time the hub needs a pipe consumer, and each run replaces Pipe, so Pipe
  // always points to the consumer made most recently.
  LogsTest() {
    Logs().SetPipeConsumerFactory([this] {
      Pipe = std::make_shared<TKeepingConsumer>();
      return Pipe;
    });
  }

  // With enableLogs false the hub makes no writer and no folder, and only the pipe sees records.
  TLogsOptions Options(bool enableLogs = true) const {
    TLogsOptions options;
    options.EnableLogs = enableLogs;
    options.LogsFolder = Temp / "logs";
    options.DateText = [] { return std::string(kDate); };
    return options;
  }
  // Waits (bounded) until the first log file holds the text.
  bool WaitUntilWritten(const std::string& AText) const {
    // 1000 rounds of 10 ms bound the wait to about ten seconds, so a record that never reaches the
    // file fails the test instead of hanging it.
    for (int i = 0; i < 1000; ++i) {
      if (ReadFile(LogFile(1)).find(AText) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Builds Temp/logs/zorvu_<kDate>_<n>.txt, the name the writer gives its n-th file of the day.
  std::string LogFile(int n) const { return Temp / ("logs/zorvu_" + std::string(kDate) + "_" + std::to_string(n) + ".txt"); }
  // Read in binary so the "\r\n" line ends stay as written; a file that does not exist reads as an
  // empty string.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Declared first, so the runtime exists before the constructor body calls Logs(), and it is
  // destroyed after the other members.
  TRuntimeScope Scope;
  TTempFolder Temp;
  std::shared_ptr<TKeepingConsumer> Pipe;
};

// Before InitLogs and after DoneLogs every routine returns quietly, and none of their records
// shows up later.
TEST_F(LogsTest, RoutinesDoNothingOutsideInitAndDone) {
  AddLog("before");
  AddLogLines({"before"});
  AddLogRecord(std::make_shared<TLogRecord>("CLEVENTS", "before", 0));
  SetLogMaxSize(5);
  EXPECT_FALSE(Logs().Active());
  InitLogs(Options());
  AddLog("during");
  DoneLogs();
  AddLog("after");
  DoneLogs();  // a second DoneLogs is harmless
  // Pipe lines read "source;text", and AddLog always uses the APPLICATION source.
  EXPECT_EQ(Pipe->Lines(), (std::vector<std::string>{"APPLICATION;during"}));
  // substr(23) skips the timestamp, which has the form "dd.mm.yyyy hh:mm:ss.zzz" and so is 23
  // characters long.
  EXPECT_EQ(ReadFile(LogFile(1)).substr(23), ";APPLICATION;during\r\n");
}

TEST_F(LogsTest, AddLogTrimsBlanksAndControlCharacters) {
  // Logs are switched off so that only the pipe is checked.
  InitLogs(Options(false));
  struct Case {
    const char* text;
    const char* logged;
  } cases[] = {
      {"  Запуск  ", "Запуск"},
      {"\t\r\nline\r\n", "line"},
      {"inner  blanks\tstay", "inner  blanks\tstay"},
      {" \x01 ", ""},
  };
  // The last case trims to an empty text, yet it still makes a record; the size check below counts
  // it.
  for (const auto& c : cases) AddLog(c.text);
  ASSERT_EQ(Pipe->Records.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Pipe->Records[i]->GetLogString(), cases[i].logged);
    EXPECT_EQ(Pipe->Records[i]->GetSourceCode(), lscApplication);
  }
}

TEST_F(LogsTest, WithLogsDisabledNoFileIsMadeButThePipeGetsEverything) {
  InitLogs(Options(false));
  EXPECT_EQ(Logs().Writer(), nullptr);
  AddLog("app");
  AddLogRecord(std::make_shared<TLogRecord>("SRVEVENTS", "ua", 0));
  DoneLogs();
  EXPECT_EQ(Pipe->Lines(), (std::vector<std::string>{"APPLICATION;app", "SRVEVENTS;ua"}));
  EXPECT_FALSE(fs::exists(Temp / "logs"));
}

// One AddLogLines call stamps all its lines with one time, and trims each line on its own.
TEST_F(LogsTest, LinesShareOneTimeAndKeepTheirOrder) {
  InitLogs(Options(false));
  AddLogLines({" one", "two ", "three"});
  AddLogLines({"fixed"}, 1.5);
  ASSERT_EQ(Pipe->Lines(), (std::vector<std::string>{"APPLICATION;one", "APPLICATION;two", "APPLICATION;three",
                                                      "APPLICATION;fixed"}));
  // Records 0 and 2 bracket the first batch, so their equal times show the whole batch shares one
  // stamp.
  EXPECT_EQ(Pipe->Records[0]->GetLogTime(), Pipe->Records[2]->GetLogTime());
  EXPECT_NE(Pipe->Records[0]->GetLogTime(), 0);
  // Passing a time makes it the stamp of every line instead of the current time.
  EXPECT_EQ(Pipe->Records[3]->GetLogTime(), 1.5);
}

// The file keeps a source's records only while the mask includes that source's code. Application
// records need no bit.
TEST_F(LogsTest, TheFileKeepsTheSwitchedOnSourcesOnly) {
  TLogsOptions options = Options();
  std::atomic<uint32_t> mask{0};
  // The mask function is called once per record, and mask is atomic because the writer may call it
  // from its own thread.
  options.SourceMask = [&mask] { return mask.load(); };
  InitLogs(options);
  auto channel = std::make_shared<TLogsSource>("COM1");
  AddLogSource(channel);
  struct TChannelRecord : TLogRecord {
    // Gives the record the lscChannels code, so the mask decides whether it is filed.
    TChannelRecord(std::string text) : TLogRecord("COM1", std::move(text), 0, lscChannels) {}
  };
  channel->AddLog(std::make_shared<TChannelRecord>("frame 1"));
  mask = lscChannels;
  channel->AddLog(std::make_shared<TChannelRecord>("frame 2"));
  AddLog("app");
  DoneLogs();
  const std::string text = ReadFile(LogFile(1));
  EXPECT_EQ(text.find("frame 1"), std::string::npos);
  EXPECT_NE(text.find(";COM1;frame 2\r\n"), std::string::npos);
  EXPECT_NE(text.find(";APPLICATION;app\r\n"), std::string::npos);
  // The pipe does no filtering, so it holds frame 1 as well: two frames plus one application line
  // make three.
  EXPECT_EQ(Pipe->Lines().size(), 3u) << "the pipe takes every record";
}

// Sources stay registered across DoneLogs and InitLogs, a removed source stays removed, and
// records made while the hub is inactive are lost.
TEST_F(LogsTest, RestartingLoggingKeepsRegisteredSources) {
  InitLogs(Options(false));
  auto channel = std::make_shared<TLogsSource>("COM1");
  auto stopped = std::make_shared<TLogsSource>("COM2");
  AddLogSource(channel);
  AddLogSource(stopped);
  RemoveLogSource(stopped);
  DoneLogs();  // as the settings dialog does when "enablelogs" changes
  // The hub is inactive at this point, so this record reaches neither the old pipe nor the new
  // one.
  channel->AddLog(std::make_shared<TLogRecord>("COM1", "between", 0));
  InitLogs(Options(true));
  channel->AddLog(std::make_shared<TLogRecord>("COM1", "again", 0));
  stopped->AddLog(std::make_shared<TLogRecord>("COM2", "removed", 0));
  EXPECT_EQ(Pipe->Lines(), (std::vector<std::string>{"COM1;again"}));
  DoneLogs();
}

// The writer's default cap is 1, while the quota of 100 comes from the options. A second InitLogs
// keeps the same writer and takes the new cap but not the new quota, whereas the Set routines
// change both.
TEST_F(LogsTest, SecondInitOnlyUpdatesTheCapAndSizesReachTheWriter) {
  InitLogs(Options());
  auto writer = Logs().Writer();
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->GetMaxSize(), 1);
  EXPECT_EQ(writer->GetDiskQuota(), 100);
  TLogsOptions changed = Options();
  changed.MaxLogSizeMB = 7;
  changed.DiskQuotaMB = 9;
  InitLogs(changed);
  EXPECT_EQ(Logs().Writer(), writer);
  EXPECT_EQ(writer->GetMaxSize(), 7);
  EXPECT_EQ(writer->GetDiskQuota(), 100);
  SetLogMaxSize(3);
  SetLogDiskQuota(50);
  EXPECT_EQ(writer->GetMaxSize(), 3);
  EXPECT_EQ(writer->GetDiskQuota(), 50);
  DoneLogs();
  EXPECT_EQ(Logs().Writer(), nullptr);
}

// Sizes out of range are refused with the settings' text and the writer keeps its own: a
// cap of 0 or below would start a file for every batch, a huge one overflow its bytes.
TEST_F(LogsTest, SizesOutOfRangeAreRefused) {
  // Both values are invalid, so the writer keeps its own defaults: a cap of 1 and a quota of 0.
  TLogsOptions options = Options();
  options.MaxLogSizeMB = 0;
  options.DiskQuotaMB = -1;
  InitLogs(options);
  std::shared_ptr<TSaveLogThread> writer = Logs().Writer();
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->GetMaxSize(), 1);
  EXPECT_EQ(writer->GetDiskQuota(), 0);
  struct TCase {
    bool Quota;
    int64_t Megabytes;
    bool Taken;
  } cases[] = {{false, 0, false},
               {false, -3, false},
               {false, INT64_MAX / 1000, false},
               {false, TSaveLogThread::MaxMegabytes + 1, false},
               {false, TSaveLogThread::MaxMegabytes, true},
               {false, 2, true},
               {true, -1, false},
               {true, INT64_MAX, false},
               {true, 0, true},
               {true, 500, true}};
  for (const TCase& c : cases) {
    const int64_t before = c.Quota ? writer->GetDiskQuota() : writer->GetMaxSize();
    EXPECT_EQ(c.Quota ? SetLogDiskQuota(c.Megabytes) : SetLogMaxSize(c.Megabytes), c.Taken) << c.Megabytes;
    EXPECT_EQ(c.Quota ? writer->GetDiskQuota() : writer->GetMaxSize(), c.Taken ? c.Megabytes : before) << c.Megabytes;
  }
  // After the loop the cap is 2, the last accepted cap, so these two small batches share file 1.
  AddLog("first");
  ASSERT_TRUE(WaitUntilWritten("first"));
  AddLog("second");
  DoneLogs();
  EXPECT_FALSE(fs::exists(LogFile(2))) << "one file for both batches";
  const std::string text = ReadFile(LogFile(1));
  // Each refusal is logged as an application line, so the file holds the messages for the two
  // InitLogs values and for the -3 case.
  for (const char* line : {"Неверное значение \"0\" настройки \"maxlogsize\"",
                           "Неверное значение \"-1\" настройки \"diskquota\"",
                           "Неверное значение \"-3\" настройки \"maxlogsize\"", "first", "second"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

// Once DoneLogs returns, the writer has no owner left, and anything queued before it has been
// written.
TEST_F(LogsTest, DoneLogsFreesTheWriterThroughTheHub) {
  InitLogs(Options());
  std::weak_ptr<TSaveLogThread> writer = Logs().Writer();
  AddLog("Останов Zorvu сервера");
  DoneLogs();
  EXPECT_TRUE(writer.expired());
  EXPECT_NE(ReadFile(LogFile(1)).find(";APPLICATION;Останов Zorvu сервера\r\n"), std::string::npos)
      << "records logged before DoneLogs are written";
}

// A peer that sends the same junk thousands of times: the file gets the line and its
// count, not thousands of lines.
TEST_F(LogsTest, AFloodOfOneLineIsFoldedInTheFile) {
  // Time stands still, so all 5000 identical lines fall inside one repeat window.
  auto clock = InstallManualClock();  // the whole flood falls within one window
  InitLogs(Options());
  for (int i = 0; i < 5000; ++i) AddLog("Канал \"COM1\". Ошибка: мусор");
  DoneLogs();
  std::istringstream text(ReadFile(LogFile(1)));
  std::vector<std::string> lines;
  // getline splits on '\n' only, which is why every expected line below still ends with "\r".
  for (std::string line; std::getline(text, line);) lines.push_back(line.substr(23));
  std::vector<std::string> expected(LogRepeatsShown, ";APPLICATION;Канал \"COM1\". Ошибка: мусор\r");
  // The lines after the first LogRepeatsShown are collapsed into one line that carries their
  // count, 5000 minus LogRepeatsShown.
  expected.push_back(";APPLICATION;Канал \"COM1\". Ошибка: мусор (повторено " + std::to_string(5000 - LogRepeatsShown) +
                     " раз)\r");
  EXPECT_EQ(lines, expected);
}

// A flood that stops: its count goes out when its window ends, without waiting for another
// record.
TEST_F(LogsTest, AFoldedCountGoesOutWhenItsWindowEnds) {
  auto clock = InstallManualClock();
  InitLogs(Options());
  // Seven identical lines beyond the number shown, so the pending count is 7.
  for (uint64_t i = 0; i < LogRepeatsShown + 7; ++i) AddLog("Канал \"COM1\". Ошибка: мусор");
  // One millisecond short of the window's end; a different record is written, but the count must
  // not appear yet.
  clock->Advance(LogRepeatWindowMs - 1);
  AddLog("still inside the window");
  ASSERT_TRUE(WaitUntilWritten("still inside the window"));
  EXPECT_EQ(ReadFile(LogFile(1)).find("(повторено"), std::string::npos);
  // The last millisecond closes the window, and the count has to be written with no further record
  // arriving.
  clock->Advance(1);
  EXPECT_TRUE(WaitUntilWritten("Канал \"COM1\". Ошибка: мусор (повторено 7 раз)"));
  DoneLogs();
}

// Producers on several threads: every line reaches the file, each thread's in its order.
TEST_F(LogsTest, ConcurrentProducersLoseNothing) {
  // Each thread logs lines of the form "t<thread> <index>". Every line differs, so nothing is
  // folded and the file must hold all 4 × 300 lines.
  InitLogs(Options());
  constexpr int kThreads = 4, kLines = 300;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) AddLog("t" + std::to_string(t) + " " + std::to_string(i));
    });
  }
  for (auto& p : producers) p.join();
  DoneLogs();
  std::istringstream text(ReadFile(LogFile(1)));
  std::vector<int> next(kThreads, 0);
  int lines = 0;
  for (std::string line; std::getline(text, line); ++lines) {
    const auto at = line.find(";APPLICATION;t");
    ASSERT_NE(at, std::string::npos) << line;
    int thread = 0, index = 0;
    // The offset 14 is the length of ";APPLICATION;t", which lands on the thread number.
    ASSERT_EQ(std::sscanf(line.c_str() + at + 14, "%d %d", &thread, &index), 2) << line;
    // next[] holds the index each thread should show next, so any line out of order within a
    // thread fails.
    EXPECT_EQ(index, next[thread]++) << line;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

// Logging restarted (as the settings dialog does) while channels log: no record goes to
// a freed hub, and the channel's records reach the new hub.
TEST_F(LogsTest, RestartWhileSourcesLog) {
  // One thread keeps logging through a channel while the hub is restarted 20 times, alternately
  // with logs enabled (even i) and disabled.
  InitLogs(Options(false));
  auto channel = std::make_shared<TLogsSource>("COM1");
  AddLogSource(channel);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    while (!done) channel->AddLog(std::make_shared<TLogRecord>("COM1", "frame", 0));
  });
  for (int i = 0; i < 20; ++i) {
    DoneLogs();
    InitLogs(Options(i % 2 == 0));
  }
  done = true;
  producer.join();
  channel->AddLog(std::make_shared<TLogRecord>("COM1", "last", 0));
  DoneLogs();
  // Pipe is the consumer of the last InitLogs, so it holds only records from the final session.
  ASSERT_FALSE(Pipe->Records.empty());
  // The hub's end may still write the count of the folded frames after it.
  auto record = Pipe->Records.rbegin();
  while (record != Pipe->Records.rend() && std::dynamic_pointer_cast<TLogRepeatRecord>(*record)) ++record;
  ASSERT_NE(record, Pipe->Records.rend());
  EXPECT_EQ((*record)->GetLogString(), "last");
}

// InitLogs() takes its switches from the program settings and writes into the data
// folder's logs folder; the "save*" switches count at every record.
TEST(LogsFromSettings, FollowsTheProgramSettings) {
  TTempFolder temp;
  // Points the data folder at the temporary folder. The scope is declared after env, so the
  // runtime ends before the variable is restored.
  zorvu::testing::TEnvVar env("ALLUSERSPROFILE", temp.Path());
  TRuntimeScope scope;
  TAppSettings& settings = AppSettings();
  settings.EnableLogs = false;
  // With no options, InitLogs reads AppSettings, so EnableLogs false means no writer is made.
  InitLogs();
  EXPECT_EQ(Logs().Writer(), nullptr);
  DoneLogs();

  settings.EnableLogs = true;
  settings.MaxLogSize = 7;
  settings.DiskQuota = 70;
  InitLogs();
  ASSERT_NE(Logs().Writer(), nullptr);
  EXPECT_EQ(Logs().Writer()->GetMaxSize(), 7);
  EXPECT_EQ(Logs().Writer()->GetDiskQuota(), 70);
  struct TCodedRecord : TLogRecord {
    TCodedRecord(uint32_t code, std::string text) : TLogRecord("SRC", std::move(text), 0, code) {}
  };
  // Pairs each source code with the setting that switches it on; setting is a reference, so a
  // write changes the live setting.
  const struct {
    uint32_t code;
    std::atomic<bool>& setting;
  } switches[] = {{lscChannels, settings.SavePoll},
                  {lscMQTT, settings.SaveMqtt},
                  {lscOPCDA, settings.SaveOpcDa},
                  {lscOPCUA, settings.SaveOpcUa}};
  // Each source logs one record while its switch is off, which must be missing, and one after it
  // is switched on, which must be present. The writer checks the settings at every record.
  for (const auto& s : switches) {
    AddLogRecord(std::make_shared<TCodedRecord>(s.code, "off " + std::to_string(s.code)));
    s.setting = true;
    AddLogRecord(std::make_shared<TCodedRecord>(s.code, "on " + std::to_string(s.code)));
  }
  DoneLogs();
  std::string text;
  // The date here is the real one, so every file in the folder is read rather than a name worked
  // out in advance.
  for (const auto& entry : fs::directory_iterator(GetLogsFolder())) {
    std::ifstream in(entry.path(), std::ios::binary);
    text += std::string(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(GetLogsFolder(), temp.Path() + "/Zorvu/logs");
  for (const auto& s : switches) {
    EXPECT_EQ(text.find("off " + std::to_string(s.code)), std::string::npos) << s.code;
    EXPECT_NE(text.find(";SRC;on " + std::to_string(s.code) + "\r\n"), std::string::npos) << s.code;
  }
}

}  // namespace
}  // namespace zorvu
