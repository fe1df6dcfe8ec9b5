/*
 * Starts real system programs and checks what comes back: exit code, signal, captured output or an
 * error text. RunProcess starts and waits in one call, while ChildProcess splits this into Start
 * and Wait, so a test can look at the pid, kill the child or move it in between; StartDetached
 * gives the child up altogether. A failed start is reported in the result or in error(), not
 * thrown. Time limits are far longer than the work needs, so that a slow machine doesn't fail a
 * test.
 */
#include "kvo/sys/Process.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kvo/sys/Paths.h"
#include "kvo/testing/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace kvo::sys {
namespace {

ProcessOptions Capture() {
  ProcessOptions o;
  o.captureOutput = true;
  return o;
}

// Splits printf '%s\0' output back into its arguments.
std::vector<std::string> SplitNul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Each zero byte closes one argument, so an empty one survives: "a\0\0" gives "a" and "". Text
    // after the last zero byte is dropped.
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// True only when the child has already been reaped. For a running child waitpid returns 0, and for
// a zombie its pid, and both give false here; the zombie is reaped by this very call.
bool IsZombieOrGone(pid_t pid) {
  // waitpid fails with ECHILD once the child has been reaped.
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

class ExitCodes : public ::testing::TestWithParam<int> {};

TEST_P(ExitCodes, AreReported) {
  const int code = GetParam();
  // No time limit is passed, so this waits until the child ends.
  ProcessResult r = RunProcess("/bin/sh", {"-c", "exit " + std::to_string(code)});
  EXPECT_TRUE(r.started) << r.error;
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, code);
  EXPECT_EQ(r.signal, 0);
}

// An exit status has eight bits; 0 and 255 are the two ends of its range.
INSTANTIATE_TEST_SUITE_P(Codes, ExitCodes, ::testing::Values(0, 1, 3, 42, 255),
                         [](const ::testing::TestParamInfo<int>& info) { return "exit_" + std::to_string(info.param); });

TEST(Process, ProgramIsLookedUpInPath) {
  ProcessResult r = RunProcess("true", {});
  EXPECT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exitCode, 0);
  r = RunProcess("false", {});
  EXPECT_TRUE(r.started) << r.error;
  // A program that ends with 1 did start, so this is a result and not an error.
  EXPECT_EQ(r.exitCode, 1);
}

TEST(Process, TimeOutKillsAndReaps) {
  const auto start = std::chrono::steady_clock::now();
  ChildProcess child = ChildProcess::Start("/bin/sleep", {"30"});
  ASSERT_TRUE(child.running()) << child.error();
  // Kept so that the system can be asked about the child after Wait is done with it.
  const pid_t pid = child.pid();
  ProcessResult r = child.Wait(200ms);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  // A child ended by a signal has no exit code; -1 can't be mistaken for one, since those run from
  // 0 to 255.
  EXPECT_EQ(r.exitCode, -1);
  // Slightly under the 200 ms asked for, which leaves room for rounding in the clocks.
  EXPECT_GE(elapsed, 190ms);
  // Far below the 30 seconds of the sleep, so the child was killed and not waited out.
  EXPECT_LT(elapsed, 5s);
  EXPECT_FALSE(child.running());
  EXPECT_TRUE(IsZombieOrGone(pid));
}

TEST(Process, RunProcessTimeOut) {
  ProcessResult r = RunProcess("/bin/sleep", {"30"}, 200ms);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
}

TEST(Process, AChildThatEndsInTimeIsNotTimedOut) {
  ProcessResult r = RunProcess("/bin/sh", {"-c", "exit 5"}, 10s);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 5);
}

