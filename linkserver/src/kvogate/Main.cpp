// kvogate: the link server that client programs share.

#include <filesystem>
#include <string>
#include <system_error>

#include "kvo/com/ServerStart.h"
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
    ready = kvo::com::ServeInBackground();
    if (ready < 0) return 1;
  }
  std::error_code ec;
  const auto program = std::filesystem::canonical("/proc/self/exe", ec);
  return kvo::linkserver::Main(program, line, argc, argv, ready);
}
