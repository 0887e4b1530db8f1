/*
 * Implements an OPC DA group. Items live in FItemList and are found by server handle. Synchronous
 * reads and writes work on them directly. The update timer on the main loop checks each item for
 * changes and hands OnDataChange operations to the server object's callback thread, using the
 * sink's cookie in the Global Interface Table. That cookie is set when the client advises the
 * connection point. Asynchronous reads and refreshes are kept in FTaskList and posted to the loop,
 * and each asynchronous write runs on its own thread in FAsynchTasks. Start must follow
 * construction so the group is announced, and Detach makes every later checked call fail with
 * E_FAIL.
 */
#include "servers/opcda/GroupImpl.h"

#include <algorithm>

#include "platform/com/ComRuntime.h"
#include "servers/opcda/OpcDaShared.h"
#include "servers/opcda/ServerImpl.h"

namespace zorvu {

namespace {

void CheckDeadband(float AValue) {
  // Accepts percentages from -1e-20 to 100; for example, 100.5 or -1 raises E_INVALIDARG.
  if (AValue < -1e-20f || AValue > 100.0f) throw EOpcError(E_INVALIDARG);
}

FILETIME ServerTime() {
  FILETIME now{};
  GetItemServer().GetServerTime(now);
  return now;
}

// The item enumerator reads the group's live list.
class TItemEnumerator : public TComImpl<IEnumOPCItemAttributes> {
 public:
  // The enumerator holds the group but no copy of its list, so items added or removed afterwards
  // change what Next returns.
  explicit TItemEnumerator(TGroupImpl* AGroup) : FGroup(AGroup) {}
  HRESULT Next(uint32_t ACelt, OPCITEMATTRIBUTES** AItems, uint32_t* AFetched) override {
    if (!AItems) return E_POINTER;
    const size_t count = FGroup->ItemCount();
    // If items were removed after the position was reached, left is clamped to 0 instead of
    // wrapping.
    const uint32_t left = FIndex < count ? static_cast<uint32_t>(count - FIndex) : 0;
    const uint32_t n = std::min(ACelt, left);
    if (AFetched) *AFetched = n;
    *AItems = nullptr;
    if (n > 0) {
      *AItems = static_cast<OPCITEMATTRIBUTES*>(CoTaskMemAlloc(sizeof(OPCITEMATTRIBUTES) * n));
      if (!*AItems) return E_OUTOFMEMORY;
      for (uint32_t i = 0; i < n; ++i) FGroup->Item(FIndex++)->GetAttributes((*AItems)[i]);
    }
    return n < ACelt ? S_FALSE : S_OK;
  }
  HRESULT Skip(uint32_t ACelt) override {
    const size_t count = FGroup->ItemCount();
    if (FIndex + ACelt > count) {
      FIndex = count;
      return S_FALSE;
    }
    FIndex += ACelt;
    return S_OK;
  }
  HRESULT Reset() override {
    FIndex = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumOPCItemAttributes** AEnum) override {
    if (!AEnum) return E_POINTER;
    *AEnum = CreateComObject<TItemEnumerator, IEnumOPCItemAttributes>(FGroup.Get()).Detach();
    return S_OK;
  }

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override {
    static const std::vector<TInterfaceEntry> table{ComEntry<TItemEnumerator, IEnumOPCItemAttributes>()};
    return table;
  }

