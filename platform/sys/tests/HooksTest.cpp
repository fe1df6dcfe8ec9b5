#include "kvo/sys/Hooks.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kvo/sys/Paths.h"
#include "kvo/testing/TempDir.h"

namespace kvo::sys {
namespace {

TEST(Hooks, BeepGoesThroughTheHook) {
  std::vector<std::pair<unsigned, unsigned>> calls;
  BeepHook previous = SetBeepHook([&](unsigned f, unsigned d) { calls.emplace_back(f, d); });
  Beep(440, 100);
  Beep(880, 50);
  SetBeepHook(previous);
  EXPECT_EQ(calls, (std::vector<std::pair<unsigned, unsigned>>{{440, 100}, {880, 50}}));
  Beep(1, 1);  // the restored hook (the default) does not record
  EXPECT_EQ(calls.size(), 2u);
}

TEST(Hooks, PlaySoundGoesThroughTheHook) {
  std::vector<std::string> calls;
  SetSoundHook([&](const std::string& s) { calls.push_back(s); });
  PlaySound("alarm.wav");
  // An empty function brings the default back.
  SetSoundHook({});
  PlaySound("ignored.wav");  // the default plays nothing
  EXPECT_EQ(calls, (std::vector<std::string>{"alarm.wav"}));
}

TEST(Hooks, ShellOpenGoesThroughTheHook) {
  std::vector<std::string> calls;
  SetShellOpenHook([&](const std::string& t) {
    calls.push_back(t);
    // The hook's result becomes ShellOpen's result, which the third call below relies on.
    return t != "fail";
  });
  EXPECT_TRUE(ShellOpen("https://example.invalid/page"));
  EXPECT_TRUE(ShellOpen("/tmp/report.html"));
  EXPECT_FALSE(ShellOpen("fail"));
  SetShellOpenHook({});
  EXPECT_EQ(calls, (std::vector<std::string>{"https://example.invalid/page", "/tmp/report.html", "fail"}));
}

TEST(Hooks, SetReturnsThePreviousHook) {
  int first = 0, second = 0;
  SetBeepHook([&](unsigned, unsigned) { ++first; });
  BeepHook previous = SetBeepHook([&](unsigned, unsigned) { ++second; });
  ASSERT_TRUE(previous);
  // Calling the returned hook directly raises first, while Beep reaches the newer one and raises
  // second.
  previous(1, 1);
  Beep(1, 1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  BeepHook last = SetBeepHook({});
  EXPECT_TRUE(last);
  // The line above already removed the second hook, and a default in place is returned as an empty
  // function.
  EXPECT_FALSE(SetBeepHook({}));
}

TEST(Hooks, InstallingWhileOtherThreadsCallIsSafe) {
  std::atomic<int> count{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  SetSoundHook([&](const std::string&) { ++count; });
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      while (!stop) PlaySound("x");
    });
  }
  for (int i = 0; i < 1000; ++i) SetSoundHook([&](const std::string&) { ++count; });
  // The installs may finish before a caller thread has run at all, so the test waits for one
  // counted call, ten seconds at the longest.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (count.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  stop = true;
  // The callers must be joined before the test returns, as they use stop and the hooks use count.
  for (auto& t : callers) t.join();
  SetSoundHook({});
  EXPECT_GT(count.load(), 0);
}

// The hook installs another while it is itself being called. This would hang if Beep held a
// non-recursive lock that SetBeepHook also takes. The second Beep reaches the default, so calls
// stays 1.
TEST(Hooks, AHookMayReplaceItself) {
  int calls = 0;
  SetBeepHook([&](unsigned, unsigned) {
    ++calls;
    SetBeepHook({});
  });
  Beep(1, 1);
  Beep(1, 1);
  EXPECT_EQ(calls, 1);
}

TEST(Hooks, DefaultShellOpenWithoutXdgOpenFails) {
  // With an empty PATH xdg-open cannot be found; the default reports it.
  const char* old = std::getenv("PATH");
  // The value is copied because setenv may invalidate the pointer from getenv; afterwards old only
  // tells whether PATH was set.
  const std::string saved = old ? old : "";
  setenv("PATH", "/kvo-nonexistent", 1);
  const bool ok = ShellOpen("/tmp/nothing.html");
  if (old) setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(ok);
}

// The default runs xdg-open (found in PATH) with the target as its single
// argument and does not wait for it.
TEST(Hooks, DefaultShellOpenStartsXdgOpenWithoutWaiting) {
  kvo::testing::TempDir dir;
  const std::filesystem::path script = dir / "xdg-open";
  // The script records its argument count and first argument in a temporary file and renames it,
  // so the polling loop below cannot read a half-written one. The two-second sleep would push a
  // ShellOpen that waited past the 1500 ms limit.
  ASSERT_TRUE(WriteFileAtomic(script,
                              "#!/bin/sh\n"
                              "printf '%s|%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/opened.tmp\"\n"
                              "mv \"$(dirname \"$0\")/opened.tmp\" \"$(dirname \"$0\")/opened\"\n"
                              "sleep 2\n"));
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);

  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  // The script's folder comes first so that it is found before an installed xdg-open. The system
  // folders stay because the script itself needs dirname, mv and sleep.
  setenv("PATH", (dir.path().string() + ":/usr/bin:/bin").c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  // The space, semicolon and $(x) would be split or expanded by a shell; the recorded "1|" and
  // unchanged text show that the target arrived as one argument.
  const bool ok = ShellOpen("/tmp/a report; $(x).html");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (old) setenv("PATH", saved.c_str(), 1);

  EXPECT_TRUE(ok);
  EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(dir / "opened") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFile(dir / "opened"), "1|/tmp/a report; $(x).html");
}

// An opener that starts and then fails (it found nothing to open the target
// with) is reported after ShellOpen has returned; one that succeeds is not.
TEST(Hooks, DefaultShellOpenReportsAnOpenerThatFailsAfterItStarted) {
  kvo::testing::TempDir dir;
  const std::filesystem::path script = dir / "xdg-open";
  // Exits with 3 when the target contains "fail" and with 0 otherwise, so both calls start
  // properly and differ only in how they end.
  ASSERT_TRUE(WriteFileAtomic(script, "#!/bin/sh\ncase \"$1\" in *fail*) exit 3;; esac\nexit 0\n"));
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  setenv("PATH", (dir.path().string() + ":/usr/bin:/bin").c_str(), 1);
  // Atomic because the callback can come from another thread after ShellOpen has returned.
  std::atomic<int> failed{0}, succeeded{0};
  EXPECT_TRUE(ShellOpen("/tmp/ok.html", [&] { ++succeeded; }));
  EXPECT_TRUE(ShellOpen("/tmp/fail.html", [&] { ++failed; }));
  if (old) setenv("PATH", saved.c_str(), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (failed == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(succeeded, 0);
}

// Captures what Trace writes to stderr.
std::string TraceOutput(const std::string& text) {
  ::testing::internal::CaptureStderr();
  Trace(text);
  return ::testing::internal::GetCapturedStderr();
}

TEST(Hooks, TraceIsSilentWithoutKvoTrace) {
  // Clears a value inherited from the environment of the test run.
  unsetenv("KVO_TRACE");
  EXPECT_EQ(TraceOutput("hidden"), "");
}

TEST(Hooks, TraceWritesToStderrWithKvoTrace) {
  setenv("KVO_TRACE", "1", 1);
  const std::string out = TraceOutput("visible trace");
  unsetenv("KVO_TRACE");
  // Trace adds the line end itself.
  EXPECT_EQ(out, "visible trace\n");
}

}  // namespace
}  // namespace kvo::sys
