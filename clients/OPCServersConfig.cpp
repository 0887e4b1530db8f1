#include "clients/OPCServersConfig.h"

#include "clients/OPCDAClientDevice.h"
#include "clients/OPCDAServerClient.h"
#include "clients/OpcServerList.h"
#include "model/Config.h"
#include "model/ConfigTree.h"
#include "model/ExecuteThreadUnit.h"

namespace zorvu {

void TOPCServersConfig::LoadServer(TOpcServersKind AKind, const pugi::xml_node& ANode) {
  if (AKind != oskDA) return;
  auto server = std::make_unique<TOPCDAServerClient>();
  server->LoadSettings(ANode);
  FList.Add(std::move(server));
}

void TOPCServersConfig::SaveServers(TOpcServersKind AKind, INode& ASection) const {
  for (int i = 0; i < FList.Count(); ++i) {
    TOPCServerClient* server = FList.GetServer(i);
    if ((AKind == oskDA) != (server->ServerType() == opctDA)) continue;
    if (INodePtr node = ASection.AppendNode("server")) server->SaveSettings(*node);
  }
}

void TOPCServersConfig::Clear() { FList.Clear(); }

namespace {

TOPCServersList* RunningServers() {
  TConfiguration* config = GetConfiguration();
  auto* servers = config ? dynamic_cast<TOPCServersConfig*>(ConfigOpcServersOf(config)) : nullptr;
  return servers ? &servers->List() : nullptr;
}

}  // namespace

void RegisterOPCClients() {
  RegisterConfigOpcServers([] { return std::make_unique<TOPCServersConfig>(); });
  RegisterOPCDAClientDeviceKind();
  RegisterOpcServerListClass();
  TProcessThreadStep step;
  step.Start = [] {
    if (TOPCServersList* servers = RunningServers()) servers->Start();
  };
  step.Stop = [] {
    if (TOPCServersList* servers = RunningServers()) servers->Stop();
  };
  ProcessThreadSteps().Add("OPC client connections", std::move(step));
}

}  // namespace zorvu
