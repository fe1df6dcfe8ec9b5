#include "kvo/sys/Thread.h"

#include <atomic>

#include <sched.h>

#include <gtest/gtest.h>

namespace kvo::sys {
namespace {

// The caller's processors are restored once the test is done.
class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0); }
  void TearDown() override { ::sched_setaffinity(0, sizeof saved, &saved); }
  cpu_set_t saved;
};

// The caller runs on `first` of the two processors it may use and stays
// busy there: the new thread starts on the other one and may afterwards
// run on both again.
TEST_F(ThreadTest, StartsOnAnotherProcessorAndKeepsTheCallersSet) {
  if (CPU_COUNT(&saved) < 2) GTEST_SKIP() << "one processor";
  int first = -1, second = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE && second < 0; ++cpu) {
    if (!CPU_ISSET(cpu, &saved)) continue;
    (first < 0 ? first : second) = cpu;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);  // moves the caller there
  cpu_set_t two = one;
  CPU_SET(second, &two);
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  ASSERT_EQ(::sched_getcpu(), first);

  std::atomic<bool> done{false};
  int ranOn = -1;
  cpu_set_t threadSet;
  CPU_ZERO(&threadSet);
  std::thread t = StartBeside([&] {
    ranOn = ::sched_getcpu();
    ::sched_getaffinity(0, sizeof threadSet, &threadSet);
    done = true;
  });
  while (!done) {
  }
  t.join();
  EXPECT_EQ(ranOn, second);
  EXPECT_TRUE(CPU_EQUAL(&threadSet, &two));
}

// With a single processor to use, the work runs there all the same.
TEST_F(ThreadTest, RunsOnTheOnlyProcessorItMayUse) {
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  bool ran = false;
  StartBeside([&] { ran = true; }).join();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kvo::sys
