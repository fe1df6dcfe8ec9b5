#pragma once
// A registry and a kvogate socket folder of a benchmark program's own, so
// the user's kvogate and settings stay untouched. kvogate ends by itself
// once nobody holds it; the folder goes after. Needs KVO_REGSVR_PATH.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kvo/registry/Registry.h"
#include "kvo/sys/Process.h"

class PrivateGate {
 public:
  // Registers `libraries` (regsvr -s) in the private registry.
  PrivateGate(const char* name, std::initializer_list<const char*> libraries)
      : PrivateGate(name, std::vector<const char*>(libraries)) {}
  PrivateGate(const char* name, const std::vector<const char*>& libraries) {
    namespace fs = std::filesystem;
    dir_ = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!::mkdtemp(dir_.data())) {
      dir_.clear();
      return;
    }
    ::setenv("HALMOR_REGISTRY_DIR", (fs::path(dir_) / "registry").c_str(), 1);
    ::setenv("KVOGATE_SOCKET_DIR", (fs::path(dir_) / "socket").c_str(), 1);
    kvo::reg::SetDword(kvo::reg::Hive::LocalMachine, "Software\\Halmor\\KVO Server", "L2_NoActivityTime", 60000);
    for (const char* library : libraries) {
      if (kvo::sys::RunProcess(KVO_REGSVR_PATH, {"-s", library}, std::chrono::seconds(60)).exitCode != 0) {
        std::fprintf(stderr, "%s could not be registered\n", library);
        return;
      }
    }
    ok_ = true;
  }
  ~PrivateGate() {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    if (dir_.empty()) return;
    for (int i = 0; i < 300 && fs::exists(fs::path(dir_) / "socket" / "kvogate.sock"); ++i) {
      std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(1500ms);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  PrivateGate(const PrivateGate&) = delete;
  PrivateGate& operator=(const PrivateGate&) = delete;

  bool ok() const { return ok_; }

 private:
  std::string dir_;
  bool ok_ = false;
};

// main() of a benchmark that needs nothing but a private gate with
// `libraries` registered.
inline int RunWithPrivateGate(int argc, char** argv, const char* name, std::initializer_list<const char*> libraries) {
  PrivateGate gate(name, libraries);
  if (!gate.ok()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
