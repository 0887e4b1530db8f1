/*
 * Connects to one OPC DA server, adds named groups of item ids to it, reads and writes those
 * items, and keeps a per-item cache that server callbacks update. TOpcSimpleClient creates and
 * wraps the server object, then has each TOpcGroup add itself with AddGroup/AddItems and, unless
 * sync-only, advise a TDa2Sink for data changes and write completions. Each item's client handle
 * is its index in the group's item list, so callbacks and reads map straight onto FItemInfo. Sinks
 * hold raw back-pointers under their own mutex and are detached before release, so a call arriving
 * after that touches nothing. A group must be connected before any item access, and disconnecting
 * clears all item state.
 */
#include "clients/OpcSimpleClient.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "clients/OpcDaForwarders.h"
#include "foundation/Clock.h"
#include "foundation/CodePages.h"
#include "foundation/TimeUtils.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/MainLoop.h"
#include "platform/com/TaskMem.h"
#include "platform/com/Variant.h"
#include "servers/opcda/OpcDaShared.h"

namespace zorvu {

namespace {

constexpr uint32_t LOCALE_USER_DEFAULT = 0x0400;
// Process-wide counter starting at 1, so every group gets a distinct client handle; the data sink
// compares it to reject callbacks for other groups.
std::atomic<uint32_t> GNextGroupHandle{1};

// An outside server's own texts, asked through IOPCCommon.
class TServerErrorStrings : public IOpcErrorStrings {
 public:
  // Keeps a raw pointer without adding a reference; the object lives only for one GetErrorString
  // call on the client.
  explicit TServerErrorStrings(IUnknown* AServer) : FServer(AServer) {}
  // Returns nothing when there is no server, no IOPCCommon, or the server fails or gives no text;
  // otherwise converts the server-allocated string to UTF-8 and frees it.
  std::optional<std::string> GetErrorString(HRESULT ACode) override {
    if (!FServer) return std::nullopt;
    ComPtr<IOPCCommon> common;
    if (FAILED(FServer->QueryInterface(IOPCCommon::IID_, common.PutVoid())) || !common) return std::nullopt;
    LPWSTR text = nullptr;
    if (FAILED(common->GetErrorString(ACode, &text)) || !text) return std::nullopt;
    std::string result = WideToUtf8(text);
    CoTaskMemFree(text);
    return result;
  }

 private:
  IUnknown* FServer;
};

// Returns an empty pointer when the object is null, has no connection-point container, or has no
// point for that interface, so callers test it and simply skip advising.
ComPtr<IConnectionPoint> FindPoint(IUnknown* AObject, const IID& AIID) {
  ComPtr<IConnectionPoint> point;
  ComPtr<IConnectionPointContainer> container;
  if (!AObject || FAILED(AObject->QueryInterface(IConnectionPointContainer::IID_, container.PutVoid())) || !container)
    return point;
  if (FAILED(container->FindConnectionPoint(AIID, point.Put()))) point.Reset();
  return point;
}

}  // namespace

// Converts 100-ns ticks to milliseconds and shifts by FileTimeUnixEpochMs; for example 25000 ticks
// become 2 ms before the shift, since integer division drops the remainder.
int64_t FileTimeToUnixMs(const FILETIME& AFileTime) {
  const uint64_t ticks = FileTimeToUInt64(AFileTime);
  // A zero FILETIME means no time was given and maps to 0 rather than a negative epoch offset.
  if (ticks == 0) return 0;
  return static_cast<int64_t>(ticks / 10000) - FileTimeUnixEpochMs;
}

// ---------------------------------------------------------------- sinks

void TDa2Sink::Detach() {
  // Takes the same lock the callbacks hold, so once this returns no callback is still running
  // inside the group.
  std::lock_guard<std::mutex> lock(FLock);
  FGroup = nullptr;
}

HRESULT TDa2Sink::OnDataChange(uint32_t, OPCHANDLE hGroup, HRESULT, HRESULT, uint32_t dwCount,
                               OPCHANDLE* phClientItems, VARIANT* pvValues, uint16_t* pwQualities,
                               FILETIME* pftTimeStamps, HRESULT*) {
  // The lock is held across DataChanged, so the group cannot be detached mid-call; the
  // OnDataChange handler therefore runs on the server thread with this lock held.
  std::lock_guard<std::mutex> lock(FLock);
  // Drops calls after Detach and calls whose group handle is not this group's client handle.
  if (!FGroup || hGroup != FGroup->ClientHandle()) return S_OK;
  // A non-empty batch with missing handle or value arrays is ignored rather than indexed.
  if (dwCount > 0 && (!phClientItems || !pvValues)) return S_OK;
  FGroup->DataChanged(dwCount, phClientItems, pvValues, pwQualities, pftTimeStamps);
  return S_OK;
}

HRESULT TDa2Sink::OnWriteComplete(uint32_t dwTransid, OPCHANDLE hGroup, HRESULT, uint32_t dwCount,
                                  OPCHANDLE* pClienthandles, HRESULT* pErrors) {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FGroup || hGroup != FGroup->ClientHandle()) return S_OK;
  if (dwCount > 0 && !pClienthandles) return S_OK;
  // Write completions go straight to the user handler with the server's arrays; nothing is cached
  // here.
  if (FGroup->OnMultiWriteComplete) FGroup->OnMultiWriteComplete(FGroup, dwTransid, dwCount, pClienthandles, pErrors);
  return S_OK;
}

