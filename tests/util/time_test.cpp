#include "util/time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

TEST(Calendar, DaysFromAndToDates) {
  struct Case {
    std::int64_t year;
    int month;
    int day;
    std::int64_t days;
  };
  for (const Case& c : {Case{1970, 1, 1, 0}, Case{1969, 12, 31, -1}, Case{2000, 2, 29, 11016}, Case{2000, 3, 1, 11017},
                        Case{2024, 2, 29, 19782}, Case{2100, 3, 1, 47541}, Case{1900, 3, 1, -25508}, Case{0, 1, 1, -719528},
                        Case{9999, 12, 31, 2932896}}) {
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
  EXPECT_EQ(util::days_in_month(1900, 2), 28);
  EXPECT_EQ(util::days_in_month(2000, 2), 29);
  EXPECT_EQ(util::days_in_month(2023, 4), 30);
  EXPECT_EQ(util::days_in_month(2023, 12), 31);
}

TEST(Calendar, UnixTimeOfFieldsInRangeOnly) {
  EXPECT_EQ(util::unix_from_civil(2024, 2, 29, 12, 0, 0), 1709208000);
  EXPECT_EQ(util::unix_from_civil(1969, 12, 31, 23, 59, 59), -1);
  struct Fields {
    int month, day, hour, minute, second;
  };
  for (const Fields& f : {Fields{0, 1, 0, 0, 0}, Fields{13, 1, 0, 0, 0}, Fields{2, 30, 0, 0, 0}, Fields{1, 0, 0, 0, 0},
                          Fields{1, 1, 24, 0, 0}, Fields{1, 1, 0, 60, 0}, Fields{1, 1, 0, 0, 60}, Fields{1, 1, -1, 0, 0}}) {
    EXPECT_EQ(util::unix_from_civil(2024, f.month, f.day, f.hour, f.minute, f.second), std::nullopt)
        << f.month << " " << f.day << " " << f.hour << ":" << f.minute << ":" << f.second;
  }
}

TEST(Clock, NowIsAfterThisCodeWasWritten) { EXPECT_GT(util::unix_now(), 1700000000); }

}  // namespace
