// kvoflash as a person uses it: the program in an X session of the test's
// own (Xvfb, a window manager), kvogate started by it, the controller
// emulator's boot code on a pseudo-terminal; the steps clicked and the
// file dialogs answered with real input (xdotool), a screenshot of each
// state a person would check. Then the controller goes silent during an
// update: the loader says the update did not complete.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "EmulatedBootController.h"
#include "FirmwareFixtures.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/GateSetup.h"
#include "kvo/testing/TempDir.h"
#include "kvo/testing/XSession.h"

namespace kvo::fwloader {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvo::testing::XSession;
using Bytes = std::vector<std::uint8_t>;

constexpr int kPort = 3;
constexpr const char* kMain = "^Zelvan Firmware Loader 1.1";
constexpr const char* kOpenDialog = "^Zelvan firmware-bestand kiezen$";
constexpr const char* kSaveDialog = "^Back-up Zelvan Firmware$";
constexpr const char* kSuccessBox = "^Succesbericht$";
constexpr const char* kErrorBox = "^Foutmelding$";
// The tops of the step buttons in the form, which counts from below the
// menu bar; the buttons are 58 high, so a click in their middle has room
// for the menu bar's height in this desktop's font.
constexpr int kStepTops[] = {57, 140, 223, 306};
constexpr int kMenuBar = 22;

std::string Find(const char* name, std::chrono::milliseconds timeout = 30s) {
  std::vector<std::string> found;
  XSession::WaitUntil([&] { return !(found = XSession::Windows({"--name", name})).empty(); }, timeout);
  return found.empty() ? std::string() : found[0];
}

bool Gone(const char* name, std::chrono::milliseconds timeout = 30s) {
  return XSession::WaitUntil([&] { return XSession::Windows({"--name", name}).empty(); }, timeout);
}

void Shot(const char* name) { EXPECT_TRUE(XSession::Screenshot(fs::path(KVO_FWLOADER_SHOT_DIR) / name)); }

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes Parse(const std::string& line) { return test::RecordBytes(line); }

class FlashDesktop : public ::testing::Test, protected test::EmulatedBootController {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.ok()) << "Xvfb and openbox are needed (scripts/setup installs them)";
    ASSERT_TRUE(kvo::testing::PrepareGate(kPort, emu, KVO_REGSVR_PATH, KVOGATE_PROXY_PATH));
    fs::create_directories(prog / "Firmware Files");
    fs::copy_file(KVOFLASH_PATH, prog / "kvoflash");
    fs::copy_file(fs::path(KVO_FWLOADER_RESOURCES) / "toolbar.png", prog / "kvoflash.png");
    // The loader has run here before, on the port of the emulator.
    const char* key = "Software\\Halmor KVOFirmware\\Settings";
    kvo::reg::SetString(kvo::reg::Hive::CurrentUser, key, "HelpFile", prog.path().string() + "/");
    kvo::reg::SetDword(kvo::reg::Hive::CurrentUser, key, "Comport", kPort);
    ::unsetenv("KVO_PROGRAM_FOLDER");
  }

  void TearDown() override {
    if (loader.running()) {
      loader.Kill();
      loader.Wait();
    }
  }

  // Starts the loader: its main window, once the controller is in its
  // boot code and the window has seen it.
  std::string StartLoader() {
    kvo::sys::ProcessOptions shown;
    shown.inheritStdout = true;
    shown.workingFolder = prog.path();
    loader = kvo::sys::ChildProcess::Start(prog / "kvoflash", {}, shown);
    if (!loader.running()) {
      ADD_FAILURE() << loader.error();
      return {};
    }
    const std::string main = Find(kMain, 60s);
    if (main.empty()) ADD_FAILURE() << "the loader's window did not show";
    if (!emu.WaitUntil([&] { return emu.BootCodeMode(); }, 60s)) ADD_FAILURE() << "the controller stayed in its application";
    std::this_thread::sleep_for(2500ms);
    return main;
  }

  void ClickStep(const std::string& main, int step) {
    const int x = 87 + 169 / 2;
    const int y = kMenuBar + kStepTops[step - 1] + 58 / 2;
    ASSERT_TRUE(XSession::Activate(main));
    ASSERT_TRUE(XSession::Tool("xdotool", {"mousemove", "--window", main, std::to_string(x), std::to_string(y),
                                           "click", "1"}));
  }

  // Types a path into the file dialog of that name and takes it.
  void AnswerFileDialog(const char* name, const fs::path& file) {
    const std::string dialog = Find(name);
    ASSERT_FALSE(dialog.empty()) << name << " did not open";
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(XSession::Activate(dialog));
    ASSERT_TRUE(XSession::Tool("xdotool", {"type", "--delay", "20", file.string()}));
    ASSERT_TRUE(XSession::Tool("xdotool", {"key", "--delay", "100", "Return"}));
    ASSERT_TRUE(Gone(name)) << name << " stayed open";
  }

  // Waits for a message box, takes its picture and confirms it.
  void Confirm(const char* name, const char* shot, std::chrono::milliseconds timeout = 60s) {
    const std::string box = Find(name, timeout);
    ASSERT_FALSE(box.empty()) << name << " did not show";
    std::this_thread::sleep_for(500ms);
    Shot(shot);
    ASSERT_TRUE(XSession::Activate(box));
    ASSERT_TRUE(XSession::Tool("xdotool", {"key", "--delay", "100", "Return"}));
    ASSERT_TRUE(Gone(name)) << name << " stayed open";
  }

  std::size_t Sent(int code) {
    const auto codes = bootCode.Codes();
    return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
  }

  XSession session;
  kvo::testing::GateSockets sockets;
  kvo::testing::TempDir prog{"kvoflash-desktop"};
  kvo::sys::ChildProcess loader;
};

