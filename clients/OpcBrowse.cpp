/*
 * Browses a classic OPC DA server's address space through IOPCBrowseServerAddressSpace and reads
 * item properties through IOPCItemProperties. BrowseItems checks whether the namespace is flat or
 * hierarchical, moves the server's browse position to the start, and hands it to
 * BrowseSingleBranch. That method reports leaves and then branches to the TBrowseManager's node
 * handler, and on a full browse it recurses into each branch. The server keeps one browse
 * position, so each descent is paired with a move back. Failures go to the manager's error
 * handler, and cancellation is checked between steps; GetAllItems instead walks the whole tree and
 * raises on any failure.
 */
#include "clients/OpcBrowse.h"

#include <fmt/format.h>

#include "clients/OpcSimpleClient.h"
#include "foundation/CodePages.h"
#include "platform/com/TaskMem.h"
#include "platform/com/Variant.h"

namespace zorvu {

namespace {

// The strings of an enumerator, each freed; false when the call failed.
HRESULT ReadStrings(IEnumString* AEnum, std::vector<std::string>& AOut, TBrowseManager* AManager) {
  // A null enumerator adds nothing and counts as success.
  if (!AEnum) return S_OK;
  for (;;) {
    // S_FALSE means only that the walk was cancelled. BrowseSingleBranch stops on it when it reads
    // branch names.
    if (AManager && AManager->Canceled()) return S_FALSE;
    LPWSTR text = nullptr;
    uint32_t fetched = 0;
    const HRESULT result = AEnum->Next(1, &text, &fetched);
    if (fetched == 1 && text) {
      AOut.push_back(WideToUtf8(text));
      CoTaskMemFree(text);
    }
    // A failed Next is not passed on. The loop simply ends with S_OK, keeping the strings read so
    // far.
    if (result != S_OK || fetched == 0) return S_OK;
  }
}

std::string ItemIdOf(IOPCBrowseServerAddressSpace* ABrowser, const std::string& AName, HRESULT& AResult) {
  // The failure code is handed back through AResult. The text is empty when the server returns no
  // id; freeing a null id does nothing.
  LPWSTR id = nullptr;
  AResult = ABrowser->GetItemID(Utf8ToUtf16(AName).c_str(), &id);
  std::string text = id ? WideToUtf8(id) : std::string();
  CoTaskMemFree(id);
  return text;
}

HRESULT Browse(IOPCBrowseServerAddressSpace* ABrowser, OPCBROWSETYPE AType, ComPtr<IEnumString>& AEnum) {
  // An empty filter with no data-type or access-rights filter lists everything at the current
  // position. Callers treat S_FALSE as nothing to list.
  return ABrowser->BrowseOPCItemIDs(AType, u"", 0, 0, AEnum.Put());
}

}  // namespace

bool TBrowseManager::OleCheckBrowseWithEvent(HRESULT ACode, const std::string& ABrowseId) {
  if (SUCCEEDED(ACode)) return true;
  std::string text = GetOpcErrorText(nullptr, ACode);
  // A browse id is appended in parentheses, for example "<error text> (Tag1)", so the failing node
  // can be named.
  if (!ABrowseId.empty()) text = fmt::format("{} ({})", text, ABrowseId);
  if (!FError) throw EOpcClient(text, ACode);
  FError(text);
  return false;
}

void TBrowseManager::OleCheckErrorEvent(const std::string& AText) {
  if (!FError) throw EOpcClient(AText);
  FError(AText);
}

bool TOpcSimpleClient::SupportsBrowsing() const {
  return FOpcServer && static_cast<bool>(FOpcServer.As<IOPCBrowseServerAddressSpace>());
}

void TOpcSimpleClient::BrowseItems(TBrowseManager& AManager, void* AParent, bool AFull, const std::string& APosition) {
  if (!FOpcServer) return;
  ComPtr<IOPCBrowseServerAddressSpace> browser = FOpcServer.As<IOPCBrowseServerAddressSpace>();
  if (!browser) return;
  OPCNAMESPACETYPE organization = OPC_NS_HIERARCHIAL;
  if (!AManager.OleCheckBrowseWithEvent(browser->QueryOrganization(&organization), "")) return;
  if (organization == OPC_NS_FLAT) {
    ComPtr<IEnumString> items;
    const HRESULT result = Browse(browser.Get(), OPC_FLAT, items);
    // S_FALSE ends the flat browse silently. Other failures go to the error handler.
    if (result == S_FALSE || !AManager.OleCheckBrowseWithEvent(result, "")) return;
    std::vector<std::string> ids;
    ReadStrings(items.Get(), ids, &AManager);
    for (const std::string& id : ids) {
      if (AManager.Canceled()) return;
      // In a flat namespace each item is reported as a leaf under a null parent, with its id as
      // both browse id and item id.
      AManager.BrowseNodeEvent(nullptr, id, id, true);
    }
    return;
  }
  // Without a parent node, the browse starts from the root (empty position).
  const std::string position = AParent ? APosition : std::string();
  HRESULT moved = browser->ChangeBrowsePosition(OPC_BROWSE_TO, Utf8ToUtf16(position).c_str());
  if (moved == E_INVALIDARG) {
    // A server that refuses the position: browsed from its root, reached by moving up.
    while (!AManager.Canceled() && SUCCEEDED(browser->ChangeBrowsePosition(OPC_BROWSE_UP, u""))) {
    }
  } else if (!AManager.OleCheckBrowseWithEvent(moved, "")) {
    return;
  }
  // The start position is passed as AParentIdItem so that each branch's walk can return to it.
  BrowseSingleBranch(AManager, browser.Get(), position, AParent, AFull);
}

void TOpcSimpleClient::BrowseSingleBranch(TBrowseManager& AManager, IOPCBrowseServerAddressSpace* ABrowser,
                                          const std::string& AParentIdItem, void* AParent, bool AFull) {
  if (AManager.Canceled()) return;
  {
    ComPtr<IEnumString> leaves;
    const HRESULT result = Browse(ABrowser, OPC_LEAF, leaves);
    if (result != S_FALSE) {
      // A listing error ends the whole level, so the branches are skipped too.
      if (!AManager.OleCheckBrowseWithEvent(result, "")) return;
      std::vector<std::string> names;
      ReadStrings(leaves.Get(), names, &AManager);
      for (const std::string& name : names) {
        if (AManager.Canceled()) return;
        HRESULT got = S_OK;
        const std::string id = ItemIdOf(ABrowser, name, got);
        // A leaf whose item id cannot be read is reported and skipped; the other leaves continue.
        if (!AManager.OleCheckBrowseWithEvent(got, name)) continue;
        AManager.BrowseNodeEvent(AParent, name, id, true);
      }
    }
  }
  // All branch names and ids are gathered before any descent, because each descent moves the
  // server's position.
  std::vector<std::pair<std::string, std::string>> branches;
  {
    ComPtr<IEnumString> list;
    const HRESULT result = Browse(ABrowser, OPC_BRANCH, list);
    if (result == S_FALSE) return;
    if (!AManager.OleCheckBrowseWithEvent(result, "")) return;
    std::vector<std::string> names;
    // A cancel while reading names abandons this level before anything is reported.
    if (ReadStrings(list.Get(), names, &AManager) == S_FALSE) return;
    for (const std::string& name : names) {
      HRESULT got = S_OK;
      const std::string id = ItemIdOf(ABrowser, name, got);
      if (AManager.OleCheckBrowseWithEvent(got, name)) branches.emplace_back(name, id);
    }
  }
  for (const auto& [name, id] : branches) {
    if (AManager.Canceled()) return;
    if (!AFull) {
      // A partial browse reports the branch without entering it.
      AManager.BrowseNodeEvent(AParent, name, id, false);
      continue;
    }
    // The move uses the branch's full item id. If it is refused, the branch is reported as an
    // error and is neither added nor browsed.
    if (!AManager.OleCheckBrowseWithEvent(ABrowser->ChangeBrowsePosition(OPC_BROWSE_TO, Utf8ToUtf16(id).c_str()), name))
      continue;
    void* node = AManager.BrowseNodeEvent(AParent, name, id, false);
    // Back to the parent; a server that refuses the root by name is walked up to it, as
    // at the start of the walk (else no branch below its root could ever be browsed).
    auto back = [&] {
      const HRESULT moved = ABrowser->ChangeBrowsePosition(OPC_BROWSE_TO, Utf8ToUtf16(AParentIdItem).c_str());
      if (moved == E_INVALIDARG && AParentIdItem.empty())
        while (!AManager.Canceled() && SUCCEEDED(ABrowser->ChangeBrowsePosition(OPC_BROWSE_UP, u""))) {
        }
      else
        OpcCheck(moved);
    };
    // The position is restored before an exception is rethrown, so the caller's level is not left
    // pointing into a child.
    try {
      BrowseSingleBranch(AManager, ABrowser, id, node, AFull);
    } catch (...) {
      back();
      throw;
    }
    back();
  }
}

void TOpcSimpleClient::GetAllItems(std::vector<std::string>& AList) {
  // Unlike BrowseItems, this walk raises on every failure and has no cancel check.
  if (!FOpcServer) throw EOpcClient("Operation requires active server");
  ComPtr<IOPCBrowseServerAddressSpace> browser = FOpcServer.As<IOPCBrowseServerAddressSpace>();
  if (!browser) throw EOpcClient("Server does not support IOPCBrowseServerAddressSpace");
  OPCNAMESPACETYPE organization = OPC_NS_HIERARCHIAL;
  OpcCheck(browser->QueryOrganization(&organization));
  if (organization == OPC_NS_FLAT) {
    ComPtr<IEnumString> items;
    OpcCheck(Browse(browser.Get(), OPC_FLAT, items));
    ReadStrings(items.Get(), AList, nullptr);
    return;
  }
  // The root may be refused by name; the code then walks up as far as the server allows.
  const HRESULT moved = browser->ChangeBrowsePosition(OPC_BROWSE_TO, u"");
  if (moved == E_INVALIDARG)
    while (SUCCEEDED(browser->ChangeBrowsePosition(OPC_BROWSE_UP, u""))) {
    }
  else
    OpcCheck(moved);
  // A std::function lets the lambda call itself. It moves down by branch name and back up one
  // level, so the position after each branch matches its start.
  std::function<void()> level = [&] {
    ComPtr<IEnumString> leaves;
    const HRESULT result = Browse(browser.Get(), OPC_LEAF, leaves);
    OpcCheck(result);
    std::vector<std::string> names;
    // S_FALSE is a success code, so it passes OpcCheck but lists nothing.
    if (result != S_FALSE) ReadStrings(leaves.Get(), names, nullptr);
    for (const std::string& name : names) {
      HRESULT got = S_OK;
      const std::string id = ItemIdOf(browser.Get(), name, got);
      OpcCheck(got);
      AList.push_back(id);
    }
    ComPtr<IEnumString> list;
    const HRESULT branched = Browse(browser.Get(), OPC_BRANCH, list);
    OpcCheck(branched);
    std::vector<std::string> branches;
    if (branched != S_FALSE) ReadStrings(list.Get(), branches, nullptr);
    for (const std::string& branch : branches) {
      OpcCheck(browser->ChangeBrowsePosition(OPC_BROWSE_DOWN, Utf8ToUtf16(branch).c_str()));
      level();
      OpcCheck(browser->ChangeBrowsePosition(OPC_BROWSE_UP, u""));
    }
  };
  level();
}

void TOpcSimpleClient::GetItemProperties(const std::string& AItemID, TItemProperties& AProperties) {
  ComPtr<IOPCItemProperties> properties = ServerAs<IOPCItemProperties>();
  if (!properties) OpcCheck(E_NOINTERFACE);
  uint32_t count = 0;
  uint32_t* ids = nullptr;
  LPWSTR* descriptions = nullptr;
  VARTYPE* types = nullptr;
  const HRESULT result =
      properties->QueryAvailableProperties(Utf8ToUtf16(AItemID).c_str(), &count, &ids, &descriptions, &types);
  AProperties.clear();
  // The arrays are read only on success. A null array yields 0 or empty text for that field.
  if (SUCCEEDED(result))
    for (uint32_t i = 0; i < count; ++i) {
      TItemProperty property;
      property.ID = ids ? ids[i] : 0;
      property.Desc = descriptions && descriptions[i] ? WideToUtf8(descriptions[i]) : std::string();
      property.Datatype = types ? types[i] : 0;
      AProperties.push_back(property);
    }
  // Each description string is freed, and then the arrays, before OpcCheck can raise, so a failure
  // does not skip the frees.
  for (uint32_t i = 0; descriptions && i < count; ++i) CoTaskMemFree(descriptions[i]);
  CoTaskMemFree(ids);
  CoTaskMemFree(descriptions);
  CoTaskMemFree(types);
  OpcCheck(result);
  // The values are filled once the list of properties is known.
  UpdateProperties(AItemID, AProperties);
}

void TOpcSimpleClient::UpdateProperties(const std::string& AItemID, TItemProperties& AProperties) {
  if (AProperties.empty()) return;
  ComPtr<IOPCItemProperties> properties = ServerAs<IOPCItemProperties>();
  if (!properties) OpcCheck(E_NOINTERFACE);
  std::vector<uint32_t> ids;
  for (const TItemProperty& property : AProperties) ids.push_back(property.ID);
  VARIANT* values = nullptr;
  HRESULT* errors = nullptr;
  const HRESULT result = properties->GetItemProperties(Utf8ToUtf16(AItemID).c_str(), static_cast<uint32_t>(ids.size()),
                                                       ids.data(), &values, &errors);
  if (SUCCEEDED(result))
    for (size_t i = 0; i < AProperties.size(); ++i) {
      // Without an error array, every property counts as S_OK.
      AProperties[i].Error = errors ? errors[i] : S_OK;
      if (values) {
        try {
          // A value that cannot be converted becomes an empty Value rather than failing the call.
          // Each variant is cleared after use.
          AProperties[i].PropValue = VariantToValue(values[i]);
        } catch (const std::exception&) {
          AProperties[i].PropValue = Value();
        }
        VariantClear(&values[i]);
      }
    }
  // The arrays are freed before OpcCheck raises on a failed call.
  CoTaskMemFree(values);
  CoTaskMemFree(errors);
  OpcCheck(result);
}

}  // namespace zorvu
