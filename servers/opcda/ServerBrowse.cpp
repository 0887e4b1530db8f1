// The server object's browsing and item access by item ID: IOPCBrowseServerAddressSpace
// (the client's browse position), IOPCItemProperties, and the OPC DA 3.0 IOPCBrowse and
// IOPCItemIO.
#include <algorithm>
#include <charconv>
#include <optional>

#include "servers/opcda/AddressSpace.h"
#include "servers/opcda/OpcDaShared.h"
#include "servers/opcda/ServerImpl.h"
#include "servers/opcda/ServerItems.h"

namespace zorvu {

namespace {

constexpr uint32_t PROP_CANONICAL_TYPE = 1, PROP_VALUE = 2, PROP_QUALITY = 3, PROP_TIMESTAMP = 4, PROP_RIGHTS = 5,
                   PROP_SCAN_RATE = 6, PROP_DESCRIPTION = 101;
constexpr VARTYPE VT_LPWSTR = 31;

struct TStandardProperty {
  uint32_t Id;
  VARTYPE Type;
  const char* Description;
};
constexpr TStandardProperty kStandardProperties[] = {
    {PROP_CANONICAL_TYPE, VT_I2, "Item Canonical Data Type"},
    {PROP_VALUE, VT_VARIANT, "Item Value"},
    {PROP_QUALITY, VT_I2, "Item Quality"},
    {PROP_TIMESTAMP, VT_DATE, "Item Timestamp"},
    {PROP_RIGHTS, VT_I4, "Item Access Rights"},
    {PROP_SCAN_RATE, VT_R4, "Server Scan Rate"},
    {PROP_DESCRIPTION, VT_LPWSTR, "Item Description"},
};
constexpr uint32_t kStandardCount = sizeof(kStandardProperties) / sizeof(kStandardProperties[0]);

const TStandardProperty* StandardProperty(uint32_t AId) {
  for (const TStandardProperty& p : kStandardProperties)
    if (p.Id == AId) return &p;
  return nullptr;
}

// A property's value for the client; the VQT read at most once per record.
void PropertyValue(uint32_t AId, TServerItemRef& AItem, std::optional<TVqt>& AVqt, VARIANT* AResult) {
  if ((AId == PROP_VALUE || AId == PROP_QUALITY || AId == PROP_TIMESTAMP) && !AVqt) {
    TVqt vqt;
    vqt.Quality = OPC_QUALITY_GOOD;
    vqt.Data = GetItemServer().GetItemVQT(AItem.ItemHandle(), vqt.Quality, vqt.Time);
    AVqt = vqt;
  }
  switch (AId) {
    case PROP_CANONICAL_TYPE:
      AResult->vt = VT_I2;
      AResult->iVal = static_cast<int16_t>(AItem.CanonicalDataType());
      break;
    case PROP_VALUE: ValueToVariant(AVqt->Data, AResult); break;
    case PROP_QUALITY:
      AResult->vt = VT_I2;
      AResult->iVal = static_cast<int16_t>(AVqt->Quality);
      break;
    case PROP_TIMESTAMP:
      AResult->vt = VT_DATE;
      AResult->date = FileTimeToDateTime(AVqt->Time);
      break;
    case PROP_RIGHTS:
      AResult->vt = VT_I4;
      AResult->lVal = static_cast<int32_t>(AItem.AccessRights());
      break;
    case PROP_SCAN_RATE:
      AResult->vt = VT_R4;
      AResult->fltVal = static_cast<float>(GetItemServer().GetMinUpdateRate());
      break;
    case PROP_DESCRIPTION:
      AResult->vt = VT_BSTR;
      AResult->bstrVal = SysAllocStringUtf8(AItem.Description());
      break;
    default: break;
  }
}

// Frees one record's property array.
void FreeProperties(OPCITEMPROPERTIES& ARecord) {
  for (uint32_t i = 0; ARecord.pItemProperties && i < ARecord.dwNumProperties; ++i) {
    OPCITEMPROPERTY& p = ARecord.pItemProperties[i];
    CoTaskMemFree(p.szItemID);
    CoTaskMemFree(p.szDescription);
    VariantClear(&p.vValue);
  }
  TaskMemFreeAndNil(ARecord.pItemProperties);
  ARecord.dwNumProperties = 0;
}

}  // namespace

// Rebuilds a freed tree first, then lets InitBrowsing restore FBrowsePos in place. The reference
// is taken only after that, so callers never see a position from a freed tree. Every caller here
// holds ServerListLock while using it.
TItemIdList& TServerImpl::BrowsePosition() {
  // A freed tree is rebuilt first, which gives back the position saved as a path.
  GetItemServer().RootNode();
  GetItemServer().InitBrowsing(FBrowsePos);
  return *FBrowsePos;
}

// ---- IOPCBrowseServerAddressSpace

HRESULT TServerImpl::QueryInterfaceHook(const IID& AIID, void** AObject) {
  // Hides the address-space browse interface only when an item server exists and forbids browsing.
  // The out pointer is nulled and E_NOINTERFACE returned. Every other query gets S_FALSE.
  if (AIID == IOPCBrowseServerAddressSpace::IID_ && HasItemServer() && GetItemServer().NoBrowsing()) {
    if (AObject) *AObject = nullptr;
    return E_NOINTERFACE;
  }
  return S_FALSE;
}

// Reports a hierarchical or flat namespace from the item server's setting, read anew on each call.
HRESULT TServerImpl::QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!pNameSpaceType) return E_POINTER;
    *pNameSpaceType = GetItemServer().HierarchicalBrowsing() ? OPC_NS_HIERARCHIAL : OPC_NS_FLAT;
    return S_OK;
  });
}

