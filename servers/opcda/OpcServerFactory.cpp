/*
 * Sets the program up as an out-of-process OPC DA server. Register creates the item server, the
 * class factory and its class-object registration once per runtime and keeps them in
 * TOpcDaServerHolder. The factory creates TServerImpl objects on the OPC loop whatever thread
 * asks, and UpdateRegistry writes or removes the CLSID, ProgID, AppID and component-category
 * entries. RegisterWith wires these into the startup hooks for registering, checking and running
 * the COM loop, and leaves the loop hook out for tests.
 */
#include "servers/opcda/OpcServerFactory.h"

#include <filesystem>
#include <optional>

#include "foundation/CodePages.h"
#include "foundation/Logs.h"
#include "foundation/Runtime.h"
#include "model/AppRunner.h"
#include "model/AppStateUnit.h"
#include "model/OPCServiceUnit.h"
#include "platform/Reactor.h"
#include "platform/Registry.h"
#include "platform/com/ComRuntime.h"
#include "servers/opc/BaseOpcServer.h"
#include "servers/opc/OpcDaTagUpdates.h"
#include "servers/opcda/CallbackThread.h"
#include "servers/opcda/OpcDaShared.h"
#include "servers/opcda/ServerImpl.h"

namespace zorvu {

namespace {

constexpr auto HKCR = TRegistryRoot::rrClassesRoot;
constexpr uint32_t LOCALE_USER_DEFAULT = 0x0419;

void CheckCategories(HRESULT AResult) {
  // Turns a failed ICatRegister call into an exception, which ends the registering branch of
  // UpdateRegistry at that step.
  if (FAILED(AResult)) throw EOleError(AResult, "ICatRegister failed");
}

CATEGORYINFO Category(const CATID& AId, const char* ADescription) {
  CATEGORYINFO info{};
  info.catid = AId;
  info.lcid = LOCALE_USER_DEFAULT;
  const std::u16string text = Utf8ToUtf16(ADescription);
  // Copies at most 127 UTF-16 units into the 128-unit buffer, leaving the last unit zero from the
  // {} initialisation. A longer description is cut off rather than overrunning the buffer.
  std::copy_n(text.begin(), std::min<size_t>(text.size(), 127), info.szDescription);
  return info;
}

std::string Canonical(const std::string& APath) {
  std::error_code error;
  auto path = std::filesystem::weakly_canonical(APath, error);
  // weakly_canonical accepts paths whose tail does not exist. On error the path is returned as
  // given, so a comparison still runs on the text.
  return error ? APath : path.string();
}

// The program's OPC DA server while its runtime lives.
struct TOpcDaServerHolder {
  std::unique_ptr<ZorvuServer> ItemServer;
  ComPtr<TOpcServerFactory> Factory;
  uint32_t ClassCookie = 0;
  std::unique_ptr<TReactor> Reactor;

