/*
 * Checks that the tick count follows the system clock until a manual clock is installed in the
 * current runtime. The manual clock moves tick and wall time together, only through Advance, and
 * it ends with its runtime scope.
 */
#include "foundation/Clock.h"

#include <gtest/gtest.h>

#include "foundation/Runtime.h"
#include "foundation/TimeUtils.h"

namespace zorvu {
namespace {

TEST(ClockTest, SystemTickIsMonotonicMilliseconds) {
  TRuntimeScope scope;
  const uint64_t a = GetTickCountMs();
  const uint64_t b = GetTickCountMs();
  EXPECT_GT(a, 0u);
  EXPECT_GE(b, a);
}

TEST(ClockTest, ManualClockMovesOnlyWhenAdvanced) {
  TRuntimeScope scope;
  auto clock = InstallManualClock(5000, 1767225600000);
  EXPECT_EQ(GetTickCountMs(), 5000u);
  EXPECT_EQ(GetTickCountMs(), 5000u);
  clock->Advance(250);
  EXPECT_EQ(GetTickCountMs(), 5250u);
  // Advance moves the wall time by the same 250 ms as the tick.
  EXPECT_EQ(DateTimeToUnixMs(NowUtc()), 1767225600250);
}

TEST(ClockTest, ManualClockBelongsToItsRuntime) {
  {
    TRuntimeScope scope;
    InstallManualClock(7);
    EXPECT_EQ(GetTickCountMs(), 7u);
  }
  TRuntimeScope fresh;
  EXPECT_NE(GetTickCountMs(), 7u);
}

}  // namespace
}  // namespace zorvu
