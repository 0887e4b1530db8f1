/*
 * Lists installed OPC DA servers and resolves ProgIDs to CLSIDs, either by reading the classes
 * root of the registry directly or by asking an IOPCServerList2 object, which may be created on a
 * remote host. The registry route supports only the local host and can also take in servers known
 * by ProgID alone. The service route gathers each DA category in turn and merges classes that
 * appear under more than one. It also holds the in-process server-list class factory, registered
 * once per runtime, which serves TOpcEnumService objects.
 */
#include "clients/OpcServerList.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

#include "clients/OpcEnumService.h"
#include "foundation/CodePages.h"
#include "foundation/Guid.h"
#include "foundation/Runtime.h"
#include "platform/Registry.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/TaskMem.h"
#include "servers/opc/OpcErrors.h"
#include "servers/opcda/CallbackThread.h"
#include "servers/opcda/OpcDaIdl.h"

namespace zorvu {

namespace {

// Only ASCII letters are raised; other bytes stay as they are.
std::string Upper(std::string AText) {
  for (char& c : AText)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return AText;
}

constexpr TRegistryRoot kClasses = TRegistryRoot::rrClassesRoot;

// The three DA categories in their order, with the OPC DA version each stands for.
struct TDaCategory {
  CATID Id;
  TOpcDataAccessType Type;
};
// The array order sets the order of category queries on the service route; a class in categories
// 1.0 and 3.0 gets DaTypes 0b101.
constexpr TDaCategory kDaCategories[] = {
    {CATID_OPCDAServer10, opcDA1}, {CATID_OPCDAServer20, opcDA2}, {CATID_OPCDAServer30, opcDA3}};

// An absent value reads as an empty string.
std::string DefaultOf(const std::string& AKey) {
  return Registry().ReadString(kClasses, AKey, "").value_or(std::string());
}

// HKLM\Software\Classes is the classes root; another host's registry is out of reach.
void OpenRegistry(const std::string& AHost) {
  // For a local host nothing is done; any other host always throws.
  if (!IsLocalHost(AHost)) throw ERegistryException(fmt::format("Could not connect to registry on {}", AHost));
}

TOpcServerInfo* FindByClsid(TOpcServerList& AList, const CLSID& AClsid) {
  for (TOpcServerInfo& info : AList)
    if (info.Clsid == AClsid) return &info;
  return nullptr;
}

// The vendor lives under the ProgID's Opc\Vendor key; an empty ProgID gives no vendor.
std::string VendorOf(const std::string& AProgID) {
  return AProgID.empty() ? std::string() : DefaultOf(AProgID + "\\Opc\\Vendor");
}

void ListFromRegistry(const std::string& AHost, TOpcServerList& AList, unsigned AFlags) {
  OpenRegistry(AHost);
  TRegistry& registry = Registry();
  for (const std::string& name : registry.KeyNames(kClasses, "CLSID")) {
    const auto clsid = StringToGUID(name);
    if (!clsid) continue;
    const std::string key = "CLSID\\" + name;
    TOpcDataAccessTypes types = 0;
    for (const TDaCategory& category : kDaCategories)
      if (registry.KeyExists(kClasses, key + "\\Implemented Categories\\" + GUIDToString(category.Id)))
        types |= DaBit(category.Type);
    // Classes in none of the three DA categories are left out.
    if (!types) continue;
    TOpcServerInfo info;
    info.Clsid = *clsid;
    info.DaTypes = types;
    info.UserType = DefaultOf(key);
    info.ProgID = DefaultOf(key + "\\ProgID");
    // Without a VersionIndependentProgID key, the plain ProgID stands in.
    info.VerIndProgID = registry.KeyExists(kClasses, key + "\\VersionIndependentProgID")
                            ? DefaultOf(key + "\\VersionIndependentProgID")
                            : info.ProgID;
    info.Vendor = VendorOf(info.ProgID);
    AList.push_back(std::move(info));
  }
  // The ProgID-only pass runs only when OPC_ENUM_PROGID_SERVERS is set.
  if (!(AFlags & OPC_ENUM_PROGID_SERVERS)) return;
  for (const std::string& name : registry.KeyNames(kClasses, "")) {
    // Names starting with '.' are skipped, since they cannot be a server's ProgID here.
    if (name.empty() || name[0] == '.') continue;
    // A name counts as a server only when it has both an Opc and a Clsid subkey.
    if (!registry.KeyExists(kClasses, name + "\\Opc") || !registry.KeyExists(kClasses, name + "\\Clsid")) continue;
    const auto clsid = StringToGUID(DefaultOf(name + "\\Clsid"));
    // Classes already in the list, including those from the CLSID pass, are not added twice.
    if (!clsid || FindByClsid(AList, *clsid)) continue;
    TOpcServerInfo info;
    info.Clsid = *clsid;
    info.ProgID = name;
    info.UserType = DefaultOf(name);
    // Servers known only by ProgID are taken as DA 1.0.
    info.DaTypes = DaBit(opcDA1);
    info.Vendor = VendorOf(name);
    AList.push_back(std::move(info));
  }
}

// Takes ownership of a task-memory string from the service: null gives an empty string, and
// CoTaskMemFree is called in both cases.
std::string TakeTaskString(LPWSTR AText) {
  std::string text = AText ? WideToUtf8(AText) : std::string();
  CoTaskMemFree(AText);
  return text;
}

ComPtr<IOPCServerList2> CreateServerList(const std::string& AHost) {
  ComPtr<IOPCServerList2> list;
  HRESULT result;
  if (IsLocalHost(AHost)) {
    result = CoCreateInstance(CLSID_OpcServerList, nullptr, CLSCTX_ALL, IOPCServerList2::IID_, list.PutVoid());
  } else {
    std::u16string host = Utf8ToUtf16(AHost);
    // host must outlive the call, because COSERVERINFO only points at its buffer.
    COSERVERINFO server{0, host.data(), nullptr, 0};
    MULTI_QI query{&IOPCServerList2::IID_, nullptr, S_OK};
    result = CoCreateInstanceEx(CLSID_OpcServerList, nullptr, CLSCTX_ALL, &server, 1, &query);
    // The single MULTI_QI entry carries the interface, whose reference Attach adopts.
    if (SUCCEEDED(result)) list = ComPtr<IOPCServerList2>::Attach(static_cast<IOPCServerList2*>(query.pItf));
  }
  // Both routes share one failure path: an EOleError carrying the OPC text for the code.
  if (FAILED(result)) throw EOleError(result, GetOpcErrorText(nullptr, result));
  return list;
}

void ListFromService(const std::string& AHost, TOpcServerList& AList) {
  ComPtr<IOPCServerList2> service = CreateServerList(AHost);
  for (const TDaCategory& category : kDaCategories) {
    CATID id = category.Id;
    ComPtr<IOPCEnumGUID> classes;
    // One category is asked for per request, with no required-category filter, so each class's DA
    // bit can be credited to the category that listed it.
    const HRESULT result = service->EnumClassesOfCategories(1, &id, 0, nullptr, classes.Put());
    if (FAILED(result)) throw EOleError(result, GetOpcErrorText(nullptr, result));
    // A successful call that gives no enumerator contributes nothing.
    if (!classes) continue;
    GUID clsid{};
    uint32_t fetched = 0;
    // Stops at the first reply that is not S_OK with one id, which includes the end of the list.
    while (classes->Next(1, &clsid, &fetched) == S_OK && fetched == 1) {
      // A class listed under several categories keeps one entry: listed under DA1 and then DA2, it
      // ends with DaTypes 0b011.
      if (TOpcServerInfo* known = FindByClsid(AList, clsid)) {
        known->DaTypes |= DaBit(category.Type);
        continue;
      }
      LPWSTR progID = nullptr, userType = nullptr, verInd = nullptr;
      // Classes whose details cannot be read are dropped; Vendor stays empty on this route.
      if (FAILED(service->GetClassDetails(clsid, &progID, &userType, &verInd))) continue;
      TOpcServerInfo info;
      info.Clsid = clsid;
      info.ProgID = TakeTaskString(progID);
      info.UserType = TakeTaskString(userType);
      info.VerIndProgID = TakeTaskString(verInd);
      info.DaTypes = DaBit(category.Type);
      AList.push_back(std::move(info));
    }
  }
}

[[noreturn]] void RaiseEnum(const char* AText, const std::string& AProgID, const std::string& AHost) {
  // AText is formatted only when it holds a {} placeholder, so fixed texts such as "Class not
  // registered" pass through as they are.
  std::string text = std::string(AText).find("{}") == std::string::npos ? std::string(AText)
                                                                         : fmt::format(fmt::runtime(AText), AProgID);
  if (!AHost.empty()) text += fmt::format(" on {}", AHost);
  throw EOpcEnum(text);
}

// The server-list class while the runtime lives.
struct TOpcEnumClassHolder {
  // Non-zero once the factory is registered; it serves both to revoke the class and to keep
  // registration to one time.
  uint32_t Cookie = 0;
  ComPtr<IClassFactory> Factory;
  ~TOpcEnumClassHolder() {
    if (Cookie) CoRevokeClassObject(Cookie);
  }
};

class TOpcEnumFactory : public TComImpl<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* AOuter, const IID& AIID, void** AObject) override {
    if (!AObject) return E_POINTER;
    *AObject = nullptr;
    if (AOuter) return CLASS_E_NOAGGREGATION;
    // Each request gets a new service object; the temporary holding it is released after
    // QueryInterface, leaving the caller's reference.
    return CreateComObject<TOpcEnumService, IOPCServerList2>()->QueryInterface(AIID, AObject);
  }
  // Locking is not tracked; the holder keeps the factory alive.
  HRESULT LockServer(int32_t) override { return S_OK; }

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override {
    static const std::vector<TInterfaceEntry> table{ComEntry<TOpcEnumFactory, IClassFactory>()};
    return table;
  }
};

}  // namespace

