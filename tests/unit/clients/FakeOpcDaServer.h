/*
 * TFakeServerClass writes a new CLSID under a ProgID in the registry and, once Register is called,
 * builds a TFakeServer on each CreateInstance, all reading one TFakeScript that must outlive them.
 * The server makes a TFakeGroup per AddGroup and keeps raw pointers to them; groups read and write
 * the server's Values and Written under the server's Lock, so one mutex guards the whole fake.
 * Each group owns a TFakePoint for its data-change sink and the server one for its shutdown sink;
 * tests fire those sinks from their own thread with Push, CompletePending and RequestShutdown. The
 * script decides which interfaces QueryInterfaceHook hides.
 */
#pragma once
// A scripted OPC DA server on our COM layer, for what Zorvu's own server never does: a
// revised update rate, refused items, no data-change point (the client polls), an
// asynchronous write completed before its call returns or never, a shutdown request, a
// status call that fails or hangs, a flat address space, a server that refuses to move to
// the root by name, a group's deadband as it was asked. Free-threaded: every call may come from any thread.
#include <algorithm>
#include <atomic>
#include <functional>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Guid.h"
#include "platform/Registry.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/TaskMem.h"
#include "platform/com/Variant.h"
#include "servers/opcda/ConnectionPoints.h"
#include "foundation/CodePages.h"
#include "servers/opc/OpcErrors.h"
#include "servers/opcda/OpcDaIdl.h"

namespace zorvu::test {

class TFakeGroup;

// Held by reference in every server and group, so it must outlive them; plain fields are read
// without a lock and should be set before the client connects.
struct TFakeScript {
  bool UnsupportedRate = false;   // AddGroup grants twice the rate asked
  bool NoDataCallback = false;    // groups offer no IOPCDataCallback point
  bool AsyncInline = false;       // a write completes before Write returns
  bool AsyncNever = false;        // a write never completes
  // GetStatus reads these without the lock; StatusHangs is cleared by ReleaseStatus while a status
  // call may be waiting.
  std::atomic<bool> StatusFails{false};
  std::atomic<bool> StatusHangs{false};
  // Runs inside every synchronous read, before the values are taken; set before the connection starts.
  std::function<void(const TFakeGroup&)> OnRead;
  std::vector<std::string> Refused;  // item ids answered OPC_E_UNKNOWNITEMID
  // The address space: none (no browsing), flat ("F1", "F2") or hierarchical (leaf "R1" at
  // the root, branch "B" holding leaf "L1", item id "B.L1"), with the item properties of
  // a canonical type VT_I4 and read-write access.
  enum TSpace { NoSpace, Flat, Tree } Space = NoSpace;
  bool RefuseBrowseToRoot = false;  // OPC_BROWSE_TO "" answers E_INVALIDARG
  // Copied into each server when it is built, so a later change affects only servers created
  // afterwards.
  std::string StartPosition;        // where a new server object's browse position is
};

class TFakeServer;

// One connection point of one interface, holding at most one sink.
class TFakePoint : public TComImpl<IConnectionPoint> {
 public:
  explicit TFakePoint(IID AIID) : FIID(AIID) {}
  // Reports the IID given at construction: IOPCDataCallback for groups, IOPCShutdown for the
  // server.
  HRESULT GetConnectionInterface(IID* AIID) override {
    *AIID = FIID;
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer**) override { return E_NOTIMPL; }
  HRESULT Advise(IUnknown* ASink, uint32_t* ACookie) override {
    std::lock_guard<std::mutex> lock(FLock);
    // A second Advise is refused with CONNECT_E_ADVISELIMIT while a sink is held.
    if (FSink) return CONNECT_E_ADVISELIMIT;
    FSink = ASink;
    *ACookie = 1;
    return S_OK;
  }
  // The cookie is ignored; whatever sink is held is dropped.
  HRESULT Unadvise(uint32_t) override {
    std::lock_guard<std::mutex> lock(FLock);
    FSink.Reset();
    return S_OK;
  }
  HRESULT EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }
  template <class I>
  ComPtr<I> Sink() {
    std::lock_guard<std::mutex> lock(FLock);
    return FSink.As<I>();
  }

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override {
    static const std::vector<TInterfaceEntry> table{ComEntry<TFakePoint, IConnectionPoint>(),
                                                    ComEntry<TFakePoint, IConnectionPoint>()};
    return table;
  }

