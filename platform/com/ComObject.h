#pragma once
// TComObject: the base of our COM objects. One atomic reference count for all the
// object's interfaces, QueryInterface over a table of (IID, interface) entries, a second
// construction step Initialize (C++ dispatches no override from a base constructor), the
// apartment (thread) the object was made on, and the disconnected state that
// CoDisconnectObject sets: from then on every method answers RPC_E_DISCONNECTED.
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/com/ComBase.h"

namespace zorvu {

class TComObject;

// One row of an object's interface table: the IID and how to reach that interface.
struct TInterfaceEntry {
  const IID* Iid;
  IUnknown* (*Cast)(TComObject* AObject);
};

// The entry for interface I of class T.
template <class T, class I>
TInterfaceEntry ComEntry() {
  return TInterfaceEntry{&I::IID_, [](TComObject* AObject) -> IUnknown* {
                           return static_cast<I*>(static_cast<T*>(AObject));
                         }};
}

class TComObject {
 public:
  TComObject();
  virtual ~TComObject();
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;

  // Second construction step; an exception from it fails the creation.
  virtual void Initialize() {}

  HRESULT ObjQueryInterface(const IID& AIID, void** AObject);
  uint32_t ObjAddRef();
  uint32_t ObjRelease();
  uint32_t RefCount() const { return FRefCount.load(std::memory_order_acquire); }

  bool Disconnected() const { return FDisconnected.load(std::memory_order_acquire); }
  // Cuts the object off its clients: its methods answer RPC_E_DISCONNECTED from now on.
  virtual void Disconnect() { FDisconnected.store(true, std::memory_order_release); }
  std::thread::id Apartment() const { return FApartment; }

  // Live COM objects of the process (tests check that nothing leaks).
  static int LiveObjects();

 protected:
  // The object's interfaces, IUnknown's entry first; a class lists those it gives.
  virtual const std::vector<TInterfaceEntry>& InterfaceTable() const = 0;
  // Called by QueryInterface before the table; a class may refuse (or add) an interface.
  // S_FALSE means "look in the table".
  virtual HRESULT QueryInterfaceHook(const IID&, void**) { return S_FALSE; }
  // Called when the count reaches 0; the default deletes the object.
  virtual void LastRelease() { delete this; }

 private:
  std::atomic<uint32_t> FRefCount{0};
  std::atomic<bool> FDisconnected{false};
  std::thread::id FApartment;
};

// A concrete COM object with interfaces I...: the IUnknown methods of every interface go to
// the one count.
template <class... I>
class TComImpl : public TComObject, public I... {
 public:
  HRESULT QueryInterface(const IID& AIID, void** AObject) override { return ObjQueryInterface(AIID, AObject); }
  uint32_t AddRef() override { return ObjAddRef(); }
  uint32_t Release() override { return ObjRelease(); }
};

// Makes an object of T (a TComObject) with its arguments, runs Initialize and returns its
// interface I with one reference; an exception from Initialize frees it and goes on.
template <class T, class I, class... A>
ComPtr<I> CreateComObject(A&&... AArgs) {
  auto* object = new T(std::forward<A>(AArgs)...);
  object->ObjAddRef();
  try {
    object->Initialize();
  } catch (...) {
    object->ObjRelease();
    throw;
  }
  ComPtr<I> result(static_cast<I*>(object));
  object->ObjRelease();
  return result;
}

// The TComObject behind an interface of ours; null for an object of someone else.
TComObject* ComObjectOf(IUnknown* AUnknown);
// Cuts every connection of the object (its methods answer RPC_E_DISCONNECTED).
HRESULT CoDisconnectObject(IUnknown* AUnknown, uint32_t AReserved = 0);

// The internal IID through which ComObjectOf finds the object; never given to clients.
constexpr IID IID_IComObjectIdentity = MakeGuid(0x5E1F0C2A, 0x81D4, 0x4B6E, 0x9A, 0x13, 0x27, 0x4C, 0x8D, 0x61, 0x0B, 0xF2);

}  // namespace zorvu
