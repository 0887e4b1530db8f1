#pragma once
// The global device-request lock: one re-entrant lock over every hand-over of write tasks,
// pending write values and history requests between the threads that serve clients and the
// device-processing thread. Writers wait for it (and release it before they wait for their
// tasks); the device thread's write step only tries it, so it never waits for a writer.
#include "foundation/AuxilClasses.h"

namespace zorvu {

class TDeviceRequestLock {
 public:
  void Acquire() { FSection.Enter(); }
  bool TryAcquire() { return FSection.TryEnter(); }
  void Release() { FSection.Leave(); }

 private:
  TCriticalSection FSection;  // re-entrant
};

// The current runtime's lock.
TDeviceRequestLock& DeviceRequestLock();

void AcquireWriteLock();
// True when the lock was free or is already held by this thread; never waits.
bool TryAcquireWriteLock();
void ReleaseWriteLock();

// Holds the lock for a scope, released on every way out (exceptions included).
class TWriteLockGuard {
 public:
  TWriteLockGuard() { AcquireWriteLock(); }
  // With ATry the guard only tries; Owns() tells whether it got the lock.
  explicit TWriteLockGuard(bool ATry) : FOwns(ATry ? TryAcquireWriteLock() : (AcquireWriteLock(), true)) {}
  ~TWriteLockGuard() {
    if (FOwns) ReleaseWriteLock();
  }
  TWriteLockGuard(const TWriteLockGuard&) = delete;
  TWriteLockGuard& operator=(const TWriteLockGuard&) = delete;
  bool Owns() const { return FOwns; }

 private:
  bool FOwns = true;
};

}  // namespace zorvu
