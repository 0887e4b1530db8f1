/*
 * Runs the OPC UA server on top of the IOpcUaServer library. Start reads the configuration,
 * registers the library's callbacks, initialises the server, adds each supported tag under the
 * handle the library returns, and then pushes every value. The callbacks are free functions that
 * reach the running instance through a process-wide state record, which also counts sessions.
 * Client writes go from OnTagWrite to device write requests, which are either waited for or kept
 * as no-wait tasks. RegisterOpcUaServer wires the server into the servers startup step and into
 * the tag change subscribers.
 */
#include "servers/opcua/OPCUA.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "foundation/DataFolder.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "foundation/SettingsUnit.h"
#include "foundation/TimeUtils.h"
#include "foundation/VersionInfo.h"
#include "model/AppRunner.h"
#include "model/AppStateUnit.h"
#include "model/Config.h"
#include "model/DeviceRequestLock.h"
#include "model/DevicesUnit.h"
#include "model/ExecuteThreadUnit.h"
#include "model/TagsList.h"
#include "model/TagsUnit.h"
#include "servers/opc/BaseOpcServer.h"
#include "servers/opc/OpcErrors.h"
#include "servers/opcua/OPCUAServer.h"

namespace zorvu {

namespace {

// Process-wide: the running server (the callbacks reach it here) and the session count.
struct TOpcUaServerState {
  std::mutex InstanceLock;
  TOPCUaServerThread* Instance = nullptr;
  std::atomic<int32_t> Sessions{0};
};

// One state record for each runtime, shared by every callback and instance.
TOpcUaServerState& State() { return Runtime().Service<TOpcUaServerState>(); }

std::string TrimmedText(const std::string& AText) {
  const std::string& text = AText;
  // Every character at or below the space is trimmed, control characters included: "  link
  // lost\r\n" becomes "link lost", and a string that is all blanks becomes empty.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

void OnTagWriteEvent(std::vector<TOpcUaWriteItem>& AItems) {
  TOpcUaServerState& state = State();
  TOPCUaServerThread* server = nullptr;
  {
    std::lock_guard<std::mutex> lock(state.InstanceLock);
    // Only the pointer is copied under the lock; the write runs unlocked, so a slow write does not
    // block Start or Stop.
    server = state.Instance;
  }
  if (server) {
    server->OnTagWrite(AItems);
    return;
  }
  // With no running server, every item is refused.
  for (auto& item : AItems) item.Status = OPCUA_STATUS_BAD;
}

void OnActivateSession(const std::string& AName) {
  TOpcUaServerState& state = State();
  state.Sessions.fetch_add(1, std::memory_order_acq_rel);
  const std::string& name = AName;
  AddLog(name.empty() ? std::string("OPC UA client connected")
                      : fmt::format("OPC UA client connected, session name is \"{}\"", name));
  TOPCUaServerThread* server = nullptr;
  {
    std::lock_guard<std::mutex> lock(state.InstanceLock);
    server = state.Instance;
  }
  // Only the OPC UA values: the other update events belong to the device-processing thread.
  // The server outlives the callback: its stop waits for the library's callbacks to end.
  if (server) server->SendAllValues();
}

void OnCloseSession(const std::string& AName) {
  TOpcUaServerState& state = State();
  int32_t count = state.Sessions.load(std::memory_order_acquire);
  // The count is decreased but never below zero, so a close that arrives after Start has reset the
  // count to 0 leaves it at 0.
  while (count > 0 && !state.Sessions.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
  }
  const std::string& name = AName;
  AddLog(name.empty() ? std::string("OPC UA client disconnected")
                      : fmt::format("OPC UA client disconnected, session name is \"{}\"", name));
}

void OnLogEvent(const std::string& ASourceName, const std::string& AText) {
  const std::string text = TrimmedText(AText);
  const std::string& source = ASourceName;
  if (source.empty())
    AddLog(text);
  else
    AddLogRecord(std::make_shared<TOPCUALogRecord>(source, text, 0));
}

// The time stamp of the program file (its modification time, in Unix seconds).
uint64_t ProgramFileTimeStamp() {
  struct stat st {};
  // 0 when the program file cannot be read.
  if (::stat("/proc/self/exe", &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_mtime);
}

}  // namespace

TOpcUaServerSettings OpcUaServerSettingsOf(const TOPCUAServer& ASettings, bool AIdentsSaved) {
  TOpcUaServerSettings s;
  s.LinkTimeStamp = ProgramFileTimeStamp();
  s.FileVersion = ProgramFileVersion();
  s.PKIFolder = GetOPCUAPKIFolder();
  s.CertificatesPath = ASettings.CeritificatesPath;
  s.RootNodeName = ASettings.RootNodeName;
  s.PolicyMask = ASettings.PolicyMask();
  s.AuthMask = ASettings.AuthMask();
  // Accounts are passed only when passwords are enabled; otherwise the list stays empty.
  if (ASettings.PasswordEnable)
    for (const TOPCUAServer::TAccount& account : ASettings.Accounts) s.Accounts.emplace_back(account.Login, account.Password);
  s.Port = ASettings.Port;
  s.AcceptAllCertificates = ASettings.AcceptAllCeritificates;
  s.IdentsSaved = AIdentsSaved;
  return s;
}

TOPCUaServerThread::TOPCUaServerThread(IOpcUaServer& ALibrary) : FLibrary(ALibrary) {}


TOPCUaServerThread::~TOPCUaServerThread() {
  TOpcUaServerState& state = State();
  std::lock_guard<std::mutex> lock(state.InstanceLock);
  // Cleared only when it is still this instance, so a newer server's registration is left alone.
  if (state.Instance == this) state.Instance = nullptr;
}

void TOPCUaServerThread::Start() {
  AddLog("Запуск потока OPC UA");
  TOpcUaServerState& state = State();
  // The count starts again at zero, and the instance is published before any callback can fire.
  state.Sessions.store(0, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(state.InstanceLock);
    state.Instance = this;
  }
  TConfiguration* config = GetConfiguration();
  // A refused file or settings that do not read start no endpoint: the defaults in their
  // place would let anonymous clients in where the file may have said otherwise.
  if (config && !config->Loaded() && !config->ErrorMessage().empty()) {
    AddLog("Не удалось запустить поток OPC UA: конфигурация не загружена");
    return;
  }
  TOPCUAServersList servers;
  std::vector<std::string> errors;
  // Without a configuration the list stays empty and the start ends below, so config is not null
  // past that check.
  if (config) servers = LoadOPCUAServers(config->OpcUaSection(), &errors);
  if (!errors.empty()) {
    AddLog("Не удалось запустить поток OPC UA: неверные настройки OPC UA сервера в конфигурации");
    return;
  }
  if (servers.empty()) {
    AddLog("Не удалось запустить поток OPC UA, нет сконфигураированных серверов ");
    return;
  }
  // Only the first configured server is started.
  const TOPCUAServer& settings = *servers.front();
  FLibrary.SetOnTagWriteEvent(OnTagWriteEvent);
  FLibrary.SetOnActivateSessionEvent(OnActivateSession);
  FLibrary.SetOnCloseSessionEvent(OnCloseSession);
  // The callbacks are set before InitServer, so sessions and writes that arrive during
  // initialisation are handled.
  const int64_t handle = FLibrary.InitServer(OpcUaServerSettingsOf(settings, config->OPCUAIdentsSaved()));
  if (handle < 0) {
    LogStartError(fmt::format("Не удалось инициализировать OPC UA сервер (порт {})", settings.Port));
    // On failure the callbacks are removed again, so the library holds none.
    FLibrary.SetOnTagWriteEvent(nullptr);
    FLibrary.SetOnActivateSessionEvent(nullptr);
    FLibrary.SetOnCloseSessionEvent(nullptr);
    return;
  }
  // The identifiers assigned from now on are marked as saved, so the next start passes them back.
  config->SetOPCUAIdentsSaved(true);
  TagEnvironment().KeepOpcUaIdents.store(true);
  AddTags(*config, handle);
  // FRunning is set before StartServers, so writes from clients that connect at once are accepted
  // and not refused.
  FRunning.store(true, std::memory_order_release);
  FLibrary.StartServers();
  SendAllValues();
  AddLog("Поток OPC UA успешно запущен");
}

void TOPCUaServerThread::AddTags(TConfiguration& AConfig, int64_t AServerHandle) {
  TTagsList& tags = AConfig.TagsList();
  std::unique_lock<std::shared_mutex> lock(FTagsLock);
  FTags.clear();
  for (int i = 0; i < tags.Count(); ++i) {
    TTag* tag = tags.GetItem(i);
    if (!tag || tag->History()) continue;
    // The handle is reset first, so a tag that is skipped or fails below keeps no handle from an
    // earlier run.
    tag->SetOPCUAHandle(~0ULL);
    const std::optional<uint32_t> code = OpcUaTypeCodeOf(*tag);
    if (!code) {
      // Not added: a type the library has no value type for would only show wrong values.
      AddLog(fmt::format("Неподдерживаемый тип данных: \"{}\", Тег \"{}\"", GetVarTypeName(tag->OPCType()),
                         tag->FullName()));
      continue;
    }
    TOpcUaTagInfo record;
    record.Name = tag->Name();
    record.FullPath = tag->FullPath();
    record.Description = tag->Description().empty() ? tag->Name() : tag->Description();
    record.ServerHandle = AServerHandle;
    record.Context = tag;
    record.TypeCode = *code;
    const uint32_t saved = tag->OPCUAIdentifier();
    // The all-ones identifier is passed as 0.
    record.SavedIdentifier = saved == 0xFFFFFFFFu ? 0 : saved;
    record.Access = tag->AccessType() == atRead ? OPCUA_ACCESS_READ : OPCUA_ACCESS_READ_WRITE;
    record.UpdateWithoutChanges = tag->UpdateWithoutChanges();
    uint32_t identifier = 0;
    const int64_t handle = FLibrary.AddOPCTag(record, identifier);
    if (handle < 0) {
      AddLog(fmt::format("Ошибка добавления тега \"{}\" в OPC UA пространство", tag->FullName()));
      continue;
    }
    // The identifier the library assigned is kept on the tag for the next start.
    tag->SetOPCUAIdentifier(identifier);
    FTags[handle] = tag;
    tag->SetOPCUAHandle(static_cast<uint64_t>(handle));
  }
}

void TOPCUaServerThread::Stop() {
  // Writes are refused first, then the library is stopped before its callbacks are removed, and
  // tag handles are reset last.
  FRunning.store(false, std::memory_order_release);
  FLibrary.StopServers();
  FLibrary.DeinitServers();
  FLibrary.SetOnTagWriteEvent(nullptr);
  FLibrary.SetOnActivateSessionEvent(nullptr);
  FLibrary.SetOnCloseSessionEvent(nullptr);
  TOpcUaServerState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.InstanceLock);
    if (state.Instance == this) state.Instance = nullptr;
  }
  state.Sessions.store(0, std::memory_order_release);
  {
    std::unique_lock<std::shared_mutex> lock(FTagsLock);
    // Each tag loses its handle, so nothing is sent to a server that has stopped.
    for (auto& [handle, tag] : FTags) tag->SetOPCUAHandle(~0ULL);
    FTags.clear();
  }
  std::lock_guard<std::mutex> lock(FNoWaitLock);
  // Pending no-wait tasks are dropped without waiting for them.
  FNoWaitWriteTasks.clear();
}

TTag* TOPCUaServerThread::TagOfHandle(int64_t AHandle) const {
  std::shared_lock<std::shared_mutex> lock(FTagsLock);
  auto it = FTags.find(AHandle);
  return it == FTags.end() ? nullptr : it->second;
}

int TOPCUaServerThread::NoWaitTasksCount() const {
  std::lock_guard<std::mutex> lock(FNoWaitLock);
  return static_cast<int>(FNoWaitWriteTasks.size());
}

void TOPCUaServerThread::SendAllValues() {
  if (!FRunning.load(std::memory_order_acquire)) return;
  auto updates = OpcUaTagUpdates();
  if (!updates) return;
  // Tags() is a snapshot, so the updates run without the tag lock.
  for (TTag* tag : Tags()) updates->CallUpdateOPCUA(*tag);
}

std::vector<TTag*> TOPCUaServerThread::Tags() const {
  std::vector<std::pair<int64_t, TTag*>> pairs;
  {
    std::shared_lock<std::shared_mutex> lock(FTagsLock);
    // Copied under the shared lock, so sorting and the callers' loops hold no lock.
    pairs.assign(FTags.begin(), FTags.end());
  }
  // In the order the tags were added (the configuration's order).
  std::sort(pairs.begin(), pairs.end());
  std::vector<TTag*> tags;
  tags.reserve(pairs.size());
  for (auto& pair : pairs) tags.push_back(pair.second);
  return tags;
}

void TOPCUaServerThread::OnTagWrite(std::vector<TOpcUaWriteItem>& AItems) {
  const auto count = static_cast<uint32_t>(AItems.size());
  {
    std::lock_guard<std::mutex> lock(FNoWaitLock);
    // Finished no-wait tasks from earlier writes are dropped, so the list does not grow without
    // limit.
    std::erase_if(FNoWaitWriteTasks, [](const TDeviceWriteTaskPtr& ATask) { return ATask->Ready(); });
  }
  const bool wait = AppSettings().WaitOpcUaWrite.load();
  TWriteRequest request;
  {
    // The write lock is held while the request is built from all items.
    TWriteLockGuard lock;
    for (uint32_t i = 0; i < count; ++i) {
      TOpcUaWriteItem& item = AItems[i];
      // Each item starts as bad, and only the checks below raise it to good.
      item.Status = OPCUA_STATUS_BAD;
      // The context must be a tag this server added, under the handle it was given.
      TTag* tag = FRunning.load(std::memory_order_acquire) ? TagOfHandle(item.Handle) : nullptr;
      if (!tag || tag != item.Context) continue;
      if (tag->AccessType() == atRead) {
        item.Status = OPCUA_STATUS_BAD_NOT_WRITABLE;
        continue;
      }
      TDevice* device = TBaseOpcServer::DeviceOf(*tag);
      if (!device) continue;
      if (device->WriteTasksCount() >= MAX_DEVICE_WRITE_TASKS) {
        AddLog(fmt::sprintf(WRITE_LIMIT_MESSAGE, device->Name()));
        continue;
      }
      // An unknown type code becomes null and is refused as a type mismatch.
      Value value = IsOpcUaTypeCode(item.TypeCode) ? item.Value : Value::Null();
      if (value.IsNull()) {
        item.Status = OPCUA_STATUS_BAD_TYPE_MISMATCH;
        continue;
      }
      // A plain date-time tag holds local time and is sent converted to UTC: the written
      // UTC time goes back to local time.
      if (item.TypeCode == uaDateTime && tag->OPCType() == varDate && !tag->UnixTime())
        value = Value::FromDate(UtcToLocal(value.AsDateTime()));
      tag->SetWriteValue(value);
      LogClientWrite(tag->GetWriteValue(), *tag, "OPC UA");
      // Good is set before the request; a failing AddItem or, when waiting, a failed result lowers
      // it again.
      item.Status = OPCUA_STATUS_GOOD;
      // The device's system-tag step takes the write value itself.
      if (dynamic_cast<TSystemTag*>(tag)) continue;
      // The index i ties each request item to its entry in AItems, so the results come back in the
      // same order.
      if (request.AddItem(*device, tag, i) != S_OK) item.Status = OPCUA_STATUS_BAD;
    }
  }
  if (!wait) {
    std::lock_guard<std::mutex> lock(FNoWaitLock);
    // Without waiting, good means only that the write was accepted; the tasks are kept until they
    // are ready.
    for (int i = 0; i < request.TasksCount(); ++i) FNoWaitWriteTasks.push_back(request.Task(i));
    return;
  }
  request.Wait();
  // The entries start as S_OK, so items that were never requested keep their status.
  std::vector<HRESULT> results(count, S_OK);
  request.CollectResults(results);
  for (uint32_t i = 0; i < count; ++i)
    if (AItems[i].Status == OPCUA_STATUS_GOOD && results[i] != S_OK) AItems[i].Status = OPCUA_STATUS_BAD;
}

int GetOPCUASessionCountNow() { return State().Sessions.load(std::memory_order_acquire); }

void EnableOPCUALog() { OpcUaLibrary().SetOnLogEvent(OnLogEvent); }
void DisableOPCUALog() { OpcUaLibrary().SetOnLogEvent(nullptr); }

int TOpcUaServerHooks::GetSessionCount() const { return GetOPCUASessionCountNow(); }

void TOpcUaServerHooks::UpdateTagValue(const TOpcUaTagValue& AValue) {
  FLibrary.UpdateTagValue(static_cast<int64_t>(AValue.Handle), AValue.Data, AValue.Quality, AValue.TimeMs);
}

void TOpcUaServerHooks::Start() {
  // Stopping first makes a second Start replace the running server.
  Stop();
  FServer = std::make_unique<TOPCUaServerThread>(FLibrary);
  FServer->Start();
}

void TOpcUaServerHooks::Stop() {
  if (!FServer) return;
  // The library calls back no more once the server is stopped.
  FServer->Stop();
  FServer.reset();
}

namespace {

// The server starts after the device-processing thread's first pass (bounded), so the
// tags hold their first values before a client can connect, and the start is logged in
// one order.
void WaitFirstProcessingPass() {
  TProcessDevicesThread* thread = ProcessThread();
  if (!thread) return;
  // About 5000 waits of 1 ms each, so the start is delayed by at least about five seconds when no
  // pass ends.
  for (int waited = 0; thread->PassCount() == 0 && waited < 5000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

void RegisterOpcUaServer() {
  IOpcUaServer& library = OpcUaLibrary();
  // The hooks are shared by the tag updates subscriber and both step handlers, which keep them
  // alive.
  auto server = std::make_shared<TOpcUaServerHooks>(library);
  TagChangeSubscribers().Add(OPCUA_SUBSCRIBER, std::make_shared<TOpcUaTagUpdates>(server));
  AppState().AddStepHandler(asServers, OPCUA_SUBSCRIBER,
                            {[server](bool) {
                               WaitFirstProcessingPass();
                               server->Start();
                             },
                             [server] { server->Stop(); }});
  TStartupHooks& hooks = StartupHooks();
  hooks.EnableOPCUALog = EnableOPCUALog;
  hooks.DisableOPCUALog = DisableOPCUALog;
  // The lambda keeps a reference to the library object and passes the folder and both numbers on
  // unchanged.
  hooks.CreateSertificate = [&library](const std::string& AFolder, int AArg1, int AArg2) {
    library.CreateSertificate(AFolder, AArg1, AArg2);
  };
}

}  // namespace zorvu