TEST(Process, MissingProgramIsAClearError) {
  // The first name is searched for in PATH, the second is a path used directly. Both must give the
  // same kind of error, with the program's name in it.
  for (const char* program : {"kvo-no-such-program-xyz", "/nonexistent/kvo-no-such-program"}) {
    ProcessResult r = RunProcess(program, {"a"});
    EXPECT_FALSE(r.started) << program;
    EXPECT_NE(r.error.find("not found"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(program), std::string::npos) << r.error;

    ChildProcess child = ChildProcess::Start(program, {});
    EXPECT_FALSE(child.running());
    // With no child there must be no pid that a caller could signal by mistake.
    EXPECT_LE(child.pid(), 0);
    EXPECT_NE(child.error().find("not found"), std::string::npos) << child.error();
  }
}

TEST(Process, NonExecutableFileIsAClearError) {
  kvo::testing::TempDir dir;
  const fs::path file = dir / "script.sh";
  ASSERT_TRUE(WriteFileAtomic(file, "#!/bin/sh\nexit 0\n"));
  // No execute bit for anyone. Running such a file is refused even to root, so the test holds
  // there too.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ProcessResult r = RunProcess(file, {});
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.error.empty());
  EXPECT_NE(r.error.find(file.string()), std::string::npos) << r.error;

  // A folder is not a program either.
  r = RunProcess(dir.path(), {});
  // Folders usually have execute bits, where they mean something else, so looking at the
  // permissions alone wouldn't rule this out.
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.error.empty());
}

TEST(Process, ExecutableWithABadFormatIsAClearError) {
  kvo::testing::TempDir dir;
  const fs::path file = dir / "garbage";
  // Neither a program header nor "#!", though the execute bit is set below. The kernel refuses
  // such a file, and some calls, execvp among them, would then hand it to the shell; here the
  // start has to fail.
  ASSERT_TRUE(WriteFileAtomic(file, std::string("\x01\x02\x03\x04 not a program")));
  ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
  ProcessResult r = RunProcess(file, {});
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.error.empty());
}

TEST(Process, ArgumentsArriveUnchanged) {
  // Texts that a shell would split, expand or run, besides an empty one and one that looks like an
  // option. They only come through whole if no shell and no joined command line lies in between.
  const std::vector<std::string> args = {
      "plain",
      "with spaces",
      "\"double\" and 'single' quotes",
      "a;b && c | d > e",
      "$(touch /tmp/kvo-must-not-exist) `id` $HOME",
      "line one\nline two",
      "",
      "*",
      "back\\slash",
      "-n",
  };
  // printf gets a backslash and a 0 and makes the zero byte itself. It repeats the format for each
  // argument, so every one ends in a byte that no argument can contain.
  std::vector<std::string> full = {"%s\\0"};
  full.insert(full.end(), args.begin(), args.end());
  ProcessResult r = RunProcess("/usr/bin/printf", full, 10s, Capture());
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(SplitNul(r.output), args);
  // This file would be there if a shell had run the text in the arguments.
  EXPECT_FALSE(fs::exists("/tmp/kvo-must-not-exist"));
}

TEST(Process, TestSwitchesAreNotPassedOnButSettingsAre) {
  const char* switches[] = {"KVO_SCREENSHOT", "KVO_MENU_SHOTS", "KVO_SPLASH_MS", "KVOGATE_CALL_TIME_LIMIT_MS"};
  for (const char* name : switches) ::setenv(name, "1", 1);
  ::setenv("KVO_SCREENSHOTS_ELSEWHERE", "kept", 1);  // a longer name is not the switch
  ProcessResult r = RunProcess("/usr/bin/env", {}, 10s, Capture());
  // Unset before the first check, so a failed ASSERT can't leave the switches set for later tests.
  for (const char* name : switches) ::unsetenv(name);
  ::unsetenv("KVO_SCREENSHOTS_ELSEWHERE");
  ASSERT_TRUE(r.started) << r.error;
  // With a line break in front, the first line can be searched like the others: "\nNAME=" matches
  // a name only at the start of a line and never inside a longer name or a value.
  const std::string lines = "\n" + r.output;
  for (const char* name : switches) EXPECT_EQ(lines.find(std::string("\n") + name + "="), std::string::npos) << name;
  EXPECT_NE(r.output.find("KVO_SCREENSHOTS_ELSEWHERE=kept"), std::string::npos);
  EXPECT_NE(r.output.find("PATH="), std::string::npos);

  // A caller gives a switch to the child it starts explicitly.
  ProcessOptions options = Capture();
  // One switch that would be held back if inherited, and one variable that the child would inherit
  // anyway.
  options.environment = {{"KVO_SCREENSHOT", "/tmp/shot.png"}, {"PATH", "/usr/bin:/bin"}};
  ::setenv("KVO_SCREENSHOT", "inherited", 1);
  r = RunProcess("/usr/bin/env", {}, 10s, options);
  ::unsetenv("KVO_SCREENSHOT");
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_NE(r.output.find("KVO_SCREENSHOT=/tmp/shot.png\n"), std::string::npos) << r.output;
  // The inherited value must not appear beside the given one.
  EXPECT_EQ(r.output.find("inherited"), std::string::npos);
  const std::string all = "\n" + r.output;
  const std::size_t path = all.find("\nPATH=");
  // The 20 characters are the line break, "PATH=" (5), the value (13) and the closing line break,
  // so the value is compared to its end. A second PATH line would leave it to the child which one
  // counts.
  EXPECT_EQ(all.substr(path, 20), "\nPATH=/usr/bin:/bin\n");
  EXPECT_EQ(all.find("\nPATH=", path + 1), std::string::npos);  // once
}

