/*
 * Implements IOpcUaClient over a TOpcUaBridge child process. Registrations wait in FClients under
 * FLock, and SendState turns them into AddClient, AddClientItem and StartClients frames once the
 * half is started and the bridge is ready. Incoming frames go through OnBridgeFrame, which parses
 * them with ReadUaClientUpdates or ReadUaWriteComplete, stores connected states, and passes
 * updates and write results to the callbacks only while the gate is open. StopOPCUAClients has the
 * bridge close the connections, then shuts the gate and waits out callbacks already running.
 * Browsing starts the bridge on demand and blocks on a request/reply.
 */
#include "clients/OpcUaClientSide.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "foundation/DataFolder.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "platform/opcua/OpcUaCertificate.h"
#include "servers/opcua/OPCUA.h"
#include "servers/opcua/OpcUaTagTable.h"

namespace zorvu {

namespace {

const char* const ClientLogSource = "CLEVENTS";
// Milliseconds to wait for the StopClients and certificate-answer replies, and for a browse's
// bridge to become ready.
constexpr int StopWaitMs = 10000;
constexpr int ReadyWaitMs = 60000;

// Unsigned values travel as the bits of a signed 64-bit field. UA_INVALID_HANDLE goes out as -1
// and reads back as UINT64_MAX.
void PutU64(TBridgeWriter& AWriter, uint64_t AValue) { AWriter.I64(static_cast<int64_t>(AValue)); }
uint64_t GetU64(TBridgeReader& AReader) { return static_cast<uint64_t>(AReader.I64()); }

}  // namespace

namespace {

// A library put in place of the runtime's own (tests).
struct TOpcUaClientOverride {
  IOpcUaClient* Library = nullptr;
};

}  // namespace

IOpcUaClient& OpcUaClientLibrary() {
  // A library set through SetOpcUaClientLibrary wins over the runtime's own service.
  if (IOpcUaClient* library = Runtime().Service<TOpcUaClientOverride>().Library) return *library;
  return Runtime().Service<TOpcUaClientSide>();
}

void SetOpcUaClientLibrary(IOpcUaClient* ALibrary) { Runtime().Service<TOpcUaClientOverride>().Library = ALibrary; }

// ---------------------------------------------------------------- frames

std::vector<TUaUpdateEntry> ReadUaClientUpdates(TBridgeReader& AReader) {
  const uint32_t count = AReader.U32();
  // An entry takes at least 25 bytes: a larger count is a broken frame.
  if (count > AReader.Left() / 25) throw EBridgeFrame("a client update of more entries than the frame holds");
  std::vector<TUaUpdateEntry> entries(count);
  for (auto& entry : entries) {
    TItemValue& item = entry.Item;
    item.Tag = GetU64(AReader);
    item.DataType = AReader.U32();
    item.Status = AReader.U32();
    const int64_t ms = AReader.I64();
    // A time of zero or less leaves Timestamp and Milliseconds at 0. For example, 5123 ms gives
    // Timestamp 5 and Milliseconds 123.
    if (ms > 0) {
      item.Timestamp = static_cast<uint64_t>(ms / 1000);
      entry.Milliseconds = static_cast<uint16_t>(ms % 1000);
    }
    if (IsOpcUaTypeCode(item.DataType)) {
      item.Value = DecodeOpcUaValue(item.DataType, AReader);
    } else if (AReader.U8() != 0) {
      throw EBridgeFrame("a client update with a value of an unknown type code");
    }
  }
  // Trailing bytes mean the count and the body disagree, so the whole frame is refused.
  if (AReader.Left() != 0) throw EBridgeFrame("bytes after the last client update");
  return entries;
}

TUaWriteDone ReadUaWriteComplete(TBridgeReader& AReader) {
  TUaWriteDone done;
  done.Client = GetU64(AReader);
  done.Operation = GetU64(AReader);
  const uint32_t count = AReader.U32();
  // The statuses must fill the rest exactly. With 12 bytes left, only a count of 3 passes.
  if (count != AReader.Left() / 4 || AReader.Left() % 4 != 0) throw EBridgeFrame("a write completion of a bad length");
  done.Statuses.resize(count);
  for (uint32_t& status : done.Statuses) status = AReader.U32();
  return done;
}

// The field order must match what the bridge reads. AddClient and Browse both use this layout.
void WriteUaClientParams(const TUaClientParams& AParams, TBridgeWriter& AWriter) {
  const TUaClientParams& p = AParams;
  AWriter.Str(p.EndpointUrl).Str(p.SessionName).Str(p.UserName).Str(p.Password);
  AWriter.Str(p.CertificateFile).Str(p.PrivateKeyFile).Str(p.ConnectionName);
  AWriter.U32(p.ReinitPeriod).U32(p.Timeout).U32(p.SessionTimeout).U32(p.CheckPeriod).U32(p.SecurityPolicy);
  AWriter.U32(p.MaxMonItemsPerRead).U32(p.MaxItemsPerRead).U8(p.UserToken).U8(p.SecurityMode);
}

void WriteUaClientSetup(const std::string& APKIFolder, TBridgeWriter& AWriter) {
  const auto files = OpcUaCertificateFiles(APKIFolder);
  AWriter.Str(APKIFolder).Str(OpcUaApplicationUri()).Str(files.Certificate).Str(files.PrivateKey);
}

namespace {

std::vector<uint8_t> AddClientFrame(uint64_t AHandle, const TUaClientParams& AParams) {
  TBridgeWriter w;
  PutU64(w, AHandle);
  WriteUaClientParams(AParams, w);
  return w.Frame(static_cast<uint8_t>(TToBridge::AddClient), 0);
}

std::vector<uint8_t> AddItemFrame(uint64_t AClient, uint64_t AItem, const TUaItemParams& AParams) {
  TBridgeWriter w;
  PutU64(w, AClient);
  PutU64(w, AItem);
  const TUaItemParams& p = AParams;
  // The double goes out as its in-memory bytes. The signed IdentNumeric keeps its bit pattern
  // through the uint32 cast.
  w.Raw(&p.DeadbandValue, sizeof p.DeadbandValue);
  w.U8(p.IdentType).Str(p.IdentText).U32(static_cast<uint32_t>(p.IdentNumeric)).U32(p.SamplingInterval);
  w.U16(p.NameSpace).U16(p.QueueSize).U8(p.DeadbandType).U8(p.ChangeTrigger).U8(p.DiscardOldest).U8(p.EnableFilter);
  return w.Frame(static_cast<uint8_t>(TToBridge::AddClientItem), 0);
}

}  // namespace

// ---------------------------------------------------------------- side

TOpcUaClientSide::TOpcUaClientSide() = default;

TOpcUaClientSide::~TOpcUaClientSide() {
  // Stopping first closes the gate, so no callback runs into a half-destroyed object.
  StopOPCUAClients();
  std::unique_ptr<TOpcUaBridge> bridge;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // The bridge is moved out under FLock and stopped after the lock is released. Listener methods
    // such as OnBridgeReady take FLock themselves.
    bridge = std::move(FBridge);
  }
  if (bridge) bridge->Stop();
}

