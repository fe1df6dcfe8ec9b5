#pragma once
// The one source of time the programs read (tick counts, the local clock),
// so tests can run a 15-second time-out without waiting 15 seconds.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>

namespace kvo::sys {

// Local calendar time, broken down.
struct LocalTime {
  int year = 0, month = 0, day = 0;           // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int dayOfWeek = 0;                          // 0 Sunday .. 6 Saturday
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start, monotonic (like GetTickCount,
  // but 64-bit).
  virtual std::uint64_t TickCount() = 0;
  // The local date and time.
  virtual LocalTime Now() = 0;
  // How long a waiter whose time comes `left` from now may wait for real
  // before it looks at this clock again: on the real clock, all of it.
  virtual std::chrono::milliseconds RealWait(std::chrono::milliseconds left) { return left; }
};

std::uint64_t TickCount();
LocalTime Now();
std::chrono::milliseconds RealWait(std::chrono::milliseconds left);

// Replaces the process's clock (tests); nullptr restores the real one.
// The caller keeps the clock alive while it is installed.
void SetClock(Clock* clock);

// A clock that moves only when told: for tests.
class ManualClock : public Clock {
 public:
  explicit ManualClock(LocalTime start = {2026, 1, 1, 12, 0, 0, 0, 4});
  std::uint64_t TickCount() override;
  LocalTime Now() override;
  // The clock moves only when told: its waiters look again soon.
  std::chrono::milliseconds RealWait(std::chrono::milliseconds left) override;
  void Advance(std::chrono::milliseconds ms);
  // How often waiters have looked at the clock (called RealWait): a test
  // sees that a waiter has taken an advance in.
  std::uint64_t Looks() const;
 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kvo::sys
