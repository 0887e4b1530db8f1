/*
 * Converts between calendar fields, TDateTime (days from 1899-12-30, time of day as the fraction),
 * Unix milliseconds, FILETIME ticks and local time. Most conversions pass through the linear
 * millisecond count of DateTimeToMs and MsToDateTime, which absorb the rule that a negative
 * TDateTime counts its time of day away from zero; local time uses the C library's offset at a
 * given Unix second. Invalid input raises EConvertError, except in the local FILETIME conversions,
 * which return zero.
 */
#include "foundation/TimeUtils.h"

#include <algorithm>

#include <time.h>

#include <cmath>

#include "foundation/Clock.h"
#include "foundation/ConvertErrors.h"

namespace zorvu {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March so the leap day ends a year; 1970-01-01 gives y 1969, era 4, yoe 369,
  // doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Rounds toward minus infinity where C++ division truncates: FloorDiv(-1, 1000) is -1, not 0,
  // which keeps times before 1970 or before day 0 on the right day and second.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Offset from UTC, in seconds, in force at the Unix second `t`.
long OffsetAt(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  tm parts{};
  // Falls back to an offset of 0 when the C library cannot convert the second; tm_gmtoff includes
  // any daylight saving in force then.
  if (!localtime_r(&tt, &parts)) return 0;
  return parts.tm_gmtoff;
}

// Valid TDateTime range of the system: 0001-01-01 .. 9999-12-31.
constexpr double MinDateTime = -693593.0;
constexpr double MaxDateTime = 2958466.0;

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  // DaysInMonth makes the check leap-aware: 2024-02-29 encodes, 2023-02-29 returns false.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  result = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) +
           UnixDateDelta;
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
  // A fraction of a day: 12:00:00.000 gives 0.5, 06:00 gives 0.25.
  result = (((hour * 60.0 + min) * 60.0 + sec) * 1000.0 + msec) / static_cast<double>(MSecsPerDay);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  TDateTime d = EncodeDate(year, month, day);
  TDateTime t = EncodeTime(hour, min, sec, msec);
  // Before day 0 the fraction counts away from zero, so day -1 at 06:00 is -1.25, not -0.75.
  return d >= 0 ? d + t : d - t;
}

int64_t DateTimeToMs(TDateTime dt) {
  if (!std::isfinite(dt)) throw EConvertError("Invalid floating point operation");
  if (dt < MinDateTime - 1 || dt > MaxDateTime + 1) throw EConvertError("Invalid argument to date encode");
  // The fraction's magnitude is the time of day whatever the sign: -1.25 gives -86400000 +
  // 21600000 = -64800000 ms, which FloorDiv places on day -1 at 06:00.
  const double days = std::trunc(dt);
  const double time = std::round(std::fabs(dt - days) * static_cast<double>(MSecsPerDay));
  return static_cast<int64_t>(days) * MSecsPerDay + static_cast<int64_t>(time);
}

