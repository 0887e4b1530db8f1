/*
 * Declares the server object's COM surface: OPC DA server, common, browsing, item properties, item
 * IO and HDA interfaces, plus the TClientInfo side the item server calls and helpers the groups
 * use. Groups reach the object through CallbackThread, Token, CreateGroup and the name-check
 * helpers. Item server callers use ShutdownRequest, the saved browse position and ForceDisconnect.
 * The fields hold the per-client state the implementation shares among these methods: groups by
 * name, sinks, threads and the browse position.
 */
#pragma once
// The OPC DA server object: one per client instance. It creates and removes the client's
// groups, reports the server status, holds the client's name and locale and the shutdown
// connection point, and owns the client's callback thread. Everything it knows of the
// tags comes from the item server.
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "servers/opcda/CallbackThread.h"
#include "servers/opcda/ConnectionPoints.h"
#include "servers/opcda/GroupImpl.h"
#include "servers/opcda/HdaTasks.h"

namespace zorvu {

// Forward declarations; only pointers to these types are stored here.
class TItemIdList;
class TServerImpl;

// Lets another thread reach the server object on the loop while it exists.
struct TServerToken {
  // Stored by Initialize, cleared first by the destructor and loaded on the loop by ClientRef's
  // disconnect callback; held through a shared_ptr so it outlives the server.
  std::atomic<TServerImpl*> Server{nullptr};
};

// TComImpl carries the eleven COM interfaces, and TClientInfo is the view the item server keeps of
// this client.
class TServerImpl : public TComImpl<IOPCHDA_AsyncRead, IOPCHDA_SyncUpdate, IOPCHDA_SyncRead, IOPCHDA_Server,
                                    IOPCItemIO, IOPCBrowse, IOPCItemProperties, IConnectionPointContainer,
                                    IOPCBrowseServerAddressSpace, IOPCCommon, IOPCServer>,
                    public TClientInfo {
 public:
  // Construction does no setup; until Initialize runs there is no callback thread and the state is
  // not RUNNING.
  TServerImpl() = default;
  // Leaves the item server, detaches every group and stops the threads and connection points.
  ~TServerImpl() override;
  // Raises EOpcServer "OPCSERV: No item server" when there is none.
  void Initialize() override;

  // IOPCServer
  HRESULT AddGroup(LPCWSTR szName, BOOL bActive, uint32_t dwRequestedUpdateRate, OPCHANDLE hClientGroup,
                   int32_t* pTimeBias, float* pPercentDeadband, uint32_t dwLCID, OPCHANDLE* phServerGroup,
                   uint32_t* pRevisedUpdateRate, const IID& riid, IUnknown** ppUnk) override;
  // This overload takes the locale explicitly; the two-argument IOPCCommon form below passes
  // FLCID.
  HRESULT GetErrorString(HRESULT dwError, uint32_t dwLocale, LPWSTR* ppString) override;
  HRESULT GetGroupByName(LPCWSTR szName, const IID& riid, IUnknown** ppUnk) override;
  // The returned structure is CoTaskMemAlloc memory for the caller to free.
  HRESULT GetStatus(OPCSERVERSTATUS** ppServerStatus) override;
  // Detaches a group the client still holds so it no longer reaches this object.
  HRESULT RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) override;
  // The scope filter is applied by each group's MatchesScope.
  HRESULT CreateGroupEnumerator(OPCENUMSCOPE dwScope, const IID& riid, IUnknown** ppUnk) override;
  // IOPCCommon
  HRESULT SetLocaleID(uint32_t dwLcid) override;
  HRESULT GetLocaleID(uint32_t* pdwLcid) override;
  // Reports three entries, LOCALE_RUSSIAN twice.
  HRESULT QueryAvailableLocaleIDs(uint32_t* pdwCount, uint32_t** pdwLcid) override;
  HRESULT GetErrorString(HRESULT dwError, LPWSTR* ppString) override;
  HRESULT SetClientName(LPCWSTR szName) override;
  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  // Hands out the shutdown or HDA connection point with a reference added.
  HRESULT FindConnectionPoint(const IID& riid, IConnectionPoint** ppCP) override;