 private:
  IID FIID;
  std::mutex FLock;
  ComPtr<IUnknown> FSink;
};

class TFakeGroup : public TComImpl<IOPCItemMgt, IOPCGroupStateMgt, IOPCSyncIO, IOPCAsyncIO2, IConnectionPointContainer> {
 public:
  // Each group owns its own data-change point, so sinks advised on different groups never mix.
  TFakeGroup(TFakeServer& AServer, OPCHANDLE AClient, uint32_t ARate) : FServer(AServer), FClient(AClient), FRate(ARate) {
    FPoint = CreateComObject<TFakePoint, IConnectionPoint>(IOPCDataCallback::IID_);
  }
  HRESULT AddItems(uint32_t ACount, OPCITEMDEF* ADefs, OPCITEMRESULT** AResults, HRESULT** AErrors) override;
  HRESULT ValidateItems(uint32_t, OPCITEMDEF*, BOOL, OPCITEMRESULT**, HRESULT**) override { return E_NOTIMPL; }
  HRESULT RemoveItems(uint32_t, OPCHANDLE*, HRESULT**) override { return E_NOTIMPL; }
  HRESULT SetActiveState(uint32_t, OPCHANDLE*, BOOL, HRESULT**) override { return E_NOTIMPL; }
  HRESULT SetClientHandles(uint32_t, OPCHANDLE*, OPCHANDLE*, HRESULT**) override { return E_NOTIMPL; }
  HRESULT SetDatatypes(uint32_t, OPCHANDLE*, VARTYPE*, HRESULT**) override { return E_NOTIMPL; }
  HRESULT CreateEnumerator(const IID&, IUnknown**) override { return E_NOTIMPL; }
  // Everything except the rate and the client handle is fixed; the name is allocated with
  // TaskStrDup for the caller to free.
  HRESULT GetState(uint32_t* ARate, BOOL* AActive, LPWSTR* AName, int32_t* ABias, float* ABand, uint32_t* ALcid,
                   OPCHANDLE* AClient, OPCHANDLE* AServerHandle) override {
    *ARate = FRate;
    *AActive = 1;
    *AName = TaskStrDup("fake");
    *ABias = 0;
    *ABand = 0;
    *ALcid = 0;
    *AClient = FClient;
    *AServerHandle = 1;
    return S_OK;
  }
  // Only the rate is honoured: a requested rate is stored and echoed as the revised one, and every
  // other argument is ignored.
  HRESULT SetState(uint32_t* ARequested, uint32_t* ARevised, BOOL*, int32_t*, float*, uint32_t*, OPCHANDLE*) override {
    if (ARequested) FRate = *ARequested;
    if (ARevised) *ARevised = FRate;
    return S_OK;
  }
  HRESULT SetName(LPCWSTR) override { return S_OK; }
  HRESULT CloneGroup(LPCWSTR, const IID&, IUnknown**) override { return E_NOTIMPL; }
  HRESULT Read(OPCDATASOURCE, uint32_t ACount, OPCHANDLE* AHandles, OPCITEMSTATE** AStates, HRESULT** AErrors) override;
  HRESULT Write(uint32_t ACount, OPCHANDLE* AHandles, VARIANT* AValues, HRESULT** AErrors) override;
  HRESULT Read(uint32_t, OPCHANDLE*, uint32_t, uint32_t*, HRESULT**) override { return E_NOTIMPL; }
  HRESULT Write(uint32_t ACount, OPCHANDLE* AHandles, VARIANT* AValues, uint32_t ATransaction, uint32_t* ACancel,
                HRESULT** AErrors) override;
  HRESULT Refresh2(OPCDATASOURCE, uint32_t, uint32_t*) override { return E_NOTIMPL; }
  HRESULT Cancel2(uint32_t) override { return E_NOTIMPL; }
  HRESULT SetEnable(BOOL) override { return S_OK; }
  HRESULT GetEnable(BOOL* AEnable) override {
    *AEnable = 1;
    return S_OK;
  }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  // Only IOPCDataCallback has a point; the AddRef gives the caller the reference the out parameter
  // carries.
  HRESULT FindConnectionPoint(const IID& AIID, IConnectionPoint** APoint) override {
    if (AIID != IOPCDataCallback::IID_) return CONNECT_E_NOCONNECTION;
    *APoint = FPoint.Get();
    FPoint->AddRef();
    return S_OK;
  }
  // A value pushed to the advised sink, as a server's update tick would.
  void Push(const std::string& AItem, const Value& AValue);
  // Completes the last asynchronous write now.
  void CompletePending();
  // The advised data-change sink (empty when none), as the server would call it.
  ComPtr<IOPCDataCallback> DataSink() { return static_cast<TFakePoint*>(FPoint.Get())->Sink<IOPCDataCallback>(); }
  // The client handle passed to AddGroup, reported in every callback of this group.
  OPCHANDLE ClientHandle() const { return FClient; }
  // The transaction of the last asynchronous write.
  uint32_t PendingTransaction();
  // Item ids accepted by AddItems; an item's index here is its server handle.
  std::vector<std::string> Items;
  // Counts synchronous Read calls, taken before OnRead runs.
  std::atomic<int> Reads{0};
  // Counts asynchronous writes, whether or not they ever complete.
  std::atomic<int> AsyncWrites{0};