 private:
  ComPtr<TGroupImpl> FGroup;
  size_t FIndex = 0;
};

}  // namespace

// The unnamed active flag and update rate are not used here; Start applies them. A deadband out of
// range makes construction raise E_INVALIDARG.
TGroupImpl::TGroupImpl(TServerImpl& AServer, const std::string& AName, bool, uint32_t, OPCHANDLE AhClientGroup,
                       int32_t ATimeBias, float APercentDeadband, uint32_t ALCID)
    : FServer(&AServer),
      FName(AName),
      FhClientGroup(AhClientGroup),
      FLCID(ALCID),
      FTimeBias(ATimeBias),
      FhServer(NewServerHandle()),
      FTimer(NewTimerOwner()),
      FKeepAliveTimer(NewTimerOwner()) {
  CheckDeadband(APercentDeadband);
  FPercentDeadband = APercentDeadband;
  // The container passed in is the group's own IOPCItemMgt, so references to the connection point
  // count on the group.
  FConnectionPoint = std::make_unique<TConnectionPoint>(
      static_cast<IOPCItemMgt*>(this), IOPCDataCallback::IID_,
      [this](IUnknown* ASink, bool AConnecting) { OnConnect(ASink, AConnecting); });
}

const std::vector<TInterfaceEntry>& TGroupImpl::InterfaceTable() const {
  static const std::vector<TInterfaceEntry> table{
      ComEntry<TGroupImpl, IOPCItemMgt>(),       ComEntry<TGroupImpl, IOPCItemDeadbandMgt>(),
      ComEntry<TGroupImpl, IOPCSyncIO2>(),       ComEntry<TGroupImpl, IOPCGroupStateMgt2>(),
      ComEntry<TGroupImpl, IConnectionPointContainer>(), ComEntry<TGroupImpl, IOPCSyncIO>(),
      ComEntry<TGroupImpl, IOPCGroupStateMgt>(), ComEntry<TGroupImpl, IOPCAsyncIO2>(),
      ComEntry<TGroupImpl, IOPCAsyncIO3>(),
  };
  return table;
}

void TGroupImpl::Start(bool AActive, uint32_t ARequestedUpdateRate) {
  // The active state is applied before the update rate, so the rate sets the timer that is finally
  // left running.
  SetActive(AActive);
  SetUpdateRate(ARequestedUpdateRate);
  TNotificationArg arg;
  arg.Group = GroupRef();
  SendNotification(onGroupAdded, arg);
  // FNotified limits onGroupRemoved in the destructor to groups whose addition was announced.
  FNotified = true;
}

TGroupImpl::~TGroupImpl() {
  // Writes under way end first, without callbacks; their threads are joined.
  for (auto& write : FAsynchTasks) write->Finish();
  // Clearing destroys the write tasks, and each destructor joins its thread.
  FAsynchTasks.clear();
  // Killing the timers before the members go makes sure no tick runs on a half-destroyed group.
  OpcLoop().KillTimer(FTimer);
  OpcLoop().KillTimer(FKeepAliveTimer);
  if (FNotified) {
    TNotificationArg arg;
    arg.Group = GroupRef();
    SendNotification(onGroupRemoved, arg);
  }
  FItemList.clear();
  // Destroying the connection point unadvises its sink, which calls OnConnect and revokes the
  // cookie.
  FConnectionPoint.reset();
  // Any cookie still registered after that is revoked here.
  if (FDataCallbackCookie != NO_COOKIE) OnConnect(nullptr, false);
  // Queued tasks still posted to the loop find themselves deleted.
  for (auto& task : FTaskList) {
    task->Deleted = true;
    task->Canceled = true;
  }
  FTaskList.clear();
}

TOpcGroupRef TGroupImpl::GroupRef() const {
  TOpcGroupRef ref;
  ref.Name = FName;
  // The ForceDisconnect flag is copied only while the group is still attached to a server object.
  if (FServer) ref.ForceDisconnect = FServer->ClientRef().ForceDisconnect;
  return ref;
}

void TGroupImpl::Detach() {
  OpcLoop().KillTimer(FTimer);
  OpcLoop().KillTimer(FKeepAliveTimer);
  // Unadvising revokes the sink's cookie and drops its queued callbacks while FServer is still
  // set.
  if (FConnectionPoint && FConnectionPoint->HasSink()) FConnectionPoint->Unadvise(1);
  FServer = nullptr;
  // From here CheckDeleted raises E_FAIL, and UpdateTimer will not start the timer again without
  // FServer.
  FDeleted = true;
}

void TGroupImpl::Disconnect() {
  if (FConnectionPoint && FConnectionPoint->HasSink()) FConnectionPoint->Unadvise(1);
  TComObject::Disconnect();
}

bool TGroupImpl::MatchesScope(uint32_t AScope) const {
  switch (AScope) {
    // Each connections scope is treated like its plain scope.
    case OPC_ENUM_PRIVATE_CONNECTIONS: case OPC_ENUM_PRIVATE: return !IsPublicGroup();
    case OPC_ENUM_PUBLIC_CONNECTIONS: case OPC_ENUM_PUBLIC: return IsPublicGroup();
    case OPC_ENUM_ALL_CONNECTIONS: case OPC_ENUM_ALL: return true;
    default: return false;
  }
}

void TGroupImpl::CheckDeleted() const {
  if (FDeleted) throw EOpcError(E_FAIL);
}

TGroupItemImpl* TGroupImpl::FindItemOrNull(OPCHANDLE AHandle) const {
  // A linear search by server handle; a handle that was removed is not found.
  for (const auto& item : FItemList)
    if (item->hServer() == AHandle) return item.get();
  return nullptr;
}

TGroupItemImpl* TGroupImpl::FindItem(OPCHANDLE AHandle) const {
  if (TGroupItemImpl* item = FindItemOrNull(AHandle)) return item;
  throw EOpcError(OPC_E_INVALIDHANDLE);
}

void TGroupImpl::SetUpdateRate(uint32_t ARequestedRate) {
  // Example: with a minimum of 100 ms, a request for 50 gives 100, and SetState then reports
  // OPC_S_UNSUPPORTEDRATE.
  const uint32_t revised = std::max(ARequestedRate, GetItemServer().GetMinUpdateRate());
  if (revised == FUpdateRate) return;
  FUpdateRate = revised;
  // UpdateTimer starts the timer only when it is stopped, so it is killed first to take up the new
  // rate.
  OpcLoop().KillTimer(FTimer);
  UpdateTimer();
}

void TGroupImpl::UpdateTimer() {
  IMainLoop& loop = OpcLoop();
  const bool running = loop.TimerRunning(FTimer);
  // The timer runs only for an active group with a nonzero rate that is still attached to a server
  // object.
  if (FActive && !running && FUpdateRate && FServer) {
    loop.SetTimer(FTimer, FUpdateRate, [this] { OnTimer(); });
  } else if (!FActive && running) {
    loop.KillTimer(FTimer);
  }
}

void TGroupImpl::SetActive(bool AActive) {
  if (AActive != FActive) {
    FActive = AActive;
    if (AActive) {
      // On activation the client gets fresh device values when it can receive them; otherwise each
      // item only refreshes its cache.
      if (DA2Connected() && FDataChangeEnable) {
        RefreshFromDevice();
      } else {
        for (auto& item : FItemList) item->ReadIntoCache();
      }
    }
  }
  // Runs even when the state did not change, so a stopped timer is restarted for an active group.
  UpdateTimer();
}

void TGroupImpl::RefreshFromDevice() {
  // Queued on the loop, as the advise and activation refresh of the item IO.
  ComPtr<TGroupImpl> self(this);
  OpcLoop().Post([self] {
    if (self->Deleted() || !self->DA2Connected()) return;
    std::vector<TGroupItemImpl*> items;
    for (auto& item : self->FItemList)
      if (item->Active()) items.push_back(item.get());
    if (!items.empty()) self->SendDataChange(OPC_DS_DEVICE, 0, items);
  });
}

void TGroupImpl::OnConnect(IUnknown* ASink, bool AConnecting) {
  if (AConnecting) {
    ComPtr<IOPCDataCallback> callback;
    const HRESULT hr = ASink->QueryInterface(IOPCDataCallback::IID_, callback.PutVoid());
    // A failure here makes TConnectionPoint::Advise refuse the sink with CONNECT_E_ADVISELIMIT.
    if (FAILED(hr)) throw EOpcError(hr);
    uint32_t cookie = NO_COOKIE;
    const HRESULT registered =
        ProcessGlobalInterfaceTable()->RegisterInterfaceInGlobal(callback.Get(), IOPCDataCallback::IID_, &cookie);
    if (FAILED(registered)) throw EOpcError(registered);
    FDataCallback = callback;
    FDataCallbackCookie = cookie;
    // A newly advised sink of an active, enabled group gets an initial device refresh.
    if (FDataChangeEnable && FActive) RefreshFromDevice();
    return;
  }
  if (FDataCallbackCookie == NO_COOKIE) return;
  // Queued callbacks for the cookie are dropped before it is revoked.
  if (FServer) FServer->CallbackThread().ClearOperationsOnInterface(FDataCallbackCookie);
  ProcessGlobalInterfaceTable()->RevokeInterfaceFromGlobal(FDataCallbackCookie);
  FDataCallbackCookie = NO_COOKIE;
  FDataCallback.Reset();
}

void TGroupImpl::OnTimer() {
  // The local reference keeps the group alive through the tick.
  ComPtr<TGroupImpl> self(this);
  if (!FActive) return;
  std::vector<TGroupItemImpl*> news;
  for (auto& item : FItemList)
    if (item->CheckChanged()) news.push_back(item.get());
  if (!news.empty() && DA2Connected() && FDataChangeEnable) SendDataChange(OPC_DS_CACHE, 0, news);
}

void TGroupImpl::SendDataChange(OPCDATASOURCE ASource, uint32_t ATransactionID,
                                const std::vector<TGroupItemImpl*>& AItems) {
  SendChange(ASource, nullptr, FILETIME{}, ATransactionID, AItems);
}

void TGroupImpl::SendDataChangeMaxAge(uint32_t AMaxAge, const FILETIME& ARequestTime, uint32_t ATransactionID,
                                      const std::vector<TGroupItemImpl*>& AItems) {
  SendChange(OPC_DS_CACHE, &AMaxAge, ARequestTime, ATransactionID, AItems);
}

void TGroupImpl::SendChange(OPCDATASOURCE ASource, const uint32_t* AMaxAge, const FILETIME& ARequestTime,
                            uint32_t ATransactionID, const std::vector<TGroupItemImpl*>& AItems) {
  // Nothing is built for an inactive group, a group without a sink, or a detached group; the
  // items' pending marks are then left as they are.
  if (!DA2Connected() || !FActive || !FServer) return;
  const uint32_t count = static_cast<uint32_t>(AItems.size());
  // Kind 0 makes every call an OnDataChange, including replies to refreshes, which carry their
  // transaction ID.
  auto operation = std::make_unique<TAsyncCallbackOnDataChange>(FDataCallbackCookie, GroupRef(), 0, count);
  operation->TransactionID = ATransactionID;
  operation->hClientGroup = FhClientGroup;
  for (uint32_t i = 0; i < count; ++i) {
    TGroupItemImpl* item = AItems[i];
    operation->ClientHandles[i] = item->hClient();
    try {
      item->CheckChanged();  // consumes a pending mark; the answer is not needed
      const TVqt vqt = AMaxAge                    ? item->GetMaxAgeVQT(*AMaxAge, ARequestTime)
                       : ASource == OPC_DS_DEVICE ? item->GetDeviceVQT()
                                                  : item->GetCacheVQT();
      // ToClient converts to the client's requested type. On failure, the half-filled variant is
      // cleared and the element gets the error, with its quality left at 0.
      const HRESULT hr = item->ToClient(vqt, &operation->Values[i]);
      if (FAILED(hr)) {
        VariantClear(&operation->Values[i]);
        throw EOpcError(hr);
      }
      operation->Qualities[i] = vqt.Quality;
      operation->Timestamps[i] = vqt.Time;
    } catch (const EOpcError& e) {
      operation->Errors[i] = e.ErrorCode();
    }
    if (operation->Errors[i] != S_OK) operation->MasterError = S_FALSE;
    // A quality without both top bits set, such as 0x40 or the 0 of a failed element, makes
    // MasterQuality S_FALSE.
    if ((operation->Qualities[i] & 0xC0) != 0xC0) operation->MasterQuality = S_FALSE;
  }
  try {
    FServer->CallbackThread().Invoke(std::move(operation));
    FServer->UpdateLastUpdateTime();
    // Restarting the keep-alive after each send means the empty callback is only sent when no data
    // change was sent first.
    if (FKeepAlive) StartKeepAlive();
  } catch (const std::exception&) {
  }
}

void TGroupImpl::StartKeepAlive() {
  OpcLoop().SetTimer(FKeepAliveTimer, FKeepAlive, [this] { KeepAliveTick(); });
}

void TGroupImpl::KeepAliveTick() {
  if (!DA2Connected() || !FServer) return;
  // A keep-alive is an OnDataChange with no items and transaction 0.
  auto operation = std::make_unique<TAsyncCallbackOnDataChange>(FDataCallbackCookie, GroupRef(), 0, 0);
  operation->hClientGroup = FhClientGroup;
  FServer->CallbackThread().Invoke(std::move(operation));
}

template <class F>
HRESULT TGroupImpl::ForEachItem(uint32_t ACount, OPCHANDLE* AHandles, HRESULT** AErrors, F&& ABody) {
  // The errors array is task memory owned by the caller. Each element is filled only when its body
  // raises EOpcError, and other exceptions leave the call.
  if (!AErrors) return E_POINTER;
  *AErrors = nullptr;
  CheckArrayArgs(ACount, AHandles);
  HRESULT* errors = TaskArray<HRESULT>(ACount);
  HRESULT result = S_OK;
  for (uint32_t i = 0; i < ACount; ++i) {
    try {
      // FindItem raises OPC_E_INVALIDHANDLE for an unknown handle, so the body always gets a valid
      // item.
      ABody(i, FindItem(AHandles[i]));
    } catch (const EOpcError& e) {
      errors[i] = e.ErrorCode();
    }
    // One failed element is enough to make the whole call return S_FALSE.
    if (errors[i] != S_OK) result = S_FALSE;
  }
  *AErrors = errors;
  return result;
}

// ---- IOPCItemMgt

HRESULT TGroupImpl::AddItems(uint32_t dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                             HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppAddResults || !ppErrors) return E_POINTER;
    *ppAddResults = nullptr;
    *ppErrors = nullptr;
    CheckDeleted();
    CheckArrayArgs(dwCount, pItemArray);
    auto* results = TaskArray<OPCITEMRESULT>(dwCount);
    HRESULT* errors;
    try {
      errors = TaskArray<HRESULT>(dwCount);
    } catch (...) {
      // If the errors array cannot be allocated, the results array is freed so nothing leaks.
      CoTaskMemFree(results);
      throw;
    }
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < dwCount; ++i) {
      try {
        // The item constructor fills results[i]. An item whose constructor raises EOpcError is
        // never added to the list.
        FItemList.push_back(std::make_unique<TGroupItemImpl>(*this, pItemArray[i], results[i]));
      } catch (const EOpcError& e) {
        errors[i] = e.ErrorCode();
        result = S_FALSE;
      }
    }
    *ppAddResults = results;
    *ppErrors = errors;
    return result;
  });
}

