#include "model/ClientWait.h"

#include <algorithm>
#include <chrono>

#include "foundation/Clock.h"
#include "foundation/Runtime.h"

namespace zorvu {

namespace {
// The wait re-reads the tick clock at least this often, so a clock that tests move by
// hand ends the wait soon after it passes the deadline.
constexpr uint64_t kRecheckMs = 10;

struct TClientWaitSettings {
  std::atomic<uint32_t> TimeoutMs{0};
};
}  // namespace

bool TReadyFlag::Get() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FValue;
}

void TReadyFlag::Set(bool AValue) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FValue = AValue;
  }
  FChanged.notify_all();
}

bool TReadyFlag::WaitUntil(uint64_t ADeadlineTick) const {
  std::unique_lock<std::mutex> lock(FLock);
  while (!FValue) {
    uint64_t now = GetTickCountMs();
    if (now >= ADeadlineTick) return false;
    FChanged.wait_for(lock, std::chrono::milliseconds(std::min(ADeadlineTick - now, kRecheckMs)));
  }
  return true;
}

uint64_t ClientWaitLimitMs(uint32_t ADeviceTimeoutMs) {
  if (uint32_t limit = GetClientWaitTimeout()) return limit;
  return std::max<uint64_t>(uint64_t(ADeviceTimeoutMs) * CLIENT_WAIT_TIMEOUT_FACTOR, CLIENT_WAIT_MINIMUM_MS);
}

uint32_t GetClientWaitTimeout() {
  return Runtime().Service<TClientWaitSettings>().TimeoutMs.load(std::memory_order_relaxed);
}

void SetClientWaitTimeout(uint32_t AMs) {
  Runtime().Service<TClientWaitSettings>().TimeoutMs.store(AMs, std::memory_order_relaxed);
}

}  // namespace zorvu
