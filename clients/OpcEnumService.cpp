/*
 * Answers IOPCServerList2 from the classes root of the registry. It walks the CLSID subkeys,
 * filters them by their Implemented Categories and Required Categories subkeys, and hands the
 * matching ids to a TOpcEnumGuid snapshot enumerator. Class details are the default values of the
 * CLSID key and its ProgID subkeys, copied into task memory for the caller to free.
 */
#include "clients/OpcEnumService.h"

#include <algorithm>

#include "foundation/Guid.h"
#include "platform/Registry.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/TaskMem.h"
#include "servers/opc/OpcErrors.h"

namespace zorvu {

namespace {

// A count with all bits set means that side of the category filter is ignored.
constexpr uint32_t kAnyCategory = 0xFFFFFFFFu;

// Subkey names that do not parse as GUIDs are skipped.
std::vector<CATID> CategoriesOf(const std::string& AClassKey, const char* AKind) {
  std::vector<CATID> result;
  for (const std::string& name : Registry().KeyNames(TRegistryRoot::rrClassesRoot, AClassKey + "\\" + AKind))
    if (auto id = StringToGUID(name)) result.push_back(*id);
  return result;
}

bool Contains(const CATID* AList, uint32_t ACount, const CATID& AId) {
  return std::find(AList, AList + ACount, AId) != AList + ACount;
}

// Returns a task-memory copy, or null when the value is absent.
LPWSTR DefaultValue(const std::string& AKey) {
  const auto text = Registry().ReadString(TRegistryRoot::rrClassesRoot, AKey, "");
  return text ? TaskStrDup(*text) : nullptr;
}

}  // namespace

HRESULT TOpcEnumService::EnumClassesOfCategories(uint32_t cImplemented, CATID* rgcatidImpl, uint32_t cRequired,
                                                 CATID* rgcatidReq, IOPCEnumGUID** ppenumClsid) {
  if (!ppenumClsid) return E_POINTER;
  *ppenumClsid = nullptr;
  // A non-zero count other than the ignore marker needs its array.
  if ((cImplemented != kAnyCategory && cImplemented && !rgcatidImpl) ||
      (cRequired != kAnyCategory && cRequired && !rgcatidReq))
    return E_INVALIDARG;
  std::vector<GUID> found;
  for (const std::string& name : Registry().KeyNames(TRegistryRoot::rrClassesRoot, "CLSID")) {
    const auto clsid = StringToGUID(name);
    if (!clsid) continue;
    const std::string key = "CLSID\\" + name;
    if (cImplemented != kAnyCategory) {
      const auto implemented = CategoriesOf(key, "Implemented Categories");
      // A class must list at least one requested category; with cImplemented 0, Contains is always
      // false, so every class is skipped.
      if (std::none_of(implemented.begin(), implemented.end(),
                       [&](const CATID& AId) { return Contains(rgcatidImpl, cImplemented, AId); }))
        continue;
    }
    if (cRequired != kAnyCategory) {
      const auto required = CategoriesOf(key, "Required Categories");
      // Every category the class requires must be among rgcatidReq; a class that requires none
      // always passes, and with cRequired 0 only such classes do.
      if (!std::all_of(required.begin(), required.end(),
                       [&](const CATID& AId) { return Contains(rgcatidReq, cRequired, AId); }))
        continue;
    }
    found.push_back(*clsid);
  }
  auto enumerator = CreateComObject<TOpcEnumGuid, IOPCEnumGUID>(std::move(found));
  *ppenumClsid = enumerator.Detach();
  return S_OK;
}

HRESULT TOpcEnumService::GetClassDetails(const CLSID& clsid, LPWSTR* ppszProgID, LPWSTR* ppszUserType,
                                         LPWSTR* ppszVerIndProgID) {
  if (!ppszProgID || !ppszUserType || !ppszVerIndProgID) return E_POINTER;
  *ppszProgID = *ppszUserType = *ppszVerIndProgID = nullptr;
  const std::string key = "CLSID\\" + GUIDToString(clsid);
  // Absent values leave their out-pointer null while the call still returns S_OK.
  if (!Registry().KeyExists(TRegistryRoot::rrClassesRoot, key)) return REGDB_E_CLASSNOTREG;
  *ppszProgID = DefaultValue(key + "\\ProgID");
  *ppszUserType = DefaultValue(key);
  *ppszVerIndProgID = DefaultValue(key + "\\VersionIndependentProgID");
  return S_OK;
}

HRESULT TOpcEnumService::CLSIDFromProgID(LPCWSTR szProgId, CLSID* clsid) {
  if (!szProgId || !clsid) return E_POINTER;
  return zorvu::CLSIDFromProgID(szProgId, clsid);
}

const std::vector<TInterfaceEntry>& TOpcEnumService::InterfaceTable() const {
  static const std::vector<TInterfaceEntry> table{ComEntry<TOpcEnumService, IOPCServerList2>()};
  return table;
}

HRESULT TOpcEnumGuid::Next(uint32_t celt, GUID* rgelt, uint32_t* pceltFetched) {
  if (pceltFetched) *pceltFetched = 0;
  if (celt && !rgelt) return E_POINTER;
  // Fetching more than one element requires a place to report how many came.
  if (celt > 1 && !pceltFetched) return E_INVALIDARG;
  uint32_t fetched = 0;
  while (fetched < celt && FPosition < FIds.size()) rgelt[fetched++] = FIds[FPosition++];
  if (pceltFetched) *pceltFetched = fetched;
  // Example: with three ids, position 2 and celt 2, one id is copied, 1 is reported and S_FALSE is
  // returned.
  return fetched == celt ? S_OK : S_FALSE;
}

HRESULT TOpcEnumGuid::Skip(uint32_t celt) {
  const size_t left = FIds.size() - FPosition;
  // The step is clamped: with 3 ids at position 1, Skip(5) moves to 3 and returns S_FALSE.
  FPosition += std::min<size_t>(celt, left);
  return celt <= left ? S_OK : S_FALSE;
}

HRESULT TOpcEnumGuid::Reset() {
  FPosition = 0;
  return S_OK;
}

HRESULT TOpcEnumGuid::Clone(IOPCEnumGUID** ppenum) {
  if (!ppenum) return E_POINTER;
  *ppenum = CreateComObject<TOpcEnumGuid, IOPCEnumGUID>(FIds, FPosition).Detach();
  return S_OK;
}

const std::vector<TInterfaceEntry>& TOpcEnumGuid::InterfaceTable() const {
  static const std::vector<TInterfaceEntry> table{ComEntry<TOpcEnumGuid, IOPCEnumGUID>()};
  return table;
}

}  // namespace zorvu
