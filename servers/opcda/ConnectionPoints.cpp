/*
 * Implements the small COM objects that the group hands out. TConnectionPoint holds at most one
 * sink and reports advise and unadvise through a callback that can refuse an advise. Its reference
 * count and container are those of its owner. The enumerators keep a position index that Next,
 * Skip, Reset and Clone move or copy. Returned strings and interfaces become the caller's to free
 * or release.
 */
#include "servers/opcda/ConnectionPoints.h"

#include <fmt/format.h>

#include "foundation/Logs.h"
#include "servers/opc/OpcErrors.h"
#include "servers/opc/OpcItemServer.h"

namespace zorvu {

TConnectionPoint::TConnectionPoint(IUnknown* AContainer, const IID& AIID, TConnectEvent AOnConnect)
    : FContainer(AContainer), FIID(AIID), FOnConnect(std::move(AOnConnect)) {}

TConnectionPoint::~TConnectionPoint() {
  // Going through Unadvise means the owner's callback also hears about a sink that is dropped when
  // the point is destroyed.
  if (FSink) Unadvise(1);
}

HRESULT TConnectionPoint::QueryInterface(const IID& AIID, void** AObject) {
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  if (AIID != IID_IUnknown && AIID != IConnectionPoint::IID_) return E_NOINTERFACE;
  *AObject = static_cast<IConnectionPoint*>(this);
  // The AddRef goes to the container, so the reference handed out keeps the owning object alive.
  AddRef();
  return S_OK;
}

HRESULT TConnectionPoint::GetConnectionInterface(IID* AIID) {
  if (!AIID) return E_POINTER;
  *AIID = FIID;
  return S_OK;
}

HRESULT TConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** AContainer) {
  if (!AContainer) return E_POINTER;
  return FContainer->QueryInterface(IConnectionPointContainer::IID_, reinterpret_cast<void**>(AContainer));
}

HRESULT TConnectionPoint::Advise(IUnknown* ASink, uint32_t* ACookie) {
  if (!ACookie) return E_POINTER;
  // The order of the checks gives a second advise CONNECT_E_ADVISELIMIT before the new sink is
  // even checked for null.
  if (FSink) return CONNECT_E_ADVISELIMIT;
  if (!ASink) return E_POINTER;
  try {
    if (FOnConnect) FOnConnect(ASink, true);
  } catch (const EOpcError& e) {
    auto text = SystemMessageText(e.ErrorCode());
    AddLog(fmt::format("Error in Advise: {}", text ? *text : GetOpcErrorName(e.ErrorCode())));
    *ACookie = 0;
    // A refused advise leaves FSink empty, and the client sees CONNECT_E_ADVISELIMIT whatever the
    // callback raised.
    return CONNECT_E_ADVISELIMIT;
  }
  *ACookie = 1;
  FSink = ASink;
  return S_OK;
}

HRESULT TConnectionPoint::Unadvise(uint32_t) {
  if (!FSink) return CONNECT_E_NOCONNECTION;
  // The local reference keeps the sink alive while the callback runs, even if something else drops
  // FSink.
  ComPtr<IUnknown> sink = FSink;
  if (FOnConnect) FOnConnect(sink.Get(), false);
  FSink.Reset();
  return S_OK;
}

HRESULT TConnectionPoint::EnumConnections(IEnumConnections** AEnum) {
  if (AEnum) *AEnum = nullptr;
  return E_NOTIMPL;
}

// ---- TEnumerateCP

const std::vector<TInterfaceEntry>& TEnumerateCP::InterfaceTable() const {
  static const std::vector<TInterfaceEntry> table{ComEntry<TEnumerateCP, IEnumConnectionPoints>()};
  return table;
}

HRESULT TEnumerateCP::Next(uint32_t ACelt, IConnectionPoint** AElt, uint32_t* AFetched) {
  const uint32_t old = FIndex;
  uint32_t fetched = 0;
  if (FIndex == 0 && ACelt > 0) {
    if (!AElt) return E_POINTER;
    AElt[0] = FCP.Get();
    AElt[0]->AddRef();
    fetched = 1;
    FIndex = 1;
  }
  if (AFetched) *AFetched = fetched;
  // FIndex is only 0 or 1. Fetching 1 from 0 and fetching 0 from 1 return S_OK; fetching 0 from 0
  // or 2 from 0 returns S_FALSE.
  return ACelt == 1 - old ? S_OK : S_FALSE;
}

