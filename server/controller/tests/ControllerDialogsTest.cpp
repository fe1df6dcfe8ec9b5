// The controller set-up dialog and the clock, calibration and error-log
// dialogs it opens, over a fake status object, driven without a person.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "ComSetupRig.h"
#include "ControllerDialogs.h"
#include "ControllerStrings.h"
#include "FakeStatus.h"
#include "kvo/com/Date.h"
#include "kvo/registry/Registry.h"
#include "kvo/server/Module.h"
#include "kvo/server/controller/ComSetup.h"
#include "kvo/sys/Text.h"
#include "kvo/testing/TempDir.h"
#include "kvo/testing/UiTest.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::ctrltest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using kvo::com::ComPtr;
using kvo::ui::Dialog;
using kvo::ui::IDCANCEL;
using kvo::ui::IDOK;
using kvo::ui::ScriptedDriver;
namespace ctl = kvo::server::ctl;
namespace dlg = kvo::server::dlg;
namespace link = kvo::link;
namespace connection = kvo::server::connection;

// The dialogs' texts come back in ANSI, so expectations with Danish letters are converted from
// this file's UTF-8 before comparing.
std::string Ansi(const char* utf8) { return kvo::sys::Utf8ToAnsi(utf8); }

const std::string kUnknownError = "Ukendt fejl!";

// Each test begins with the command started up on COM3 and an empty call list. A test scripts the
// driver first and then calls Execute, because the dialogs run modally inside the command: the
// handlers run while Execute is on the stack, and a click in one opens the next dialog or message
// box, which takes its own scripted answer.
class ControllerDialogs : public ::testing::Test, protected ComSetupParts {
 protected:
  ControllerDialogs() {
    // COM1, COM3, COM5 and COM7 have devices; the others' are missing.
    for (int n = 1; n <= 8; ++n) {
      // A path is registered for all eight ports but a file is made for the odd ones alone, so
      // COM2, COM4, COM6 and COM8 point at nothing and are left out of the list.
      const auto device = devices / ("tty" + std::to_string(n));
      if (n % 2) std::ofstream(device).put('\0');
      kvo::reg::SetPortDevice(n, device);
    }
    // Written before the start-up notice, which connects on the stored port; Forget then removes
    // that connection from the call list.
    kvo::server::AppProfile().WriteProfileInt("COMSETUP", "COMPORT", 3);
    Make();
    command->Notify(1);
    status->Forget();
  }
  ~ControllerDialogs() override {
    if (command) command->Notify(2);
  }

  // Runs the set-up command; the answer of its dialog is the driver's.
  void Execute() {
    LONG result = 0;
    ASSERT_EQ(command->Execute(0x6000, &result), S_OK);
    EXPECT_THAT(driver.errors(), IsEmpty());
    // An answer still pending means that a scripted dialog or box did not appear, so the tests
    // need not check for that themselves.
    EXPECT_EQ(driver.Pending(), 0u);
  }

  static std::string Caption(Dialog& d) { return d.GetItemText(ctl::InfoGroup); }
  static std::string Version(Dialog& d) { return d.GetItemText(ctl::VersionText); }
  static std::vector<bool> FunctionsEnabled(Dialog& d) {
    std::vector<bool> enabled;
    for (int id : {ctl::ClockButton, ctl::CalibrationButton, ctl::ErrorLogButton, ctl::ClearAllButton})
      enabled.push_back(d.item(id)->IsWindowEnabled());
    return enabled;
  }
  static void Shot(const Dialog& d, const char* name) {
    EXPECT_TRUE(kvo::testing::SaveScreenshot(d, KVO_SHOT_DIR, name));
  }
  // The message boxes shown, as their texts.
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : driver.boxes()) texts.push_back(box.text);
    return texts;
  }

  kvo::testing::TempDir devices{"ctrl-ports"};
  ComPtr<FakeStatus> status = kvo::com::MakeObject<FakeStatus>();
  FakeStatusClass offer{status.Get()};
  ScriptedDriver driver;
};