TDateTime MsToDateTime(int64_t ms) {
  // FloorDiv keeps the time within the day, so -64800000 ms gives day -1 and 21600000 ms, returned
  // as -1.25.
  const int64_t days = FloorDiv(ms, MSecsPerDay);
  const int64_t time = ms - days * MSecsPerDay;
  const double frac = static_cast<double>(time) / static_cast<double>(MSecsPerDay);
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  const int64_t days = FloorDiv(DateTimeToMs(dt), MSecsPerDay);
  CivilFromDays(days - static_cast<int64_t>(UnixDateDelta), year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
  const int64_t ms = DateTimeToMs(dt);
  int64_t t = ms - FloorDiv(ms, MSecsPerDay) * MSecsPerDay;
  msec = static_cast<int>(t % 1000);
  t /= 1000;
  sec = static_cast<int>(t % 60);
  t /= 60;
  min = static_cast<int>(t % 60);
  hour = static_cast<int>(t / 60);
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec) {
  DecodeDate(dt, year, month, day);
  DecodeTime(dt, hour, min, sec, msec);
}

int DayOfWeek(TDateTime dt) {
  const int64_t days = FloorDiv(DateTimeToMs(dt), MSecsPerDay);  // day 0 (1899-12-30) was a Saturday
  // Adding 7 keeps the remainder non-negative before day 0; day 0 gives 7 and day 1 gives 1, so
  // Sunday is 1 and Saturday 7.
  return static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
}

int64_t DateTimeToUnixMs(TDateTime dt) { return DateTimeToMs(dt) - static_cast<int64_t>(UnixDateDelta) * MSecsPerDay; }

namespace {
// A day beyond years 1 to 9999: a time from outside (a peer's frame) may be anything, and is
// brought that close so the arithmetic cannot overflow; it stays out of range as it was.
constexpr int64_t kMinUnixSeconds = -62135596800 - 86400;
constexpr int64_t kMaxUnixSeconds = 253402300799 + 86400;
}  // namespace

TDateTime UnixMsToDateTime(int64_t unixMs) {
  unixMs = std::clamp(unixMs, kMinUnixSeconds * 1000, kMaxUnixSeconds * 1000 + 999);
  return MsToDateTime(unixMs + static_cast<int64_t>(UnixDateDelta) * MSecsPerDay);
}

int64_t DateTimeToUnix(TDateTime dt) {
  const int64_t ms = DateTimeToUnixMs(dt);
  // Rounds half up to whole seconds: 1499 ms gives 1, 1500 gives 2, -500 gives 0 and -501 gives
  // -1.
  return FloorDiv(ms + 500, 1000);
}

TDateTime UnixToDateTime(int64_t unixSeconds) {
  // Clamped before multiplying by 1000, which could otherwise overflow int64.
  return UnixMsToDateTime(std::clamp(unixSeconds, kMinUnixSeconds, kMaxUnixSeconds) * 1000);
}

TDateTime FileTimeToDateTime(const FILETIME& ft) {
  const uint64_t v = FileTimeToUInt64(ft);
  // FILETIME counts 100-nanosecond ticks, so dividing by 10000 gives milliseconds, then moved to
  // the Unix epoch.
  return UnixMsToDateTime(static_cast<int64_t>(v / 10000) - FileTimeUnixEpochMs);
}

FILETIME DateTimeToFileTime(TDateTime dt) {
  const int64_t ms = DateTimeToUnixMs(dt) + FileTimeUnixEpochMs;
  // A time before the FILETIME epoch has no unsigned tick count and gives a zero FILETIME.
  if (ms < 0) return FILETIME{};
  return UInt64ToFileTime(static_cast<uint64_t>(ms) * 10000);
}

int64_t UtcToLocalMs(int64_t unixMs) { return unixMs + OffsetAt(FloorDiv(unixMs, 1000)) * 1000; }

int64_t LocalToUtcMs(int64_t localMs) {
  // The offset depends on the UTC moment we are looking for: guess with the offset at
  // the local reading, then correct once (twice across a change).
  int64_t utc = localMs - OffsetAt(FloorDiv(localMs, 1000)) * 1000;
  for (int i = 0; i < 2; ++i) {
    const int64_t next = localMs - OffsetAt(FloorDiv(utc, 1000)) * 1000;
    if (next == utc) break;
    utc = next;
  }
  return utc;
}

TDateTime UtcToLocal(TDateTime utc) { return UnixMsToDateTime(UtcToLocalMs(DateTimeToUnixMs(utc))); }

TDateTime LocalToUtc(TDateTime local) { return UnixMsToDateTime(LocalToUtcMs(DateTimeToUnixMs(local))); }

TDateTime FileTimeToDateTimeLocal(const FILETIME& ft) {
  const uint64_t v = FileTimeToUInt64(ft);
  // Zero, and tick counts with the top bit set that would turn negative as int64, give 0 without
  // conversion.
  if (v == 0 || v >= 0x8000000000000000ull) return 0;
  try {
    const TDateTime r = UnixMsToDateTime(UtcToLocalMs(static_cast<int64_t>(v / 10000) - FileTimeUnixEpochMs));
    return r > MaxDateTime ? 0 : r;
  } catch (const std::exception&) {
    return 0;
  }
}

FILETIME DateTimeToFileTimeUTC(TDateTime local) {
  try {
    // Any std::exception here, such as a non-finite or out-of-range input to DateTimeToUnixMs,
    // gives a zero FILETIME.
    const int64_t ms = LocalToUtcMs(DateTimeToUnixMs(local)) + FileTimeUnixEpochMs;
    if (ms < 0) return FILETIME{};
    return UInt64ToFileTime(static_cast<uint64_t>(ms) * 10000);
  } catch (const std::exception&) {
    return FILETIME{};
  }
}

int64_t UnixTimeMsNow() { return Clock().UnixTimeMs(); }

TDateTime NowUtc() { return UnixMsToDateTime(UnixTimeMsNow()); }

TDateTime Now() { return UnixMsToDateTime(UtcToLocalMs(UnixTimeMsNow())); }

}  // namespace zorvu
