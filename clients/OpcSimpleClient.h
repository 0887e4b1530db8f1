#pragma once
// An OPC DA client component over our COM layer: TOpcSimpleClient connects to one OPC DA
// server, holds its groups (TOpcGroup) with their items, reads and writes them
// synchronously or asynchronously, receives data changes and write completions through
// TDa2Sink and the server's shutdown request through TShutdownSink, and reads the status.
//
// The component does not lock its own state: its owner uses it from one thread. The sinks
// run on the server's threads: a data change writes only an item's cached value (under
// the group's small lock), and a shutdown request is only recorded; the owner disconnects
// on its own thread when it sees it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/OpcServerList.h"
#include "foundation/Value.h"
#include "platform/com/ComObject.h"
#include "servers/opc/OpcErrors.h"
#include "servers/opcda/OpcDaIdl.h"

namespace zorvu {

class IMainLoop;
class TBrowseManager;
class TOpcSimpleClient;
class TOpcGroup;
class TDa2Sink;
class TShutdownSink;

enum TUpdateType { umNone, umSync, umASync };
enum TEuType { euNone, euAnalog, euEnumerated };

struct TItemInfo {
  HRESULT LastResult = S_OK;
  std::string AccessPath;
  std::string ItemID;
  bool Active = false;
  uint32_t hClient = 0;
  uint32_t hServer = 0;
  TAccessRights AccessRights = 0;
  TEuType EUType = euNone;
  uint16_t CanonicalDataType = 0;
  Value CachedValue;
  int64_t Timestamp = 0;  // Unix ms, UTC
  uint16_t Quality = 0;
};

struct TUpdateInfo {
  int Index;
  Value NewValue;
};

struct TItemProperty {
  uint32_t ID = 0;
  std::string Desc;
  int Datatype = 0;
  Value PropValue;
  HRESULT Error = S_OK;
};
using TItemProperties = std::vector<TItemProperty>;

struct TServerStatus {
  TDateTime StartTime = 0;
  TDateTime CurrentTime = 0;
  TDateTime LastUpdateTime = 0;
  uint32_t ServerState = 0;
  uint32_t GroupCount = 0;
  uint32_t BandWidth = 0;
  uint16_t MajorVersion = 0;
  uint16_t MinorVersion = 0;
  uint16_t BuildNumber = 0;
  uint16_t Reserved = 0;
  std::string VendorInfo;
};

using TDataChangeEvent =
    std::function<void(TOpcGroup* ASender, int AItemIndex, const Value& ANewValue, uint16_t ANewQuality,
                       int64_t ANewTimestamp)>;
using TMultiWriteCompleteEvent = std::function<void(TOpcGroup* ASender, uint32_t ATransid, uint32_t ACount,
                                                    const OPCHANDLE* AClientItems, const HRESULT* AErrors)>;

class TOpcGroup {
 public:
  explicit TOpcGroup(TOpcSimpleClient* AClient);
  ~TOpcGroup();
  TOpcGroup(const TOpcGroup&) = delete;
  TOpcGroup& operator=(const TOpcGroup&) = delete;

  void Assign(const TOpcGroup& ASource);
  void Connect();
  void Disconnect();
  bool IsConnected() const { return static_cast<bool>(FOpcGroup); }

  const std::string& Name() const { return FName; }
  void SetName(const std::string& AName);
  const std::string& ServerAssignedName() const { return FServerAssignedName; }
  const std::vector<std::string>& Items() const { return FItems; }
  // Refused while connected; a repeated id raises and changes nothing.
  void SetItems(const std::vector<std::string>& AItems);
  int ItemCount() const { return static_cast<int>(FItems.size()); }
  uint32_t UpdateRate() const { return FUpdateRate; }
  void SetUpdateRate(uint32_t AValue);
  float PercentDeadband() const { return FPercentDeadband; }
  void SetPercentDeadband(float AValue);
  bool Active() const { return FActive; }
  void SetActive(bool AValue);
  bool UseSyncOnly() const { return FUseSyncOnly; }
  void SetUseSyncOnly(bool AValue) { FUseSyncOnly = AValue; }
  bool SortedItemList() const { return FSorted; }
  void SetSortedItemList(bool AValue) { FSorted = AValue; }
  const std::string& AccessPath() const { return FAccessPath; }
  void SetAccessPath(const std::string& AValue);
  TOpcDataAccessType DataAccessType() const;
  uint32_t LastTransID() const { return FTransIDCounter; }
  // The id the next asynchronous write will carry.
  uint32_t NextTransID() const { return FTransIDCounter + 1; }
  uint32_t LastCancelID() const { return FCancelID; }
  int64_t UpdateTimestamp() const { return FUpdateTimestamp; }
  void SetUpdateTimestamp(int64_t AValue) { FUpdateTimestamp = AValue; }
  OPCHANDLE ClientHandle() const { return FClientHandle; }
  OPCHANDLE ServerHandle() const { return FServerHandle; }
  int32_t TimeBias() const { return FTimebias; }

