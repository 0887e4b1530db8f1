#pragma once
// The logging model: a log record (time, source name, text, source-code bit), the log
// source that producers hand records to, the consumers that want them, and the hub that
// delivers every record, in one global order and under one lock, to its consumers.
//
// Records, sources and consumers are shared (std::shared_ptr): one record object goes to
// every consumer, nothing is copied.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/AuxilClasses.h"
#include "foundation/TimeUtils.h"

namespace zorvu {

// Source-code bits: which kind of source a record comes from. The log file writer
// filters on them.
enum : uint32_t {
  lscApplication = 0x01,  // the application itself
  lscChannels = 0x02,     // polling and channels (traffic and channel messages)
  lscMQTT = 0x04,         // MQTT brokers
  lscOPCDA = 0x08,        // OPC DA client connections
  lscOPCUA = 0x10,        // OPC UA (the stack's own log, OPC UA client connections)
};

class ILogRecord {
 public:
  virtual ~ILogRecord() = default;
  virtual std::string GetLogString() const = 0;
  virtual uint32_t GetSourceCode() const = 0;
  virtual std::string GetSourceName() const = 0;
  // "dd.mm.yyyy hh:nn:ss.zzz;<source>;<text>", the line written to log files.
  virtual std::string GetLogLine() const = 0;
  // Local time.
  virtual TDateTime GetLogTime() const = 0;
  // "dd.mm.yyyy hh:nn:ss.zzz", the start of the log line.
  virtual std::string GetTimeString() const = 0;
  // What the repeat folder compares: equal keys of one source mean equal texts. A record
  // whose text is made only when read gives a key that needs no text.
  virtual std::string FoldKey() const { return GetLogString(); }
  // The bytes the record holds (the log pipe's replay cache keeps within a total of them).
  virtual size_t HeldBytes() const = 0;
};
using ILogRecordPtr = std::shared_ptr<ILogRecord>;
using TLogsQueue = std::deque<ILogRecordPtr>;

class ILogsSource;
using ILogsSourcePtr = std::shared_ptr<ILogsSource>;
using TOnLogData = std::function<void(const ILogsSourcePtr& source, const ILogRecordPtr& record)>;
using TOnLogDataList = std::function<void(const ILogsSourcePtr& source, TLogsQueue& records)>;

class ILogsSource {
 public:
  virtual ~ILogsSource() = default;
  virtual std::string GetName() const = 0;
  virtual TOnLogData GetOnData() const = 0;
  virtual void SetOnData(TOnLogData handler) = 0;
  virtual TOnLogDataList GetOnDataList() const = 0;
  virtual void SetOnDataList(TOnLogDataList handler) = 0;
  // Passes the record to the OnData handler; nothing when none is set.
  virtual void AddLog(const ILogRecordPtr& record) = 0;
  // Passes the queue to the OnDataList handler; nothing when none is set.
  virtual void AddLogsList(TLogsQueue& records) = 0;
};

class ILogsConsumer {
 public:
  virtual ~ILogsConsumer() = default;
  // Source names wanted; exactly one entry "*" means every source.
  virtual std::vector<std::string> GetSources() const = 0;
  // Called under the hub lock on the producing thread: must return quickly.
  virtual void Consume(const ILogRecordPtr& record) = 0;
  virtual void ClearLogs() = 0;
  // Hands over the records kept (empty when none) and keeps nothing.
  virtual std::vector<ILogRecordPtr> ExtractLogs() = 0;
};
using ILogsConsumerPtr = std::shared_ptr<ILogsConsumer>;

// "dd.mm.yyyy hh:nn:ss.zzz" of a local date-time.
std::string FormatLogTime(TDateTime time);

class TLogRecord : public ILogRecord {
 public:
  // A time of exactly 0 means now (local time, from the runtime's clock).
  TLogRecord(std::string sourceName, std::string logString, TDateTime logTime);

  std::string GetLogString() const override { return FLogString; }
  uint32_t GetSourceCode() const override { return FSourceCode; }
  std::string GetSourceName() const override { return FSourceName; }
  std::string GetLogLine() const override;
  TDateTime GetLogTime() const override { return FLogTime; }
  std::string GetTimeString() const override;
  size_t HeldBytes() const override { return sizeof(*this) + FSourceName.size() + FLogString.size(); }

 protected:
  // Each kind of record differs only in the source-code bit its constructor stores.
  TLogRecord(std::string sourceName, std::string logString, TDateTime logTime, uint32_t sourceCode);

 private:
  TDateTime FLogTime;
  std::string FSourceName;
  std::string FLogString;
  uint32_t FSourceCode = 0;
};

// The application's own records.
class TAppLogRecord : public TLogRecord {
 public:
  TAppLogRecord(std::string sourceName, std::string logString, TDateTime logTime)
      : TLogRecord(std::move(sourceName), std::move(logString), logTime, lscApplication) {}
};

// A named source. It does nothing with a record by itself: only a hub that registered it
// gives it handlers.
class TLogsSource : public ILogsSource, public std::enable_shared_from_this<TLogsSource> {
 public:
  explicit TLogsSource(std::string name) : FName(std::move(name)) {}

  std::string GetName() const override { return FName; }
  TOnLogData GetOnData() const override;
  void SetOnData(TOnLogData handler) override;
  TOnLogDataList GetOnDataList() const override;
  void SetOnDataList(TOnLogDataList handler) override;
  void AddLog(const ILogRecordPtr& record) override;
  void AddLogsList(TLogsQueue& records) override;

 private:
  const std::string FName;
  mutable std::mutex FHandlersLock;  // handlers are set by the hub while producers log
  TOnLogData FOnData;
  TOnLogDataList FOnDataList;
};

// The log hub. Every operation and every delivery runs under the hub lock, so each
// consumer sees records one at a time, in one global order, "*" consumers first.
class TLogs {
 public:
  TLogs();
  // Releases sources and consumers and detaches the sources, so a source that outlives
  // the hub never delivers into it.
  ~TLogs();
  TLogs(const TLogs&) = delete;
  TLogs& operator=(const TLogs&) = delete;

  void AddSource(const ILogsSourcePtr& source);
  // Also detaches the source: a removed source logs nowhere.
  void RemoveSource(const ILogsSourcePtr& source);
  void ClearSources();
  void AddConsumer(const ILogsConsumerPtr& consumer);
  void RemoveConsumer(const ILogsConsumerPtr& consumer);
  void ClearConsumers();
  void Clear();
  // Delivers one record that comes from no registered source.
  void AddLog(const ILogRecordPtr& record);
  // Delivers the counts of folded repeats whose window is over at `now` (a record time).
  void ExpireRepeats(TDateTime now);
  // Enters the hub lock (re-entrant) and returns the guard that holds it.
  [[nodiscard]] TCritSection Lock();
  std::vector<ILogsSourcePtr> Sources() const;

  // The delivery state, shared with the handlers given to sources; they hold it weakly
  // so a handler that outlives the hub finds nothing to deliver to.
  struct TCore;

 private:
  void DetachSources(const std::vector<ILogsSourcePtr>& sources);
  std::shared_ptr<TCore> FCore;
};

}  // namespace zorvu