 protected:
  HRESULT QueryInterfaceHook(const IID& AIID, void** AObject) override;
  const std::vector<TInterfaceEntry>& InterfaceTable() const override {
    static const std::vector<TInterfaceEntry> table{
        ComEntry<TFakeGroup, IOPCItemMgt>(),      ComEntry<TFakeGroup, IOPCItemMgt>(),
        ComEntry<TFakeGroup, IOPCGroupStateMgt>(), ComEntry<TFakeGroup, IOPCSyncIO>(),
        ComEntry<TFakeGroup, IOPCAsyncIO2>(),     ComEntry<TFakeGroup, IConnectionPointContainer>()};
    return table;
  }

 private:
  // The group shares the server's Lock, Values and Written, so all groups of one server see one
  // set of values.
  TFakeServer& FServer;
  OPCHANDLE FClient;
  uint32_t FRate;
  ComPtr<IConnectionPoint> FPoint;
  // Transaction and client handles of the last asynchronous write, guarded by the server's Lock
  // and replaced by each new write.
  uint32_t FPendingTransaction = 0;
  std::vector<OPCHANDLE> FPendingHandles;
  std::vector<OPCHANDLE> FClientHandles;  // by server handle
};

class TFakeServer : public TComImpl<IOPCServer, IOPCCommon, IConnectionPointContainer, IOPCBrowseServerAddressSpace,
                                    IOPCItemProperties> {
 public:
  // The browse position starts from the script's StartPosition, and the server owns one shutdown
  // point.
  explicit TFakeServer(TFakeScript& AScript) : Script(AScript), FPosition(AScript.StartPosition) {
    FShutdown = CreateComObject<TFakePoint, IConnectionPoint>(IOPCShutdown::IID_);
  }
  // IOPCBrowseServerAddressSpace
  HRESULT QueryOrganization(OPCNAMESPACETYPE* AType) override {
    *AType = Script.Space == TFakeScript::Flat ? OPC_NS_FLAT : OPC_NS_HIERARCHIAL;
    return S_OK;
  }
  // The position is either the root (empty) or branch "B". UP fails at the root and otherwise
  // returns to it; DOWN works only from the root; TO "" is refused when the script says so.
  // PositionCalls counts every call, refused ones too. Example: DOWN "B" from the root gives "B",
  // and a second DOWN "B" answers E_INVALIDARG.
  HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION ADirection, LPCWSTR AText) override {
    const std::string text = AText ? WideToUtf8(AText) : std::string();
    std::lock_guard<std::mutex> lock(Lock);
    ++PositionCalls;
    if (ADirection == OPC_BROWSE_UP) {
      if (FPosition.empty()) return E_FAIL;
      FPosition.clear();
      return S_OK;
    }
    if (ADirection == OPC_BROWSE_TO && text.empty() && Script.RefuseBrowseToRoot) return E_INVALIDARG;
    const bool down = ADirection == OPC_BROWSE_DOWN;
    if (text.empty() || text == "B") {
      if (down && !FPosition.empty()) return E_INVALIDARG;
      FPosition = text;
      return S_OK;
    }
    return E_INVALIDARG;
  }
  // Flat offers F1 and F2 only to OPC_FLAT; otherwise leaves are R1 at the root or L1 under B, and
  // branch B appears only at the root. An enumerator is handed out even when empty, with S_FALSE.
  HRESULT BrowseOPCItemIDs(OPCBROWSETYPE AType, LPCWSTR, VARTYPE, uint32_t, IEnumString** AEnum) override {
    std::vector<std::string> names;
    {
      std::lock_guard<std::mutex> lock(Lock);
      if (Script.Space == TFakeScript::Flat)
        names = AType == OPC_FLAT ? std::vector<std::string>{"F1", "F2"} : std::vector<std::string>{};
      else if (AType == OPC_LEAF)
        names = {FPosition.empty() ? "R1" : "L1"};
      else if (AType == OPC_BRANCH && FPosition.empty())
        names = {"B"};
    }
    *AEnum = CreateComObject<TStringsEnumerator, IEnumString>(names).Detach();
    return names.empty() ? S_FALSE : S_OK;
  }
  // Joins the position and the name with a dot, so "L1" under B gives "B.L1"; the name is not
  // checked against the space.
  HRESULT GetItemID(LPCWSTR AName, LPWSTR* AItemID) override {
    std::lock_guard<std::mutex> lock(Lock);
    const std::string name = WideToUtf8(AName);
    *AItemID = TaskStrDup(FPosition.empty() ? name : FPosition + "." + name);
    return S_OK;
  }
  HRESULT BrowseAccessPaths(LPCWSTR, IEnumString**) override { return E_NOTIMPL; }
  // IOPCItemProperties: canonical type (1) and access rights (5).
  HRESULT QueryAvailableProperties(LPCWSTR, uint32_t* ACount, uint32_t** AIds, LPWSTR** ADescriptions,
                                   VARTYPE** ATypes) override {
    *ACount = 2;
    *AIds = static_cast<uint32_t*>(CoTaskMemAlloc(2 * sizeof(uint32_t)));
    *ADescriptions = static_cast<LPWSTR*>(CoTaskMemAlloc(2 * sizeof(LPWSTR)));
    *ATypes = static_cast<VARTYPE*>(CoTaskMemAlloc(2 * sizeof(VARTYPE)));
    (*AIds)[0] = 1;
    (*AIds)[1] = 5;
    (*ADescriptions)[0] = TaskStrDup("Item Canonical DataType");
    (*ADescriptions)[1] = TaskStrDup("Item Access Rights");
    (*ATypes)[0] = VT_I2;
    (*ATypes)[1] = VT_I4;
    return S_OK;
  }
  // Property 1 yields VT_I4 as an int16 value; any other id gets int32 3, the same access rights
  // AddItems reports.
  HRESULT GetItemProperties(LPCWSTR, uint32_t ACount, uint32_t* AIds, VARIANT** AValues, HRESULT** AErrors) override {
    *AValues = static_cast<VARIANT*>(CoTaskMemAlloc(ACount * sizeof(VARIANT)));
    *AErrors = static_cast<HRESULT*>(CoTaskMemAlloc(ACount * sizeof(HRESULT)));
    for (uint32_t i = 0; i < ACount; ++i) {
      VariantInit(&(*AValues)[i]);
      (*AErrors)[i] = S_OK;
      ValueToVariant(AIds[i] == 1 ? Value(int16_t{VT_I4}) : Value(int32_t{3}), &(*AValues)[i]);
    }
    return S_OK;
  }
  HRESULT LookupItemIDs(LPCWSTR, uint32_t, uint32_t*, LPWSTR**, HRESULT**) override { return E_NOTIMPL; }
  // With UnsupportedRate a request for 500 ms is granted 1000 ms and answered
  // OPC_S_UNSUPPORTEDRATE. The deadband is recorded as asked, or -1 when the pointer is null, and
  // the server handle is the group count after adding.
  HRESULT AddGroup(LPCWSTR, BOOL, uint32_t ARate, OPCHANDLE AClient, int32_t*, float* ADeadband, uint32_t,
                   OPCHANDLE* AServer, uint32_t* ARevised, const IID& AIID, IUnknown** AUnknown) override {
    const uint32_t rate = Script.UnsupportedRate ? ARate * 2 : ARate;
    auto group = CreateComObject<TFakeGroup, IOPCItemMgt>(*this, AClient, rate);
    {
      std::lock_guard<std::mutex> lock(Lock);
      Groups.push_back(static_cast<TFakeGroup*>(group.Get()));
      Deadbands.push_back(ADeadband ? *ADeadband : -1.0f);
    }
    *AServer = static_cast<OPCHANDLE>(Groups.size());
    *ARevised = rate;
    const HRESULT result = group->QueryInterface(AIID, reinterpret_cast<void**>(AUnknown));
    if (FAILED(result)) return result;
    return Script.UnsupportedRate ? OPC_S_UNSUPPORTEDRATE : S_OK;
  }
  HRESULT GetErrorString(HRESULT, uint32_t, LPWSTR*) override { return E_NOTIMPL; }
  HRESULT GetGroupByName(LPCWSTR, const IID&, IUnknown**) override { return E_NOTIMPL; }
  // StatusCalls counts a call before it hangs or fails. A hanging call waits on Released, which
  // releases Lock while it waits, so other calls still proceed; after release, StatusFails decides
  // between E_FAIL and a running status the caller must free.
  HRESULT GetStatus(OPCSERVERSTATUS** AStatus) override {
    ++StatusCalls;
    if (Script.StatusHangs) {
      std::unique_lock<std::mutex> lock(Lock);
      Released.wait(lock, [&] { return !Script.StatusHangs; });
    }
    if (Script.StatusFails) return E_FAIL;
    auto* status = static_cast<OPCSERVERSTATUS*>(CoTaskMemAlloc(sizeof(OPCSERVERSTATUS)));
    *status = OPCSERVERSTATUS{};
    status->dwServerState = OPC_STATUS_RUNNING;
    status->wMajorVersion = 3;
    status->szVendorInfo = TaskStrDup("Fake vendor");
    *AStatus = status;
    return S_OK;
  }
  HRESULT RemoveGroup(OPCHANDLE, BOOL) override { return S_OK; }
  HRESULT CreateGroupEnumerator(OPCENUMSCOPE, const IID&, IUnknown**) override { return E_NOTIMPL; }
  HRESULT SetLocaleID(uint32_t) override { return S_OK; }
  HRESULT GetLocaleID(uint32_t*) override { return E_NOTIMPL; }
  HRESULT QueryAvailableLocaleIDs(uint32_t*, uint32_t**) override { return E_NOTIMPL; }
  HRESULT GetErrorString(HRESULT, LPWSTR*) override { return E_NOTIMPL; }
  // Kept for tests to check the name the client announced.
  HRESULT SetClientName(LPCWSTR AName) override {
    std::lock_guard<std::mutex> lock(Lock);
    ClientName = WideToUtf8(AName);
    return S_OK;
  }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  // Only IOPCShutdown has a point on the server.
  HRESULT FindConnectionPoint(const IID& AIID, IConnectionPoint** APoint) override {
    if (AIID != IOPCShutdown::IID_) return CONNECT_E_NOCONNECTION;
    *APoint = FShutdown.Get();
    FShutdown->AddRef();
    return S_OK;
  }
  // Calls the sink on the caller's thread, and only when a client has advised one.
  void RequestShutdown(const std::string& AReason) {
    if (auto sink = static_cast<TFakePoint*>(FShutdown.Get())->Sink<IOPCShutdown>())
      sink->ShutdownRequest(Utf8ToUtf16(AReason).c_str());
  }
  // The flag is cleared under Lock so that a waiting GetStatus, which checks it under the same
  // lock, cannot miss the notify.
  void ReleaseStatus() {
    {
      std::lock_guard<std::mutex> lock(Lock);
      Script.StatusHangs = false;
    }
    Released.notify_all();
  }
  // Groups are indexed in AddGroup order; an index past the end gives nullptr.
  TFakeGroup* Group(size_t AIndex) {
    std::lock_guard<std::mutex> lock(Lock);
    return AIndex < Groups.size() ? Groups[AIndex] : nullptr;
  }

  TFakeScript& Script;
  std::mutex Lock;
  std::condition_variable Released;
  std::vector<TFakeGroup*> Groups;  // held by their clients
  std::vector<float> Deadbands;     // as each AddGroup was asked; -1 for none
  // Counts every ChangeBrowsePosition call, refused ones included.
  int PositionCalls = 0;
  // Current value per item id, shared by all groups; Read fills in a default Value for an item
  // never written or pushed.
  std::map<std::string, Value> Values;
  // Every accepted write in order, from both synchronous and asynchronous Write.
  std::vector<std::pair<std::string, Value>> Written;
  std::string ClientName;
  std::atomic<int> StatusCalls{0};

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override {
    static const std::vector<TInterfaceEntry> table{ComEntry<TFakeServer, IOPCServer>(),
                                                    ComEntry<TFakeServer, IOPCServer>(),
                                                    ComEntry<TFakeServer, IOPCCommon>(),
                                                    ComEntry<TFakeServer, IConnectionPointContainer>(),
                                                    ComEntry<TFakeServer, IOPCBrowseServerAddressSpace>(),
                                                    ComEntry<TFakeServer, IOPCItemProperties>()};
    return table;
  }
  // When the script has no address space, the browse and item-properties interfaces are refused
  // and the out pointer is cleared; any other request answers S_FALSE.
  HRESULT QueryInterfaceHook(const IID& AIID, void** AObject) override {
    if (Script.Space != TFakeScript::NoSpace ||
        (AIID != IOPCBrowseServerAddressSpace::IID_ && AIID != IOPCItemProperties::IID_))
      return S_FALSE;
    *AObject = nullptr;
    return E_NOINTERFACE;
  }

 private:
  ComPtr<IConnectionPoint> FShutdown;
  // Either empty for the root or "B"; guarded by Lock.
  std::string FPosition;
};

