#pragma once
// The application log: the one log hub of the process, the application's source
// "APPLICATION" with AddLog, the OPC UA stack's sources "CLEVENTS" and "SRVEVENTS", and
// the log file writer. All of it is a runtime service (TLogsService); the free functions
// are the names the rest of the program calls. Before InitLogs and after DoneLogs the
// routines do nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "foundation/LogsClasses.h"
#include "foundation/SaveLogThread.h"

namespace zorvu {

// What InitLogs needs of the settings and the data folder.
struct TLogsOptions {
  bool EnableLogs = true;     // "enablelogs": the file writer exists
  int64_t MaxLogSizeMB = 1;   // "maxlogsize"
  int64_t DiskQuotaMB = 100;  // "diskquota"
  std::string LogsFolder;     // the logs folder
  // Source codes the file keeps besides the application's ("save*"), read at every record.
  TSaveLogThread::TSourceMaskFunc SourceMask;
  TSaveLogThread::TDateTextFunc DateText;  // empty: today
};

// Makes the consumer that carries every record to the log pipe's readers; the hub takes
// it at every InitLogs.
using TLogPipeConsumerFactory = std::function<ILogsConsumerPtr()>;

// The application log holder: the source "APPLICATION". The OPC UA sources are held by
// the hub alone.
class TGlobalLogs {
 public:
  explicit TGlobalLogs(TLogs& hub);
  const ILogsSourcePtr& LogsClass() const { return FLogsClass; }

 private:
  ILogsSourcePtr FLogsClass;
};

class TLogsService {
 public:
  TLogsService();
  ~TLogsService();
  TLogsService(const TLogsService&) = delete;
  TLogsService& operator=(const TLogsService&) = delete;

  void InitLogs(const TLogsOptions& options);
  void DoneLogs();

  void AddLog(const std::string& text, TDateTime time = 0);
  void AddLogLines(const std::vector<std::string>& lines, TDateTime time = 0);
  void AddLogRecord(const ILogRecordPtr& record);
  void AddLogSource(const ILogsSourcePtr& source);
  void RemoveLogSource(const ILogsSourcePtr& source);
  // False (logged with the settings' text) for a size out of range; the writer keeps its own.
  bool SetLogMaxSize(int64_t megabytes);
  bool SetLogDiskQuota(int64_t megabytes);

  void SetPipeConsumerFactory(TLogPipeConsumerFactory factory);
  // The current writer (none when logging is off or "enablelogs" is off).
  std::shared_ptr<TSaveLogThread> Writer() const;
  bool Active() const;

 private:
  // Guards the pointers below. Records are delivered outside it; only registering and
  // removing sources (which consumers never do) hold it while entering the hub.
  // Ends the repeat folds whose window is over while no record comes (about 4 times a second).
  void ExpireRepeatsLoop(std::stop_token AStop);

  mutable std::shared_mutex FLock;
  std::shared_ptr<TLogs> FHub;
  std::jthread FRepeatsTimer;
  std::unique_ptr<TGlobalLogs> FGlobalLogs;
  std::shared_ptr<TSaveLogThread> FWriter;
  ILogsSourcePtr FClEvents, FSrvEvents;
  TLogPipeConsumerFactory FPipeFactory;
  // Sources of channels, brokers and connections registered while there is no hub (as
  // between DoneLogs and InitLogs when the settings dialog restarts logging); the next
  // hub takes them over, so they keep logging.
  std::vector<ILogsSourcePtr> FWaitingSources;
};

TLogsService& Logs();

// Starts logging with the program settings ("enablelogs", "maxlogsize", "diskquota", the
// "save*" switches, read again at every record) and the data folder's logs folder.
void InitLogs();
// Starts logging with the given options.
void InitLogs(const TLogsOptions& options);
// The options InitLogs() uses.
TLogsOptions LogsOptionsFromSettings();
void DoneLogs();
// Logs a line of the application, trimmed of blanks and control characters; a time of
// 0 means now.
void AddLog(const std::string& text, TDateTime time = 0);
// Logs several lines with one time; they reach the consumers together and in order.
void AddLogLines(const std::vector<std::string>& lines, TDateTime time = 0);
// Hands a ready record to the hub, without a source object.
void AddLogRecord(const ILogRecordPtr& record);
void AddLogSource(const ILogsSourcePtr& source);
void RemoveLogSource(const ILogsSourcePtr& source);
bool SetLogMaxSize(int64_t megabytes);
bool SetLogDiskQuota(int64_t megabytes);

}  // namespace zorvu