// A flat server refuses any move with E_FAIL. A direction outside UP..TO is E_INVALIDARG. The tree
// is read under ServerListLock, the same lock the browse calls take.
HRESULT TServerImpl::ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) {
  return ComCall(*this, [&]() -> HRESULT {
    TOpcItemServer& server = GetItemServer();
    if (!server.HierarchicalBrowsing()) return E_FAIL;
    if (dwBrowseDirection < OPC_BROWSE_UP || dwBrowseDirection > OPC_BROWSE_TO) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(server.ServerListLock());
    TItemIdList& position = BrowsePosition();
    const std::string name = WideToUtf8(szString);
    switch (dwBrowseDirection) {
      case OPC_BROWSE_UP:
        // At the root there is no parent, so UP fails and the position stays.
        if (!position.Parent()) return E_FAIL;
        FBrowsePos = position.Parent();
        return S_OK;
      case OPC_BROWSE_DOWN: {
        if (name.empty()) return E_INVALIDARG;
        // Only a child branch can be entered. An item's name, or an unknown one, fails the cast or
        // the lookup and gives E_INVALIDARG.
        auto* branch = dynamic_cast<TItemIdList*>(position.Find(name));
        if (!branch) return E_INVALIDARG;
        FBrowsePos = branch;
        return S_OK;
      }
      // OPC_BROWSE_TO: an empty name jumps to the root; otherwise the name is looked up from the
      // root, not from the current position.
      default: {
        if (name.empty()) {
          FBrowsePos = &server.RootNode();
          return S_OK;
        }
        auto* branch = dynamic_cast<TItemIdList*>(server.RootNode().Find(name));
        if (!branch) return E_INVALIDARG;
        FBrowsePos = branch;
        return S_OK;
      }
    }
  });
}

namespace {

// Fills ANames with the children of ABranch for one browse type. OPC_BRANCH lists branch names
// that are not history branches and pass the name filter; the rights and type filters are ignored
// there. OPC_LEAF lists item names at this level. OPC_FLAT descends into every branch and lists
// full item paths. Items with history are never listed.
void CollectItemIDs(TOpcItemServer& AServer, TItemIdList& ABranch, OPCBROWSETYPE AType, const std::string& AFilter,
                    VARTYPE AVarType, TAccessRights ARights, std::vector<std::string>& ANames) {
  for (int i = 0; i < ABranch.ChildCount(); ++i) {
    TNamespaceNode* child = ABranch.Child(i);
    auto* branch = dynamic_cast<TItemIdList*>(child);
    auto* item = dynamic_cast<TNamespaceItem*>(child);
    if (branch) {
      if (AType == OPC_BRANCH && !branch->GetHistory() &&
          AServer.MatchBrowseFilter(AFilter, 0, VT_EMPTY, child->Name(), 0, VT_EMPTY))
        ANames.push_back(child->Name());
      if (AType == OPC_FLAT) CollectItemIDs(AServer, *branch, AType, AFilter, AVarType, ARights, ANames);
      continue;
    }
    // History items are served through OPC HDA only.
    if (!item || item->GetHistory() || AType == OPC_BRANCH) continue;
    // Flat browsing returns full paths, since names from different branches could repeat. For
    // example, an item "T1" under "Plant.Line" is listed as its Path(), not as "T1".
    const std::string name = AType == OPC_FLAT ? item->Path() : item->Name();
    if (AServer.MatchBrowseFilter(AFilter, ARights, AVarType, name, item->AccessRights(), item->VarType()))
      ANames.push_back(name);
  }
}

}  // namespace

