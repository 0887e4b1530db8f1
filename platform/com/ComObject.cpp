/*
 * Implements the shared machinery of TComObject: a process-wide live count that each constructor
 * and destructor moves, one atomic reference count, and a QueryInterface that tries the private
 * identity IID first, then the class's hook, then its interface table. ComObjectOf relies on that
 * identity answer to get from any interface back to the object, and CoDisconnectObject builds on
 * ComObjectOf.
 */
#include "platform/com/ComObject.h"

namespace zorvu {

namespace {
std::atomic<int> GLiveObjects{0};
}

TComObject::TComObject() : FApartment(std::this_thread::get_id()) { GLiveObjects.fetch_add(1); }

TComObject::~TComObject() { GLiveObjects.fetch_sub(1); }

int TComObject::LiveObjects() { return GLiveObjects.load(); }

HRESULT TComObject::ObjQueryInterface(const IID& AIID, void** AObject) {
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  if (AIID == IID_IComObjectIdentity) {
    *AObject = this;  // no reference: identity only
    return S_OK;
  }
  const HRESULT hook = QueryInterfaceHook(AIID, AObject);
  if (hook != S_FALSE) return hook;
  const auto& table = InterfaceTable();
  for (const TInterfaceEntry& entry : table) {
    // IID_IUnknown matches only the first table entry, so QueryInterface(IUnknown) through any
    // interface gives the same pointer.
    if (*entry.Iid != AIID && !(AIID == IID_IUnknown && &entry == &table.front())) continue;
    IUnknown* result = entry.Cast(this);
    result->AddRef();
    *AObject = result;
    return S_OK;
  }
  return E_NOINTERFACE;
}

uint32_t TComObject::ObjAddRef() { return FRefCount.fetch_add(1, std::memory_order_acq_rel) + 1; }

uint32_t TComObject::ObjRelease() {
  // fetch_sub returns the count before the decrement, so going from 1 gives 0 here and LastRelease
  // runs exactly once.
  const uint32_t count = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) LastRelease();
  return count;
}

TComObject* ComObjectOf(IUnknown* AUnknown) {
  if (!AUnknown) return nullptr;
  void* object = nullptr;
  if (AUnknown->QueryInterface(IID_IComObjectIdentity, &object) != S_OK) return nullptr;
  return static_cast<TComObject*>(object);
}

HRESULT CoDisconnectObject(IUnknown* AUnknown, uint32_t) {
  TComObject* object = ComObjectOf(AUnknown);
  // A foreign or null object fails with the same value ComRuntime.cpp names E_INVALIDARG_.
  if (!object) return static_cast<HRESULT>(0x80070057u);
  object->Disconnect();
  return S_OK;
}

}  // namespace zorvu
