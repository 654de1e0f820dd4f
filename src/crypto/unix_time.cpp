/*
 * Turns calendar fields and the two ASN.1 time texts into Unix seconds. Both parsers check the
 * length, read the year and leave the rest to from_fields, which ends in the range checks of
 * unix_from_civil.
 */
#include "crypto/unix_time.hpp"

#include <chrono>

namespace crypto {
namespace {

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; unix_from_civil tests that first.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Years start in March here, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2 ? 1 : 0;
  // Subtracting 399 makes the division round down for negative years: -1 gives era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 2000-03-01, era is 5 and doe is 0, giving 730485 -
  // 719468 = 11017.
  return era * 146097 + doe - 719468;
}

// Decimal digits at text[at, at+count); nothing on any other character.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  // There is no bounds check; the callers test the text's length first.
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<std::int64_t> from_fields(std::string_view text, std::size_t at, int year) {
  auto month = digits(text, at, 2);
  auto day = digits(text, at + 2, 2);
  auto hour = digits(text, at + 4, 2);
  auto minute = digits(text, at + 6, 2);
  auto second = digits(text, at + 8, 2);
  if (!month || !day || !hour || !minute || !second || text[at + 10] != 'Z') return std::nullopt;
  return unix_from_civil(year, *month, *day, *hour, *minute, *second);
}

}  // namespace

std::int64_t unix_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::optional<std::int64_t> unix_from_civil(int year, int month, int day, int hour, int minute, int second) {
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  // A leap second written as 60 is refused.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<std::int64_t> unix_from_utc_time(std::string_view text) {
  if (text.size() != 13) return std::nullopt;
  auto yy = digits(text, 0, 2);
  if (!yy) return std::nullopt;
  // Two-digit years split at 50: 49 means 2049, 50 means 1950.
  return from_fields(text, 2, *yy < 50 ? 2000 + *yy : 1900 + *yy);
}

std::optional<std::int64_t> unix_from_generalized_time(std::string_view text) {
  if (text.size() != 15) return std::nullopt;
  auto yyyy = digits(text, 0, 4);
  if (!yyyy) return std::nullopt;
  return from_fields(text, 4, *yyyy);
}

}  // namespace crypto
