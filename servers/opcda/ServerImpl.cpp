/*
 * Implements the per-client OPC server object: group creation, lookup, removal and enumeration,
 * status, locale and client-name handling, and the shutdown and HDA connection points. Initialize
 * joins the item server, builds both connection points and the callback thread, and announces the
 * client. The destructor leaves the item server, detaches every group and then stops the threads
 * and connection points. Groups live in FGroupList keyed by name, and each COM method runs its
 * body as a lambda passed to ComCall. Other threads reach the object only through the shared
 * token, which Initialize fills and the destructor clears first.
 */
#include "servers/opcda/ServerImpl.h"

#include <ctime>

#include "ZorvuVersion.h"
#include "foundation/CodePages.h"
#include "foundation/Logs.h"
#include "platform/com/ComRuntime.h"
#include "servers/opcda/AddressSpace.h"
#include "servers/opcda/OpcDaShared.h"

namespace zorvu {

namespace {

// The only two locale IDs SetLocaleID accepts; FLCID starts at LOCALE_SYSTEM_DEFAULT, and
// QueryAvailableLocaleIDs lists LOCALE_RUSSIAN twice.
constexpr uint32_t LOCALE_SYSTEM_DEFAULT = 0x800;
constexpr uint32_t LOCALE_RUSSIAN = 0x0419;

// The machine's time-zone bias in minutes (UTC = local + bias).
int32_t LocalTimeBias() {
  // tm_gmtoff is seconds east of UTC, so negating it and dividing by 60 gives the bias: at UTC+3
  // it is 10800, giving -180, and UTC = local - 180 minutes.
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return static_cast<int32_t>(-local.tm_gmtoff / 60);
}

}  // namespace

const std::vector<TInterfaceEntry>& TServerImpl::InterfaceTable() const {
  // A function-local static, built once on the first call and shared by every server object; its
  // eleven entries match the eleven interfaces the class inherits through TComImpl.
  static const std::vector<TInterfaceEntry> table{
      ComEntry<TServerImpl, IOPCServer>(),         ComEntry<TServerImpl, IOPCHDA_AsyncRead>(),
      ComEntry<TServerImpl, IOPCHDA_SyncUpdate>(), ComEntry<TServerImpl, IOPCHDA_SyncRead>(),
      ComEntry<TServerImpl, IOPCHDA_Server>(),     ComEntry<TServerImpl, IOPCItemIO>(),
      ComEntry<TServerImpl, IOPCBrowse>(),         ComEntry<TServerImpl, IOPCItemProperties>(),
      ComEntry<TServerImpl, IConnectionPointContainer>(), ComEntry<TServerImpl, IOPCBrowseServerAddressSpace>(),
      ComEntry<TServerImpl, IOPCCommon>(),
  };
  return table;
}

void TServerImpl::Initialize() {
  // Checked before anything is built, so a missing item server leaves no connection point, thread
  // or token set behind.
  if (!HasItemServer()) throw EOpcServer("OPCSERV: No item server");
  // Stored once here; ClientRef copies it into every notification this object sends.
  FOwnClient = InOwnClientScope();
  // The shutdown connection point; connecting or disconnecting a sink calls OnShutdownConnect,
  // which stores or drops FOPCShutdown.
  FConnectionPoint = std::make_unique<TConnectionPoint>(
      static_cast<IOPCServer*>(this), IOPCShutdown::IID_,
      [this](IUnknown* ASink, bool AConnecting) { OnShutdownConnect(ASink, AConnecting); });
  FAsyncCallbackThread = std::make_shared<TAsyncCallbackThread>();
  FLCID = LOCALE_SYSTEM_DEFAULT;
  FHDAConnectionPoint = std::make_unique<TConnectionPoint>(
      static_cast<IOPCServer*>(this), IOPCHDA_DataCallback::IID_,
      [this](IUnknown* ASink, bool AConnecting) { OnHDAConnect(ASink, AConnecting); });
  // Filled before AddClient, so a forced disconnect posted from then on finds the object.
  FToken->Server.store(this);
  GetItemServer().AddClient(this);
  // Lets the destructor call RemoveClient only when AddClient was reached; if Initialize threw
  // earlier, it stays false.
  FJoined = true;
  // RUNNING also tells the destructor to send onClientDisconnected; an object whose Initialize
  // never got here keeps the default state and announces nothing.
  FServerState = OPC_STATUS_RUNNING;
  TNotificationArg arg;
  arg.Client = ClientRef();
  SendNotification(onClientConnected, arg);
}

TServerImpl::~TServerImpl() {
  // Cleared first, so a ForceDisconnect already posted to the loop loads null and does nothing.
  FToken->Server.store(nullptr);
  if (FJoined && HasItemServer()) GetItemServer().RemoveClient(this);
  if (FServerState == OPC_STATUS_RUNNING) {
    TNotificationArg arg;
    arg.Client = ClientRef();
    SendNotification(onClientDisconnected, arg);
  }
  std::map<std::string, ComPtr<TGroupImpl>> groups;
  // The map is moved into a local first, so FGroupList is already empty while each group's Detach
  // runs and is not changed during the iteration.
  groups.swap(FGroupList);
  for (auto& [name, group] : groups) group->Detach();
  groups.clear();
  // The callback thread is terminated before its pointer is released; groups may still hold it
  // through the shared_ptr.
  if (FAsyncCallbackThread) FAsyncCallbackThread->Terminate();
  FAsyncCallbackThread.reset();
  FConnectionPoint.reset();
  FHDAConnectionPoint.reset();
  // StopHDAThread takes FDeinitCritSection, so this cannot run alongside OnHDAConnect creating the
  // thread.
  StopHDAThread();
}

void TServerImpl::OnHDAConnect(IUnknown* ASink, bool AConnecting) {
  // On disconnect the HDA thread is stopped before the sink is dropped.
  if (!AConnecting) {
    StopHDAThread();
    FHDA_DataCallback.Reset();
    return;
  }
  ComPtr<IOPCHDA_DataCallback> sink;
  const HRESULT hr = ASink->QueryInterface(IOPCHDA_DataCallback::IID_, sink.PutVoid());
  if (FAILED(hr)) throw EOpcError(hr);
  FHDA_DataCallback = sink;
  // The lock makes thread creation and StopHDAThread exclusive; a later connect keeps the thread
  // that already exists and only replaces FHDA_DataCallback.
  std::lock_guard<std::mutex> lock(FDeinitCritSection);
  if (FHDAAsynchThread) return;
  IStream* stream = nullptr;
  // The sink is marshalled into a stream so that the HDA thread, in another apartment, can
  // unmarshal its own proxy; the thread is handed the stream.
  const HRESULT marshalled = CoMarshalInterThreadInterfaceInStream(IOPCHDA_DataCallback::IID_, sink.Get(), &stream);
  if (FAILED(marshalled)) throw EOpcError(marshalled);
  FHDAAsynchThread = std::make_unique<THDAAsynchThread>(stream);
}

void TServerImpl::StopHDAThread() {
  std::lock_guard<std::mutex> lock(FDeinitCritSection);
  // An error while destroying the thread is logged and then rethrown to the caller.
  try {
    FHDAAsynchThread.reset();
  } catch (const std::exception& e) {
    AddLog(std::string("DeinitAsynchThread error: ") + e.what());
    throw;
  }
}

TOpcClientRef TServerImpl::ClientRef() const {
  TOpcClientRef ref;
  ref.Name = FClientName;
  ref.Own = FOwnClient;
  // From any thread: the disconnection itself runs on the loop, while the object exists.
  ref.ForceDisconnect = [token = FToken] {
    // The callback captures the shared token, not this, so calling it after the server is gone
    // only posts work that finds a null pointer.
    OpcLoop().Post([token] {
      if (TServerImpl* server = token->Server.load()) server->ForceDisconnect();
    });
  };
  return ref;
}

void TServerImpl::OnShutdownConnect(IUnknown* ASink, bool AConnecting) {
  // Dropping the sink makes ShutdownRequestAvail report false.
  if (!AConnecting) {
    FOPCShutdown.Reset();
    return;
  }
  ComPtr<IOPCShutdown> shutdown;
  const HRESULT hr = ASink->QueryInterface(IOPCShutdown::IID_, shutdown.PutVoid());
  if (FAILED(hr)) throw EOpcError(hr);
  FOPCShutdown = shutdown;
}

bool TServerImpl::ShutdownRequest(const std::string& AReason) {
  // A local copy, so the call uses the sink as it was on entry even if it is unadvised meanwhile.
  ComPtr<IOPCShutdown> sink = FOPCShutdown;
  if (!sink) return false;
  const std::u16string reason = Utf8ToUtf16(AReason);
  const HRESULT hr = sink->ShutdownRequest(reason.c_str());
  // The result is true whenever a sink existed, even when the call failed; the failure is passed
  // to the item server with this client's reference.
  if (FAILED(hr) && HasItemServer())
    GetItemServer().OnShutdownError(EOleError(hr, "IOPCShutdown.ShutdownRequest failed"), ClientRef());
  return true;
}

std::string TServerImpl::SaveBrowsePosition() {
  // Saving also clears the position; with none set the path is empty.
  std::string path = FBrowsePos ? FBrowsePos->Path() : std::string();
  FBrowsePos = nullptr;
  return path;
}

void TServerImpl::RestoreBrowsePosition(const std::string& APath) {
  // Cleared first, so an empty path, a path not found, or a node that is not a TItemIdList leaves
  // no position.
  FBrowsePos = nullptr;
  if (APath.empty()) {
    return;
  }
  TNamespaceNode* node = GetItemServer().RootNode().Find(APath);
  FBrowsePos = dynamic_cast<TItemIdList*>(node);
}

void TServerImpl::ForceDisconnect() {
  // A reference held for the whole method, so releasing the groups and sinks below cannot destroy
  // the object partway through.
  ComPtr<IOPCServer> self(this);
  // Each connection point is unadvised only when it has a sink.
  if (FConnectionPoint && FConnectionPoint->HasSink()) FConnectionPoint->Unadvise(1);
  if (FHDAConnectionPoint && FHDAConnectionPoint->HasSink()) FHDAConnectionPoint->Unadvise(1);
  // The first entry is taken each time because RemoveGroup erases it; forcing makes RemoveGroup
  // return S_OK even for groups the client still holds.
  while (!FGroupList.empty()) {
    ComPtr<TGroupImpl> group = FGroupList.begin()->second;
    group->Disconnect();
    RemoveGroup(group->ServerHandle(), 1);
  }
  // Cuts the remaining external connections to the object after its sinks and groups are gone.
  CoDisconnectObject(static_cast<IOPCServer*>(this));
}

void TServerImpl::UpdateLastUpdateTime() { GetItemServer().GetServerTime(FLastUpdateTime); }

std::string TServerImpl::GetUniqueGroupName() const {
  // The search starts at 0: with Group0 and Group1 taken it returns "Group2".
  for (int i = 0;; ++i) {
    std::string name = "Group" + std::to_string(i);
    if (!GroupNameTaken(name)) return name;
  }
}

void TServerImpl::RenameGroup(const std::string& AOld, const std::string& ANew) {
  // An unknown old name is ignored; the group is held in a local so it is not released between the
  // erase and the insert.
  auto it = FGroupList.find(AOld);
  if (it == FGroupList.end()) return;
  ComPtr<TGroupImpl> group = it->second;
  FGroupList.erase(it);
  FGroupList.emplace(ANew, group);
}

void TServerImpl::RemoveFromList(const std::string& AName) { FGroupList.erase(AName); }

ComPtr<TGroupImpl> TServerImpl::CreateGroup(const std::string& AName, bool AActive, uint32_t ARequestedUpdateRate,
                                            OPCHANDLE AhClientGroup, int32_t ATimeBias, float APercentDeadband,
                                            uint32_t ALCID) {
  // A name that is empty after trimming is replaced by a generated one.
  std::string name = TrimName(AName);
  if (name.empty()) name = GetUniqueGroupName();
  auto group = CreateComObject<TGroupImpl, IOPCItemMgt>(*this, name, AActive, ARequestedUpdateRate, AhClientGroup,
                                                        ATimeBias, APercentDeadband, ALCID);
  // The group comes back as IOPCItemMgt and is cast down to TGroupImpl for the list.
  ComPtr<TGroupImpl> impl(static_cast<TGroupImpl*>(group.Get()));
  // A duplicate raises OPC_E_DUPLICATENAME before the group is listed or started.
  if (GroupNameTaken(name)) throw EOpcError(OPC_E_DUPLICATENAME);
  FGroupList.emplace(name, impl);
  // Started only once it is in the list.
  impl->Start(AActive, ARequestedUpdateRate);
  return impl;
}

// ---- IOPCServer

HRESULT TServerImpl::AddGroup(LPCWSTR szName, BOOL bActive, uint32_t dwRequestedUpdateRate, OPCHANDLE hClientGroup,
                              int32_t* pTimeBias, float* pPercentDeadband, uint32_t dwLCID, OPCHANDLE* phServerGroup,
                              uint32_t* pRevisedUpdateRate, const IID& riid, IUnknown** ppUnk) {
  return ComCall(*this, [&]() -> HRESULT {
    // The time bias and deadband pointers are optional; the other outputs are required.
    if (!ppUnk || !phServerGroup || !pRevisedUpdateRate) return E_POINTER;
    *ppUnk = nullptr;
    // A null time bias takes the machine's bias and a null deadband takes 0.
    const int32_t bias = pTimeBias ? *pTimeBias : LocalTimeBias();
    const float deadband = pPercentDeadband ? *pPercentDeadband : 0.0f;
    ComPtr<TGroupImpl> group = CreateGroup(WideToUtf8(szName), bActive != 0, dwRequestedUpdateRate, hClientGroup,
                                           bias, deadband, dwLCID);
    *pRevisedUpdateRate = group->UpdateRate();
    *phServerGroup = group->ServerHandle();
    // If the group lacks riid it is taken out of the list again and the call returns
    // E_NOINTERFACE, though the handle and rate outputs have already been written.
    const HRESULT hr = group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    if (FAILED(hr)) {
      RemoveFromList(group->Name());
      return E_NOINTERFACE;
    }
    // For example, a request for 100 ms revised by the group to 250 ms returns
    // OPC_S_UNSUPPORTEDRATE, with 250 in *pRevisedUpdateRate.
    return group->UpdateRate() == dwRequestedUpdateRate ? S_OK : OPC_S_UNSUPPORTEDRATE;
  });
}

HRESULT TServerImpl::GetErrorString(HRESULT dwError, uint32_t dwLocale, LPWSTR* ppString) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppString) return E_POINTER;
    *ppString = nullptr;
    // The text comes from the item server in the requested locale; a null result from TaskStrDup
    // is reported as E_OUTOFMEMORY.
    const std::string text = GetItemServer().GetErrorString(dwError, dwLocale);
    *ppString = TaskStrDup(text);
    return *ppString ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT TServerImpl::GetGroupByName(LPCWSTR szName, const IID& riid, IUnknown** ppUnk) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppUnk) return E_POINTER;
    *ppUnk = nullptr;
    auto it = FGroupList.find(WideToUtf8(szName));
    // The exact name is looked up with no trimming; an unknown name gives E_INVALIDARG.
    if (it == FGroupList.end()) return E_INVALIDARG;
    const HRESULT hr = it->second->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    return FAILED(hr) ? E_NOINTERFACE : S_OK;
  });
}