// With NoDataCallback the connection point container is refused, so the client finds no
// data-change point and has to poll.
inline HRESULT TFakeGroup::QueryInterfaceHook(const IID& AIID, void** AObject) {
  if (AIID == IConnectionPointContainer::IID_ && FServer.Script.NoDataCallback) {
    *AObject = nullptr;
    return E_NOINTERFACE;
  }
  return S_FALSE;
}

// Refused ids get OPC_E_UNKNOWNITEMID and a zeroed result, and make the whole call return S_FALSE.
// Example: ids A, X, B with X refused give A handle 0 and B handle 1, errors S_OK,
// OPC_E_UNKNOWNITEMID, S_OK.
inline HRESULT TFakeGroup::AddItems(uint32_t ACount, OPCITEMDEF* ADefs, OPCITEMRESULT** AResults, HRESULT** AErrors) {
  auto* results = static_cast<OPCITEMRESULT*>(CoTaskMemAlloc(sizeof(OPCITEMRESULT) * ACount));
  auto* errors = static_cast<HRESULT*>(CoTaskMemAlloc(sizeof(HRESULT) * ACount));
  HRESULT overall = S_OK;
  for (uint32_t i = 0; i < ACount; ++i) {
    const std::string id = WideToUtf8(ADefs[i].szItemID);
    results[i] = OPCITEMRESULT{};
    const bool refused =
        std::find(FServer.Script.Refused.begin(), FServer.Script.Refused.end(), id) != FServer.Script.Refused.end();
    errors[i] = refused ? OPC_E_UNKNOWNITEMID : S_OK;
    if (refused) {
      overall = S_FALSE;
      continue;
    }
    Items.push_back(id);
    results[i].hServer = static_cast<OPCHANDLE>(Items.size() - 1);
    results[i].vtCanonicalDataType = VT_I4;
    results[i].dwAccessRights = 3;
  }
  // Server handles index Items; client handles are the definitions' own.
  FClientHandles.clear();
  // The accepted definitions are walked in the same order as above, so the k-th client handle kept
  // belongs to the k-th item added by this call.
  for (uint32_t i = 0; i < ACount; ++i)
    if (errors[i] == S_OK) FClientHandles.push_back(ADefs[i].hClient);
  *AResults = results;
  *AErrors = errors;
  return overall;
}

