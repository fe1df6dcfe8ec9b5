#include "kvo/sys/Process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <new>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace kvo::sys {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long the fallback (no pidfd) sleeps between checks of the child.
constexpr int kPollSliceMs = 10;

std::string ErrnoText(int err) { return std::strerror(err); }

// Whether `file` can be run: 0, or the errno that exec would give. A file
// that cannot be seen at all (missing, or behind a folder we may not
// search) gives ENOENT.
int CheckExecutable(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return errno == ENOTDIR || errno == EACCES ? ENOENT : errno;
  if (S_ISDIR(st.st_mode)) return EACCES;
  if (!S_ISREG(st.st_mode)) return EACCES;
  if (::access(file.c_str(), X_OK) != 0) return errno;
  return 0;
}

// Switches that tests give one program (take a screenshot and end, a
// shorter splash, a shorter call limit): a program it starts must run as
// it would for a person, so they are not passed on.
constexpr const char* kTestSwitches[] = {"KVO_SCREENSHOT", "KVO_MENU_SHOTS", "KVO_SPLASH_MS",
                                         "KVOGATE_CALL_TIME_LIMIT_MS"};

bool NamedIn(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=';
}

// The parent's environment without the test switches, with the caller's
// own variables for this child; `storage` keeps the added entries.
std::vector<char*> ChildEnvironment(const ProcessOptions& options, std::vector<std::string>& storage) {
  for (const auto& [name, value] : options.environment) storage.push_back(name + "=" + value);
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const bool test = std::any_of(std::begin(kTestSwitches), std::end(kTestSwitches),
                                  [&](std::string_view name) { return NamedIn(entry, name); });
    const bool replaced = std::any_of(options.environment.begin(), options.environment.end(),
                                      [&](const auto& v) { return NamedIn(entry, v.first); });
    if (!test && !replaced) env.push_back(*e);
  }
  for (std::string& added : storage) env.push_back(added.data());
  env.push_back(nullptr);
  return env;
}

// Finds the file to run: a name without "/" is looked up in PATH (as execvp
// does: the first executable wins; a match that is not executable is
// remembered only for the message). Relative results are made absolute
// against the caller's folder, so a working folder does not change what
// runs.
fs::path FindProgram(const fs::path& program, std::string* error) {
  const std::string name = program.string();
  if (name.empty()) {
    *error = "no program given";
    return {};
  }
  auto absolute = [](const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
  };
  if (name.find('/') != std::string::npos) {
    int err = CheckExecutable(program);
    if (err == 0) return absolute(program);
    if (err == ENOENT) {
      *error = "program not found: " + name;
    } else {
      *error = "program cannot be run: " + name + " (" + ErrnoText(err) + ")";
    }
    return {};
  }
  std::string path;
  if (const char* env = std::getenv("PATH")) {
    path = env;
  } else {
    path = "/bin:/usr/bin";
  }
  fs::path denied;
  int deniedErr = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
    int err = CheckExecutable(candidate);
    if (err == 0) return absolute(candidate);
    if (err != ENOENT && denied.empty()) {
      denied = candidate;
      deniedErr = err;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (!denied.empty()) {
    *error = "program cannot be run: " + denied.string() + " (" + ErrnoText(deniedErr) + ")";
  } else {
    *error = "program not found: " + name;
  }
  return {};
}

// A descriptor that becomes readable when the child ends (Linux 5.3), or -1:
// then Wait polls in short sleeps. KVO_SYS_NO_PIDFD forces the fallback (to
// test it).
int PidfdOpen(pid_t pid) {
#if defined(SYS_pidfd_open) && !defined(KVO_SYS_NO_PIDFD)
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  return -1;
}

// Reads what the (non-blocking) pipe holds now; closes it and sets `fd` to
// -1 at end of file.
void ReadAvailable(int& fd, std::string& out) {
  if (fd < 0) return;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      try {
        out.append(buffer, static_cast<std::size_t>(n));
      } catch (...) {
        // Out of memory: drop the rest rather than fail the wait.
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    ::close(fd);  // end of file or an error
    fd = -1;
    return;
  }
}

void FillStatus(ProcessResult& result, int status) {
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
    result.signal = 0;
  } else if (WIFSIGNALED(status)) {
    result.exitCode = -1;
    result.signal = WTERMSIG(status);
  }
}