const std::vector<TInterfaceEntry>& TDa2Sink::InterfaceTable() const {
  static const std::vector<TInterfaceEntry> table{ComEntry<TDa2Sink, IOPCDataCallback>(),
                                                  ComEntry<TDa2Sink, IOPCDataCallback>()};
  return table;
}

void TShutdownSink::Detach() {
  std::lock_guard<std::mutex> lock(FLock);
  FClient = nullptr;
}

HRESULT TShutdownSink::ShutdownRequest(LPCWSTR szReason) {
  std::lock_guard<std::mutex> lock(FLock);
  // A null reason becomes an empty string.
  if (FClient) FClient->ShutdownRequest(szReason ? WideToUtf8(szReason) : std::string());
  return S_OK;
}

const std::vector<TInterfaceEntry>& TShutdownSink::InterfaceTable() const {
  static const std::vector<TInterfaceEntry> table{ComEntry<TShutdownSink, IOPCShutdown>(),
                                                  ComEntry<TShutdownSink, IOPCShutdown>()};
  return table;
}

// ---------------------------------------------------------------- group

TOpcGroup::TOpcGroup(TOpcSimpleClient* AClient)
    : FClient(AClient), FClientHandle(GNextGroupHandle.fetch_add(1)) {
  // A new group takes the client's sorted-list setting at creation; later changes arrive through
  // SetSortedItemLists.
  if (FClient) FSorted = FClient->SortedItemLists();
}

TOpcGroup::~TOpcGroup() {
  try {
    // Disconnects only while the client still holds a server, because DisconnectFromServer throws
    // without one; any error is swallowed so destruction always finishes.
    if (IsConnected() && FClient && FClient->Active()) DisconnectFromServer();
  } catch (...) {
  }
  // Detaching even when not disconnected above keeps a sink the server may still hold from
  // reaching this freed group.
  if (FDa2Sink) FDa2Sink->Detach();
}

TOpcSimpleClient* TOpcGroup::Client() const {
  if (!FClient) throw EOpcClient("Group cannot find client");
  return FClient;
}

// Copies only the name and item ids; rates, deadband, access path and connection state stay as
// they are.
void TOpcGroup::Assign(const TOpcGroup& ASource) {
  FName = ASource.FName;
  FItems = ASource.FItems;
}

void TOpcGroup::Connect() { ConnectToServer(); }
void TOpcGroup::Disconnect() { DisconnectFromServer(); }

void TOpcGroup::SetName(const std::string& AName) {
  if (AName == FName) return;
  // An empty name skips the duplicate check, so several groups may be unnamed.
  if (!AName.empty() && FClient)
    for (int i = 0; i < FClient->GroupCount(); ++i)
      if (FClient->Group(i) != this && FClient->Group(i)->Name() == AName)
        throw EOpcClient("Duplicate group name not allowed");
  FName = AName;
  if (IsConnected()) {
    ComPtr<IOPCGroupStateMgt> state = FOpcGroup.As<IOPCGroupStateMgt>();
    // Each byte of the name becomes one UTF-16 unit here, unlike item ids, which go through
    // Utf8ToUtf16.
    if (state) Client()->OpcCheck(state->SetName(std::u16string(AName.begin(), AName.end()).c_str()));
  }
}

void TOpcGroup::SetItems(const std::vector<std::string>& AItems) {
  if (IsConnected()) throw EOpcClient("Operation not allowed on active group");
  // Duplicates are found by sorting a copy and looking for equal neighbours: {"b","a","b"} sorts
  // to a,b,b and throws.
  std::vector<std::string> sorted = AItems;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    throw EOpcClient("String list does not allow duplicates");
  // The stored order is either sorted or as given; the item index, and thus the client handle,
  // follows this order.
  FItems = FSorted ? sorted : AItems;
}

void TOpcGroup::SetAccessPath(const std::string& AValue) {
  if (IsConnected()) throw EOpcClient("Operation not allowed on active group");
  FAccessPath = AValue;
}