HRESULT TServerImpl::GetStatus(OPCSERVERSTATUS** ppServerStatus) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppServerStatus) return E_POINTER;
    *ppServerStatus = nullptr;
    // Allocated with CoTaskMemAlloc for the caller to free, and zero-filled before the fields are
    // set.
    auto* status = static_cast<OPCSERVERSTATUS*>(CoTaskMemAlloc(sizeof(OPCSERVERSTATUS)));
    if (!status) return E_OUTOFMEMORY;
    *status = OPCSERVERSTATUS{};
    TOpcItemServer& server = GetItemServer();
    status->ftStartTime = server.StartupTime();
    server.GetServerTime(status->ftCurrentTime);
    // Set only by UpdateLastUpdateTime; all zero until that is first called.
    status->ftLastUpdateTime = FLastUpdateTime;
    status->dwServerState = FServerState;
    status->dwGroupCount = static_cast<uint32_t>(FGroupList.size());
    // Bandwidth is reported with all bits set.
    status->dwBandWidth = 0xFFFFFFFFu;
    status->wMajorVersion = ZORVU_VERSION_MAJOR;
    status->wMinorVersion = ZORVU_VERSION_MINOR;
    status->wBuildNumber = ZORVU_VERSION_BUILD;
    *ppServerStatus = status;
    return S_OK;
  });
}

