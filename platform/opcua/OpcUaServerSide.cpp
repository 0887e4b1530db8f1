/*
 * Serves the program's tags over OPC UA through a bridge process, and is also that bridge's
 * listener. Under FStateLock it holds the settings, the tag table, the last encoded value of each
 * tag and the queue of pending updates. UpdateTagValue appends to that queue, and the bridge's
 * writer thread drains it through TakeBatch. Each time a new process reports ready, OnBridgeReady
 * sends it the whole state again. Frames from the bridge arrive on its reader thread and become
 * log, session and write callbacks, which run under a shared FCallbackLock. A gate counts running
 * callbacks so that StopServers can wait for them before it drops the bridge.
 */
#include "platform/opcua/OpcUaServerSide.h"

#include <chrono>
#include <thread>

#include "foundation/CodePages.h"
#include "foundation/Logs.h"
#include "platform/opcua/OpcUaCertificate.h"

namespace zorvu {

namespace {

// The only handle InitServer hands out; AddOPCTag refuses a record that carries any other.
constexpr int64_t ServerHandle = 1;
// How long a stop waits for the bridge to close its endpoint before the process is ended:
// a busy or stopped bridge must not hold up the program's own stop.
constexpr int StopGraceMs = 3000;
// Splits the tag list into frames on each ready; 2500 tags go out as frames of 1000, 1000 and 500.
constexpr size_t TagsPerFrame = 1000;
// When this many updates are queued, the queue is dropped and a full resend of last values takes
// its place.
constexpr uint32_t MaxPendingUpdates = 200000;
const char* const ServerLogSource = "SRVEVENTS";

// A null pointer becomes an empty string, so optional texts such as CertificatesPath may be passed
// as none.
std::string Text(const char16_t* AText) { return AText ? Utf16ToUtf8(AText) : std::string(); }

// Wall-clock milliseconds since the Unix epoch, stamped into every update entry.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TOpcUaServerSide::TOpcUaServerSide() = default;

TOpcUaServerSide::~TOpcUaServerSide() { StopServers(); }

// Sends to the owner's log callback when one is set; otherwise the line goes to the program's own
// log via AddLog.
void TOpcUaServerSide::Log(const std::string& AText) {
  std::shared_lock<std::shared_mutex> lock(FCallbackLock);
  if (FOnLog) {
    const std::u16string source = Utf8ToUtf16(ServerLogSource), text = Utf8ToUtf16(AText);
    FOnLog(source.c_str(), text.c_str());
  } else {
    AddLog(AText);
  }
}

// Refused while a bridge exists, because the running process was built from the current settings
// and tags.
int64_t TOpcUaServerSide::InitServer(const TOpcUaInitServerRecord* ARecord) {
  if (!ARecord) return -1;
  if (FBridge) {
    Log("OPC UA: InitServer while the server runs");
    return -1;
  }
  TOpcUaServerSettings s;
  s.PKIFolder = Text(ARecord->PKIFolder);
  s.CertificatesPath = Text(ARecord->CertificatesPath);
  s.RootNodeName = Text(ARecord->RootNodeName);
  if (s.RootNodeName.empty()) s.RootNodeName = "Configuration";
  s.FileVersion = Text(ARecord->FileVersion);
  // The masks keep only the defined bits: the six policy bits sum to 0x3F and the three login bits
  // to 0x07.
  s.PolicyMask = ARecord->PolicyMask & 0x3F;
  s.AuthMask = ARecord->AuthMask & 0x07;
  s.Port = ARecord->Port;
  s.AcceptAll = ARecord->AcceptAllCertificates != 0;
  s.IdentsSaved = ARecord->IdentsSaved != 0;
  // A null Accounts pointer ignores AccountCount, so no account is read from nowhere.
  if (ARecord->Accounts)
    for (uint32_t i = 0; i < ARecord->AccountCount; ++i)
      s.Accounts.emplace_back(Text(ARecord->Accounts[i].Login), Text(ARecord->Accounts[i].Password));
  std::string problem;
  if (s.PKIFolder.empty()) problem = "no PKI folder";
  else if (s.PolicyMask == 0) problem = "no security policy enabled";
  else if (s.AuthMask == 0) problem = "no login method enabled";
  else if (s.Port == 0) problem = "port 0";
  if (!problem.empty()) {
    Log("OPC UA: server settings refused: " + problem);
    return -1;
  }
  // Replaces the settings and empties the tags, last values and pending queue together, so no old
  // tag's value can follow a new tag's handle.
  std::lock_guard<std::mutex> lock(FStateLock);
  FSettings = std::move(s);
  FTags.Reset(FSettings.IdentsSaved);
  FLastValues.clear();
  FPending = TBridgeWriter();
  FPendingCount = 0;
  FInitialized = true;
  return ServerHandle;
}

// Tags can be added only after InitServer and before StartServers, while FBridge is null.
int64_t TOpcUaServerSide::AddOPCTag(const TOpcUaAddTagRecord* ARecord, uint32_t* AIdentifier) {
  if (!ARecord || !AIdentifier) return -1;
  std::lock_guard<std::mutex> lock(FStateLock);
  if (!FInitialized || ARecord->ServerHandle != ServerHandle || FBridge) return -1;
  std::string error;
  const int64_t handle = FTags.Add(*ARecord, *AIdentifier, error);
  if (handle < 0) return -1;
  // One empty entry per added tag keeps FLastValues at FTags.Count() entries, which UpdateTagValue
  // relies on when it indexes by handle.
  FLastValues.emplace_back();
  return handle;
}

bool TOpcUaServerSide::StartServers() {
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    if (!FInitialized) return false;
  }
  // A second start does not spawn again; it reports whether the endpoint already listens.
  if (FBridge) return FListening.load();
  const std::string uri = OpcUaApplicationUri();
  if (!OpcUaCertificateUsable(FSettings.PKIFolder, uri)) {
    std::string error;
    // An unusable or missing certificate is replaced with a new one that has a 2048-bit key.
    if (!MakeOpcUaCertificate(FSettings.PKIFolder, uri, 2048, error)) {
      Log("OPC UA: cannot make the server certificate: " + error);
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> lock(FListenLock);
    // Cleared before the process starts, so WaitListening does not see a failure from a previous
    // run.
    FStartFailed = false;
  }
  {
    std::lock_guard<std::mutex> lock(FGateLock);
    // Opened before the bridge starts, so session and write callbacks from the new process are let
    // through.
    FGateOpen = true;
  }
  FBridge = std::make_unique<TOpcUaBridge>(*this);
  if (!FBridge->Start()) {
    FBridge.reset();
    return false;
  }
  // The endpoint comes up in the background (loading node-opcua takes seconds): the start of
  // polling does not wait for it; a failure is logged.
  return true;
}

bool TOpcUaServerSide::WaitListening(int ATimeoutMs) {
  std::unique_lock<std::mutex> lock(FListenLock);
  // Returns when the endpoint listens, when the start failed, or when the time runs out; only
  // FListening decides the result.
  FListenChanged.wait_for(lock, std::chrono::milliseconds(ATimeoutMs),
                          [this] { return FListening.load() || FStartFailed; });
  return FListening.load();
}

std::vector<uint8_t> TOpcUaServerSide::InitFrame() const {
  const TOpcUaServerSettings& s = FSettings;
  const auto files = OpcUaCertificateFiles(s.PKIFolder);
  // Optional override of the listen host; when it is unset, an empty string is sent.
  const char* host = std::getenv("ZORVU_OPCUA_LISTEN_HOST");
  TBridgeWriter w;
  w.U32(s.PolicyMask).U32(s.AuthMask).U16(s.Port).U8(s.AcceptAll ? 1 : 0);
  w.Str(s.PKIFolder).Str(s.CertificatesPath).Str(s.RootNodeName).Str(OpcUaApplicationUri()).Str(s.FileVersion);
  w.Str(host ? host : "").Str(files.Certificate).Str(files.PrivateKey);
  // Accounts cross only when password login is on; otherwise the count is 0 and no accounts
  // follow.
  const bool passwords = (s.AuthMask & OPCUA_AUTH_PASSWORD) != 0;
  w.U32(passwords ? static_cast<uint32_t>(s.Accounts.size()) : 0);
  if (passwords)
    for (const auto& [login, password] : s.Accounts) w.Str(login).Str(password);
  return w.Frame(static_cast<uint8_t>(TToBridge::Init), 0);
}

// Runs on the reader thread with FStateLock held throughout. The frames go out in the order Init,
// tags, Start, values, and no UpdateTagValue can slip in between the snapshot and the queue reset.
void TOpcUaServerSide::OnBridgeReady() {
  std::lock_guard<std::mutex> lock(FStateLock);
  FBridge->Send(InitFrame());
  for (size_t first = 0; first < FTags.Count(); first += TagsPerFrame)
    FBridge->Send(FTags.AddTagsFrame(first, std::min(TagsPerFrame, FTags.Count() - first)));
  const uint16_t port = FSettings.Port;
  // The reply runs on the reader thread; FListening or FStartFailed is set before the notify so
  // that WaitListening sees it.
  FBridge->Post(TToBridge::Start, TBridgeWriter(), [this, port](const TBridgeReply& AReply) {
    if (AReply.Status == 0) {
      FListening.store(true);
      Log("OPC UA server listens on port " + std::to_string(port));
    } else {
      Log("OPC UA: the server did not start: " + AReply.Text);
      std::lock_guard<std::mutex> lock(FListenLock);
      FStartFailed = true;
    }
    FListenChanged.notify_all();
  });
  // The whole state again: every last value (the queue holds only what came after).
  TBridgeWriter values;
  // Only tags that have received a value are counted; the pending queue is dropped because these
  // entries already include its values.
  uint32_t count = 0;
  for (const auto& entry : FLastValues)
    if (!entry.empty()) {
      values.Raw(entry.data(), entry.size());
      count++;
    }
  FPending = TBridgeWriter();
  FPendingCount = 0;
  FResync = false;
  if (count > 0) {
    TBridgeWriter frame;
    frame.U32(count);
    std::vector<uint8_t> body = values.Frame(0, 0);
    // Keeps only the bytes after the first 9 of the framed body, the same cut made when entries
    // are stored, so the body follows the count directly.
    frame.Raw(body.data() + 9, body.size() - 9);
    FBridge->Send(frame.Frame(static_cast<uint8_t>(TToBridge::Updates), 0));
  }
}

void TOpcUaServerSide::UpdateTagValue(const TOpcUaUpdateRecord* ARecord) {
  if (!ARecord || ARecord->Handle < 0) return;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    // A negative handle was already refused above; a handle at or beyond the tag count is ignored.
    const auto handle = static_cast<size_t>(ARecord->Handle);
    if (handle >= FTags.Count()) return;
    TBridgeWriter entry;
    entry.U32(static_cast<uint32_t>(handle)).U32(ARecord->Status).I64(NowMs());
    EncodeOpcUaValue(FTags.Tag(handle).TypeCode, ARecord->Value, entry);
    std::vector<uint8_t> bytes = entry.Frame(0, 0);
    // Stored even while no bridge runs, so the next ready sends this value as part of the whole
    // state.
    FLastValues[handle].assign(bytes.begin() + 9, bytes.end());
    if (!FBridge) return;
    // For example, the 200000th unsent update drops the queue and sets FResync. Later updates then
    // only refresh FLastValues until TakeBatch sends them all.
    if (FPendingCount >= MaxPendingUpdates) {
      // The bridge does not keep up: send the latest value of every tag instead.
      FPending = TBridgeWriter();
      FPendingCount = 0;
      FResync = true;
    }
    if (!FResync) {
      FPending.Raw(FLastValues[handle].data(), FLastValues[handle].size());
      FPendingCount++;
    }
  }
  // Woken outside FStateLock, because the writer takes that lock in TakeBatch.
  FBridge->WakeWriter();
}

// Called on the writer thread. It returns an empty vector when there is nothing to send. After a
// resync it sends every tag's last value instead of the queue.
std::vector<uint8_t> TOpcUaServerSide::TakeBatch() {
  std::lock_guard<std::mutex> lock(FStateLock);
  TBridgeWriter frame;
  if (FResync) {
    FResync = false;
    uint32_t count = 0;
    for (const auto& entry : FLastValues) count += entry.empty() ? 0 : 1;
    frame.U32(count);
    for (const auto& entry : FLastValues)
      if (!entry.empty()) frame.Raw(entry.data(), entry.size());
    if (count == 0) return {};
  } else {
    if (FPendingCount == 0) return {};
    frame.U32(FPendingCount);
    std::vector<uint8_t> body = FPending.Frame(0, 0);
    frame.Raw(body.data() + 9, body.size() - 9);
  }
  FPending = TBridgeWriter();
  FPendingCount = 0;
  return frame.Frame(static_cast<uint8_t>(TToBridge::Updates), 0);
}

// Counts a callback in flight; it refuses once StopServers has closed the gate, and every true
// result must be matched by one LeaveGate.
bool TOpcUaServerSide::EnterGate() {
  std::lock_guard<std::mutex> lock(FGateLock);
  if (!FGateOpen) return false;
  FInFlight++;
  return true;
}

// The last callback to leave wakes StopServers, which waits for the count to reach 0.
void TOpcUaServerSide::LeaveGate() {
  std::lock_guard<std::mutex> lock(FGateLock);
  if (--FInFlight == 0) FGateChanged.notify_all();
}

void TOpcUaServerSide::OnBridgeFrame(const TBridgeFrame& AFrame) {
  TBridgeReader r = AFrame.Reader();
  switch (static_cast<TFromBridge>(AFrame.Type)) {
    case TFromBridge::Log: {
      const std::string source = r.Str(), text = r.Str();
      std::shared_lock<std::shared_mutex> lock(FCallbackLock);
      // Bridge log lines reach only the owner's callback; without one they are dropped, not sent
      // to AddLog.
      if (FOnLog) {
        const std::u16string s16 = Utf8ToUtf16(source), t16 = Utf8ToUtf16(text);
        FOnLog(s16.c_str(), t16.c_str());
      }
      break;
    }
    case TFromBridge::SessionActivated:
    case TFromBridge::SessionClosed: {
      const std::string key = r.Str(), name = r.Str();
      SessionEvent(static_cast<TFromBridge>(AFrame.Type) == TFromBridge::SessionActivated, key, name);
      break;
    }
    case TFromBridge::Write:
      HandleWrite(AFrame);
      break;
    // An unknown type is logged and skipped, so the reader goes on with the next frame.
    default:
      Log("OPC UA: unexpected message " + std::to_string(AFrame.Type) + " from the bridge");
  }
}

void TOpcUaServerSide::SessionEvent(bool AActivated, const std::string& AKey, const std::string& AName) {
  {
    // Every activation is matched by one closing, whatever the bridge reports twice.
    std::lock_guard<std::mutex> lock(FSessionLock);
    // A repeated activation or a closing of an unknown key returns here. For example, activating
    // key A twice gives one callback, and closing A twice gives one.
    if (AActivated ? !FSessions.emplace(AKey, AName).second : FSessions.erase(AKey) == 0) return;
  }
  if (!EnterGate()) return;
  {
    std::shared_lock<std::shared_mutex> lock(FCallbackLock);
    const TOpcUaSessionEvent event = AActivated ? FOnActivate : FOnClose;
    if (event) {
      const std::u16string name = Utf8ToUtf16(AName);
      event(name.c_str());
    }
  }
  LeaveGate();
}

void TOpcUaServerSide::CloseAllSessions() {
  // A copy, because SessionEvent takes FSessionLock itself and erases from FSessions.
  std::map<std::string, std::string> sessions;
  {
    std::lock_guard<std::mutex> lock(FSessionLock);
    sessions = FSessions;
  }
  for (const auto& [key, name] : sessions) SessionEvent(false, key, name);
}

void TOpcUaServerSide::HandleWrite(const TBridgeFrame& AFrame) {
  TBridgeReader r = AFrame.Reader();
  const uint32_t count = r.U32();
  auto values = std::make_shared<std::vector<TOpcUaOwnedValue>>();
  auto items = std::make_shared<std::vector<TOpcUaWriteItem>>();
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t handle = r.U32(), type = r.U32();
      // Throws before any callback or answer, so no write item of this frame reaches the owner.
      if (handle >= FTags.Count()) throw EBridgeFrame("a write of an unknown handle");
      values->emplace_back();
      values->back().Read(type, r);
      items->push_back({FTags.Tag(handle).Context, nullptr, static_cast<int64_t>(handle), type, OPCUA_STATUS_GOOD});
    }
  }
  // Pointers are taken only after the vector stops growing, because emplace_back can move its
  // elements.
  for (size_t i = 0; i < items->size(); ++i) (*items)[i].Value = (*values)[i].Data();
  const uint32_t id = AFrame.RequestId;
  // The answer lists each item's status in order under the request's id, through SendFirst's
  // neighbour Send.
  auto answer = [this, id, items] {
    TBridgeWriter w;
    w.U32(static_cast<uint32_t>(items->size()));
    for (const auto& item : *items) w.U32(item.Status);
    FBridge->Send(w.Frame(static_cast<uint8_t>(TToBridge::WriteResult), id));
  };
  // Once the gate is closed, every item is answered BAD without calling the owner.
  if (!EnterGate()) {
    for (auto& item : *items) item.Status = OPCUA_STATUS_BAD;
    answer();
    return;
  }
  // The callback may wait for the devices: it runs on a thread of its own, so sessions,
  // other writes and values go on meanwhile.
  std::thread([this, items, values, answer] {
    {
      std::shared_lock<std::shared_mutex> lock(FCallbackLock);
      if (FOnWrite)
        FOnWrite(static_cast<uint32_t>(items->size()), items->data());
      else
        for (auto& item : *items) item.Status = OPCUA_STATUS_BAD;
    }
    answer();
    LeaveGate();  // the last touch of this object
  }).detach();
}