HRESULT TGroupImpl::ValidateItems(uint32_t dwCount, OPCITEMDEF* pItemArray, BOOL, OPCITEMRESULT** ppValidationResults,
                                  HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppValidationResults || !ppErrors) return E_POINTER;
    *ppValidationResults = nullptr;
    *ppErrors = nullptr;
    CheckDeleted();
    CheckArrayArgs(dwCount, pItemArray);
    auto* results = TaskArray<OPCITEMRESULT>(dwCount);
    auto* errors = TaskArray<HRESULT>(dwCount);
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < dwCount; ++i) {
      try {
        // Looks the item up and reports it without adding anything to the group.
        auto item = TServerItemRef::GetItem(CheckItemDef(pItemArray[i]));
        item->FillItemResult(results[i]);
      } catch (const EOpcError& e) {
        errors[i] = e.ErrorCode();
        result = S_FALSE;
      }
    }
    *ppValidationResults = results;
    *ppErrors = errors;
    return result;
  });
}

HRESULT TGroupImpl::RemoveItems(uint32_t dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) {
  return ComCall(*this, [&] {
    return ForEachItem(dwCount, phServer, ppErrors, [&](uint32_t, TGroupItemImpl* AItem) {
      // FindItem has just found the item, so the iterator is valid. Moving the item out first
      // means it is destroyed only after it has been erased.
      auto it = std::find_if(FItemList.begin(), FItemList.end(), [&](const auto& p) { return p.get() == AItem; });
      // A handle given twice in one call finds nothing the second time and reports
      // OPC_E_INVALIDHANDLE.
      std::unique_ptr<TGroupItemImpl> gone = std::move(*it);
      FItemList.erase(it);
    });
  });
}

