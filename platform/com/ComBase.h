#pragma once
// The small COM of our own: identities, result codes, IUnknown and the smart pointer that
// holds one reference. Everything runs in one process; there is no marshalling and no
// remote activation, only the rules a COM client and server keep between each other.
#include <cstdint>
#include <utility>

#include "foundation/Guid.h"
#include "platform/HResult.h"

namespace zorvu {

using GUID = TGUID;
using IID = TGUID;
using CLSID = TGUID;

constexpr GUID MakeGuid(uint32_t A, uint16_t B, uint16_t C, uint8_t D0, uint8_t D1, uint8_t D2, uint8_t D3,
                        uint8_t D4, uint8_t D5, uint8_t D6, uint8_t D7) {
  return GUID{A, B, C, {D0, D1, D2, D3, D4, D5, D6, D7}};
}

constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);
constexpr HRESULT RPC_E_TOO_LATE = static_cast<HRESULT>(0x80010119u);
constexpr HRESULT RPC_E_TIMEOUT = static_cast<HRESULT>(0x8001011Fu);
constexpr HRESULT RPC_S_SERVER_UNAVAILABLE = static_cast<HRESULT>(0x800706BAu);
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040202u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);

// IUnknown {00000000-0000-0000-C000-000000000046}
constexpr IID IID_IUnknown = MakeGuid(0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& AIID, void** AObject) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

// One counted reference to an interface.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* APtr) : FPtr(APtr) {  // NOLINT: adds a reference, as an assignment does
    if (FPtr) FPtr->AddRef();
  }
  ComPtr(const ComPtr& AOther) : ComPtr(AOther.FPtr) {}
  ComPtr(ComPtr&& AOther) noexcept : FPtr(std::exchange(AOther.FPtr, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr AOther) {
    std::swap(FPtr, AOther.FPtr);
    return *this;
  }
  // Takes over a reference the caller already holds.
  static ComPtr Attach(T* APtr) {
    ComPtr result;
    result.FPtr = APtr;
    return result;
  }
  T* Detach() { return std::exchange(FPtr, nullptr); }
  void Reset() {
    if (T* old = std::exchange(FPtr, nullptr)) old->Release();
  }
  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  // For out-parameters: releases what it holds first.
  T** Put() {
    Reset();
    return &FPtr;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  // The same object's interface I; empty when it has none.
  template <class I>
  ComPtr<I> As() const {
    ComPtr<I> result;
    if (FPtr) FPtr->QueryInterface(I::IID_, result.PutVoid());
    return result;
  }

 private:
  T* FPtr = nullptr;
};

}  // namespace zorvu
