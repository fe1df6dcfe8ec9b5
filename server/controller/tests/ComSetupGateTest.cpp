// The communication set-up command as the editor runs it: kvolink created
// by class identifier from the test's registry, kvogate started through its
// proxy library, and the controller emulator with its application messages
// on the far end of a pseudo-terminal; the dialogs driven without a person.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ComSetupRig.h"
#include "ControllerDialogs.h"
#include "EmulatedController.h"
#include "kvo/com/Threads.h"
#include "kvo/server/Module.h"
#include "kvo/server/controller/ComSetup.h"
#include "kvo/sys/Text.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::ctrltest {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using kvo::emulator::ControllerClock;
using kvo::ui::Dialog;
using kvo::ui::IDCANCEL;
using kvo::ui::IDOK;
namespace ctl = kvo::server::ctl;
namespace dlg = kvo::server::dlg;
namespace connection = kvo::server::connection;

// Exercises the set-up command end to end and judges it by what its dialogs show and what the
// emulated controller holds afterwards. Each test seeds app, queues the answers on a
// ScriptedDriver in the order the dialogs will open, and then calls RunSetup, which returns when
// the dialogs are done. SetUp waits for the connection first, because the dialogs show values read
// from the controller.
constexpr LONG kPort = 5;

class ComSetupGate : public ::testing::Test, protected ComSetupParts, protected EmulatedController {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Prepare(kPort));
    // Stored before Make, so the port is in place when the command is created.
    kvo::server::AppProfile().WriteProfileInt("COMSETUP", "COMPORT", kPort);
    Make();
    ASSERT_EQ(command->Notify(1), S_OK);
    ASSERT_TRUE(kvo::com::PumpMainUntil([this] { return State() == connection::Connected; }, 60s));
  }

  void TearDown() override {
    // TearDown also runs when SetUp failed before Make, so command can be null here.
    if (command) command->Notify(2);
  }

  // Runs the set-up command; the driver's steps answer its dialog and what
  // that opens.
  void RunSetup(kvo::ui::ScriptedDriver& driver) {
    LONG result = 0;
    ASSERT_EQ(command->Execute(0x6000, &result), S_OK);
    EXPECT_THAT(driver.errors(), IsEmpty());
    // A step left over means that an expected dialog or message box did not open.
    EXPECT_EQ(driver.Pending(), 0u);
  }
};

TEST_F(ComSetupGate, ShowsTheFirmwareAndSetsTheControllersClock) {
  // The fourth field is the weekday counted from Monday as 0, so Tuesday 17 March has 1.
  app.SetClock({2026, 3, 17, 1, 13, 45, 9});
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::ControllerSetup, [&](Dialog& d) {
    EXPECT_EQ(d.GetItemText(ctl::InfoGroup), "Information");
    EXPECT_EQ(d.GetItemText(ctl::VersionText), "KVO Windows firmware version: 3.1.0 Test: 7");
    d.Click(ctl::ClockButton);
    return IDOK;
  });
  driver.Dialog(dlg::ControllerClock, [&](Dialog& d) {
    const auto shownDate = d.item<kvo::ui::DateTimePicker>(ctl::DatePicker)->GetTime();
    const auto shownTime = d.item<kvo::ui::DateTimePicker>(ctl::TimePicker)->GetTime();
    EXPECT_EQ(std::tie(shownDate.year, shownDate.month, shownDate.day), std::make_tuple(2026, 3, 17));
    EXPECT_EQ(std::tie(shownTime.hour, shownTime.minute, shownTime.second), std::make_tuple(13, 45, 9));
    // Each picker supplies its own half: 23 March comes from this one and 8:00:30 from the next.
    // The midnight here and the 17 March given to the time picker must not reach the controller.
    d.item<kvo::ui::DateTimePicker>(ctl::DatePicker)->SetTime({2026, 3, 23, 0, 0, 0});
    d.item<kvo::ui::DateTimePicker>(ctl::TimePicker)->SetTime({2026, 3, 17, 8, 0, 30});
    return IDOK;
  });
  RunSetup(driver);
  EXPECT_EQ(app.Clock(), (ControllerClock{2026, 3, 23, 0, 8, 0, 30}));  // a Monday
}

TEST_F(ComSetupGate, CalibrationTakesItsLimitsAndResetTakesTheAdjustmentBack) {
  app.SetCalibration(120, -120, -7);
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::ControllerSetup, [&](Dialog& d) {
    d.Click(ctl::CalibrationButton);
    // The click returns after the nested dialog has closed, so the controller already holds 120
    // here.
    EXPECT_EQ(app.CalibrationValue(), 120);
    d.Click(ctl::CalibrationButton);
    return IDOK;
  });
  driver.Dialog(dlg::Calibration, [&](Dialog& d) {
    EXPECT_EQ(d.GetItemText(ctl::CurrentAdjustment), "-7");
    d.SetItemText(ctl::CalibrationEdit, "121");
    // 121 is one above the limit, so this click brings up the message box and the dialog must stay
    // open for another try.
    d.Click(IDOK);
    EXPECT_FALSE(d.IsEnded());
    d.SetItemText(ctl::CalibrationEdit, "120");
    return IDOK;
  });
  // Queued between the two calibration steps because the box appears while the first of them is
  // still running.
  driver.AnswerMessageBox(IDOK);
  driver.Dialog(dlg::Calibration, [&](Dialog& d) {
    EXPECT_EQ(d.GetItemText(ctl::CurrentAdjustment), "120");
    // Reset sends the current adjustment negated, -120, as a command of its own; the -5 follows
    // with OK.
    d.Click(ctl::CalibrationReset);
    d.SetItemText(ctl::CalibrationEdit, "-5");
    return IDOK;
  });
  RunSetup(driver);
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].text,
            kvo::sys::Utf8ToAnsi("Der er en fejl i værdifeltet!\nVærdien skal være mellem -120 og 120"));
  // Read, set 120; read, set -120 (the reset), set -5.
  EXPECT_THAT(app.Commands(1), ElementsAre(5, 6, 5, 6, 6));
  // The controller ends with the last value sent, not with a sum of the adjustments.
  EXPECT_EQ(app.CalibrationValue(), -5);
}

TEST_F(ComSetupGate, TheErrorLogShowsCode206WithTheTextOf6AndIsCleared) {
  app.SetErrorLog({206, 17});
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::ControllerSetup, [&](Dialog& d) {
    d.Click(ctl::ErrorLogButton);
    return IDOK;
  });
  driver.Dialog(dlg::ErrorLog, [&](Dialog& d) {
    auto* list = d.item<kvo::ui::ListView>(ctl::ErrorList);
    EXPECT_EQ(list->GetItemCount(), 2);
    // Rows keep the order of the log, and the first column ends with the code as the controller
    // stored it.
    EXPECT_EQ(list->GetItemText(0, 0), kvo::sys::Utf8ToAnsi("Timeout på udlæsning til første udgangskreds (206)"));
    EXPECT_EQ(list->GetItemText(0, 1), kvo::sys::Utf8ToAnsi("Fejl i første udgangskreds"));
    EXPECT_EQ(list->GetItemText(1, 0), kvo::sys::Utf8ToAnsi("Overløb i beskedkø (17)"));
    return IDOK;
  });
  RunSetup(driver);
  // Checked without waiting, so the clearing that OK starts must have reached the controller
  // before Execute returned.
  EXPECT_TRUE(app.ErrorLog().empty());
}

}  // namespace
}  // namespace kvo::ctrltest
