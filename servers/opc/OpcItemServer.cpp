/*
 * Holds the single process-wide item server and the default behaviour its subclasses override. The
 * constructor registers the instance under a mutex and refuses a second one. HasItemServer and
 * GetItemServer read that registration, and the destructor releases the server lists before
 * clearing it. The base virtuals answer "no item", "not supported" or nothing, so a serving
 * subclass must override GetItemValue and its lookups. Browse filters go through a
 * case-insensitive wildcard matcher with *, ? and bracketed sets.
 */
#include "servers/opc/OpcItemServer.h"

#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "foundation/Runtime.h"
#include "servers/opcda/AddressSpace.h"
#include "servers/opcda/ServerItems.h"

namespace zorvu {

namespace {

// The current instance: written only by the constructor and the destructor.
struct TItemServerInstance {
  std::mutex Lock;
  TOpcItemServer* Current = nullptr;
};

TItemServerInstance& Instance() { return Runtime().Service<TItemServerInstance>(); }

char Lower(char AChar) { return static_cast<char>(std::tolower(static_cast<unsigned char>(AChar))); }

// One bracketed set starting after "[" at APos; sets AEnd past "]". Raises when unclosed.
bool MatchSet(const std::string& AMask, size_t APos, char AChar, size_t& AEnd) {
  // A leading "!" inverts the result. A "]" directly after "[" or "[!" counts as a member rather
  // than the end, because first is still true. For example, "[!0-9]" against 'x' finds no member
  // in 0..9 and so answers true.
  bool negate = false;
  if (APos < AMask.size() && AMask[APos] == '!') {
    negate = true;
    ++APos;
  }
  bool found = false;
  bool first = true;
  const char c = Lower(AChar);
  while (true) {
    if (APos >= AMask.size()) throw EOpcError(OPC_E_INVALIDFILTER);
    if (AMask[APos] == ']' && !first) break;
    char low = Lower(AMask[APos]);
    char high = low;
    // A range needs a character after "-" that is not "]"; in "[a-]" the "-" is a plain member
    // instead. Both ends are lowered, so "[A-Z]" also takes 'q'.
    if (APos + 2 < AMask.size() && AMask[APos + 1] == '-' && AMask[APos + 2] != ']') {
      high = Lower(AMask[APos + 2]);
      APos += 3;
    } else {
      ++APos;
    }
    if (low <= c && c <= high) found = true;
    first = false;
  }
  AEnd = APos + 1;
  return found != negate;
}

// Every token but "*" takes exactly one character, so on a mismatch only the last "*" needs to
// take one more: linear backtracking, never exponential, whatever a client sends.
bool MatchTokens(const std::string& AName, const std::string& AMask) {
  // For example, name "abcx" against mask "a*x": 'a' matches and the star records mask 2 and name
  // 1. 'x' then fails on 'b' and on 'c', each time restarting one character later, and finally
  // takes 'x' with both ends consumed, so the result is true.
  size_t name = 0;
  size_t mask = 0;
  size_t starMask = std::string::npos;
  size_t starName = 0;
  while (name < AName.size()) {
    if (mask < AMask.size() && AMask[mask] == '*') {
      while (mask < AMask.size() && AMask[mask] == '*') ++mask;
      if (mask == AMask.size()) return true;
      starMask = mask;
      starName = name;
      continue;
    }
    bool matched = false;
    size_t next = mask + 1;
    if (mask < AMask.size()) {
      const char m = AMask[mask];
      if (m == '?')
        matched = true;
      else if (m == '[')
        matched = MatchSet(AMask, mask + 1, AName[name], next);
      else
        matched = Lower(m) == Lower(AName[name]);
    }
    if (matched) {
      mask = next;
      ++name;
    } else if (starMask != std::string::npos) {
      mask = starMask;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (mask < AMask.size() && AMask[mask] == '*') ++mask;
  // With the name used up, only stars may remain in the mask: "ab" matches "ab*" but not "ab?".
  return mask == AMask.size();
}

// Checks the whole mask's brackets once, so a malformed mask fails whatever the name.
void CheckMask(const std::string& AMask) {
  // Moves i to the "]" so that a "[" inside a set is not checked as a new set. The probe character
  // does not matter here; only the throw for an unclosed set does.
  for (size_t i = 0; i < AMask.size(); ++i) {
    if (AMask[i] != '[') continue;
    size_t end = 0;
    MatchSet(AMask, i + 1, ' ', end);
    i = end - 1;
  }
}

}  // namespace

// A success code becomes E_FAIL, so the exception always carries a failure code. Its message is
// that code's name, for example "OPC_E_INVALIDFILTER (C0040009)".
EOpcError::EOpcError(HRESULT ACode)
    : std::runtime_error(GetOpcErrorName(SUCCEEDED(ACode) ? E_FAIL : ACode)),
      FCode(SUCCEEDED(ACode) ? E_FAIL : ACode) {}

bool MatchesMask(const std::string& AName, const std::string& AMask) {
  // MatchTokens reaches only the sets it gets to, so without this check "x[a" against "y" would
  // answer false instead of raising OPC_E_INVALIDFILTER.
  CheckMask(AMask);
  return MatchTokens(AName, AMask);
}

TOpcItemServer::TOpcItemServer() {
  TItemServerInstance& instance = Instance();
  std::lock_guard<std::mutex> lock(instance.Lock);
  if (instance.Current) throw EOpcServer("OPCSERV: Only one instance of namespace allowed");
  instance.Current = this;
  FStartupTime = DateTimeToFileTime(NowUtc());
}

TOpcItemServer::~TOpcItemServer() {
  ReleaseComState();
  TItemServerInstance& instance = Instance();
  std::lock_guard<std::mutex> lock(instance.Lock);
  if (instance.Current == this) instance.Current = nullptr;
}

void TOpcItemServer::ReleaseComState() {
  // Server items end their subscriptions while the instance is still current.
  std::unique_ptr<TServerItemList> items;
  std::unique_ptr<TItemIdList> root;
  {
    // Only the swap happens under the list lock. The lists are destroyed when items and root leave
    // scope at the end of the function, after the lock is released. A second call finds both
    // pointers null.
    std::lock_guard<std::recursive_mutex> lock(FServerListLock);
    items.swap(FItemList);
    root.swap(FRootNode);
  }
}

void TOpcItemServer::InitStartupTime() { GetServerTime(FStartupTime); }

void TOpcItemServer::OnError(const std::exception&) {}

// Unlike GetOpcErrorText, there is no fallback: system texts are cut to 256 characters, and a code
// found in neither table raises E_INVALIDARG.
std::string TOpcItemServer::GetErrorString(HRESULT ACode, uint32_t) {
  std::string text;
  if (GetOpcErrorTableText(ACode, text)) return text;
  if (std::optional<std::string> system = SystemMessageText(ACode)) return system->substr(0, 256);
  throw EOpcError(E_INVALIDARG);
}

bool TOpcItemServer::SubscribeToItem(uint32_t, TItemCallback) { return false; }
void TOpcItemServer::UnsubscribeToItem(uint32_t) {}

bool TOpcItemServer::MatchBrowseFilter(const std::string& AFilter, TAccessRights AAccessRightsFilter,
                                       uint16_t AVarTypeFilter, const std::string& AName,
                                       TAccessRights AAccessRights, uint16_t AVarType) {
  // Each filter is optional: an empty mask, a rights filter of 0 and a VT_EMPTY type each accept
  // everything. Rights need one bit in common, so filter 2 (writable) rejects an item whose rights
  // are 1.
  if (!AFilter.empty() && !MatchesMask(AName, AFilter)) return false;
  if (AAccessRightsFilter != 0 && (AAccessRightsFilter & AAccessRights) == 0) return false;
  if (AVarTypeFilter != VT_EMPTY && AVarTypeFilter != AVarType) return false;
  return true;
}

std::string TOpcItemServer::GetProgID(int AVersion) const {
  return fmt::format("{}.{}", GetVersionIndependentProgID(), AVersion);
}

// By default every ID is unknown or invalid and every lookup hands out OPC_INVALID_HANDLE; a
// subclass that serves items overrides these.
uint32_t TOpcItemServer::GetItemInfo(const std::string&, TOpcItemInfo&) { throw EOpcError(OPC_E_INVALIDITEMID); }

uint32_t TOpcItemServer::GetExtendedItemInfo(const std::string& AItemID, TOpcItemInfo& AInfo) {
  return GetItemInfo(AItemID, AInfo);
}

void TOpcItemServer::CheckItemID(const std::string&) { throw EOpcError(OPC_E_UNKNOWNITEMID); }
uint32_t TOpcItemServer::GetItemHandle(const std::string&) { return OPC_INVALID_HANDLE; }
void TOpcItemServer::ReleaseHandle(uint32_t) {}
void TOpcItemServer::ListItemIDs(IItemIdSink&) {}

Value TOpcItemServer::GetItemVQT(uint32_t AHandle, uint16_t& AQuality, FILETIME& ATimestamp) {
  // The timestamp comes from the registered item server's clock and is read before the value.
  // GetItemServer raises when no server is registered.
  GetItemServer().GetServerTime(ATimestamp);
  return GetItemValue(AHandle, AQuality);
}

Value TOpcItemServer::GetItemValue(uint32_t, uint16_t&) {
  throw std::logic_error("Called abstract method TOpcItemServer.GetItemValue");
}

HRESULT TOpcItemServer::HDAReadRaw(TDateTime, TDateTime, uint32_t, bool, uint32_t, const uint32_t*, OPCHDA_ITEM*,
                                   HRESULT*, const TCancelFlag&) {
  return E_INVALIDARG;
}
HRESULT TOpcItemServer::HDAAdviseRaw(TDateTime*, uint32_t, const uint32_t*, OPCHDA_ITEM*, HRESULT*,
                                     const TCancelFlag&) {
  return E_FAIL;
}
HRESULT TOpcItemServer::HDAReadAttribute(uint32_t, uint32_t, const uint32_t*, OPCHDA_ATTRIBUTE*, HRESULT*) {
  return E_FAIL;
}

void TOpcItemServer::OnClientConnect(const TOpcClientRef&) {}
void TOpcItemServer::OnClientDisconnect(const TOpcClientRef&) {}
void TOpcItemServer::OnClientSetName(const TOpcClientRef&) {}
void TOpcItemServer::OnAddGroup(const TOpcGroupRef&) {}
void TOpcItemServer::OnRemoveGroup(const TOpcGroupRef&) {}
void TOpcItemServer::OnAddItem(const TOpcGroupItemRef&) {}
void TOpcItemServer::OnRemoveItem(const TOpcGroupItemRef&) {}
void TOpcItemServer::OnItemChanged(const TOpcGroupItemRef&) {}

void TOpcItemServer::GetServerTime(FILETIME& ATime) const {
  ATime = DateTimeToFileTime(NowUtc());
}

bool TOpcItemServer::GetByIndex(int ABit) const {
  // Bits outside 0 to 7 answer false. With options 0x08, bit 3 is true and bit 2 is false.
  return ABit >= 0 && ABit < 8 && (GetServerOptions() & (1u << ABit)) != 0;
}

void TOpcItemServer::ParseItemId(const std::string& AItemId, std::vector<std::string>& APath) {
  APath.clear();
  const char delimiter = HasItemServer() ? GetItemServer().GetItemIdDelimiter() : '.';
  size_t start = 0;
  // Uses the registered server's delimiter, else ".". Empty parts are kept: "a..b" gives "a", "",
  // "b"; a trailing delimiter adds an empty last part; an empty ID gives one empty part.
  while (true) {
    const size_t at = AItemId.find(delimiter, start);
    if (at == std::string::npos) {
      APath.push_back(AItemId.substr(start));
      return;
    }
    APath.push_back(AItemId.substr(start, at - start));
    start = at + 1;
  }
}

bool HasItemServer() {
  TItemServerInstance& instance = Instance();
  std::lock_guard<std::mutex> lock(instance.Lock);
  return instance.Current != nullptr;
}

TOpcItemServer& GetItemServer() {
  TItemServerInstance& instance = Instance();
  std::lock_guard<std::mutex> lock(instance.Lock);
  if (!instance.Current) throw EOpcServer("OPCSERV: No item server");
  return *instance.Current;
}

}  // namespace zorvu
