#include "servers/opcua/OPCUA.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "foundation/CodePages.h"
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

TOpcUaServerState& State() { return Runtime().Service<TOpcUaServerState>(); }

template <class T>
T ReadAs(const void* AData) {
  T value;
  std::memcpy(&value, AData, sizeof value);
  return value;
}

std::string SessionText(const char16_t* AName) { return AName ? Utf16ToUtf8(AName) : std::string(); }

std::string TrimmedText(const char16_t* AText) {
  std::string text = AText ? Utf16ToUtf8(AText) : std::string();
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

void OnTagWriteEvent(uint32_t ACount, TOpcUaWriteItem* AItems) {
  TOpcUaServerState& state = State();
  TOPCUaServerThread* server = nullptr;
  {
    std::lock_guard<std::mutex> lock(state.InstanceLock);
    server = state.Instance;
  }
  if (server) {
    server->OnTagWrite(ACount, AItems);
    return;
  }
  for (uint32_t i = 0; AItems && i < ACount; ++i) AItems[i].Status = OPCUA_STATUS_BAD;
}

void OnActivateSession(const char16_t* AName) {
  TOpcUaServerState& state = State();
  state.Sessions.fetch_add(1, std::memory_order_acq_rel);
  const std::string name = SessionText(AName);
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

void OnCloseSession(const char16_t* AName) {
  TOpcUaServerState& state = State();
  int32_t count = state.Sessions.load(std::memory_order_acquire);
  while (count > 0 && !state.Sessions.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
  }
  const std::string name = SessionText(AName);
  AddLog(name.empty() ? std::string("OPC UA client disconnected")
                      : fmt::format("OPC UA client disconnected, session name is \"{}\"", name));
}

void OnLogEvent(const char16_t* ASourceName, const char16_t* AText) {
  const std::string text = TrimmedText(AText);
  const std::string source = ASourceName ? Utf16ToUtf8(ASourceName) : std::string();
  if (source.empty())
    AddLog(text);
  else
    AddLogRecord(std::make_shared<TOPCUALogRecord>(source, text, 0));
}

// The time stamp of the program file (its modification time, in Unix seconds).
uint64_t ProgramFileTimeStamp() {
  struct stat st {};
  if (::stat("/proc/self/exe", &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_mtime);
}

}  // namespace

std::optional<uint32_t> OpcUaTypeCodeOf(uint16_t AVarType) {
  switch (AVarType) {
    case varBoolean: return uaBoolean;
    case varShortInt: return uaSByte;
    case varByte: return uaByte;
    case varSmallint: return uaInt16;
    case varWord: return uaUInt16;
    case varInteger: return uaInt32;
    case varLongWord: return uaUInt32;
    case varInt64: return uaInt64;
    case varUInt64: return uaUInt64;
    case varSingle: return uaFloat;
    case varDouble:
    case varCurrency: return uaDouble;
    case varOleStr:
    case varString: return uaString;
    case varDate: return uaDateTime;
    case varLocalText: return uaLocalizedText;
    case varUnixTime: return uaUnixTime;
    default: return std::nullopt;
  }
}

std::optional<uint32_t> OpcUaTypeCodeOf(const TTag& ATag) { return OpcUaTypeCodeOf(ATag.OPCType()); }

Value UAValueToVariant(const TOpcUaWriteItem& AItem) {
  if (!AItem.Value) return Value::Null();
  try {
    switch (AItem.TypeCode) {
      case uaBoolean: return Value(ReadAs<uint8_t>(AItem.Value) != 0);
      case uaSByte: return Value(ReadAs<int8_t>(AItem.Value));
      case uaByte: return Value(ReadAs<uint8_t>(AItem.Value));
      case uaInt16: return Value(ReadAs<int16_t>(AItem.Value));
      case uaUInt16: return Value(ReadAs<uint16_t>(AItem.Value));
      case uaInt32: return Value(ReadAs<int32_t>(AItem.Value));
      case uaUInt32: return Value(ReadAs<uint32_t>(AItem.Value));
      case uaInt64: return Value(ReadAs<int64_t>(AItem.Value));
      case uaUInt64: return Value(ReadAs<uint64_t>(AItem.Value));
      case uaFloat: return Value(ReadAs<float>(AItem.Value));
      case uaDouble: return Value(ReadAs<double>(AItem.Value));
      case uaString:
      case uaLocalizedText: return Value(Utf16ToUtf8(static_cast<const char16_t*>(AItem.Value)));
      case uaDateTime:
      case uaUnixTime: return Value::FromDate(UnixToDateTime(ReadAs<int64_t>(AItem.Value)));
      default: return Value::Null();
    }
  } catch (const std::exception&) {
    return Value::Null();
  }
}

TOpcUaValueLayout::TOpcUaValueLayout(const TOpcUaTagValue::TData& AData) {
  std::visit(
      [this](const auto& AValue) {
        using T = std::decay_t<decltype(AValue)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          FData = nullptr;
        } else if constexpr (std::is_same_v<T, std::u16string>) {
          FText = AValue;
          FData = FText.c_str();
        } else if constexpr (std::is_same_v<T, bool>) {
          FBytes[0] = AValue ? 1 : 0;
          FData = FBytes;
        } else {
          static_assert(sizeof(T) <= sizeof FBytes);
          std::memcpy(FBytes, &AValue, sizeof AValue);
          FData = FBytes;
        }
      },
      AData);
}

TInitServerRecord::TInitServerRecord(const TOPCUAServer& ASettings, bool AIdentsSaved)
    : FFileVersion(Utf8ToUtf16(ProgramFileVersion())),
      FPKIFolder(Utf8ToUtf16(GetOPCUAPKIFolder())),
      FCertificatesPath(Utf8ToUtf16(ASettings.CeritificatesPath)),
      FRootNodeName(Utf8ToUtf16(ASettings.RootNodeName)) {
  if (ASettings.PasswordEnable) {
    FTexts.reserve(ASettings.Accounts.size() * 2);
    for (const TOPCUAServer::TAccount& account : ASettings.Accounts) {
      FTexts.push_back(Utf8ToUtf16(account.Login));
      FTexts.push_back(Utf8ToUtf16(account.Password));
    }
    for (size_t i = 0; i + 1 < FTexts.size(); i += 2) FPairs.push_back({FTexts[i].c_str(), FTexts[i + 1].c_str()});
  }
  FRecord.LinkTimeStamp = ProgramFileTimeStamp();
  FRecord.FileVersion = FFileVersion.c_str();
  FRecord.PKIFolder = FPKIFolder.c_str();
  FRecord.CertificatesPath = FCertificatesPath.empty() ? nullptr : FCertificatesPath.c_str();
  FRecord.RootNodeName = FRootNodeName.c_str();
  FRecord.PolicyMask = ASettings.PolicyMask();
  FRecord.AuthMask = ASettings.AuthMask();
  FRecord.AccountCount = static_cast<uint32_t>(FPairs.size());
  FRecord.Accounts = FPairs.empty() ? nullptr : FPairs.data();
  FRecord.Port = ASettings.Port;
  FRecord.AcceptAllCertificates = ASettings.AcceptAllCeritificates ? 1 : 0;
  FRecord.IdentsSaved = AIdentsSaved ? 1 : 0;
}

TOPCUaServerThread::TOPCUaServerThread() = default;

TOPCUaServerThread::~TOPCUaServerThread() {
  TOpcUaServerState& state = State();
  std::lock_guard<std::mutex> lock(state.InstanceLock);
  if (state.Instance == this) state.Instance = nullptr;
}

void TOPCUaServerThread::Start() {
  AddLog("Запуск потока OPC UA");
  TOpcUaServerState& state = State();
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
  if (config) servers = LoadOPCUAServers(config->OpcUaSection(), &errors);
  if (!errors.empty()) {
    AddLog("Не удалось запустить поток OPC UA: неверные настройки OPC UA сервера в конфигурации");
    return;
  }
  if (servers.empty()) {
    AddLog("Не удалось запустить поток OPC UA, нет сконфигураированных серверов ");
    return;
  }
  const TOPCUAServer& settings = *servers.front();
  SetOnTagWriteEvent(OnTagWriteEvent);
  SetOnActivateSessionEvent(OnActivateSession);
  SetOnCloseSessionEvent(OnCloseSession);
  int64_t handle = -1;
  {
    TInitServerRecord record(settings, config->OPCUAIdentsSaved());
    handle = LibInitServer(record.Record());
  }
  if (handle < 0) {
    AddLog(fmt::format("Не удалось инициализировать OPC UA сервер (порт {})", settings.Port));
    SetOnTagWriteEvent(nullptr);
    SetOnActivateSessionEvent(nullptr);
    SetOnCloseSessionEvent(nullptr);
    return;
  }
  config->SetOPCUAIdentsSaved(true);
  TagEnvironment().KeepOpcUaIdents.store(true);
  AddTags(*config, handle);
  FRunning.store(true, std::memory_order_release);
  LibStartServers();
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
    tag->SetOPCUAHandle(~0ULL);
    const std::optional<uint32_t> code = OpcUaTypeCodeOf(*tag);
    if (!code) {
      // Not added: a type the library has no value type for would only show wrong values.
      AddLog(fmt::format("Неподдерживаемый тип данных: \"{}\", Тег \"{}\"", GetVarTypeName(tag->OPCType()),
                         tag->FullName()));
      continue;
    }
    const std::u16string name = Utf8ToUtf16(tag->Name());
    const std::u16string path = Utf8ToUtf16(tag->FullPath());
    const std::u16string description = Utf8ToUtf16(tag->Description().empty() ? tag->Name() : tag->Description());
    TOpcUaAddTagRecord record{};
    record.Name = name.c_str();
    record.FullPath = path.c_str();
    record.Description = description.c_str();
    record.ServerHandle = AServerHandle;
    record.Context = tag;
    record.TypeCode = *code;
    const uint32_t saved = tag->OPCUAIdentifier();
    record.SavedIdentifier = saved == 0xFFFFFFFFu ? 0 : saved;
    record.Access = tag->AccessType() == atRead ? OPCUA_ACCESS_READ : OPCUA_ACCESS_READ_WRITE;
    record.UpdateWithoutChanges = tag->UpdateWithoutChanges() ? 1 : 0;
    uint32_t identifier = 0;
    const int64_t handle = LibAddTag(record, identifier);
    if (handle < 0) {
      AddLog(fmt::format("Ошибка добавления тега \"{}\" в OPC UA пространство", tag->FullName()));
      continue;
    }
    tag->SetOPCUAIdentifier(identifier);
    FTags[handle] = tag;
    tag->SetOPCUAHandle(static_cast<uint64_t>(handle));
  }
}