void TOpcUaClientSide::Log(const std::string& AText) {
  // The line always goes to the process log. The test listener gets it only if one is set.
  AddLogRecord(std::make_shared<TOPCUALogRecord>(ClientLogSource, AText, 0));
  std::shared_lock<std::shared_mutex> lock(FCallbackLock);
  if (FOnLog) FOnLog(AText);
}

void TOpcUaClientSide::SetOnLogEvent(std::function<void(const std::string&)> AEvent) {
  std::unique_lock<std::shared_mutex> lock(FCallbackLock);
  FOnLog = std::move(AEvent);
}

void TOpcUaClientSide::SetPKIFolder(const std::string& AFolder) {
  std::lock_guard<std::mutex> lock(FLock);
  FPKIFolder = AFolder;
}

// Callers read FPKIFolder while holding FLock (EnsureBridge, SendState, BrowseOPCUAClient). An
// empty setting falls back to the data folder's default.
std::string TOpcUaClientSide::PKIFolder() const { return FPKIFolder.empty() ? GetOPCUAPKIFolder() : FPKIFolder; }

pid_t TOpcUaClientSide::BridgePid() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FBridge ? FBridge->ChildPid() : -1;
}

uint64_t TOpcUaClientSide::AddOPCUAClient(const TUaClientParams& AParams) {
  if (AParams.EndpointUrl.empty()) {
    Log("OPC UA client \"" + AParams.ConnectionName + "\" refused: no endpoint URL");
    return UA_INVALID_HANDLE;
  }
  // The counter starts at 1, so handles are never 0 and stay unique per process.
  const uint64_t handle = FNextClient.fetch_add(1);
  {
    std::unique_lock<std::shared_mutex> lock(FStateLock);
    // The atomic sits behind a unique_ptr, so its address stays fixed while the map changes.
    // SetConnected and GetConnectedState need only the shared lock.
    FConnected[handle] = std::make_unique<std::atomic<bool>>(false);
  }
  std::lock_guard<std::mutex> lock(FLock);
  FClients[handle].Params = AParams;
  return handle;
}