TEST(Process, WorkingFolderIsRespected) {
  kvo::testing::TempDir dir;
  ProcessOptions options = Capture();
  options.workingFolder = dir.path();
  // With -P pwd prints the folder without symbolic links, which matches canonical() even if the
  // temporary folder is reached through one.
  ProcessResult r = RunProcess("/bin/pwd", {"-P"}, 10s, options);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.output, fs::canonical(dir.path()).string() + "\n");

  // Relative file names in the arguments are the child's business: they
  // name files in the working folder.
  ASSERT_TRUE(WriteFileAtomic(dir / "marker", "here"));
  r = RunProcess("/bin/cat", {"marker"}, 10s, options);
  EXPECT_EQ(r.output, "here");
}

TEST(Process, MissingWorkingFolderIsAClearError) {
  kvo::testing::TempDir dir;
  ProcessOptions options;
  options.workingFolder = dir / "missing";
  ProcessResult r = RunProcess("/bin/true", {}, 10s, options);
  EXPECT_FALSE(r.started);
  // A missing folder and a missing program give the same system error, so the text has to say
  // which of them it was.
  EXPECT_NE(r.error.find("working folder"), std::string::npos) << r.error;
}

TEST(Process, CaptureCollectsStdoutAndStderr) {
  // Both streams end up in one text. The checks look for each line separately and don't depend on
  // their order.
  ProcessResult r = RunProcess("/bin/sh", {"-c", "echo out; echo err >&2"}, 10s, Capture());
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_NE(r.output.find("out\n"), std::string::npos);
  EXPECT_NE(r.output.find("err\n"), std::string::npos);
}

TEST(Process, ChattyChildDoesNotBlock) {
  // Far more than a pipe buffer holds: the output is read while waiting.
  ProcessResult r = RunProcess("/bin/sh", {"-c", "head -c 3000000 /dev/zero"}, 20s, Capture());
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  // These are all zero bytes, so the output has to be counted by length and not as text that ends
  // at the first zero.
  EXPECT_EQ(r.output.size(), 3000000u);
}

TEST(Process, ChattyChildWithoutTimeOut) {
  // Without a limit the wait has no deadline, but it must still read the output, or child and
  // parent would wait for each other.
  ProcessResult r = RunProcess("/bin/sh", {"-c", "head -c 1000000 /dev/zero"}, std::nullopt, Capture());
  EXPECT_EQ(r.output.size(), 1000000u);
}

TEST(Process, OutputIsDiscardedUnlessCaptured) {
  ProcessResult r = RunProcess("/bin/sh", {"-c", "echo hidden; echo hidden >&2"});
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.output.empty());
}

TEST(Process, StandardInputIsDevNull) {
  // cat would wait forever on an inherited terminal; /dev/null ends it.
  ProcessResult r = RunProcess("/bin/cat", {}, 10s, Capture());
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.output.empty());
}

