#include "drivers/DriverKinds.h"

#include "drivers/ModbusWiring.h"
#include "drivers/dcon/DconDevices.h"
#include "drivers/equipment/EquipmentDevices.h"
#include "drivers/flow/vkt7/VKT7Device.h"
#include "drivers/ivtm/IVTM7Device.h"
#include "drivers/modbus/ModbusDevice.h"

namespace zorvu {

void RegisterDriverKinds() {
  RegisterEquipmentDevices();
  RegisterModbusDeviceKind();
  RegisterDconDeviceKinds();
  RegisterIvtmDeviceKind();
  RegisterVkt7DeviceKind();
  RegisterModbusTasksPool();
}

}  // namespace zorvu