// Pushes update rate, active flag and deadband to the server in one call and keeps the rate the
// server revised to.
void TOpcGroup::SetState() {
  ComPtr<IOPCGroupStateMgt> state = FOpcGroup.As<IOPCGroupStateMgt>();
  if (!state) return;
  uint32_t revised = FUpdateRate;
  BOOL active = FActive ? 1 : 0;
  float deadband = FPercentDeadband;
  Client()->OpcCheck(state->SetState(&FUpdateRate, &revised, &active, nullptr, &deadband, nullptr, nullptr));
  FUpdateRate = revised;
}

// While disconnected the rate, deadband and active setters only store the value; ConnectToServer
// passes them to AddGroup.
void TOpcGroup::SetUpdateRate(uint32_t AValue) {
  if (AValue == FUpdateRate) return;
  FUpdateRate = AValue;
  if (IsConnected()) SetState();
}

void TOpcGroup::SetPercentDeadband(float AValue) {
  if (AValue == FPercentDeadband) return;
  FPercentDeadband = AValue;
  if (IsConnected()) SetState();
}

void TOpcGroup::SetActive(bool AValue) {
  if (AValue == FActive) return;
  FActive = AValue;
  if (IsConnected()) SetState();
}

TOpcDataAccessType TOpcGroup::DataAccessType() const {
  CheckConnected();
  return FDataAccessType;
}

void TOpcGroup::CheckConnected() const {
  if (!IsConnected()) throw EOpcClient("Group must be connected");
}

const TItemInfo& TOpcGroup::Info(int AIndex) const {
  CheckConnected();
  if (AIndex < 0 || AIndex >= static_cast<int>(FItemInfo.size()))
    throw EOpcClient(fmt::format("List index out of bounds ({})", AIndex));
  return FItemInfo[static_cast<size_t>(AIndex)];
}

TItemInfo& TOpcGroup::Info(int AIndex) {
  return const_cast<TItemInfo&>(static_cast<const TOpcGroup*>(this)->Info(AIndex));
}

