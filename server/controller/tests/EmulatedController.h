#pragma once
// A controller running its Windows program on the far end of a
// pseudo-terminal, reached through kvogate as the editor reaches it: the
// emulator with its application messages and project transfers, the port mapped to it, kvogate
// serving a socket folder of the test's own with settings that bring the
// link up quickly, and kvolink and kvogate's proxy registered.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvo/com/Types.h"
#include "kvo/emulator/ControllerApplication.h"
#include "kvo/emulator/ControllerEmulator.h"
#include "kvo/emulator/ControllerTransfers.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/TempDir.h"

namespace kvo::ctrltest {

// Registers libraries with the registration tool; false when it failed.
inline bool RegisterLibraries(const std::vector<std::string>& libraries) {
  std::vector<std::string> args = {"-s"};
  args.insert(args.end(), libraries.begin(), libraries.end());
  const auto r = kvo::sys::RunProcess(KVO_REGSVR_PATH, args, std::chrono::seconds(60));
  return r.started && r.exitCode == 0;
}

class EmulatedController {
 public:
  EmulatedController() : emu(Options()) { ::setenv("KVOGATE_SOCKET_DIR", sockets.path().c_str(), 1); }
  ~EmulatedController() { ::unsetenv("KVOGATE_SOCKET_DIR"); }

  // Ready on serial port `port`.
  ::testing::AssertionResult Prepare(LONG port) {
    if (!emu.ok()) return ::testing::AssertionFailure() << "no pseudo-terminal";
    app.Attach(emu);
    transfers.Attach(emu);
    if (!kvo::reg::SetPortDevice(port, emu.SlavePath())) return ::testing::AssertionFailure() << "port not mapped";
    const std::pair<const char*, std::uint32_t> fast[] = {
        {"L2_RetransmissionTime", 300}, {"L2_NoActivityTime", 60000}, {"KVO_NoActivityTimeOffset", 0},
        {"TimeBetweenConnectAttempts", 200}, {"L4_NoResponseFromClientTimeout", 2000}};
    for (const auto& [name, value] : fast)
      kvo::reg::SetDword(kvo::reg::Hive::LocalMachine, "Software\\Halmor\\KVO Server", name, value);
    if (!RegisterLibraries({KVOGATE_PROXY_PATH, KVOLINK_PATH}))
      return ::testing::AssertionFailure() << "kvogate's proxy or kvolink not registered";
    return ::testing::AssertionSuccess();
  }

  kvo::testing::TempDir sockets{"comsetup-gate"};
  // Made before the emulator, so the emulator's thread has ended before it goes.
  kvo::emulator::ControllerApplication app;
  kvo::emulator::ControllerTransfers transfers{app};
  kvo::emulator::ControllerEmulator emu;

 private:
  static kvo::emulator::EmulatorOptions Options() {
    kvo::emulator::EmulatorOptions o;
    o.transport = true;
    o.controllerType = 3;  // the Windows program
    return o;
  }
};

}  // namespace kvo::ctrltest