  // IOPCBrowseServerAddressSpace
  HRESULT QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) override;
  // The browse state lives in FBrowsePos, which SaveBrowsePosition and RestoreBrowsePosition turn
  // into a path and back.
  HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) override;
  HRESULT BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria, VARTYPE vtDataTypeFilter,
                           uint32_t dwAccessRightsFilter, IEnumString** ppIEnumString) override;
  HRESULT GetItemID(LPCWSTR szItemDataID, LPWSTR* szItemID) override;
  HRESULT BrowseAccessPaths(LPCWSTR szItemID, IEnumString** ppIEnumString) override;
  // IOPCItemProperties
  HRESULT QueryAvailableProperties(LPCWSTR szItemID, uint32_t* pdwCount, uint32_t** ppPropertyIDs,
                                   LPWSTR** ppDescriptions, VARTYPE** ppvtDataTypes) override;
  HRESULT GetItemProperties(LPCWSTR szItemID, uint32_t dwCount, uint32_t* pdwPropertyIDs, VARIANT** ppvData,
                            HRESULT** ppErrors) override;
  HRESULT LookupItemIDs(LPCWSTR szItemID, uint32_t dwCount, uint32_t* pdwPropertyIDs, LPWSTR** ppszNewItemIDs,
                        HRESULT** ppErrors) override;
  // IOPCBrowse
  HRESULT GetProperties(uint32_t dwItemCount, LPCWSTR* pszItemIDs, BOOL bReturnPropertyValues,
                        uint32_t dwPropertyCount, uint32_t* pdwPropertyIDs,
                        OPCITEMPROPERTIES** ppItemProperties) override;
  HRESULT Browse(LPCWSTR szItemID, LPWSTR* pszContinuationPoint, uint32_t dwMaxElementsReturned,
                 OPCBROWSEFILTER dwBrowseFilter, LPCWSTR szElementNameFilter, LPCWSTR szVendorFilter,
                 BOOL bReturnAllProperties, BOOL bReturnPropertyValues, uint32_t dwPropertyCount,
                 uint32_t* pdwPropertyIDs, BOOL* pbMoreElements, uint32_t* pdwCount,
                 OPCBROWSEELEMENT** ppBrowseElements) override;
  // IOPCItemIO
  HRESULT Read(uint32_t dwCount, LPCWSTR* pszItemIDs, uint32_t* pdwMaxAge, VARIANT** ppvValues,
               uint16_t** ppwQualities, FILETIME** ppftTimeStamps, HRESULT** ppErrors) override;
  HRESULT WriteVQT(uint32_t dwCount, LPCWSTR* pszItemIDs, OPCITEMVQT* pItemVQT, HRESULT** ppErrors) override;

  // IOPCHDA_Server
  HRESULT GetItemAttributes(uint32_t* pdwCount, uint32_t** ppdwAttrID, LPWSTR** ppszAttrName, LPWSTR** ppszAttrDesc,
                            VARTYPE** ppvtAttrDataType) override;
  HRESULT GetAggregates(uint32_t* pdwCount, uint32_t** ppdwAggrID, LPWSTR** ppszAggrName,
                        LPWSTR** ppszAggrDesc) override;
  HRESULT GetHistorianStatus(OPCHDA_SERVERSTATUS* pwStatus, FILETIME** pftCurrentTime, FILETIME** pftStartTime,
                             uint16_t* pwMajorVersion, uint16_t* pwMinorVersion, uint16_t* pwBuildNumber,
                             uint32_t* pdwMaxReturnValues, LPWSTR* ppszStatusString, LPWSTR* ppszVendorInfo) override;
  HRESULT GetItemHandles(uint32_t dwCount, LPWSTR* pszItemID, OPCHANDLE* phClient, OPCHANDLE** pphServer,
                         HRESULT** ppErrors) override;
  HRESULT ReleaseItemHandles(uint32_t dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) override;
  HRESULT ValidateItemIDs(uint32_t dwCount, LPWSTR* pszItemID, HRESULT** ppErrors) override;
  HRESULT CreateBrowse(uint32_t dwCount, uint32_t* pdwAttrID, OPCHDA_OPERATORCODES* pOperator, VARIANT* vFilter,
                       IOPCHDA_Browser** pphBrowser, HRESULT** ppErrors) override;
  // IOPCHDA_SyncRead
  HRESULT ReadRaw(OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime, uint32_t dwNumValues, BOOL bBounds,
                  uint32_t dwNumItems, OPCHANDLE* phServer, OPCHDA_ITEM** ppItemValues, HRESULT** ppErrors) override;
  // Each HDA read, update and delete has a synchronous form and, further down, an asynchronous
  // form that adds a transaction ID and returns a cancel ID.
  HRESULT ReadProcessed(OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime, FILETIME ftResampleInterval,
                        uint32_t dwNumItems, OPCHANDLE* phServer, uint32_t* haAggregate, OPCHDA_ITEM** ppItemValues,
                        HRESULT** ppErrors) override;
  HRESULT ReadAtTime(uint32_t dwNumTimeStamps, FILETIME* ftTimeStamps, uint32_t dwNumItems, OPCHANDLE* phServer,
                     OPCHDA_ITEM** ppItemValues, HRESULT** ppErrors) override;
  HRESULT ReadModified(OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime, uint32_t dwNumValues, uint32_t dwNumItems,
                       OPCHANDLE* phServer, OPCHDA_MODIFIEDITEM** ppItemValues, HRESULT** ppErrors) override;
  HRESULT ReadAttribute(OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime, OPCHANDLE hServer, uint32_t dwNumAttributes,
                        uint32_t* pdwAttributeIDs, OPCHDA_ATTRIBUTE** ppAttributeValues, HRESULT** ppErrors) override;
  // IOPCHDA_SyncUpdate
  HRESULT QueryCapabilities(OPCHDA_UPDATECAPABILITIES* pCapabilities) override;
  HRESULT Insert(uint32_t dwNumItems, OPCHANDLE* phServer, FILETIME* ftTimeStamps, VARIANT* vDataValues,
                 uint32_t* pdwQualities, HRESULT** ppErrors) override;
  HRESULT Replace(uint32_t dwNumItems, OPCHANDLE* phServer, FILETIME* ftTimeStamps, VARIANT* vDataValues,
                  uint32_t* pdwQualities, HRESULT** ppErrors) override;
  HRESULT InsertReplace(uint32_t dwNumItems, OPCHANDLE* phServer, FILETIME* ftTimeStamps, VARIANT* vDataValues,
                        uint32_t* pdwQualities, HRESULT** ppErrors) override;
  HRESULT DeleteRaw(OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime, uint32_t dwNumItems, OPCHANDLE* phServer,
                    HRESULT** ppErrors) override;
  HRESULT DeleteAtTime(uint32_t dwNumItems, OPCHANDLE* phServer, FILETIME* ftTimeStamps, HRESULT** ppErrors) override;
  // IOPCHDA_AsyncRead
  HRESULT ReadRaw(uint32_t dwTransactionID, OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime, uint32_t dwNumValues,
                  BOOL bBounds, uint32_t dwNumItems, OPCHANDLE* phServer, uint32_t* pdwCancelID,
                  HRESULT** ppErrors) override;
  HRESULT AdviseRaw(uint32_t dwTransactionID, OPCHDA_TIME* htStartTime, FILETIME ftUpdateInterval, uint32_t dwNumItems,
                    OPCHANDLE* phServer, uint32_t* pdwCancelID, HRESULT** ppErrors) override;
  HRESULT ReadProcessed(uint32_t dwTransactionID, OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime,
                        FILETIME ftResampleInterval, uint32_t dwNumItems, OPCHANDLE* phServer, uint32_t* haAggregate,
                        uint32_t* pdwCancelID, HRESULT** ppErrors) override;
  HRESULT AdviseProcessed(uint32_t dwTransactionID, OPCHDA_TIME* htStartTime, FILETIME ftResampleInterval,
                          uint32_t dwNumItems, OPCHANDLE* phServer, uint32_t* haAggregate, uint32_t dwNumIntervals,
                          uint32_t* pdwCancelID, HRESULT** ppErrors) override;
  HRESULT ReadAtTime(uint32_t dwTransactionID, uint32_t dwNumTimeStamps, FILETIME* ftTimeStamps, uint32_t dwNumItems,
                     OPCHANDLE* phServer, uint32_t* pdwCancelID, HRESULT** ppErrors) override;
  HRESULT ReadModified(uint32_t dwTransactionID, OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime,
                       uint32_t dwNumValues, uint32_t dwNumItems, OPCHANDLE* phServer, uint32_t* pdwCancelID,
                       HRESULT** ppErrors) override;
  HRESULT ReadAttribute(uint32_t dwTransactionID, OPCHDA_TIME* htStartTime, OPCHDA_TIME* htEndTime, OPCHANDLE hServer,
                        uint32_t dwNumAttributes, uint32_t* dwAttributeIDs, uint32_t* pdwCancelID,
                        HRESULT** ppErrors) override;
  // Takes a cancel ID returned by one of the asynchronous HDA calls.
  HRESULT Cancel(uint32_t dwCancelID) override;

  // TClientInfo
  std::string ClientName() const override { return FClientName; }
  // True whenever a shutdown sink was connected, even if the client's call failed.
  bool ShutdownRequest(const std::string& AReason) override;
  // Returns the current position as a path and clears it.
  std::string SaveBrowsePosition() override;
  // An empty or unknown path, or a node that is not an item list, leaves no position set.
  void RestoreBrowsePosition(const std::string& APath) override;

  // True while a shutdown sink is connected.
  bool ShutdownRequestAvail() const { return static_cast<bool>(FOPCShutdown); }
  // Unadvises the sinks, removes every group and cuts the object off its client.
  void ForceDisconnect();
  // Copies the item server's current time into the value GetStatus reports as the last update
  // time.
  void UpdateLastUpdateTime();
  // The locale set through SetLocaleID.
  uint32_t LCID() const { return FLCID; }
  // The number of groups in FGroupList.
  size_t GroupCount() const { return FGroupList.size(); }

  // For the groups.
  TAsyncCallbackThread& CallbackThread() { return *FAsyncCallbackThread; }
  // Lets a group hand work to another thread without keeping this object alive.
  const std::shared_ptr<TServerToken>& Token() const { return FToken; }
  // A new group in the list (the name trimmed, an empty one generated); raises EOpcError.
  ComPtr<TGroupImpl> CreateGroup(const std::string& AName, bool AActive, uint32_t ARequestedUpdateRate,
                                 OPCHANDLE AhClientGroup, int32_t ATimeBias, float APercentDeadband,
                                 uint32_t ALCID);
  // A std::map lookup, so names compare exactly and case-sensitively.
  bool GroupNameTaken(const std::string& AName) const { return FGroupList.count(AName) != 0; }
  // Re-keys a group under a new name; an unknown old name does nothing.
  void RenameGroup(const std::string& AOld, const std::string& ANew);
  // "Group" followed by the first number no group bears.
  std::string GetUniqueGroupName() const;
  // Built anew on each call from the current name and own-client flag.
  TOpcClientRef ClientRef() const;

 protected:
  // The shared table of interfaces this class registers with TComImpl.
  const std::vector<TInterfaceEntry>& InterfaceTable() const override;
  // NoBrowsing hides IOPCBrowseServerAddressSpace.
  HRESULT QueryInterfaceHook(const IID& AIID, void** AObject) override;

 private:
  // Stores or drops the shutdown sink as a client advises or unadvises.
  void OnShutdownConnect(IUnknown* ASink, bool AConnecting);
  // Starts the HDA thread on first advise and stops it on unadvise.
  void OnHDAConnect(IUnknown* ASink, bool AConnecting);
  // Locks FDeinitCritSection; a failure is logged and rethrown.
  void StopHDAThread();
  // The browse position, set to the root when unset (the tree built on first use).
  TItemIdList& BrowsePosition();
  // One item's properties (all when ACount is 0); false when anything in it failed.
  bool BuildItemProperties(const std::string& AItemID, bool AReturnValues, uint32_t ACount, const uint32_t* AIDs,
                           OPCITEMPROPERTIES& ARecord);
  // The HDA thread for an asynchronous request: CONNECT_E_NOCONNECTION without a sink.
  THDAAsynchThread& HdaThread();
  OPCHANDLE HdaClientHandle(OPCHANDLE AServerHandle) const;
  // Erases by name only, without detaching; AddGroup uses it when the new group lacks the
  // requested interface.
  void RemoveFromList(const std::string& AName);

  std::string FClientName;
  // The same value as LOCALE_SYSTEM_DEFAULT in the implementation.
  uint32_t FLCID = 0x800;
  // The connected shutdown sink, or empty.
  ComPtr<IOPCShutdown> FOPCShutdown;
  // Zero until UpdateLastUpdateTime first runs.
  FILETIME FLastUpdateTime{};
  // Zero until Initialize sets RUNNING; the destructor announces a disconnect only when it is
  // RUNNING.
  OPCSERVERSTATE FServerState = static_cast<OPCSERVERSTATE>(0);
  // Keyed by name in sorted order, so enumeration and ForceDisconnect walk the groups in name
  // order.
  std::map<std::string, ComPtr<TGroupImpl>> FGroupList;
  // Shared so groups can keep the thread past this object; the destructor terminates it first.
  std::shared_ptr<TAsyncCallbackThread> FAsyncCallbackThread;
  // The IOPCShutdown point, created in Initialize.
  std::unique_ptr<TConnectionPoint> FConnectionPoint;
  // The HDA data callback point, created in Initialize.
  std::unique_ptr<TConnectionPoint> FHDAConnectionPoint;
  // The client's HDA sink, set when a sink is advised and cleared when it is unadvised.
  ComPtr<IOPCHDA_DataCallback> FHDA_DataCallback;
  THDAItemsList FHDAItemsList;
  // Created on the first HDA advise and destroyed under FDeinitCritSection.
  std::unique_ptr<THDAAsynchThread> FHDAAsynchThread;
  // Serialises creating and destroying FHDAAsynchThread.
  std::mutex FDeinitCritSection;
  // Created with the object, so the token exists before Initialize fills it.
  std::shared_ptr<TServerToken> FToken = std::make_shared<TServerToken>();
  // Not owned: points at a node found in the item server's namespace tree, or is null.
  TItemIdList* FBrowsePos = nullptr;
  // Set once AddClient has run, so the destructor removes only a client that was added.
  bool FJoined = false;
  bool FOwnClient = false;  // a connection of the program's own OPC client component
};

}  // namespace zorvu
