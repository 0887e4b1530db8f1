/*
 * Implements the in-process COM runtime. Class objects live in a locked map keyed by registration
 * cookie, and a built-in factory serves the categories manager. CoCreateInstance asks
 * CoGetClassObject for IClassFactory and then calls CreateInstance. The Global Interface Table and
 * the inter-thread streams each hold one reference per entry and hand out further references
 * through QueryInterface. Wherever an entry is removed under a lock, its reference is moved into a
 * local that is released only after the lock is freed.
 */
#include "platform/com/ComRuntime.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "platform/Registry.h"
#include "platform/com/ComObject.h"

namespace zorvu {

namespace {

constexpr HRESULT E_INVALIDARG_ = static_cast<HRESULT>(0x80070057u);

struct TClassEntry {
  CLSID Class;
  ComPtr<IUnknown> Factory;
};

std::mutex GClassLock;
// Cookie to registered class; cookies start at 1 and only grow, so a revoked cookie is never
// reused.
std::map<uint32_t, TClassEntry> GClasses;
uint32_t GNextRegister = 1;
std::atomic<int> GSecurityCalls{0};

// The categories manager on the registry file.
class TCatRegister : public TComImpl<ICatRegister> {
 public:
  // Each category becomes "Component Categories\{catid}" with one value named by the lcid in hex,
  // so 0x409 becomes "409". A registry exception turns into E_ACCESSDENIED.
  HRESULT RegisterCategories(uint32_t ACount, CATEGORYINFO* AInfo) override {
    if (ACount && !AInfo) return E_POINTER;
    try {
      for (uint32_t i = 0; i < ACount; ++i) {
        const std::string key = "Component Categories\\" + GUIDToString(AInfo[i].catid);
        char lcid[16];
        std::snprintf(lcid, sizeof lcid, "%x", AInfo[i].lcid);
        Registry().WriteString(TRegistryRoot::rrClassesRoot, key, lcid, WideToUtf8(AInfo[i].szDescription));
      }
    } catch (const std::exception&) {
      return E_ACCESSDENIED;
    }
    return S_OK;
  }
  HRESULT UnRegisterCategories(uint32_t ACount, CATID* AIds) override {
    for (uint32_t i = 0; i < ACount; ++i)
      Registry().DeleteKey(TRegistryRoot::rrClassesRoot, "Component Categories\\" + GUIDToString(AIds[i]));
    return S_OK;
  }
  HRESULT RegisterClassImplCategories(const CLSID& AClass, uint32_t ACount, CATID* AIds) override {
    return Write(AClass, "Implemented Categories", ACount, AIds);
  }
  HRESULT UnRegisterClassImplCategories(const CLSID& AClass, uint32_t ACount, CATID* AIds) override {
    return Remove(AClass, "Implemented Categories", ACount, AIds);
  }
  HRESULT RegisterClassReqCategories(const CLSID& AClass, uint32_t ACount, CATID* AIds) override {
    return Write(AClass, "Required Categories", ACount, AIds);
  }
  HRESULT UnRegisterClassReqCategories(const CLSID& AClass, uint32_t ACount, CATID* AIds) override {
    return Remove(AClass, "Required Categories", ACount, AIds);
  }

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override {
    static const std::vector<TInterfaceEntry> table{ComEntry<TCatRegister, ICatRegister>()};
    return table;
  }