// The filter type must lie in OPC_BRANCH..OPC_FLAT and the rights filter in 0..3, else
// E_INVALIDARG. Names are gathered under the lock from the current browse position. The enumerator
// is built after the lock is released.
HRESULT TServerImpl::BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria,
                                      VARTYPE vtDataTypeFilter, uint32_t dwAccessRightsFilter,
                                      IEnumString** ppIEnumString) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppIEnumString) return E_POINTER;
    *ppIEnumString = nullptr;
    if (dwBrowseFilterType < OPC_BRANCH || dwBrowseFilterType > OPC_FLAT || dwAccessRightsFilter > 3)
      return E_INVALIDARG;
    TOpcItemServer& server = GetItemServer();
    std::vector<std::string> names;
    {
      std::lock_guard<std::recursive_mutex> lock(server.ServerListLock());
      CollectItemIDs(server, BrowsePosition(), dwBrowseFilterType, WideToUtf8(szFilterCriteria), vtDataTypeFilter,
                     static_cast<TAccessRights>(dwAccessRightsFilter & 0xFF), names);
    }
    // An empty result still returns an enumerator, but with S_FALSE. The emptiness is read before
    // the names are moved away.
    const bool empty = names.empty();
    *ppIEnumString = CreateComObject<TStringsEnumerator, IEnumString>(std::move(names)).Detach();
    return empty ? S_FALSE : S_OK;
  });
}

// A null item data ID gives S_OK with a null result. An empty one returns the path of the current
// browse position.
HRESULT TServerImpl::GetItemID(LPCWSTR szItemDataID, LPWSTR* szItemID) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!szItemID) return E_POINTER;
    *szItemID = nullptr;
    if (!szItemDataID) return S_OK;
    TOpcItemServer& server = GetItemServer();
    std::lock_guard<std::recursive_mutex> lock(server.ServerListLock());
    TItemIdList& position = BrowsePosition();
    const std::string name = WideToUtf8(szItemDataID);
    std::string result;
    if (name.empty()) {
      result = position.Path();
    } else if (server.HierarchicalBrowsing()) {
      // Hierarchical mode tries the name relative to the position, then from the root. For
      // example, "T1" at "Plant" resolves to Plant's child if one exists, else to a root-level
      // "T1".
      TNamespaceNode* node = position.Find(name);
      if (!node) node = server.RootNode().Find(name);
      if (!node) return E_INVALIDARG;
      result = node->Path();
    } else {
      // In flat mode the name must exist from the root and is returned unchanged.
      if (!server.RootNode().Find(name)) return E_INVALIDARG;
      result = name;
    }
    *szItemID = TaskStrDup(result);
    // TaskStrDup yielding null is reported as E_OUTOFMEMORY.
    return *szItemID ? S_OK : E_OUTOFMEMORY;
  });
}

// Access paths are not offered. The out pointer, if given, is nulled before E_NOTIMPL.
HRESULT TServerImpl::BrowseAccessPaths(LPCWSTR, IEnumString** ppIEnumString) {
  if (ppIEnumString) *ppIEnumString = nullptr;
  return E_NOTIMPL;
}

// ---- item properties