// Reads is counted and OnRead runs before the server's Lock is taken, so OnRead may call Push,
// which takes that lock itself.
inline HRESULT TFakeGroup::Read(OPCDATASOURCE, uint32_t ACount, OPCHANDLE* AHandles, OPCITEMSTATE** AStates,
                                HRESULT** AErrors) {
  ++Reads;
  if (FServer.Script.OnRead) FServer.Script.OnRead(*this);
  auto* states = static_cast<OPCITEMSTATE*>(CoTaskMemAlloc(sizeof(OPCITEMSTATE) * ACount));
  auto* errors = static_cast<HRESULT*>(CoTaskMemAlloc(sizeof(HRESULT) * ACount));
  std::lock_guard<std::mutex> lock(FServer.Lock);
  for (uint32_t i = 0; i < ACount; ++i) {
    states[i] = OPCITEMSTATE{};
    VariantInit(&states[i].vDataValue);
    // A handle past Items gets OPC_E_INVALIDHANDLE and an empty variant, yet the call as a whole
    // still returns S_OK.
    errors[i] = AHandles[i] < Items.size() ? S_OK : OPC_E_INVALIDHANDLE;
    if (errors[i] != S_OK) continue;
    states[i].hClient = FClientHandles[AHandles[i]];
    states[i].wQuality = OPC_QUALITY_GOOD;
    ValueToVariant(FServer.Values[Items[AHandles[i]]], &states[i].vDataValue);
  }
  *AStates = states;
  *AErrors = errors;
  return S_OK;
}

