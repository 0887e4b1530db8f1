/*
 * Reaches the one TDeviceRequestLock held in the current runtime's service registry. The three
 * free functions only forward to it.
 */
#include "model/DeviceRequestLock.h"

#include "foundation/Runtime.h"

namespace zorvu {

TDeviceRequestLock& DeviceRequestLock() { return Runtime().Service<TDeviceRequestLock>(); }

void AcquireWriteLock() { DeviceRequestLock().Acquire(); }
bool TryAcquireWriteLock() { return DeviceRequestLock().TryAcquire(); }
void ReleaseWriteLock() { DeviceRequestLock().Release(); }

}  // namespace zorvu
