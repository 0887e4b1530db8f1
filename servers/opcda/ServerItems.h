#pragma once
// The shared item cache between the groups of all clients and the item server. One server
// item per item ID holds the item server's handle, the item's static information and the
// last value, and subscribes once to the item server's pushed updates; each group holds
// its own group items, which refer to the server item and keep the group's copy of the
// value, the active state and the deadband.
//
// Pushed updates arrive on the thread that updates the tag and write the caches under
// the list's reference lock; the loop reads them by copying under the same lock.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "servers/opc/OpcItemServer.h"
#include "servers/opcda/OpcDaIdl.h"

namespace zorvu {

class TGroupImpl;
class TGroupItemImpl;
class TServerItemList;

// Value, quality and timestamp of an item.
struct TVqt {
  Value Data;
  uint16_t Quality = OPC_QUALITY_GOOD;
  FILETIME Time{};
};

// Engineering-unit information of an item.
class IEUInfo {
 public:
  virtual ~IEUInfo() = default;
  virtual OPCEUTYPE EUType() const = 0;
  virtual void EUInfo(VARIANT* AResult) const = 0;
};

// Analog: a VT_ARRAY of VT_R8 [low, high].
class TAnalogEU : public IEUInfo {
 public:
  OPCEUTYPE EUType() const override { return OPC_ANALOG; }
  void EUInfo(VARIANT* AResult) const override;
  virtual void GetLimits(double& ALow, double& AHigh) const = 0;
};

class TAnalogLimits : public TAnalogEU {
 public:
  TAnalogLimits(double ALow, double AHigh) : FLow(ALow), FHigh(AHigh) {}
  void GetLimits(double& ALow, double& AHigh) const override {
    ALow = FLow;
    AHigh = FHigh;
  }

 private:
  double FLow;
  double FHigh;
};

class TServerItemRef {
 public:
  // Asks the item server for the ID; its error goes on.
  explicit TServerItemRef(const std::string& AItemID);
  virtual ~TServerItemRef();  // returns the handle
  TServerItemRef(const TServerItemRef&) = delete;
  TServerItemRef& operator=(const TServerItemRef&) = delete;

  // The server item of the ID when one exists, else a plain reference for this lookup.
  static std::shared_ptr<TServerItemRef> GetItem(const std::string& AItemID);

  const std::string& ItemID() const { return FItemID; }
  uint32_t ItemHandle() const { return FItemHandle; }
  uint32_t AccessRights() const { return FAccessRights; }
  VARTYPE CanonicalDataType() const { return FCanonicalDataType; }
  const std::shared_ptr<IEUInfo>& EUInfo() const { return FEUInfo; }
  const std::string& Description() const { return FDescription; }
  bool AnalogType() const { return FAnalogType; }
  bool Readable() const { return FAccessRights & OPC_READABLE; }
  bool Writeable() const { return FAccessRights & OPC_WRITEABLE; }

  // OPC_E_BADRIGHTS when not readable.
  TVqt GetCacheVQT() const;
  // A fresh read from the item server, kept in the cache.
  TVqt GetItemVQT();
  // The value to write in the canonical type; raises OPC_E_BADRIGHTS, OPC_E_BADTYPE or
  // the conversion's error.
  Value CheckItemOnWrite(const VARIANT& AValue) const;
  void AssignTo(OPCITEMATTRIBUTES& AAttributes) const;
  void FillItemResult(OPCITEMRESULT& AResult) const;

 protected:
  std::recursive_mutex& CacheLock() const;
  TVqt FCache;

 private:
  std::string FItemID;
  uint32_t FItemHandle = OPC_INVALID_HANDLE;
  uint32_t FAccessRights = 0;
  VARTYPE FCanonicalDataType = VT_EMPTY;
  std::shared_ptr<IEUInfo> FEUInfo;
  std::string FDescription;
  bool FAnalogType = false;
};

class TServerItem : public TServerItemRef {
 public:
  TServerItem(const std::string& AItemID, TServerItemList& AOwner) : TServerItemRef(AItemID), FOwner(AOwner) {}
  ~TServerItem() override;  // ends the subscription
  void Subscribe();
  bool Subscribed() const { return FSubscribed; }
  // A pushed update (any thread).
  void ItemCallback(const Value& AValue, uint32_t AQuality, const FILETIME& ATime);
  // Group items using it; under the reference lock.
  size_t RefCount() const;

