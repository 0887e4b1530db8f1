#pragma once
// The monotonic millisecond clock that the platform layers' waits on file descriptors
// (poll, epoll) are measured against. It is the real clock, never a test's clock.
#include <cstdint>

namespace zorvu {

// Milliseconds of CLOCK_BOOTTIME.
int64_t MonotonicMs();

}  // namespace zorvu