uint64_t TOpcUaClientSide::AddOPCUAClientItem(uint64_t AClient, const TUaItemParams& AParams) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FClients.find(AClient);
  // IdentType 0 (numeric) takes any number. IdentType 1 needs a text. Any other type is refused.
  if (it == FClients.end() || AParams.IdentType > 1) return UA_INVALID_HANDLE;
  if (AParams.IdentType == 1 && AParams.IdentText.empty()) return UA_INVALID_HANDLE;
  const uint64_t handle = FNextItem.fetch_add(1);
  it->second.Items.emplace_back(handle, AParams);
  return handle;
}

bool TOpcUaClientSide::GetConnectedState(uint64_t AClient) {
  std::shared_lock<std::shared_mutex> lock(FStateLock);
  auto it = FConnected.find(AClient);
  // An unknown or removed client reads as not connected.
  return it != FConnected.end() && it->second->load(std::memory_order_acquire);
}

void TOpcUaClientSide::SetConnected(uint64_t AClient, bool AValue) {
  std::shared_lock<std::shared_mutex> lock(FStateLock);
  auto it = FConnected.find(AClient);
  // A state for a client no longer in the map is dropped, for example after StopOPCUAClients
  // cleared it.
  if (it != FConnected.end()) it->second->store(AValue, std::memory_order_release);
}

void TOpcUaClientSide::AllDisconnected() {
  std::shared_lock<std::shared_mutex> lock(FStateLock);
  for (auto& entry : FConnected) entry.second->store(false, std::memory_order_release);
}

bool TOpcUaClientSide::EnsureBridge() {
  // FLock held.
  if (FBridge) return true;
  const std::string folder = PKIFolder();
  const std::string uri = OpcUaApplicationUri();
  if (!OpcUaCertificateUsable(folder, uri)) {
    std::string error;
    // Without a usable certificate for this folder and URI, a 2048-bit one is made before the
    // bridge starts. If that fails, no bridge is started.
    if (!MakeOpcUaCertificate(folder, uri, 2048, error)) {
      Log("OPC UA: cannot make the application certificate: " + error);
      return false;
    }
  }
  FBridge = std::make_unique<TOpcUaBridge>(*this);
  if (!FBridge->Start()) {
    // Dropping the failed bridge lets the next call try again from scratch.
    FBridge.reset();
    return false;
  }
  return true;
}

