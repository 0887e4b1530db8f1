#include "foundation/Logs.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/Clock.h"
#include "foundation/DataFolder.h"
#include "foundation/Runtime.h"
#include "foundation/SettingsUnit.h"
#include "foundation/TimeUtils.h"

namespace zorvu {

namespace {

const char kApplicationSource[] = "APPLICATION";
const char kClientEventsSource[] = "CLEVENTS";
const char kServerEventsSource[] = "SRVEVENTS";

// Blanks and control characters (every byte up to the space) off both ends.
std::string TrimLogText(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

// The settings' own text for a value they refuse.
std::string BadSizeText(int64_t megabytes, const char* key) {
  return fmt::format("Неверное значение \"{}\" настройки \"{}\"", megabytes, key);
}

}  // namespace

TGlobalLogs::TGlobalLogs(TLogs& hub) : FLogsClass(std::make_shared<TLogsSource>(kApplicationSource)) {
  hub.AddSource(FLogsClass);
}

// The settings service is made first, so the runtime frees it after us: the writer's
// source mask reads it until DoneLogs.
TLogsService::TLogsService() {
  AppSettings();
  Clock();  // read by the repeats' timer until DoneLogs
}

TLogsService::~TLogsService() { DoneLogs(); }

void TLogsService::InitLogs(const TLogsOptions& options) {
  TLogPipeConsumerFactory pipeFactory;
  {
    std::shared_lock<std::shared_mutex> lock(FLock);
    if (FHub) {
      if (FWriter) FWriter->SetMaxSize(options.MaxLogSizeMB);
      return;
    }
    pipeFactory = FPipeFactory;
  }
  // Sizes out of range keep the writer's own (logged once the log is up).
  std::vector<std::string> refused;
  if (!TSaveLogThread::ValidMaxSize(options.MaxLogSizeMB))
    refused.push_back(BadSizeText(options.MaxLogSizeMB, "maxlogsize"));
  if (!TSaveLogThread::ValidDiskQuota(options.DiskQuotaMB))
    refused.push_back(BadSizeText(options.DiskQuotaMB, "diskquota"));
  // Made outside our lock: making a thread or the pipe consumer reaches other runtime
  // services, whose lock is held while the runtime ends and frees us.
  ILogsConsumerPtr pipe = pipeFactory ? pipeFactory() : nullptr;
  std::shared_ptr<TSaveLogThread> writer;
  if (options.EnableLogs) {
    writer = std::make_shared<TSaveLogThread>(options.LogsFolder, options.SourceMask, options.DateText);
    writer->SetMaxSize(options.MaxLogSizeMB);
    writer->SetDiskQuota(options.DiskQuotaMB);
  }
  {
    std::unique_lock<std::shared_mutex> lock(FLock);
    if (FHub) return;  // another InitLogs came first; the unused writer goes after the lock
    FHub = std::make_shared<TLogs>();
    if (pipe) FHub->AddConsumer(pipe);
    FGlobalLogs = std::make_unique<TGlobalLogs>(*FHub);
    FClEvents = std::make_shared<TLogsSource>(kClientEventsSource);
    FSrvEvents = std::make_shared<TLogsSource>(kServerEventsSource);
    FHub->AddSource(FClEvents);
    FHub->AddSource(FSrvEvents);
    for (const auto& source : FWaitingSources) FHub->AddSource(source);
    FWaitingSources.clear();
    FRepeatsTimer = std::jthread([this](std::stop_token AStop) { ExpireRepeatsLoop(AStop); });
    if (writer) {
      FHub->AddConsumer(writer);
      FWriter = writer;
    }
  }
  if (writer) writer->Start();
  for (const std::string& text : refused) AddLog(text);
}

void TLogsService::ExpireRepeatsLoop(std::stop_token AStop) {
  std::mutex lock;
  std::condition_variable_any wake;
  while (!AStop.stop_requested()) {
    {
      std::unique_lock<std::mutex> wait(lock);
      if (wake.wait_for(wait, AStop, std::chrono::milliseconds(250), [] { return false; })) return;
    }
    if (AStop.stop_requested()) return;
    const TDateTime now = Now();  // looked up outside the hub's lock
    std::shared_ptr<TLogs> hub;
    {
      std::shared_lock<std::shared_mutex> guard(FLock);
      hub = FHub;
    }
    if (hub) hub->ExpireRepeats(now);
  }
}

void TLogsService::DoneLogs() {
  std::shared_ptr<TSaveLogThread> writer;
  std::unique_ptr<TGlobalLogs> globalLogs;
  std::shared_ptr<TLogs> hub;
  std::jthread timer;
  {
    std::unique_lock<std::shared_mutex> lock(FLock);
    timer = std::move(FRepeatsTimer);
  }
  // Stopped first: it must not deliver into a hub that goes.
  timer = std::jthread();
  {
    std::unique_lock<std::shared_mutex> lock(FLock);
    if (!FHub) return;
    writer = std::move(FWriter);
    globalLogs = std::move(FGlobalLogs);
    hub = std::move(FHub);
    // Keep the sources others registered for the next hub.
    for (const auto& source : hub->Sources()) {
      if (source != globalLogs->LogsClass() && source != FClEvents && source != FSrvEvents) {
        FWaitingSources.push_back(source);
      }
    }
    FClEvents.reset();
    FSrvEvents.reset();
  }
  // Outside the lock: producers that log meanwhile find no hub and go on. The hub goes
  // before the writer stops, so the counts of repeats it still folds are written too.
  globalLogs.reset();
  hub.reset();  // detaches every source and releases the consumers (the writer with them)
  if (writer) writer->StopThread();
}

void TLogsService::AddLog(const std::string& text, TDateTime time) {
  ILogsSourcePtr source;
  {
    std::shared_lock<std::shared_mutex> lock(FLock);
    if (!FGlobalLogs) return;
    source = FGlobalLogs->LogsClass();
  }
  source->AddLog(std::make_shared<TAppLogRecord>(source->GetName(), TrimLogText(text), time));
}

void TLogsService::AddLogLines(const std::vector<std::string>& lines, TDateTime time) {
  ILogsSourcePtr source;
  {
    std::shared_lock<std::shared_mutex> lock(FLock);
    if (!FGlobalLogs) return;
    source = FGlobalLogs->LogsClass();
  }
  if (time == 0) time = Now();
  TLogsQueue queue;
  for (const auto& line : lines) {
    queue.push_back(std::make_shared<TAppLogRecord>(source->GetName(), TrimLogText(line), time));
  }
  source->AddLogsList(queue);
}

void TLogsService::AddLogRecord(const ILogRecordPtr& record) {
  std::shared_ptr<TLogs> hub;
  {
    std::shared_lock<std::shared_mutex> lock(FLock);
    hub = FHub;
  }
  if (hub) hub->AddLog(record);
}

void TLogsService::AddLogSource(const ILogsSourcePtr& source) {
  if (!source) return;
  std::unique_lock<std::shared_mutex> lock(FLock);
  if (FHub) {
    FHub->AddSource(source);
  } else {
    FWaitingSources.push_back(source);
  }
}

void TLogsService::RemoveLogSource(const ILogsSourcePtr& source) {
  if (!source) return;
  std::unique_lock<std::shared_mutex> lock(FLock);
  auto it = std::find(FWaitingSources.begin(), FWaitingSources.end(), source);
  if (it != FWaitingSources.end()) FWaitingSources.erase(it);
  if (FHub) FHub->RemoveSource(source);
}

bool TLogsService::SetLogMaxSize(int64_t megabytes) {
  if (!TSaveLogThread::ValidMaxSize(megabytes)) {
    AddLog(BadSizeText(megabytes, "maxlogsize"));
    return false;
  }
  std::shared_lock<std::shared_mutex> lock(FLock);
  if (FWriter) FWriter->SetMaxSize(megabytes);
  return true;
}

bool TLogsService::SetLogDiskQuota(int64_t megabytes) {
  if (!TSaveLogThread::ValidDiskQuota(megabytes)) {
    AddLog(BadSizeText(megabytes, "diskquota"));
    return false;
  }
  std::shared_lock<std::shared_mutex> lock(FLock);
  if (FWriter) FWriter->SetDiskQuota(megabytes);
  return true;
}

void TLogsService::SetPipeConsumerFactory(TLogPipeConsumerFactory factory) {
  std::unique_lock<std::shared_mutex> lock(FLock);
  FPipeFactory = std::move(factory);
}

std::shared_ptr<TSaveLogThread> TLogsService::Writer() const {
  std::shared_lock<std::shared_mutex> lock(FLock);
  return FWriter;
}

bool TLogsService::Active() const {
  std::shared_lock<std::shared_mutex> lock(FLock);
  return FHub != nullptr;
}

TLogsService& Logs() { return Runtime().Service<TLogsService>(); }

TLogsOptions LogsOptionsFromSettings() {
  TAppSettings& settings = AppSettings();
  TLogsOptions options;
  options.EnableLogs = settings.EnableLogs.load();
  options.MaxLogSizeMB = settings.MaxLogSize.load();
  options.DiskQuotaMB = settings.DiskQuota.load();
  options.LogsFolder = GetLogsFolder();
  // Read at every record under the hub lock, so no runtime lookup there: the settings
  // outlive the log service (see its constructor).
  options.SourceMask = [current = &settings] {
    return (current->SavePoll.load() ? lscChannels : 0u) | (current->SaveMqtt.load() ? lscMQTT : 0u) |
           (current->SaveOpcDa.load() ? lscOPCDA : 0u) | (current->SaveOpcUa.load() ? lscOPCUA : 0u);
  };
  return options;
}

void InitLogs() { Logs().InitLogs(LogsOptionsFromSettings()); }
void InitLogs(const TLogsOptions& options) { Logs().InitLogs(options); }
void DoneLogs() { Logs().DoneLogs(); }
void AddLog(const std::string& text, TDateTime time) { Logs().AddLog(text, time); }
void AddLogLines(const std::vector<std::string>& lines, TDateTime time) { Logs().AddLogLines(lines, time); }
void AddLogRecord(const ILogRecordPtr& record) { Logs().AddLogRecord(record); }
void AddLogSource(const ILogsSourcePtr& source) { Logs().AddLogSource(source); }
void RemoveLogSource(const ILogsSourcePtr& source) { Logs().RemoveLogSource(source); }
bool SetLogMaxSize(int64_t megabytes) { return Logs().SetLogMaxSize(megabytes); }
bool SetLogDiskQuota(int64_t megabytes) { return Logs().SetLogDiskQuota(megabytes); }

}  // namespace zorvu
