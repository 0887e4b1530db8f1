/*
 * Binds each DCON module type to a factory function that makes a new device of the matching class.
 * The lambdas ignore the type argument they receive, so supporting another module takes one more
 * line here and its include.
 */
#include "drivers/dcon/DconDevices.h"

#include "drivers/dcon/I7012Device.h"
#include "drivers/dcon/I7017Device.h"
#include "drivers/dcon/I7041Device.h"
#include "drivers/dcon/I7043Device.h"
#include "drivers/dcon/I7050Device.h"
#include "model/DeviceFactory.h"

namespace zorvu {

void RegisterDconDeviceKinds() {
  RegisterDeviceKind(dtI7017, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TI7017Device>(); });
  RegisterDeviceKind(dtI7041, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TI7041Device>(); });
  RegisterDeviceKind(dtI7043, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TI7043Device>(); });
  RegisterDeviceKind(dtI7050, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TI7050Device>(); });
  RegisterDeviceKind(dtI7012, [](TDeviceType) -> std::unique_ptr<TDevice> { return MakeDevice<TI7012Device>(); });
}

}  // namespace zorvu
