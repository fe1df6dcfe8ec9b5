#pragma once
// What the link layer's tests share: collecting the messages the link
// layer hands up, and settings that keep the tests short.

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "kvo/linkserver/Settings.h"
#include "kvo/linkserver/l2/Codes.h"
#include "kvo/linkserver/l2/Messages.h"
#include "kvo/sys/Clock.h"

namespace kvo::linkserver::test {

using namespace std::chrono_literals;

// The messages of one queue, as they came.
class Inbox {
 public:
  explicit Inbox(LinkMessageQueue& queue) : queue_(queue) {}

  // Waits until pred holds for the messages so far.
  bool WaitFor(const std::function<bool(const std::vector<LinkMessage>&)>& pred,
               std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      Drain();
      if (pred(all_)) return true;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= 0ns) return false;
      queue_.event().Wait(std::chrono::ceil<std::chrono::milliseconds>(left));
    }
  }

  std::size_t Count(std::int32_t kind, std::int32_t value) {
    Drain();
    std::size_t n = 0;
    for (const auto& m : all_) n += m.kind == kind && m.value == value;
    return n;
  }
  bool WaitCount(std::int32_t kind, std::int32_t value, std::size_t n, std::chrono::milliseconds timeout = 10s) {
    return WaitFor(
        [&](const std::vector<LinkMessage>& all) {
          std::size_t c = 0;
          for (const auto& m : all) c += m.kind == kind && m.value == value;
          return c >= n;
        },
        timeout);
  }
  bool WaitLinkUp(std::size_t times = 1, std::chrono::milliseconds timeout = 10s) {
    return WaitCount(MSG_LINK_INDICATION, LINK_UP, times, timeout);
  }

  const std::vector<LinkMessage>& all() {
    Drain();
    return all_;
  }
  std::vector<LinkMessage> Of(std::int32_t kind) {
    Drain();
    std::vector<LinkMessage> out;
    for (const auto& m : all_) {
      if (m.kind == kind) out.push_back(m);
    }
    return out;
  }

 private:
  void Drain() {
    for (auto& m : queue_.TakeAll()) all_.push_back(std::move(m));
  }

  LinkMessageQueue& queue_;
  std::vector<LinkMessage> all_;
};

// The link layers' timers run on a clock the test moves: installed for the
// scope's life (made before the layers, so it outlives their threads).
class ManualClockScope {
 public:
  ManualClockScope() { kvo::sys::SetClock(&clock_); }
  ~ManualClockScope() { kvo::sys::SetClock(nullptr); }
  ManualClockScope(const ManualClockScope&) = delete;
  ManualClockScope& operator=(const ManualClockScope&) = delete;
  void Advance(std::chrono::milliseconds ms) { clock_.Advance(ms); }
  // Advances and waits until the one thread that waits on the clock (the
  // supervision thread of an idle link) has taken the time in: a look at
  // the clock after the advance is followed by the ticks' work and the
  // next look.
  bool AdvanceAndSettle(std::chrono::milliseconds ms) {
    clock_.Advance(ms);
    const std::uint64_t seen = clock_.Looks();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (clock_.Looks() < seen + 2) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

 private:
  kvo::sys::ManualClock clock_;
};

// Short times so that a test waits seconds, not minutes.
inline Settings FastSettings() {
  Settings s;
  s.L2_RetransmissionTime = 300;
  s.L2_NoActivityTime = 60000;  // no keep-alive unless a test wants one
  s.KVO_NoActivityTimeOffset = 0;
  s.TimeBetweenConnectAttempts = 200;
  s.L2_BackoffTime = 200;
  return s;
}

}  // namespace kvo::linkserver::test