void TOpcUaClientSide::StartOPCUAClients() {
  {
    std::lock_guard<std::mutex> lock(FGateLock);
    // The gate opens before the bridge hears the clients, so the first updates are delivered.
    FGateOpen = true;
  }
  std::lock_guard<std::mutex> lock(FLock);
  // FStarted is set even when there are no clients or the bridge cannot start. A second call then
  // returns here until StopOPCUAClients resets it.
  if (FStarted) return;
  FStarted = true;
  if (FClients.empty()) return;
  if (!EnsureBridge()) return;
  // A bridge already up (a browse started it) hears the clients now; a new one when ready.
  if (FBridge->Connected()) SendState();
}

void TOpcUaClientSide::OnBridgeReady() {
  std::lock_guard<std::mutex> lock(FLock);
  // Runs on every ready, including after a restart, so a new bridge process gets the registrations
  // again.
  SendState();
}

void TOpcUaClientSide::SendState() {
  // Nothing is sent before StartOPCUAClients or after StopOPCUAClients. A bridge that is up only
  // for browsing hears no clients.
  if (!FStarted || !FBridge) return;
  for (const auto& [handle, client] : FClients) {
    FBridge->Send(AddClientFrame(handle, client.Params));
    for (const auto& item : client.Items) FBridge->Send(AddItemFrame(handle, item.first, item.second));
  }
  TBridgeWriter setup;
  WriteUaClientSetup(PKIFolder(), setup);
  // StartClients goes last, after every client and item, so the bridge starts with the full set.
  FBridge->Send(setup.Frame(static_cast<uint8_t>(TToBridge::StartClients), 0));
}

void TOpcUaClientSide::OnBridgeLost(const std::string& AReason) {
  // Every client reads as disconnected until the new bridge reports states again.
  AllDisconnected();
  Log("OPC UA: the client bridge process ended (" + AReason + "); it is started again");
}

void TOpcUaClientSide::StopOPCUAClients() {
  TOpcUaBridge* bridge = nullptr;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // The pointer is taken only when started. Clearing FClients makes any later ready send
    // nothing.
    if (FStarted) bridge = FBridge.get();
    FStarted = false;
    FClients.clear();
  }
  // Every connection closed by the bridge before the gate shuts (the bridge object lives
  // as long as this side).
  if (bridge) bridge->Request(TToBridge::StopClients, TBridgeWriter(), StopWaitMs);
  {
    std::unique_lock<std::mutex> lock(FGateLock);
    FGateOpen = false;
    // Callbacks that passed EnterGate finish before this returns. Later frames find the gate shut
    // and are dropped.
    FGateChanged.wait(lock, [this] { return FInFlight == 0; });
  }
  std::unique_lock<std::shared_mutex> lock(FStateLock);
  // Cleared last. State frames that arrive later hit no entry and are ignored.
  FConnected.clear();
}

bool TOpcUaClientSide::EnterGate() {
  std::lock_guard<std::mutex> lock(FGateLock);
  if (!FGateOpen) return false;
  // Each successful EnterGate must be matched by exactly one LeaveGate, or StopOPCUAClients waits
  // forever.
  FInFlight++;
  return true;
}

void TOpcUaClientSide::LeaveGate() {
  {
    std::lock_guard<std::mutex> lock(FGateLock);
    FInFlight--;
  }
  // Notified after the lock is released, so the woken StopOPCUAClients can take FGateLock at once.
  FGateChanged.notify_all();
}