bool TServerImpl::BuildItemProperties(const std::string& AItemID, bool AReturnValues, uint32_t ACount,
                                      const uint32_t* AIDs, OPCITEMPROPERTIES& ARecord) {
  // Fills one OPCITEMPROPERTIES record for AItemID and returns false on any failure. The record is
  // reset first, so an unknown item leaves only hrErrorID set, with no property array. ACount zero
  // means all seven standard properties.
  ARecord = OPCITEMPROPERTIES{};
  std::shared_ptr<TServerItemRef> item;
  try {
    item = TServerItemRef::GetItem(AItemID);
  } catch (const EOpcError& e) {
    ARecord.hrErrorID = e.ErrorCode();
    return false;
  }
  std::vector<uint32_t> ids;
  if (ACount == 0) {
    for (const TStandardProperty& p : kStandardProperties) ids.push_back(p.Id);
  } else {
    ids.assign(AIDs, AIDs + ACount);
  }
  // The property array is sized to the requested IDs, duplicates included. Each entry keeps the
  // requested ID, even an unknown one.
  const uint32_t n = static_cast<uint32_t>(ids.size());
  ARecord.dwNumProperties = n;
  ARecord.pItemProperties = TaskArray<OPCITEMPROPERTY>(n);
  bool failed = false;
  // Shared across the loop, so asking for value, quality and timestamp reads the item's VQT only
  // once.
  std::optional<TVqt> vqt;
  for (uint32_t i = 0; i < n; ++i) {
    OPCITEMPROPERTY& entry = ARecord.pItemProperties[i];
    entry.dwPropertyID = ids[i];
    VariantInit(&entry.vValue);
    const TStandardProperty* standard = StandardProperty(ids[i]);
    // An ID outside the standard table gets OPC_E_INVALID_PID. It marks the record S_FALSE but
    // does not stop the other entries.
    if (!standard) {
      // The items have no properties of their own.
      entry.hrErrorID = OPC_E_INVALID_PID;
      ARecord.hrErrorID = S_FALSE;
      failed = true;
      continue;
    }
    entry.vtDataType = standard->Type;
    entry.szDescription = TaskStrDup(standard->Description);
    // Without values only the type and description are filled. The variant stays empty from
    // VariantInit.
    if (!AReturnValues) continue;
    try {
      PropertyValue(ids[i], *item, vqt, &entry.vValue);
    } catch (const EOpcError& e) {
      entry.hrErrorID = e.ErrorCode();
      ARecord.hrErrorID = S_FALSE;
      failed = true;
    }
  }
  // True only when every requested property resolved and, if values were asked for, read without
  // an EOpcError.
  return !failed;
}

// Always lists all seven standard properties. An unknown item throws from GetItem before any array
// is allocated.
HRESULT TServerImpl::QueryAvailableProperties(LPCWSTR szItemID, uint32_t* pdwCount, uint32_t** ppPropertyIDs,
                                              LPWSTR** ppDescriptions, VARTYPE** ppvtDataTypes) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!pdwCount || !ppPropertyIDs || !ppDescriptions || !ppvtDataTypes) return E_POINTER;
    *pdwCount = 0;
    *ppPropertyIDs = nullptr;
    *ppDescriptions = nullptr;
    *ppvtDataTypes = nullptr;
    // Only the item's canonical type is used, to replace the type of the value property (row 1 of
    // the table).
    auto item = TServerItemRef::GetItem(WideToUtf8(szItemID));
    auto* ids = TaskArray<uint32_t>(kStandardCount);
    auto* descriptions = static_cast<LPWSTR*>(TaskMemAllocZero(sizeof(LPWSTR) * kStandardCount));
    auto* types = TaskArray<VARTYPE>(kStandardCount);
    for (uint32_t i = 0; i < kStandardCount; ++i) {
      ids[i] = kStandardProperties[i].Id;
      descriptions[i] = TaskStrDup(kStandardProperties[i].Description);
      types[i] = kStandardProperties[i].Type;
    }
    // The value's own type: the item's canonical one.
    types[1] = item->CanonicalDataType();
    *pdwCount = kStandardCount;
    *ppPropertyIDs = ids;
    *ppDescriptions = descriptions;
    *ppvtDataTypes = types;
    return S_OK;
  });
}

// Returns one value and one error per requested ID. With dwCount zero, BuildItemProperties fills
// all seven, but the output arrays are empty because the loop is bounded by both counts.
HRESULT TServerImpl::GetItemProperties(LPCWSTR szItemID, uint32_t dwCount, uint32_t* pdwPropertyIDs,
                                       VARIANT** ppvData, HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppvData || !ppErrors) return E_POINTER;
    *ppvData = nullptr;
    *ppErrors = nullptr;
    CheckArrayArgs(dwCount, pdwPropertyIDs);
    TServerItemRef::GetItem(WideToUtf8(szItemID));  // an unknown item fails the call
    OPCITEMPROPERTIES record{};
    // The item ID was checked just before, so a false result here comes only from per-property
    // failures, reported as S_FALSE.
    const bool good = BuildItemProperties(WideToUtf8(szItemID), true, dwCount, pdwPropertyIDs, record);
    auto* values = TaskArray<VARIANT>(dwCount);
    auto* errors = TaskArray<HRESULT>(dwCount);
    for (uint32_t i = 0; i < dwCount && i < record.dwNumProperties; ++i) {
      values[i] = record.pItemProperties[i].vValue;  // moved: the record's copy is not cleared
      VariantInit(&record.pItemProperties[i].vValue);
      errors[i] = record.pItemProperties[i].hrErrorID;
    }
    // The moved variants were reset in the record, so freeing it releases only the IDs,
    // descriptions and unmoved values.
    FreeProperties(record);
    *ppvData = values;
    *ppErrors = errors;
    return good ? S_OK : S_FALSE;
  });
}

