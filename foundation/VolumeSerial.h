#pragma once
// The "volume serial number" the update check sends: a stable 32-bit number of this
// machine. Linux has no serial of drive C; it is derived from the machine id, through a
// digest keyed to this program, so the id itself never leaves the machine.
#include <cstdint>
#include <string>

namespace zorvu {

// From the machine-id file (32 hex digits): /etc/machine-id, else
// /var/lib/dbus/machine-id, or the file given. 0 when none can be read.
uint32_t GetSystemVolumeSerial(const std::string& machineIdFile = {});

}  // namespace zorvu
