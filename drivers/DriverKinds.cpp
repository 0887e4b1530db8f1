#include "drivers/DriverKinds.h"

#include "drivers/ModbusWiring.h"
#include "drivers/dcon/DconDevices.h"
#include "drivers/equipment/EquipmentDevices.h"
#include "drivers/ivtm/IVTM7Device.h"
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/omni/OmniDevice.h"
#include "drivers/prostar/ProstarDevice.h"
#include "model/DeviceFactory.h"

namespace zorvu {

void RegisterDriverKinds() {
  RegisterEquipmentDevices();
  RegisterModbusDeviceKind();
  RegisterDeviceKind(dtOmni, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TOmniDevice>(); });
  RegisterDeviceKind(dtProstarPR6100,
                     [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TProstarPR6100>(); });
  RegisterDconDeviceKinds();
  RegisterIvtmDeviceKind();
  RegisterModbusTasksPool();
}

}  // namespace zorvu
