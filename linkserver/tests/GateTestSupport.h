#pragma once
// What the tests of the kvogate process share: the proxy library
// registered into the test's registry, fast settings for kvogate, a socket
// folder of the test's own, and finding the kvogate serving it.

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvo/emulator/ControllerEmulator.h"
#include "kvogate/SocketProtocol.h"
#include "kvo/linkserver/Settings.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/GateSetup.h"
#include "kvo/testing/Processes.h"
#include "kvo/testing/TempDir.h"

namespace kvo::linkserver::test {

using namespace std::chrono_literals;

inline bool RegisterProxyLibrary() {
  const auto r = kvo::sys::RunProcess(KVO_REGSVR_PATH, {"-s", KVOGATE_PROXY_PATH}, 60s);
  return r.started && r.exitCode == 0;
}

// Settings that keep a test's link quick to connect.
inline void WriteFastGateSettings() {
  const std::pair<const char*, std::uint32_t> values[] = {
      {"L2_RetransmissionTime", 300}, {"L2_NoActivityTime", 60000}, {"KVO_NoActivityTimeOffset", 0},
      {"TimeBetweenConnectAttempts", 200}, {"L4_NoResponseFromClientTimeout", 2000}};
  for (const auto& [name, value] : values) kvo::reg::SetDword(kvo::reg::Hive::LocalMachine, kSettingsKey, name, value);
}

// A controller emulator that speaks the transport protocol, for a port of
// a test's kvogate.
inline kvo::emulator::EmulatorOptions TransportEmulator() {
  kvo::emulator::EmulatorOptions o;
  o.transport = true;
  return o;
}

// What a test's kvogate needs: the port mapped to the emulator's line,
// quick settings, and the proxy library registered.
inline ::testing::AssertionResult PrepareGate(const kvo::emulator::ControllerEmulator& emu, long port) {
  if (!emu.ok()) return ::testing::AssertionFailure() << "no emulator";
  if (!kvo::reg::SetPortDevice(static_cast<int>(port), emu.SlavePath()))
    return ::testing::AssertionFailure() << "the port cannot be mapped";
  WriteFastGateSettings();
  if (!RegisterProxyLibrary()) return ::testing::AssertionFailure() << "the proxy library is not registered";
  return ::testing::AssertionSuccess();
}

// The socket folder of one test, named to every process it starts.
class SocketFolder {
 public:
  SocketFolder() : dir_("kvogate-test") { ::setenv(kvo::linkserver::protocol::kFolderVariable, dir_.path().c_str(), 1); }
  ~SocketFolder() { ::unsetenv(kvo::linkserver::protocol::kFolderVariable); }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  kvo::testing::TempDir dir_;
};

using kvo::testing::Ended;
using kvo::testing::ReadText;
using kvo::testing::WaitUntil;

// The kvogate processes that serve `folder`.
inline std::vector<pid_t> ServersOf(const std::filesystem::path& folder) {
  return kvo::testing::GateServers(KVOGATE_PATH, folder);
}

}  // namespace kvo::linkserver::test
