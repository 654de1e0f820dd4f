#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace util {

// Whole seconds since the Unix epoch by the real-time clock, fractions
// dropped; 0 when the clock reads a time before 1970.
std::int64_t unix_now();
// The same clock in nanoseconds; 0 when it reads a time before 1970.
std::uint64_t unix_now_nanoseconds();

// Dates of the proleptic Gregorian calendar, in UTC.
struct CivilDate {
  std::int64_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
};

bool is_leap_year(std::int64_t year);
// The days of a month (1 to 12) of the year.
int days_in_month(std::int64_t year, int month);
// Days from 1970-01-01 to a date (month 1 to 12; a day past the month's end
// counts on into the next month).
std::int64_t days_from_civil(std::int64_t year, int month, int day);
// The date `days` days after 1970-01-01 (before it when negative).
CivilDate civil_from_days(std::int64_t days);
// The UTC calendar time of seconds since the epoch (before it when
// negative): date, time of day and weekday (0 Sunday to 6 Saturday).
struct CivilTime {
  CivilDate date;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;
};
CivilTime civil_from_unix(std::int64_t unix_seconds);
// Seconds since the epoch of a calendar time; nothing when a field is out of
// range (month 1-12, day within the month, 00:00:00 to 23:59:59).
std::optional<std::int64_t> unix_from_civil(std::int64_t year, int month, int day, int hour, int minute, int second);

// A start-up time mark for bench/startup: when the environment variable
// QUELMAR_TIME_MARKS names a file, appends the line "<name> <milliseconds
// since the process was started>" to it (one write per mark, so marks of
// several processes do not mix within a line). Without the variable it does
// nothing. Any thread.
void time_mark(std::string_view name);

}  // namespace util
