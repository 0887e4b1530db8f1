#pragma once
// Small helpers shared by the platform layers: the monotonic millisecond clock of the
// waits on file descriptors, and the log line of a platform layer.
#include <cstdint>
#include <string>

#include "platform/SystemError.h"

namespace zorvu {

// Milliseconds of the monotonic clock (CLOCK_BOOTTIME) that poll/epoll waits are
// measured against.
int64_t MonotonicMs();

// One line to the application log.
void PlatformLog(const std::string& text);

}  // namespace zorvu
