#include "foundation/SaveLogThread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/CodePages.h"
#include "foundation/FormatSettings.h"

namespace zorvu {

namespace {

// The longest the writer waits for anything before it looks at its stop request again.
constexpr int kWaitSliceMs = 500;
// Pause after a file that could not be created, before the writer waits for records again.
constexpr int kOpenRetryPauseMs = 100;

const char kFilePrefix[] = "zorvu_";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Today in the program's short date format.
std::string TodayText() { return DateToStr(Now()); }

// Characters as the cap counts them: UTF-16 code units of the text.
uint32_t CharacterCount(const std::string& line) { return static_cast<uint32_t>(Utf8ToUtf16(line).size()); }

struct TLogFileEntry {
  std::string Name;
  int64_t Size = 0;
  timespec WriteTime{};
};

}  // namespace

int64_t PruneLogsFolder(const std::string& folder, int64_t quotaBytes, const TDeleteFileFunc& deleteFile) {
  std::vector<TLogFileEntry> files;
  int64_t total = 0;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (!StartsWith(name, kFilePrefix) || !EndsWith(name, ".txt")) continue;
      struct stat st {};
      if (::stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      files.push_back({name, static_cast<int64_t>(st.st_size), st.st_mtim});
      total += st.st_size;
    }
    ::closedir(dir);
  }
  if (total <= quotaBytes) return total;

  std::sort(files.begin(), files.end(), [](const TLogFileEntry& a, const TLogFileEntry& b) {
    if (a.WriteTime.tv_sec != b.WriteTime.tv_sec) return a.WriteTime.tv_sec < b.WriteTime.tv_sec;
    if (a.WriteTime.tv_nsec != b.WriteTime.tv_nsec) return a.WriteTime.tv_nsec < b.WriteTime.tv_nsec;
    return a.Name < b.Name;
  });
  for (const auto& file : files) {
    if (total <= quotaBytes) break;
    const std::string path = folder + "/" + file.Name;
    const bool deleted = deleteFile ? deleteFile(path) : ::unlink(path.c_str()) == 0;
    // A file that is still there still takes its room.
    if (deleted) total -= file.Size;
  }
  return total;
}

std::string NextLogFileName(const std::string& folder, const std::string& dateText) {
  for (unsigned n = 1;; ++n) {
    std::string name = folder + "/" + kFilePrefix + dateText + "_" + std::to_string(n) + ".txt";
    if (::access(name.c_str(), F_OK) != 0) return name;
  }
}

TSaveLogThread::TSaveLogThread(std::string logsFolder, TSourceMaskFunc sourceMask, TDateTextFunc dateText)
    : FLogsFolder(std::move(logsFolder)), FSourceMask(std::move(sourceMask)), FDateText(std::move(dateText)) {}

TSaveLogThread::~TSaveLogThread() {
  // Our members must outlive the thread: stop it here, not in the base.
  if (Started() && !Finished()) StopThread();
  auto section = LockCritSection(FSaveAndCloseFileSection);
  CloseFile();
}

void TSaveLogThread::Consume(const ILogRecordPtr& record) {
  if (!record) return;
  const uint32_t mask = lscApplication | (FSourceMask ? FSourceMask() : 0);
  if ((record->GetSourceCode() & mask) == 0) return;
  {
    auto lock = LockCritSection(FCritSection);
    FLogs.push_back(record);
  }
  FEvent.SetEvent();
}

void TSaveLogThread::ClearLogs() {
  auto lock = LockCritSection(FCritSection);
  FLogs.clear();
}

std::vector<ILogRecordPtr> TSaveLogThread::ExtractLogs() {
  std::vector<ILogRecordPtr> taken;
  auto lock = LockCritSection(FCritSection);
  taken.swap(FLogs);
  return taken;
}

std::string TSaveLogThread::SaveCurrentFileAndClose() {
  auto section = LockCritSection(FSaveAndCloseFileSection);
  CloseFile();
  return FCurrentLog;
}

void TSaveLogThread::OpenFile() {
  FFileSize = 0;
  const std::string date = FDateText ? FDateText() : TodayText();
  ::mkdir(FLogsFolder.c_str(), 0755);
  // O_EXCL: a name taken meanwhile (another instance) moves on to the next number rather
  // than overwriting that file.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = NextLogFileName(FLogsFolder, date);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return;
    }
    FFile = ::fdopen(fd, "a");
    if (!FFile) {
      ::close(fd);
      return;
    }
    FCurrentLog = std::move(name);
    return;
  }
}

void TSaveLogThread::CloseFile() {
  if (!FFile) return;
  std::fclose(FFile);
  FFile = nullptr;
}

void TSaveLogThread::WriteBatch() {
  std::vector<ILogRecordPtr> batch = ExtractLogs();
  for (const auto& record : batch) {
    const std::string line = record->GetLogLine();
    if (std::fwrite(line.data(), 1, line.size(), FFile) != line.size()) continue;
    if (std::fwrite("\r\n", 1, 2, FFile) != 2) continue;
    FFileSize += CharacterCount(line);
  }
  std::fflush(FFile);
}

void TSaveLogThread::Execute() {
  TAuxilThread::Execute();
  for (;;) {
    // A bounded wait: a stop request is seen within one slice even if its wake-up was lost.
    if (FEvent.WaitFor(kWaitSliceMs) != TWaitResult::wrSignaled && !Terminated()) continue;
    FEvent.ResetEvent();
    // Read before the batch is taken, so the last batch holds every record queued
    // before the stop request.
    const bool stopping = Terminated();
    auto section = LockCritSection(FSaveAndCloseFileSection);
    if (!FFile) OpenFile();
    if (!FFile) {
      if (stopping) return;
      // The queued records stay queued and the next record retries the file; a stop
      // request ends the pause at once.
      FEvent.WaitFor(kOpenRetryPauseMs);
      continue;
    }
    WriteBatch();
    if (stopping) return;  // the file is closed when the writer is destroyed
    if (static_cast<int64_t>(FFileSize) >= FMaxSize.load()) {
      CloseFile();
      const int64_t quota = FDiskQuota.load();
      if (FMaxSize.load() < quota) PruneLogsFolder(FLogsFolder, quota);
    }
  }
}

}  // namespace zorvu
