/*
 * Registers two creators with the device factory: one makes a system information device and the
 * other a simulation device, and both ignore the type they are passed.
 */
#include "drivers/equipment/EquipmentDevices.h"

#include "drivers/equipment/SimulationDevice.h"
#include "drivers/equipment/SystemInfoDevice.h"
#include "model/DeviceFactory.h"

namespace zorvu {

void RegisterEquipmentDevices() {
  RegisterDeviceKind(dtSystemInfo, [](TDeviceType) -> std::unique_ptr<TDevice> {
    return MakeDevice<TSystemInfoDevice>();
  });
  RegisterDeviceKind(dtSimulation, [](TDeviceType) -> std::unique_ptr<TDevice> {
    return MakeDevice<TSimulationDevice>();
  });
}

}  // namespace zorvu
