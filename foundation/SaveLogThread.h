#pragma once
// TSaveLogThread: the log file writer. A consumer of every source that only queues the
// records it keeps (producers never wait for the disk); its own thread appends them in
// batches to numbered daily files "zorvu_<dd.mm.yyyy>_<n>.txt" in the logs folder, starts
// the next file once the current one holds "maxlogsize" MB of characters, and then
// prunes the folder's oldest "zorvu_" files down to "diskquota" MB.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "foundation/LogsClasses.h"
#include "foundation/ThreadUnit.h"

namespace zorvu {

// Deletes one file; false when it could not. Replaceable so tests can make deletions fail.
using TDeleteFileFunc = std::function<bool(const std::string& path)>;

// Deletes the oldest files of `folder` whose names begin with "zorvu_" and end in ".txt"
// until they hold at most `quotaBytes`; files that could not be deleted still count.
// Returns the size the "zorvu_" files hold afterwards.
int64_t PruneLogsFolder(const std::string& folder, int64_t quotaBytes, const TDeleteFileFunc& deleteFile = {});

// The file name "zorvu_<date>_<n>.txt" in `folder` for the first n from 1 that is free.
std::string NextLogFileName(const std::string& folder, const std::string& dateText);

class TSaveLogThread : public TAuxilThread, public ILogsConsumer {
 public:
  // The mask of source codes to keep, read at every record (application records are
  // always kept); empty means application records only.
  using TSourceMaskFunc = std::function<uint32_t()>;
  // The date part of new file names; empty means today in "dd.mm.yyyy".
  using TDateTextFunc = std::function<std::string()>;

  static constexpr int64_t kMegabyte = 1 << 20;

  explicit TSaveLogThread(std::string logsFolder, TSourceMaskFunc sourceMask = {}, TDateTextFunc dateText = {});
  // Stops the thread when still running and closes the file.
  ~TSaveLogThread() override;
  TSaveLogThread(const TSaveLogThread&) = delete;
  TSaveLogThread& operator=(const TSaveLogThread&) = delete;

  // Created stopped, as every worker: the owner calls Start(). StopThread (inherited)
  // returns once the last batch is written; every wait of the writer is bounded, so it
  // returns even when the logs folder cannot be written.

  // Sizes in MB (stored in bytes; read and written atomically from any thread): a file of
  // 1 MB up to MaxMegabytes, a quota of 0 (no pruning) up to MaxMegabytes. A value outside
  // its range is refused (false) and the current one stays: below it every batch would
  // start a file of its own, above it the bytes would not fit 64 bits.
  static constexpr int64_t MaxMegabytes = int64_t(1) << 20;  // 1 TB
  static bool ValidMaxSize(int64_t megabytes) { return megabytes >= 1 && megabytes <= MaxMegabytes; }
  static bool ValidDiskQuota(int64_t megabytes) { return megabytes >= 0 && megabytes <= MaxMegabytes; }
  int64_t GetMaxSize() const { return FMaxSize.load() / kMegabyte; }
  bool SetMaxSize(int64_t megabytes) {
    if (!ValidMaxSize(megabytes)) return false;
    FMaxSize.store(megabytes * kMegabyte);
    return true;
  }
  int64_t GetDiskQuota() const { return FDiskQuota.load() / kMegabyte; }
  bool SetDiskQuota(int64_t megabytes) {
    if (!ValidDiskQuota(megabytes)) return false;
    FDiskQuota.store(megabytes * kMegabyte);
    return true;
  }

  // ILogsConsumer
  std::vector<std::string> GetSources() const override { return {"*"}; }
  void Consume(const ILogRecordPtr& record) override;
  void ClearLogs() override;
  std::vector<ILogRecordPtr> ExtractLogs() override;

  // Closes the current file and returns its name; the next batch opens a new file.
  std::string SaveCurrentFileAndClose();

 private:
  void Execute() override;
  // Caller holds FSaveAndCloseFileSection.
  void OpenFile();
  void CloseFile();
  void WriteBatch();

  const std::string FLogsFolder;
  const TSourceMaskFunc FSourceMask;
  const TDateTextFunc FDateText;

  std::string FCurrentLog;
  TCriticalSection FSaveAndCloseFileSection;
  std::FILE* FFile = nullptr;
  uint32_t FFileSize = 0;  // characters written to the current file, line breaks not counted
  std::atomic<int64_t> FMaxSize{kMegabyte};
  std::atomic<int64_t> FDiskQuota{0};

  std::vector<ILogRecordPtr> FLogs;  // under FCritSection
};

}  // namespace zorvu
