/*
 * Serves tick counts, local date and time, and waits from one process-wide clock that can be
 * replaced. The free functions forward each call to the installed clock, or to the system's when
 * none is installed. ManualClock holds ticks and local time behind one mutex and moves them when
 * Advance is called. It turns dates into day numbers and back with the calendar helpers, so no
 * time zone enters its arithmetic.
 */
#include "kvo/sys/Clock.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace kvo::sys {

namespace {

class RealClock : public Clock {
 public:
  std::uint64_t TickCount() override {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Both parts are cut to whole milliseconds: 12 s and 345,678,901 ns give 12345.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  }

  LocalTime Now() override {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    time_t secs = ts.tv_sec;
    LocalTime t;
    // When the conversion fails the caller gets a default LocalTime.
    if (!::localtime_r(&secs, &tm)) return t;
    // The C library counts years from 1900 and months from 0.
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    t.dayOfWeek = tm.tm_wday;
    return t;
  }
};

RealClock& Real() {
  static RealClock clock;
  return clock;
}

// Null stands for the system clock. The pointer does not own its target.
std::atomic<Clock*> g_clock{nullptr};

Clock& Current() {
  // Pairs with the release store in SetClock: a thread that sees the pointer also sees the clock
  // fully built.
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : Real();
}

// Division rounded down, where C++ rounds toward zero: -1 by 12 gives -1, not 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil); month may lie outside 1..12.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Bring the month into 1..12 first.
  const std::int64_t carry = FloorDiv(m - 1, 12);
  // Month 14 of 2023 has carry 1 and becomes month 2 of 2024; month 0 has carry -1 and becomes
  // December of the year before.
  y += carry;
  m -= 12 * carry;
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, by the same March-based years and 400-year eras of 146097 days;
// day 0 gives 1970-01-01.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(y + (m <= 2));
  month = static_cast<int>(m);
  day = static_cast<int>(d);
}

}  // namespace

std::uint64_t TickCount() { return Current().TickCount(); }
LocalTime Now() { return Current().Now(); }
std::chrono::milliseconds RealWait(std::chrono::milliseconds left) { return Current().RealWait(left); }

// Null brings the system clock back. A replaced clock must outlive calls that have already fetched
// its pointer.
void SetClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

// The manual clock keeps its local time as milliseconds since 1970-01-01
// 00:00 of a calendar without time zones or daylight saving (timegm-style
// arithmetic), so advancing crosses midnights and month ends exactly.
struct ManualClock::Impl {
  std::mutex mutex;
  std::uint64_t ticks = 0;
  std::int64_t localMs = 0;
  std::atomic<std::uint64_t> looks{0};
};

ManualClock::ManualClock(LocalTime start) : impl_(std::make_shared<Impl>()) {
  const std::int64_t days = DaysFromCivil(start.year, start.month, start.day);
  impl_->localMs = ((days * 24 + start.hour) * 60 + start.minute) * 60'000 +
                   static_cast<std::int64_t>(start.second) * 1000 + start.millisecond;
}

std::uint64_t ManualClock::TickCount() {
  std::lock_guard lock(impl_->mutex);
  return impl_->ticks;
}

LocalTime ManualClock::Now() {
  std::int64_t ms;
  {
    std::lock_guard lock(impl_->mutex);
    ms = impl_->localMs;
  }
  LocalTime t;
  // Rounding down keeps the rest of the day non-negative before 1970: -1 ms is day -1 with
  // 86,399,999 ms left.
  const std::int64_t days = FloorDiv(ms, 86'400'000);
  std::int64_t rest = ms - days * 86'400'000;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3'600'000);
  rest %= 3'600'000;
  t.minute = static_cast<int>(rest / 60'000);
  rest %= 60'000;
  t.second = static_cast<int>(rest / 1000);
  t.millisecond = static_cast<int>(rest % 1000);
  // 1970-01-01 was a Thursday (4).
  std::int64_t wd = (days + 4) % 7;
  // The remainder is negative for early days: day -5 gives -1, which becomes 6, a Saturday.
  t.dayOfWeek = static_cast<int>(wd < 0 ? wd + 7 : wd);
  return t;
}

// Does not move the manual time. The short cap makes a waiting caller come back soon to see
// whether Advance has, and each call is counted for Looks.
std::chrono::milliseconds ManualClock::RealWait(std::chrono::milliseconds left) {
  impl_->looks.fetch_add(1);
  return std::min(left, std::chrono::milliseconds(2));
}

std::uint64_t ManualClock::Looks() const { return impl_->looks.load(); }

void ManualClock::Advance(std::chrono::milliseconds ms) {
  // The tick count is monotonic: a negative step does nothing.
  if (ms.count() <= 0) return;
  // Ticks and local time change under one lock, so they stay in step.
  std::lock_guard lock(impl_->mutex);
  impl_->ticks += static_cast<std::uint64_t>(ms.count());
  impl_->localMs += ms.count();
}

}  // namespace kvo::sys
