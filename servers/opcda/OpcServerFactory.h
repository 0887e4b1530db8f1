#pragma once
// The OPC DA server's COM class: its class factory (one server object per client
// instance), the registry entries "REGSERVER" writes and "UNREGSERVER" removes, the
// registration check, and the start-up that makes the item server and registers the class
// with the process's class registry.
#include <string>

#include "platform/com/ComInterfaces.h"
#include "platform/com/ComObject.h"
#include "servers/opc/OpcItemServer.h"

namespace zorvu {

class TOpcServerFactory : public TComImpl<IClassFactory> {
 public:
  TOpcServerFactory(const CLSID& AClassID, std::string AClassName, std::string AVersionIndependentProgID,
                    std::string ADescription, std::string AVendorName);
  HRESULT CreateInstance(IUnknown* AOuter, const IID& AIID, void** AObject) override;
  HRESULT LockServer(int32_t) override { return S_OK; }

  // Writes (true) or removes (false) the class's keys under HKEY_CLASSES_ROOT. Raises
  // EOleError when the category manager refuses the registration.
  void UpdateRegistry(bool ARegister, const std::string& AProgramPath);

  const CLSID& ClassID() const { return FClassID; }
  // "Zorvu.ZorvuServer.1" and "Zorvu.ZorvuServer".
  std::string ProgID() const { return FServerName + "." + FClassName; }
  std::string VersionIndependentProgID() const { return FServerName + "." + FVersionIndependentProgID; }

 protected:
  const std::vector<TInterfaceEntry>& InterfaceTable() const override;

 private:
  CLSID FClassID;
  std::string FServerName = "Zorvu";
  std::string FClassName;
  std::string FVersionIndependentProgID;
  std::string FDescription;
  std::string FVendorName;
};

// Makes the factory of the class, registers it with the class registry while the runtime
// lives and sets the item server's vendor text. An empty description is the server name.
ComPtr<TOpcServerFactory> RegisterOpcServer(const CLSID& AClassID, int AVersion, const std::string& ADescription,
                                            const std::string& AVendorName, TOpcItemServer& AItemServer);

// True when the class is registered for this program file (canonical paths compared).
bool CheckOpcDaRegistration(const std::string& AProgramPath);

// The OPC DA server of the program: the item server (a ZorvuServer), the COM security
// call, the class registered, the loop on a thread of its own, the client count given to
// the tags' update events and the "REGSERVER"/"UNREGSERVER" hook. Once per runtime.
void RegisterOpcDaServer();
// Tests run the loop themselves: no loop thread is started.
void RegisterOpcDaServerForTests();

// The window's calls into the item server, made on the server's loop (the client list and
// the browse tree belong to it). The browse tree is freed, to follow the configuration.
void ClearOpcDaBrowseTree();
// Every connected client is asked to disconnect with AReason; a failure, also the want of
// an item server, is logged as "Error in ShutdownRequest: " and its message.
void ShutdownOpcDaClients(const std::string& AReason);

constexpr const char* OPC_SERVER_DESCRIPTION = "Zorvu UA/DA/HDA Server";
constexpr const char* OPC_VENDOR_NAME = "Zorvu";

}  // namespace zorvu
