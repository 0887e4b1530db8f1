#pragma once
// Where the OPC UA server finds its settings: the "opcua" section of the configuration.
//
// The configuration keeps that section as its elements but does not hand it out yet, so
// the section is read again from the file the configuration was loaded from (plain or
// enciphered). A configuration without a file gives the default settings.
#include "servers/opcua/OPCUAServer.h"

namespace zorvu {

class TConfiguration;

TOPCUAServersList LoadConfigurationOPCUAServers(const TConfiguration& AConfig);

}  // namespace zorvu