uint64_t TOpcUaClientSide::WriteValuesToServer(uint64_t AClient, const TUaWriteRequest& ARequest) {
  // An empty request, or one sent before start, after stop or for an unknown client, gets no
  // operation handle.
  if (ARequest.Values.empty()) return UA_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(FLock);
  if (!FStarted || !FBridge || FClients.find(AClient) == FClients.end()) return UA_INVALID_HANDLE;
  // The handle returns now. The same client and operation pair comes back later in
  // ClientWriteComplete.
  const uint64_t operation = FNextOperation.fetch_add(1);
  TBridgeWriter w;
  PutU64(w, AClient);
  PutU64(w, operation);
  w.U32(static_cast<uint32_t>(ARequest.Values.size()));
  for (const TItemValue& value : ARequest.Values) {
    PutU64(w, value.Tag);
    w.U32(value.DataType);
    EncodeOpcUaValue(value.DataType, value.Value, w);
  }
  FBridge->Send(w.Frame(static_cast<uint8_t>(TToBridge::WriteValuesToServer), 0));
  return operation;
}

void TOpcUaClientSide::OnBridgeFrame(const TBridgeFrame& AFrame) {
  TBridgeReader reader = AFrame.Reader();
  switch (static_cast<TFromBridge>(AFrame.Type)) {
    case TFromBridge::Log: {
      // The source field is read only to reach the text after it.
      reader.Str();  // the source: always this half's
      Log(reader.Str());
      return;
    }
    case TFromBridge::ClientConnectedState: {
      const uint64_t client = GetU64(reader);
      // Connected states bypass the gate: they touch only FConnected, not the callbacks.
      SetConnected(client, reader.U8() != 0);
      return;
    }
    case TFromBridge::ClientTagUpdate: {
      // Parsing comes before EnterGate, so a broken frame throws without ever counting as in
      // flight.
      const std::vector<TUaUpdateEntry> entries = ReadUaClientUpdates(reader);
      if (!EnterGate()) return;
      {
        std::shared_lock<std::shared_mutex> lock(FCallbackLock);
        if (FOnUpdate)
          for (const TUaUpdateEntry& entry : entries) FOnUpdate(entry.Item, entry.Milliseconds);
      }
      LeaveGate();
      return;
    }
    case TFromBridge::ClientWriteComplete: {
      const TUaWriteDone done = ReadUaWriteComplete(reader);
      if (!EnterGate()) return;
      {
        std::shared_lock<std::shared_mutex> lock(FCallbackLock);
        // The per-value results callback runs before the plain completion callback for the same
        // operation.
        if (FOnWriteResults) FOnWriteResults(done.Client, done.Operation, done.Statuses);
        if (FOnWriteComplete) FOnWriteComplete(done.Client, done.Operation);
      }
      LeaveGate();
      return;
    }
    default:
      return;
  }
}

