/*
 * Declares COM interfaces as abstract classes over IUnknown, each with a static IID_ that
 * ComPtr::As hands to QueryInterface to ask for it. Only pure virtual methods are declared, in a
 * fixed order, because a caller reaches each method through its slot in the virtual table.
 * Inserting, removing or reordering a method would therefore send callers to the wrong one.
 * Results are HRESULT codes, and out-parameters are raw pointers that the callee fills. IStream
 * declares no methods of its own, so here it serves only as an identity to ask for and hold.
 */
#pragma once
// The standard COM interfaces the OPC server and its clients use, in their published
// method order, declared by us.
#include <cstdint>

#include "platform/com/ComBase.h"
#include "platform/com/TaskMem.h"

namespace zorvu {

// Forward declaration, because IConnectionPoint hands out the container before that class is
// declared.
class IConnectionPointContainer;

class IEnumString : public IUnknown {
 public:
  static constexpr IID IID_ = MakeGuid(0x00000101, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
  // By the COM rules, each string returned is task memory that the caller frees, and AFetched
  // tells how many were filled, which can be fewer than ACelt at the end.
  virtual HRESULT Next(uint32_t ACelt, LPWSTR* AElt, uint32_t* AFetched) = 0;
  virtual HRESULT Skip(uint32_t ACelt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumString** AEnum) = 0;
};

class IEnumUnknown : public IUnknown {
 public:
  static constexpr IID IID_ = MakeGuid(0x00000100, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
  // Each IUnknown returned carries a reference that the caller releases.
  virtual HRESULT Next(uint32_t ACelt, IUnknown** AElt, uint32_t* AFetched) = 0;
  virtual HRESULT Skip(uint32_t ACelt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumUnknown** AEnum) = 0;
};

// One advised sink, paired with the cookie that Advise gave it.
struct CONNECTDATA {
  IUnknown* pUnk;
  uint32_t dwCookie;
};

class IEnumConnections : public IUnknown {
 public:
  static constexpr IID IID_ = MakeGuid(0xB196B287, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
  virtual HRESULT Next(uint32_t ACelt, CONNECTDATA* AElt, uint32_t* AFetched) = 0;
  virtual HRESULT Skip(uint32_t ACelt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** AEnum) = 0;
};

class IConnectionPoint : public IUnknown {
 public:
  static constexpr IID IID_ = MakeGuid(0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
  virtual HRESULT GetConnectionInterface(IID* AIID) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** AContainer) = 0;
  // ACookie receives the number that later names this sink to Unadvise.
  virtual HRESULT Advise(IUnknown* ASink, uint32_t* ACookie) = 0;
  virtual HRESULT Unadvise(uint32_t ACookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** AEnum) = 0;
};

class IEnumConnectionPoints : public IUnknown {
 public:
  static constexpr IID IID_ = MakeGuid(0xB196B285, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
  virtual HRESULT Next(uint32_t ACelt, IConnectionPoint** AElt, uint32_t* AFetched) = 0;
  virtual HRESULT Skip(uint32_t ACelt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** AEnum) = 0;
};

class IConnectionPointContainer : public IUnknown {
 public:
  static constexpr IID IID_ = MakeGuid(0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** AEnum) = 0;
  virtual HRESULT FindConnectionPoint(const IID& AIID, IConnectionPoint** APoint) = 0;
};

class IClassFactory : public IUnknown {
 public:
  static constexpr IID IID_ = MakeGuid(0x00000001, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
  // A non-null AOuter asks for aggregation; a class that refuses it answers CLASS_E_NOAGGREGATION.
  virtual HRESULT CreateInstance(IUnknown* AOuter, const IID& AIID, void** AObject) = 0;
  // Nonzero locks the server and zero unlocks it.
  virtual HRESULT LockServer(int32_t ALock) = 0;
};

// The stream that carries one interface from one thread to another.
class IStream : public IUnknown {
 public:
  static constexpr IID IID_ = MakeGuid(0x0000000C, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
};

class IGlobalInterfaceTable : public IUnknown {
 public:
  static constexpr IID IID_ = MakeGuid(0x00000146, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
  // The cookie filled here is what GetInterfaceFromGlobal and RevokeInterfaceFromGlobal take.
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown* AUnknown, const IID& AIID, uint32_t* ACookie) = 0;
  virtual HRESULT RevokeInterfaceFromGlobal(uint32_t ACookie) = 0;
  // E_INVALIDARG for a cookie that is not (or no longer) registered.
  virtual HRESULT GetInterfaceFromGlobal(uint32_t ACookie, const IID& AIID, void** AObject) = 0;
};

using CATID = GUID;
struct CATEGORYINFO {
  CATID catid;
  uint32_t lcid;
  // Fixed size inside the struct, so the description needs no separate allocation.
  WCHAR szDescription[128];
};

class ICatRegister : public IUnknown {
 public:
  static constexpr IID IID_ = MakeGuid(0x0002E012, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
  // Each method takes ACount entries from the array that follows it.
  virtual HRESULT RegisterCategories(uint32_t ACount, CATEGORYINFO* AInfo) = 0;
  virtual HRESULT UnRegisterCategories(uint32_t ACount, CATID* AIds) = 0;
  virtual HRESULT RegisterClassImplCategories(const CLSID& AClass, uint32_t ACount, CATID* AIds) = 0;
  virtual HRESULT UnRegisterClassImplCategories(const CLSID& AClass, uint32_t ACount, CATID* AIds) = 0;
  virtual HRESULT RegisterClassReqCategories(const CLSID& AClass, uint32_t ACount, CATID* AIds) = 0;
  virtual HRESULT UnRegisterClassReqCategories(const CLSID& AClass, uint32_t ACount, CATID* AIds) = 0;
};

}  // namespace zorvu