void TOPCUaServerThread::Stop() {
  FRunning.store(false, std::memory_order_release);
  LibStopServers();
  SetOnTagWriteEvent(nullptr);
  SetOnActivateSessionEvent(nullptr);
  SetOnCloseSessionEvent(nullptr);
  TOpcUaServerState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.InstanceLock);
    if (state.Instance == this) state.Instance = nullptr;
  }
  state.Sessions.store(0, std::memory_order_release);
  {
    std::unique_lock<std::shared_mutex> lock(FTagsLock);
    for (auto& [handle, tag] : FTags) tag->SetOPCUAHandle(~0ULL);
    FTags.clear();
  }
  std::lock_guard<std::mutex> lock(FNoWaitLock);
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
  for (TTag* tag : Tags()) updates->CallUpdateOPCUA(*tag);
}

std::vector<TTag*> TOPCUaServerThread::Tags() const {
  std::vector<std::pair<int64_t, TTag*>> pairs;
  {
    std::shared_lock<std::shared_mutex> lock(FTagsLock);
    pairs.assign(FTags.begin(), FTags.end());
  }
  // In the order the tags were added (the configuration's order).
  std::sort(pairs.begin(), pairs.end());
  std::vector<TTag*> tags;
  tags.reserve(pairs.size());
  for (auto& pair : pairs) tags.push_back(pair.second);
  return tags;
}