 private:
  friend class TServerItemList;
  TServerItemList& FOwner;
  std::vector<TGroupItemImpl*> FRefList;
  bool FSubscribed = false;
};

class TServerItemList {
 public:
  TServerItemList() = default;
  ~TServerItemList();
  TServerItem* AddServerItem(TGroupItemImpl* AGroupItem, const std::string& AItemID);
  // The server item joins another group item (a cloned one).
  void AddRef(TServerItem& AItem, TGroupItemImpl* AGroupItem);
  // Frees the server item with its last group item.
  void ReleaseRef(TServerItem& AItem, TGroupItemImpl* AGroupItem);
  TServerItem* Find(const std::string& AItemID);
  size_t Count();
  std::recursive_mutex& RefLock() { return FRefListCritSect; }

 private:
  std::mutex FCritSect;
  std::recursive_mutex FRefListCritSect;
  std::map<std::string, std::unique_ptr<TServerItem>> FList;
};

class TGroupItemImpl {
 public:
  // From AddItems: raises EOpcError for a bad definition or an unknown ID.
  TGroupItemImpl(TGroupImpl& AOwner, const OPCITEMDEF& ADefinition, OPCITEMRESULT& AResult);
  // From CloneGroup: the source's client handle, requested type, server item and state.
  TGroupItemImpl(TGroupImpl& AOwner, const TGroupItemImpl& ASource);
  ~TGroupItemImpl();
  TGroupItemImpl(const TGroupItemImpl&) = delete;
  TGroupItemImpl& operator=(const TGroupItemImpl&) = delete;

  OPCHANDLE hServer() const { return FhServer; }
  OPCHANDLE hClient() const { return FhClient; }
  void SethClient(OPCHANDLE AHandle) { FhClient = AHandle; }
  bool Active() const { return FActive; }
  VARTYPE RequestedDataType() const { return FRequestedDataType; }
  void SetRequestedDataType(VARTYPE AType);
  TServerItem& ServerItem() const { return *FServerItem; }
  TGroupImpl& Group() const { return FOwner; }

  float PercentDeadband() const { return FPercentDeadband; }
  bool PercentDeadbandSet() const { return FPercentDeadbandSet; }
  // Under the reference lock: the updating thread reads the deadband.
  void SetPercentDeadband(float AValue);
  void ClearPercentDeadband();

  void SetActive(bool AActive);
  void ReadIntoCache();
  // Has the item news for the next data change?
  bool CheckChanged();
  // A pushed update, under the reference lock.
  void ItemCallback(const Value& AValue, uint16_t AQuality, const FILETIME& ATime);

  TVqt GetCacheVQT() const;
  TVqt GetDeviceVQT();
  TVqt GetMaxAgeVQT(uint32_t AMaxAge, const FILETIME& ARequestTime);
  // The value for the client: in the requested type when one is set; the conversion's
  // error otherwise.
  HRESULT ToClient(const TVqt& AVqt, VARIANT* AResult) const;
  void GetAttributes(OPCITEMATTRIBUTES& AAttributes) const;

 private:
  friend class TServerItemList;  // sets FServerItem before the item can get updates
  bool UpdateCache(const Value& AValue, uint16_t AQuality, const FILETIME& ATime);
  bool ValueChanged(const Value& AValue);
  void Notify(bool AAdded);

  TGroupImpl& FOwner;
  TServerItem* FServerItem = nullptr;
  OPCHANDLE FhServer;
  OPCHANDLE FhClient = 0;
  bool FActive = false;
  VARTYPE FRequestedDataType = VT_EMPTY;
  bool FNotified = false;
  // Written under the reference lock.
  float FPercentDeadband = 0;
  bool FPercentDeadbandSet = false;
  // Under the reference lock.
  bool FCacheUpdated = false;
  TVqt FCache;
};

// The next value of the process-wide handle counter (the first is 1).
uint32_t NewServerHandle();
// The item server's list of server items.
TServerItemList& GetServerItemList();

}  // namespace zorvu
