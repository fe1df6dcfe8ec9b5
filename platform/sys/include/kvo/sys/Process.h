#pragma once
// Child processes, always started with an argument vector (never a shell),
// so no argument can change what runs.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace kvo::sys {

struct ProcessOptions {
  std::filesystem::path workingFolder;   // empty: the caller's
  bool inheritStdout = false;            // false: output goes to /dev/null
  bool captureOutput = false;            // collect stdout+stderr into the result
  // Variables set for this child alone. The switches that tests give a
  // program (KVO_SCREENSHOT and the like) reach a child only this way: a
  // child never inherits them from its parent.
  std::vector<std::pair<std::string, std::string>> environment;
};

struct ProcessResult {
  bool started = false;      // false: the program could not be started
  bool timedOut = false;     // killed at the time-out
  int exitCode = -1;         // exit status; -1 when killed by a signal
  int signal = 0;            // the terminating signal, 0 when it exited
  std::string error;         // why it could not start, for the user
  std::string output;        // with captureOutput
};

// A started child. Standard input is /dev/null. The destructor kills and
// reaps a child that is still running, so no zombie stays behind.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Starts `program` with `args` (argv[1..]). A program without a "/" is
  // looked up in PATH. On failure the returned object is not running and
  // error() says why (for example "program not found: gzip").
  static ChildProcess Start(const std::filesystem::path& program,
                            const std::vector<std::string>& args,
                            const ProcessOptions& options = {});

  bool running() const;
  pid_t pid() const { return pid_; }
  const std::string& error() const { return error_; }

  // Waits up to `timeout` for the child to end; true once it has ended. It
  // is neither killed nor reaped: Wait gives its result.
  bool WaitEnded(std::chrono::milliseconds timeout) const;

  // Waits up to `timeout` (forever when empty); on time-out the child is
  // killed (SIGKILL) and reaped, and the result says timedOut.
  ProcessResult Wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  void Kill();

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  std::string error_;
};

// Starts `program` with `args` and leaves it running on its own: a thread of
// this process reaps it when it ends, so the caller does not wait and no
// zombie stays. The child outlives the caller. False when it could not be
// started; `error` then says why. `onExit`, when given, receives the child's
// result on the reaping thread once it ends.
bool StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                   std::string* error = nullptr, const ProcessOptions& options = {},
                   std::function<void(const ProcessResult&)> onExit = {});

// Start and wait in one call.
ProcessResult RunProcess(const std::filesystem::path& program,
                         const std::vector<std::string>& args,
                         std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                         const ProcessOptions& options = {});

}  // namespace kvo::sys