HRESULT TServerImpl::RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) {
  return ComCall(*this, [&]() -> HRESULT {
    // A linear search, since the map is keyed by name and not by server handle.
    auto it = std::find_if(FGroupList.begin(), FGroupList.end(),
                           [&](const auto& entry) { return entry.second->ServerHandle() == hServerGroup; });
    if (it == FGroupList.end()) return E_INVALIDARG;
    ComPtr<TGroupImpl> group = it->second;
    FGroupList.erase(it);
    // Ours (the list's, now this one) is the only reference: it goes now.
    const bool inUse = group->RefCount() > 1;
    // A removed group the client still holds must not reach this object once it is gone.
    if (inUse) group->Detach();
    group.Reset();
    // The group leaves the list either way; only an unforced removal of a group the client still
    // holds reports OPC_S_INUSE.
    return inUse && !bForce ? OPC_S_INUSE : S_OK;
  });
}

HRESULT TServerImpl::CreateGroupEnumerator(OPCENUMSCOPE dwScope, const IID& riid, IUnknown** ppUnk) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppUnk) return E_POINTER;
    *ppUnk = nullptr;
    // Only IEnumUnknown and IEnumString are served; when no group matches the scope the enumerator
    // is still returned, with S_FALSE.
    if (riid == IEnumUnknown::IID_) {
      std::vector<ComPtr<IUnknown>> groups;
      for (auto& [name, group] : FGroupList)
        if (group->MatchesScope(dwScope)) groups.emplace_back(static_cast<IOPCItemMgt*>(group.Get()));
      const bool empty = groups.empty();
      *ppUnk = CreateComObject<TUnkEnumerator, IEnumUnknown>(std::move(groups)).Detach();
      return empty ? S_FALSE : S_OK;
    }
    if (riid == IEnumString::IID_) {
      std::vector<std::string> names;
      for (auto& [name, group] : FGroupList)
        if (group->MatchesScope(dwScope)) names.push_back(name);
      const bool empty = names.empty();
      *ppUnk = CreateComObject<TStringsEnumerator, IEnumString>(std::move(names)).Detach();
      return empty ? S_FALSE : S_OK;
    }
    return E_NOINTERFACE;
  });
}

