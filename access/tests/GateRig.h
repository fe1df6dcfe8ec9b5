#pragma once
// kvolink as the editor meets it: libkvolink.so created by class identifier
// from the test's registry, kvogate started through its proxy library as a
// process of its own, and the controller emulator (transport level on) on
// the far end of a pseudo-terminal. The fixture does not attach a
// responder to the emulator: each test chooses the controller it plays.

#include <gtest/gtest.h>

#include "kvo/com/Types.h"
#include "kvo/emulator/ControllerApplication.h"
#include "kvo/emulator/ControllerEmulator.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/GateSetup.h"
#include "kvo/testing/TempDir.h"

namespace kvo::access::test {

using namespace std::chrono_literals;

// The port the emulator's pseudo-terminal stands for.
inline constexpr LONG kPort = 5;

inline bool RegisterLibrary(const char* library) { return kvo::testing::RegisterLibrary(KVO_REGSVR_PATH, library); }

inline kvo::emulator::EmulatorOptions TransportOptions() {
  kvo::emulator::EmulatorOptions o;
  o.transport = true;
  return o;
}

using kvo::testing::GateSockets;

inline bool PrepareGate(LONG port, const kvo::emulator::ControllerEmulator& emu) {
  return kvo::testing::PrepareGate(port, emu, KVO_REGSVR_PATH, KVOGATE_PROXY_PATH);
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