  void BeginUpdate();
  void AsyncBeginUpdate();
  void EndUpdate() { FlushUpdates(); }
  void AsyncEndUpdate() { FlushUpdates(); }
  void SyncWriteItem(int AIndex, const Value& AValue) { WriteItem(AIndex, AValue, false); }
  void ASyncWriteItem(int AIndex, const Value& AValue) { WriteItem(AIndex, AValue, true); }
  Value SyncReadItem(int AIndex);
  Value GetItemValue(int AIndex);
  uint16_t GetItemQuality(int AIndex) const;
  int64_t GetItemTimestamp(int AIndex) const;
  HRESULT GetItemLastResult(int AIndex) const;
  TAccessRights GetItemAccessRights(int AIndex) const;
  uint16_t GetItemCanonicalDataType(int AIndex) const;
  std::string GetItemAccessPath(int AIndex) const;
  std::string GetItemID(int AIndex) const;
  bool GetItemActive(int AIndex) const;
  void SetItemActive(int AIndex, bool AActive);
  void ItemCheckAccessRights(int AIndex, TAccessRights ARights) const;
  void Refresh();
  bool ItemAnalogRange(int AIndex, double& ALow, double& AHigh) const;

  TDataChangeEvent OnDataChange;
  TMultiWriteCompleteEvent OnMultiWriteComplete;

  // From the data-change sink (a server thread).
  void DataChanged(uint32_t ACount, const OPCHANDLE* AHandles, const VARIANT* AValues, const uint16_t* AQualities,
                   const FILETIME* ATimes);
  TOpcSimpleClient* Client() const;

 private:
  friend class TOpcSimpleClient;
  void ConnectToServer();
  void DisconnectFromServer();
  void WriteItem(int AIndex, const Value& AValue, bool AAsync);
  void FlushUpdates();
  const TItemInfo& Info(int AIndex) const;
  TItemInfo& Info(int AIndex);
  void CheckConnected() const;
  void SetState();

  TOpcSimpleClient* FClient;
  std::string FName;
  std::string FServerAssignedName;
  std::vector<std::string> FItems;
  std::vector<TItemInfo> FItemInfo;
  mutable std::mutex FInfoLock;  // the cached values, written by data changes
  uint32_t FUpdateRate = 1000;
  int64_t FUpdateTimestamp = 0;
  bool FActive = true;
  float FPercentDeadband = 0;
  int32_t FTimebias = 0;
  OPCHANDLE FServerHandle = 0;
  OPCHANDLE FClientHandle;
  ComPtr<IUnknown> FOpcGroup;
  TOpcDataAccessType FDataAccessType = opcDA1;
  uint32_t FDa2Cookie = 0;
  ComPtr<IConnectionPoint> FDa2Point;
  ComPtr<TDa2Sink> FDa2Sink;
  uint32_t FTransIDCounter = 0;
  uint32_t FCancelID = 0;
  bool FUseSyncOnly = false;
  bool FSorted = false;
  std::string FAccessPath;
  std::vector<TUpdateInfo> FUpdateList;
  TUpdateType FUpdating = umNone;
};

class TOpcSimpleClient {
 public:
  TOpcSimpleClient();
  virtual ~TOpcSimpleClient();
  TOpcSimpleClient(const TOpcSimpleClient&) = delete;
  TOpcSimpleClient& operator=(const TOpcSimpleClient&) = delete;

  void Connect();
  void Disconnect();
  bool Active() const { return static_cast<bool>(FOpcServer); }
  void SetActive(bool AValue);
  void ConnectGroups();
  void DisconnectGroups();

  const std::string& HostName() const { return FHostName; }
  void SetHostName(const std::string& AValue);
  const std::string& ProgID() const { return FProgID; }
  void SetProgID(const std::string& AValue);
  const std::string& ServerDesc() const { return FServerDesc; }
  const std::string& ClientName() const { return FClientName; }
  void SetClientName(const std::string& AValue) { FClientName = AValue; }
  bool SortedItemLists() const { return FSortedItemLists; }
  void SetSortedItemLists(bool AValue);
  // The loop of the single apartment, for servers whose objects live there.
  void SetApartmentLoop(IMainLoop* ALoop) { FLoop = ALoop; }

