/*
 * Starts a server program that goes on in the background and tells its caller when it is ready.
 * ServeInBackground forks: the foreground process stays behind reading a pipe, while the
 * background one returns with the write end, sets itself up and passes that descriptor to
 * ServerReady. On the client's side StartServer runs the program and waits for the foreground
 * process to exit, so exit code 0 means that the server reported ready, and the output is the text
 * it reported.
 */
#include "kvo/com/ServerStart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "kvo/sys/Process.h"

namespace kvo::com {

namespace {

constexpr char kReady = 'R';

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
}

}  // namespace

int ServeInBackground() {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe[0]);
    ::close(pipe[1]);
    return -1;
  }
  if (pid > 0) {
    // The foreground: what the server says goes to the client.
    ::close(pipe[1]);
    std::string said;
    char buffer[512];
    for (;;) {
      const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
      if (n > 0) {
        said.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    // End of file without the leading R means the server exited or closed the pipe before
    // ServerReady, so the client gets exit code 1 rather than an empty text.
    if (said.empty() || said[0] != kReady) ::_exit(1);
    said.erase(0, 1);
    said += '\n';
    WriteAll(STDOUT_FILENO, said);
    ::_exit(0);
  }
  ::close(pipe[0]);
  ::setsid();
  // Whatever the starting program left open is not the server's to keep;
  // the end of the pipe stays, as descriptor 3.
  if (pipe[1] != 3) {
    if (::dup3(pipe[1], 3, O_CLOEXEC) < 0) ::_exit(1);
    ::close(pipe[1]);
  }
  ::close_range(4, ~0U, 0);
  return 3;
}

void ServerReady(int& ready, std::string_view text) {
  if (ready < 0) return;
  std::string message(1, kReady);
  message.append(text);
  WriteAll(ready, message);
  ::close(ready);
  // With -1 a second call does nothing, so it cannot write to a descriptor number that has since
  // been reused.
  ready = -1;
}

ServerStart StartServer(const std::filesystem::path& program, const std::vector<std::string>& args,
                        std::chrono::milliseconds wait) {
  ServerStart start;
  kvo::sys::ProcessOptions options;
  options.captureOutput = true;
  auto child = kvo::sys::ChildProcess::Start(program, args, options);
  if (child.pid() <= 0) {
    start.error = child.error().empty() ? "cannot start " + program.string() : child.error();
    return start;
  }
  start.started = true;
  const auto result = child.Wait(wait);
  start.timedOut = result.timedOut;
  start.serving = !result.timedOut && result.exitCode == 0;
  if (start.serving) {
    start.text = result.output;
    while (!start.text.empty() && (start.text.back() == '\n' || start.text.back() == '\r')) start.text.pop_back();
  }
  return start;
}

}  // namespace kvo::com
