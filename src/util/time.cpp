/*
 * Reads the system clocks, converts between Unix seconds and calendar dates in integer arithmetic,
 * and appends timing marks to a file named by the environment. civil_from_unix splits off the time
 * of day and leaves the date to civil_from_days; unix_from_civil checks its fields and goes back
 * through days_from_civil. time_mark measures against a process start that mark_file works out
 * once and keeps.
 */
#include "util/time.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "util/descriptor.hpp"

namespace util {
namespace {

double milliseconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The process's start on the boot clock, from field 22 of /proc/self/stat
// (clock ticks since boot); the fields before it end with the name in
// parentheses, which may hold blanks itself.
double process_start_ms() {
  std::ifstream file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto name_end = stat.rfind(')');
  // The present moment stands in for an unknown start, so marks then count from the first
  // time_mark call.
  if (name_end == std::string::npos) return milliseconds(CLOCK_BOOTTIME);
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  // Field 3 (the state) comes first after the name; field 22 is 20 further on.
  for (int i = 3; i <= 22 && (fields >> field); ++i) {
  }
  char* end = nullptr;
  const double ticks = std::strtod(field.c_str(), &end);
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (end == field.c_str() || per_second <= 0) return milliseconds(CLOCK_BOOTTIME);
  // At 100 ticks per second, 12345 ticks give 123450 ms.
  return ticks * 1000.0 / static_cast<double>(per_second);
}

struct MarkFile {
  std::string path;
  double start_ms = 0;
};

const MarkFile& mark_file() {
  // Set up on the first call only, so later changes to the environment have no effect; an empty
  // path means that no marks are written.
  static const MarkFile file = [] {
    MarkFile f;
    if (const char* path = std::getenv("QUELMAR_TIME_MARKS"); path != nullptr && *path != '\0') {
      f.path = path;
      f.start_ms = process_start_ms();
    }
    return f;
  }();
  return file;
}

}  // namespace

std::int64_t unix_now() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec);
}

std::uint64_t unix_now_nanoseconds() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(std::int64_t year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it indexes the table.
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  // Counts years from March, which puts the leap day at the end of the year and makes the month
  // offsets the same in every year.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  // Subtracting 399 makes the division round down for negative years: y = -1 gives era -1 and year
  // 399 within it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Months run from March as 0 to February as 11; April the 1st gives (153 + 2) / 5 = 31, the days
  // of March.
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 has era 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365; the last day of an era, 146096, gives (146096
  // - 100 + 4 - 1) / 365 = 399, not 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

CivilTime civil_from_unix(std::int64_t unix_seconds) {
  constexpr std::int64_t day_seconds = 86400;
  std::int64_t days = unix_seconds / day_seconds;
  std::int64_t rest = unix_seconds % day_seconds;
  // Division truncates towards zero, so times before 1970 need a step back: -1 becomes day -1 with
  // 86399 seconds, which is 23:59:59.
  if (rest < 0) {
    rest += day_seconds;
    --days;
  }
  CivilTime time;
  time.date = civil_from_days(days);
  time.hour = static_cast<int>(rest / 3600);
  time.minute = static_cast<int>(rest / 60 % 60);
  time.second = static_cast<int>(rest % 60);
  // 1970-01-01 was a Thursday.
  time.weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);
  return time;
}

std::optional<std::int64_t> unix_from_civil(std::int64_t year, int month, int day, int hour, int minute, int second) {
  // The month is tested first because days_in_month may only be called with a valid one.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

void time_mark(std::string_view name) {
  const MarkFile& file = mark_file();
  if (file.path.empty()) return;
  char line[128];
  const int length = std::snprintf(line, sizeof line, "%.*s %.1f\n", static_cast<int>(name.size()), name.data(),
                                   milliseconds(CLOCK_BOOTTIME) - file.start_ms);
  if (length <= 0) return;
  // O_APPEND puts each line at the current end of the file, even when other processes add to it.
  Descriptor fd(::open(file.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return;
  // snprintf returns the length the full line would have had, so the cap of 127 keeps the write
  // within the text that the buffer really holds.
  [[maybe_unused]] const ssize_t written =
      ::write(fd.get(), line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
}

}  // namespace util
