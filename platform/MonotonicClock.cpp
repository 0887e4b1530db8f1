#include "platform/MonotonicClock.h"

#include "foundation/Clock.h"

namespace zorvu {

int64_t MonotonicMs() {
  // The base clock reads the system; a test's manual clock must not steer real waits.
  static TClock system;
  return static_cast<int64_t>(system.TickMs());
}

}  // namespace zorvu