  // Tears down in the reverse of setup order: loop, class object, factory, then the item server
  // that the others refer to.
  ~TOpcDaServerHolder() {
    StopLoop();
    if (ClassCookie) CoRevokeClassObject(ClassCookie);
    Factory.Reset();
    ItemServer.reset();
  }
  void StartLoop() {
    // Idempotent: a second start keeps the reactor that is already running.
    if (Reactor) return;
    Reactor = std::make_unique<TReactor>();
    Reactor->Start();
    // Attached after Start; StopLoop does the reverse, detaching before Stop.
    ComMainLoop().AttachReactor(*Reactor);
  }
  void StopLoop() {
    if (!Reactor) return;
    ComMainLoop().DetachReactor();
    Reactor->Stop();
    Reactor.reset();
  }
};

void Register() {
  TOpcDaServerHolder& holder = Runtime().Service<TOpcDaServerHolder>();
  // Runs once per runtime; a later call finds the item server already there and returns.
  if (holder.ItemServer) return;
  CoInitializeSecurity(OPCDA_SERVER_CLSID);
  holder.ItemServer = std::make_unique<ZorvuServer>();
  ZorvuServer* server = holder.ItemServer.get();
  // Errors raised on the COM loop go to the item server's OnError. The lambda holds a raw pointer,
  // which is valid while the holder owns the server.
  ComMainLoop().SetErrorHandler([server](const std::exception& AError) { server->OnError(AError); });
  // Pumps only when called on the loop thread, so a wait there keeps serving queued COM calls; on
  // any other thread the pump does nothing.
  server->SetWaitPump([] {
    if (OpcLoop().InLoopThread()) OpcLoop().Pump();
  });
  holder.Factory = RegisterOpcServer(*StringToGUID(OPCDA_SERVER_CLSID), 1, OPC_SERVER_DESCRIPTION, OPC_VENDOR_NAME,
                                     *server);
  // With CLSCTX_LOCAL_SERVER, clients in other processes can reach the factory. The cookie is kept
  // so the destructor can call CoRevokeClassObject.
  CoRegisterClassObject(holder.Factory->ClassID(), static_cast<IClassFactory*>(holder.Factory.Get()),
                        CLSCTX_LOCAL_SERVER, 0, &holder.ClassCookie);
}

}  // namespace

TOpcServerFactory::TOpcServerFactory(const CLSID& AClassID, std::string AClassName,
                                     std::string AVersionIndependentProgID, std::string ADescription,
                                     std::string AVendorName)
    : FClassID(AClassID),
      FClassName(std::move(AClassName)),
      FVersionIndependentProgID(std::move(AVersionIndependentProgID)),
      FDescription(ADescription.empty() ? FServerName : std::move(ADescription)),
      FVendorName(std::move(AVendorName)) {}

const std::vector<TInterfaceEntry>& TOpcServerFactory::InterfaceTable() const {
  // A function-local static, built once and shared by every factory instance.
  static const std::vector<TInterfaceEntry> table{ComEntry<TOpcServerFactory, IClassFactory>()};
  return table;
}

HRESULT TOpcServerFactory::CreateInstance(IUnknown* AOuter, const IID& AIID, void** AObject) {
  // The null check comes first so that *AObject is cleared, and stays null on every error return,
  // before aggregation is refused.
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  if (AOuter) return CLASS_E_NOAGGREGATION;
  HRESULT result = E_FAIL;
  // Read on the calling thread because the flag is thread-local; the loop thread would see its own
  // value.
  const bool own = InOwnClientScope();
  auto create = [&] {
    // The server object learns on the loop whose connection it is.
    std::optional<TOwnClientScope> scope;
    if (own) scope.emplace();
    try {
      ComPtr<IOPCServer> server = CreateComObject<TServerImpl, IOPCServer>();
      // Creation and the interface query both run on the loop, so an exception from either is
      // mapped below.
      result = server->QueryInterface(AIID, AObject);
    } catch (const EOpcServer&) {
      // EOpcServer maps to E_FAIL, other EOpcError exceptions keep their own code, and any other
      // exception leaves the loop call.
      result = E_FAIL;
    } catch (const EOpcError& e) {
      result = e.ErrorCode();
    }
  };
  // The server objects live on the loop (the apartment), whatever thread asks.
  if (!OpcLoop().Send(create)) return RPC_E_TIMEOUT;
  // create writes result by reference, and the value is read here once Send has returned true.
  return result;
}

void TOpcServerFactory::UpdateRegistry(bool ARegister, const std::string& AProgramPath) {
  TRegistry& registry = Registry();
  const std::string clsid = GUIDToString(FClassID);
  const std::string classKey = "CLSID\\" + clsid;
  const std::string progID = ProgID();
  // Only the file name keys the AppID\<exe> entry; the full canonical path goes into
  // LocalServer32.
  const std::string exe = std::filesystem::path(AProgramPath).filename().string();
  ComPtr<ICatRegister> categories;
  const HRESULT created = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                           ICatRegister::IID_, categories.PutVoid());
  if (FAILED(created)) throw EOleError(created, "The component categories manager is not available");
  // The class is registered in all three DA version categories and in the HDA one.
  CATID da[] = {CATID_OPCDAServer30, CATID_OPCDAServer20, CATID_OPCDAServer10};
  CATID hda[] = {CATID_OPCHDAServer10};

  if (ARegister) {
    registry.WriteString(HKCR, classKey, "", FDescription);
    registry.WriteString(HKCR, classKey + "\\LocalServer32", "", Canonical(AProgramPath));
    registry.WriteString(HKCR, progID, "", FDescription);
    registry.WriteString(HKCR, progID + "\\Clsid", "", clsid);
    registry.WriteString(HKCR, classKey + "\\ProgID", "", progID);
    registry.WriteString(HKCR, "AppID\\" + clsid, "", FDescription);
    registry.WriteString(HKCR, "AppID\\" + exe, "AppId", clsid);
    registry.WriteString(HKCR, classKey + "\\VersionIndependentProgID", "", VersionIndependentProgID());
    CATEGORYINFO infos[] = {Category(CATID_OPCDAServer30, "OPC Data Access Servers Version 3.0"),
                            Category(CATID_OPCDAServer20, "OPC Data Access Servers Version 2.0"),
                            Category(CATID_OPCDAServer10, "OPC Data Access Servers Version 1.0")};
    // Categories are registered before the class is tied to them.
    CheckCategories(categories->RegisterCategories(3, infos));
    CheckCategories(categories->RegisterClassImplCategories(FClassID, 3, da));
    try {
      // A vendor text someone changed stays.
      if (!registry.KeyExists(HKCR, progID + "\\OPC")) {
        registry.CreateKey(HKCR, progID + "\\OPC");
        registry.WriteString(HKCR, progID + "\\OPC\\Vendor", "", FVendorName);
      }
    } catch (const ERegistryError&) {
    }
    CATEGORYINFO hdaInfo[] = {Category(CATID_OPCHDAServer10, "OPC HDA Servers")};
    CheckCategories(categories->RegisterCategories(1, hdaInfo));
    CheckCategories(categories->RegisterClassImplCategories(FClassID, 1, hda));
    // The item server's hook runs only after every write and category call has succeeded.
    if (HasItemServer()) GetItemServer().OnRegister(FClassID);
    return;
  }
  // Children first, so that none of our keys stays behind.
  categories->UnRegisterClassImplCategories(FClassID, 3, da);
  // The results of both category removals are ignored, unlike the checked calls made when
  // registering.
  categories->UnRegisterClassImplCategories(FClassID, 1, hda);
  for (const std::string& key :
       {progID + "\\OPC\\Vendor", progID + "\\OPC", classKey + "\\VersionIndependentProgID", classKey + "\\ProgID",
        progID + "\\Clsid", progID, classKey + "\\LocalServer32", classKey + "\\Implemented Categories", classKey,
        "AppID\\" + clsid, "AppID\\" + exe})
    registry.DeleteKey(HKCR, key);
  // Runs after the keys are deleted, mirroring OnRegister at the end of the registering branch.
  if (HasItemServer()) GetItemServer().OnUnregister(FClassID);
}

