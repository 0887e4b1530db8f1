#pragma once
// The OPC DA group: the items a client reads, writes and subscribes to, its update timer
// on the server's loop, data changes pushed through the client's callback thread, the
// group's state, deadband and keep-alive. Every value comes from the item server; reads
// never poll a device, writes go to the item server's SetItemsValues.
#include <memory>
#include <string>
#include <vector>

#include "platform/com/MainLoop.h"
#include "servers/opcda/AsyncTasks.h"
#include "servers/opcda/ConnectionPoints.h"
#include "servers/opcda/ServerItems.h"

namespace zorvu {

class TServerImpl;

class TGroupImpl : public TComImpl<IOPCItemDeadbandMgt, IOPCAsyncIO3, IOPCSyncIO2, IOPCGroupStateMgt2,
                                   IConnectionPointContainer, IOPCItemMgt> {
 public:
  // Raises EOpcError: E_INVALIDARG for a deadband outside 0..100.
  TGroupImpl(TServerImpl& AServer, const std::string& AName, bool AActive, uint32_t ARequestedUpdateRate,
             OPCHANDLE AhClientGroup, int32_t ATimeBias, float APercentDeadband, uint32_t ALCID);
  ~TGroupImpl() override;

  // After it joined the server's list: active state, timer, the item server told.
  void Start(bool AActive, uint32_t ARequestedUpdateRate);

  // IOPCItemMgt
  HRESULT AddItems(uint32_t dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults, HRESULT** ppErrors) override;
  HRESULT ValidateItems(uint32_t dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate, OPCITEMRESULT** ppValidationResults,
                        HRESULT** ppErrors) override;
  HRESULT RemoveItems(uint32_t dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) override;
  HRESULT SetActiveState(uint32_t dwCount, OPCHANDLE* phServer, BOOL bActive, HRESULT** ppErrors) override;
  HRESULT SetClientHandles(uint32_t dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient, HRESULT** ppErrors) override;
  HRESULT SetDatatypes(uint32_t dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                       HRESULT** ppErrors) override;
  HRESULT CreateEnumerator(const IID& riid, IUnknown** ppUnk) override;
  // IOPCGroupStateMgt(2)
  HRESULT GetState(uint32_t* pUpdateRate, BOOL* pActive, LPWSTR* ppName, int32_t* pTimeBias, float* pPercentDeadband,
                   uint32_t* pLCID, OPCHANDLE* phClientGroup, OPCHANDLE* phServerGroup) override;
  HRESULT SetState(uint32_t* pRequestedUpdateRate, uint32_t* pRevisedUpdateRate, BOOL* pActive, int32_t* pTimeBias,
                   float* pPercentDeadband, uint32_t* pLCID, OPCHANDLE* phClientGroup) override;
  HRESULT SetName(LPCWSTR szName) override;
  HRESULT CloneGroup(LPCWSTR szName, const IID& riid, IUnknown** ppUnk) override;
  HRESULT SetKeepAlive(uint32_t dwKeepAliveTime, uint32_t* pdwRevisedKeepAliveTime) override;
  HRESULT GetKeepAlive(uint32_t* pdwKeepAliveTime) override;
  // IOPCSyncIO(2)
  HRESULT Read(OPCDATASOURCE dwSource, uint32_t dwCount, OPCHANDLE* phServer, OPCITEMSTATE** ppItemValues,
               HRESULT** ppErrors) override;
  HRESULT Write(uint32_t dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, HRESULT** ppErrors) override;
  HRESULT ReadMaxAge(uint32_t dwCount, OPCHANDLE* phServer, uint32_t* pdwMaxAge, VARIANT** ppvValues,
                     uint16_t** ppwQualities, FILETIME** ppftTimeStamps, HRESULT** ppErrors) override;
  HRESULT WriteVQT(uint32_t dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT, HRESULT** ppErrors) override;
  // IOPCAsyncIO2 and IOPCAsyncIO3
  HRESULT Read(uint32_t dwCount, OPCHANDLE* phServer, uint32_t dwTransactionID, uint32_t* pdwCancelID,
               HRESULT** ppErrors) override;
  HRESULT Write(uint32_t dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, uint32_t dwTransactionID,
                uint32_t* pdwCancelID, HRESULT** ppErrors) override;
  HRESULT Refresh2(OPCDATASOURCE dwSource, uint32_t dwTransactionID, uint32_t* pdwCancelID) override;
  HRESULT Cancel2(uint32_t dwCancelID) override;
  HRESULT SetEnable(BOOL bEnable) override;
  HRESULT GetEnable(BOOL* pbEnable) override;
  HRESULT ReadMaxAge(uint32_t dwCount, OPCHANDLE* phServer, uint32_t* pdwMaxAge, uint32_t dwTransactionID,
                     uint32_t* pdwCancelID, HRESULT** ppErrors) override;
  HRESULT WriteVQT(uint32_t dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT, uint32_t dwTransactionID,
                   uint32_t* pdwCancelID, HRESULT** ppErrors) override;
  HRESULT RefreshMaxAge(uint32_t dwMaxAge, uint32_t dwTransactionID, uint32_t* pdwCancelID) override;
  // IOPCItemDeadbandMgt
  HRESULT SetItemDeadband(uint32_t dwCount, OPCHANDLE* phServer, float* pPercentDeadband, HRESULT** ppErrors) override;
  HRESULT GetItemDeadband(uint32_t dwCount, OPCHANDLE* phServer, float** ppPercentDeadband,
                          HRESULT** ppErrors) override;
  HRESULT ClearItemDeadband(uint32_t dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) override;
  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  HRESULT FindConnectionPoint(const IID& riid, IConnectionPoint** ppCP) override;

  const std::string& Name() const { return FName; }
  OPCHANDLE ServerHandle() const { return FhServer; }
  OPCHANDLE ClientGroupHandle() const { return FhClientGroup; }
  bool Deleted() const { return FDeleted; }
  void MarkDeleted() { FDeleted = true; }
  bool IsActive() const { return FActive; }
  uint32_t UpdateRate() const { return FUpdateRate; }
  float PercentDeadband() const { return FPercentDeadband; }
  bool IsPublicGroup() const { return false; }
  bool MatchesScope(uint32_t AScope) const;
  // The server object is gone: the group lives on for the client's references only.
  void Detach();
  // Unadvises the sink and cuts the group off its clients.
  void Disconnect() override;

  // The update tick and the keep-alive tick (on the loop).
  void OnTimer();
  void KeepAliveTick();
  // Queues one OnDataChange for the items (source cache or device).
  void SendDataChange(OPCDATASOURCE ASource, uint32_t ATransactionID, const std::vector<TGroupItemImpl*>& AItems);
  // The same, each item by the maximum-age rule against the request's time.
  void SendDataChangeMaxAge(uint32_t AMaxAge, const FILETIME& ARequestTime, uint32_t ATransactionID,
                            const std::vector<TGroupItemImpl*>& AItems);
  // The item of a server handle; null when the group has none.
  TGroupItemImpl* FindItemOrNull(OPCHANDLE AHandle) const;
  uint32_t DataCallbackCookie() const { return FDataCallbackCookie; }
  TOpcGroupRef GroupRef() const;
  // A queued task leaves the queue (it runs, or it was cancelled).
  void RemoveTask(const TAsyncTask* ATask);
  size_t QueuedTasks() const { return FTaskList.size(); }
  size_t WriteThreads() const { return FAsynchTasks.size(); }
  bool DA2Connected() const { return FDataCallbackCookie != NO_COOKIE; }
  size_t ItemCount() const { return FItemList.size(); }
  TGroupItemImpl* Item(size_t AIndex) const { return FItemList.at(AIndex).get(); }
  TServerImpl* Server() const { return FServer; }

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override;

 private:
  static constexpr uint32_t NO_COOKIE = 0xFFFFFFFFu;

  TGroupItemImpl* FindItem(OPCHANDLE AHandle) const;  // OPC_E_INVALIDHANDLE
  void CheckDeleted() const;
  void SetActive(bool AActive);
  void SetUpdateRate(uint32_t ARequestedRate);
  void UpdateTimer();
  void OnConnect(IUnknown* ASink, bool AConnecting);
  void RefreshFromDevice();
  void StartKeepAlive();
  void SendChange(OPCDATASOURCE ASource, const uint32_t* AMaxAge, const FILETIME& ARequestTime,
                  uint32_t ATransactionID, const std::vector<TGroupItemImpl*>& AItems);
  // The checks the asynchronous calls share: not deleted, a sink advised.
  void CheckAsync() const;
  void PostTask(std::shared_ptr<TAsyncTask> ATask);
  HRESULT AsyncWrite(uint32_t ACount, OPCHANDLE* AHandles, const VARIANT* const* AValues, uint32_t ATransactionID,
                     uint32_t* ACancelID, HRESULT** AErrors);
  void PurgeFinishedWrites();
  // Runs ABody for each handle, one error per item.
  template <class F>
  HRESULT ForEachItem(uint32_t ACount, OPCHANDLE* AHandles, HRESULT** AErrors, F&& ABody);
  HRESULT DoWrite(uint32_t ACount, OPCHANDLE* AHandles, const VARIANT* const* AValues, HRESULT** AErrors);

  TServerImpl* FServer;
  std::string FName;
  bool FActive = false;
  uint32_t FUpdateRate = 0;
  OPCHANDLE FhClientGroup;
  uint32_t FLCID;
  int32_t FTimeBias;
  float FPercentDeadband = 0;  // written under the reference lock (the updating thread reads it)
  bool FDataChangeEnable = true;
  bool FDeleted = false;
  bool FNotified = false;
  OPCHANDLE FhServer;
  uint32_t FDataCallbackCookie = NO_COOKIE;
  ComPtr<IOPCDataCallback> FDataCallback;
  std::unique_ptr<TConnectionPoint> FConnectionPoint;
  std::vector<std::unique_ptr<TGroupItemImpl>> FItemList;
  std::vector<std::shared_ptr<TAsyncTask>> FTaskList;
  std::vector<std::unique_ptr<TDAWriteAsynchTask>> FAsynchTasks;
  TTimerOwner FTimer;
  TTimerOwner FKeepAliveTimer;
  uint32_t FKeepAlive = 0;
};

}  // namespace zorvu