// Runs on the reader thread. The closings of the dead process's sessions are reported here, so
// each activation gets its closing before the new process starts.
void TOpcUaServerSide::OnBridgeLost(const std::string& AReason) {
  FListening.store(false);
  Log("OPC UA: the bridge process ended (" + AReason + "); restarting it");
  CloseAllSessions();
}

// The order matters. Stopping the bridge ends new frames. Closing sessions pairs their
// activations. Waiting on the gate lets write threads, which still call FBridge->Send, finish
// before FBridge is destroyed.
void TOpcUaServerSide::StopServers() {
  if (!FBridge) return;
  if (FBridge->Connected()) {
    // A polite stop is tried only when a process is ready, with at most StopGraceMs of waiting,
    // before Stop ends the process.
    auto reply = FBridge->Request(TToBridge::Stop, TBridgeWriter(), StopGraceMs);
    if (!reply || reply->Status != 0) Log("OPC UA: the server did not stop in time; ending the bridge process");
  }
  FBridge->Stop();
  CloseAllSessions();
  {
    std::unique_lock<std::mutex> lock(FGateLock);
    FGateChanged.wait(lock, [this] { return FInFlight == 0; });
    FGateOpen = false;
  }
  FBridge.reset();
  FListening.store(false);
}

// Stops first, so no callback can read the tags or settings while they are cleared.
void TOpcUaServerSide::DeinitServers() {
  StopServers();
  std::lock_guard<std::mutex> lock(FStateLock);
  FInitialized = false;
  FTags.Reset(false);
  FLastValues.clear();
  FSettings = TOpcUaServerSettings();
}

