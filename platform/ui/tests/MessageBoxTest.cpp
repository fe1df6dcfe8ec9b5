/*
 * Checks how message boxes, file dialogs, beeps, sounds and shell opens behave when no person is
 * there to answer. A ScriptedDriver is the current modal driver for as long as it lives; its
 * queued answers are used up in order by the ordinary calls that follow. A box asked for by a
 * worker is handed to the main thread, so its answer depends on that thread pumping events.
 * Without a driver, a box falls back to the default button its flags name.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "UiTest.h"
#include "kvo/com/Threads.h"
#include "kvo/sys/Hooks.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/MessageBox.h"
#include "kvo/ui/ModalDriver.h"

using namespace kvo::ui;
using namespace std::chrono_literals;

namespace {

TEST(UiMessageBox, FromAWorkerIsAnsweredOnTheMainThreadWhileItPumps) {
  ScriptedDriver driver;
  std::atomic<bool> onMain{false};
  driver.MessageBox([&](const MessageBoxInfo& box) {
    onMain = kvo::com::IsMainThread();
    EXPECT_EQ(box.caption, "Shut down KVO Server");
    EXPECT_EQ(box.flags, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    return IDYES;
  });
  // No button has the id -1, so it marks "not answered yet" for the pump loop below.
  std::atomic<int> answer{-1};
  std::thread worker([&] {
    answer = MessageBox("IMPORTANT!\nShut down KVO Server?", "Shut down KVO Server",
                        MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
  });
  // The worker's call returns once this thread has pumped its box, so a join placed before the
  // pumping would hold up both threads until the hand-over timeout.
  EXPECT_TRUE(PumpUntil([&] { return answer != -1; }, 20s));
  worker.join();
  EXPECT_EQ(answer, IDYES);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(driver.Pending(), 0u);
}

TEST(UiMessageBox, AWorkerDoesNotWaitForeverOnABlockedMainThread) {
  ScriptedDriver driver;   // no step: a box shown later would be an error
  // The timeout is a setting that outlives the test, so the old value is kept here and put back
  // after the join.
  auto previous = SetMessageBoxHandOverTimeout(200ms);
  std::atomic<int> answer{-1};
  ::testing::internal::CaptureStderr();
  // The main thread waits for the worker without pumping, as a plain join
  // would: the worker gets the default button instead of a deadlock.
  std::thread worker([&] { answer = MessageBox("Save Log?", "Save simulering", MB_YESNO | MB_DEFBUTTON2); });
  worker.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  SetMessageBoxHandOverTimeout(previous);
  EXPECT_EQ(answer, IDNO);
  EXPECT_NE(err.find("withdrawn"), std::string::npos);
  // The withdrawn box is not shown later either.
  PumpEvents();
  EXPECT_TRUE(driver.boxes().empty());
  EXPECT_TRUE(driver.errors().empty());
}

TEST(UiMessageBox, WithoutAPersonGoesToStderrAndAnswersItsDefault) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBox("Ukendt fejl!", "Fejl", MB_OK | MB_ICONERROR), IDOK);
  EXPECT_EQ(MessageBox("Luk ned?", "Server", MB_YESNO | MB_DEFBUTTON2), IDNO);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Ukendt fejl!"), std::string::npos);
  EXPECT_NE(err.find("\"Server\": Luk ned?"), std::string::npos);
  // A file dialog has no default button to fall back on, so the result holds no path.
  EXPECT_FALSE(FileDialog({}).has_value());
}

TEST(UiMessageBox, TheDriverCanOnlyPressButtonsTheBoxHas) {
  ScriptedDriver driver;
  driver.AnswerMessageBox(IDYES).AnswerMessageBox(IDCANCEL).AnswerMessageBox(IDNO);
  ::testing::internal::CaptureStderr();
  // An MB_OK box has no Yes button, so the scripted IDYES gives 0. The step is used up all the
  // same: the next box gets IDCANCEL.
  EXPECT_EQ(MessageBox("t", "c", MB_OK), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(MessageBox("t", "c", MB_OKCANCEL | MB_ICONQUESTION), IDCANCEL);
  EXPECT_EQ(MessageBox("t", "c", MB_YESNOCANCEL), IDNO);
}

TEST(UiMessageBox, DefaultButtonFollowsTheFlags) {
  struct Case {
    unsigned flags;
    int expected;
  };
  // The default is a position among the box's own buttons, and icon bits do not change it:
  // MB_DEFBUTTON3 on Yes/No/Cancel gives IDCANCEL.
  const Case cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_YESNO | MB_DEFBUTTON3, IDYES},   // no third button: the first
      {MB_RETRYCANCEL, IDRETRY},
  };
  for (const Case& c : cases) EXPECT_EQ(DefaultButton(c.flags), c.expected) << c.flags;
}

TEST(UiModalDriverRecording, BeepsSoundsAndShellOpensFromAnyThread) {
  {
    // The inner scope ends the driver's life before the last check, which needs its destructor to
    // have run.
    ScriptedDriver driver;
    // Joining at once fixes the order of the log: both worker entries come before the main
    // thread's open.
    std::thread([] {
      kvo::sys::Beep(100, 100);
      kvo::sys::PlaySound("alarm");
    }).join();
    EXPECT_TRUE(kvo::sys::ShellOpen("/tmp/ReportOutput/index.htm"));
    EXPECT_EQ(driver.Beeps(), (std::vector<std::string>{"100 100"}));
    EXPECT_EQ(driver.ShellOpens(), (std::vector<std::string>{"/tmp/ReportOutput/index.htm"}));
    EXPECT_EQ(driver.log(),
              (std::vector<std::string>{"beep 100 100", "sound alarm", "open /tmp/ReportOutput/index.htm"}));
    EXPECT_EQ(GetModalDriver(), &driver);
  }
  // The driver and the hooks it replaced are restored.
  EXPECT_EQ(GetModalDriver(), nullptr);
}

TEST(UiModalDriverRecording, FileDialogsTakeTheScriptedChoice) {
  ScriptedDriver driver;
  driver.File("/tmp/KVOsimlog.csv").File(std::nullopt);
  FileDialogInfo save;
  save.save = true;
  save.title = "Save";
  save.fileName = "KVOsimlog.csv";
  save.defaultExtension = "csv";
  save.filter = "Excel Files |*.csv|*.txt|";
  EXPECT_EQ(FileDialog(save), std::filesystem::path("/tmp/KVOsimlog.csv"));
  // The same request gives no path this time, because the second step, std::nullopt, stands for a
  // cancelled dialog.
  EXPECT_FALSE(FileDialog(save).has_value());
}

// The caller's side panel is on screen while the dialog is, and hears of
// the file the user selects before confirming.
TEST(UiModalDriverRecording, FileDialogSidePanelFollowsTheSelection) {
  ScriptedDriver driver;
  Dialog panel({0, "", 120, 80, {{11, ControlKind::Edit, "", 5, 5, 100, 60}},
                dialog_style::Pixels | dialog_style::Child | dialog_style::Hidden});
  ASSERT_TRUE(panel.Create());
  // The panel must start hidden, or seeing it visible inside the dialog step would prove nothing.
  ASSERT_FALSE(panel.IsWindowVisible());
  FileDialogInfo open;
  open.title = "Open";
  open.sidePanel = &panel;
  open.selectionChanged = [&](const std::filesystem::path& p) { panel.SetItemText(11, p.filename().string()); };
  bool shown = false;
  // For a plain path the driver itself reports the selection before it returns. The function step
  // has to call selectionChanged on its own, and then cancels.
  driver.File("/tmp/a.KVF").File([&](const FileDialogInfo& info) -> std::optional<std::filesystem::path> {
    shown = panel.IsWindowVisible();
    info.selectionChanged("/tmp/b.KVF");
    return std::nullopt;
  });
  EXPECT_EQ(FileDialog(open), std::filesystem::path("/tmp/a.KVF"));
  EXPECT_EQ(panel.GetItemText(11), "a.KVF");
  EXPECT_FALSE(FileDialog(open).has_value());
  EXPECT_TRUE(shown);
  // Cancelling does not undo the selection already reported, so the panel keeps the second name.
  EXPECT_EQ(panel.GetItemText(11), "b.KVF");
  EXPECT_FALSE(panel.IsWindowVisible());
}

}  // namespace
