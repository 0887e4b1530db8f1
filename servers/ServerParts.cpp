#include "servers/ServerParts.h"

#include "servers/mqtt/MQTTBroker.h"
#include "servers/mqtt/MQTTDevice.h"
#include "servers/opc/OpcDaTagUpdates.h"
#include "servers/opcda/OpcServerFactory.h"
#include "servers/opcua/OPCUA.h"

namespace zorvu {

void RegisterMQTTServer() {
  RegisterMQTTDeviceKind();
  RegisterMQTTBrokerConnections();
}

void RegisterServers() {
  // The OPC DA server registers its update events with its client count.
  RegisterOpcDaServer();
  RegisterMQTTServer();
  RegisterOpcUaServer();
}

}  // namespace zorvu
