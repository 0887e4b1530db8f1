/*
 * Tests TSaveLogThread, a writer that queues records from Consume and writes them on its own
 * thread. It writes into numbered files per day, filters sources by a mask, starts a new file at a
 * size cap, and may prune old files to a disk quota. The tests also cover NextLogFileName and
 * PruneLogsFolder. A writer is normally made, then given Start, then records, then StopThread;
 * ExtractLogs and ClearLogs work on the queue even without a thread. The POSIX helpers make files
 * of a chosen size and age, and WaitUntil polls because the writes happen on another thread.
 */
#include "foundation/SaveLogThread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/FormatSettings.h"
#include "unit/platform/TempFolder.h"

namespace zorvu {
namespace {

namespace fs = std::filesystem;
using zorvu::testing::TTempFolder;

constexpr double kSavedDay = 45356;
// The time of day is a fraction of one day: (32400 + 420 + 3.045) seconds divided by 86400, added
// to the day value.
constexpr double kRecordTime = kSavedDay + (9 * 3600 + 7 * 60 + 3 + 0.045) / 86400.0;  // 09:07:03.045
const char kSavedDate[] = "05.03.2024";
// One megabyte is 1048576 bytes; the sizes below are all in these units.
constexpr int64_t kMB = 1 << 20;

// Every record gets the same fixed time, so each written line starts with the same timestamp.
class TCodedRecord : public TLogRecord {
 public:
  TCodedRecord(uint32_t code, std::string source, std::string text)
      : TLogRecord(std::move(source), std::move(text), kRecordTime, code) {}
};

// The default source "S" makes the lines read "<timestamp>;S;<text>".
ILogRecordPtr Record(uint32_t code, const std::string& text, const std::string& source = "S") {
  return std::make_shared<TCodedRecord>(code, source, text);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The writer works on its own thread; a test looks at the files it leaves, for a bounded time.
template <class Pred>
bool WaitUntil(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  // Returns -1 when stat fails, so a wait on a size keeps polling until the file appears.
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A file of `size` bytes (sparse) whose last write was `ageSeconds` ago.
void MakeFile(const std::string& path, int64_t size, int ageSeconds) {
  // ftruncate gives the file its size without writing any data; the ASSERTs return from this
  // helper on failure.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  // utimensat takes the access time first and the modification time second; both are set to now
  // minus ageSeconds.
  times[0].tv_sec -= ageSeconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class SaveLogThreadTest : public ::testing::Test {
 protected:
  std::unique_ptr<TSaveLogThread> MakeWriter(TSaveLogThread::TSourceMaskFunc mask = {}) {
    // The empty mask default gives a writer that takes no source switches, and the fixed date
    // fixes the file names.
    auto writer = std::make_unique<TSaveLogThread>(Logs, std::move(mask), [] { return std::string(kSavedDate); });
    writer->Start();
    return writer;
  }
  std::string FileName(int n) const { return Logs + "/zorvu_" + kSavedDate + "_" + std::to_string(n) + ".txt"; }

  TTempFolder Temp;
  // Declared after Temp, so it is initialized once Temp holds its path.
  std::string Logs = Temp / "logs";
};

// Application records, code 1, are always written; any other code is written only when its bit is
// set in the mask.
TEST_F(SaveLogThreadTest, KeepsApplicationRecordsAndTheSwitchedOnSources) {
  struct Case {
    uint32_t mask;
    const char* expected;  // codes of the records written
  } cases[] = {
      {0, "1"},
      {lscChannels, "1,2"},
      {lscMQTT, "1,4"},
      {lscOPCDA, "1,8"},
      {lscOPCUA, "1,16"},
      {lscChannels | lscOPCUA, "1,2,16"},
  };
  for (const auto& c : cases) {
    // The folder is emptied for each case, so every writer starts again at file 1.
    fs::remove_all(Logs);
    auto writer = MakeWriter([&c] { return c.mask; });
    for (uint32_t code : {1u, 2u, 4u, 8u, 16u}) writer->Consume(Record(code, std::to_string(code)));
    // StopThread writes the queued records before it returns, so the file can be read straight
    // away.
    writer->StopThread();
    std::string expected;
    std::stringstream codes(c.expected);
    for (std::string code; std::getline(codes, code, ',');) {
      expected += "05.03.2024 09:07:03.045;S;" + code + "\r\n";
    }
    EXPECT_EQ(ReadFile(FileName(1)), expected) << "mask " << c.mask;
  }
}

TEST_F(SaveLogThreadTest, SwitchingASourceOnTakesEffectWithTheNextRecord) {
  std::atomic<uint32_t> mask{0};
  auto writer = MakeWriter([&mask] { return mask.load(); });
  writer->Consume(Record(lscChannels, "dropped"));
  mask = lscChannels;
  writer->Consume(Record(lscChannels, "kept"));
  writer->StopThread();
  const std::string text = ReadFile(FileName(1));
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find(";S;kept\r\n"), std::string::npos);
}

TEST_F(SaveLogThreadTest, WritesUtf8LinesWithoutByteOrderMark) {
  auto writer = MakeWriter();
  writer->Consume(Record(lscApplication, "Запуск Zorvu", "APPLICATION"));
  writer->StopThread();
  EXPECT_EQ(ReadFile(FileName(1)), "05.03.2024 09:07:03.045;APPLICATION;Запуск Zorvu\r\n");
}

// Files 1 and 2 already exist, so the first writer takes number 3 and the next one takes number 4.
// A new date starts at 1, and a number freed in the middle is reused.
TEST_F(SaveLogThreadTest, NumbersFilesFromTheFirstFreeNumberAcrossRestarts) {
  fs::create_directories(Logs);
  MakeFile(FileName(1), 10, 0);
  MakeFile(FileName(2), 10, 0);
  for (int expected : {3, 4}) {  // each writer is a restart of the program
    auto writer = MakeWriter();
    writer->Consume(Record(lscApplication, "run " + std::to_string(expected)));
    writer->StopThread();
    EXPECT_NE(ReadFile(FileName(expected)).find("run " + std::to_string(expected)), std::string::npos);
  }
  EXPECT_EQ(FileSize(FileName(1)), 10) << "an existing file is never written again";
  EXPECT_EQ(NextLogFileName(Logs, "06.03.2024"), Logs + "/zorvu_06.03.2024_1.txt");
  fs::remove(FileName(2));
  EXPECT_EQ(NextLogFileName(Logs, kSavedDate), FileName(2)) << "the first free number, also in a gap";
}

// The cap counts characters of the lines (not bytes, not line breaks): a file is closed
// once its lines hold MaxSize characters.
TEST_F(SaveLogThreadTest, CapCountsCharactersNotBytes) {
  // These 26 characters start every line: the 23-character timestamp followed by ";S;".
  const std::string prefix = "05.03.2024 09:07:03.045;S;";
  struct Case {
    int64_t characters;  // in the first file's one line
    bool closed;         // the first file is closed after it
  } cases[] = {{kMB, true}, {kMB - 1, false}};
  for (const auto& c : cases) {
    fs::remove_all(Logs);
    auto writer = MakeWriter();
    std::string text;
    // Starting i at the prefix length makes the whole line exactly c.characters characters long.
    // For kMB that is 26 + 1048550 "Ж", which is 2097126 bytes.
    for (int64_t i = static_cast<int64_t>(prefix.size()); i < c.characters; ++i) text += "Ж";  // two bytes each
    writer->Consume(Record(lscApplication, text));
    // The expected file size is the prefix, the two-byte letters and the two bytes of "\r\n".
    const int64_t bytes = static_cast<int64_t>(prefix.size() + text.size() + 2);
    ASSERT_TRUE(WaitUntil([&] { return FileSize(FileName(1)) == bytes; }));
    writer->Consume(Record(lscApplication, "next"));
    // When the cap has been reached, "next" goes to file 2; otherwise it stays in file 1.
    const std::string holder = c.closed ? FileName(2) : FileName(1);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(holder).find(";S;next\r\n") != std::string::npos; }))
        << c.characters;
    writer->StopThread();
    if (!c.closed) {
      EXPECT_EQ(ReadFile(FileName(2)), "") << "nothing after the first file";
    }
  }
}

TEST_F(SaveLogThreadTest, SizesAreSetAndReadInMegabytes) {
  // A writer that has no thread still reports its defaults: a cap of 1 and a quota of 0.
  TSaveLogThread writer(Logs);
  EXPECT_EQ(writer.GetMaxSize(), 1);
  EXPECT_EQ(writer.GetDiskQuota(), 0);
  writer.SetMaxSize(5);
  writer.SetDiskQuota(4096);
  EXPECT_EQ(writer.GetMaxSize(), 5);
  EXPECT_EQ(writer.GetDiskQuota(), 4096);
}

struct TPruneFile {
  const char* name;
  int64_t size;
  int age;
};

// Only files named zorvu_….txt count toward the quota. Those come to 40 + 40 + 40 + 30 = 150 MB
// against a quota of 100 MB. Deleting the oldest file, aged 500, leaves 110 MB, and deleting the
// next, aged 400, leaves 70 MB. The function returns the 70 MB that remain.
TEST_F(SaveLogThreadTest, PrunesOnlyZorvuFilesOldestFirst) {
  fs::create_directories(Logs);
  const TPruneFile files[] = {
      {"zorvu_01.03.2024_1.txt", 40 * kMB, 500},
      {"zorvu_02.03.2024_1.txt", 40 * kMB, 400},
      {"other.txt", 500 * kMB, 900},            // not ours: neither counted nor deleted
      {"Zorvu_01.01.2024_1.txt", 500 * kMB, 900},  // the prefix is case-sensitive
      {"zorvu_01.01.2024_1.log", 500 * kMB, 900},
      {"zorvu_03.03.2024_1.txt", 40 * kMB, 300},
      {"zorvu_04.03.2024_1.txt", 30 * kMB, 200},
  };
  for (const auto& f : files) MakeFile(Logs + "/" + f.name, f.size, f.age);
  EXPECT_EQ(PruneLogsFolder(Logs, 100 * kMB), 70 * kMB);
  for (const auto& f : files) {
    const bool deleted = std::string(f.name) == "zorvu_01.03.2024_1.txt" || std::string(f.name) == "zorvu_02.03.2024_1.txt";
    EXPECT_EQ(fs::exists(Logs + "/" + f.name), !deleted) << f.name;
  }
  // Already within the quota: nothing to do.
  EXPECT_EQ(PruneLogsFolder(Logs, 70 * kMB), 70 * kMB);
  EXPECT_TRUE(fs::exists(Logs + "/zorvu_03.03.2024_1.txt"));
}

TEST_F(SaveLogThreadTest, FailedDeletionsAreNotCountedAsFreed) {
  fs::create_directories(Logs);
  MakeFile(Logs + "/zorvu_a.txt", kMB, 300);
  MakeFile(Logs + "/zorvu_b.txt", kMB, 200);
  MakeFile(Logs + "/zorvu_c.txt", kMB, 100);
  std::vector<std::string> attempts;
  // The first deletion fails. a is tried first and stays, b leaves 2 MB and c leaves 1 MB, which
  // meets the quota. The result is therefore 1 MB and not 0.
  auto stuckOldest = [&](const std::string& path) {
    attempts.push_back(fs::path(path).filename().string());
    return attempts.size() > 1 && ::unlink(path.c_str()) == 0;
  };
  EXPECT_EQ(PruneLogsFolder(Logs, kMB, stuckOldest), kMB);
  EXPECT_EQ(attempts, (std::vector<std::string>{"zorvu_a.txt", "zorvu_b.txt", "zorvu_c.txt"}));
  EXPECT_TRUE(fs::exists(Logs + "/zorvu_a.txt"));
  EXPECT_FALSE(fs::exists(Logs + "/zorvu_c.txt"));
}

// The writer prunes after a file reached the cap, and only when the quota is larger
// than the cap.
TEST_F(SaveLogThreadTest, WriterPrunesOnlyWithAQuotaAboveTheCap) {
  struct Case {
    int64_t quota;
    bool pruned;
  } cases[] = {{0, false}, {1, false}, {3, true}};
  for (const auto& c : cases) {
    fs::remove_all(Logs);
    fs::create_directories(Logs);
    MakeFile(Logs + "/zorvu_01.01.2024_1.txt", 3 * kMB, 100);
    auto writer = MakeWriter();
    writer->SetDiskQuota(c.quota);
    writer->Consume(Record(lscApplication, std::string(kMB, 'x')));
    // kMB characters plus 26 for the prefix and 2 for "\r\n" bring the line to the cap, so the
    // file is closed before the next record.
    ASSERT_TRUE(WaitUntil([&] { return FileSize(FileName(1)) == kMB + 28; }));
    writer->Consume(Record(lscApplication, "next"));
    // "next" lands in the second file, so the first one was closed and the folder looked at.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(FileName(2)); })) << c.quota;
    writer->StopThread();
    EXPECT_EQ(fs::exists(Logs + "/zorvu_01.01.2024_1.txt"), !c.pruned) << c.quota;
    EXPECT_TRUE(fs::exists(FileName(1)));
  }
}

TEST_F(SaveLogThreadTest, StopsPromptlyWhenTheFolderCannotBeWritten) {
  MakeFile(Temp / "blocker", 0, 0);
  // The folder cannot be created below a plain file, so no writes succeed, and StopThread must
  // return anyway.
  TSaveLogThread writer(Temp / "blocker/logs");  // a folder below a plain file
  writer.Start();
  writer.Consume(Record(lscApplication, "a"));
  writer.Consume(Record(lscApplication, "b"));
  writer.StopThread();
  EXPECT_EQ(writer.ExtractLogs().size(), 2u) << "records that could not be written stay queued";
  writer.StopThread();  // a second stop is harmless
}

TEST_F(SaveLogThreadTest, StopAndDestructionWithoutAStartedThread) {
  {
    // StopThread returns even when Start was never called.
    TSaveLogThread idle(Logs);
    idle.StopThread();
  }
  {
    TSaveLogThread unstopped(Logs);
    unstopped.Start();
    unstopped.Consume(Record(lscApplication, "last words"));
  }  // the destructor stops the thread, and the last batch is written
  // No date function is given, so the file name uses the current date.
  EXPECT_NE(ReadFile(Logs + "/zorvu_" + DateToStr(Now()) + "_1.txt").find("last words"),
            std::string::npos);
}

TEST_F(SaveLogThreadTest, ClearExtractAndCloseTheCurrentFile) {
  // Without Start, Consume only queues records. ExtractLogs hands over the queue and leaves it
  // empty, and ClearLogs discards it.
  TSaveLogThread writer(Logs, {}, [] { return std::string(kSavedDate); });
  writer.Consume(Record(lscApplication, "1"));
  writer.Consume(Record(lscApplication, "2"));
  EXPECT_EQ(writer.ExtractLogs().size(), 2u);
  EXPECT_TRUE(writer.ExtractLogs().empty());
  writer.Consume(Record(lscApplication, "3"));
  writer.ClearLogs();
  EXPECT_TRUE(writer.ExtractLogs().empty());

  writer.Start();
  writer.Consume(Record(lscApplication, "first"));
  ASSERT_TRUE(WaitUntil([&] { return FileSize(FileName(1)) > 0; }));
  // Returns the path of the file it closed, and the next record starts file 2.
  EXPECT_EQ(writer.SaveCurrentFileAndClose(), FileName(1));
  writer.Consume(Record(lscApplication, "second"));
  writer.StopThread();
  EXPECT_NE(ReadFile(FileName(2)).find("second"), std::string::npos) << "a closed file is not reopened";
}

}  // namespace
}  // namespace zorvu