void TOpcGroup::ConnectToServer() {
  TOpcSimpleClient* client = Client();
  if (!client->FOpcServer) throw EOpcClient("Opc server is not assigned");
  if (IsConnected()) throw EOpcClient("Cannot add group to server twice");
  try {
    ComPtr<IOPCServer> server = client->FOpcServer.As<IOPCServer>();
    if (!server) throw EOpcClient("Opc server is not assigned");
    const std::u16string name(FName.begin(), FName.end());
    float deadband = FPercentDeadband;
    uint32_t revised = 0;
    IUnknown* unknown = nullptr;
    // A deadband under 0.01 is sent as null, leaving the server's default; the server returns its
    // handle for the group and the revised rate.
    const HRESULT added =
        server->AddGroup(name.c_str(), FActive ? 1 : 0, FUpdateRate, FClientHandle, nullptr,
                         FPercentDeadband < 0.01f ? nullptr : &deadband, LOCALE_USER_DEFAULT, &FServerHandle,
                         &revised, IOPCItemMgt::IID_, &unknown);
    // The unsupported-rate result is let through without a check; the rate the server chose is
    // taken from revised below.
    if (added != OPC_S_UNSUPPORTEDRATE) client->OpcCheck(added, "AddGroup");
    if (!unknown) throw EOpcClient("AddGroup", E_FAIL);
    // Wrap routes later calls on the group through the apartment forwarder; from here IsConnected
    // is true.
    FOpcGroup = client->Wrap(ComPtr<IUnknown>::Attach(unknown));
    FUpdateRate = revised;
    // Reads back the server-assigned name and time bias; a failed GetState leaves both unchanged
    // but the name buffer is still freed.
    if (auto state = FOpcGroup.As<IOPCGroupStateMgt>()) {
      uint32_t rate = 0;
      BOOL active = 0;
      LPWSTR assigned = nullptr;
      int32_t bias = 0;
      float band = 0;
      uint32_t lcid = 0;
      OPCHANDLE hClient = 0, hServer = 0;
      if (SUCCEEDED(state->GetState(&rate, &active, &assigned, &bias, &band, &lcid, &hClient, &hServer))) {
        FServerAssignedName = assigned ? WideToUtf8(assigned) : std::string();
        FTimebias = bias;
      }
      CoTaskMemFree(assigned);
    }
    if (!FItems.empty()) {
      ComPtr<IOPCItemMgt> items = FOpcGroup.As<IOPCItemMgt>();
      if (!items) throw EOpcClient("AddItems", E_NOINTERFACE);
      std::vector<std::u16string> ids, paths;
      // ids and path must outlive the AddItems call, since each OPCITEMDEF only points into them.
      for (const std::string& id : FItems) ids.push_back(Utf8ToUtf16(id));
      const std::u16string path = Utf8ToUtf16(FAccessPath);
      std::vector<OPCITEMDEF> defs(FItems.size());
      for (size_t i = 0; i < FItems.size(); ++i) {
        defs[i].szAccessPath = const_cast<LPWSTR>(path.c_str());
        defs[i].szItemID = const_cast<LPWSTR>(ids[i].c_str());
        defs[i].bActive = 1;
        // The client handle is the item's index, which DataChanged later uses directly to index
        // FItems and FItemInfo.
        defs[i].hClient = static_cast<OPCHANDLE>(i);
        defs[i].vtRequestedDataType = 0;  // the canonical type
      }
      OPCITEMRESULT* results = nullptr;
      HRESULT* errors = nullptr;
      // The server allocates one result and one error per item; both arrays are freed here on
      // every path.
      const HRESULT result = items->AddItems(static_cast<uint32_t>(defs.size()), defs.data(), &results, &errors);
      // On failure the arrays are freed first because OpcCheck always throws for a failed code.
      if (FAILED(result)) {
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        client->OpcCheck(result, "AddItems");
      }
      std::lock_guard<std::mutex> lock(FInfoLock);
      FItemInfo.assign(FItems.size(), TItemInfo{});
      for (size_t i = 0; i < FItems.size(); ++i) {
        TItemInfo& info = FItemInfo[i];
        // Per-item failures do not stop the connect; they are stored in LastResult for the caller
        // to inspect.
        info.LastResult = errors ? errors[i] : S_OK;
        info.AccessPath = FAccessPath;
        info.ItemID = FItems[i];
        info.Active = true;
        info.hClient = static_cast<uint32_t>(i);
        if (results) {
          info.hServer = results[i].hServer;
          info.AccessRights = AccessRightsFromMask(results[i].dwAccessRights);
          info.CanonicalDataType = results[i].vtCanonicalDataType;
          // Each result's blob is server-allocated and freed here; the blob content is not used.
          CoTaskMemFree(results[i].pBlob);
        }
      }
      CoTaskMemFree(results);
      CoTaskMemFree(errors);
    }
    // Without an advised sink the group stays at its default access type and Refresh refuses to
    // run.
    if (!FUseSyncOnly) {
      ComPtr<IConnectionPoint> point = FindPoint(FOpcGroup.Get(), IOPCDataCallback::IID_);
      if (point) {
        auto sink = CreateComObject<TDa2Sink, IOPCDataCallback>(this);
        uint32_t cookie = 0;
        // The sink is kept only when Advise succeeds; the cookie marks an active advise for
        // Refresh and DisconnectFromServer.
        if (SUCCEEDED(point->Advise(sink.Get(), &cookie))) {
          FDa2Sink = ComPtr<TDa2Sink>(static_cast<TDa2Sink*>(sink.Get()));
          FDa2Point = point;
          FDa2Cookie = cookie;
          FDataAccessType = opcDA2;
        }
      }
    }
  } catch (...) {
    // Any failure undoes what was connected and rethrows the original error; a second error from
    // the cleanup is dropped.
    try {
      DisconnectFromServer();
    } catch (...) {
    }
    throw;
  }
}

// Throws when the client has no server even if this group is disconnected; callers that may run
// without a server guard for that.
void TOpcGroup::DisconnectFromServer() {
  if (!FClient || !FClient->FOpcServer) throw EOpcClient("Opc server is not assigned");
  if (!IsConnected()) return;
  // Unadvises before detaching and releasing, so the server stops calling back before the sink
  // forgets the group.
  if (FDa2Point && FDa2Cookie) FDa2Point->Unadvise(FDa2Cookie);
  FDa2Cookie = 0;
  FDa2Point.Reset();
  if (FDa2Sink) {
    FDa2Sink->Detach();
    FDa2Sink.Reset();
  }
  {
    std::lock_guard<std::mutex> lock(FInfoLock);
    FItemInfo.clear();
  }
  FServerAssignedName.clear();
  FOpcGroup.Reset();
  // RemoveGroup is called last, after the local reference is gone; its result is ignored.
  if (ComPtr<IOPCServer> server = FClient->FOpcServer.As<IOPCServer>()) server->RemoveGroup(FServerHandle, 0);
}

// Starts queueing: writes made until EndUpdate are batched into one synchronous Write.
void TOpcGroup::BeginUpdate() {
  FUpdateList.clear();
  FUpdating = umSync;
}

// Same as BeginUpdate, but the batch is sent through the asynchronous interface; both end calls
// flush with the mode chosen here.
void TOpcGroup::AsyncBeginUpdate() {
  FUpdateList.clear();
  FUpdating = umASync;
}

void TOpcGroup::ItemCheckAccessRights(int AIndex, TAccessRights ARights) const {
  if ((Info(AIndex).AccessRights & ARights) != ARights) throw EOpcClient("Insufficient access rights");
}