  // Groups.
  TOpcGroup* AddGroup();
  int GroupCount() const { return static_cast<int>(FGroups.size()); }
  TOpcGroup* Group(int AIndex) const { return FGroups.at(static_cast<size_t>(AIndex)).get(); }
  void ClearGroups();

  TServerStatus GetServerStatus();
  void GetItemProperties(const std::string& AItemID, TItemProperties& AProperties);
  void UpdateProperties(const std::string& AItemID, TItemProperties& AProperties);
  // The address-space walk.
  virtual void BrowseItems(TBrowseManager& AManager, void* AParent, bool AFull, const std::string& APosition);
  bool SupportsBrowsing() const;
  void GetAllItems(std::vector<std::string>& AList);
  bool ShutdownConnected() const { return FShutdownCookie != 0; }
  // A shutdown the server asked for since the last connect, and its reason.
  bool ShutdownRequested() const { return FShutdownRequested.load(std::memory_order_acquire); }
  std::string ShutdownReason() const;
  std::function<void(const std::string& AReason)> OnServerShutdown;

  void OpcCheck(HRESULT ACode, const std::string& AInfo = {}) const;
  std::string GetErrorString(HRESULT ACode) const;
  IUnknown* OpcServer() const { return FOpcServer.Get(); }
  // The interface I of the server object; raises "Operation requires active server".
  template <class I>
  ComPtr<I> ServerAs() const {
    if (!FOpcServer) throw EOpcClient("Operation requires active server");
    return FOpcServer.template As<I>();
  }

  // From the shutdown sink (a server thread): recorded only.
  void ShutdownRequest(const std::string& AReason);

 private:
  friend class TOpcGroup;
  ComPtr<IUnknown> Wrap(ComPtr<IUnknown> AObject) const;
  void BrowseSingleBranch(TBrowseManager& AManager, IOPCBrowseServerAddressSpace* ABrowser,
                          const std::string& AParentIdItem, void* AParent, bool AFull);

  std::vector<std::unique_ptr<TOpcGroup>> FGroups;
  ComPtr<IUnknown> FOpcServer;
  std::string FHostName;
  std::string FProgID;
  std::string FServerDesc;
  bool FActive = false;
  uint32_t FShutdownCookie = 0;
  ComPtr<IConnectionPoint> FShutdownPoint;
  ComPtr<TShutdownSink> FShutdownSink;
  std::atomic<bool> FShutdownRequested{false};
  mutable std::mutex FShutdownLock;
  std::string FShutdownReason;
  bool FSortedItemLists = false;
  std::string FClientName;
  IMainLoop* FLoop = nullptr;
};

// The sinks, given to the server; each forgets its owner when the owner lets it go, so a
// late call reaches nothing.
class TDa2Sink : public TComImpl<IOPCDataCallback> {
 public:
  explicit TDa2Sink(TOpcGroup* AGroup) : FGroup(AGroup) {}
  void Detach();
  HRESULT OnDataChange(uint32_t dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality, HRESULT hrMastererror,
                       uint32_t dwCount, OPCHANDLE* phClientItems, VARIANT* pvValues, uint16_t* pwQualities,
                       FILETIME* pftTimeStamps, HRESULT* pErrors) override;
  HRESULT OnReadComplete(uint32_t, OPCHANDLE, HRESULT, HRESULT, uint32_t, OPCHANDLE*, VARIANT*, uint16_t*,
                         FILETIME*, HRESULT*) override {
    return S_OK;
  }
  HRESULT OnWriteComplete(uint32_t dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr, uint32_t dwCount,
                          OPCHANDLE* pClienthandles, HRESULT* pErrors) override;
  HRESULT OnCancelComplete(uint32_t, OPCHANDLE) override { return S_OK; }

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override;

 private:
  std::mutex FLock;  // held while a call uses the group
  TOpcGroup* FGroup;
};

class TShutdownSink : public TComImpl<IOPCShutdown> {
 public:
  explicit TShutdownSink(TOpcSimpleClient* AClient) : FClient(AClient) {}
  void Detach();
  HRESULT ShutdownRequest(LPCWSTR szReason) override;

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override;

 private:
  std::mutex FLock;
  TOpcSimpleClient* FClient;
};

// Unix ms (UTC) of a FILETIME; 0 for none.
int64_t FileTimeToUnixMs(const FILETIME& AFileTime);

}  // namespace zorvu