ComPtr<TOpcServerFactory> RegisterOpcServer(const CLSID& AClassID, int AVersion, const std::string& ADescription,
                                            const std::string& AVendorName, TOpcItemServer& AItemServer) {
  // The vendor info is the vendor name, a space and the description: vendor "V" with an empty
  // description gives "V Zorvu".
  const std::string description = ADescription.empty() ? std::string("Zorvu") : ADescription;
  AItemServer.SetVendorInfo(AVendorName + " " + description);
  auto factory = CreateComObject<TOpcServerFactory, IClassFactory>(
      AClassID, AItemServer.GetProgID(AVersion), AItemServer.GetVersionIndependentProgID(), description, AVendorName);
  // Downcast from the IClassFactory pointer that CreateComObject returns, which is the
  // TOpcServerFactory just created.
  return ComPtr<TOpcServerFactory>(static_cast<TOpcServerFactory*>(factory.Get()));
}

bool CheckOpcDaRegistration(const std::string& AProgramPath) {
  const std::string clsid = OPCDA_SERVER_CLSID;
  TRegistry& registry = Registry();
  // Registration counts only when the AppID key exists and LocalServer32 names this program. Both
  // paths are canonicalised, so a relative path and an absolute path to the same file compare
  // equal.
  if (!registry.KeyExists(HKCR, "AppID\\" + clsid)) return false;
  const auto server = registry.ReadString(HKCR, "CLSID\\" + clsid + "\\LocalServer32", "");
  if (!server) return false;
  return Canonical(*server) == Canonical(AProgramPath);
}

namespace {

void RegisterWith(bool AWithLoop) {
  Register();
  RegisterOpcDaUpdates([] {
    // dynamic_cast gives null for an item server that is not a TBaseOpcServer, and the count is
    // then 0, the same as with no server.
    auto* server = dynamic_cast<TBaseOpcServer*>(HasItemServer() ? &GetItemServer() : nullptr);
    return server ? server->OpcDaClientCount() : 0;
  });
  // The hooks look up the holder when they run, so they see the factory Register created. With no
  // factory, registering and unregistering do nothing.
  StartupHooks().RegisterComServer = [](bool AUnregister) {
    auto& holder = Runtime().Service<TOpcDaServerHolder>();
    if (holder.Factory) holder.Factory->UpdateRegistry(!AUnregister, UserProgramPath());
  };
  StartupHooks().CheckComServer = CheckOpcDaRegistration;
  // Tests leave RunComLoop unset, so no reactor is started for them.
  if (AWithLoop) {
    StartupHooks().RunComLoop = [](bool AStart) {
      auto& holder = Runtime().Service<TOpcDaServerHolder>();
      if (AStart) holder.StartLoop();
      else holder.StopLoop();
    };
  }
}

}  // namespace

void RegisterOpcDaServer() { RegisterWith(true); }

void RegisterOpcDaServerForTests() { RegisterWith(false); }

void ClearOpcDaBrowseTree() {
  if (!HasItemServer()) return;
  // The check is repeated on the loop because the item server may be gone by the time the call
  // runs.
  OpcLoop().Send([] {
    if (HasItemServer()) GetItemServer().ClearSpace();
  });
}

void ShutdownOpcDaClients(const std::string& AReason) {
  std::string error;
  auto ask = [&] {
    try {
      GetItemServer().ShutdownRequest(AReason, -1);
    } catch (const std::exception& e) {
      // Only std::exception is caught; its message is kept and logged after the call returns.
      error = e.what();
    }
  };
  // Without an item server the call fails at once; no loop need take it.
  if (!HasItemServer()) ask();
  else if (!OpcLoop().Send(ask)) error = "the server's loop did not answer";
  // Failures of the handler, and a loop that did not take the call, are both logged rather than
  // thrown.
  if (!error.empty()) AddLog("Error in ShutdownRequest: " + error);
}

}  // namespace zorvu
