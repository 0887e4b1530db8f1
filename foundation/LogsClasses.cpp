/*
 * Records, sources and the hub that joins them. The hub gives each registered source two handlers.
 * A producer's AddLog or AddLogsList runs the handler, which locks the hub's core and passes each
 * record through the repeat folder. The folder calls Deliver, which hands the record to the "*"
 * consumers and then to those registered for its source name. The handlers hold the core weakly,
 * so once the hub is gone, or has detached the source, a producer's records reach no one.
 */
#include "foundation/LogsClasses.h"

#include <fmt/format.h>
#include <algorithm>

#include "foundation/LogRepeatFolder.h"

namespace zorvu {

std::string FormatLogTime(TDateTime time) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
  DecodeDateTime(time, year, month, day, hour, minute, second, milli);
  return fmt::format("{:02}.{:02}.{:04} {:02}:{:02}:{:02}.{:03}", day, month, year, hour, minute, second, milli);
}

// --- TLogRecord ---

TLogRecord::TLogRecord(std::string sourceName, std::string logString, TDateTime logTime)
    : TLogRecord(std::move(sourceName), std::move(logString), logTime, 0) {}

// A time of exactly 0 is replaced by Now() here, so the record keeps the moment it was made; the
// repeat folder measures its windows by this time.
TLogRecord::TLogRecord(std::string sourceName, std::string logString, TDateTime logTime, uint32_t sourceCode)
    : FLogTime(logTime == 0 ? Now() : logTime),
      FSourceName(std::move(sourceName)),
      FLogString(std::move(logString)),
      FSourceCode(sourceCode) {}

// The text is fetched once, since a derived record may build it on each call; the two extra
// reserved bytes are the two ';' separators.
std::string TLogRecord::GetLogLine() const {
  const std::string text = GetLogString();
  std::string line = FormatLogTime(FLogTime);
  line.reserve(line.size() + FSourceName.size() + text.size() + 2);
  line += ';';
  line += FSourceName;
  line += ';';
  line += text;
  return line;
}

std::string TLogRecord::GetTimeString() const { return FormatLogTime(FLogTime); }

// --- TLogsSource ---

TOnLogData TLogsSource::GetOnData() const {
  std::lock_guard<std::mutex> lock(FHandlersLock);
  return FOnData;
}

void TLogsSource::SetOnData(TOnLogData handler) {
  std::lock_guard<std::mutex> lock(FHandlersLock);
  FOnData = std::move(handler);
}

TOnLogDataList TLogsSource::GetOnDataList() const {
  std::lock_guard<std::mutex> lock(FHandlersLock);
  return FOnDataList;
}

void TLogsSource::SetOnDataList(TOnLogDataList handler) {
  std::lock_guard<std::mutex> lock(FHandlersLock);
  FOnDataList = std::move(handler);
}

void TLogsSource::AddLog(const ILogRecordPtr& record) {
  // The handler is copied under the source's lock and run after it is released. A handler copied
  // just before a detach may still run once; the core's weak pointer then decides whether anything
  // is delivered.
  TOnLogData handler = GetOnData();  // called outside our lock: the hub takes its own
  if (handler && record) handler(shared_from_this(), record);
}

// When a hub's handler runs, DeliverQueue pops every record, so the caller's queue comes back
// empty; with no handler it is left untouched.
void TLogsSource::AddLogsList(TLogsQueue& records) {
  TOnLogDataList handler = GetOnDataList();
  if (handler) handler(shared_from_this(), records);
}

// --- TLogs ---

struct TLogs::TCore {
  // Re-entrant: Clear holds it while ClearSources takes it again.
  mutable TCriticalSection Lock;
  std::vector<ILogsSourcePtr> Sources;
  std::vector<ILogsConsumerPtr> Consumers;
  // Keyed by source name. Consumers lists each named-source consumer once, for removal;
  // AllConsumers holds the "*" ones, which never enter the table.
  std::unordered_map<std::string, std::vector<ILogsConsumerPtr>> ConsumersTable;
  std::vector<ILogsConsumerPtr> AllConsumers;
  TLogRepeatFolder Repeats;

  // Caller holds Lock.
  void Fold(const ILogRecordPtr& record) {
    // The folder may first emit counts of runs that ended, and may swallow the record itself when
    // it is a folded repeat.
    Repeats.Add(record, [this](const ILogRecordPtr& line) { Deliver(line); });
  }

  // Caller holds Lock.
  void Deliver(const ILogRecordPtr& record) {
    // The folder's count line is nullptr when a run had no repeats.
    if (!record) return;
    for (const auto& consumer : AllConsumers) consumer->Consume(record);
    auto it = ConsumersTable.find(record->GetSourceName());
    if (it != ConsumersTable.end()) {
      for (const auto& consumer : it->second) consumer->Consume(record);
    }
  }

  void DeliverOne(const ILogRecordPtr& record) {
    std::lock_guard<TCriticalSection> lock(Lock);
    Fold(record);
  }

  // The lock is held for the whole queue, so no other record falls between these lines.
  void DeliverQueue(TLogsQueue& records) {
    std::lock_guard<TCriticalSection> lock(Lock);
    while (!records.empty()) {
      ILogRecordPtr record = std::move(records.front());
      records.pop_front();
      Fold(record);
    }
  }
};