// Reaps `pid`, blocking. False when the child was reaped elsewhere (SIGCHLD
// ignored), so there is no status.
bool ReapBlocking(pid_t pid, int* status) {
  for (;;) {
    pid_t r = ::waitpid(pid, status, 0);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

struct SpawnResources {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actionsReady = false;
  bool attrReady = false;
  int pipeFds[2] = {-1, -1};
  ~SpawnResources() {
    if (actionsReady) posix_spawn_file_actions_destroy(&actions);
    if (attrReady) posix_spawnattr_destroy(&attr);
    for (int fd : pipeFds) {
      if (fd >= 0) ::close(fd);
    }
  }
};

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      outFd_(std::exchange(other.outFd_, -1)),
      error_(std::move(other.error_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) {
      Kill();
      int status = 0;
      ReapBlocking(pid_, &status);
    }
    if (outFd_ >= 0) ::close(outFd_);
    pid_ = std::exchange(other.pid_, -1);
    outFd_ = std::exchange(other.outFd_, -1);
    error_ = std::move(other.error_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    Kill();
    int status = 0;
    ReapBlocking(pid_, &status);
    pid_ = -1;
  }
  if (outFd_ >= 0) {
    ::close(outFd_);
    outFd_ = -1;
  }
}

ChildProcess ChildProcess::Start(const fs::path& program, const std::vector<std::string>& args,
                                 const ProcessOptions& options) {
  ChildProcess child;
  try {
    fs::path file = FindProgram(program, &child.error_);
    if (file.empty()) return child;

    if (!options.workingFolder.empty()) {
      std::error_code ec;
      if (!fs::is_directory(options.workingFolder, ec)) {
        child.error_ = "working folder not found: " + options.workingFolder.string();
        return child;
      }
    }

    // argv[0] is the name as given; the file run is the resolved one.
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(program.string());
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    SpawnResources res;
    auto failed = [&](const char* what, int err) {
      child.error_ = std::string(what) + ": " + ErrnoText(err);
      return std::move(child);
    };

    int rc = posix_spawn_file_actions_init(&res.actions);
    if (rc != 0) return failed("cannot start a process", rc);
    res.actionsReady = true;
    rc = posix_spawnattr_init(&res.attr);
    if (rc != 0) return failed("cannot start a process", rc);
    res.attrReady = true;

    // The child starts with no blocked signals and default dispositions
    // (the parent may ignore SIGPIPE, for example).
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&res.attr, &none);
    posix_spawnattr_setsigdefault(&res.attr, &all);
    posix_spawnattr_setflags(&res.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    rc = posix_spawn_file_actions_addopen(&res.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc != 0) return failed("cannot start a process", rc);

    if (options.captureOutput) {
      if (::pipe2(res.pipeFds, O_CLOEXEC) != 0) return failed("cannot create a pipe", errno);
      rc = posix_spawn_file_actions_adddup2(&res.actions, res.pipeFds[1], STDOUT_FILENO);
      if (rc == 0) rc = posix_spawn_file_actions_adddup2(&res.actions, res.pipeFds[1], STDERR_FILENO);
      if (rc != 0) return failed("cannot start a process", rc);
    } else if (!options.inheritStdout) {
      rc = posix_spawn_file_actions_addopen(&res.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      if (rc == 0) rc = posix_spawn_file_actions_adddup2(&res.actions, STDOUT_FILENO, STDERR_FILENO);
      if (rc != 0) return failed("cannot start a process", rc);
    }

    if (!options.workingFolder.empty()) {
      rc = posix_spawn_file_actions_addchdir_np(&res.actions, options.workingFolder.c_str());
      if (rc != 0) return failed("cannot start a process", rc);
    }

    pid_t pid = -1;
    std::vector<std::string> added;
    std::vector<char*> env = ChildEnvironment(options, added);
    rc = ::posix_spawn(&pid, file.c_str(), &res.actions, &res.attr, argv.data(), env.data());
    if (rc != 0) {
      // glibc reports the child's failed chdir or exec here.
      if (rc == ENOENT) {
        if (!options.workingFolder.empty() && !fs::is_directory(options.workingFolder)) {
          child.error_ = "working folder not found: " + options.workingFolder.string();
        } else {
          child.error_ = "program not found: " + program.string();
        }
      } else {
        child.error_ = "cannot start " + program.string() + ": " + ErrnoText(rc);
      }
      return child;
    }

    child.pid_ = pid;
    if (options.captureOutput) {
      ::close(res.pipeFds[1]);
      res.pipeFds[1] = -1;
      int flags = ::fcntl(res.pipeFds[0], F_GETFL);
      if (flags >= 0) ::fcntl(res.pipeFds[0], F_SETFL, flags | O_NONBLOCK);
      child.outFd_ = std::exchange(res.pipeFds[0], -1);
    }
    return child;
  } catch (const std::exception& e) {
    child.error_ = std::string("cannot start ") + program.string() + ": " + e.what();
    return child;
  }
}

bool ChildProcess::running() const {
  if (pid_ <= 0) return false;
  siginfo_t info{};
  for (;;) {
    int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0) return info.si_pid == 0;  // no state change yet: still running
    if (errno == EINTR) continue;
    return false;  // reaped elsewhere
  }
}

bool ChildProcess::WaitEnded(std::chrono::milliseconds timeout) const {
  if (!running()) return true;
  const int pidfd = PidfdOpen(pid_);
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(std::clamp<long long>(timeout.count(), 0, INT_MAX))) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
  } else {
    std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(kPollSliceMs)));
  }
  return !running();
}