// ---- IOPCCommon

HRESULT TServerImpl::SetLocaleID(uint32_t dwLcid) {
  return ComCall(*this, [&]() -> HRESULT {
    // Any locale other than the two constants is rejected and FLCID keeps its value.
    if (dwLcid != LOCALE_SYSTEM_DEFAULT && dwLcid != LOCALE_RUSSIAN) return E_INVALIDARG;
    FLCID = dwLcid;
    return S_OK;
  });
}

HRESULT TServerImpl::GetLocaleID(uint32_t* pdwLcid) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!pdwLcid) return E_POINTER;
    *pdwLcid = FLCID;
    return S_OK;
  });
}

HRESULT TServerImpl::QueryAvailableLocaleIDs(uint32_t* pdwCount, uint32_t** pdwLcid) {
  return ComCall(*this, [&]() -> HRESULT {
    // The array from TaskArray has three entries, and the count is written after it is filled.
    if (!pdwCount || !pdwLcid) return E_POINTER;
    *pdwLcid = TaskArray<uint32_t>(3);
    (*pdwLcid)[0] = LOCALE_SYSTEM_DEFAULT;
    (*pdwLcid)[1] = LOCALE_RUSSIAN;  // the system's default
    (*pdwLcid)[2] = LOCALE_RUSSIAN;  // the user's default
    *pdwCount = 3;
    return S_OK;
  });
}

