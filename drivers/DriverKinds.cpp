#include "drivers/DriverKinds.h"

#include "drivers/ModbusWiring.h"
#include "drivers/dcon/DconDevices.h"
#include "drivers/equipment/EquipmentDevices.h"
#include "drivers/ivtm/IVTM7Device.h"
#include "drivers/logika/SpBusDevice.h"
#include "drivers/modbus/ModbusDevice.h"
#include "model/DeviceFactory.h"

namespace zorvu {

void RegisterDriverKinds() {
  RegisterEquipmentDevices();
  RegisterModbusDeviceKind();
  RegisterDconDeviceKinds();
  RegisterIvtmDeviceKind();
  // Every SPbus model compiled in from resources/catalogues is a kind of the one driver.
  for (const TSpBusModel* model : SpBusModels())
    RegisterDeviceKind(model->Type, [model](TDeviceType) -> std::unique_ptr<TDevice> {
      return MakeDevice<TSpBusDevice>(*model);
    });
  RegisterModbusTasksPool();
}

}  // namespace zorvu
