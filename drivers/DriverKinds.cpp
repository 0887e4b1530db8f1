#include "drivers/DriverKinds.h"

#include "drivers/ModbusWiring.h"
#include "drivers/dcon/DconDevices.h"
#include "drivers/equipment/EquipmentDevices.h"
#include "drivers/ivtm/IVTM7Device.h"
#include "drivers/meters2/ce303/Ce303Device.h"
#include "drivers/modbus/ModbusDevice.h"
#include "model/DeviceFactory.h"

namespace zorvu {

void RegisterDriverKinds() {
  RegisterEquipmentDevices();
  RegisterModbusDeviceKind();
  RegisterDconDeviceKinds();
  RegisterIvtmDeviceKind();
  RegisterDeviceKind(dtCE303, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TCE303Device>(); });
  RegisterModbusTasksPool();
}

}  // namespace zorvu
