/*
 * Tests the real clock against loose bounds and ManualClock against exact values. Advance moves a
 * manual clock's tick count and local time together, so the tests check both after a step, the
 * local time through ExpectTime. SetClock points the free functions TickCount and Now at a given
 * clock for the whole process. The tests that install a local ManualClock therefore call
 * SetClock(nullptr) before that object goes out of scope.
 */
#include "kvo/sys/Clock.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace kvo::sys {
namespace {

using namespace std::chrono_literals;

void ExpectTime(const LocalTime& t, int year, int month, int day, int hour, int minute, int second, int ms,
                int dayOfWeek) {
  EXPECT_EQ(t.year, year);
  EXPECT_EQ(t.month, month);
  EXPECT_EQ(t.day, day);
  EXPECT_EQ(t.hour, hour);
  EXPECT_EQ(t.minute, minute);
  EXPECT_EQ(t.second, second);
  EXPECT_EQ(t.millisecond, ms);
  EXPECT_EQ(t.dayOfWeek, dayOfWeek);
}

TEST(Clock, RealTickCountIsMonotonic) {
  const std::uint64_t a = TickCount();
  std::this_thread::sleep_for(20ms);
  const std::uint64_t b = TickCount();
  EXPECT_GE(b - a, 15u);
  // The difference is unsigned: a clock that ran backwards would wrap to a huge value and fail
  // here. The wide limit leaves room for a loaded machine.
  EXPECT_LT(b - a, 5000u);
}

TEST(Clock, RealNowIsPlausible) {
  const LocalTime t = Now();
  EXPECT_GE(t.year, 2024);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.day, 31);
  EXPECT_LE(t.hour, 23);
  EXPECT_LE(t.millisecond, 999);
  EXPECT_LE(t.dayOfWeek, 6);
}

TEST(Clock, ManualClockStartsWhereTold) {
  ManualClock clock;
  EXPECT_EQ(clock.TickCount(), 0u);
  ExpectTime(clock.Now(), 2026, 1, 1, 12, 0, 0, 0, 4);  // a Thursday
}

TEST(Clock, ManualClockAdvancesTicksAndLocalTime) {
  // The weekday is given as 0 although the date is a Tuesday. The 2 expected below shows that Now
  // works it out from the date instead of carrying the given value along.
  ManualClock clock({2026, 3, 10, 8, 30, 0, 0, 0});
  clock.Advance(15s);
  EXPECT_EQ(clock.TickCount(), 15000u);
  ExpectTime(clock.Now(), 2026, 3, 10, 8, 30, 15, 0, 2);  // a Tuesday
  clock.Advance(1500ms);
  EXPECT_EQ(clock.TickCount(), 16500u);
  ExpectTime(clock.Now(), 2026, 3, 10, 8, 30, 16, 500, 2);
}

// One step of a manual clock. The times list year, month, day, hour, minute, second, millisecond
// and weekday, with Sunday as 0.
struct AdvanceCase {
  LocalTime start;
  std::chrono::milliseconds step;
  LocalTime expected;
};

class ManualClockTable : public ::testing::TestWithParam<AdvanceCase> {};

TEST_P(ManualClockTable, CrossesBoundaries) {
  const AdvanceCase& c = GetParam();
  ManualClock clock(c.start);
  clock.Advance(c.step);
  // Ticks count from the clock's creation, not from its start time, so they equal the step.
  EXPECT_EQ(clock.TickCount(), static_cast<std::uint64_t>(c.step.count()));
  const LocalTime& e = c.expected;
  ExpectTime(clock.Now(), e.year, e.month, e.day, e.hour, e.minute, e.second, e.millisecond, e.dayOfWeek);
}

// In the last case 365 days are 52 weeks and one day, so the weekday goes from 4 to 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManualClockTable,
    ::testing::Values(
        // Across midnight: Thu 2026-01-01 23:59:59.500 + 1 s.
        AdvanceCase{{2026, 1, 1, 23, 59, 59, 500, 4}, 1s, {2026, 1, 2, 0, 0, 0, 500, 5}},
        // Across a month end: Sat 2026-01-31 23:00 + 2 h.
        AdvanceCase{{2026, 1, 31, 23, 0, 0, 0, 6}, 2h, {2026, 2, 1, 1, 0, 0, 0, 0}},
        // The end of February in a common year and in a leap year.
        AdvanceCase{{2026, 2, 28, 12, 0, 0, 0, 6}, 24h, {2026, 3, 1, 12, 0, 0, 0, 0}},
        AdvanceCase{{2028, 2, 28, 12, 0, 0, 0, 1}, 24h, {2028, 2, 29, 12, 0, 0, 0, 2}},
        // Across a year end.
        AdvanceCase{{2026, 12, 31, 23, 59, 59, 999, 4}, 1ms, {2027, 1, 1, 0, 0, 0, 0, 5}},
        // Across April's 30th (a 30-day month).
        AdvanceCase{{2026, 4, 30, 18, 0, 0, 0, 4}, 6h, {2026, 5, 1, 0, 0, 0, 0, 5}},
        // Many days at once.
        AdvanceCase{{2026, 1, 1, 12, 0, 0, 0, 4}, std::chrono::hours(24 * 365), {2027, 1, 1, 12, 0, 0, 0, 5}}),
    [](const ::testing::TestParamInfo<AdvanceCase>& info) {
      const LocalTime& t = info.param.start;
      char name[64];
      // Googletest wants unique names of letters, digits and underscores, so two cases must not
      // share both start and step. The first case becomes 20260101_235959_500_plus_1000ms.
      std::snprintf(name, sizeof name, "%04d%02d%02d_%02d%02d%02d_%03d_plus_%lldms", t.year, t.month, t.day, t.hour,
                    t.minute, t.second, t.millisecond, static_cast<long long>(info.param.step.count()));
      return std::string(name);
    });

TEST(Clock, SetClockRoutesTheFreeFunctions) {
  ManualClock clock({2026, 6, 15, 9, 0, 0, 0, 1});
  SetClock(&clock);
  const std::uint64_t t0 = TickCount();
  clock.Advance(15s);
  EXPECT_EQ(TickCount() - t0, 15000u);
  ExpectTime(Now(), 2026, 6, 15, 9, 0, 15, 0, 1);
  SetClock(nullptr);
  EXPECT_GE(Now().year, 2024);
}

TEST(Clock, ManualClockCopiesShareTheirTime) {
  ManualClock a;
  // The copy is made before the step, so b sees the second only if both objects use the same
  // state.
  ManualClock b = a;
  a.Advance(1s);
  EXPECT_EQ(b.TickCount(), 1000u);
}

TEST(Clock, ManualClockIsSafeAcrossThreads) {
  ManualClock clock;
  SetClock(&clock);
  std::thread reader([] {
    std::uint64_t last = 0;
    for (int i = 0; i < 10000; ++i) {
      const std::uint64_t now = TickCount();
      EXPECT_GE(now, last);
      last = now;
      (void)Now();
    }
  });
  for (int i = 0; i < 10000; ++i) clock.Advance(1ms);
  // The reader must end before the clock is uninstalled, since it reads through the installed
  // pointer.
  reader.join();
  SetClock(nullptr);
  EXPECT_EQ(clock.TickCount(), 10000u);
}

}  // namespace
}  // namespace kvo::sys