HRESULT TServerImpl::GetErrorString(HRESULT dwError, LPWSTR* ppString) {
  // The locale comes from the last SetLocaleID, LOCALE_SYSTEM_DEFAULT until then.
  return GetErrorString(dwError, FLCID, ppString);
}

HRESULT TServerImpl::SetClientName(LPCWSTR szName) {
  return ComCall(*this, [&]() -> HRESULT {
    // Each call, including one that repeats the current name, sends onClientNameSet.
    FClientName = WideToUtf8(szName);
    TNotificationArg arg;
    arg.Client = ClientRef();
    SendNotification(onClientNameSet, arg);
    return S_OK;
  });
}

// ---- IConnectionPointContainer

HRESULT TServerImpl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppEnum) return E_POINTER;
    *ppEnum = CreateComObject<TEnumerateCP, IEnumConnectionPoints>(FConnectionPoint.get(), 0u).Detach();
    return S_OK;
  });
}

HRESULT TServerImpl::FindConnectionPoint(const IID& riid, IConnectionPoint** ppCP) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    // The HDA data callback maps to the HDA point and IOPCShutdown to the shutdown point; the
    // AddRef follows the COM rule that the caller releases an interface it is handed.
    if (riid == IOPCHDA_DataCallback::IID_) *ppCP = FHDAConnectionPoint.get();
    else if (riid == IOPCShutdown::IID_) *ppCP = FConnectionPoint.get();
    else return CONNECT_E_NOCONNECTION;
    (*ppCP)->AddRef();
    return S_OK;
  });
}

}  // namespace zorvu
