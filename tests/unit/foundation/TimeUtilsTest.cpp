#include "foundation/TimeUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "foundation/Clock.h"
#include "foundation/ConvertErrors.h"
#include "foundation/Runtime.h"

namespace zorvu {
namespace {

// Puts a time zone with daylight saving in place for one test (POSIX rule, so no
// zone database is needed): Central Europe, +1 in winter, +2 from the last Sunday of
// March 02:00 to the last Sunday of October 03:00.
class TimeZoneFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) FOldTz = tz;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (FOldTz) setenv("TZ", FOldTz->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> FOldTz;
};

FILETIME FileTimeOfUnixMs(int64_t ms) { return UInt64ToFileTime(static_cast<uint64_t>(ms + FileTimeUnixEpochMs) * 10000); }

TEST(TimeUtilsTest, CalendarEncodeDecode) {
  const struct {
    int Y, M, D, H, N, S, Ms;
    double Expected;
  } cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},
      {1899, 12, 29, 6, 0, 0, 0, -1.25},  // a negative value's time still counts forward
      {1970, 1, 1, 0, 0, 0, 0, 25569.0},
      {2000, 2, 29, 12, 0, 0, 0, 36585.5},
      {2025, 1, 1, 18, 0, 0, 0, 45658.75},
      {1, 1, 1, 0, 0, 0, 0, -693593.0},
      {9999, 12, 31, 0, 0, 0, 0, 2958465.0},
  };
  for (const auto& c : cases) {
    const TDateTime dt = EncodeDateTime(c.Y, c.M, c.D, c.H, c.N, c.S, c.Ms);
    EXPECT_DOUBLE_EQ(dt, c.Expected);
    int y, m, d, h, n, s, ms;
    DecodeDateTime(dt, y, m, d, h, n, s, ms);
    EXPECT_EQ((std::array<int, 7>{y, m, d, h, n, s, ms}), (std::array<int, 7>{c.Y, c.M, c.D, c.H, c.N, c.S, c.Ms}));
  }
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_EQ(DayOfWeek(EncodeDate(2025, 1, 1)), 4);  // Wednesday; 1 is Sunday
  EXPECT_EQ(DayOfWeek(0.0), 7);                     // 1899-12-30 was a Saturday
}

TEST(TimeUtilsTest, UnixFileTimeAndDateTimeRoundTrips) {
  const int64_t moments[] = {0, 1, 999, 1709352306123, -1, -86400000 * 2 - 1, -2208988800000 /* 1900 */,
                             -5364662400000 /* 1800 */, 253402300799999 /* 9999-12-31 23:59:59.999 */};
  for (const int64_t ms : moments) {
    SCOPED_TRACE(ms);
    const TDateTime dt = UnixMsToDateTime(ms);
    EXPECT_EQ(DateTimeToUnixMs(dt), ms);
    const FILETIME ft = DateTimeToFileTime(dt);
    EXPECT_EQ(FileTimeToUInt64(ft), static_cast<uint64_t>(ms + FileTimeUnixEpochMs) * 10000);
    EXPECT_EQ(DateTimeToUnixMs(FileTimeToDateTime(ft)), ms);
  }
  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(1700000000)), 1700000000);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1970, 1, 1, 0, 0, 1, 500)), 2);  // rounded
  EXPECT_EQ(FileTimeToUInt64(DateTimeToFileTime(EncodeDate(1600, 1, 1))), 0u);  // before 1601
}

TEST_F(TimeZoneFixture, LocalTimeUsesTheOffsetOfTheMomentConverted) {
  const struct {
    int64_t Utc;
    TDateTime Local;
  } cases[] = {
      {1705320000000, EncodeDateTime(2024, 1, 15, 13, 0, 0, 0)},  // 12:00 UTC in winter: +1
      {1719835200000, EncodeDateTime(2024, 7, 1, 14, 0, 0, 0)},   // 12:00 UTC in summer: +2
      {1711846800000, EncodeDateTime(2024, 3, 31, 3, 0, 0, 0)},   // 01:00 UTC: the clocks just went forward
      {1711846799000, EncodeDateTime(2024, 3, 31, 1, 59, 59, 0)}, // a second before
      {1729990800000, EncodeDateTime(2024, 10, 27, 2, 0, 0, 0)},  // 01:00 UTC: the clocks went back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Utc);
    EXPECT_DOUBLE_EQ(FileTimeToDateTimeLocal(FileTimeOfUnixMs(c.Utc)), c.Local);
    EXPECT_DOUBLE_EQ(UtcToLocal(UnixMsToDateTime(c.Utc)), c.Local);
  }
  // Back to UTC: unambiguous local times come back exactly.
  for (const auto& c : {cases[0], cases[1], cases[2], cases[3]}) {
    EXPECT_EQ(FileTimeToUInt64(DateTimeToFileTimeUTC(c.Local)), FileTimeToUInt64(FileTimeOfUnixMs(c.Utc)));
    EXPECT_EQ(DateTimeToUnixMs(LocalToUtc(c.Local)), c.Utc);
  }
  // 02:30 on the day of the spring change does not exist; it still converts to a
  // moment within the hour of the change.
  const int64_t gap = DateTimeToUnixMs(LocalToUtc(EncodeDateTime(2024, 3, 31, 2, 30, 0, 0)));
  EXPECT_GE(gap, 1711843200000);
  EXPECT_LE(gap, 1711850400000);
}

TEST_F(TimeZoneFixture, ZeroAndBadFileTimesGiveZero) {
  EXPECT_EQ(FileTimeToDateTimeLocal(FILETIME{}), 0.0);  // not 1601-01-01
  EXPECT_EQ(FileTimeToDateTimeLocal(UInt64ToFileTime(0x8000000000000000ull)), 0.0);
  EXPECT_EQ(FileTimeToDateTimeLocal(UInt64ToFileTime(0x7FFFFFFFFFFFFFFFull)), 0.0);  // past year 9999
  EXPECT_EQ(FileTimeToUInt64(DateTimeToFileTimeUTC(std::numeric_limits<double>::quiet_NaN())), 0u);
}

TEST_F(TimeZoneFixture, NowComesFromTheRuntimeClock) {
  TRuntimeScope scope;
  InstallManualClock(1, 1719835200000);
  EXPECT_DOUBLE_EQ(NowUtc(), EncodeDateTime(2024, 7, 1, 12, 0, 0, 0));
  EXPECT_DOUBLE_EQ(Now(), EncodeDateTime(2024, 7, 1, 14, 0, 0, 0));
}

}  // namespace
}  // namespace zorvu
