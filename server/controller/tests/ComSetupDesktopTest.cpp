// The controller set-up as a person uses it: Domaro in an X session of the
// test's own (Xvfb, a window manager), with the communication set-up
// command in its command lists, kvogate started by it, and the controller
// emulator on a pseudo-terminal; real key presses (xdotool) and a
// screenshot of each state a person would check. Closing a dialog never
// ends the editor.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DesktopKeys.h"
#include "EmulatedController.h"
#include "kvo/com/Guid.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/registry/Registry.h"
#include "kvo/server/Module.h"
#include "kvo/testing/XSession.h"

namespace kvo::ctrltest {
namespace {

using namespace std::chrono_literals;
using kvo::testing::XSession;
using desktop::Find;
using desktop::Gone;
using desktop::Keys;
using desktop::Type;

constexpr LONG kPort = 5;
const std::filesystem::path kShots = KVO_SHOT_DIR;

// Window names as xdotool searches them (regular expressions).
constexpr const char* kSetupWindow = " af KVO Controller$";
constexpr const char* kClockWindow = " af KVO Controller ur$";
constexpr const char* kCalibrationWindow = "^Kalibrering af KVO Controller ur$";
constexpr const char* kErrorLogWindow = "^Fejl Log$";

class ComSetupDesktop : public ::testing::Test, protected EmulatedController {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.ok()) << "Xvfb and openbox are needed (scripts/setup installs them)";
    ASSERT_TRUE(Prepare(kPort));
    ASSERT_TRUE(RegisterLibraries({KVO_SERVER_PATH, KVO_KVOCORE_PATH, KVO_KVOPRINT_PATH}));
    kvo::server::AppProfile().WriteProfileInt("COMSETUP", "COMPORT", kPort);

    // A program folder of the test's own: the editor and a command list
    // with the set-up command under "&Centrale", on F9.
    desktop::StageEditor(prog.path(), KVO_DOMARO_PATH, "F9", 120);
  }

  void TearDown() override { desktop::StopEditor(editor); }

  static void Shot(const char* name) { EXPECT_TRUE(XSession::Screenshot(kShots / name)); }

  XSession session;
  kvo::testing::TempDir prog{"comsetup-prog"};
  kvo::sys::ChildProcess editor;
};

TEST_F(ComSetupDesktop, ThePersonSetsTheClockCalibratesAndReadsTheErrorLog) {
  app.SetErrorLog({206, 21});
  app.SetCalibration(60, -60, 4);
  kvo::sys::ProcessOptions shown;
  shown.inheritStdout = true;
  editor = kvo::sys::ChildProcess::Start(prog / "Domaro", {}, shown);
  ASSERT_TRUE(editor.running()) << editor.error();
  const std::string main = Find("Zelvan Win", 60s);
  ASSERT_FALSE(main.empty()) << "the editor's window did not show";
  // The editor connects at start-up.
  ASSERT_TRUE(emu.WaitUntil([&] { return emu.Connected(); }, 60s));

  Keys(main, {"F9"});
  std::string setup = Find(kSetupWindow);
  if (setup.empty()) Shot("desktop-0-no-setup.png");
  ASSERT_FALSE(setup.empty()) << "the set-up dialog did not open";
  // Within a second or two the dialog shows the firmware.
  std::this_thread::sleep_for(2500ms);
  Shot("desktop-1-setup.png");

  // The clock: shown as the controller has it, set with "&Sæt".
  Keys(setup, {"alt+u"});
  const std::string clock = Find(kClockWindow);
  ASSERT_FALSE(clock.empty()) << "the clock dialog did not open";
  Shot("desktop-2-clock.png");
  Keys(clock, {"alt+s"});
  ASSERT_TRUE(Gone(kClockWindow));
  EXPECT_TRUE(emu.WaitUntil([&] {
    const auto asked = app.Commands(1);
    return std::count(asked.begin(), asked.end(), 4) == 1;
  }, 30s));

  // The calibration: one above the limit is refused, the limit is taken.
  Keys(setup, {"alt+k"});
  const std::string calibration = Find(kCalibrationWindow);
  ASSERT_FALSE(calibration.empty()) << "the calibration dialog did not open";
  Keys(calibration, {"ctrl+a"});
  Type("61");
  Keys(calibration, {"Return"});
  const std::string refusal = Find("Domaro Demo");
  ASSERT_FALSE(refusal.empty()) << "the refusal did not show";
  Shot("desktop-3-calibration-refused.png");
  Keys(refusal, {"Return"});
  ASSERT_TRUE(Gone("Domaro Demo"));
  Keys(calibration, {"ctrl+a"});
  Type("60");
  Shot("desktop-4-calibration.png");
  Keys(calibration, {"Return"});
  ASSERT_TRUE(Gone(kCalibrationWindow));
  EXPECT_TRUE(emu.WaitUntil([&] { return app.CalibrationValue() == 60; }, 30s));

  // The error log, closed with "&Luk": nothing is cleared.
  Keys(setup, {"alt+f"});
  const std::string log = Find(kErrorLogWindow);
  ASSERT_FALSE(log.empty()) << "the error log did not open";
  Shot("desktop-5-error-log.png");
  Keys(log, {"alt+l"});
  ASSERT_TRUE(Gone(kErrorLogWindow));
  EXPECT_EQ(app.ErrorLog().size(), 2u);

  // Escape closes the set-up dialog; the editor goes on.
  ASSERT_NO_FATAL_FAILURE(desktop::EscapeCloses(setup, kSetupWindow, editor));
  Shot("desktop-6-closed.png");
}

}  // namespace
}  // namespace kvo::ctrltest