// The items have no property item IDs. Every returned ID stays null. IDs 0 through 6 get
// OPC_E_INVALID_PID and every other ID gets E_FAIL, so the call always returns S_FALSE once the
// item exists.
HRESULT TServerImpl::LookupItemIDs(LPCWSTR szItemID, uint32_t dwCount, uint32_t* pdwPropertyIDs,
                                   LPWSTR** ppszNewItemIDs, HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppszNewItemIDs || !ppErrors) return E_POINTER;
    *ppszNewItemIDs = nullptr;
    *ppErrors = nullptr;
    CheckArrayArgs(dwCount, pdwPropertyIDs);
    TServerItemRef::GetItem(WideToUtf8(szItemID));
    auto* ids = static_cast<LPWSTR*>(TaskMemAllocZero(sizeof(LPWSTR) * dwCount));
    auto* errors = TaskArray<HRESULT>(dwCount);
    for (uint32_t i = 0; i < dwCount; ++i) errors[i] = pdwPropertyIDs[i] <= 6 ? OPC_E_INVALID_PID : E_FAIL;
    *ppszNewItemIDs = ids;
    *ppErrors = errors;
    return S_FALSE;
  });
}

// ---- IOPCBrowse

HRESULT TServerImpl::GetProperties(uint32_t dwItemCount, LPCWSTR* pszItemIDs, BOOL bReturnPropertyValues,
                                   uint32_t dwPropertyCount, uint32_t* pdwPropertyIDs,
                                   OPCITEMPROPERTIES** ppItemProperties) {
  // Builds one record per item ID. A property count without an ID array is E_INVALIDARG.
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppItemProperties) return E_POINTER;
    *ppItemProperties = nullptr;
    CheckArrayArgs(dwItemCount, pszItemIDs);
    if (dwPropertyCount && !pdwPropertyIDs) return E_INVALIDARG;
    auto* records = TaskArray<OPCITEMPROPERTIES>(dwItemCount);
    bool good = true;
    // BuildItemProperties is called before "&& good", so every item gets its record even after an
    // earlier one failed.
    for (uint32_t i = 0; i < dwItemCount; ++i)
      good = BuildItemProperties(WideToUtf8(pszItemIDs[i]), bReturnPropertyValues != 0, dwPropertyCount,
                                 pdwPropertyIDs, records[i]) && good;
    *ppItemProperties = records;
    return good ? S_OK : S_FALSE;
  });
}

// Parses a continuation point written by Browse as a decimal child index. Empty text means start
// at 0. Text with anything after the digits, such as "12a", or a number too large for uint32_t,
// fails.
bool ParseContinuationPoint(const std::string& AText, uint32_t& AIndex) {
  AIndex = 0;
  if (AText.empty()) return true;
  const auto [end, error] = std::from_chars(AText.data(), AText.data() + AText.size(), AIndex);
  return error == std::errc() && end == AText.data() + AText.size();
}

