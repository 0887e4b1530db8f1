#pragma once
// The configuration's OPC client connections as the model sees them: one TOPCServersList of
// the OPC DA and OPC UA connections of both sections. Start and stop follow the
// device-processing thread.
#include <memory>

#include "clients/OPCServerClient.h"
#include "model/ConfigOpcServers.h"

namespace zorvu {

class TOPCServersConfig : public IConfigOpcServers {
 public:
  bool TakesKind(TOpcServersKind) const override { return true; }
  void LoadServer(TOpcServersKind AKind, const pugi::xml_node& ANode) override;
  void SaveServers(TOpcServersKind AKind, INode& ASection) const override;
  void Clear() override;
  std::vector<std::string> ServerNames(TOpcServersKind AKind) const override;

  TOPCServersList& List() { return FList; }

 private:
  TOPCServersList FList;
};

// The list plugged into the configuration, the connections' start and stop with the
// device-processing thread, and the OPC DA client device kind.
void RegisterOPCClients();

}  // namespace zorvu
