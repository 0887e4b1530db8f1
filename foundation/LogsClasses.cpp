#include "foundation/LogsClasses.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <cmath>

namespace zorvu {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Days from 1970-01-01 back to the date-time epoch 1899-12-30.
constexpr int64_t kUnixEpochDays = 25569;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

}  // namespace

TDateTime LogTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  const int64_t days = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                     static_cast<unsigned>(local.tm_mday)) +
                       kUnixEpochDays;
  const int64_t ms = ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000LL + ts.tv_nsec / 1000000;
  return static_cast<double>(days) + static_cast<double>(ms) / kMsPerDay;
}

std::string FormatLogTime(TDateTime time) {
  // Round to the millisecond once, so 23:59:59.9999 does not print as 24:00:00.000.
  const int64_t totalMs = std::llround(time * kMsPerDay);
  int64_t days = totalMs / kMsPerDay;
  int64_t ms = totalMs % kMsPerDay;
  if (ms < 0) {
    ms += kMsPerDay;
    --days;
  }
  int year = 0, month = 0, day = 0;
  CivilFromDays(days - kUnixEpochDays, year, month, day);
  const int hour = static_cast<int>(ms / 3600000);
  const int minute = static_cast<int>(ms / 60000 % 60);
  const int second = static_cast<int>(ms / 1000 % 60);
  const int milli = static_cast<int>(ms % 1000);
  return fmt::format("{:02}.{:02}.{:04} {:02}:{:02}:{:02}.{:03}", day, month, year, hour, minute, second, milli);
}

// --- TLogRecord ---

TLogRecord::TLogRecord(std::string sourceName, std::string logString, TDateTime logTime)
    : TLogRecord(std::move(sourceName), std::move(logString), logTime, 0) {}

TLogRecord::TLogRecord(std::string sourceName, std::string logString, TDateTime logTime, uint32_t sourceCode)
    : FLogTime(logTime == 0 ? LogTimeNow() : logTime),
      FSourceName(std::move(sourceName)),
      FLogString(std::move(logString)),
      FSourceCode(sourceCode) {}

std::string TLogRecord::GetLogLine() const {
  std::string line = FormatLogTime(FLogTime);
  line.reserve(line.size() + FSourceName.size() + FLogString.size() + 2);
  line += ';';
  line += FSourceName;
  line += ';';
  line += FLogString;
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
  TOnLogData handler = GetOnData();  // called outside our lock: the hub takes its own
  if (handler && record) handler(shared_from_this(), record);
}

void TLogsSource::AddLogsList(TLogsQueue& records) {
  TOnLogDataList handler = GetOnDataList();
  if (handler) handler(shared_from_this(), records);
}

// --- TLogs ---

struct TLogs::TCore {
  mutable TCriticalSection Lock;
  std::vector<ILogsSourcePtr> Sources;
  std::vector<ILogsConsumerPtr> Consumers;
  std::unordered_map<std::string, std::vector<ILogsConsumerPtr>> ConsumersTable;
  std::vector<ILogsConsumerPtr> AllConsumers;

  // Caller holds Lock.
  void Deliver(const ILogRecordPtr& record) {
    if (!record) return;
    for (const auto& consumer : AllConsumers) consumer->Consume(record);
    auto it = ConsumersTable.find(record->GetSourceName());
    if (it != ConsumersTable.end()) {
      for (const auto& consumer : it->second) consumer->Consume(record);
    }
  }

  void DeliverOne(const ILogRecordPtr& record) {
    std::lock_guard<TCriticalSection> lock(Lock);
    Deliver(record);
  }

  void DeliverQueue(TLogsQueue& records) {
    std::lock_guard<TCriticalSection> lock(Lock);
    while (!records.empty()) {
      ILogRecordPtr record = std::move(records.front());
      records.pop_front();
      Deliver(record);
    }
  }
};

namespace {
bool IsAllSources(const std::vector<std::string>& names) { return names.size() == 1 && names[0] == "*"; }

template <class T>
void EraseFirst(std::vector<T>& list, const T& item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}
}  // namespace

TLogs::TLogs() : FCore(std::make_shared<TCore>()) {}

TLogs::~TLogs() {
  std::vector<ILogsSourcePtr> sources;
  {
    std::lock_guard<TCriticalSection> lock(FCore->Lock);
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
  std::weak_ptr<TCore> core = FCore;
  std::lock_guard<TCriticalSection> lock(FCore->Lock);
  FCore->Sources.push_back(source);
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

void TLogs::AddLog(const ILogRecordPtr& record) { FCore->DeliverOne(record); }

TCritSection TLogs::Lock() { return LockCritSection(FCore->Lock); }

std::vector<ILogsSourcePtr> TLogs::Sources() const {
  std::lock_guard<TCriticalSection> lock(FCore->Lock);
  return FCore->Sources;
}

}  // namespace zorvu