HRESULT TGroupImpl::SetActiveState(uint32_t dwCount, OPCHANDLE* phServer, BOOL bActive, HRESULT** ppErrors) {
  return ComCall(*this, [&] {
    return ForEachItem(dwCount, phServer, ppErrors,
                       [&](uint32_t, TGroupItemImpl* AItem) { AItem->SetActive(bActive != 0); });
  });
}

HRESULT TGroupImpl::SetClientHandles(uint32_t dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient, HRESULT** ppErrors) {
  return ComCall(*this, [&] {
    // A null handle array fails the whole call before any item changes.
    if (!phClient) throw EOpcError(E_INVALIDARG);
    return ForEachItem(dwCount, phServer, ppErrors,
                       [&](uint32_t i, TGroupItemImpl* AItem) { AItem->SethClient(phClient[i]); });
  });
}

HRESULT TGroupImpl::SetDatatypes(uint32_t dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                                 HRESULT** ppErrors) {
  return ComCall(*this, [&] {
    if (!pRequestedDatatypes) throw EOpcError(E_INVALIDARG);
    return ForEachItem(dwCount, phServer, ppErrors, [&](uint32_t i, TGroupItemImpl* AItem) {
      // An unsupported type fails only its own element.
      CheckVarType(pRequestedDatatypes[i]);
      AItem->SetRequestedDataType(pRequestedDatatypes[i]);
    });
  });
}

HRESULT TGroupImpl::CreateEnumerator(const IID& riid, IUnknown** ppUnk) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppUnk) return E_POINTER;
    *ppUnk = nullptr;
    CheckDeleted();
    // Only the item-attributes enumerator is offered; any other IID gets E_INVALIDARG.
    if (riid != IEnumOPCItemAttributes::IID_) return E_INVALIDARG;
    *ppUnk = CreateComObject<TItemEnumerator, IEnumOPCItemAttributes>(this).Detach();
    return S_OK;
  });
}

// ---- IOPCGroupStateMgt(2)