void TOpcGroup::WriteItem(int AIndex, const Value& AValue, bool AAsync) {
  CheckConnected();
  ItemCheckAccessRights(AIndex, OPC_WRITEABLE);
  // Queued writes still check rights first; writing the same index twice keeps one entry with the
  // newer value.
  if (FUpdating != umNone) {
    for (TUpdateInfo& queued : FUpdateList)
      if (queued.Index == AIndex) {
        queued.NewValue = AValue;
        return;
      }
    FUpdateList.push_back({AIndex, AValue});
    return;
  }
  TItemInfo& info = Info(AIndex);
  OPCHANDLE handle = info.hServer;
  VARIANT variant;
  VariantInit(&variant);
  ValueToVariant(AValue, &variant);
  HRESULT* errors = nullptr;
  HRESULT result;
  if (AAsync) {
    ComPtr<IOPCAsyncIO2> io = FOpcGroup.As<IOPCAsyncIO2>();
    // The counter is raised before the call, so NextTransID predicts the id this write carries;
    // the server's cancel id lands in FCancelID.
    ++FTransIDCounter;
    result = io ? io->Write(1, &handle, &variant, FTransIDCounter, &FCancelID, &errors) : E_NOINTERFACE;
  } else {
    ComPtr<IOPCSyncIO> io = FOpcGroup.As<IOPCSyncIO>();
    result = io ? io->Write(1, &handle, &variant, &errors) : E_NOINTERFACE;
  }
  VariantClear(&variant);
  // The item's own error is preferred; without an error array the overall result stands for the
  // item.
  const HRESULT itemResult = errors ? errors[0] : result;
  CoTaskMemFree(errors);
  FClient->OpcCheck(result);
  if (FAILED(itemResult)) {
    info.LastResult = itemResult;
    FClient->OpcCheck(itemResult);
  }
  info.LastResult = S_OK;
  // An active group learns values through data changes, so only an inactive group caches the
  // written value itself.
  if (!FActive) {
    std::lock_guard<std::mutex> lock(FInfoLock);
    info.CachedValue = AValue;
  }
}

void TOpcGroup::FlushUpdates() {
  // The mode is read and reset before any work, so a failing flush still ends the update session.
  const bool async = FUpdating == umASync;
  FUpdating = umNone;
  if (FUpdateList.empty()) return;
  std::vector<OPCHANDLE> handles;
  std::vector<VARIANT> values(FUpdateList.size());
  for (size_t i = 0; i < FUpdateList.size(); ++i) {
    // Handles and values follow queue order, so errors[i] belongs to FUpdateList[i]: queued
    // indexes 3 then 1 give errors[0] for item 3.
    handles.push_back(Info(FUpdateList[i].Index).hServer);
    VariantInit(&values[i]);
    ValueToVariant(FUpdateList[i].NewValue, &values[i]);
  }
  HRESULT* errors = nullptr;
  HRESULT result;
  const auto count = static_cast<uint32_t>(handles.size());
  if (async) {
    ComPtr<IOPCAsyncIO2> io = FOpcGroup.As<IOPCAsyncIO2>();
    ++FTransIDCounter;
    result = io ? io->Write(count, handles.data(), values.data(), FTransIDCounter, &FCancelID, &errors)
                : E_NOINTERFACE;
  } else {
    ComPtr<IOPCSyncIO> io = FOpcGroup.As<IOPCSyncIO>();
    result = io ? io->Write(count, handles.data(), values.data(), &errors) : E_NOINTERFACE;
  }
  for (VARIANT& value : values) VariantClear(&value);
  if (FAILED(result)) {
    CoTaskMemFree(errors);
    FClient->OpcCheck(result);
  }
  // Each item's result is recorded separately; unlike WriteItem, a per-item failure does not
  // throw.
  for (size_t i = 0; i < FUpdateList.size(); ++i) {
    TItemInfo& info = Info(FUpdateList[i].Index);
    const HRESULT error = errors ? errors[i] : S_OK;
    info.LastResult = FAILED(error) ? error : S_OK;
    if (SUCCEEDED(error) && !FActive) {
      std::lock_guard<std::mutex> lock(FInfoLock);
      info.CachedValue = FUpdateList[i].NewValue;
    }
  }
  CoTaskMemFree(errors);
  FUpdateList.clear();
}

