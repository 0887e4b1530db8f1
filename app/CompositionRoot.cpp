#include "app/CompositionRoot.h"

#include "channels/ChannelKinds.h"
#include "clients/OPCServersConfig.h"
#include "drivers/DriverKinds.h"
#include "model/Config.h"
#include "servers/ServerParts.h"

namespace zorvu {

void RegisterComponents() {
  // Device kinds before the configuration is made: it makes its built-in "_System" device.
  RegisterDriverKinds();
  RegisterChannelKinds();
  RegisterServers();
  RegisterOPCClients();
  RegisterConfigurationStartup();
}

}  // namespace zorvu
