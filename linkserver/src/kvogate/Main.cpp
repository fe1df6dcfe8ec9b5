// kvogate: the link server that client programs share.

#include <unistd.h>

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
  // Started by a client: the server goes on in the background and the
  // starter's process ends, so it outlives whoever started it.
  if (kvo::kvogate::StartedByCom(line) && kvo::kvogate::FindSwitch(line) == kvo::kvogate::Switch::None) {
    const pid_t pid = ::fork();
    if (pid < 0) return 1;  // no server in the background: the starter learns at once
    if (pid > 0) ::_exit(0);
    ::setsid();
    // Whatever the starting program left open is not the server's to keep.
    ::close_range(3, ~0U, 0);
  }
  std::error_code ec;
  const auto program = std::filesystem::canonical("/proc/self/exe", ec);
  return kvo::kvogate::Main(program, line, argc, argv);
}