TEST_F(FlashDesktop, ThePersonTakesTheFourStepsAndSeesAnUpdateThatDidNotComplete) {
  // The controller's firmware, and a new one of many records, so an update
  // lasts long enough to go silent in.
  const std::vector<std::string> oldRecords = {":0A1B", ":FF00"};
  bootCode.SetFirmware(test::HeaderText(oldRecords, "2.07"), {Parse(oldRecords[0]), Parse(oldRecords[1])});
  std::vector<std::string> newRecords;
  for (int i = 0; i < 400; ++i) newRecords.push_back(":" + std::string(60, "0123456789ABCDEF"[i % 16]));
  const fs::path newFile = prog / "Firmware Files" / "new.KVF";
  std::ofstream(newFile, std::ios::binary) << test::FirmwareText(newRecords, "2.14");
  const fs::path backup = prog / "Firmware Files" / "backup.KVF";

  const std::string main = StartLoader();
  ASSERT_FALSE(main.empty());
  Shot("desktop-0-started.png");

  // Step 1: the controller's firmware.
  ClickStep(main, 1);
  ASSERT_TRUE(XSession::WaitUntil([&] { return Sent(26) >= 1; }, 30s));
  std::this_thread::sleep_for(1000ms);
  Shot("desktop-1-shown.png");

  // Step 2: the new file.
  ClickStep(main, 2);
  ASSERT_NO_FATAL_FAILURE(AnswerFileDialog(kOpenDialog, newFile));
  std::this_thread::sleep_for(500ms);
  Shot("desktop-2-chosen.png");

  // Step 3: a backup of the controller's firmware.
  ClickStep(main, 3);
  ASSERT_NO_FATAL_FAILURE(AnswerFileDialog(kSaveDialog, backup));
  ASSERT_NO_FATAL_FAILURE(Confirm(kSuccessBox, "desktop-3-backed-up.png"));
  EXPECT_EQ(Read(backup), test::FirmwareText(oldRecords, "2.07"));

  // Step 4: the update.
  ClickStep(main, 4);
  ASSERT_NO_FATAL_FAILURE(Confirm(kSuccessBox, "desktop-4-updated.png", 120s));
  ASSERT_EQ(bootCode.Records().size(), newRecords.size());
  EXPECT_EQ(bootCode.Records().back(), Parse(newRecords.back()));
  EXPECT_EQ(bootCode.Header(), test::HeaderText(newRecords, "2.14"));

  // Step 4 again, and the controller goes silent a hundred records in.
  const std::size_t blocks = Sent(17);
  std::atomic<bool> silenced{false};
  std::thread silencer([&] {
    if (XSession::WaitUntil([&] { return Sent(17) >= blocks + 100; }, 120s)) {
      emu.SetSilent(true);
      silenced = true;
    }
  });
  ClickStep(main, 4);
  silencer.join();
  ASSERT_TRUE(silenced) << "the update did not get going";
  ASSERT_NO_FATAL_FAILURE(Confirm(kErrorBox, "desktop-5-did-not-complete.png", 90s));
  std::this_thread::sleep_for(1500ms);
  Shot("desktop-6-status-after.png");
  EXPECT_TRUE(loader.running());
  EXPECT_LT(Sent(17), blocks + newRecords.size());
  emu.SetSilent(false);
}

}  // namespace
}  // namespace kvo::fwloader