TEST_F(ControllerDialogs, ListsThePortsWhoseDevicesExistAndShowsTheFirmware) {
  // The fourth number is the test number; being 0, it is left out of the text, which ends at
  // 2.3.1.
  status->version = {3, {2, 3, 1, 0}};
  driver.Dialog(dlg::ControllerSetup, [&](Dialog& d) {
    EXPECT_EQ(d.GetWindowText(), Ansi("Opsætning af KVO Controller"));
    auto* ports = d.item<kvo::ui::ComboBox>(ctl::ComPorts);
    std::vector<std::string> names;
    std::vector<std::intptr_t> numbers;
    for (int i = 0; i < ports->GetCount(); ++i) {
      names.push_back(ports->GetItemText(i));
      // The item data holds the port number, since with gaps in the list the index is no guide to
      // it: COM3 is item 1.
      numbers.push_back(ports->GetItemData(i));
    }
    EXPECT_THAT(names, ElementsAre("COM1", "COM3", "COM5", "COM7"));
    EXPECT_THAT(numbers, ElementsAre(1, 3, 5, 7));
    EXPECT_EQ(ports->GetCurSel(), 1);
    EXPECT_EQ(Caption(d), "Information");
    EXPECT_EQ(Version(d), "KVO Windows firmware version: 2.3.1");
    EXPECT_THAT(FunctionsEnabled(d), ElementsAre(true, true, true, true));
    Shot(d, "controller-setup");
    return IDOK;
  });
  Execute();
  // Confirmed: the port stays, the command's text is shown, nothing was opened.
  EXPECT_EQ(Port(), 3);
  EXPECT_THAT(document->StatusTexts(), ElementsAre(kExecutionText));
  // Confirming with the port unchanged does not open it again. Reading the version is not in this
  // list either, though the dialog has shown it.
  EXPECT_THAT(status->calls, IsEmpty());
}

