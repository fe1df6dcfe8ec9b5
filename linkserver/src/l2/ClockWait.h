#pragma once
// Waiting for events with time-outs on the process's clock (kvo::sys), so
// the link layers' timers follow a clock that tests move by hand.

#include <chrono>
#include <cstdint>
#include <span>

#include "kvo/com/Threads.h"
#include "kvo/sys/Clock.h"

namespace kvo::linkserver {

// Waits until one of `events` is set (its index; an auto-reset event is
// reset) or the clock shows `deadline` (-1).
inline int WaitUntilTick(std::span<kvo::com::Event* const> events, std::uint64_t deadline) {
  for (;;) {
    const std::uint64_t now = kvo::sys::TickCount();
    const auto left = std::chrono::milliseconds(now >= deadline ? 0 : deadline - now);
    const int which = kvo::com::Event::WaitAny(events, kvo::sys::RealWait(left));
    if (which >= 0) return which;
    if (kvo::sys::TickCount() >= deadline) return -1;
  }
}

// The same for `wait` from now.
inline int WaitOnClock(std::span<kvo::com::Event* const> events, std::chrono::milliseconds wait) {
  const auto ms = wait.count() > 0 ? static_cast<std::uint64_t>(wait.count()) : 0;
  return WaitUntilTick(events, kvo::sys::TickCount() + ms);
}

}  // namespace kvo::linkserver