bool IsLocalHost(const std::string& AHost) {
  // Empty or "localhost" in any case counts as this computer without asking the system.
  if (AHost.empty() || Upper(AHost) == "LOCALHOST") return true;
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return false;
  // Only the first 15 characters of the host name count: for a name such as plant-controller-07,
  // AHost must be PLANT-CONTROLLE, in any case, to match.
  const std::string own = std::string(name).substr(0, 15);
  return Upper(own) == Upper(AHost);
}

void GetServerClsid(const std::string& AProgID, const std::string& AHost, CLSID& AClsid, std::string& ADescription) {
  if (!IsLocalHost(AHost)) throw EOpcClient(fmt::format("Could not connect to registry on {}", AHost));
  const HRESULT result = CLSIDFromProgIDUtf8(AProgID, &AClsid);
  // A ProgID nobody registered reads as the server list words it.
  if (result == CO_E_CLASSSTRING || result == REGDB_E_CLASSNOTREG)
    throw EOpcClient(fmt::format("Cannot find server {}", AProgID) + (AHost.empty() ? "" : " on " + AHost), result);
  // Other COM failures keep their own code, with the standard OPC text.
  if (FAILED(result)) throw EOpcClient(GetOpcErrorText(nullptr, result), result);
  ADescription.clear();
  TRegistry& registry = Registry();
  // The CLSID key's default value is preferred; the ProgID key's default value is used only when
  // the former is absent.
  if (auto text = registry.ReadString(TRegistryRoot::rrClassesRoot, "CLSID\\" + GUIDToString(AClsid), ""))
    ADescription = *text;
  else if (auto progText = registry.ReadString(TRegistryRoot::rrClassesRoot, AProgID, ""))
    ADescription = *progText;
}

