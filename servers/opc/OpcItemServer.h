#pragma once
// The item server: the one object between the OPC DA/HDA server objects and whatever holds
// the data. Every item lookup, value, write, browse listing, history read and error text
// of an OPC client goes through its virtual operations; this class gives each a neutral
// answer, the tag-model item server (BaseOpcServer.h) the real ones. One per process.
//
// The COM side (server objects and their list, groups, the browse tree, the notification
// window, class registration) comes with the OPC DA server. It meets this class through
// the operations below: the client and group notifications, ListItemIDs with a browse
// sink, and the option set.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Guid.h"
#include "foundation/TimeUtils.h"
#include "foundation/Value.h"
#include "platform/HResult.h"
#include "servers/opc/OpcErrors.h"

namespace zorvu {

// The HRESULT every OPC interface method returns for it; a code that is not a failure
// reads as E_FAIL.
class EOpcError : public std::runtime_error {
 public:
  explicit EOpcError(HRESULT ACode);
  HRESULT ErrorCode() const { return FCode; }

 private:
  HRESULT FCode;
};

// A framework failure; its text begins "OPCSERV: ".
class EOpcServer : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Option bits of GetServerOptions.
enum TOpcServerOption : uint8_t {
  soAlwaysAllocateErrorArrays = 0,
  soIncludeNullInDA1ByteCount = 1,
  soNoBrowsing = 3,
  soHierarchicalBrowsing = 4,
};
using TOpcServerOptions = uint8_t;
constexpr TOpcServerOptions OpcOption(TOpcServerOption AOption) { return static_cast<TOpcServerOptions>(1u << AOption); }

constexpr uint32_t OPC_INVALID_HANDLE = 0xFFFFFFFFu;
constexpr uint16_t VT_EMPTY = 0;

// The data side's answer to a subscribed item: value, OPC quality, update time (UTC).
using TItemCallback = std::function<void(const Value& AValue, uint32_t AQuality, const FILETIME& ATimeUtc)>;

// Where ListItemIDs puts the leaves of the browse tree.
class IItemIdSink {
 public:
  virtual ~IItemIdSink() = default;
  virtual void AddItemID(const std::string& AItemID, TAccessRights AAccessRights, uint16_t AVarType,
                         const std::string& ADescription, bool AHistory) = 0;
};

struct TOpcItemInfo {
  std::string AccessPath;
  TAccessRights AccessRights = 0;
  std::string Description;
  uint16_t DataType = VT_EMPTY;
  bool AnalogLimits = false;  // an analog engineering-unit record with both limits 0
};

// An asynchronous caller's cancel flag (an HDA task's, a write thread's), shared so that it
// outlives the call; none for a caller on the loop's thread.
using TCancelFlag = std::shared_ptr<std::atomic<bool>>;
inline bool IsCanceled(const TCancelFlag& AFlag) { return AFlag && AFlag->load(std::memory_order_acquire); }

// The OPC HDA records the history calls fill (OpcHdaIdl.h); their arrays come from the
// task allocator and are the caller's to free.
struct OPCHDA_ITEM;
struct OPCHDA_ATTRIBUTE;

// What the COM side shows of a client and a group to the notifications. ForceDisconnect
// (when set) drops the client on the server's loop, from any thread.
struct TOpcClientRef {
  std::string Name;
  // A connection of the program's own OPC client component (a device, a browse).
  bool Own = false;
  std::function<void()> ForceDisconnect;
};
struct TOpcGroupRef {
  std::string Name;
  std::function<void()> ForceDisconnect;
};

class TItemIdList;
class TServerItemList;

// A connected client's server object, as the item server sees it in its server list.
class TClientInfo {
 public:
  virtual ~TClientInfo() = default;
  virtual std::string ClientName() const = 0;
  // True when the client has a shutdown sink (also when calling it failed).
  virtual bool ShutdownRequest(const std::string& AReason) = 0;
  // The browse position as a path ("" for none), unset; and set again from a path.
  virtual std::string SaveBrowsePosition() = 0;
  virtual void RestoreBrowsePosition(const std::string& APath) = 0;
};
struct TOpcGroupItemRef {
  std::string ItemID;
};

class TOpcItemServer {
 public:
  // Raises EOpcServer "OPCSERV: Only one instance of namespace allowed" when one exists.
  TOpcItemServer();
  virtual ~TOpcItemServer();
  TOpcItemServer(const TOpcItemServer&) = delete;
  TOpcItemServer& operator=(const TOpcItemServer&) = delete;

