/*
 * Runs the OPC UA server as a runtime service: InitServer and AddOPCTag fill the settings and a
 * tag table under FStateLock, StartServers launches a bridge process, and OnBridgeReady sends that
 * process the init frame, the tags and every stored value. Value updates are coalesced per tag
 * into FLastValues and a wait list, which the bridge's writer drains through TakeBatch, with at
 * most MaxBatchesInFlight frames unacknowledged until UpdatesApplied arrives. Frames from the
 * bridge go to log, session and write handlers, and client writes run the write callback on a
 * detached thread that answers with WriteResult. Callbacks pass a gate that StopServers closes
 * only after the last one has left.
 */
#include "servers/opcua/OpcUaServerSide.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "platform/opcua/OpcUaCertificate.h"
#include "servers/opcua/OpcUaValue.h"

namespace zorvu {

namespace {

// The only handle InitServer hands out; AddOPCTag refuses a tag naming any other handle.
constexpr int64_t ServerHandle = 1;
// How long a stop waits for the bridge to close its endpoint before the process is ended:
// a busy or stopped bridge must not hold up the program's own stop.
constexpr int StopGraceMs = 3000;
// On each bridge start the tags go out in AddTags frames of at most this many: 2500 tags are sent
// as 1000, 1000 and 500.
constexpr size_t TagsPerFrame = 1000;
// Values go out in frames of this many, with at most this many frames not yet applied by the
// bridge: what the bridge has not taken waits here, one entry per tag, and a write's answer
// never queues behind more than this.
constexpr size_t UpdatesPerFrame = 2000;
constexpr int MaxBatchesInFlight = 2;
// A value waiting this long means the bridge is behind; it has caught up when the oldest
// waiting value is this young again.
constexpr int64_t BehindAfterMs = 1000;
constexpr int64_t CaughtUpMs = 200;
const char* const ServerLogSource = "SRVEVENTS";

// Wall-clock Unix milliseconds, used as the timestamp of an update that brings no time of its own.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Monotonic milliseconds for the age of waiting values, so a change of the wall clock cannot make
// a value look late or young.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Callers reach the TOpcUaServerSide that the runtime keeps as a service, through its IOpcUaServer
// interface.
IOpcUaServer& OpcUaLibrary() { return Runtime().Service<TOpcUaServerSide>(); }

TOpcUaServerSide::TOpcUaServerSide() = default;

// Destruction stops a running bridge first, and that waits for callbacks still inside the gate.
TOpcUaServerSide::~TOpcUaServerSide() { StopServers(); }

// Holds the callback lock shared so a setter cannot swap FOnLog during the call; with no callback
// set, the line goes to the program's own log.
void TOpcUaServerSide::Log(const std::string& AText) {
  std::shared_lock<std::shared_mutex> lock(FCallbackLock);
  if (FOnLog) {
    FOnLog(ServerLogSource, AText);
  } else {
    AddLog(AText);
  }
}

// Refused while a bridge exists, because the tag table and all per-handle values are reset here;
// returns ServerHandle on success.
int64_t TOpcUaServerSide::InitServer(const TOpcUaServerSettings& ASettings) {
  if (FBridge) {
    Log("OPC UA: InitServer while the server runs");
    return -1;
  }
  TOpcUaServerSettings s = ASettings;
  if (s.RootNodeName.empty()) s.RootNodeName = "Configuration";
  // Keeps only the low six policy bits and low three login bits, so a mask holding only other bits
  // becomes 0 and is refused below.
  s.PolicyMask &= 0x3F;
  s.AuthMask &= 0x07;
  std::string problem;
  // The checks run in this order and only the first problem found is logged.
  if (s.PKIFolder.empty()) problem = "no PKI folder";
  else if (s.PolicyMask == 0) problem = "no security policy enabled";
  else if (s.AuthMask == 0) problem = "no login method enabled";
  else if (s.Port == 0) problem = "port 0";
  if (!problem.empty()) {
    Log("OPC UA: server settings refused: " + problem);
    return -1;
  }
  // Every per-handle vector is emptied together with the tag table, so handle N indexes FTags,
  // FLastValues and FWaiting alike.
  std::lock_guard<std::mutex> lock(FStateLock);
  FSettings = std::move(s);
  FTags.Reset(FSettings.IdentsSaved);
  FLastValues.clear();
  FWaiting.clear();
  FWaitList.clear();
  FBatchesOut = 0;
  FInitialized = true;
  return ServerHandle;
}

// Allowed only between InitServer and StartServers, since a running bridge has already been sent
// the tag list. On success the value slot and waiting flag grow with the table, keeping all three
// indexed by the same handle.
int64_t TOpcUaServerSide::AddOPCTag(const TOpcUaTagInfo& ATag, uint32_t& AIdentifier) {
  std::lock_guard<std::mutex> lock(FStateLock);
  if (!FInitialized || ATag.ServerHandle != ServerHandle || FBridge) return -1;
  std::string error;
  const int64_t handle = FTags.Add(ATag, AIdentifier, error);
  if (handle < 0) return -1;
  FLastValues.emplace_back();
  FWaiting.push_back(0);
  return handle;
}

// With a bridge already present it only reports whether the endpoint listens. Otherwise it makes
// the certificate when no usable one exists, opens the gate and starts the bridge; true means only
// that the process started, not that it listens.
bool TOpcUaServerSide::StartServers() {
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    if (!FInitialized) return false;
  }
  if (FBridge) return FListening.load();
  const std::string uri = OpcUaApplicationUri();
  if (!OpcUaCertificateUsable(FSettings.PKIFolder, uri)) {
    std::string error;
    if (!MakeOpcUaCertificate(FSettings.PKIFolder, uri, 2048, error)) {
      Log("OPC UA: cannot make the server certificate: " + error);
      return false;
    }
  }
  {
    // Cleared before the bridge starts, so a WaitListening after an earlier failure waits for this
    // attempt's result.
    std::lock_guard<std::mutex> lock(FListenLock);
    FStartFailed = false;
  }
  {
    // The gate opens before the bridge exists so that the first session or write frame from the
    // bridge can pass.
    std::lock_guard<std::mutex> lock(FGateLock);
    FGateOpen = true;
  }
  FBridge = std::make_unique<TOpcUaBridge>(*this);
  // On failure the bridge object is dropped, so the next call starts again from scratch.
  if (!FBridge->Start()) {
    FBridge.reset();
    return false;
  }
  // The endpoint comes up in the background (loading node-opcua takes seconds): the start of
  // polling does not wait for it; a failure is logged.
  return true;
}

// The wait also ends on FStartFailed, so a refused start returns false at once instead of after
// the whole timeout.
bool TOpcUaServerSide::WaitListening(int ATimeoutMs) {
  std::unique_lock<std::mutex> lock(FListenLock);
  FListenChanged.wait_for(lock, std::chrono::milliseconds(ATimeoutMs),
                          [this] { return FListening.load() || FStartFailed; });
  return FListening.load();
}

// The field order is the Init frame's wire layout and must match the bridge's reader. The listen
// host comes from the environment and is sent empty when unset; accounts are sent only when
// password login is enabled, otherwise a count of 0.
std::vector<uint8_t> TOpcUaServerSide::InitFrame() const {
  const TOpcUaServerSettings& s = FSettings;
  const auto files = OpcUaCertificateFiles(s.PKIFolder);
  const char* host = std::getenv("ZORVU_OPCUA_LISTEN_HOST");
  TBridgeWriter w;
  w.U32(s.PolicyMask).U32(s.AuthMask).U16(s.Port).U8(s.AcceptAllCertificates ? 1 : 0);
  w.Str(s.PKIFolder).Str(s.CertificatesPath).Str(s.RootNodeName).Str(OpcUaApplicationUri()).Str(s.FileVersion);
  w.Str(host ? host : "").Str(files.Certificate).Str(files.PrivateKey);
  const bool passwords = (s.AuthMask & OPCUA_AUTH_PASSWORD) != 0;
  w.U32(passwords ? static_cast<uint32_t>(s.Accounts.size()) : 0);
  if (passwords)
    for (const auto& [login, password] : s.Accounts) w.Str(login).Str(password);
  return w.Frame(static_cast<uint8_t>(TToBridge::Init), 0);
}

// Called for each new bridge process: sends Init, the tags in frames of TagsPerFrame, then Start,
// whose reply sets FListening or FStartFailed and wakes WaitListening. A new process holds no
// values, so the backlog is rebuilt: every tag with a stored value is queued again, stamped with
// the current time.
void TOpcUaServerSide::OnBridgeReady() {
  std::lock_guard<std::mutex> lock(FStateLock);
  FBridge->Send(InitFrame());
  for (size_t first = 0; first < FTags.Count(); first += TagsPerFrame)
    FBridge->Send(FTags.AddTagsFrame(first, std::min(TagsPerFrame, FTags.Count() - first)));
  const uint16_t port = FSettings.Port;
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
  // The whole state again: every last value waits for the new process.
  FWaitList.clear();
  // Frames sent to a lost process will never be acknowledged, so the in-flight count starts again
  // at 0.
  FBatchesOut = 0;
  const int64_t now = SteadyMs();
  for (uint32_t handle = 0; handle < FLastValues.size(); ++handle) {
    FWaiting[handle] = 0;
    if (!FLastValues[handle].empty()) MarkPending(handle, now);
  }
}

// The entry (handle, status, time, value) is encoded into FEntry and stored as the tag's last
// value even without a bridge, so a later start still sends it. With MaxBatchesInFlight frames out
// only the backlog check runs; otherwise the writer is woken, outside the lock, to take a batch.
void TOpcUaServerSide::UpdateTagValue(int64_t AHandle, const Value& AValue, uint16_t AQuality, int64_t ATimeMs) {
  if (AHandle < 0) return;
  std::string note;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    const auto handle = static_cast<size_t>(AHandle);
    if (handle >= FTags.Count()) return;
    FEntry.Clear();
    // A time of 0 or less means now.
    FEntry.U32(static_cast<uint32_t>(handle)).U32(OpcUaStatusOf(AQuality)).I64(ATimeMs > 0 ? ATimeMs : NowMs());
    EncodeOpcUaValue(FTags.Tag(handle).TypeCode, AValue, FEntry);
    // In place: a tag that changes again before the bridge took it sends only the latest.
    FLastValues[handle].assign(FEntry.Body().begin(), FEntry.Body().end());
    if (!FBridge) return;
    const int64_t now = SteadyMs();
    MarkPending(static_cast<uint32_t>(handle), now);
    // With the bridge's frames full, its next acknowledgement wakes the writer.
    if (FBatchesOut >= MaxBatchesInFlight) note = WatchBacklog(now);
  }
  if (!note.empty()) Log(note);
  else FBridge->WakeWriter();
}

