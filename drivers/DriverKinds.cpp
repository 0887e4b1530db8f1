#include "drivers/DriverKinds.h"

#include "drivers/ModbusWiring.h"
#include "drivers/dcon/DconDevices.h"
#include "drivers/equipment/EquipmentDevices.h"
#include "drivers/ivtm/IVTM7Device.h"
#include "drivers/meters2/ce303/Ce303Device.h"
#include "drivers/meters2/gran/GranDevice.h"
#include "drivers/modbus/ModbusDevice.h"
#include "model/DeviceFactory.h"

namespace zorvu {

void RegisterDriverKinds() {
  RegisterEquipmentDevices();
  RegisterModbusDeviceKind();
  RegisterDconDeviceKinds();
  RegisterIvtmDeviceKind();
  RegisterDeviceKind(dtCE303, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TCE303Device>(); });
  RegisterDeviceKind(dtGran101, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TGran101>(); });
  RegisterDeviceKind(dtGran301, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TGran301>(); });
  RegisterModbusTasksPool();
}

}  // namespace zorvu