  virtual void OnError(const std::exception& AError);
  virtual char GetItemIdDelimiter() const { return '.'; }
  virtual char GetBrowseDelimiter() const { return '.'; }
  virtual std::string GetErrorString(HRESULT ACode, uint32_t ALocaleID);
  virtual TOpcServerOptions GetServerOptions() const { return OpcOption(soAlwaysAllocateErrorArrays); }
  virtual uint32_t GetMinUpdateRate() const { return 20; }
  virtual bool SubscribeToItem(uint32_t AHandle, TItemCallback ACallback);
  virtual void UnsubscribeToItem(uint32_t AHandle);
  // Raises EOpcError OPC_E_INVALIDFILTER for a malformed mask.
  virtual bool MatchBrowseFilter(const std::string& AFilter, TAccessRights AAccessRightsFilter,
                                 uint16_t AVarTypeFilter, const std::string& AName, TAccessRights AAccessRights,
                                 uint16_t AVarType);
  virtual std::string GetProgID(int AVersion) const;
  virtual std::string GetVersionIndependentProgID() const { return "ZorvuServer"; }
  virtual uint32_t GetItemInfo(const std::string& AItemID, TOpcItemInfo& AInfo);
  virtual uint32_t GetExtendedItemInfo(const std::string& AItemID, TOpcItemInfo& AInfo);
  virtual void CheckItemID(const std::string& AItemID);
  virtual uint32_t GetItemHandle(const std::string& AItemID);
  virtual void ReleaseHandle(uint32_t AHandle);
  virtual void ListItemIDs(IItemIdSink& AList);
  // Value and quality from GetItemValue, stamped with the current server time.
  virtual Value GetItemVQT(uint32_t AHandle, uint16_t& AQuality, FILETIME& ATimestamp);
  virtual Value GetItemValue(uint32_t AHandle, uint16_t& AQuality);
  // History: AItems and AErrors have ANumItems entries; each item gets its values, qualities
  // and times in arrays of the task allocator. ACanceled: the asynchronous caller's flag
  // (none on the loop's thread); it reaches the devices' history requests.
  virtual HRESULT HDAReadRaw(TDateTime AStartTime, TDateTime AEndTime, uint32_t ANumValues, bool ABounds,
                             uint32_t ANumItems, const uint32_t* AServerHandles, OPCHDA_ITEM* AItems,
                             HRESULT* AErrors, const TCancelFlag& ACanceled);
  // ATimes (one per item, in and out): the time after which each item's new values come.
  virtual HRESULT HDAAdviseRaw(TDateTime* ATimes, uint32_t ANumItems, const uint32_t* AServerHandles,
                               OPCHDA_ITEM* AItems, HRESULT* AErrors, const TCancelFlag& ACanceled);
  virtual HRESULT HDAReadAttribute(uint32_t AServerHandle, uint32_t ANumAttributes, const uint32_t* AAttributeIDs,
                                   OPCHDA_ATTRIBUTE* AAttributes, HRESULT* AErrors);
  // Writes the items whose error slot is 0; the caller has put its own errors (with the
  // handle OPC_INVALID_HANDLE) into the others. S_FALSE when any slot is not 0. ACanceled:
  // the asynchronous writer's flag, none on the loop's thread.
  virtual HRESULT SetItemsValues(const std::vector<uint32_t>& AHandles, const std::vector<Value>& AValues,
                                 std::vector<HRESULT>& AErrors, const TCancelFlag& ACanceled) = 0;
  virtual void OnClientConnect(const TOpcClientRef& AClient);
  virtual void OnClientDisconnect(const TOpcClientRef& AClient);
  virtual void OnClientSetName(const TOpcClientRef& AClient);
  virtual void OnAddGroup(const TOpcGroupRef& AGroup);
  virtual void OnRemoveGroup(const TOpcGroupRef& AGroup);
  virtual void OnAddItem(const TOpcGroupItemRef& AItem);
  virtual void OnRemoveItem(const TOpcGroupItemRef& AItem);
  virtual void OnItemChanged(const TOpcGroupItemRef& AItem);
  virtual void OnRegister(const TGUID&) {}
  virtual void OnUnregister(const TGUID&) {}
  // AKind: 0 a data-change callback, 1 a read-complete callback. On the callback thread.
  virtual void OnCallbackError(const std::exception&, const TOpcGroupRef&, int /*AKind*/) {}
  virtual void OnShutdownError(const std::exception&, const TOpcClientRef&) {}
  virtual void GetServerTime(FILETIME& ATime) const;