namespace {
// Only a single "*" entry counts; in {"*", "X"} the "*" is treated as a plain source name.
bool IsAllSources(const std::vector<std::string>& names) { return names.size() == 1 && names[0] == "*"; }

template <class T>
void EraseFirst(std::vector<T>& list, const T& item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}
}  // namespace

TLogs::TLogs() : FCore(std::make_shared<TCore>()) {}

void TLogs::ExpireRepeats(TDateTime now) {
  std::lock_guard<TCriticalSection> lock(FCore->Lock);
  FCore->Repeats.Expire(TLogRepeatFolder::TimeMs(now),
                        [core = FCore.get()](const ILogRecordPtr& line) { core->Deliver(line); });
}

// Pending counts are flushed while the consumers are still registered; the sources are detached
// after the lock is released.
TLogs::~TLogs() {
  std::vector<ILogsSourcePtr> sources;
  {
    std::lock_guard<TCriticalSection> lock(FCore->Lock);
    // The counts of repeats still folded reach the consumers before they go.
    FCore->Repeats.Flush([core = FCore.get()](const ILogRecordPtr& line) { core->Deliver(line); });
    sources = FCore->Sources;
    FCore->Sources.clear();
    FCore->ConsumersTable.clear();
    FCore->Consumers.clear();
    FCore->AllConsumers.clear();
  }
  DetachSources(sources);
}

void TLogs::AddSource(const ILogsSourcePtr& source) {
  if (!source) return;
  // Held weakly so a source's handler never keeps the core alive after the hub is gone.
  std::weak_ptr<TCore> core = FCore;
  std::lock_guard<TCriticalSection> lock(FCore->Lock);
  FCore->Sources.push_back(source);
  // Any handler the source already had, such as one from another hub, is replaced.
  source->SetOnData([core](const ILogsSourcePtr&, const ILogRecordPtr& record) {
    if (auto alive = core.lock()) alive->DeliverOne(record);
  });
  source->SetOnDataList([core](const ILogsSourcePtr&, TLogsQueue& records) {
    if (auto alive = core.lock()) alive->DeliverQueue(records);
  });
}

void TLogs::RemoveSource(const ILogsSourcePtr& source) {
  if (!source) return;
  bool found = false;
  {
    std::lock_guard<TCriticalSection> lock(FCore->Lock);
    auto it = std::find(FCore->Sources.begin(), FCore->Sources.end(), source);
    if (it != FCore->Sources.end()) {
      FCore->Sources.erase(it);
      found = true;
    }
  }
  // Only a source this hub held is detached, so removing one that was never added leaves its
  // handlers as they are.
  if (found) DetachSources({source});
}

void TLogs::ClearSources() {
  std::vector<ILogsSourcePtr> sources;
  {
    std::lock_guard<TCriticalSection> lock(FCore->Lock);
    sources.swap(FCore->Sources);
  }
  DetachSources(sources);
}

void TLogs::DetachSources(const std::vector<ILogsSourcePtr>& sources) {
  for (const auto& source : sources) {
    source->SetOnData(nullptr);
    source->SetOnDataList(nullptr);
  }
}

void TLogs::AddConsumer(const ILogsConsumerPtr& consumer) {
  if (!consumer) return;
  // Removal reads the names again, so a consumer must report the same names it reported when it
  // was added, or table entries stay behind.
  const std::vector<std::string> names = consumer->GetSources();
  std::lock_guard<TCriticalSection> lock(FCore->Lock);
  if (IsAllSources(names)) {
    FCore->AllConsumers.push_back(consumer);
    return;
  }
  FCore->Consumers.push_back(consumer);
  for (const auto& name : names) FCore->ConsumersTable[name].push_back(consumer);
}

void TLogs::RemoveConsumer(const ILogsConsumerPtr& consumer) {
  if (!consumer) return;
  const std::vector<std::string> names = consumer->GetSources();
  std::lock_guard<TCriticalSection> lock(FCore->Lock);
  for (const auto& name : names) {
    auto it = FCore->ConsumersTable.find(name);
    if (it == FCore->ConsumersTable.end()) continue;
    EraseFirst(it->second, consumer);
    if (it->second.empty()) FCore->ConsumersTable.erase(it);
  }
  EraseFirst(FCore->Consumers, consumer);
  EraseFirst(FCore->AllConsumers, consumer);
}

void TLogs::ClearConsumers() {
  std::lock_guard<TCriticalSection> lock(FCore->Lock);
  FCore->ConsumersTable.clear();
  FCore->Consumers.clear();
  FCore->AllConsumers.clear();
}

void TLogs::Clear() {
  std::lock_guard<TCriticalSection> lock(FCore->Lock);
  ClearSources();
  ClearConsumers();
}

// Goes through the folder as well, so repeats of records with no source are folded too.
void TLogs::AddLog(const ILogRecordPtr& record) { FCore->DeliverOne(record); }


TCritSection TLogs::Lock() { return LockCritSection(FCore->Lock); }

std::vector<ILogsSourcePtr> TLogs::Sources() const {
  std::lock_guard<TCriticalSection> lock(FCore->Lock);
  return FCore->Sources;
}

}  // namespace zorvu
