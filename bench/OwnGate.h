#pragma once
// main() of a benchmark that talks to kvogate: a registry and a socket
// folder of its own (the user's kvogate and settings stay untouched), the
// proxy library registered, and the folder removed once kvogate has ended
// by itself. The program defines KVO_REGSVR_PATH and KVOGATE_PROXY_PATH.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "kvo/registry/Registry.h"
#include "kvo/sys/Process.h"

namespace kvo::bench {

inline int RunWithOwnGate(int argc, char** argv, const char* name) {
  using namespace std::chrono_literals;
  namespace fs = std::filesystem;
  std::string dir = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (!::mkdtemp(dir.data())) return 1;
  ::setenv("HALMOR_REGISTRY_DIR", (fs::path(dir) / "registry").c_str(), 1);
  ::setenv("KVOGATE_SOCKET_DIR", (fs::path(dir) / "socket").c_str(), 1);
  kvo::reg::SetDword(kvo::reg::Hive::LocalMachine, "Software\\Halmor\\KVO Server", "L2_NoActivityTime", 60000);
  if (kvo::sys::RunProcess(KVO_REGSVR_PATH, {"-s", KVOGATE_PROXY_PATH}, 60s).exitCode != 0) {
    std::fprintf(stderr, "the proxy library could not be registered\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int i = 0; i < 300 && fs::exists(fs::path(dir) / "socket" / "kvogate.sock"); ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(1500ms);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

}  // namespace kvo::bench
