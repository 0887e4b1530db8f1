#pragma once
// The OPC client kinds in the window's tests: a runtime whose configuration holds the clients'
// connection list and device kinds, the editors' file, and a connection with a scripted OPC UA
// address space for the tag editors' browse.
#include <memory>
#include <string>

#include "ConfigKit.h"
#include "GuiTestKit.h"
#include "OPCBrowseFake.h"
#include "clients/OPCClientDevice.h"
#include "clients/OPCServersConfig.h"
#include "clients/OPCUAClientDevice.h"
#include "model/Config.h"
#include "model/DevicesList.h"

namespace zorvu::guitest {

inline std::string OPCEditorsConfig() {
  return ReadWholeFile(std::string(ZORVU_SOURCE_DIR) + "/tests/unit/gui/configs/opc-editors.cfx");
}

// The base runtime's configuration was made before the clients part registered its list, so
// this one makes and publishes its own.
class TOPCGuiRuntime {
 public:
  TOPCGuiRuntime() {
    RegisterOPCClients();
    FConfig = std::make_unique<TConfiguration>();
    SetConfiguration(FConfig.get());
  }
  ~TOPCGuiRuntime() { SetConfiguration(nullptr); }
  TConfiguration& Config() { return *FConfig; }
  void Load(const std::string& AXml = OPCEditorsConfig()) { FConfig->LoadConfigData(AXml, "opc-editors.cfx"); }
  TOPCServersList& Servers() { return *CurrentOPCServers(); }
  TOPCServerClient* Server(const std::string& AName) { return Servers().FindByName(AName); }
  template <class T = TDevice>
  T* Device(const std::string& AFullName) {
    return dynamic_cast<T*>(FindDevice(*FConfig, AFullName));
  }
  TGuiRuntime Base;

 private:
  std::unique_ptr<TConfiguration> FConfig;
};

// A scripted space of one kind whose items are OPC UA nodes: each item of Space gets the node
// ns=3;i=<4700 + its place>, type Float, read-only.
class TFakeUABrowseServer : public TFakeBrowseServer {
 public:
  explicit TFakeUABrowseServer(TOPCServerType AType) { FType = AType; }
  std::string GetTypeString() const override { return FType == opctUA ? "UA" : "DA"; }
  bool BrowseOPCServer(TOPCItemsGroup* AParent, bool AForce, bool AFull, const std::string& APosition) override {
    if (!AParent) return TFakeBrowseServer::BrowseOPCServer(AParent, AForce, AFull, APosition);
    ++Browses;
    const std::string path = PathOf(*AParent);
    uint32_t place = 0;
    for (const std::string& name : Space[path].Items)
      AParent->AddItem(std::make_unique<TOPCUAItem>(name, path + "/" + name, "узел " + name, 4, atRead, 3, 0,
                                                    Value(uint32_t(4700 + place++))));
    return true;
  }
};

}  // namespace zorvu::guitest
