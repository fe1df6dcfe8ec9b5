/*
 * Checks the conversion between calendar parts and a date held as a double, counted in days from
 * 1899-12-30. The table runs each case in both directions. The separate tests cover refused input
 * and the system time functions, which work in whole seconds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "kvo/com/Date.h"

using namespace kvo::com;

// The whole part of date counts days and the size of its fraction is the time of day. dayOfWeek
// runs from 0 for Sunday to 6 for Saturday.
struct DateCase {
  int y, mo, d, h, mi, s, ms;
  double date;
  int dayOfWeek;
};

class DateTable : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTable, CalendarToDateAndBack) {
  const auto& c = GetParam();
  auto date = DateFromParts(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
  ASSERT_TRUE(date);
  // The tolerance is under 0.1 ms, as one millisecond is about 1.16e-8 of a day.
  EXPECT_NEAR(*date, c.date, 1e-9);
  // Starts from the table's number and not from the result above, so each direction is tested by
  // itself.
  auto st = PartsFromDate(c.date);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->wYear, c.y);
  EXPECT_EQ(st->wMonth, c.mo);
  EXPECT_EQ(st->wDay, c.d);
  EXPECT_EQ(st->wHour, c.h);
  EXPECT_EQ(st->wMinute, c.mi);
  EXPECT_EQ(st->wSecond, c.s);
  EXPECT_EQ(st->wMilliseconds, c.ms);
  EXPECT_EQ(st->wDayOfWeek, c.dayOfWeek);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DateTable,
    ::testing::Values(DateCase{1899, 12, 30, 0, 0, 0, 0, 0.0, 6},        // day 0, a Saturday
                      DateCase{1899, 12, 30, 12, 0, 0, 0, 0.5, 6},
                      DateCase{1899, 12, 31, 0, 0, 0, 0, 1.0, 0},
                      DateCase{1899, 12, 29, 6, 0, 0, 0, -1.25, 5},      // negative: time still forward
                      DateCase{1800, 1, 1, 0, 0, 0, 0, -36522.0, 3},
                      DateCase{1900, 3, 1, 0, 0, 0, 0, 61.0, 4},         // 1900 was no leap year
                      DateCase{1600, 2, 29, 0, 0, 0, 0, -109512.0, 2},   // 1600 was one
                      DateCase{2000, 2, 29, 0, 0, 0, 0, 36585.0, 2},
                      DateCase{2024, 2, 29, 12, 0, 0, 0, 45351.5, 4},
                      DateCase{2026, 12, 17, 6, 0, 0, 500, 46373.0 + (6 * 3600000.0 + 500) / 86400000.0, 4},
                      DateCase{2026, 12, 17, 23, 59, 59, 999, 46373.0 + 86399999.0 / 86400000.0, 4},
                      DateCase{100, 1, 1, 0, 0, 0, 0, -657434.0, 5},
                      DateCase{9999, 12, 31, 0, 0, 0, 0, 2958465.0, 5}),
    [](const ::testing::TestParamInfo<DateCase>& info) {
      // Test names may hold only letters, digits and underscores; the first case becomes
      // d18991230_000000_000.
      const auto& c = info.param;
      char name[64];
      std::snprintf(name, sizeof name, "d%04d%02d%02d_%02d%02d%02d_%03d", c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
      return std::string(name);
    });

TEST(Date, InvalidCalendarValuesAreRefused) {
  EXPECT_FALSE(DateFromParts(2023, 2, 29));
  EXPECT_FALSE(DateFromParts(2024, 13, 1));
  EXPECT_FALSE(DateFromParts(2024, 4, 31));
  // Years 100 to 9999 are accepted, so 99 and 10000 lie just outside.
  EXPECT_FALSE(DateFromParts(99, 12, 31));
  EXPECT_FALSE(DateFromParts(10000, 1, 1));
  EXPECT_FALSE(DateFromParts(2024, 1, 1, 24, 0, 0));
  EXPECT_FALSE(DateFromParts(2024, 1, 1, 0, 0, 0, 1000));
  EXPECT_FALSE(PartsFromDate(kMaxDate + 1));
  EXPECT_FALSE(PartsFromDate(std::nan("")));
}

TEST(Date, SystemTimeFunctionsUseWholeSeconds) {
  SYSTEMTIME st{};
  ASSERT_TRUE(VariantTimeToSystemTime(0.5 + 499.0 / 86400000.0, &st));
  EXPECT_EQ(st.wHour, 12);
  EXPECT_EQ(st.wSecond, 0);
  EXPECT_EQ(st.wMilliseconds, 0);
  ASSERT_TRUE(VariantTimeToSystemTime(0.5 + 500.0 / 86400000.0, &st));
  EXPECT_EQ(st.wSecond, 1);
  // Rounding up at the end of a day moves to the next day.
  ASSERT_TRUE(VariantTimeToSystemTime(45351.0 + 86399600.0 / 86400000.0, &st));
  // Day 45351 is 2024-02-29, and 86399600 ms is 23:59:59.6, so rounding carries over both the day
  // and the month.
  EXPECT_EQ(st.wMonth, 3);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wHour, 0);
  // Before day 0 too: 1899-12-29 23:59:59.6 is 1899-12-30 00:00:00.
  ASSERT_TRUE(VariantTimeToSystemTime(-1.0 - 86399600.0 / 86400000.0, &st));
  EXPECT_EQ(st.wYear, 1899);
  EXPECT_EQ(st.wDay, 30);
  EXPECT_EQ(st.wHour, 0);

  // The third field is the day of the week. It is 0 here although the date was a Thursday, and the
  // conversion succeeds regardless.
  SYSTEMTIME in{2024, 2, 0, 29, 12, 30, 15, 999};
  DATE d = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&in, &d));
  // The 999 ms are dropped, not rounded up to second 16.
  EXPECT_NEAR(d, 45351.0 + (12 * 3600 + 30 * 60 + 15) / 86400.0, 1e-9);
  in.wMonth = 13;
  EXPECT_FALSE(SystemTimeToVariantTime(&in, &d));
}