// Browses the children of a branch given by full item ID; an empty ID means the root. It can
// return at most dwMaxElementsReturned elements (zero means no limit) and hands back the index
// where the next call resumes.
HRESULT TServerImpl::Browse(LPCWSTR szItemID, LPWSTR* pszContinuationPoint, uint32_t dwMaxElementsReturned,
                            OPCBROWSEFILTER dwBrowseFilter, LPCWSTR szElementNameFilter, LPCWSTR,
                            BOOL bReturnAllProperties, BOOL bReturnPropertyValues, uint32_t dwPropertyCount,
                            uint32_t* pdwPropertyIDs, BOOL* pbMoreElements, uint32_t* pdwCount,
                            OPCBROWSEELEMENT** ppBrowseElements) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!pszContinuationPoint || !pbMoreElements || !pdwCount || !ppBrowseElements) return E_POINTER;
    *pbMoreElements = 0;
    if (dwBrowseFilter < OPC_BROWSE_FILTER_ALL || dwBrowseFilter > OPC_BROWSE_FILTER_ITEMS) return E_INVALIDARG;
    if (dwPropertyCount && !pdwPropertyIDs) return E_INVALIDARG;
    uint32_t start = 0;
    // The client always gets a string back. A null in-value is replaced by an empty one, and a
    // parsed point is freed and replaced by an empty one. An empty result later tells the client
    // that nothing is left.
    if (!*pszContinuationPoint) {
      *pszContinuationPoint = TaskStrDup("");
    } else if (**pszContinuationPoint) {
      if (!ParseContinuationPoint(WideToUtf8(*pszContinuationPoint), start))
        return OPC_E_INVALIDCONTINUATIONPOINT;
      CoTaskMemFree(*pszContinuationPoint);
      *pszContinuationPoint = TaskStrDup("");
    }
    TOpcItemServer& server = GetItemServer();
    std::lock_guard<std::recursive_mutex> lock(server.ServerListLock());
    TItemIdList* branch = &server.RootNode();
    const std::string id = WideToUtf8(szItemID);
    if (!id.empty()) {
      TNamespaceNode* node = server.RootNode().Find(id);
      if (!node) return OPC_E_UNKNOWNITEMID;
      // An item has no children to browse, as ChangeBrowsePosition answers.
      branch = dynamic_cast<TItemIdList*>(node);
      if (!branch) return E_INVALIDARG;
    }
    const std::string filter = WideToUtf8(szElementNameFilter);
    // A child passes when its name matches the element name filter (an empty filter passes all),
    // and when it is of the kind the browse filter asks for: all, branches only, or items only.
    auto admitted = [&](TNamespaceNode* AChild) {
      if (!filter.empty() && !server.MatchBrowseFilter(filter, 0, VT_EMPTY, AChild->Name(), 0, VT_EMPTY)) return false;
      const bool isBranch = dynamic_cast<TItemIdList*>(AChild) != nullptr;
      return dwBrowseFilter == OPC_BROWSE_FILTER_ALL || (isBranch == (dwBrowseFilter == OPC_BROWSE_FILTER_BRANCHES));
    };
    // The first pass counts the admitted children from start and caps the count at the maximum.
    // For example, 5 admitted children with a maximum of 2 allocate 2 elements.
    const int children = branch->ChildCount();
    uint32_t count = 0;
    for (int i = static_cast<int>(start); i < children; ++i)
      if (admitted(branch->Child(i))) ++count;
    if (dwMaxElementsReturned && dwMaxElementsReturned < count) count = dwMaxElementsReturned;
    auto* elements = TaskArray<OPCBROWSEELEMENT>(count);
    uint32_t filled = 0;
    for (int i = static_cast<int>(start); i < children; ++i) {
      TNamespaceNode* child = branch->Child(i);
      if (!admitted(child)) continue;
      // Reaching one admitted child beyond the cap stores its index as the next continuation
      // point. In the example above, the third admitted child at index 2 gives "2", and the next
      // call starts there.
      if (filled == count) {
        CoTaskMemFree(*pszContinuationPoint);
        *pszContinuationPoint = TaskStrDup(std::to_string(i));
        break;
      }
      OPCBROWSEELEMENT& element = elements[filled++];
      element.szName = TaskStrDup(child->Name());
      element.szItemID = TaskStrDup(child->Path());
      // Branches carry no properties. Their property record only holds OPC_E_UNKNOWNITEMID.
      if (dynamic_cast<TItemIdList*>(child)) {
        element.dwFlagValue = OPC_BROWSE_HASCHILDREN;
        element.ItemProperties.hrErrorID = OPC_E_UNKNOWNITEMID;
        continue;
      }
      element.dwFlagValue = OPC_BROWSE_ISITEM;
      // Item properties are built only when all properties or a property list were asked for. A
      // failure there shows in the element's record, not in the call's result.
      if (bReturnAllProperties || dwPropertyCount)
        BuildItemProperties(child->Path(), bReturnPropertyValues != 0, dwPropertyCount, pdwPropertyIDs,
                            element.ItemProperties);
    }
    *pdwCount = count;
    *ppBrowseElements = elements;
    return S_OK;
  });
}

