#include "foundation/Clock.h"

#include <time.h>

#include "foundation/Runtime.h"

namespace zorvu {

namespace {
// The runtime holds the clock through this holder, so a test can swap in a manual clock
// while the default stays a plain system clock.
struct TClockHolder {
  std::shared_ptr<TClock> FClock = std::make_shared<TClock>();
};
}  // namespace

uint64_t TClock::TickMs() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return kTickLead + static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int64_t TClock::UnixTimeMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TClock& Clock() { return *Runtime().Service<TClockHolder>().FClock; }

std::shared_ptr<TManualClock> InstallManualClock(uint64_t tickMs, int64_t unixTimeMs) {
  auto clock = std::make_shared<TManualClock>(tickMs, unixTimeMs);
  Runtime().Service<TClockHolder>().FClock = clock;
  return clock;
}

uint64_t GetTickCountMs() { return Clock().TickMs(); }

}  // namespace zorvu
