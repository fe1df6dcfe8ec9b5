/*
 * Tests the services that let threads work together: the main-thread queue, the interface table,
 * events and thread priority. Most tests start a worker, let it post, wait or fetch something, and
 * compare what both sides saw once the worker has been joined. Results cross between threads in
 * atomics, or in plain variables that are read only after a join or written only by the main
 * thread. The queue tests must run on the main thread, since that is where the pump is called.
 */
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kvo/com/Object.h"
#include "kvo/com/Threads.h"

using namespace kvo::com;
using namespace std::chrono_literals;

TEST(MainQueue, PostedWorkRunsOnTheMainThreadInOrder) {
  ASSERT_TRUE(IsMainThread());
  std::vector<int> order;
  std::atomic<bool> offMain{false};
  std::thread worker([&] {
    offMain = !IsMainThread();
    // i is captured by value because the closures run after the loop has ended, and order by
    // reference so that they fill the vector of the test. The closures run inside PumpMain on this
    // thread, so the vector needs no lock.
    for (int i = 0; i < 100; ++i) PostToMain([&order, i] { order.push_back(i); });
  });
  // Joining first ensures that all 100 closures are queued, so a single pump must run every one of
  // them.
  worker.join();
  EXPECT_TRUE(offMain);
  EXPECT_EQ(PumpMain(), 100u);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(MainQueue, InvokeOnMainWaitsForTheMainThread) {
  std::atomic<bool> ranOnMain{false}, returned{false};
  std::thread worker([&] {
    InvokeOnMain([&] { ranOnMain = IsMainThread(); });
    returned = true;
  });
  // The worker is blocked inside InvokeOnMain until this thread pumps. Joining it before pumping
  // would leave both threads waiting for each other.
  EXPECT_TRUE(PumpMainUntil([&] { return returned.load(); }, 10s));
  worker.join();
  EXPECT_TRUE(ranOnMain);
  // On the main thread it runs at once.
  bool direct = false;
  InvokeOnMain([&] { direct = true; });
  EXPECT_TRUE(direct);
}

TEST(MainQueue, WakeupIsCalledOnPost) {
  std::atomic<int> wakes{0};
  SetMainWakeup([&] { ++wakes; });
  PostToMain([] {});
  // Removes the callback before wakes goes out of scope. The next post must then leave the count
  // at 1.
  SetMainWakeup({});
  PostToMain([] {});
  EXPECT_EQ(wakes, 1);
  // Runs the two empty closures, so they do not add to the count that a later pump returns.
  PumpMain();
}

namespace {
struct IValue : IUnknown {
  static constexpr IID iid = MakeGuid("{B2000000-0000-0000-0000-000000000001}");
  using Base = IUnknown;
  virtual int Get() = 0;
};
class Value : public ComObject<IValue> {
 public:
  int Get() override { return 42; }
};
}  // namespace

TEST(GlobalInterfaceTable, HandsAPointerToAnotherThread) {
  auto value = MakeObject<Value>();
  auto& git = GlobalInterfaceTable::Instance();
  DWORD cookie = 0;
  ASSERT_EQ(git.RegisterInterfaceInGlobal(value.Get(), IValue::iid, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  int seen = 0;
  // The thread is joined in the same statement, so seen can be a plain int. fetched drops its
  // reference before the thread ends.
  std::thread([&] {
    ComPtr<IValue> fetched;
    if (SUCCEEDED(git.Get(cookie, &fetched))) seen = fetched->Get();
  }).join();
  EXPECT_EQ(seen, 42);
  ComPtr<IValue> fetched;
  ASSERT_EQ(git.RevokeInterfaceFromGlobal(cookie), S_OK);
  // A revoked cookie is dead both for fetching and for a second revoke.
  EXPECT_EQ(git.Get(cookie, &fetched), E_INVALIDARG);
  EXPECT_EQ(git.RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
  value->AddRef();
  EXPECT_EQ(value->Release(), 1u);  // the table let go of its reference
}

TEST(Event, ManualStaysSetAutoReleasesOneWaiterPerSignal) {
  Event manual(Event::Mode::Manual);
  manual.Set();
  // Waiting on a manual event does not consume the signal, so the second wait succeeds as well.
  EXPECT_TRUE(manual.Wait(0ms));
  EXPECT_TRUE(manual.Wait(0ms));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(1ms));

  Event autoReset(Event::Mode::Auto);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (autoReset.Wait(10s)) ++released;
    });
  // The next signal is sent only after the count for the last one has been checked, which ties
  // each release to its own signal.
  for (int signal = 1; signal <= 3; ++signal) {
    autoReset.Set();
    // Exactly one more waiter gets through each signal.
    for (int spin = 0; spin < 2000 && released < signal; ++spin) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(released, signal);
    // The extra pause gives a second waiter time to slip through on the same signal. Without it,
    // the check could pass too early.
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(released, signal);
  }
  for (auto& t : waiters) t.join();
  EXPECT_FALSE(autoReset.IsSet());
}

TEST(Event, NamedEventsHandOverBetweenThreads) {
  auto mine = Event::Create("YVHVN-test", Event::Mode::Auto);
  // Opening by name gives the same object, not another one with equal state.
  EXPECT_EQ(Event::Open("YVHVN-test"), mine);
  EXPECT_EQ(Event::Open("no such event"), nullptr);
  std::atomic<int> step{0};
  std::thread other([&] {
    auto theirs = Event::Create("YVHVN-test");  // opens the existing one
    step = 1;
    if (theirs->Wait(10s)) step = 2;
  });
  // Waits until the other thread has opened the event. It may not be waiting yet when Set is
  // called, but the signal stays until a wait takes it.
  for (int spin = 0; spin < 2000 && step < 1; ++spin) std::this_thread::sleep_for(1ms);
  mine->Set();
  other.join();
  EXPECT_EQ(step, 2);
  EXPECT_FALSE(mine->IsSet());
  // The other thread's holder was local to it and ended before the join, so this is the last one.
  mine.reset();
  EXPECT_EQ(Event::Open("YVHVN-test"), nullptr);  // gone with its last holder
}

TEST(Event, WaitAnyGivesTheIndexOfTheSetEvent) {
  Event a, b(Event::Mode::Manual);
  Event* events[] = {&a, &b};
  EXPECT_EQ(Event::WaitAny(events, 1ms), -1);
  std::thread setter([&] {
    std::this_thread::sleep_for(5ms);
    b.Set();
  });
  EXPECT_EQ(Event::WaitAny(events, 10s), 1);
  setter.join();
  EXPECT_TRUE(b.IsSet());  // manual stays set
  // Both events are set now. The result is 0, so the earlier entry wins, and a wait of 0 ms still
  // takes an event that is already set.
  a.Set();
  EXPECT_EQ(Event::WaitAny(events, 0ms), 0);
  EXPECT_FALSE(a.IsSet());  // auto was taken
}

// A thread that has been lowered rises again as far as the process may
// let it; it never ends lower than it was. Another thread keeps its own
// priority.
TEST(ThreadPriority, RaiseLiftsTheCallingThreadOnly) {
  // Linux keeps the nice value per thread, so the kernel's thread id is used here and not the
  // process id.
  const auto main = static_cast<id_t>(syscall(SYS_gettid));
  const int mainBefore = ::getpriority(PRIO_PROCESS, main);
  std::atomic<int> before{0}, after{0};
  std::atomic<bool> rose{false};
  std::thread worker([&] {
    const auto self = static_cast<id_t>(syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, self, 10);
    // A higher nice value means a lower priority: 10 is below the usual 0, and going there needs
    // no privilege.
    before = ::getpriority(PRIO_PROCESS, self);
    rose = RaiseThreadPriority();
    after = ::getpriority(PRIO_PROCESS, self);
  });
  worker.join();
  EXPECT_EQ(before, 10);
  // The return value must agree with what happened: from 10 to 0 is true, while staying at 10 is
  // false.
  EXPECT_EQ(rose.load(), after < before);
  EXPECT_LE(after, before);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, main), mainBefore) << "the calling thread's priority belongs to it alone";
  // Skipped only after the checks above, which hold whether or not the process may raise a
  // priority.
  if (!rose) GTEST_SKIP() << "this process may not raise a thread's priority";
}