// Each valid handle updates Values and is appended to Written; invalid handles only get
// OPC_E_INVALIDHANDLE, and the call returns S_OK.
inline HRESULT TFakeGroup::Write(uint32_t ACount, OPCHANDLE* AHandles, VARIANT* AValues, HRESULT** AErrors) {
  auto* errors = static_cast<HRESULT*>(CoTaskMemAlloc(sizeof(HRESULT) * ACount));
  std::lock_guard<std::mutex> lock(FServer.Lock);
  for (uint32_t i = 0; i < ACount; ++i) {
    errors[i] = AHandles[i] < Items.size() ? S_OK : OPC_E_INVALIDHANDLE;
    if (errors[i] != S_OK) continue;
    FServer.Values[Items[AHandles[i]]] = VariantToValue(AValues[i]);
    FServer.Written.emplace_back(Items[AHandles[i]], VariantToValue(AValues[i]));
  }
  *AErrors = errors;
  return S_OK;
}

// The values are written at once through the synchronous Write; only the completion callback is
// deferred. The cancel id is the transaction plus 1000, so transaction 5 gives 1005.
inline HRESULT TFakeGroup::Write(uint32_t ACount, OPCHANDLE* AHandles, VARIANT* AValues, uint32_t ATransaction,
                                 uint32_t* ACancel, HRESULT** AErrors) {
  const HRESULT result = Write(ACount, AHandles, AValues, AErrors);
  *ACancel = ATransaction + 1000;
  {
    std::lock_guard<std::mutex> lock(FServer.Lock);
    FPendingTransaction = ATransaction;
    FPendingHandles.clear();
    // Only handles that map to a client handle are remembered for the completion.
    for (uint32_t i = 0; i < ACount; ++i)
      if (AHandles[i] < FClientHandles.size()) FPendingHandles.push_back(FClientHandles[AHandles[i]]);
  }
  ++AsyncWrites;
  // With AsyncInline the completion reaches the sink before Write returns to the client.
  if (FServer.Script.AsyncInline) CompletePending();
  return result;
}

