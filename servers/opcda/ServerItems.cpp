/*
 * Keeps one shared cache per item ID between the item server and every group's items. A group
 * item's constructor calls AddServerItem, which creates and subscribes the server item on first
 * use and links the group item to it through AddRef. Pushed updates reach
 * TServerItem::ItemCallback, which refreshes the shared cache and passes the value on to each
 * linked group item. Each group item applies its deadband and raises FCacheUpdated, which
 * CheckChanged consumes; items that are not subscribed are polled there instead. FCritSect guards
 * the ID map, and the recursive reference lock guards the reference lists and every cache; where
 * both are taken, the map lock comes first.
 */
#include "servers/opcda/ServerItems.h"

#include <atomic>
#include <cmath>

#include "servers/opcda/GroupImpl.h"
#include "servers/opcda/OpcDaShared.h"

namespace zorvu {

namespace {

bool IsAnalogCanonical(VARTYPE AType) {
  switch (AType) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4:
    case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

// Compares both times as 64-bit counts, so two times are equal only when every 100 ns tick
// matches.
bool SameTime(const FILETIME& A, const FILETIME& B) { return FileTimeToUInt64(A) == FileTimeToUInt64(B); }

}  // namespace

uint32_t NewServerHandle() {
  static std::atomic<uint32_t> counter{0};
  return counter.fetch_add(1, std::memory_order_acq_rel) + 1;
}

TServerItemList& GetServerItemList() { return GetItemServer().ItemList(); }

void TAnalogEU::EUInfo(VARIANT* AResult) const {
  double low = 0, high = 0;
  GetLimits(low, high);
  // Clears what AResult held before so that an old array or string is released and not leaked when
  // the field is overwritten.
  VariantClear(AResult);
  // A zero-based vector of two doubles: element 0 holds the low limit and element 1 the high
  // limit.
  SAFEARRAY* limits = SafeArrayCreateVector(VT_R8, 0, 2);
  if (!limits) throw EOpcError(E_OUTOFMEMORY);
  static_cast<double*>(limits->pvData)[0] = low;
  static_cast<double*>(limits->pvData)[1] = high;
  AResult->vt = VT_ARRAY | VT_R8;
  AResult->parray = limits;
}

// ---- TServerItemRef

TServerItemRef::TServerItemRef(const std::string& AItemID) : FItemID(AItemID) {
  TOpcItemServer& server = GetItemServer();
  TOpcItemInfo info;
  // Read and write are preset, so they stay the item's rights if GetExtendedItemInfo leaves
  // AccessRights unchanged.
  info.AccessRights = OPC_READABLE | OPC_WRITEABLE;
  FItemHandle = server.GetExtendedItemInfo(AItemID, info);
  FAccessRights = info.AccessRights;
  FDescription = info.Description;
  FCanonicalDataType = ComVarType(info.DataType);
  if (info.AnalogLimits) FEUInfo = std::make_shared<TAnalogLimits>(0, 0);
  // GOOD is only the starting value; it is passed by reference and the item server may overwrite
  // it with the real quality.
  FCache.Quality = OPC_QUALITY_GOOD;
  FCache.Data = server.GetItemVQT(FItemHandle, FCache.Quality, FCache.Time);
  FAnalogType = IsAnalogCanonical(FCanonicalDataType);
}

TServerItemRef::~TServerItemRef() {
  // A destructor must not throw, so a failing release is swallowed here instead of ending the
  // process.
  try {
    if (HasItemServer()) GetItemServer().ReleaseHandle(FItemHandle);
  } catch (const std::exception&) {
  }
}

std::recursive_mutex& TServerItemRef::CacheLock() const { return GetServerItemList().RefLock(); }

std::shared_ptr<TServerItemRef> TServerItemRef::GetItem(const std::string& AItemID) {
  // The empty deleter leaves ownership with the list, so the returned pointer is valid only while
  // the list keeps the item; an unlisted ID gets its own reference, which takes a handle and gives
  // it back when destroyed.
  if (TServerItem* existing = GetServerItemList().Find(AItemID))
    return std::shared_ptr<TServerItemRef>(existing, [](TServerItemRef*) {});  // the list keeps it
  return std::make_shared<TServerItemRef>(AItemID);
}

TVqt TServerItemRef::GetCacheVQT() const {
  if (!Readable()) throw EOpcError(OPC_E_BADRIGHTS);
  std::lock_guard<std::recursive_mutex> lock(CacheLock());
  return FCache;
}

TVqt TServerItemRef::GetItemVQT() {
  if (!Readable()) throw EOpcError(OPC_E_BADRIGHTS);
  TVqt fresh;
  fresh.Quality = OPC_QUALITY_GOOD;
  // The item server is read without the lock, so a slow read does not hold up pushed updates; only
  // the copy into the cache is locked.
  fresh.Data = GetItemServer().GetItemVQT(FItemHandle, fresh.Quality, fresh.Time);
  std::lock_guard<std::recursive_mutex> lock(CacheLock());
  FCache = fresh;
  return fresh;
}

Value TServerItemRef::CheckItemOnWrite(const VARIANT& AValue) const {
  if (!Writeable()) throw EOpcError(OPC_E_BADRIGHTS);
  // An empty VARIANT is rejected before any conversion is tried.
  if (AValue.vt == VT_EMPTY) throw EOpcError(OPC_E_BADTYPE);
  try {
    if (AValue.vt == FCanonicalDataType) return VariantToValue(AValue);
    TOleVariant converted;
    // Flags 0 use the default conversion rules. For example, a VT_BSTR "12" sent to a VT_I4 item
    // becomes 12, while text that cannot be parsed returns a failing HRESULT that is raised as it
    // is.
    const HRESULT hr = VariantChangeType(&converted, &AValue, 0, FCanonicalDataType);
    if (FAILED(hr)) throw EOpcError(hr);
    return VariantToValue(converted.Get());
  } catch (const EConvertError&) {
    // Errors from VariantToValue itself are reported to the client as a bad type.
    throw EOpcError(OPC_E_BADTYPE);
  }
}

void TServerItemRef::AssignTo(OPCITEMATTRIBUTES& AAttributes) const {
  AAttributes.szAccessPath = TaskStrDup("");
  AAttributes.szItemID = TaskStrDup(FItemID);
  AAttributes.dwAccessRights = FAccessRights;
  AAttributes.vtCanonicalDataType = FCanonicalDataType;
  // vEUInfo stays VT_EMPTY for items without EU information; dwEUType keeps whatever value the
  // caller left in it.
  VariantInit(&AAttributes.vEUInfo);
  if (FEUInfo) {
    AAttributes.dwEUType = FEUInfo->EUType();
    FEUInfo->EUInfo(&AAttributes.vEUInfo);
  }
}

void TServerItemRef::FillItemResult(OPCITEMRESULT& AResult) const {
  // Zeroing leaves hServer 0 and the blob empty; the group item sets hServer after this call.
  std::memset(&AResult, 0, sizeof AResult);
  AResult.vtCanonicalDataType = FCanonicalDataType;
  AResult.dwAccessRights = FAccessRights;
}

// ---- TServerItem

TServerItem::~TServerItem() {
  // Only a subscription that succeeded is ended, and only while the item server still exists.
  if (FSubscribed && HasItemServer()) GetItemServer().UnsubscribeToItem(ItemHandle());
}

void TServerItem::Subscribe() {
  // The callback captures this, so the subscription must end before the item is destroyed, which
  // the destructor does. A false return leaves the item to be polled by CheckChanged.
  FSubscribed = GetItemServer().SubscribeToItem(
      ItemHandle(), [this](const Value& AValue, uint32_t AQuality, const FILETIME& ATime) {
        ItemCallback(AValue, AQuality, ATime);
      });
}

size_t TServerItem::RefCount() const {
  std::lock_guard<std::recursive_mutex> lock(CacheLock());
  return FRefList.size();
}

void TServerItem::ItemCallback(const Value& AValue, uint32_t AQuality, const FILETIME& ATime) {
  FILETIME time = ATime;
  // A zero time from the item server is replaced with the server's current time.
  if (FileTimeToUInt64(time) == 0) GetItemServer().GetServerTime(time);
  std::lock_guard<std::recursive_mutex> lock(CacheLock());
  FCache.Data = AValue;
  FCache.Quality = static_cast<uint16_t>(AQuality);
  FCache.Time = time;
  // The lock is held while each group item runs, so group items handle their ItemCallback and
  // UpdateCache already under the reference lock.
  for (TGroupItemImpl* item : FRefList) item->ItemCallback(AValue, static_cast<uint16_t>(AQuality), time);
}

// ---- TServerItemList

TServerItemList::~TServerItemList() {
  std::map<std::string, std::unique_ptr<TServerItem>> items;
  {
    std::lock_guard<std::mutex> lock(FCritSect);
    // The items are moved out under the lock and destroyed when items leaves scope after the lock
    // is released, so their unsubscribe and handle release run unlocked.
    items.swap(FList);
  }
}

TServerItem* TServerItemList::AddServerItem(TGroupItemImpl* AGroupItem, const std::string& AItemID) {
  // Creation and subscription happen under the map lock, so two groups that add the same ID at the
  // same time get one shared server item.
  std::lock_guard<std::mutex> lock(FCritSect);
  auto it = FList.find(AItemID);
  if (it == FList.end()) {
    // If construction throws, nothing has been inserted and the error reaches the caller.
    auto item = std::make_unique<TServerItem>(AItemID, *this);  // raises for an unknown ID
    item->Subscribe();
    it = FList.emplace(AItemID, std::move(item)).first;
  }
  AddRef(*it->second, AGroupItem);
  return it->second.get();
}

void TServerItemList::AddRef(TServerItem& AItem, TGroupItemImpl* AGroupItem) {
  // Once listed the group item gets updates on the updating thread, which uses its server item.
  std::lock_guard<std::recursive_mutex> refs(FRefListCritSect);
  AGroupItem->FServerItem = &AItem;
  AItem.FRefList.push_back(AGroupItem);
}

void TServerItemList::ReleaseRef(TServerItem& AItem, TGroupItemImpl* AGroupItem) {
  std::unique_ptr<TServerItem> gone;  // freed after both locks are left
  {
    std::lock_guard<std::mutex> lock(FCritSect);
    bool empty;
    {
      std::lock_guard<std::recursive_mutex> refs(FRefListCritSect);
      auto& list = AItem.FRefList;
      // Removes every entry of this group item, and does nothing if it was never linked.
      list.erase(std::remove(list.begin(), list.end(), AGroupItem), list.end());
      empty = list.empty();
    }
    if (empty) {
      auto it = FList.find(AItem.ItemID());
      // The identity check keeps a newer server item registered under the same ID from being
      // removed.
      if (it != FList.end() && it->second.get() == &AItem) {
        gone = std::move(it->second);
        FList.erase(it);
      }
    }
  }
}

TServerItem* TServerItemList::Find(const std::string& AItemID) {
  std::lock_guard<std::mutex> lock(FCritSect);
  auto it = FList.find(AItemID);
  return it == FList.end() ? nullptr : it->second.get();
}

size_t TServerItemList::Count() {
  std::lock_guard<std::mutex> lock(FCritSect);
  return FList.size();
}

// ---- TGroupItemImpl

TGroupItemImpl::TGroupItemImpl(TGroupImpl& AOwner, const OPCITEMDEF& ADefinition, OPCITEMRESULT& AResult)
    : FOwner(AOwner), FhServer(NewServerHandle()) {
  // The result is zeroed first, so the client sees an empty result if construction fails.
  std::memset(&AResult, 0, sizeof AResult);
  const std::string id = CheckItemDef(ADefinition);
  // AddServerItem sets FServerItem through AddRef, and the lines below depend on it.
  GetServerItemList().AddServerItem(this, id);
  FhClient = ADefinition.hClient;
  FRequestedDataType = ADefinition.vtRequestedDataType;
  try {
    SetActive(ADefinition.bActive != 0);
  } catch (...) {
    // A throwing constructor runs no destructor, so the reference is released here by hand.
    GetServerItemList().ReleaseRef(*FServerItem, this);
    throw;
  }
  FServerItem->FillItemResult(AResult);
  AResult.hServer = FhServer;
  // A group deadband of 0 leaves the item without its own value, and ValueChanged then falls back
  // to the group's value.
  if (AOwner.PercentDeadband() != 0) SetPercentDeadband(AOwner.PercentDeadband());
  Notify(true);
}

TGroupItemImpl::TGroupItemImpl(TGroupImpl& AOwner, const TGroupItemImpl& ASource)
    : FOwner(AOwner), FhServer(NewServerHandle()) {
  // The clone shares the source's server item; its own deadband is not copied.
  GetServerItemList().AddRef(*ASource.FServerItem, this);
  FhClient = ASource.FhClient;
  FRequestedDataType = ASource.FRequestedDataType;
  SetActive(ASource.FActive);
  // A cloned group's items are announced like added ones, so the devices poll their tags.
  Notify(true);
}

TGroupItemImpl::~TGroupItemImpl() {
  // Removal is announced only when the addition was.
  if (FNotified) Notify(false);
  if (FServerItem && HasItemServer()) GetServerItemList().ReleaseRef(*FServerItem, this);
}

void TGroupItemImpl::Notify(bool AAdded) {
  TNotificationArg arg;
  arg.Item.ItemID = FServerItem->ItemID();
  SendNotification(AAdded ? onItemAdded : onItemRemoved, arg);
  FNotified = AAdded;
}

void TGroupItemImpl::SetPercentDeadband(float AValue) {
  std::lock_guard<std::recursive_mutex> lock(GetServerItemList().RefLock());
  FPercentDeadband = AValue;
  FPercentDeadbandSet = true;
}

void TGroupItemImpl::ClearPercentDeadband() {
  std::lock_guard<std::recursive_mutex> lock(GetServerItemList().RefLock());
  FPercentDeadband = 0;
  FPercentDeadbandSet = false;
}

void TGroupItemImpl::SetRequestedDataType(VARTYPE AType) {
  FRequestedDataType = AType;
  // Reading again refreshes the cache and sets FCacheUpdated, so the next data change reports the
  // item.
  ReadIntoCache();
}

void TGroupItemImpl::SetActive(bool AActive) {
  // Setting the same state again does nothing, and no read is made.
  if (AActive == FActive) return;
  FActive = AActive;
  if (AActive) ReadIntoCache();
}

void TGroupItemImpl::ReadIntoCache() {
  if (!FServerItem->Readable()) return;
  const TVqt fresh = FServerItem->GetItemVQT();
  std::lock_guard<std::recursive_mutex> lock(GetServerItemList().RefLock());
  FCache = fresh;
  // Marked as updated whether or not the value changed, so the next check reports the item.
  FCacheUpdated = true;
}

bool TGroupItemImpl::CheckChanged() {
  if (!FActive) return false;
  {
    std::lock_guard<std::recursive_mutex> lock(GetServerItemList().RefLock());
    if (FCacheUpdated) {
      // The flag is consumed once, so a pushed or fresh value is reported once.
      FCacheUpdated = false;
      return true;
    }
  }
  // Subscribed items are fed by pushes and unreadable items cannot be read; only the other items
  // are polled here, one read per check.
  if (FServerItem->Subscribed() || !FServerItem->Readable()) return false;
  const TVqt fresh = FServerItem->GetItemVQT();
  std::lock_guard<std::recursive_mutex> lock(GetServerItemList().RefLock());
  return UpdateCache(fresh.Data, fresh.Quality, fresh.Time);
}

void TGroupItemImpl::ItemCallback(const Value& AValue, uint16_t AQuality, const FILETIME& ATime) {
  if (UpdateCache(AValue, AQuality, ATime)) FCacheUpdated = true;
}

bool TGroupItemImpl::UpdateCache(const Value& AValue, uint16_t AQuality, const FILETIME& ATime) {
  // A new timestamp alone counts as a change, even when the value and quality are unchanged.
  const bool changed = AQuality != FCache.Quality || !SameTime(ATime, FCache.Time) || ValueChanged(AValue);
  if (!changed) return false;
  FCache.Data = AValue;
  FCache.Quality = AQuality;
  FCache.Time = ATime;
  if (HasItemServer()) GetItemServer().OnItemChanged(TOpcGroupItemRef{FServerItem->ItemID()});
  return true;
}

bool TGroupItemImpl::ValueChanged(const Value& AValue) {
  const auto& eu = FServerItem->EUInfo();
  // The deadband applies only to analog canonical types with analog EU information and a cached
  // value that is neither null nor empty; the first value is always compared exactly.
  const bool deadband = eu && FServerItem->AnalogType() && eu->EUType() == OPC_ANALOG && !FCache.Data.IsNull() &&
                        !FCache.Data.IsEmpty();
  if (!deadband) {
    if (FCache.Data.VarType() != AValue.VarType()) return true;
    try {
      // Identical or equal counts as unchanged; a failing comparison counts as a change.
      return !(FCache.Data.Identical(AValue) || FCache.Data == AValue);
    } catch (const EConvertError&) {
      return true;
    }
  }
  try {
    double low = 0, high = 0;
    if (auto* analog = dynamic_cast<const TAnalogEU*>(eu.get())) analog->GetLimits(low, high);
    const double cached = FCache.Data.AsDouble();
    // With no EU range the deadband is a share of the last value's size.
    const double range = (low != 0 || high != 0) ? high - low : std::fabs(cached);
    const double percent = FPercentDeadbandSet ? FPercentDeadband : FOwner.PercentDeadband();
    const double difference = cached - AValue.AsDouble();
    // With limits 0..100 and a 2% deadband the threshold is 2: moving from 50 to 51.5 is no
    // change. With no limits and a cached 200 at 1%, the threshold is also 2.
    if (std::fabs(difference) > std::fabs(percent) / 100.0 * range) return true;
  } catch (const EConvertError&) {
    return true;
  }
  return false;
}

TVqt TGroupItemImpl::GetCacheVQT() const {
  if (!FServerItem->Readable()) throw EOpcError(OPC_E_BADRIGHTS);
  std::lock_guard<std::recursive_mutex> lock(GetServerItemList().RefLock());
  return FCache;
}

TVqt TGroupItemImpl::GetDeviceVQT() {
  const TVqt fresh = FServerItem->GetItemVQT();
  std::lock_guard<std::recursive_mutex> lock(GetServerItemList().RefLock());
  FCache = fresh;
  return fresh;
}

TVqt TGroupItemImpl::GetMaxAgeVQT(uint32_t AMaxAge, const FILETIME& ARequestTime) {
  // A max age of 0 always reads the device.
  if (AMaxAge == 0) return GetDeviceVQT();
  TVqt cached = GetCacheVQT();
  // The age is in milliseconds and FILETIME counts 100 ns ticks, hence the factor of 10000: a
  // cache value 400 ms old passes a max age of 500 (5,000,000 ticks). 0xFFFFFFFF takes the cache
  // whatever its age.
  if (AMaxAge == 0xFFFFFFFFu ||
      FileTimeToUInt64(cached.Time) + static_cast<uint64_t>(AMaxAge) * 10000u >= FileTimeToUInt64(ARequestTime))
    return cached;
  return GetDeviceVQT();
}

HRESULT TGroupItemImpl::ToClient(const TVqt& AVqt, VARIANT* AResult) const {
  try {
    ValueToVariant(AVqt.Data, AResult);
  } catch (const EConvertError&) {
    return OPC_E_BADTYPE;
  }
  if (FRequestedDataType != VT_EMPTY && FRequestedDataType != AResult->vt)
    return VariantChangeType(AResult, AResult, 0, FRequestedDataType);
  return S_OK;
}

void TGroupItemImpl::GetAttributes(OPCITEMATTRIBUTES& AAttributes) const {
  // Zeroed first, so fields that AssignTo does not set, such as dwEUType, are 0.
  std::memset(&AAttributes, 0, sizeof AAttributes);
  FServerItem->AssignTo(AAttributes);
  AAttributes.bActive = FActive;
  AAttributes.hClient = FhClient;
  AAttributes.hServer = FhServer;
  AAttributes.vtRequestedDataType = FRequestedDataType;
}

}  // namespace zorvu