void GetOpcServers(const std::string& AHost, TOpcServerList& AList, unsigned AFlags) {
  // The two routes exclude each other: with OPC_ENUM_SERVER_LIST set, OPC_ENUM_PROGID_SERVERS has
  // no effect.
  if (AFlags & OPC_ENUM_SERVER_LIST)
    ListFromService(AHost, AList);
  else
    ListFromRegistry(AHost, AList, AFlags);
}

void GetServerClsid(const std::string& AHost, const std::string& AProgID, CLSID& AClsid, std::string& ADescription,
                    std::string& AVendor, unsigned AFlags) {
  AVendor.clear();
  if (AFlags & OPC_ENUM_SERVER_LIST) {
    ComPtr<IOPCServerList2> service = CreateServerList(AHost);
    const std::u16string progID = Utf8ToUtf16(AProgID);
    // Any failure of the service's lookup becomes the same not-found message, without the COM
    // code.
    if (FAILED(service->CLSIDFromProgID(progID.c_str(), &AClsid)))
      RaiseEnum("Cannot find server {}", AProgID, AHost);
    LPWSTR progText = nullptr, userType = nullptr, verInd = nullptr;
    if (SUCCEEDED(service->GetClassDetails(AClsid, &progText, &userType, &verInd))) {
      // The ProgID and version-independent ProgID are only freed; the user type alone is kept.
      TakeTaskString(progText);
      ADescription = TakeTaskString(userType);
      TakeTaskString(verInd);
    }
    return;
  }
  OpenRegistry(AHost);
  TRegistry& registry = Registry();
  // A name holding a backslash would reach a subkey path, so it is refused like an unknown ProgID.
  if (AProgID.empty() || AProgID.find('\\') != std::string::npos || !registry.KeyExists(kClasses, AProgID))
    RaiseEnum("Cannot find server {}", AProgID, AHost);
  ADescription = DefaultOf(AProgID);
  if (!registry.KeyExists(kClasses, AProgID + "\\Clsid")) RaiseEnum("Class not registered", AProgID, AHost);
  const auto clsid = StringToGUID(DefaultOf(AProgID + "\\Clsid"));
  // An unparsable Clsid value leaves AClsid all zero rather than raising.
  AClsid = clsid.value_or(CLSID{});
  AVendor = VendorOf(AProgID);
}

void RegisterOpcServerListClass() {
  TOpcEnumClassHolder& holder = Runtime().Service<TOpcEnumClassHolder>();
  // A call made after a successful registration does nothing.
  if (holder.Cookie) return;
  holder.Factory = CreateComObject<TOpcEnumFactory, IClassFactory>();
  // The runtime service holds the factory, so it lives as long as the class registration.
  CoRegisterClassObject(CLSID_OpcServerList, holder.Factory.Get(), CLSCTX_INPROC_SERVER, 0, &holder.Cookie);
}

}  // namespace zorvu