inline uint32_t TFakeGroup::PendingTransaction() {
  std::lock_guard<std::mutex> lock(FServer.Lock);
  return FPendingTransaction;
}

// Does nothing with AsyncNever or when no sink is advised. The transaction and handles are copied
// under the lock and the sink is called outside it, so the client's callback may call back into
// the fake. Each handle is reported as S_OK, and calling again reports the same transaction again.
inline void TFakeGroup::CompletePending() {
  if (FServer.Script.AsyncNever) return;
  auto sink = static_cast<TFakePoint*>(FPoint.Get())->Sink<IOPCDataCallback>();
  if (!sink) return;
  uint32_t transaction;
  std::vector<OPCHANDLE> handles;
  {
    std::lock_guard<std::mutex> lock(FServer.Lock);
    transaction = FPendingTransaction;
    handles = FPendingHandles;
  }
  std::vector<HRESULT> errors(handles.size(), S_OK);
  sink->OnWriteComplete(transaction, FClient, S_OK, static_cast<uint32_t>(handles.size()), handles.data(),
                        errors.data());
}

// The value is stored even for an item this group does not hold; a callback follows only when the
// group holds the item and a sink is advised.
inline void TFakeGroup::Push(const std::string& AItem, const Value& AValue) {
  OPCHANDLE handle = 0;
  {
    std::lock_guard<std::mutex> lock(FServer.Lock);
    FServer.Values[AItem] = AValue;
    auto found = std::find(Items.begin(), Items.end(), AItem);
    if (found == Items.end()) return;
    handle = FClientHandles[static_cast<size_t>(found - Items.begin())];
  }
  auto sink = static_cast<TFakePoint*>(FPoint.Get())->Sink<IOPCDataCallback>();
  if (!sink) return;
  VARIANT value;
  VariantInit(&value);
  ValueToVariant(AValue, &value);
  uint16_t quality = OPC_QUALITY_GOOD;
  FILETIME time{};
  HRESULT error = S_OK;
  // One item with good quality, a zero timestamp and transaction 0; the variant is cleared
  // afterwards because the sink got only a pointer to it.
  sink->OnDataChange(0, FClient, S_OK, S_OK, 1, &handle, &value, &quality, &time, &error);
  VariantClear(&value);
}

