/*
 * Keeps the configuration's OPC DA and OPC UA connections in one TOPCServersList. On load, the
 * section kind decides which client class is created, and on save each connection goes back only
 * into the section of its own type. RegisterOPCClients plugs this list into the configuration. It
 * also adds a process-thread step that starts and stops the connections together with the OPC UA
 * client thread.
 */
#include "clients/OPCServersConfig.h"

#include "clients/OPCDAClientDevice.h"
#include "clients/OPCDAServerClient.h"
#include "clients/OPCUAClientDevice.h"
#include "clients/OPCUAServerClient.h"
#include "clients/OpcServerList.h"
#include "model/Config.h"
#include "model/ConfigTree.h"
#include "model/ExecuteThreadUnit.h"

namespace zorvu {

void TOPCServersConfig::LoadServer(TOpcServersKind AKind, const pugi::xml_node& ANode) {
  std::unique_ptr<TOPCServerClient> server;
  if (AKind == oskDA)
    server = std::make_unique<TOPCDAServerClient>();
  else
    server = std::make_unique<TOPCUAServerClient>();
  server->LoadSettings(ANode);
  FList.Add(std::move(server));
}

void TOPCServersConfig::SaveServers(TOpcServersKind AKind, INode& ASection) const {
  for (int i = 0; i < FList.Count(); ++i) {
    TOPCServerClient* server = FList.GetServer(i);
    // A server is written only when its type agrees with the section: a DA server into the DA
    // section, any other into the UA one.
    if ((AKind == oskDA) != (server->ServerType() == opctDA)) continue;
    if (INodePtr node = ASection.AppendNode("server")) server->SaveSettings(*node);
  }
}

void TOPCServersConfig::Clear() { FList.Clear(); }

std::vector<std::string> TOPCServersConfig::ServerNames(TOpcServersKind AKind) const {
  std::vector<std::string> names;
  for (int i = 0; i < FList.Count(); ++i) {
    const TOPCServerClient* server = FList.GetServer(i);
    if ((AKind == oskDA) == (server->ServerType() == opctDA)) names.push_back(server->Name());
  }
  return names;
}

namespace {

// Returns the running configuration's list, or nullptr when there is no configuration or its OPC
// part is not this class.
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
  RegisterOPCUAClientDeviceKind();
  // The OPC UA client thread around the connections: its maps exist before they register,
  // and the library's clients stop before the connections let their tags go.
  auto uaThread = std::make_shared<std::unique_ptr<TOPCUaClientThread>>();
  // The thread lives in a shared slot so that the Start and Stop closures see the same object;
  // Stop resets it, and the next Start builds a fresh one.
  TProcessThreadStep step;
  step.Start = [uaThread] {
    *uaThread = std::make_unique<TOPCUaClientThread>(OpcUaClientLibrary());
    if (TOPCServersList* servers = RunningServers()) servers->Start();
    (*uaThread)->Start();
  };
  step.Stop = [uaThread] {
    if (*uaThread) (*uaThread)->Stop();
    if (TOPCServersList* servers = RunningServers()) servers->Stop();
    uaThread->reset();
  };
  ProcessThreadSteps().Add("OPC client connections", std::move(step));
}

}  // namespace zorvu