void ChildProcess::Kill() {
  // A child that has exited but is not reaped keeps its pid, so this never
  // hits another process.
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

ProcessResult ChildProcess::Wait(std::optional<std::chrono::milliseconds> timeout) {
  ProcessResult result;
  if (pid_ <= 0) {
    result.error = error_.empty() ? std::string("no process was started") : error_;
    return result;
  }
  result.started = true;

  const auto deadline = timeout ? SteadyClock::now() + *timeout : SteadyClock::time_point::max();
  int pidfd = PidfdOpen(pid_);
  bool done = false;
  int status = 0;

  while (!done) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      FillStatus(result, status);
      done = true;
      break;
    }
    if (r < 0 && errno != EINTR) {
      // Reaped elsewhere (SIGCHLD ignored): the status is unknown.
      done = true;
      break;
    }

    int waitMs = -1;
    if (timeout) {
      // Rounded up, so the deadline is not taken for passed too early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      if (left <= 0) {
        ::kill(pid_, SIGKILL);
        result.timedOut = true;
        result.exitCode = -1;
        result.signal = SIGKILL;
        if (ReapBlocking(pid_, &status)) FillStatus(result, status);
        done = true;
        break;
      }
      waitMs = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    if (pidfd < 0) waitMs = waitMs < 0 ? kPollSliceMs : std::min(waitMs, kPollSliceMs);

    // A readable pidfd (the child ended) is picked up by waitpid above.
    pollfd fds[2];
    nfds_t count = 0;
    int outIndex = -1;
    if (pidfd >= 0) fds[count++] = pollfd{pidfd, POLLIN, 0};
    if (outFd_ >= 0) {
      outIndex = static_cast<int>(count);
      fds[count++] = pollfd{outFd_, POLLIN, 0};
    }
    int n = ::poll(count ? fds : nullptr, count, waitMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      // poll itself failed: fall back to sleeping a slice.
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
      continue;
    }
    if (outIndex >= 0 && fds[outIndex].revents != 0) {
      ReadAvailable(outFd_, result.output);
    }
  }

  // The child is gone; take what it wrote. Whatever a grandchild that kept
  // the pipe open writes later is not waited for.
  ReadAvailable(outFd_, result.output);
  if (outFd_ >= 0) {
    ::close(outFd_);
    outFd_ = -1;
  }
  if (pidfd >= 0) ::close(pidfd);
  pid_ = -1;
  return result;
}

bool StartDetached(const fs::path& program, const std::vector<std::string>& args, std::string* error,
                   const ProcessOptions& options, std::function<void(const ProcessResult&)> onExit) {
  ChildProcess child = ChildProcess::Start(program, args, options);
  if (child.pid() <= 0) {
    if (error) *error = child.error();
    return false;
  }
  try {
    auto shared = std::make_shared<ChildProcess>(std::move(child));
    try {
      // Wait reaps the child and leaves nothing for the destructor to kill.
      std::thread([shared, onExit] {
        const ProcessResult result = shared->Wait();
        if (onExit) onExit(result);
      }).detach();
    } catch (const std::system_error&) {
      // No thread: wait here rather than leave a zombie or kill the child.
      const ProcessResult result = shared->Wait();
      if (onExit) onExit(result);
    }
  } catch (const std::bad_alloc&) {
    // `child` still owns the process if make_shared failed.
    if (child.pid() > 0) child.Wait();
  }
  return true;
}

ProcessResult RunProcess(const fs::path& program, const std::vector<std::string>& args,
                         std::optional<std::chrono::milliseconds> timeout, const ProcessOptions& options) {
  ChildProcess child = ChildProcess::Start(program, args, options);
  if (child.pid() <= 0) {
    ProcessResult result;
    result.error = child.error();
    if (result.error.empty()) result.error = "cannot start " + program.string();
    return result;
  }
  return child.Wait(timeout);
}

}  // namespace kvo::sys
