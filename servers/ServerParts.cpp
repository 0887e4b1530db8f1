#include "servers/ServerParts.h"

#include "servers/mqtt/MQTTBroker.h"
#include "servers/mqtt/MQTTDevice.h"
#include "servers/opc/OpcDaTagUpdates.h"
#include "servers/opcua/OPCUA.h"

namespace zorvu {

void RegisterMQTTServer() {
  RegisterMQTTDeviceKind();
  RegisterMQTTBrokerConnections();
}

void RegisterServers() {
  // No OPC DA server counts clients yet: its updates wait for one.
  RegisterOpcDaUpdates();
  RegisterMQTTServer();
  RegisterOpcUaServer();
}

}  // namespace zorvu
