#pragma once
// kvogate for tests that run it as a process of its own: a socket folder
// of the test's own, the port pointed at the controller emulator, quick
// link timings, and kvogate's proxy library registered. Header only: the
// test links the registry, the process helpers and the emulator.

#include <stdlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kvo/emulator/ControllerEmulator.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/Processes.h"
#include "kvo/testing/TempDir.h"

namespace kvo::testing {

// Registers a library with the registration tool; false when it failed.
inline bool RegisterLibrary(const char* regsvr, const char* library) {
  const auto r = kvo::sys::RunProcess(regsvr, {"-s", library}, std::chrono::seconds(60));
  return r.started && r.exitCode == 0;
}

inline std::string ReadText(const std::filesystem::path& file) { return ReadWhole(file); }

// The running processes of `program` that serve the socket folder
// `folder` (found by the folder in their environment).
inline std::vector<pid_t> GateServers(const std::filesystem::path& program, const std::filesystem::path& folder) {
  return ProcessesWith(program, "KVOGATE_SOCKET_DIR", folder.string());
}

// kvogate's socket folder of the test's own, for the test's life.
class GateSockets {
 public:
  GateSockets() { ::setenv("KVOGATE_SOCKET_DIR", dir_.path().c_str(), 1); }
  ~GateSockets() { ::unsetenv("KVOGATE_SOCKET_DIR"); }
  GateSockets(const GateSockets&) = delete;
  GateSockets& operator=(const GateSockets&) = delete;
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_{"kvo-gate"};
};

// The port points at the emulator, kvogate brings the link up quickly,
// kvogate's proxy is registered.
inline bool PrepareGate(int port, const kvo::emulator::ControllerEmulator& emu, const char* regsvr,
                        const char* proxy) {
  if (!emu.ok() || !kvo::reg::SetPortDevice(port, emu.SlavePath())) return false;
  const std::pair<const char*, std::uint32_t> fast[] = {
      {"L2_RetransmissionTime", 300}, {"L2_NoActivityTime", 60000}, {"KVO_NoActivityTimeOffset", 0},
      {"TimeBetweenConnectAttempts", 200}, {"L4_NoResponseFromClientTimeout", 2000}};
  for (const auto& [name, value] : fast) {
    kvo::reg::SetDword(kvo::reg::Hive::LocalMachine, "Software\\Halmor\\KVO Server", name, value);
  }
  return RegisterLibrary(regsvr, proxy);
}

}  // namespace kvo::testing