// ---- IOPCItemIO

HRESULT TServerImpl::Read(uint32_t dwCount, LPCWSTR* pszItemIDs, uint32_t* pdwMaxAge, VARIANT** ppvValues,
                          uint16_t** ppwQualities, FILETIME** ppftTimeStamps, HRESULT** ppErrors) {
  // Reads each item by ID, choosing between the cached VQT and a fresh read by the item's max age.
  // Per-item failures give S_FALSE with the error in that item's slot.
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppvValues || !ppwQualities || !ppftTimeStamps || !ppErrors) return E_POINTER;
    CheckArrayArgs(dwCount, pszItemIDs);
    if (!pdwMaxAge) return E_INVALIDARG;
    auto* values = TaskArray<VARIANT>(dwCount);
    auto* qualities = TaskArray<uint16_t>(dwCount);
    auto* times = TaskArray<FILETIME>(dwCount);
    auto* errors = TaskArray<HRESULT>(dwCount);
    FILETIME now{};
    GetItemServer().GetServerTime(now);
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < dwCount; ++i) {
      try {
        auto item = TServerItemRef::GetItem(WideToUtf8(pszItemIDs[i]));
        TVqt vqt = item->GetCacheVQT();
        // Max age is in milliseconds and FILETIME counts 100 ns, hence the factor of 10000. Age 0
        // always reads anew and 0xFFFFFFFF always takes the cache. For example, age 500 reads anew
        // when the cached time is more than 5,000,000 units before now.
        const uint32_t age = pdwMaxAge[i];
        if (age == 0 ||
            (age != 0xFFFFFFFFu &&
             FileTimeToUInt64(vqt.Time) + static_cast<uint64_t>(age) * 10000u < FileTimeToUInt64(now)))
          vqt = item->GetItemVQT();
        ValueToVariant(vqt.Data, &values[i]);
        qualities[i] = vqt.Quality;
        times[i] = vqt.Time;
      } catch (const EOpcError& e) {
        errors[i] = e.ErrorCode();
        result = S_FALSE;
      }
    }
    *ppvValues = values;
    *ppwQualities = qualities;
    *ppftTimeStamps = times;
    *ppErrors = errors;
    return result;
  });
}

// Converts every entry first, then writes them all in one SetItemsValues call. A failed entry
// keeps OPC_INVALID_HANDLE and its error. The call's result is SetItemsValues' result.
HRESULT TServerImpl::WriteVQT(uint32_t dwCount, LPCWSTR* pszItemIDs, OPCITEMVQT* pItemVQT, HRESULT** ppErrors) {
  return ComCall(*this, [&]() -> HRESULT {
    if (!ppErrors) return E_POINTER;
    *ppErrors = nullptr;
    CheckArrayArgs(dwCount, pszItemIDs);
    if (!pItemVQT) return E_INVALIDARG;
    // The loop serves other calls while the write waits: this object stays.
    ComPtr<IOPCServer> self(this);
    std::vector<uint32_t> handles(dwCount, OPC_INVALID_HANDLE);
    std::vector<Value> values(dwCount);
    std::vector<HRESULT> errors(dwCount, S_OK);
    TOpcItemServer& server = GetItemServer();
    for (uint32_t i = 0; i < dwCount; ++i) {
      try {
        const uint32_t handle = server.GetItemHandle(WideToUtf8(pszItemIDs[i]));
        // An empty variant carries nothing to write and is refused as a bad type. Other conversion
        // exceptions also map to OPC_E_BADTYPE.
        if (pItemVQT[i].vDataValue.vt == VT_EMPTY) throw EOpcError(OPC_E_BADTYPE);
        values[i] = VariantToValue(pItemVQT[i].vDataValue);
        handles[i] = handle;
      } catch (const EOpcError& e) {
        errors[i] = e.ErrorCode();
      } catch (const std::exception&) {
        errors[i] = OPC_E_BADTYPE;
      }
    }
    const HRESULT result = server.SetItemsValues(handles, values, errors, nullptr);
    auto* out = TaskArray<HRESULT>(dwCount);
    // The errors are copied out only after SetItemsValues has run, so whatever it records there
    // reaches the client.
    std::copy(errors.begin(), errors.begin() + dwCount, out);
    *ppErrors = out;
    return result;
  });
}

}  // namespace zorvu
