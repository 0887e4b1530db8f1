/*
 * Keeps the current device configuration as an atomic pointer in a runtime service. The release
 * store pairs with the acquire load, so a reader sees the configuration's state as it was when it
 * was registered.
 */
#include "model/DeviceChannel.h"

#include <atomic>

#include "foundation/Runtime.h"

namespace zorvu {

namespace {
struct TDeviceConfigurationSlot {
  std::atomic<IDeviceConfiguration*> Current{nullptr};
};
}  // namespace

IDeviceConfiguration* DeviceConfiguration() {
  return Runtime().Service<TDeviceConfigurationSlot>().Current.load(std::memory_order_acquire);
}

void SetDeviceConfiguration(IDeviceConfiguration* AConfiguration) {
  Runtime().Service<TDeviceConfigurationSlot>().Current.store(AConfiguration, std::memory_order_release);
}

}  // namespace zorvu