// A tag already waiting keeps its place and its first wait time, so age measures the oldest unsent
// change: a tag changed at 0 ms and again at 500 ms is 500 ms old at 500 ms.
void TOpcUaServerSide::MarkPending(uint32_t AHandle, int64_t ANowMs) {
  if (FWaiting[AHandle]) return;
  FWaiting[AHandle] = 1;
  FWaitList.emplace_back(AHandle, ANowMs);
}

// The gap between BehindAfterMs and CaughtUpMs keeps the log from flapping: an oldest wait of 1200
// ms gives one behind line with FBehindSince set 1200 ms back, and only when the oldest drops
// under 200 ms is one caught-up line given, timed from FBehindSince. An empty list counts as age
// 0.
std::string TOpcUaServerSide::WatchBacklog(int64_t ANowMs) {
  const int64_t oldest = FWaitList.empty() ? 0 : ANowMs - FWaitList.front().second;
  if (!FBehindLogged) {
    if (oldest < BehindAfterMs) return {};
    FBehindLogged = true;
    FBehindSince = ANowMs - oldest;
    return fmt::format("OPC UA: the bridge falls behind: {} values wait, the oldest for {:.1f} s", FWaitList.size(),
                       oldest / 1000.0);
  }
  if (oldest >= CaughtUpMs) return {};
  FBehindLogged = false;
  return fmt::format("OPC UA: the bridge caught up after {:.1f} s", (ANowMs - FBehindSince) / 1000.0);
}