  // The COM side's shared state: the server objects of the connected clients (under the
  // server-list lock, which also guards the browse tree and positions), the server items,
  // the browse tree and the vendor text.
  std::recursive_mutex& ServerListLock() { return FServerListLock; }
  void AddClient(TClientInfo* AClient);
  void RemoveClient(TClientInfo* AClient);
  int ClientCount();
  TClientInfo* ClientInfo(int AIndex);
  // Asks one client (AClientNo) or all (-1) to disconnect; how many had a shutdown sink.
  int ShutdownRequest(const std::string& AReason, int AClientNo);
  TItemIdList& RootNode();
  void InitBrowsing(TItemIdList*& ACurrentNode);
  void InvalidateNamespace(bool AKeepExisting);
  // Frees the tree; the clients' positions are kept as paths for the next rebuild.
  void ClearSpace();
  bool IgnoreDuplicatesInListItemIds() const { return FIgnoreDuplicatesInListItemIds; }
  TServerItemList& ItemList();
  // Run by a synchronous write while it waits on the loop's thread, so the loop keeps
  // serving other clients, ticks and tasks.
  void SetWaitPump(std::function<void()> APump) { FWaitPump = std::move(APump); }
  const std::function<void()>& WaitPump() const { return FWaitPump; }
  const std::string& VendorInfo() const { return FVendorInfo; }
  void SetVendorInfo(std::string AText) { FVendorInfo = std::move(AText); }

  FILETIME StartupTime() const { return FStartupTime; }
  // Option bit test: true when ABit is below 8 and set in GetServerOptions.
  bool GetByIndex(int ABit) const;
  bool AlwaysAllocateErrorArrays() const { return GetByIndex(soAlwaysAllocateErrorArrays); }
  bool IncludeNullInDA1ByteCount() const { return GetByIndex(soIncludeNullInDA1ByteCount); }
  bool NoBrowsing() const { return GetByIndex(soNoBrowsing); }
  bool HierarchicalBrowsing() const { return GetByIndex(soHierarchicalBrowsing); }

  // Splits an item ID at the item delimiter; empty pieces are kept.
  static void ParseItemId(const std::string& AItemId, std::vector<std::string>& APath);

 protected:
  // Frees the server items and the tree; a subclass calls it from its destructor, while
  // its overrides (UnsubscribeToItem) still run.
  void ReleaseComState();
  // Second construction step (C++ calls no override from a base constructor): the start-up
  // time from the most derived GetServerTime.
  void InitStartupTime();

 private:
  FILETIME FStartupTime{};
  std::recursive_mutex FServerListLock;
  std::vector<TClientInfo*> FServerList;
  std::unique_ptr<TServerItemList> FItemList;
  std::unique_ptr<TItemIdList> FRootNode;
  // Positions saved by ClearSpace, restored by the next rebuild.
  std::vector<std::pair<TClientInfo*, std::string>> FSavedPositions;
  bool FIgnoreDuplicatesInListItemIds = false;
  std::string FVendorInfo;
  std::function<void()> FWaitPump;
};

// The current item server; raises EOpcServer "OPCSERV: No item server" when none.
TOpcItemServer& GetItemServer();
bool HasItemServer();

// The file-name mask test of browse filters: "*", "?", "[set]", "[!set]", ranges,
// letters without regard to case. Raises EOpcError OPC_E_INVALIDFILTER when malformed.
bool MatchesMask(const std::string& AName, const std::string& AMask);

}  // namespace zorvu