Value TOpcGroup::SyncReadItem(int AIndex) {
  CheckConnected();
  TItemInfo& info = Info(AIndex);
  ComPtr<IOPCSyncIO> io = FOpcGroup.As<IOPCSyncIO>();
  OPCHANDLE handle = info.hServer;
  OPCITEMSTATE* states = nullptr;
  HRESULT* errors = nullptr;
  // Reads from the device rather than the server's cache.
  const HRESULT result = io ? io->Read(OPC_DS_DEVICE, 1, &handle, &states, &errors) : E_NOINTERFACE;
  if (FAILED(result)) {
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    FClient->OpcCheck(result);
  }
  const HRESULT itemResult = errors ? errors[0] : S_OK;
  Value value;
  int64_t time = 0;
  uint16_t quality = OPC_QUALITY_GOOD;
  // Quality and time are taken even when the item failed, but the item error is thrown before they
  // reach the cache.
  if (states) {
    if (SUCCEEDED(itemResult)) value = VariantToValue(states[0].vDataValue);
    time = FileTimeToUnixMs(states[0].ftTimeStamp);
    quality = states[0].wQuality;
    VariantClear(&states[0].vDataValue);
  }
  CoTaskMemFree(states);
  CoTaskMemFree(errors);
  if (FAILED(itemResult)) {
    info.LastResult = itemResult;
    FClient->OpcCheck(itemResult);
  }
  info.LastResult = S_OK;
  std::lock_guard<std::mutex> lock(FInfoLock);
  info.CachedValue = value;
  info.Timestamp = time;
  info.Quality = quality;
  return value;
}

// An inactive group gets no data changes, so its value is read from the device; an active one
// returns the cached value.
Value TOpcGroup::GetItemValue(int AIndex) {
  if (!FActive) return SyncReadItem(AIndex);
  const TItemInfo& info = Info(AIndex);
  std::lock_guard<std::mutex> lock(FInfoLock);
  return info.CachedValue;
}

uint16_t TOpcGroup::GetItemQuality(int AIndex) const {
  const TItemInfo& info = Info(AIndex);
  std::lock_guard<std::mutex> lock(FInfoLock);
  return info.Quality;
}

int64_t TOpcGroup::GetItemTimestamp(int AIndex) const {
  const TItemInfo& info = Info(AIndex);
  std::lock_guard<std::mutex> lock(FInfoLock);
  return info.Timestamp;
}

HRESULT TOpcGroup::GetItemLastResult(int AIndex) const { return Info(AIndex).LastResult; }
TAccessRights TOpcGroup::GetItemAccessRights(int AIndex) const { return Info(AIndex).AccessRights; }
uint16_t TOpcGroup::GetItemCanonicalDataType(int AIndex) const { return Info(AIndex).CanonicalDataType; }
std::string TOpcGroup::GetItemAccessPath(int AIndex) const { return Info(AIndex).AccessPath; }
std::string TOpcGroup::GetItemID(int AIndex) const { return Info(AIndex).ItemID; }
bool TOpcGroup::GetItemActive(int AIndex) const { return Info(AIndex).Active; }

void TOpcGroup::SetItemActive(int AIndex, bool AActive) {
  TItemInfo& info = Info(AIndex);
  ComPtr<IOPCItemMgt> items = FOpcGroup.As<IOPCItemMgt>();
  OPCHANDLE handle = info.hServer;
  HRESULT* errors = nullptr;
  const HRESULT result = items ? items->SetActiveState(1, &handle, AActive ? 1 : 0, &errors) : E_NOINTERFACE;
  const HRESULT itemResult = errors ? errors[0] : result;
  CoTaskMemFree(errors);
  FClient->OpcCheck(result);
  FClient->OpcCheck(itemResult);
  info.Active = AActive;
}

void TOpcGroup::Refresh() {
  CheckConnected();
  // Refresh results arrive through the data-change sink, so the group must be active and advised.
  if (!FActive) throw EOpcClient("Operation requires advise group");
  if (FItems.empty()) return;
  // A connected, active group with items but no advise cookie means the sink could not be advised.
  if (!FDa2Cookie) throw EOpcClient("No active advise (Unexpected)");
  ComPtr<IOPCAsyncIO2> io = FOpcGroup.As<IOPCAsyncIO2>();
  // Transaction id 0 is passed; the server's cancel id is kept in FCancelID.
  FClient->OpcCheck(io ? io->Refresh2(OPC_DS_DEVICE, 0, &FCancelID) : E_NOINTERFACE);
}

bool TOpcGroup::ItemAnalogRange(int AIndex, double&, double&) const { return Info(AIndex).EUType == euAnalog; }