TEST_F(ControllerDialogs, TheInformationFollowsTheStateAndTheVersion) {
  // The text depends on both the state and the version. Program type 3 with a nonzero test number
  // adds that number to the text; type 2 or an unreadable version leaves the text empty and
  // disables the four buttons. A port that did not open shows its own message although version
  // 2.3.1 could be read, and the buttons stay enabled.
  const struct {
    const char* what;
    HRESULT initializeResult;
    HRESULT versionResult;
    T_KVO_ControllerVersion version;
    std::string caption, text;
    bool enabled;
  } cases[] = {
      {"test version", S_OK, S_OK, {3, {2, 3, 1, 5}}, "Information", "KVO Windows firmware version: 2.3.1 Test: 5",
       true},
      {"terminal program", S_OK, S_OK, {2, {2, 3, 1, 5}}, "Ingen forbindelse", "", false},
      {"no version", S_OK, link::E_KVO_NO_CONNECTION, {3, {2, 3, 1, 0}}, "Ingen forbindelse", "", false},
      {"port not opened", E_FAIL, S_OK, {3, {2, 3, 1, 0}}, "Ingen forbindelse", Ansi("Comporten kunne ikke åbnes !"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    status->initializeResult = c.initializeResult;
    status->versionResult = c.versionResult;
    status->version = c.version;
    // The initialisation result takes effect when a port is opened, so the port is set again to
    // bring the command into the case's state. It stays 3, so the cancel has no other port to go
    // back from.
    setup->SetComPort(3);
    driver.Dialog(dlg::ControllerSetup, [&](Dialog& d) {
      EXPECT_EQ(Caption(d), c.caption);
      EXPECT_EQ(Version(d), c.text);
      EXPECT_THAT(FunctionsEnabled(d), ElementsAre(c.enabled, c.enabled, c.enabled, c.enabled));
      return IDCANCEL;
    });
    Execute();
  }
}

TEST_F(ControllerDialogs, ABusyPortIsShownWithinASecondAndCancelRestoresTheStartingPort) {
  driver.Dialog(dlg::ControllerSetup, [&](Dialog& d) {
    auto* ports = d.item<kvo::ui::ComboBox>(ctl::ComPorts);
    // Set before the selection, because picking a port connects at once and not when the dialog is
    // confirmed.
    status->initializeResult = link::E_KVO_PORT_IN_USE;
    ports->SelectByUser(2);  // COM5
    EXPECT_EQ(Port(), 5);
    EXPECT_EQ(State(), connection::PortInUse);
    // The command is already in the new state, but the dialog's texts wait for its timer; the call
    // below plays one tick.
    EXPECT_EQ(Version(d), "KVO Windows firmware version: 2.3.1");
    d.OnTimer(kvo::server::kStateTimer);
    EXPECT_EQ(Caption(d), "Ingen forbindelse");
    EXPECT_EQ(Version(d), "Comporten er i brug af andet program !");
    // The functions keep what they showed.
    EXPECT_THAT(FunctionsEnabled(d), ElementsAre(true, true, true, true));
    Shot(d, "controller-setup-busy");
    // Cleared before the cancel, which opens the starting port 3 again and would otherwise find it
    // busy too.
    status->initializeResult = S_OK;
    return IDCANCEL;
  });
  Execute();
  EXPECT_THAT(status->calls, ElementsAre("uninit", "init 5", "uninit", "init 3"));
  EXPECT_EQ(Port(), 3);
  EXPECT_EQ(kvo::server::AppProfile().GetProfileInt("COMSETUP", "COMPORT", 0), 3);
  EXPECT_THAT(document->StatusTexts(), IsEmpty());
}

TEST_F(ControllerDialogs, CancelWithTheStartingPortReconnectsNothing) {
  driver.Dialog(dlg::ControllerSetup, [&](Dialog& d) {
    // An unchanged state leaves the texts as they are.
    d.SetItemText(ctl::VersionText, "x");
    d.OnTimer(kvo::server::kStateTimer);
    EXPECT_EQ(Version(d), "x");
    return IDCANCEL;
  });
  Execute();
  EXPECT_THAT(status->calls, IsEmpty());
}

TEST_F(ControllerDialogs, ThePortOfTheCommandThatIsNotListedSelectsNothing) {
  // COM2 has no device, yet the command accepts it as its port; confirming with nothing selected
  // has to keep 2 and not take -1 or the first item.
  setup->SetComPort(2);
  status->Forget();
  driver.Dialog(dlg::ControllerSetup, [&](Dialog& d) {
    EXPECT_EQ(d.item<kvo::ui::ComboBox>(ctl::ComPorts)->GetCurSel(), -1);
    return IDOK;
  });
  Execute();
  EXPECT_EQ(Port(), 2);
}

TEST_F(ControllerDialogs, TheClockIsShownAndSetFromBothPickers) {
  status->rtc = *kvo::com::DateFromParts(2026, 3, 17, 13, 45, 9);
  driver.Dialog(dlg::ControllerSetup, [&](Dialog& d) {
    d.Click(ctl::ClockButton);
    return IDCANCEL;
  });
  driver.Dialog(dlg::ControllerClock, [&](Dialog& d) {
    EXPECT_EQ(d.GetWindowText(), Ansi("Opsætning af KVO Controller ur"));
    auto* date = d.item<kvo::ui::DateTimePicker>(ctl::DatePicker);
    auto* time = d.item<kvo::ui::DateTimePicker>(ctl::TimePicker);
    const auto shownDate = date->GetTime();
    const auto shownTime = time->GetTime();
    EXPECT_EQ(std::tie(shownDate.year, shownDate.month, shownDate.day), std::make_tuple(2026, 3, 17));
    EXPECT_EQ(std::tie(shownTime.hour, shownTime.minute, shownTime.second), std::make_tuple(13, 45, 9));
    Shot(d, "controller-clock");
    // Only the date counts of the date picker, only the time of the time picker.
    date->SetTime({2027, 1, 2, 5, 6, 7});
    time->SetTime({1999, 9, 9, 22, 30, 15});
    return IDOK;
  });
  Execute();
  EXPECT_THAT(status->calls, ElementsAre("rtc", "setrtc"));
  ASSERT_EQ(status->rtcSet.size(), 1u);
  // The day comes from the first picker and the time from the second, 2027-01-02 with 22:30:15;
  // the 05:06:07 and the 1999-09-09 also given to them are dropped.
  EXPECT_EQ(status->rtcSet[0], *kvo::com::DateFromParts(2027, 1, 2, 22, 30, 15));
}

TEST_F(ControllerDialogs, ClockFailuresAreSaidAndACancelledClockSetsNothing) {
  // Three clicks on the clock: the first dialog is cancelled, so the clock is read and not set;
  // the second is confirmed and the setting refused; the third fails at the reading. Two clock
  // scripts are therefore enough, and each failure brings one message box.
  driver.Dialog(dlg::ControllerSetup, [&](Dialog& d) {
    d.Click(ctl::ClockButton);
    status->setRtcResult = link::E_KVO_NO_CONNECTION;
    d.Click(ctl::ClockButton);
    status->rtcResult = link::E_KVO_NO_CONNECTION;
    d.Click(ctl::ClockButton);
    return IDCANCEL;
  });
  driver.Dialog(dlg::ControllerClock, [](Dialog&) { return IDCANCEL; });
  driver.Dialog(dlg::ControllerClock, [](Dialog&) { return IDOK; });
  driver.AnswerMessageBox(IDOK).AnswerMessageBox(IDOK);
  Execute();
  EXPECT_THAT(status->calls, ElementsAre("rtc", "rtc", "setrtc", "rtc"));
  // The refused setting, then the refused reading (no clock dialog).
  EXPECT_THAT(BoxTexts(), ElementsAre(kUnknownError, kUnknownError));
}

TEST_F(ControllerDialogs, CalibrationTakesValuesWithinTheLimitsOnly) {
  // The limits come from the status object and are inclusive: 120 and -120 are sent, while 121 and
  // -121 are refused.
  status->upper = 120;
  status->lower = -120;
  status->current = -7;
  driver.Dialog(dlg::ControllerSetup, [&](Dialog& d) {
    d.Click(ctl::CalibrationButton);
    d.Click(ctl::CalibrationButton);
    return IDCANCEL;
  });
  driver.Dialog(dlg::Calibration, [&](Dialog& d) {
    EXPECT_EQ(d.GetItemText(ctl::CurrentAdjustment), "-7");
    int lower = 0, upper = 0;
    d.item<kvo::ui::UpDown>(ctl::CalibrationSpin)->GetRange(&lower, &upper);
    EXPECT_EQ(std::make_pair(lower, upper), std::make_pair(-120, 120));
    Shot(d, "controller-calibration");
    // Refused and left open: one above the upper limit, below the lower, no number.
    for (const char* text : {"121", "-121", "", "12a"}) {
      d.SetItemText(ctl::CalibrationEdit, text);
      // This click goes through the dialog's own check, which shows the error box and keeps the
      // dialog open; the handler's return value at the end is the answer that closes it.
      d.Click(IDOK);
      EXPECT_FALSE(d.IsEnded()) << text;
    }
    d.SetItemText(ctl::CalibrationEdit, "120");
    return IDOK;
  });
  for (int k = 0; k < 4; ++k) driver.AnswerMessageBox(IDOK);
  driver.Dialog(dlg::Calibration, [&](Dialog& d) {
    d.SetItemText(ctl::CalibrationEdit, "-120");
    return IDOK;
  });
  Execute();
  EXPECT_THAT(status->calls, ElementsAre("cal", "setcal 120", "cal", "setcal -120"));
  const std::string refusal = Ansi("Der er en fejl i værdifeltet!\nVærdien skal være mellem -120 og 120");
  EXPECT_THAT(BoxTexts(), ElementsAre(refusal, refusal, refusal, refusal));
  EXPECT_EQ(driver.boxes()[0].flags & kvo::ui::MB_ICONMASK, kvo::ui::MB_ICONERROR);
}

TEST_F(ControllerDialogs, ResetSendsTheNegatedAdjustmentBeforeTheNewValue) {
  status->current = 13;
  // A reset with 13 in force sends -13 first and then the edited 0. When the -13 is refused the
  // new value is not sent, and one error box tells of it.
  const struct {
    const char* what;
    HRESULT setResult;
    std::vector<std::string> calls;
    std::vector<std::string> boxes;
  } cases[] = {
      {"accepted", S_OK, {"cal", "setcal -13", "setcal 0"}, {}},
      {"refused", E_FAIL, {"cal", "setcal -13"}, {kUnknownError}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    status->Forget();
    status->setCalibrationResult = c.setResult;
    // A driver per case keeps its boxes apart; the Execute helper checks the fixture's driver, so
    // the command is run directly here.
    ScriptedDriver local;
    local.Dialog(dlg::ControllerSetup, [&](Dialog& d) {
      d.Click(ctl::CalibrationButton);
      return IDOK;
    });
    local.Dialog(dlg::Calibration, [&](Dialog& d) {
      d.Click(ctl::CalibrationReset);
      EXPECT_EQ(d.GetItemText(ctl::CurrentAdjustment), "0");
      d.SetItemText(ctl::CalibrationEdit, "0");
      return IDOK;
    });
    if (!c.boxes.empty()) local.AnswerMessageBox(IDOK);
    LONG result = 0;
    ASSERT_EQ(command->Execute(0x6000, &result), S_OK);
    EXPECT_EQ(status->calls, c.calls);
    std::vector<std::string> boxes;
    for (const auto& box : local.boxes()) boxes.push_back(box.text);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_THAT(local.errors(), IsEmpty());
  }
}

TEST_F(ControllerDialogs, ACalibrationThatCannotBeReadOpensNoDialog) {
  status->calibrationResult = link::E_KVO_NO_CONNECTION;
  // No calibration dialog is scripted: the read fails first, and the error box is all that follows
  // the click.
  driver.Dialog(dlg::ControllerSetup, [&](Dialog& d) {
    d.Click(ctl::CalibrationButton);
    return IDCANCEL;
  });
  driver.AnswerMessageBox(IDOK);
  Execute();
  EXPECT_THAT(status->calls, ElementsAre("cal"));
  EXPECT_THAT(BoxTexts(), ElementsAre(kUnknownError));
}

TEST_F(ControllerDialogs, TheErrorLogShowsEachCodesTextAndSletClearsIt) {
  // 6 and 206 share one text and differ in the number shown, and 99 is a code without a text of
  // its own. The rows keep the order of the log.
  status->errorLog = {4, 206, 6, 207, 21, 99};
  driver.Dialog(dlg::ControllerSetup, [&](Dialog& d) {
    d.Click(ctl::ErrorLogButton);
    d.Click(ctl::ErrorLogButton);
    return IDCANCEL;
  });
  driver.Dialog(dlg::ErrorLog, [&](Dialog& d) {
    auto* list = d.item<kvo::ui::ListView>(ctl::ErrorList);
    EXPECT_EQ(list->GetColumnCount(), 2);
    EXPECT_EQ(list->GetColumnWidth(0), 175);
    EXPECT_EQ(list->GetColumnWidth(1), 150);
    std::vector<std::string> rows;
    for (int i = 0; i < list->GetItemCount(); ++i) rows.push_back(list->GetItemText(i, 0) + "|" + list->GetItemText(i, 1));
    EXPECT_THAT(rows, ElementsAre(Ansi("FLASH skrivefejl (4)|Inkonsistente fejl i FLASH kreds"),
                                  Ansi("Timeout på udlæsning til første udgangskreds (206)|Fejl i første udgangskreds"),
                                  Ansi("Timeout på udlæsning til første udgangskreds (6)|Fejl i første udgangskreds"),
                                  Ansi("Timeout på udlæsning til anden udgangskreds (207)|Fejl i anden udgangskreds"),
                                  Ansi("KVO Controller afvikling stoppet (21)|Manglende projekt fil"),
                                  Ansi("Ukendt fejl (99)|Ukendt årsag")));
    Shot(d, "controller-error-log");
    return IDOK;
  });
  // Closing with cancel reads the log but sends no clearlog, which is why the expected calls end
  // with the second reading.
  driver.Dialog(dlg::ErrorLog, [](Dialog&) { return IDCANCEL; });
  Execute();
  // Closed with "&Slet" the log is cleared; with "&Luk" it is not.
  EXPECT_THAT(status->calls, ElementsAre("log 19", "clearlog", "log 19"));
  EXPECT_THAT(BoxTexts(), IsEmpty());
}

TEST_F(ControllerDialogs, ALogThatWasNotClearedIsSaid) {
  // The log can be read but not cleared; the confirmation still sends clearlog, and the refusal is
  // told in a message box.
  status->clearErrorLogResult = link::E_KVO_NO_CONNECTION;
  driver.Dialog(dlg::ControllerSetup, [&](Dialog& d) {
    d.Click(ctl::ErrorLogButton);
    return IDCANCEL;
  });
  driver.Dialog(dlg::ErrorLog, [](Dialog&) { return IDOK; });
  driver.AnswerMessageBox(IDOK);
  Execute();
  EXPECT_THAT(status->calls, ElementsAre("log 19", "clearlog"));
  EXPECT_THAT(BoxTexts(), ElementsAre(kUnknownError));
}

TEST_F(ControllerDialogs, AnErrorLogThatCannotBeReadIsNotShown) {
  status->errorLogResult = link::E_KVO_NO_CONNECTION;
  driver.Dialog(dlg::ControllerSetup, [&](Dialog& d) {
    d.Click(ctl::ErrorLogButton);
    return IDCANCEL;
  });
  driver.AnswerMessageBox(IDOK);
  Execute();
  EXPECT_THAT(status->calls, ElementsAre("log 19"));
  EXPECT_THAT(BoxTexts(), ElementsAre(kUnknownError));
}

TEST_F(ControllerDialogs, DeletingAsksFirst) {
  driver.Dialog(dlg::ControllerSetup, [&](Dialog& d) {
    d.Click(ctl::ClearAllButton);
    d.Click(ctl::ClearAllButton);
    // Changed between the clicks, so the second deletion succeeds and the third reaches the status
    // object and fails.
    status->clearAllResult = link::E_KVO_NO_CONNECTION;
    d.Click(ctl::ClearAllButton);
    return IDCANCEL;
  });
  // Four answers for three clicks: cancel stops the first before anything is sent, OK lets the
  // second and third through, and the last one closes the error box of the third.
  driver.AnswerMessageBox(IDCANCEL).AnswerMessageBox(IDOK).AnswerMessageBox(IDOK).AnswerMessageBox(IDOK);
  Execute();
  EXPECT_THAT(status->calls, ElementsAre("clearall", "clearall"));
  const std::string question = Ansi("Program og fejl log vil blive slettet i controlleren!\nFortsæt?");
  EXPECT_THAT(BoxTexts(), ElementsAre(question, question, question, kUnknownError));
  EXPECT_EQ(driver.boxes()[0].caption, Ansi("Opsætning af KVO Controller"));
  EXPECT_EQ(driver.boxes()[0].flags, kvo::ui::MB_OKCANCEL | kvo::ui::MB_ICONQUESTION);
}

}  // namespace
}  // namespace kvo::ctrltest
