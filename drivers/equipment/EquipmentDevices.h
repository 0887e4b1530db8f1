#pragma once
// Registration of the equipment and host device kinds with the device factory.

namespace zorvu {

// The built-in system information device and the simulation device; the program calls it
// once at start-up, before a configuration is loaded.
void RegisterEquipmentDevices();

}  // namespace zorvu