// Runs on a server thread with the sink's lock held; handles are item indices assigned at
// AddItems.
void TOpcGroup::DataChanged(uint32_t ACount, const OPCHANDLE* AHandles, const VARIANT* AValues,
                            const uint16_t* AQualities, const FILETIME* ATimes) {
  for (uint32_t i = 0; i < ACount; ++i) {
    const OPCHANDLE handle = AHandles[i];
    // Handles outside the item list are skipped.
    if (handle >= FItems.size()) continue;
    // A missing time array falls back to now, and a missing quality array to good quality.
    const int64_t time = ATimes ? FileTimeToUnixMs(ATimes[i]) : UnixTimeMsNow();
    const uint16_t quality = AQualities ? AQualities[i] : OPC_QUALITY_GOOD;
    Value value;
    try {
      // A value that cannot be converted becomes null so one bad item does not stop the rest of
      // the batch.
      value = VariantToValue(AValues[i]);
    } catch (const std::exception&) {
      value = Value::Null();
    }
    // The handler is called before the cache is updated, and outside FInfoLock.
    if (OnDataChange) OnDataChange(this, static_cast<int>(handle), value, quality, time);
    // FItemInfo may have been cleared by a disconnect on another thread, so the index is checked
    // again under the lock.
    std::lock_guard<std::mutex> lock(FInfoLock);
    if (handle < FItemInfo.size()) {
      FItemInfo[handle].CachedValue = value;
      FItemInfo[handle].Quality = quality;
      FItemInfo[handle].Timestamp = time;
    }
  }
}

// ---------------------------------------------------------------- client

TOpcSimpleClient::TOpcSimpleClient() = default;

// Disconnect errors are swallowed so destruction always completes; groups are then destroyed.
TOpcSimpleClient::~TOpcSimpleClient() {
  try {
    Disconnect();
  } catch (...) {
  }
  FGroups.clear();
}

ComPtr<IUnknown> TOpcSimpleClient::Wrap(ComPtr<IUnknown> AObject) const {
  // Uses the apartment loop set by SetApartmentLoop, or ComMainLoop when none was set.
  IMainLoop& loop = FLoop ? *FLoop : static_cast<IMainLoop&>(ComMainLoop());
  return ForwardToApartment(std::move(AObject), loop);
}

void TOpcSimpleClient::SetActive(bool AValue) {
  if (AValue == Active()) return;
  if (AValue)
    Connect();
  else
    Disconnect();
}

void TOpcSimpleClient::SetHostName(const std::string& AValue) {
  if (AValue == FHostName) return;
  FHostName = AValue;
  if (ComPtr<IOPCCommon> common = FOpcServer.As<IOPCCommon>())
    common->SetClientName(Utf8ToUtf16(AValue).c_str());
}

void TOpcSimpleClient::SetProgID(const std::string& AValue) {
  if (Active()) throw EOpcClient("Operation not allowed on active server");
  FProgID = AValue;
}

// Only stores the flag on each group; existing item lists are not reordered.
void TOpcSimpleClient::SetSortedItemLists(bool AValue) {
  FSortedItemLists = AValue;
  for (auto& group : FGroups) group->SetSortedItemList(AValue);
}

TOpcGroup* TOpcSimpleClient::AddGroup() {
  FGroups.push_back(std::make_unique<TOpcGroup>(this));
  return FGroups.back().get();
}

void TOpcSimpleClient::ClearGroups() { FGroups.clear(); }

void TOpcSimpleClient::Connect() {
  // With a server already held, Connect only marks the client active.
  if (!FOpcServer) {
    if (FProgID.empty()) throw EOpcClient("Server ProgID must be specified");
    CLSID clsid{};
    // Resolves the ProgID on the given host to a class id and also fills the server description.
    GetServerClsid(FProgID, FHostName, clsid, FServerDesc);
    ComPtr<IUnknown> server;
    if (IsLocalHost(FHostName)) {
      const TOwnClientScope own;
      OpcCheck(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IOPCServer::IID_,
                                server.PutVoid()));
    } else {
      const std::u16string host = Utf8ToUtf16(FHostName);
      COSERVERINFO info{0, const_cast<LPWSTR>(host.c_str()), nullptr, 0};
      // A remote create asks for one interface; its own result is checked separately from the
      // call's result.
      MULTI_QI query{&IOPCServer::IID_, nullptr, S_OK};
      OpcCheck(CoCreateInstanceEx(clsid, nullptr, CLSCTX_REMOTE_SERVER, &info, 1, &query));
      OpcCheck(query.hr);
      server = ComPtr<IUnknown>::Attach(query.pItf);
    }
    FOpcServer = Wrap(std::move(server));
    // The wrapped object must still give IOPCServer; otherwise it is dropped and E_NOINTERFACE is
    // thrown.
    if (!FOpcServer.As<IOPCServer>()) {
      FOpcServer.Reset();
      OpcCheck(E_NOINTERFACE);
    }
    // Clears a shutdown request left from an earlier connection.
    FShutdownRequested.store(false, std::memory_order_release);
    if (!FClientName.empty())
      if (ComPtr<IOPCCommon> common = FOpcServer.As<IOPCCommon>())
        common->SetClientName(Utf8ToUtf16(FClientName).c_str());
    FShutdownCookie = 0;
    // A server without a shutdown connection point is accepted; ShutdownConnected then reports
    // false.
    if (ComPtr<IConnectionPoint> point = FindPoint(FOpcServer.Get(), IOPCShutdown::IID_)) {
      auto sink = CreateComObject<TShutdownSink, IOPCShutdown>(this);
      uint32_t cookie = 0;
      if (SUCCEEDED(point->Advise(sink.Get(), &cookie))) {
        FShutdownSink = ComPtr<TShutdownSink>(static_cast<TShutdownSink*>(sink.Get()));
        FShutdownPoint = point;
        FShutdownCookie = cookie;
      } else {
        // A sink the server refused is detached so any reference it kept reaches no client.
        static_cast<TShutdownSink*>(sink.Get())->Detach();
      }
    }
    ConnectGroups();
  }
  // Reached only when creation and every group's connect succeeded.
  FActive = true;
}

