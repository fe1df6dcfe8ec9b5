// kvogate: the link server that client programs share.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "kvogate/Gate.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  // Started by a client: the server goes on in the background, so it
  // outlives whoever started it. The starting process stays until the
  // server serves (exit code 0) or has ended without serving (1), so the
  // client learns at once when there will be no server.
  int ready = -1;
  if (kvo::linkserver::StartedByCom(line) && kvo::linkserver::FindSwitch(line) == kvo::linkserver::Switch::None) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid > 0) {
      ::close(pipe[1]);
      char c = 0;
      ssize_t n;
      while ((n = ::read(pipe[0], &c, 1)) < 0 && errno == EINTR) {
      }
      ::_exit(n == 1 ? 0 : 1);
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
    ready = 3;
  }
  std::error_code ec;
  const auto program = std::filesystem::canonical("/proc/self/exe", ec);
  return kvo::linkserver::Main(program, line, argc, argv, ready);
}