size_t TOpcUaServerSide::PendingUpdates() const {
  std::lock_guard<std::mutex> lock(FStateLock);
  return FWaitList.size();
}

int TOpcUaServerSide::BatchesInFlight() const {
  std::lock_guard<std::mutex> lock(FStateLock);
  return FBatchesOut;
}

// Called by the bridge's writer: moves up to UpdatesPerFrame handles, oldest first, into one
// Updates frame with each tag's latest entry, clearing its flag so a new change queues it again.
// Returns empty when nothing waits or the frame limit is reached; 4500 waiting values go as 2000
// and 2000, then the last 500 after an acknowledgement.
std::vector<uint8_t> TOpcUaServerSide::TakeBatch() {
  std::vector<uint8_t> frame;
  std::string note;
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    if (FWaitList.empty() || FBatchesOut >= MaxBatchesInFlight) return {};
    const size_t count = std::min(FWaitList.size(), UpdatesPerFrame);
    TBridgeWriter w;
    w.U32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
      const uint32_t handle = FWaitList.front().first;
      FWaitList.pop_front();
      FWaiting[handle] = 0;
      w.Raw(FLastValues[handle].data(), FLastValues[handle].size());
    }
    FBatchesOut++;
    note = WatchBacklog(SteadyMs());
    // Asks for another round only when values remain and a frame slot is still free.
    more = !FWaitList.empty() && FBatchesOut < MaxBatchesInFlight;
    frame = w.Frame(static_cast<uint8_t>(TToBridge::Updates), 0);
  }
  if (!note.empty()) Log(note);
  if (more) FBridge->WakeWriter();
  return frame;
}