HRESULT TGroupImpl::GetState(uint32_t* pUpdateRate, BOOL* pActive, LPWSTR* ppName, int32_t* pTimeBias,
                             float* pPercentDeadband, uint32_t* pLCID, OPCHANDLE* phClientGroup,
                             OPCHANDLE* phServerGroup) {
  return ComCall(*this, [&]() -> HRESULT {
    // The name pointer is cleared before the deleted check, so a failed call never leaves a stale
    // pointer. Every output is optional.
    if (ppName) *ppName = nullptr;
    CheckDeleted();
    if (pUpdateRate) *pUpdateRate = FUpdateRate;
    if (pActive) *pActive = FActive;
    if (ppName) *ppName = TaskStrDup(FName);
    if (pTimeBias) *pTimeBias = FTimeBias;
    if (pPercentDeadband) *pPercentDeadband = FPercentDeadband;
    if (pLCID) *pLCID = FLCID;
    if (phClientGroup) *phClientGroup = FhClientGroup;
    if (phServerGroup) *phServerGroup = FhServer;
    return S_OK;
  });
}

HRESULT TGroupImpl::SetState(uint32_t* pRequestedUpdateRate, uint32_t* pRevisedUpdateRate, BOOL* pActive,
                             int32_t* pTimeBias, float* pPercentDeadband, uint32_t* pLCID, OPCHANDLE* phClientGroup) {
  return ComCall(*this, [&]() -> HRESULT {
    CheckDeleted();
    if (pRequestedUpdateRate) {
      // The fields are applied in order, so a deadband out of range raises after the rate and the
      // active state have already changed.
      SetUpdateRate(*pRequestedUpdateRate);
      if (pRevisedUpdateRate) *pRevisedUpdateRate = FUpdateRate;
    }
    if (pActive) SetActive(*pActive != 0);
    if (pTimeBias) FTimeBias = *pTimeBias;
    if (pPercentDeadband) {
      CheckDeadband(*pPercentDeadband);
      // The updating thread reads it in the items' deadband test.
      std::lock_guard<std::recursive_mutex> lock(GetServerItemList().RefLock());
      FPercentDeadband = *pPercentDeadband;
    }
    if (pLCID) FLCID = *pLCID;
    if (phClientGroup) FhClientGroup = *phClientGroup;
    // Example: a request for 50 ms that was raised to 100 returns OPC_S_UNSUPPORTEDRATE, even
    // though the call succeeded.
    return pRequestedUpdateRate && FUpdateRate != *pRequestedUpdateRate ? OPC_S_UNSUPPORTEDRATE : S_OK;
  });
}

HRESULT TGroupImpl::SetName(LPCWSTR szName) {
  return ComCall(*this, [&]() -> HRESULT {
    CheckDeleted();
    if (!szName || !FServer) return E_INVALIDARG;
    // The name is converted to UTF-8 and trimmed, so a name of only blanks is rejected as empty.
    const std::string name = TrimName(WideToUtf8(szName));
    if (name.empty()) return E_INVALIDARG;
    if (FServer->GroupNameTaken(name)) return OPC_E_DUPLICATENAME;
    // The server's record is renamed before FName, which gives the old name for the lookup.
    FServer->RenameGroup(FName, name);
    FName = name;
    return S_OK;
  });
}

HRESULT TGroupImpl::CloneGroup(LPCWSTR szName, const IID& riid, IUnknown** ppUnk) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppUnk) return E_POINTER;
    *ppUnk = nullptr;
    CheckDeleted();
    if (!FServer) return E_FAIL;
    // The clone is created inactive, with this group's rate, client handle, bias, deadband and
    // LCID.
    ComPtr<TGroupImpl> clone = FServer->CreateGroup(WideToUtf8(szName), false, FUpdateRate, FhClientGroup,
                                                    FTimeBias, FPercentDeadband, FLCID);
    const HRESULT hr = clone->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    if (FAILED(hr)) {
      // A clone the client cannot use is removed again, and the requested interface is reported as
      // missing.
      FServer->RemoveGroup(clone->ServerHandle(), 1);
      return E_NOINTERFACE;
    }
    // Items are copied only once the clone has been handed out, and they belong to the clone.
    for (auto& item : FItemList) clone->FItemList.push_back(std::make_unique<TGroupItemImpl>(*clone.Get(), *item));
    return S_OK;
  });
}

HRESULT TGroupImpl::SetKeepAlive(uint32_t dwKeepAliveTime, uint32_t* pdwRevisedKeepAliveTime) {
  return ComCall(*this, [&]() -> HRESULT {
    // A keep-alive of 1 ms is refused, and the current setting is kept.
    if (dwKeepAliveTime == 1) return OPC_S_UNSUPPORTEDRATE;
    if (pdwRevisedKeepAliveTime) *pdwRevisedKeepAliveTime = dwKeepAliveTime;
    OpcLoop().KillTimer(FKeepAliveTimer);
    FKeepAlive = dwKeepAliveTime;
    // A time of 0 leaves the keep-alive off, because its timer was killed above.
    if (FKeepAlive) StartKeepAlive();
    return S_OK;
  });
}

HRESULT TGroupImpl::GetKeepAlive(uint32_t* pdwKeepAliveTime) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!pdwKeepAliveTime) return E_POINTER;
    *pdwKeepAliveTime = FKeepAlive;
    return S_OK;
  });
}

// ---- IOPCSyncIO(2)