void TOPCUaServerThread::OnTagWrite(uint32_t ACount, TOpcUaWriteItem* AItems) {
  if (!AItems) return;
  {
    std::lock_guard<std::mutex> lock(FNoWaitLock);
    std::erase_if(FNoWaitWriteTasks, [](const TDeviceWriteTaskPtr& ATask) { return ATask->Ready(); });
  }
  const bool wait = AppSettings().WaitOpcUaWrite.load();
  TWriteRequest request;
  {
    TWriteLockGuard lock;
    for (uint32_t i = 0; i < ACount; ++i) {
      TOpcUaWriteItem& item = AItems[i];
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
      Value value = UAValueToVariant(item);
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
      item.Status = OPCUA_STATUS_GOOD;
      // The device's system-tag step takes the write value itself.
      if (dynamic_cast<TSystemTag*>(tag)) continue;
      if (request.AddItem(*device, tag, i) != S_OK) item.Status = OPCUA_STATUS_BAD;
    }
  }
  if (!wait) {
    std::lock_guard<std::mutex> lock(FNoWaitLock);
    for (int i = 0; i < request.TasksCount(); ++i) FNoWaitWriteTasks.push_back(request.Task(i));
    return;
  }
  request.Wait();
  std::vector<HRESULT> results(ACount, S_OK);
  request.CollectResults(results);
  for (uint32_t i = 0; i < ACount; ++i)
    if (AItems[i].Status == OPCUA_STATUS_GOOD && results[i] != S_OK) AItems[i].Status = OPCUA_STATUS_BAD;
}

int GetOPCUASessionCountNow() { return State().Sessions.load(std::memory_order_acquire); }

void EnableOPCUALog() { SetOnLogEvent(OnLogEvent); }
void DisableOPCUALog() { SetOnLogEvent(nullptr); }

int TOpcUaServerHooks::GetSessionCount() const { return GetOPCUASessionCountNow(); }

void TOpcUaServerHooks::UpdateTagValue(const TOpcUaTagValue& AValue) {
  TOpcUaUpdateRecord record{};
  record.Handle = static_cast<int64_t>(AValue.Handle);
  TOpcUaValueLayout layout(AValue.Data);
  record.Value = layout.Data();
  record.Status = AValue.Status;
  zorvu::UpdateTagValue(&record);
}

void TOpcUaServerHooks::Start() {
  Stop();
  FServer = std::make_unique<TOPCUaServerThread>();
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
  for (int waited = 0; thread->PassCount() == 0 && waited < 5000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

void RegisterOpcUaServer() {
  auto server = std::make_shared<TOpcUaServerHooks>();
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
  hooks.CreateSertificate = [](const std::string& AFolder, int AArg1, int AArg2) {
    CreateSertificate(Utf8ToUtf16(AFolder).c_str(), AArg1, AArg2);
  };
}

}  // namespace zorvu