bool TOpcUaClientSide::BrowseOPCUAClient(const TUaClientParams& AParams, const TUaNodeId* AStart,
                                         uint64_t ABrowseHandle, int AOneLevel, char*& AXml) {
  // Cleared first so that every failing path leaves AXml null.
  AXml = nullptr;
  TOpcUaBridge* bridge = nullptr;
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // This starts the bridge even when no clients are started, so browsing works on its own.
    if (!EnsureBridge()) return false;
    bridge = FBridge.get();
    folder = PKIFolder();
  }
  // A registered browse callback takes the error in place of the log line. Either way the browse
  // returns false.
  auto fail = [this](const std::string& AText) {
    {
      std::shared_lock<std::shared_mutex> lock(FCallbackLock);
      if (FOnBrowse) {
        FOnBrowse(AText);
        return false;
      }
    }
    Log("OPC UA browse: " + AText);
    return false;
  };
  if (!bridge->WaitReady(ReadyWaitMs)) return fail("the OPC UA library did not start");
  TBridgeWriter w;
  WriteUaClientSetup(folder, w);
  WriteUaClientParams(AParams, w);
  w.U8(AStart ? 1 : 0);
  if (AStart) {
    // Only the namespace, identifier type, number and string travel. Guid and ByteStr identifiers
    // are not sent.
    w.U16(AStart->NamespaceIndex).U32(AStart->IdentifierType).U32(AStart->Numeric).Str(AStart->Str.Data);
  }
  PutU64(w, ABrowseHandle);
  w.U8(AOneLevel ? 1 : 0);
  // The bridge gives up by itself after six response times (ten seconds at least).
  const int limit = static_cast<int>(std::max<uint64_t>(10000, uint64_t{AParams.Timeout} * 6)) + 5000;
  const std::optional<TBridgeReply> reply = bridge->Request(TToBridge::Browse, w, limit);
  if (!reply) {
    // The bridge is told to drop the browse, since nobody waits for its answer now.
    CancelBrowseOPCUAClient(ABrowseHandle);
    return fail("the browse got no answer in time");
  }
  if (reply->Status == 0) {
    // The buffer comes from std::malloc with the terminating NUL, so the caller must release it
    // with FreeBrowseText.
    AXml = static_cast<char*>(std::malloc(reply->Text.size() + 1));
    if (!AXml) return false;
    std::memcpy(AXml, reply->Text.c_str(), reply->Text.size() + 1);
    return true;
  }
  // A cancelled browse returns false with no report.
  if (reply->Status == UA_BROWSE_CANCELLED) return false;
  if (reply->Status == UA_BROWSE_UNTRUSTED) {
    // The text holds the certificate name, then a newline and the thumbprint. Without a newline
    // the thumbprint is empty.
    const size_t eol = reply->Text.find('\n');
    const std::string name = reply->Text.substr(0, eol);
    const std::string thumbprint = eol == std::string::npos ? std::string() : reply->Text.substr(eol + 1);
    bool trust = false;
    {
      std::shared_lock<std::shared_mutex> lock(FCallbackLock);
      if (FOnUntrusted) trust = FOnUntrusted(name);
    }
    Log("OPC UA browse: the server certificate \"" + name + "\" is not trusted" +
        (trust ? "; it is trusted now" : ""));
    if (trust) {
      TBridgeWriter answer;
      answer.Str(thumbprint);
      // Only a trusted answer sends the thumbprint back. This browse still returns false.
      bridge->Request(TToBridge::UntrustedCertificateAnswer, answer, StopWaitMs);
    }
    return false;
  }
  return fail(reply->Text);
}

void TOpcUaClientSide::CancelBrowseOPCUAClient(uint64_t ABrowseHandle) {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FBridge) return;
  TBridgeWriter w;
  PutU64(w, ABrowseHandle);
  // Sent without waiting for a reply. With no bridge there is no browse to cancel.
  FBridge->Send(w.Frame(static_cast<uint8_t>(TToBridge::CancelBrowse), 0));
}

void TOpcUaClientSide::SetOnClientTagUpdateEvent(TTagUpdateEvent AEvent) {
  // The unique lock waits until no callback is running under the shared lock, so the old function
  // is never replaced mid-call.
  std::unique_lock<std::shared_mutex> lock(FCallbackLock);
  FOnUpdate = std::move(AEvent);
}

void TOpcUaClientSide::SetOnClientWriteComplete(TWriteCompleteEvent AEvent) {
  std::unique_lock<std::shared_mutex> lock(FCallbackLock);
  FOnWriteComplete = std::move(AEvent);
}

void TOpcUaClientSide::SetOnClientWriteResults(TWriteResultsEvent AEvent) {
  std::unique_lock<std::shared_mutex> lock(FCallbackLock);
  FOnWriteResults = std::move(AEvent);
}

void TOpcUaClientSide::SetOnBrowseEvent(TBrowseEvent AEvent) {
  std::unique_lock<std::shared_mutex> lock(FCallbackLock);
  FOnBrowse = std::move(AEvent);
}

void TOpcUaClientSide::SetOnUntrustedCertificateEvent(TUntrustedCertificateEvent AEvent) {
  std::unique_lock<std::shared_mutex> lock(FCallbackLock);
  FOnUntrusted = std::move(AEvent);
}

}  // namespace zorvu