 private:
  // For example, "CLSID\{clsid}\Implemented Categories"; each category is a subkey named by its
  // CATID under it.
  static std::string Base(const CLSID& AClass, const char* AKind) {
    return "CLSID\\" + GUIDToString(AClass) + "\\" + AKind;
  }
  static HRESULT Write(const CLSID& AClass, const char* AKind, uint32_t ACount, CATID* AIds) {
    if (ACount && !AIds) return E_POINTER;
    try {
      for (uint32_t i = 0; i < ACount; ++i)
        Registry().CreateKey(TRegistryRoot::rrClassesRoot, Base(AClass, AKind) + "\\" + GUIDToString(AIds[i]));
    } catch (const std::exception&) {
      return E_ACCESSDENIED;
    }
    return S_OK;
  }
  static HRESULT Remove(const CLSID& AClass, const char* AKind, uint32_t ACount, CATID* AIds) {
    const std::string base = Base(AClass, AKind);
    for (uint32_t i = 0; i < ACount; ++i)
      Registry().DeleteKey(TRegistryRoot::rrClassesRoot, base + "\\" + GUIDToString(AIds[i]));
    // The list key goes with its last category.
    if (Registry().KeyNames(TRegistryRoot::rrClassesRoot, base).empty())
      Registry().DeleteKey(TRegistryRoot::rrClassesRoot, base);
    return S_OK;
  }
};

class TCatRegisterFactory : public TComImpl<IClassFactory> {
 public:
  // The new manager starts with the one reference held by manager; QueryInterface adds the
  // caller's reference, so on a failed QueryInterface the manager is freed when manager goes out
  // of scope.
  HRESULT CreateInstance(IUnknown* AOuter, const IID& AIID, void** AObject) override {
    if (!AObject) return E_POINTER;
    *AObject = nullptr;
    if (AOuter) return CLASS_E_NOAGGREGATION;
    auto manager = CreateComObject<TCatRegister, ICatRegister>();
    return manager->QueryInterface(AIID, AObject);
  }
  HRESULT LockServer(int32_t) override { return S_OK; }

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override {
    static const std::vector<TInterfaceEntry> table{ComEntry<TCatRegisterFactory, IClassFactory>()};
    return table;
  }
};

// Lives as a function static in ProcessGlobalInterfaceTable, so AddRef and Release do not count
// and the table is never freed.
class TGlobalInterfaceTable : public IGlobalInterfaceTable {
 public:
  HRESULT QueryInterface(const IID& AIID, void** AObject) override {
    if (!AObject) return E_POINTER;
    *AObject = (AIID == IID_IUnknown || AIID == IGlobalInterfaceTable::IID_) ? this : nullptr;
    return *AObject ? S_OK : E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT RegisterInterfaceInGlobal(IUnknown* AUnknown, const IID& AIID, uint32_t* ACookie) override {
    if (!AUnknown || !ACookie) return E_INVALIDARG_;
    ComPtr<IUnknown> held;
    // The entry holds the interface asked for, not the pointer passed in, so an object without
    // AIID is refused before any cookie is spent.
    const HRESULT hr = AUnknown->QueryInterface(AIID, held.PutVoid());
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(FLock);
    *ACookie = FNext++;
    FEntries[*ACookie] = TEntry{AIID, held};
    return S_OK;
  }
  HRESULT RevokeInterfaceFromGlobal(uint32_t ACookie) override {
    ComPtr<IUnknown> held;  // released outside the lock
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FEntries.find(ACookie);
    if (it == FEntries.end()) return E_INVALIDARG_;
    held = it->second.Held;
    FEntries.erase(it);
    return S_OK;
  }
  HRESULT GetInterfaceFromGlobal(uint32_t ACookie, const IID& AIID, void** AObject) override {
    if (!AObject) return E_POINTER;
    *AObject = nullptr;
    ComPtr<IUnknown> held;
    {
      std::lock_guard<std::mutex> lock(FLock);
      auto it = FEntries.find(ACookie);
      if (it == FEntries.end()) return E_INVALIDARG_;
      held = it->second.Held;
    }
    // QueryInterface runs on a copy taken under the lock, so a concurrent revoke cannot free the
    // interface in the middle of the call, and the lock is not held across foreign code.
    return held->QueryInterface(AIID, AObject);
  }

 private:
  struct TEntry {
    IID Iid;
    ComPtr<IUnknown> Held;
  };
  std::mutex FLock;
  uint32_t FNext = 1;
  std::map<uint32_t, TEntry> FEntries;
};

class TInterThreadStream : public TComImpl<IStream> {
 public:
  explicit TInterThreadStream(ComPtr<IUnknown> AHeld) : FHeld(std::move(AHeld)) {}
  // The reference it carries, given out once.
  ComPtr<IUnknown> Take() {
    std::lock_guard<std::mutex> lock(FLock);
    // Leaves FHeld empty, so a second Take returns null.
    return std::exchange(FHeld, ComPtr<IUnknown>());
  }

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override {
    static const std::vector<TInterfaceEntry> table{ComEntry<TInterThreadStream, IStream>()};
    return table;
  }