void TOpcSimpleClient::Disconnect() {
  if (FOpcServer) {
    // Stops shutdown callbacks first, then detaches the sink before groups and server are
    // released.
    if (FShutdownPoint && FShutdownCookie) FShutdownPoint->Unadvise(FShutdownCookie);
    FShutdownCookie = 0;
    FShutdownPoint.Reset();
    if (FShutdownSink) {
      FShutdownSink->Detach();
      FShutdownSink.Reset();
    }
    DisconnectGroups();
    FOpcServer.Reset();
    FServerDesc.clear();
  }
  FActive = false;
}

void TOpcSimpleClient::ConnectGroups() {
  for (auto& group : FGroups) group->ConnectToServer();
}

void TOpcSimpleClient::DisconnectGroups() {
  for (auto& group : FGroups) {
    // Only client errors are swallowed, so one group failing to disconnect does not keep the
    // others connected.
    try {
      group->DisconnectFromServer();
    } catch (const EOpcClient&) {
    }
  }
}

TServerStatus TOpcSimpleClient::GetServerStatus() {
  if (!FOpcServer) throw EOpcClient("Opc server is not assigned");
  ComPtr<IOPCServer> server = FOpcServer.As<IOPCServer>();
  OPCSERVERSTATUS* status = nullptr;
  OpcCheck(server ? server->GetStatus(&status) : E_NOINTERFACE);
  // A successful call that returns no status is still treated as a failure.
  if (!status) throw EOpcClient(GetErrorString(E_FAIL), E_FAIL);
  TServerStatus result;
  result.StartTime = OpcFileTimeToDateTime(status->ftStartTime);
  result.CurrentTime = OpcFileTimeToDateTime(status->ftCurrentTime);
  result.LastUpdateTime = OpcFileTimeToDateTime(status->ftLastUpdateTime);
  result.ServerState = status->dwServerState;
  result.GroupCount = status->dwGroupCount;
  result.BandWidth = status->dwBandWidth;
  result.MajorVersion = status->wMajorVersion;
  result.MinorVersion = status->wMinorVersion;
  result.BuildNumber = status->wBuildNumber;
  result.Reserved = status->wReserved;
  result.VendorInfo = status->szVendorInfo ? WideToUtf8(status->szVendorInfo) : std::string();
  // Both the vendor string and the status block are server-allocated and freed after copying.
  CoTaskMemFree(status->szVendorInfo);
  CoTaskMemFree(status);
  return result;
}

std::string TOpcSimpleClient::ShutdownReason() const {
  std::lock_guard<std::mutex> lock(FShutdownLock);
  return FShutdownReason;
}

void TOpcSimpleClient::ShutdownRequest(const std::string& AReason) {
  {
    std::lock_guard<std::mutex> lock(FShutdownLock);
    FShutdownReason = AReason;
  }
  // The reason is stored first, so an owner that sees the flag set also finds the reason; the
  // handler runs on the server thread.
  FShutdownRequested.store(true, std::memory_order_release);
  if (OnServerShutdown) OnServerShutdown(AReason);
}

std::string TOpcSimpleClient::GetErrorString(HRESULT ACode) const {
  TServerErrorStrings strings(FOpcServer.Get());
  // Offers the server's own texts only while a server is held.
  return GetOpcErrorText(FOpcServer ? &strings : nullptr, ACode);
}

void TOpcSimpleClient::OpcCheck(HRESULT ACode, const std::string& AInfo) const {
  if (SUCCEEDED(ACode)) return;
  std::string text = GetErrorString(ACode);
  // The context is appended after the text, as in "<text>: AddItems".
  if (!AInfo.empty()) text += ": " + AInfo;
  throw EOpcClient(text, ACode);
}

}  // namespace zorvu
