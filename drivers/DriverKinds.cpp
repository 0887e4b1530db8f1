/*
 * Fills the device factory with one creator per device kind of the drivers, then hooks the Modbus
 * task pool into the device list's start and stop and into the device-processing thread. Most
 * kinds get a lambda that ignores the type it is handed and makes one fixed class through
 * MakeDevice. The SPbus kinds pass their catalogue model, and the SET counters hand the requested
 * type on to CreateSetCounter, so one creator serves a whole range of types. Several families
 * register through their own Register functions declared in their headers. Devices of a kind come
 * from the factory only once this has run.
 */
#include "drivers/DriverKinds.h"

#include "drivers/ModbusWiring.h"
#include "drivers/abak/AbakDevice.h"
#include "drivers/dcon/DconDevices.h"
#include "drivers/equipment/EquipmentDevices.h"
#include "drivers/equipment/cryo/CryoDevice.h"
#include "drivers/equipment/owen/OwenDevice.h"
#include "drivers/equipment/service/ServiceDevice.h"
#include "drivers/equipment/snmp/SnmpDevice.h"
#include "drivers/equipment/sysinfo/SysInfoDevice.h"
#include "drivers/equipment/televac/TelevacDevice.h"
#include "drivers/flow/superflo/SuperFloDevice.h"
#include "drivers/flow/vkt7/VKT7Device.h"
#include "drivers/flow/betar/BetarDevice.h"
#include "drivers/flow/wake/Rt2010Device.h"
#include "drivers/flow/vse/VseDevice.h"
#include "drivers/flow/pulsar/PulsarModels.h"
#include "drivers/flow/pulsar/PulsarModbusCounter.h"
#include "drivers/ivtm/IVTM7Device.h"
#include "drivers/logika/SpBusDevice.h"
#include "drivers/meters/mercury200/Mercury200Device.h"
#include "drivers/meters/mercury230/Mercury230Device.h"
#include "drivers/meters/set/SetModels.h"
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/omni/OmniDevice.h"
#include "drivers/prostar/ProstarDevice.h"
#include "drivers/spt940/Spt940Device.h"
#include "drivers/meters2/ce303/Ce303Device.h"
#include "drivers/meters2/gran/GranDevice.h"
#include "drivers/meters2/upi/UpiDevice.h"
#include "model/DeviceFactory.h"

namespace zorvu {

// The whole effect is on the factory's table and the hooks; the function returns nothing and keeps
// no state of its own.
void RegisterDriverKinds() {
  RegisterEquipmentDevices();
  // The type argument is unused here: the kind alone fixes the class, so each such lambda always
  // makes the same device class.
  RegisterDeviceKind(dtTRM138, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TTRM138>(); });
  RegisterDeviceKind(dtCC10, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TCC10Device>(); });
  RegisterDeviceKind(dtMX4A, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TMX4ADevice>(); });
  RegisterDeviceKind(dtCryoPump, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TCryoPump>(); });
  RegisterDeviceKind(dtService, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TServiceDevice>(); });
  RegisterDeviceKind(dtSNMP, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TSNMPDevice>(); });
  RegisterDeviceKind(dtSysInfo, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TSysInfoDevice>(); });
  // The Modbus kinds register through their own function instead of a lambda written here.
  RegisterModbusDeviceKind();
  RegisterDeviceKind(dtOmni, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TOmniDevice>(); });
  RegisterDeviceKind(dtProstarPR6100,
                     [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TProstarPR6100>(); });
  RegisterDeviceKind(dtSPT40Modbus,
                     [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TSPT940Modbus>(); });
  RegisterDeviceKind(dtAbak, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TAbakDevice>(); });
  // The DCON modules and the IVTM-7M also register through their families' functions.
  RegisterDconDeviceKinds();
  RegisterIvtmDeviceKind();
  // Every SPbus model compiled in from resources/catalogues is a kind of the one driver.
  for (const TSpBusModel* model : SpBusModels())
    RegisterDeviceKind(model->Type, [model](TDeviceType) -> std::unique_ptr<TDevice> {
      // The lambda holds the model by pointer and copies nothing, so every model SpBusModels
      // returns must stay valid for as long as the factory may call this creator.
      return MakeDevice<TSpBusDevice>(*model);
    });
  RegisterMercury230DeviceKind();
  // Every enumerator value from dtPSCh405 through dtSeb1TM03 inclusive gets this creator, so those
  // kinds must stay contiguous in TDeviceType; a kind added between them would become a SET
  // counter too. Unlike the others, the lambda passes AKind on, so CreateSetCounter sees which of
  // the range was asked for.
  for (int kind = dtPSCh405; kind <= dtSeb1TM03; ++kind)
    RegisterDeviceKind(static_cast<TDeviceType>(kind), [](TDeviceType AKind) { return CreateSetCounter(AKind); });
  RegisterDeviceKind(dtMercury200, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TMercury200>(); });
  RegisterDeviceKind(dtMercury203, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TMercury203>(); });
  RegisterDeviceKind(dtMercury206, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TMercury206>(); });
  RegisterDeviceKind(dtCE303, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TCE303Device>(); });
  RegisterDeviceKind(dtGran101, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TGran101>(); });
  RegisterDeviceKind(dtGran301, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TGran301>(); });
  RegisterDeviceKind(dtSEM3, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TSem3Device>(); });
  RegisterDeviceKind(dtVKT7, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TVKT7Device>(); });
  RegisterDeviceKind(dtSuperFlo21B,
                     [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TSuperFloDevice>(); });
  RegisterDeviceKind(dtVSE, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TVSEDevice>(); });
  RegisterDeviceKind(dtBetarWater,
                     [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TBetarWaterDevice>(); });
  RegisterDeviceKind(dtPulsarPulseCounter,
                     [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TPulsarPulseCounter>(); });
  RegisterDeviceKind(dtPulsarModbusCounter,
                     [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TPulsarModbusCounter>(); });
  RegisterDeviceKind(dtPulsarV4, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TPulsarV4>(); });
  RegisterDeviceKind(dtSANEXT, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TSanextMonoRM>(); });
  RegisterDeviceKind(dtRT2010, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TRT2010Device>(); });
  RegisterDeviceKind(dtPulsarWC,
                     [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TPulsarWaterCounter>(); });
  // This adds no factory entry: as ModbusWiring.cpp shows, it sets the device list's BeforeStart
  // and AfterStop hooks to start and stop the pool, and adds a processing-thread step that runs
  // the pool's tasks before the queues.
  RegisterModbusTasksPool();
}

}  // namespace zorvu
