// The loader's connection against kvogate as a process of its own and the
// controller emulator's boot code on a pseudo-terminal.

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "EmulatedBootController.h"
#include "kvo/fwloader/BootConnection.h"
#include "kvo/testing/GateSetup.h"

namespace kvo::fwloader {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr LONG kPort = 6;

class QuietHost : public BootHost {
 public:
  void Message(const std::string& text, const std::string& caption) override { boxes.push_back(text); }
  void PostMessageBox(const std::string& text, const std::string&) override {
    std::lock_guard lock(mutex);
    boxes.push_back(text);
  }
  void Log(const std::string& line) override { log.push_back(line); }
  void Pump() override {}
  void SetProgressRange(Bar, int) override {}
  void SetProgress(Bar, int) override {}

  std::mutex mutex;
  std::vector<std::string> boxes, log;
};

// The kvogate serving this test's socket folder: the process that holds
// its server lock (a flock, listed with its holder in /proc/locks); 0 when
// none.
pid_t GateProcess() {
  const char* folder = std::getenv("KVOGATE_SOCKET_DIR");
  struct stat st {};
  if (!folder || ::stat((std::string(folder) + "/server.lock").c_str(), &st) != 0) return 0;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream in(line);
    std::string number, kind, mode, access, device;
    long pid = 0;
    in >> number >> kind;
    if (kind == "->") in >> kind;  // a waiter's line
    in >> mode >> access >> pid >> device;
    const auto colon = device.rfind(':');
    if (kind == "FLOCK" && colon != std::string::npos &&
        std::stoull(device.substr(colon + 1)) == static_cast<unsigned long long>(st.st_ino)) {
      return static_cast<pid_t>(pid);
    }
  }
  return 0;
}

