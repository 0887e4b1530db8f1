#include "drivers/DriverKinds.h"

#include "drivers/ModbusWiring.h"
#include "drivers/dcon/DconDevices.h"
#include "drivers/equipment/EquipmentDevices.h"
#include "drivers/equipment/cryo/CryoDevice.h"
#include "drivers/equipment/owen/OwenDevice.h"
#include "drivers/equipment/sysinfo/SysInfoDevice.h"
#include "drivers/equipment/televac/TelevacDevice.h"
#include "drivers/ivtm/IVTM7Device.h"
#include "drivers/modbus/ModbusDevice.h"
#include "model/DeviceFactory.h"

namespace zorvu {

void RegisterDriverKinds() {
  RegisterEquipmentDevices();
  RegisterDeviceKind(dtTRM138, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TTRM138>(); });
  RegisterDeviceKind(dtCC10, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TCC10Device>(); });
  RegisterDeviceKind(dtMX4A, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TMX4ADevice>(); });
  RegisterDeviceKind(dtCryoPump, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TCryoPump>(); });
  RegisterDeviceKind(dtSysInfo, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TSysInfoDevice>(); });
  RegisterModbusDeviceKind();
  RegisterDconDeviceKinds();
  RegisterIvtmDeviceKind();
  RegisterModbusTasksPool();
}

}  // namespace zorvu
