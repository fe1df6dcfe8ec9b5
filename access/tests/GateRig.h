#pragma once
// kvolink as the editor meets it: libkvolink.so created by class identifier
// from the test's registry, kvogate started through its proxy library as a
// process of its own, and the controller emulator (transport level on) on
// the far end of a pseudo-terminal. The fixture does not attach a
// responder to the emulator: each test chooses the controller it plays.

#include <stdlib.h>

#include <gtest/gtest.h>

#include "kvo/com/Types.h"
#include "kvo/emulator/ControllerApplication.h"
#include "kvo/emulator/ControllerEmulator.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/TempDir.h"

namespace kvo::access::test {

using namespace std::chrono_literals;

// The port the emulator's pseudo-terminal stands for.
inline constexpr LONG kPort = 5;

inline bool RegisterLibrary(const char* library) {
  const auto r = kvo::sys::RunProcess(KVO_REGSVR_PATH, {"-s", library}, 60s);
  return r.started && r.exitCode == 0;
}

inline kvo::emulator::EmulatorOptions TransportOptions() {
  kvo::emulator::EmulatorOptions o;
  o.transport = true;
  return o;
}

// kvogate's socket folder of the test's own, for the test's life.
class GateSockets {
 public:
  GateSockets() { ::setenv("KVOGATE_SOCKET_DIR", dir_.path().c_str(), 1); }
  ~GateSockets() { ::unsetenv("KVOGATE_SOCKET_DIR"); }
  GateSockets(const GateSockets&) = delete;
  GateSockets& operator=(const GateSockets&) = delete;

 private:
  kvo::testing::TempDir dir_{"kvolink-gate"};
};

// The port points at the emulator, kvogate brings the link up quickly,
// kvogate's proxy is registered.
inline bool PrepareGate(LONG port, const kvo::emulator::ControllerEmulator& emu) {
  if (!emu.ok() || !kvo::reg::SetPortDevice(port, emu.SlavePath())) return false;
  const std::pair<const char*, std::uint32_t> fast[] = {
      {"L2_RetransmissionTime", 300}, {"L2_NoActivityTime", 60000}, {"KVO_NoActivityTimeOffset", 0},
      {"TimeBetweenConnectAttempts", 200}, {"L4_NoResponseFromClientTimeout", 2000}};
  for (const auto& [name, value] : fast) {
    kvo::reg::SetDword(kvo::reg::Hive::LocalMachine, "Software\\Halmor\\KVO Server", name, value);
  }
  return RegisterLibrary(KVOGATE_PROXY_PATH);
}

class GateRig : public ::testing::Test {
 protected:
  GateRig() : emu(TransportOptions()) {}

  // The gate prepared on kPort, and kvolink registered.
  void SetUpGate() {
    ASSERT_TRUE(PrepareGate(kPort, emu));
    ASSERT_TRUE(RegisterLibrary(KVOLINK_PATH));
  }

  GateSockets sockets;
  // Made before the emulator, so the emulator's thread has ended before it goes.
  kvo::emulator::ControllerApplication app;
  kvo::emulator::ControllerEmulator emu;
};

}  // namespace kvo::access::test
