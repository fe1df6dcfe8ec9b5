#pragma once
// kvogate for a test of kvolink's classes: libraries registered by the
// registration tool, kvogate serving a socket folder of the test's own, the
// emulator speaking the transport level, and the link settings that bring
// the link up quickly.

#include <stdlib.h>

#include <chrono>

#include "kvo/com/Types.h"
#include "kvo/emulator/ControllerEmulator.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/TempDir.h"

namespace kvo::access::test {

inline bool Register(const char* library) {
  const auto r = kvo::sys::RunProcess(KVO_REGSVR_PATH, {"-s", library}, std::chrono::seconds(60));
  return r.started && r.exitCode == 0;
}

inline kvo::emulator::EmulatorOptions TransportOptions() {
  kvo::emulator::EmulatorOptions o;
  o.transport = true;
  return o;
}

// kvogate's socket folder for the test's life.
class GateSockets {
 public:
  GateSockets() { ::setenv("KVOGATE_SOCKET_DIR", dir_.path().c_str(), 1); }
  ~GateSockets() { ::unsetenv("KVOGATE_SOCKET_DIR"); }
  GateSockets(const GateSockets&) = delete;
  GateSockets& operator=(const GateSockets&) = delete;

 private:
  kvo::testing::TempDir dir_{"kvolink-gate"};
};

// The port on the emulator's device, the quick link settings and the proxy
// library registered.
inline bool PrepareGate(LONG port, const kvo::emulator::ControllerEmulator& emu) {
  if (!emu.ok() || !kvo::reg::SetPortDevice(port, emu.SlavePath())) return false;
  const std::pair<const char*, std::uint32_t> fast[] = {
      {"L2_RetransmissionTime", 300}, {"L2_NoActivityTime", 60000}, {"KVO_NoActivityTimeOffset", 0},
      {"TimeBetweenConnectAttempts", 200}, {"L4_NoResponseFromClientTimeout", 2000}};
  for (const auto& [name, value] : fast) {
    kvo::reg::SetDword(kvo::reg::Hive::LocalMachine, "Software\\Halmor\\KVO Server", name, value);
  }
  return Register(KVOGATE_PROXY_PATH);
}

}  // namespace kvo::access::test