HRESULT TGroupImpl::Read(OPCDATASOURCE dwSource, uint32_t dwCount, OPCHANDLE* phServer, OPCITEMSTATE** ppItemValues,
                         HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppItemValues || !ppErrors) return E_POINTER;
    *ppErrors = nullptr;
    CheckArrayArgs(dwCount, phServer);
    if (dwSource != OPC_DS_CACHE && dwSource != OPC_DS_DEVICE) throw EOpcError(E_INVALIDARG);
    // The states array is allocated before the per-item loop, so elements that fail keep whatever
    // TaskArray put there.
    auto* states = TaskArray<OPCITEMSTATE>(dwCount);
    const HRESULT result = ForEachItem(dwCount, phServer, ppErrors, [&](uint32_t i, TGroupItemImpl* AItem) {
      if (!AItem->ServerItem().Readable()) throw EOpcError(OPC_E_BADRIGHTS);
      OPCITEMSTATE& state = states[i];
      state.hClient = AItem->hClient();
      TVqt vqt = dwSource == OPC_DS_DEVICE ? AItem->GetDeviceVQT() : AItem->GetCacheVQT();
      // A cache read of an inactive item or group still returns the value, but with OUT_OF_SERVICE
      // quality.
      if (dwSource == OPC_DS_CACHE && (!AItem->Active() || !FActive)) vqt.Quality = OPC_QUALITY_OUT_OF_SERVICE;
      state.ftTimeStamp = vqt.Time;
      state.wQuality = vqt.Quality;
      const HRESULT hr = AItem->ToClient(vqt, &state.vDataValue);
      if (FAILED(hr)) {
        VariantClear(&state.vDataValue);
        throw EOpcError(hr);
      }
    });
    *ppItemValues = states;
    if (FServer) FServer->UpdateLastUpdateTime();
    return result;
  });
}

HRESULT TGroupImpl::DoWrite(uint32_t ACount, OPCHANDLE* AHandles, const VARIANT* const* AValues, HRESULT** AErrors) {
  // The group, its server object and the items stay referenced across the wait, in which
  // the loop serves other calls; nothing but the result array is touched afterwards.
  ComPtr<TGroupImpl> self(this);
  // Rejected elements keep OPC_INVALID_HANDLE and carry their error into SetItemsValues.
  std::vector<uint32_t> handles(ACount, OPC_INVALID_HANDLE);
  std::vector<Value> values(ACount);
  const HRESULT checks = ForEachItem(ACount, AHandles, AErrors, [&](uint32_t i, TGroupItemImpl* AItem) {
    values[i] = AItem->ServerItem().CheckItemOnWrite(*AValues[i]);
    handles[i] = AItem->ServerItem().ItemHandle();
  });
  (void)checks;
  std::vector<HRESULT> errors(*AErrors, *AErrors + ACount);
  // The call's result comes from SetItemsValues, not from the checks; the checks reach it only as
  // the per-element errors.
  const HRESULT result = GetItemServer().SetItemsValues(handles, values, errors, nullptr);
  std::copy(errors.begin(), errors.begin() + ACount, *AErrors);
  return result;
}

HRESULT TGroupImpl::Write(uint32_t dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppErrors) return E_POINTER;
    *ppErrors = nullptr;
    CheckArrayArgs(dwCount, pItemValues);
    std::vector<const VARIANT*> values(dwCount);
    // Both entry points build an array of value pointers, so DoWrite serves them both.
    for (uint32_t i = 0; i < dwCount; ++i) values[i] = &pItemValues[i];
    return DoWrite(dwCount, phServer, values.data(), ppErrors);
  });
}

HRESULT TGroupImpl::WriteVQT(uint32_t dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT, HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppErrors) return E_POINTER;
    *ppErrors = nullptr;
    CheckArrayArgs(dwCount, pItemVQT);
    std::vector<const VARIANT*> values(dwCount);
    // Only the value of each OPCITEMVQT is written; its quality and timestamp are not used.
    for (uint32_t i = 0; i < dwCount; ++i) values[i] = &pItemVQT[i].vDataValue;
    return DoWrite(dwCount, phServer, values.data(), ppErrors);
  });
}

HRESULT TGroupImpl::ReadMaxAge(uint32_t dwCount, OPCHANDLE* phServer, uint32_t* pdwMaxAge, VARIANT** ppvValues,
                               uint16_t** ppwQualities, FILETIME** ppftTimeStamps, HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppvValues || !ppwQualities || !ppftTimeStamps || !ppErrors) return E_POINTER;
    *ppvValues = nullptr;
    *ppwQualities = nullptr;
    *ppftTimeStamps = nullptr;
    *ppErrors = nullptr;
    CheckArrayArgs(dwCount, phServer);
    if (!pdwMaxAge) throw EOpcError(E_INVALIDARG);
    auto* values = TaskArray<VARIANT>(dwCount);
    auto* qualities = TaskArray<uint16_t>(dwCount);
    auto* times = TaskArray<FILETIME>(dwCount);
    // One server time is taken for the whole call, so every item's age is measured from the same
    // moment.
    const FILETIME now = ServerTime();
    const HRESULT result = ForEachItem(dwCount, phServer, ppErrors, [&](uint32_t i, TGroupItemImpl* AItem) {
      if (!AItem->ServerItem().Readable()) throw EOpcError(OPC_E_BADRIGHTS);
      const TVqt vqt = AItem->GetMaxAgeVQT(pdwMaxAge[i], now);
      const HRESULT hr = AItem->ToClient(vqt, &values[i]);
      if (FAILED(hr)) {
        VariantClear(&values[i]);
        throw EOpcError(hr);
      }
      qualities[i] = vqt.Quality;
      times[i] = vqt.Time;
    });
    *ppvValues = values;
    *ppwQualities = qualities;
    *ppftTimeStamps = times;
    if (FServer) FServer->UpdateLastUpdateTime();
    return result;
  });
}

// ---- IOPCItemDeadbandMgt

HRESULT TGroupImpl::SetItemDeadband(uint32_t dwCount, OPCHANDLE* phServer, float* pPercentDeadband,
                                    HRESULT** ppErrors) {
  return ComCall(*this, [&] {
    if (!pPercentDeadband) throw EOpcError(E_INVALIDARG);
    return ForEachItem(dwCount, phServer, ppErrors, [&](uint32_t i, TGroupItemImpl* AItem) {
      CheckDeadband(pPercentDeadband[i]);
      AItem->SetPercentDeadband(pPercentDeadband[i]);
    });
  });
}