HRESULT TEnumerateCP::Skip(uint32_t ACelt) {
  if (FIndex == 0) {
    if (ACelt > 0) FIndex = 1;
    // From the start, skipping 0 or 1 returns S_OK; skipping 5 moves to the end and returns
    // S_FALSE.
    return ACelt == 1 || ACelt == 0 ? S_OK : S_FALSE;
  }
  return ACelt == 0 ? S_OK : S_FALSE;
}

HRESULT TEnumerateCP::Reset() {
  FIndex = 0;
  return S_OK;
}

HRESULT TEnumerateCP::Clone(IEnumConnectionPoints** AEnum) {
  if (!AEnum) return E_POINTER;
  *AEnum = CreateComObject<TEnumerateCP, IEnumConnectionPoints>(FCP.Get(), FIndex).Detach();
  return S_OK;
}

// ---- TStringsEnumerator

const std::vector<TInterfaceEntry>& TStringsEnumerator::InterfaceTable() const {
  static const std::vector<TInterfaceEntry> table{ComEntry<TStringsEnumerator, IEnumString>()};
  return table;
}

HRESULT TStringsEnumerator::Next(uint32_t ACelt, LPWSTR* AElt, uint32_t* AFetched) {
  if (ACelt && !AElt) return E_POINTER;
  const uint32_t left = static_cast<uint32_t>(FStrings.size()) - FIndex;
  const uint32_t n = std::min(ACelt, left);
  // Each string is a new task-memory copy, which the caller frees.
  for (uint32_t i = 0; i < n; ++i) AElt[i] = TaskStrDup(FStrings[FIndex + i]);
  FIndex += n;
  if (AFetched) *AFetched = n;
  // Example: with 3 strings, index 2 and a request for 5, one string is returned and the result is
  // S_FALSE.
  return n < ACelt ? S_FALSE : S_OK;
}

HRESULT TStringsEnumerator::Skip(uint32_t ACelt) {
  const uint32_t left = static_cast<uint32_t>(FStrings.size()) - FIndex;
  if (ACelt <= left) {
    FIndex += ACelt;
    return S_OK;
  }
  // Skipping past the end stops at the end and returns S_FALSE instead of overrunning.
  FIndex = static_cast<uint32_t>(FStrings.size());
  return S_FALSE;
}

HRESULT TStringsEnumerator::Reset() {
  FIndex = 0;
  return S_OK;
}

HRESULT TStringsEnumerator::Clone(IEnumString** AEnum) {
  if (!AEnum) return E_POINTER;
  try {
    *AEnum = CreateComObject<TStringsEnumerator, IEnumString>(FStrings).Detach();
  } catch (...) {
    *AEnum = nullptr;
    return E_UNEXPECTED;
  }
  return S_OK;
}

// ---- TUnkEnumerator

const std::vector<TInterfaceEntry>& TUnkEnumerator::InterfaceTable() const {
  static const std::vector<TInterfaceEntry> table{ComEntry<TUnkEnumerator, IEnumUnknown>()};
  return table;
}

HRESULT TUnkEnumerator::Next(uint32_t ACelt, IUnknown** AElt, uint32_t* AFetched) {
  if (ACelt && !AElt) return E_POINTER;
  const uint32_t left = static_cast<uint32_t>(FList.size()) - FIndex;
  const uint32_t n = std::min(ACelt, left);
  for (uint32_t i = 0; i < n; ++i) {
    AElt[i] = FList[FIndex + i].Get();
    // Each interface handed out is AddRef'd for the caller.
    AElt[i]->AddRef();
  }
  FIndex += n;
  if (AFetched) *AFetched = n;
  return n < ACelt ? S_FALSE : S_OK;
}

HRESULT TUnkEnumerator::Skip(uint32_t ACelt) {
  const uint32_t left = static_cast<uint32_t>(FList.size()) - FIndex;
  if (ACelt <= left) {
    FIndex += ACelt;
    return S_OK;
  }
  FIndex = static_cast<uint32_t>(FList.size());
  return S_FALSE;
}

HRESULT TUnkEnumerator::Reset() {
  FIndex = 0;
  return S_OK;
}

HRESULT TUnkEnumerator::Clone(IEnumUnknown** AEnum) {
  if (!AEnum) return E_POINTER;
  try {
    *AEnum = CreateComObject<TUnkEnumerator, IEnumUnknown>(FList).Detach();
  } catch (...) {
    *AEnum = nullptr;
    return E_UNEXPECTED;
  }
  return S_OK;
}

}  // namespace zorvu
