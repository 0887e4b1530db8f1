// The global device-request lock: writers wait, the device thread only tries.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "foundation/Runtime.h"
#include "model/DeviceRequestLock.h"

namespace zorvu {
namespace {

// Tries from a fresh async thread and releases at once on success, so the probe never leaves the
// lock held; get() waits for that thread to finish.
bool TryFromAnotherThread() {
  return std::async(std::launch::async, [] {
           const bool got = TryAcquireWriteLock();
           if (got) ReleaseWriteLock();
           return got;
         })
      .get();
}

TEST(DeviceRequestLockTest, TryFailsAtOnceWhileAnotherThreadHoldsIt) {
  TRuntimeScope scope;
  AcquireWriteLock();
  EXPECT_FALSE(TryFromAnotherThread());
  ReleaseWriteLock();
  EXPECT_TRUE(TryFromAnotherThread());
}

TEST(DeviceRequestLockTest, HolderMayTryAgainAndMustReleaseTwice) {
  TRuntimeScope scope;
  AcquireWriteLock();
  // The holder's own try succeeds, and after one release another thread still fails, so each hold
  // needs its own release.
  ASSERT_TRUE(TryAcquireWriteLock());
  ReleaseWriteLock();
  EXPECT_FALSE(TryFromAnotherThread());
  ReleaseWriteLock();
  EXPECT_TRUE(TryFromAnotherThread());
}

TEST(DeviceRequestLockTest, WriterFailingMidwayLeavesTheLockFree) {
  TRuntimeScope scope;
  try {
    // The guard's release runs during unwinding, so the throw leaves the lock free.
    TWriteLockGuard lock;
    throw std::runtime_error("invalid item");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(TryFromAnotherThread());
  {
    // Passing true takes the try path, and Owns reports whether the lock was got.
    TWriteLockGuard tried(true);
    EXPECT_TRUE(tried.Owns());
    EXPECT_FALSE(TryFromAnotherThread());
  }
  EXPECT_TRUE(TryFromAnotherThread());
}

}  // namespace
}  // namespace zorvu