TEST(Process, DestructorKillsAndReapsARunningChild) {
  // Declared outside the block because it is needed after the ChildProcess is gone.
  pid_t pid = -1;
  {
    ChildProcess child = ChildProcess::Start("/bin/sleep", {"30"});
    ASSERT_TRUE(child.running()) << child.error();
    pid = child.pid();
  }
  EXPECT_TRUE(IsZombieOrGone(pid));
}

// A detached child keeps running after the call returns, unlike one whose
// ChildProcess goes away.
TEST(Process, StartDetachedLeavesTheChildRunning) {
  kvo::testing::TempDir dir;
  const fs::path done = dir / "done";
  std::string error;
  // The word after the script becomes $0, "one arg" $1 and the path $2. The short sleep keeps the
  // child busy beyond the return of the call.
  ASSERT_TRUE(StartDetached("sh", {"-c", "sleep 0.2; printf %s \"$1\" > \"$2\"", "sh", "one arg", done.string()},
                            &error))
      << error;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(done) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ReadFile(done), "one arg");

  // A program that can't be started is still reported, although nobody waits for a detached child.
  EXPECT_FALSE(StartDetached("kvo-no-such-program", {}, &error));
  EXPECT_EQ(error, "program not found: kvo-no-such-program");
}

TEST(Process, MoveTransfersTheChild) {
  // The exit code 9 marks this child, so the last check shows that its status came through both
  // moves.
  ChildProcess a = ChildProcess::Start("/bin/sh", {"-c", "exit 9"});
  const pid_t pid = a.pid();
  ChildProcess b = std::move(a);
  // The moved-from object must let go of the pid, otherwise its destructor would kill a child that
  // now belongs to another.
  EXPECT_LE(a.pid(), 0);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b.pid(), pid);
  ChildProcess c;
  // Assignment into an object that holds no child, in contrast to the construction above.
  c = std::move(b);
  ProcessResult r = c.Wait();
  EXPECT_EQ(r.exitCode, 9);
}

TEST(Process, KillEndsTheChild) {
  ChildProcess child = ChildProcess::Start("/bin/sleep", {"30"});
  ASSERT_TRUE(child.running());
  child.Kill();
  ProcessResult r = child.Wait(10s);
  // SIGKILL also ends a child that runs out of time; only a limit that passed may set timedOut,
  // not the signal.
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.exitCode, -1);
}

TEST(Process, RunningTurnsFalseWhenTheChildEnds) {
  ChildProcess child = ChildProcess::Start("/bin/true", {});
  // Looks at the pid and not at running(), since a program this short may have ended already.
  ASSERT_GT(child.pid(), 0);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (child.running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(child.running());
  EXPECT_EQ(child.Wait().exitCode, 0);  // the status is still there
}

// WaitEnded waits for the end without taking it: a child still running
// leaves it false and running; one that ends is seen before the time is
// up, and Wait still has its exit status.
TEST(Process, WaitEndedSeesTheEndAndLeavesTheStatus) {
  ChildProcess child = ChildProcess::Start("/bin/sh", {"-c", "sleep 1; exit 7"});
  ASSERT_GT(child.pid(), 0);
  // The child sleeps for a second, so 10 ms pass without an end. Unlike Wait, running out of time
  // here doesn't kill it.
  EXPECT_FALSE(child.WaitEnded(10ms));
  EXPECT_TRUE(child.running());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(child.WaitEnded(30s));
  // 20 seconds lies well under the limit of 30, so a call that slept through its whole time would
  // fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the end was not seen when it came";
  EXPECT_EQ(child.Wait().exitCode, 7);
  // Wait above took the status and with it the child, so this returns at once even with no time
  // given.
  EXPECT_TRUE(child.WaitEnded(0ms)) << "no child: nothing to wait for";
}

// An object that never started a child can be waited for; it returns at once with a result that
// says so.
TEST(Process, WaitWithoutAChildReportsNotStarted) {
  ChildProcess child;
  ProcessResult r = child.Wait();
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(child.running());
}

}  // namespace
}  // namespace kvo::sys