 private:
  std::mutex FLock;
  ComPtr<IUnknown> FHeld;
};

ComPtr<IUnknown> FindFactory(const CLSID& AClass) {
  std::lock_guard<std::mutex> lock(GClassLock);
  // Registered factories are searched first, in cookie order, so a registered factory for
  // CLSID_StdComponentCategoriesMgr replaces the built-in one and the earliest registration of a
  // CLSID wins.
  for (const auto& [cookie, entry] : GClasses)
    if (entry.Class == AClass) return entry.Factory;
  if (AClass == CLSID_StdComponentCategoriesMgr) {
    // Made on the first request and kept for the rest of the process.
    static ComPtr<IClassFactory> categories = CreateComObject<TCatRegisterFactory, IClassFactory>();
    return ComPtr<IUnknown>(categories.Get());
  }
  return {};
}

}  // namespace

HRESULT CoRegisterClassObject(const CLSID& AClass, IUnknown* AFactory, uint32_t, uint32_t, uint32_t* ARegister) {
  if (!AFactory || !ARegister) return E_INVALIDARG_;
  std::lock_guard<std::mutex> lock(GClassLock);
  *ARegister = GNextRegister++;
  GClasses[*ARegister] = TClassEntry{AClass, ComPtr<IUnknown>(AFactory)};
  return S_OK;
}

HRESULT CoRevokeClassObject(uint32_t ARegister) {
  // Declared before the lock guard, so the factory's reference is released after the mutex is
  // unlocked.
  ComPtr<IUnknown> factory;
  std::lock_guard<std::mutex> lock(GClassLock);
  auto it = GClasses.find(ARegister);
  if (it == GClasses.end()) return E_INVALIDARG_;
  factory = it->second.Factory;
  GClasses.erase(it);
  return S_OK;
}

HRESULT CoGetClassObject(const CLSID& AClass, uint32_t, const IID& AIID, void** AObject) {
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  ComPtr<IUnknown> factory = FindFactory(AClass);
  if (!factory) return REGDB_E_CLASSNOTREG;
  return factory->QueryInterface(AIID, AObject);
}

HRESULT CoCreateInstance(const CLSID& AClass, IUnknown* AOuter, uint32_t AContext, const IID& AIID, void** AObject) {
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  ComPtr<IClassFactory> factory;
  const HRESULT hr = CoGetClassObject(AClass, AContext, IClassFactory::IID_, factory.PutVoid());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(AOuter, AIID, AObject);
}

HRESULT CoCreateInstanceEx(const CLSID& AClass, IUnknown* AOuter, uint32_t AContext, COSERVERINFO* AServer,
                           uint32_t ACount, MULTI_QI* AResults) {
  // Every result is set to null and E_NOINTERFACE before any early return, so the caller can read
  // all entries whatever the outcome.
  if (!ACount || !AResults) return E_INVALIDARG_;
  for (uint32_t i = 0; i < ACount; ++i) {
    AResults[i].pItf = nullptr;
    AResults[i].hr = E_NOINTERFACE;
  }
  if (AServer && AServer->pwszName && AServer->pwszName[0]) {
    const std::string host = WideToUtf8(AServer->pwszName);
    if (host != "localhost" && host != "127.0.0.1") return RPC_S_SERVER_UNAVAILABLE;
  }
  ComPtr<IUnknown> object;
  const HRESULT hr = CoCreateInstance(AClass, AOuter, AContext, IID_IUnknown, object.PutVoid());
  if (FAILED(hr)) return hr;
  uint32_t got = 0;
  for (uint32_t i = 0; i < ACount; ++i) {
    AResults[i].hr = object->QueryInterface(*AResults[i].pIID, reinterpret_cast<void**>(&AResults[i].pItf));
    if (SUCCEEDED(AResults[i].hr)) ++got;
  }
  // For example, 3 requested and 2 found gives the partial-success code, 0 found gives
  // E_NOINTERFACE, and 3 found gives S_OK.
  return got == ACount ? S_OK : got ? static_cast<HRESULT>(0x00080012) /* CO_S_NOTALLINTERFACES */ : E_NOINTERFACE;
}

HRESULT CLSIDFromProgIDUtf8(const std::string& AProgID, CLSID* AClass) {
  if (!AClass) return E_POINTER;
  // A backslash would make the ProgID reach into a deeper key path, so it is refused like an empty
  // name.
  if (AProgID.empty() || AProgID.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
  const auto text = Registry().ReadString(TRegistryRoot::rrClassesRoot, AProgID + "\\Clsid", "");
  const auto guid = text ? StringToGUID(*text) : std::nullopt;
  if (!guid) return CO_E_CLASSSTRING;
  *AClass = *guid;
  return S_OK;
}

HRESULT CLSIDFromProgID(LPCWSTR AProgID, CLSID* AClass) { return CLSIDFromProgIDUtf8(WideToUtf8(AProgID), AClass); }

IGlobalInterfaceTable* ProcessGlobalInterfaceTable() {
  static TGlobalInterfaceTable table;
  return &table;
}

HRESULT CoMarshalInterThreadInterfaceInStream(const IID& AIID, IUnknown* AUnknown, IStream** AStream) {
  if (!AUnknown || !AStream) return E_INVALIDARG_;
  *AStream = nullptr;
  ComPtr<IUnknown> held;
  const HRESULT hr = AUnknown->QueryInterface(AIID, held.PutVoid());
  if (FAILED(hr)) return hr;
  *AStream = CreateComObject<TInterThreadStream, IStream>(held).Detach();
  return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(IStream* AStream, const IID& AIID, void** AObject) {
  if (!AStream || !AObject) return E_INVALIDARG_;
  *AObject = nullptr;
  // ComObjectOf gives null for a stream that is not ours, and the dynamic_cast gives null for one
  // of our objects that is not an inter-thread stream; both end in E_UNEXPECTED.
  auto* stream = dynamic_cast<TInterThreadStream*>(ComObjectOf(AStream));
  ComPtr<IUnknown> held = stream ? stream->Take() : ComPtr<IUnknown>();
  // The caller's stream reference is released in every case, including when nothing could be
  // taken.
  AStream->Release();
  if (!held) return E_UNEXPECTED;
  return held->QueryInterface(AIID, AObject);
}

HRESULT CoInitializeSecurity(const std::string&) {
  // Each call is counted; only the first, when the old count is 0, succeeds.
  return GSecurityCalls.fetch_add(1) == 0 ? S_OK : RPC_E_TOO_LATE;
}

int ComSecurityCalls() { return GSecurityCalls.load(); }

void ResetComRuntimeForTests() {
  std::map<uint32_t, TClassEntry> classes;
  {
    std::lock_guard<std::mutex> lock(GClassLock);
    // The registrations are swapped out under the lock, so their factories are released when
    // classes goes out of scope, after the mutex is freed. GNextRegister keeps counting.
    classes.swap(GClasses);
  }
  GSecurityCalls.store(0);
}

}  // namespace zorvu
