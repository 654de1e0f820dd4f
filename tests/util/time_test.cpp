/*
 * Checks the calendar arithmetic and the clock helpers. Day numbers count from 1970-01-01 and are
 * converted both ways against a fixed table; whole times are compared with the C library's UTC
 * breakdown. Converting days accepts a day past the month's end, while converting full fields to
 * seconds refuses it, and both behaviours are pinned.
 */
#include "util/time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>

namespace {

TEST(Calendar, DaysFromAndToDates) {
  struct Case {
    std::int64_t year;
    int month;
    int day;
    std::int64_t days;
  };
  // Dates on both sides of the epoch and of the leap day: 2000 has a 29 February, so 1 March is
  // 11017, one after 11016. 1900 and 2100 have none, and year 0 is a valid year.
  for (const Case& c : {Case{1970, 1, 1, 0}, Case{1969, 12, 31, -1}, Case{2000, 2, 29, 11016}, Case{2000, 3, 1, 11017},
                        Case{2024, 2, 29, 19782}, Case{2100, 3, 1, 47541}, Case{1900, 3, 1, -25508},
                        Case{0, 1, 1, -719528}, Case{9999, 12, 31, 2932896}}) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    EXPECT_EQ(util::days_from_civil(c.year, c.month, c.day), c.days);
    const util::CivilDate date = util::civil_from_days(c.days);
    EXPECT_EQ(date.year, c.year);
    EXPECT_EQ(date.month, c.month);
    EXPECT_EQ(date.day, c.day);
  }
  // A day past the month's end counts on into the next month.
  EXPECT_EQ(util::days_from_civil(2023, 2, 31), util::days_from_civil(2023, 3, 3));
}

TEST(Calendar, MonthLengthsFollowTheLeapYears) {
  EXPECT_EQ(util::days_in_month(2024, 2), 29);
  EXPECT_EQ(util::days_in_month(2023, 2), 28);
  // A century year is a leap year only when 400 divides it, so 1900 has 28 days and 2000 has 29.
  EXPECT_EQ(util::days_in_month(1900, 2), 28);
  EXPECT_EQ(util::days_in_month(2000, 2), 29);
  EXPECT_EQ(util::days_in_month(2023, 4), 30);
  EXPECT_EQ(util::days_in_month(2023, 12), 31);
}

TEST(Calendar, UnixTimeOfFieldsInRangeOnly) {
  // Day 19782 times 86400 is 1709164800, and twelve hours add 43200.
  EXPECT_EQ(util::unix_from_civil(2024, 2, 29, 12, 0, 0), 1709208000);
  // Minus one is a real time, the second before the epoch, so a failure has to be an empty
  // optional and not -1.
  EXPECT_EQ(util::unix_from_civil(1969, 12, 31, 23, 59, 59), -1);
  struct Fields {
    int month, day, hour, minute, second;
  };
  // Each row has one field out of range, the rest being valid. 2024 is a leap year, so day 30 is
  // the first that February lacks; second 60 is refused even though leap seconds exist.
  for (const Fields& f :
       {Fields{0, 1, 0, 0, 0}, Fields{13, 1, 0, 0, 0}, Fields{2, 30, 0, 0, 0}, Fields{1, 0, 0, 0, 0},
        Fields{1, 1, 24, 0, 0}, Fields{1, 1, 0, 60, 0}, Fields{1, 1, 0, 0, 60}, Fields{1, 1, -1, 0, 0}}) {
    EXPECT_EQ(util::unix_from_civil(2024, f.month, f.day, f.hour, f.minute, f.second), std::nullopt)
        << f.month << " " << f.day << " " << f.hour << ":" << f.minute << ":" << f.second;
  }
}

TEST(Clock, NowIsAfterThisCodeWasWritten) { EXPECT_GT(util::unix_now(), 1700000000); }

}  // namespace

// The calendar time of seconds agrees with the C library's UTC breakdown,
// before and after 1970, across leap days and at the ends of days.
TEST(Calendar, CivilTimeOfSecondsAsTheCLibrary) {
  // For -1 the day must be rounded down to -1, giving 23:59:59 on 1969-12-31; division towards
  // zero would give day 0 and a negative time. 951782400 and 951868799 are the first and last
  // second of 2000-02-29.
  for (const std::int64_t seconds :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{86399}, std::int64_t{86400}, std::int64_t{951782400},
        std::int64_t{951868799}, std::int64_t{1798761599}, std::int64_t{-2208988800}, std::int64_t{-62135596800},
        std::int64_t{253402300799}, std::int64_t{1781867544}}) {
    SCOPED_TRACE(seconds);
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    ASSERT_NE(::gmtime_r(&time, &parts), nullptr);
    const util::CivilTime civil = util::civil_from_unix(seconds);
    // The C structure counts years from 1900 and months from 0, hence the added 1900 and 1; its
    // weekday 0 is Sunday.
    EXPECT_EQ(civil.date.year, parts.tm_year + 1900);
    EXPECT_EQ(civil.date.month, parts.tm_mon + 1);
    EXPECT_EQ(civil.date.day, parts.tm_mday);
    EXPECT_EQ(civil.hour, parts.tm_hour);
    EXPECT_EQ(civil.minute, parts.tm_min);
    EXPECT_EQ(civil.second, parts.tm_sec);
    EXPECT_EQ(civil.weekday, parts.tm_wday);
  }
}

TEST(Clock, NanosecondsReadTheSameClock) {
  const std::int64_t before = util::unix_now();
  const std::uint64_t nanoseconds = util::unix_now_nanoseconds();
  // Whole division drops the fraction, so the reading can be bounded by the whole seconds taken
  // before and after it.
  EXPECT_GE(static_cast<std::int64_t>(nanoseconds / 1000000000ULL), before);
  EXPECT_LE(static_cast<std::int64_t>(nanoseconds / 1000000000ULL), util::unix_now());
}
