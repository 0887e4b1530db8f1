#pragma once
// Peers that are outside programs rather than simulators of the kit: snmpd behind a UDP
// relay that counts and can swallow datagrams, the service manager's mock on a private
// D-Bus bus, and the bare node-opcua server behind a TCP relay.
#include <cstdint>
#include <memory>

#include "KindRow.h"

namespace zorvu::conformance {

std::unique_ptr<TPeer> MakeSnmpPeer();
std::unique_ptr<TPeer> MakeServicePeer();
// The bare node-opcua server, reached on the peer's Port().
std::unique_ptr<TPeer> MakeOpcUaServerPeer();

}  // namespace zorvu::conformance