// An acknowledgement frees one slot, never going below 0 after the count was reset by a restart,
// and wakes the writer when anything still waits.
void TOpcUaServerSide::OnUpdatesApplied() {
  std::string note;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    if (FBatchesOut > 0) FBatchesOut--;
    note = WatchBacklog(SteadyMs());
    wake = !FWaitList.empty();
  }
  if (!note.empty()) Log(note);
  if (wake) FBridge->WakeWriter();
}

// Admits a callback only while the gate is open; StopServers closes it after the count has fallen
// to 0.
bool TOpcUaServerSide::EnterGate() {
  std::lock_guard<std::mutex> lock(FGateLock);
  if (!FGateOpen) return false;
  FInFlight++;
  return true;
}

void TOpcUaServerSide::LeaveGate() {
  std::lock_guard<std::mutex> lock(FGateLock);
  if (--FInFlight == 0) FGateChanged.notify_all();
}

// Each case reads its own fields from the frame body in wire order; an unknown frame type is
// logged and otherwise ignored.
void TOpcUaServerSide::OnBridgeFrame(const TBridgeFrame& AFrame) {
  TBridgeReader r = AFrame.Reader();
  switch (static_cast<TFromBridge>(AFrame.Type)) {
    case TFromBridge::Log: {
      const std::string source = r.Str(), text = r.Str();
      std::shared_lock<std::shared_mutex> lock(FCallbackLock);
      if (FOnLog) FOnLog(source, text);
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
    case TFromBridge::UpdatesApplied:
      OnUpdatesApplied();
      break;
    default:
      Log("OPC UA: unexpected message " + std::to_string(AFrame.Type) + " from the bridge");
  }
}

// Repeated activations or closings of one key are dropped, so the callbacks see each session open
// once and close once. The callback runs inside the gate under the shared callback lock.
void TOpcUaServerSide::SessionEvent(bool AActivated, const std::string& AKey, const std::string& AName) {
  {
    // Every activation is matched by one closing, whatever the bridge reports twice.
    std::lock_guard<std::mutex> lock(FSessionLock);
    if (AActivated ? !FSessions.emplace(AKey, AName).second : FSessions.erase(AKey) == 0) return;
  }
  if (!EnterGate()) return;
  {
    std::shared_lock<std::shared_mutex> lock(FCallbackLock);
    const TSessionEvent& event = AActivated ? FOnActivate : FOnClose;
    if (event) event(AName);
  }
  LeaveGate();
}

// Works on a copy because SessionEvent takes FSessionLock itself for each erase; every session
// still open gets its close callback.
void TOpcUaServerSide::CloseAllSessions() {
  std::map<std::string, std::string> sessions;
  {
    std::lock_guard<std::mutex> lock(FSessionLock);
    sessions = FSessions;
  }
  for (const auto& [key, name] : sessions) SessionEvent(false, key, name);
}

// Decodes the items under FStateLock and fills each one's Context from the tag table. A broken
// frame is answered with a single Bad status and the error is then passed on to the caller. The
// answer lambda shares the items, so statuses set by the write callback reach the reply; with the
// gate closed every item is answered Bad at once.
void TOpcUaServerSide::HandleWrite(const TBridgeFrame& AFrame) {
  TBridgeReader r = AFrame.Reader();
  auto items = std::make_shared<std::vector<TOpcUaWriteItem>>();
  const uint32_t id = AFrame.RequestId;
  try {
    std::lock_guard<std::mutex> lock(FStateLock);
    *items = ReadWriteItems(r, FTags.Count());
    for (auto& item : *items) item.Context = FTags.Tag(static_cast<size_t>(item.Handle)).Context;
  } catch (const EBridgeFrame&) {
    // The client still gets an answer, and at once: its write failed.
    TBridgeWriter w;
    w.U32(1).U32(OPCUA_STATUS_BAD);
    FBridge->SendFirst(w.Frame(static_cast<uint8_t>(TToBridge::WriteResult), id));
    throw;
  }
  auto answer = [this, id, items] {
    TBridgeWriter w;
    w.U32(static_cast<uint32_t>(items->size()));
    for (const auto& item : *items) w.U32(item.Status);
    FBridge->SendFirst(w.Frame(static_cast<uint8_t>(TToBridge::WriteResult), id));
  };
  if (!EnterGate()) {
    for (auto& item : *items) item.Status = OPCUA_STATUS_BAD;
    answer();
    return;
  }
  // The callback may wait for the devices: it runs on a thread of its own, so sessions,
  // other writes and values go on meanwhile.
  std::thread([this, items, answer] {
    {
      std::shared_lock<std::shared_mutex> lock(FCallbackLock);
      if (FOnWrite)
        FOnWrite(*items);
      else
        for (auto& item : *items) item.Status = OPCUA_STATUS_BAD;
    }
    answer();
    LeaveGate();  // the last touch of this object
  }).detach();
}

// Marks the endpoint as down and closes every known session, so the close callbacks fire for the
// clients of the lost process.
void TOpcUaServerSide::OnBridgeLost(const std::string& AReason) {
  FListening.store(false);
  Log("OPC UA: the bridge process ended (" + AReason + "); restarting it");
  CloseAllSessions();
}

// Asks a connected bridge to stop within StopGraceMs and ends the process either way, closes the
// remaining sessions, then waits for callbacks in the gate before closing it. FBridge is reset
// only after that, so a write thread still answering finds the bridge object in place.
void TOpcUaServerSide::StopServers() {
  if (!FBridge) return;
  if (FBridge->Connected()) {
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

// Also forgets the settings and tags, so StartServers returns false until InitServer runs again.
void TOpcUaServerSide::DeinitServers() {
  StopServers();
  std::lock_guard<std::mutex> lock(FStateLock);
  FInitialized = false;
  FTags.Reset(false);
  FLastValues.clear();
  FWaiting.clear();
  FWaitList.clear();
  FSettings = TOpcUaServerSettings();
}

// Returns true at once when AForce is 0 and a usable certificate exists; otherwise makes one with
// size 2048 when A2048 is non-zero, else 4096.
bool TOpcUaServerSide::CreateSertificate(const std::string& APKIFolder, int32_t AForce, int32_t A2048) {
  const std::string& folder = APKIFolder;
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

void TOpcUaServerSide::SetOnTagWriteEvent(TTagWriteEvent AEvent) {
  std::unique_lock<std::shared_mutex> lock(FCallbackLock);
  FOnWrite = std::move(AEvent);
}

void TOpcUaServerSide::SetOnActivateSessionEvent(TSessionEvent AEvent) {
  std::unique_lock<std::shared_mutex> lock(FCallbackLock);
  FOnActivate = std::move(AEvent);
}

void TOpcUaServerSide::SetOnCloseSessionEvent(TSessionEvent AEvent) {
  std::unique_lock<std::shared_mutex> lock(FCallbackLock);
  FOnClose = std::move(AEvent);
}

void TOpcUaServerSide::SetOnLogEvent(TLogEvent AEvent) {
  std::unique_lock<std::shared_mutex> lock(FCallbackLock);
  FOnLog = std::move(AEvent);
}

}  // namespace zorvu
