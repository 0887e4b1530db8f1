#pragma once
// Dates and times. TDateTime is the system's date-time: days since 1899-12-30 with the
// time of day as the fraction (a negative value's fraction still counts forward from
// midnight of its day). Wall time is kept in UTC; local time only where it is shown, and
// always with the UTC offset in force at the moment converted (so DST changes are right).
#include <cstdint>

namespace zorvu {

using TDateTime = double;

constexpr double UnixDateDelta = 25569.0;      // TDateTime of 1970-01-01
constexpr int64_t MSecsPerDay = 86400000;
constexpr int64_t SecsPerDay = 86400;

// Windows FILETIME: 100-ns intervals since 1601-01-01 UTC, as two 32-bit halves.
struct FILETIME {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
};
constexpr int64_t FileTimeUnixEpochMs = 11644473600000;  // 1601-01-01 .. 1970-01-01 in ms

inline uint64_t FileTimeToUInt64(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME UInt64ToFileTime(uint64_t v) {
  return FILETIME{static_cast<uint32_t>(v & 0xFFFFFFFFu), static_cast<uint32_t>(v >> 32)};
}

// Calendar. Encode functions raise EConvertError on an invalid date or time; the Try
// forms return false instead.
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime dt);

// Milliseconds since 1899-12-30 00:00 and back (rounded to the millisecond).
int64_t DateTimeToMs(TDateTime dt);
TDateTime MsToDateTime(int64_t ms);

// Unix time (no zone change: a UTC date-time gives UTC Unix time).
int64_t DateTimeToUnixMs(TDateTime dt);
TDateTime UnixMsToDateTime(int64_t unixMs);
int64_t DateTimeToUnix(TDateTime dt);  // seconds, rounded
TDateTime UnixToDateTime(int64_t unixSeconds);

// FILETIME <-> TDateTime without zone change. Times before 1601 give a zero FILETIME.
TDateTime FileTimeToDateTime(const FILETIME& ft);
FILETIME DateTimeToFileTime(TDateTime dt);

// Zone changes with the offset of the moment converted (localtime_r).
int64_t UtcToLocalMs(int64_t unixMs);  // Unix ms -> local "Unix-like" ms
int64_t LocalToUtcMs(int64_t localMs);
TDateTime UtcToLocal(TDateTime utc);
TDateTime LocalToUtc(TDateTime local);

// A UTC FILETIME as a local date-time; 0 for a zero FILETIME and on any failure.
TDateTime FileTimeToDateTimeLocal(const FILETIME& ft);
// A local date-time as a UTC FILETIME (zero when the time cannot be represented).
FILETIME DateTimeToFileTimeUTC(TDateTime local);

// Now, from the runtime's clock.
TDateTime NowUtc();
TDateTime Now();  // local time, for display
int64_t UnixTimeMsNow();

}  // namespace zorvu
