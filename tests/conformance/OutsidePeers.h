#pragma once
// Peers that are outside programs rather than simulators of the kit: snmpd behind a UDP
// relay that counts and can swallow datagrams, and the service manager's mock on a private
// D-Bus bus.
#include <memory>

#include "KindRow.h"

namespace zorvu::conformance {

std::unique_ptr<TPeer> MakeSnmpPeer();
std::unique_ptr<TPeer> MakeServicePeer();

}  // namespace zorvu::conformance