HRESULT TGroupImpl::GetItemDeadband(uint32_t dwCount, OPCHANDLE* phServer, float** ppPercentDeadband,
                                    HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppPercentDeadband) return E_POINTER;
    *ppPercentDeadband = nullptr;
    CheckArrayArgs(dwCount, phServer);
    auto* deadbands = TaskArray<float>(dwCount);
    const HRESULT result = ForEachItem(dwCount, phServer, ppErrors, [&](uint32_t i, TGroupItemImpl* AItem) {
      // An item with no deadband of its own fails with OPC_E_DEADBANDNOTSET.
      if (!AItem->PercentDeadbandSet()) throw EOpcError(OPC_E_DEADBANDNOTSET);
      deadbands[i] = AItem->PercentDeadband();
    });
    *ppPercentDeadband = deadbands;
    return result;
  });
}

HRESULT TGroupImpl::ClearItemDeadband(uint32_t dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) {
  return ComCall(*this, [&] {
    return ForEachItem(dwCount, phServer, ppErrors, [&](uint32_t, TGroupItemImpl* AItem) {
      if (!AItem->PercentDeadbandSet()) throw EOpcError(OPC_E_DEADBANDNOTSET);
      AItem->ClearPercentDeadband();
    });
  });
}

// ---- IConnectionPointContainer

HRESULT TGroupImpl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppEnum) return E_POINTER;
    *ppEnum = CreateComObject<TEnumerateCP, IEnumConnectionPoints>(FConnectionPoint.get(), 0u).Detach();
    return S_OK;
  });
}

HRESULT TGroupImpl::FindConnectionPoint(const IID& riid, IConnectionPoint** ppCP) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    if (riid != IOPCDataCallback::IID_) return CONNECT_E_NOCONNECTION;
    *ppCP = FConnectionPoint.get();
    (*ppCP)->AddRef();
    return S_OK;
  });
}

// ---- IOPCAsyncIO2 and IOPCAsyncIO3

void TGroupImpl::CheckAsync() const {
  CheckDeleted();
  // Asynchronous calls need an advised sink to reply to, so without one they fail with
  // CONNECT_E_NOCONNECTION.
  if (!DA2Connected()) throw EOpcError(CONNECT_E_NOCONNECTION);
}

void TGroupImpl::RemoveTask(const TAsyncTask* ATask) {
  FTaskList.erase(std::remove_if(FTaskList.begin(), FTaskList.end(),
                                 [&](const std::shared_ptr<TAsyncTask>& t) { return t.get() == ATask; }),
                  FTaskList.end());
}

void TGroupImpl::PostTask(std::shared_ptr<TAsyncTask> ATask) {
  // The list lets Cancel2 find the task. The posted closure owns its own reference, so the task
  // outlives its removal from the list.
  FTaskList.push_back(ATask);
  // The task holds no reference to the group: a group that goes marks its tasks deleted.
  OpcLoop().Post([task = std::move(ATask)] { task->DoProcess(); });
}

void TGroupImpl::PurgeFinishedWrites() {
  // Destroying a finished write joins its thread. This runs only at the start of each asynchronous
  // write, so finished writes stay in the list until then.
  FAsynchTasks.erase(std::remove_if(FAsynchTasks.begin(), FAsynchTasks.end(),
                                    [](const std::unique_ptr<TDAWriteAsynchTask>& w) { return w->Done(); }),
                     FAsynchTasks.end());
}

HRESULT TGroupImpl::Read(uint32_t dwCount, OPCHANDLE* phServer, uint32_t dwTransactionID, uint32_t* pdwCancelID,
                         HRESULT** ppErrors) {
  // Passing no max ages makes the task read from the device.
  return ReadMaxAge(dwCount, phServer, nullptr, dwTransactionID, pdwCancelID, ppErrors);
}

HRESULT TGroupImpl::ReadMaxAge(uint32_t dwCount, OPCHANDLE* phServer, uint32_t* pdwMaxAge, uint32_t dwTransactionID,
                               uint32_t* pdwCancelID, HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppErrors || !pdwCancelID) return E_POINTER;
    *ppErrors = nullptr;
    CheckAsync();
    CheckArrayArgs(dwCount, phServer);
    // Without that server option there is no errors array, and the client gets null even when an
    // element fails.
    HRESULT* errors = GetItemServer().AlwaysAllocateErrorArrays() ? TaskArray<HRESULT>(dwCount) : nullptr;
    HRESULT result = S_OK;
    // The task constructor fills the errors and the result. A task with no known item is still
    // posted, but it is blocked from processing.
    auto task = std::make_shared<TAsyncReadTask>(*this, dwTransactionID, dwCount, phServer, pdwMaxAge, errors, result);
    *pdwCancelID = task->CancelID;
    PostTask(std::move(task));
    *ppErrors = errors;
    return result;
  });
}

