#include "drivers/DriverKinds.h"

#include "drivers/ModbusWiring.h"
#include "drivers/dcon/DconDevices.h"
#include "drivers/equipment/EquipmentDevices.h"
#include "drivers/ivtm/IVTM7Device.h"
#include "drivers/meters/mercury230/Mercury230Device.h"
#include "drivers/modbus/ModbusDevice.h"

namespace zorvu {

void RegisterDriverKinds() {
  RegisterEquipmentDevices();
  RegisterModbusDeviceKind();
  RegisterDconDeviceKinds();
  RegisterIvtmDeviceKind();
  RegisterMercury230DeviceKind();
  RegisterModbusTasksPool();
}

}  // namespace zorvu