// A nonzero A2048 gives a 2048-bit key and 0 gives 4096; with AForce 0, a usable certificate
// already there is kept.
bool TOpcUaServerSide::CreateSertificate(const char16_t* APKIFolder, int32_t AForce, int32_t A2048) {
  const std::string folder = Text(APKIFolder);
  if (folder.empty()) return false;
  const std::string uri = OpcUaApplicationUri();
  if (AForce == 0 && OpcUaCertificateUsable(folder, uri)) return true;
  std::string error;
  if (!MakeOpcUaCertificate(folder, uri, A2048 ? 2048 : 4096, error)) {
    Log("OPC UA: cannot make the server certificate: " + error);
    return false;
  }
  return true;
}

// The exclusive lock waits for any callback running under the shared lock, so once the setter
// returns, the old pointer is no longer being called.
void TOpcUaServerSide::SetOnTagWriteEvent(TOpcUaTagWriteEvent AEvent) {
  std::unique_lock<std::shared_mutex> lock(FCallbackLock);
  FOnWrite = AEvent;
}

void TOpcUaServerSide::SetOnActivateSessionEvent(TOpcUaSessionEvent AEvent) {
  std::unique_lock<std::shared_mutex> lock(FCallbackLock);
  FOnActivate = AEvent;
}

void TOpcUaServerSide::SetOnCloseSessionEvent(TOpcUaSessionEvent AEvent) {
  std::unique_lock<std::shared_mutex> lock(FCallbackLock);
  FOnClose = AEvent;
}

void TOpcUaServerSide::SetOnLogEvent(TOpcUaLogEvent AEvent) {
  std::unique_lock<std::shared_mutex> lock(FCallbackLock);
  FOnLog = AEvent;
}

}  // namespace zorvu