class BootGateTest : public ::testing::Test, protected test::EmulatedBootController {
 protected:
  bool WaitForState(int state) {
    for (int i = 0; i < 300; ++i) {
      if (connection.State() == state) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  void ExpectResetReachedController() {
    const auto resets = [this] {
      std::size_t n = 0;
      for (const auto& f : emu.Received()) n += f.command() == 0x03 && f.checksumOk;
      return n;
    };
    EXPECT_TRUE(emu.WaitUntil([&] { return resets() > 0; }, 10s)) << "no reset frame reached the controller";
    EXPECT_EQ(resets(), 1u);
    EXPECT_TRUE(emu.WaitUntil([&] { return !emu.BootCodeMode(); }, 10s)) << "the controller stayed in its boot code";
  }

  kvo::testing::GateSockets sockets;
  QuietHost host;
  CBootConnection connection{host};
};

TEST_F(BootGateTest, BackupAndUpdateThroughKvogate) {
  ASSERT_TRUE(kvo::testing::PrepareGate(kPort, emu, KVO_REGSVR_PATH, KVOGATE_PROXY_PATH));
  const std::string oldHeader = "[Product]\r\nName=KVO\r\nVersion=2.01\r\n";
  const std::vector<Bytes> oldRecords = {{0x10, 0x20}, {0x30}, Bytes(99, 0x5A)};
  bootCode.SetFirmware(oldHeader, oldRecords);
  std::array<std::uint8_t, 256> pd{};
  pd[3] = '2';
  bootCode.SetProductionData(pd);

  ASSERT_EQ(connection.ConnectPort(kPort), S_OK);
  ASSERT_TRUE(WaitForState(COM_KVO_ONLINE_NORMAL_MODE));
  ASSERT_EQ(connection.ConnectBootCodeMode(), S_OK);
  ASSERT_TRUE(WaitForState(COM_KVO_BOOTCODE_MODE));
  EXPECT_TRUE(emu.BootCodeMode());

  ASSERT_TRUE(connection.UploadFirmareHeader());
  EXPECT_EQ(connection.HeaderText(), oldHeader);
  ASSERT_TRUE(connection.UploadProductionData());
  EXPECT_EQ(connection.ProductionData()[3], '2');
  ASSERT_TRUE(connection.UploadFirmare());
  EXPECT_EQ(connection.ReadBuffers([](const FirmwareBuffers& b) { return b.uploadStore; }), oldRecords);

  // The new firmware, with a block the boot code refuses once.
  const std::vector<Bytes> newRecords = {{1}, {2, 3}, {4, 5, 6}, {7}};
  bootCode.RefuseBlockOnce(2, 5);
  connection.EditBuffers([&](FirmwareBuffers& b) {
    b.downloadStore = newRecords;
    b.header.fill(0);
    const std::string h = "[Product]\r\nVersion=2.02\r\n";
    std::copy(h.begin(), h.end(), b.header.begin());
  });
  // Block 2 is refused, cancelled and sent again: the boot code gets it.
  ASSERT_TRUE(connection.DownloadFirmare());
  const auto codes = bootCode.Codes();
  EXPECT_EQ(std::vector<int>(codes.end() - 8, codes.end()), (std::vector<int>{16, 17, 17, 18, 17, 17, 17, 19}));
  ASSERT_TRUE(connection.DownloadFirmareHeader());
  EXPECT_EQ(bootCode.Records(), newRecords);
  EXPECT_EQ(bootCode.Header(), "[Product]\r\nVersion=2.02\r\n");
  EXPECT_TRUE(host.boxes.empty());

  connection.KillComObject();
  EXPECT_EQ(connection.State(), COM_NONE);
  EXPECT_EQ(host.log.at(host.log.size() - 3), "KillComObject() Management_Request RESET CONTROLLER:  KVO RESET SUCCESS");
  ExpectResetReachedController();
}

// The loader is the port's only client and leaves right after asking for
// the reset: kvogate closes the port as it goes, but only once the reset
// frame is on the line, so the controller leaves its boot code.
TEST_F(BootGateTest, ResetReachesTheControllerWhenTheLoaderLeavesAtOnce) {
  ASSERT_TRUE(kvo::testing::PrepareGate(kPort, emu, KVO_REGSVR_PATH, KVOGATE_PROXY_PATH));
  ASSERT_EQ(connection.ConnectPort(kPort), S_OK);
  ASSERT_TRUE(WaitForState(COM_KVO_ONLINE_NORMAL_MODE));
  ASSERT_EQ(connection.ConnectBootCodeMode(), S_OK);
  ASSERT_TRUE(WaitForState(COM_KVO_BOOTCODE_MODE));
  ASSERT_TRUE(emu.BootCodeMode());

  connection.KillComObject();
  EXPECT_EQ(connection.State(), COM_NONE);
  ExpectResetReachedController();
}

// kvogate ends under the loader: the next exchange fails and the link
// counts as down; choosing the port again starts a new kvogate, registers
// with it and reaches the controller's boot code again.
TEST_F(BootGateTest, KvogateGoneIsStartedAgainByTheNextConnect) {
  ASSERT_TRUE(kvo::testing::PrepareGate(kPort, emu, KVO_REGSVR_PATH, KVOGATE_PROXY_PATH));
  // The controller gives up a link that went quiet after this long: the
  // new kvogate gets through once the old link has timed out.
  kvo::reg::SetDword(kvo::reg::Hive::LocalMachine, "Software\\Halmor\\KVO Server", "L2_NoActivityTime", 4000);
  ASSERT_EQ(connection.ConnectPort(kPort), S_OK);
  ASSERT_TRUE(WaitForState(COM_KVO_ONLINE_NORMAL_MODE));
  ASSERT_EQ(connection.ConnectBootCodeMode(), S_OK);
  ASSERT_TRUE(WaitForState(COM_KVO_BOOTCODE_MODE));
  bootCode.SetFirmware("[Product]\r\nVersion=2.01\r\n", {{1}});

  const pid_t gate = GateProcess();
  ASSERT_GT(gate, 0) << "kvogate's process not found";
  ASSERT_EQ(::kill(gate, SIGKILL), 0);
  for (int i = 0; i < 300 && ::kill(gate, 0) == 0; ++i) std::this_thread::sleep_for(100ms);

  // kvogate's proxy reports the lost link on its own: the state drops
  // without the loader asking anything.
  EXPECT_TRUE(WaitForState(COM_CONNECTED));
  EXPECT_FALSE(connection.UploadFirmareHeader());
  EXPECT_LT(connection.State(), COM_KVO_ONLINE_NORMAL_MODE);

  // As the port form does: a new kvogate serves the loader, which is
  // registered with it again.
  ASSERT_EQ(connection.ReconnectPort(kPort), S_OK);
  EXPECT_TRUE(host.boxes.empty());
  const pid_t again = GateProcess();
  EXPECT_GT(again, 0);
  EXPECT_NE(again, gate);
  EXPECT_FALSE(connection.GateLost());
  EXPECT_GE(connection.State(), COM_CONNECTED);
  // Switched to the boot code again, as the port form does, the controller
  // answers through the new kvogate.
  connection.ConnectBootCodeMode();
  ASSERT_TRUE(WaitForState(COM_KVO_BOOTCODE_MODE));
  ASSERT_TRUE(connection.UploadFirmareHeader());
  EXPECT_EQ(connection.HeaderText(), "[Product]\r\nVersion=2.01\r\n");
  connection.KillComObject();
}

}  // namespace
}  // namespace kvo::fwloader
