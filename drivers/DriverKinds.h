#pragma once
// The drivers' registration: every device kind of drivers/ with the device factory, and the
// Modbus task pool with the device list and the device-processing thread.
namespace zorvu {

void RegisterDriverKinds();

}  // namespace zorvu