HRESULT TGroupImpl::AsyncWrite(uint32_t ACount, OPCHANDLE* AHandles, const VARIANT* const* AValues,
                               uint32_t ATransactionID, uint32_t* ACancelID, HRESULT** AErrors) {
  PurgeFinishedWrites();
  CheckAsync();
  CheckArrayArgs(ACount, AHandles);
  // This is not wrapped in ComCall itself; both callers wrap it.
  HRESULT* errors = GetItemServer().AlwaysAllocateErrorArrays() ? TaskArray<HRESULT>(ACount) : nullptr;
  try {
    auto write = std::make_unique<TDAWriteAsynchTask>(FhClientGroup, ATransactionID);
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < ACount; ++i) {
      try {
        TGroupItemImpl* item = FindItem(AHandles[i]);
        Value value = item->ServerItem().CheckItemOnWrite(*AValues[i]);
        // Only elements that pass the lookup and the write check reach the task. For example, with
        // 3 handles and 1 unknown, the write thread gets 2 values and the call returns S_FALSE.
        write->AddValue(item->ServerItem().ItemHandle(), item->hClient(), std::move(value));
      } catch (const EOpcError& e) {
        if (errors) errors[i] = e.ErrorCode();
        result = S_FALSE;
      }
    }
    if (write->Count() > 0) {
      IStream* stream = nullptr;
      const HRESULT marshalled =
          CoMarshalInterThreadInterfaceInStream(IOPCDataCallback::IID_, FDataCallback.Get(), &stream);
      if (FAILED(marshalled)) throw EOpcError(marshalled);
      *ACancelID = write->CancelID();
      write->Start(stream);
      FAsynchTasks.push_back(std::move(write));
    } else {
      *ACancelID = 0;
    }
    *AErrors = errors;
    return result;
  } catch (...) {
    // On any exception the errors array is freed and the exception is passed on for ComCall to
    // translate.
    CoTaskMemFree(errors);
    *ACancelID = 0;
    throw;
  }
}

HRESULT TGroupImpl::Write(uint32_t dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, uint32_t dwTransactionID,
                          uint32_t* pdwCancelID, HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppErrors || !pdwCancelID) return E_POINTER;
    *ppErrors = nullptr;
    *pdwCancelID = 0;
    CheckArrayArgs(dwCount, pItemValues);
    std::vector<const VARIANT*> values(dwCount);
    for (uint32_t i = 0; i < dwCount; ++i) values[i] = &pItemValues[i];
    return AsyncWrite(dwCount, phServer, values.data(), dwTransactionID, pdwCancelID, ppErrors);
  });
}

HRESULT TGroupImpl::WriteVQT(uint32_t dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT, uint32_t dwTransactionID,
                             uint32_t* pdwCancelID, HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppErrors || !pdwCancelID) return E_POINTER;
    *ppErrors = nullptr;
    *pdwCancelID = 0;
    CheckArrayArgs(dwCount, pItemVQT);
    std::vector<const VARIANT*> values(dwCount);
    for (uint32_t i = 0; i < dwCount; ++i) values[i] = &pItemVQT[i].vDataValue;
    return AsyncWrite(dwCount, phServer, values.data(), dwTransactionID, pdwCancelID, ppErrors);
  });
}

HRESULT TGroupImpl::Refresh2(OPCDATASOURCE dwSource, uint32_t dwTransactionID, uint32_t* pdwCancelID) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!pdwCancelID) return E_POINTER;
    *pdwCancelID = 0;
    CheckAsync();
    if (dwSource != OPC_DS_CACHE && dwSource != OPC_DS_DEVICE) return E_INVALIDARG;
    // An inactive group cannot be refreshed. The task constructor also raises E_FAIL when no item
    // is active.
    if (!FActive) return E_FAIL;
    auto task = std::make_shared<TRefreshTask>(*this, dwTransactionID, dwSource, false, 0);
    *pdwCancelID = task->CancelID;
    PostTask(std::move(task));
    return S_OK;
  });
}

HRESULT TGroupImpl::RefreshMaxAge(uint32_t dwMaxAge, uint32_t dwTransactionID, uint32_t* pdwCancelID) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!pdwCancelID) return E_POINTER;
    *pdwCancelID = 0;
    CheckAsync();
    if (!FActive) return E_FAIL;
    auto task = std::make_shared<TRefreshTask>(*this, dwTransactionID, OPC_DS_CACHE, true, dwMaxAge);
    *pdwCancelID = task->CancelID;
    PostTask(std::move(task));
    return S_OK;
  });
}

HRESULT TGroupImpl::Cancel2(uint32_t dwCancelID) {
  return ComCall(*this, [&]() -> HRESULT {
    CheckDeleted();
    // Writes are searched first. A write already sent to the devices is not stopped, and its
    // completion becomes OnCancelComplete.
    for (auto& write : FAsynchTasks) {
      if (write->CancelID() != dwCancelID) continue;
      write->Cancel();
      return S_OK;
    }
    // Only tasks still queued can be cancelled; a task that has run has left the list, and its ID
    // gets E_FAIL.
    for (auto it = FTaskList.begin(); it != FTaskList.end(); ++it) {
      if ((*it)->CancelID != dwCancelID) continue;
      std::shared_ptr<TAsyncTask> task = *it;
      // The posted closure still holds the task, but it sees Deleted and does nothing.
      FTaskList.erase(it);
      task->Deleted = true;
      task->Canceled = true;
      // The client waits for an answer to every request: the cancel is confirmed.
      if (DA2Connected() && FServer)
        FServer->CallbackThread().Invoke(
            std::make_unique<TAsyncCallbackOnCancelComplete>(FDataCallbackCookie, task->TransactionID, FhClientGroup));
      return S_OK;
    }
    return E_FAIL;
  });
}

HRESULT TGroupImpl::SetEnable(BOOL bEnable) {
  return ComCall(*this, [&]() -> HRESULT {
    CheckAsync();
    FDataChangeEnable = bEnable != 0;
    // Each enable of an active group, even a repeated one, queues a device refresh.
    if (FDataChangeEnable && FActive) RefreshFromDevice();
    return S_OK;
  });
}

HRESULT TGroupImpl::GetEnable(BOOL* pbEnable) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!pbEnable) return E_POINTER;
    // Even reading the flag needs an advised sink, so without one it fails with
    // CONNECT_E_NOCONNECTION.
    CheckAsync();
    *pbEnable = FDataChangeEnable ? 1 : 0;
    return S_OK;
  });
}

}  // namespace zorvu