// The fake's class, registered under AProgID while the object lives.
class TFakeServerClass : public TComImpl<IClassFactory> {
 public:
  // Each instance gets a new CLSID and writes it as the default value of the ProgID's Clsid key.
  TFakeServerClass(TFakeScript& AScript, const std::string& AProgID) : FScript(AScript) {
    FClsid = CreateGUID();
    Registry().WriteString(TRegistryRoot::rrClassesRoot, AProgID + "\\Clsid", "", GUIDToString(FClsid));
  }
  // Must be called before clients can create the server; the cookie is kept for Revoke.
  void Register() { CoRegisterClassObject(FClsid, static_cast<IClassFactory*>(this), CLSCTX_LOCAL_SERVER, 0, &FCookie); }
  void Revoke() { CoRevokeClassObject(FCookie); }
  // Every call builds a new server on the same script and replaces Last, so LastServer returns the
  // newest one.
  HRESULT CreateInstance(IUnknown*, const IID& AIID, void** AObject) override {
    auto server = CreateComObject<TFakeServer, IOPCServer>(FScript);
    {
      std::lock_guard<std::mutex> lock(FLock);
      Last = ComPtr<TFakeServer>(static_cast<TFakeServer*>(server.Get()));
    }
    return server->QueryInterface(AIID, AObject);
  }
  HRESULT LockServer(int32_t) override { return S_OK; }
  ComPtr<TFakeServer> LastServer() {
    std::lock_guard<std::mutex> lock(FLock);
    return Last;
  }
  // Drops the factory's reference so the last server lives only as long as its clients hold it.
  void Forget() {
    std::lock_guard<std::mutex> lock(FLock);
    Last.Reset();
  }

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override {
    static const std::vector<TInterfaceEntry> table{ComEntry<TFakeServerClass, IClassFactory>(),
                                                    ComEntry<TFakeServerClass, IClassFactory>()};
    return table;
  }

 private:
  TFakeScript& FScript;
  CLSID FClsid{};
  uint32_t FCookie = 0;
  std::mutex FLock;
  ComPtr<TFakeServer> Last;
};

}  // namespace zorvu::test
