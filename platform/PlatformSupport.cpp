/*
 * Reads CLOCK_BOOTTIME as whole milliseconds, and writes platform log lines to stderr, one per
 * call.
 */
#include "platform/PlatformSupport.h"

#include <time.h>

#include <cstdio>

namespace zorvu {

int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void PlatformLog(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

}  // namespace zorvu
