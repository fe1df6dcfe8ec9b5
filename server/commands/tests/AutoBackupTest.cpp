// Automatic backup: a copy every tenth notification while it is switched
// on, the offer to open it after an unclean end, and its dialog.

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "EditingRig.h"
#include "kvo/cmdhandler/CmdHandler.h"
#include "kvo/com/Bstr.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/TempDir.h"
#include "kvo/registry/Registry.h"
#include "kvo/server/Module.h"
#include "kvo/testing/UiTest.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::edittest {
namespace {

using namespace kvo::server;

constexpr const char* kOffer = "Der findes en backup fra tidligere!\nVil du \xE5" "bne denne?";

class AutoBackup : public EditingTest {
 protected:
  // The profile as on a fresh installation, whichever test ran before.
  void SetUp() override {
    EditingTest::SetUp();
    kvo::reg::DeleteTree(kvo::reg::Hive::CurrentUser, AppProfile().root() + "\\BACKUP");
  }
  void Start() { EditingTest::Start({Command(CLSID_CmdAutoBackup, "Backup", kMenu)}); }
  std::filesystem::path Backup() const { return DataDir() / "autobackup.kvo"; }
  std::filesystem::path Mark(int slot) const { return DataDir() / (kvo::doc::AutoBackupName(slot) + ".running"); }
  static std::string Profile(const char* key) { return AppProfile().GetProfileString("BACKUP", key, "<none>"); }
  void LeaveUnclean(int slot, bool backup);
  // The notifications after which a backup was there (each one removed).
  std::vector<int> BackupsWithin(int notifications) {
    std::vector<int> at;
    for (int n = 1; n <= notifications; ++n) {
      EXPECT_TRUE(doc->NotifyCommands(n % 2 ? 3 : 4));
      if (std::filesystem::remove(Backup())) at.push_back(n);
    }
    return at;
  }
};

TEST_F(AutoBackup, IsWrittenOnTheTenthNotificationAndEveryTenthAfter) {
  Start();
  EXPECT_THAT(BackupsWithin(30), ::testing::ElementsAre(10, 20, 30));
}

TEST_F(AutoBackup, OnlyTheExactTextOnCountsAsSwitchedOn) {
  struct Case {
    const char* active;
    bool saves;
  } cases[] = {{nullptr, true}, {"ON", true}, {"on", false}, {"OFF", false}};
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.active ? c.active : "absent");
    if (c.active) {
      AppProfile().WriteProfileString("BACKUP", "ACTIVE", c.active);
    }
    EXPECT_EQ(BackupsWithin(10).size(), c.saves ? 1u : 0u);
  }
}

TEST_F(AutoBackup, IsSkippedNotPostponedWhileASimulationRuns) {
  Start();
  frame.mode = static_cast<WORD>((frame.mode | kvo::doc::ModeSim) & ~kvo::doc::ModeEdit);
  EXPECT_TRUE(BackupsWithin(10).empty());
  frame.mode = 0xFFF5;
  EXPECT_THAT(BackupsWithin(10), ::testing::ElementsAre(10));
}

// What an editor that ended uncleanly leaves in a slot: its running mark,
// which nobody holds, and (with `backup`) its backup.
void AutoBackup::LeaveUnclean(int slot, bool backup) {
  const auto file = DataDir() / kvo::doc::AutoBackupName(slot);
  if (backup) { ASSERT_EQ(doc->SaveToFileEx(file.string()), S_OK); }
  std::ofstream(file.string() + ".running") << "4242\n";
}

TEST_F(AutoBackup, AfterAnUncleanEndTheBackupIsOfferedAndOpensAsAnUntitledModifiedCopy) {
  Start();
  doc->SetProjectPath(dir_.path() / "anlaeg.kvo");
  LeaveUnclean(0, true);
  kvo::ui::ScriptedDriver driver;
  driver.MessageBox([](const kvo::ui::MessageBoxInfo& box) {
    EXPECT_EQ(box.text, kOffer);
    EXPECT_EQ(box.caption, AppTitle());
    EXPECT_EQ(box.flags, kvo::ui::MB_YESNO);
    return kvo::ui::IDYES;
  });
  ASSERT_TRUE(doc->NotifyCommands(7));
  EXPECT_EQ(driver.Pending(), 0u);
  EXPECT_NE(doc->Root(), root.Get()) << "the backup is open";
  EXPECT_THAT(ChildTexts(doc->Root()), ::testing::ElementsAre("Program", "Gren", "Lampe"));
  EXPECT_TRUE(doc->ProjectPath().empty());
  EXPECT_TRUE(doc->Modified());
  EXPECT_THAT(frame.recent, ::testing::IsEmpty()) << "a recovered backup is no recent file";
  // Opened again any other way, it is still a copy.
  ASSERT_TRUE(doc->OpenFile(Backup().string(), false));
  EXPECT_TRUE(doc->ProjectPath().empty());
  EXPECT_THAT(frame.recent, ::testing::IsEmpty());
  // This editor took the slot over: its own mark, held, is there.
  EXPECT_TRUE(std::filesystem::exists(Mark(0)));
  EXPECT_FALSE(std::filesystem::exists(DataDir() / "autobackup2.kvo.running"));
}

struct StartCase {
  const char* name;
  bool mark;     // a running mark is in slot 0
  bool held;     // and a running editor holds it
  bool backup;   // the slot's backup exists
  int answer;    // 0: no question
};

class AutoBackupAtStart : public AutoBackup, public ::testing::WithParamInterface<StartCase> {};

TEST_P(AutoBackupAtStart, OnlyTheBackupOfAnEditorThatEndedUncleanlyIsOffered) {
  const StartCase& c = GetParam();
  Start();
  if (c.mark) LeaveUnclean(0, c.backup);
  if (!c.mark && c.backup) { ASSERT_EQ(doc->SaveToFileEx(Backup().string()), S_OK); }
  int heldFd = -1;
  if (c.held) {
    heldFd = ::open(Mark(0).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(heldFd, LOCK_EX | LOCK_NB), 0);
  }
  kvo::ui::ScriptedDriver driver;
  if (c.answer) driver.AnswerMessageBox(c.answer);
  ASSERT_TRUE(doc->NotifyCommands(7));
  EXPECT_TRUE(driver.errors().empty());
  EXPECT_EQ(driver.Pending(), 0u);
  EXPECT_EQ(doc->Root(), root.Get());
  // A running editor keeps its slot: this one takes the next free one.
  EXPECT_TRUE(std::filesystem::exists(Mark(c.held ? 1 : 0)));
  if (c.held) ::close(heldFd);
  // A declined or empty slot is offered no more.
  doc->ReleaseCommandHandler();
  EXPECT_EQ(std::filesystem::exists(Mark(0)), c.held);
}

INSTANTIATE_TEST_SUITE_P(Cases, AutoBackupAtStart,
                         ::testing::Values(StartCase{"NoMarkButABackup", false, false, true, 0},
                                           StartCase{"AMarkWithoutBackup", true, false, false, 0},
                                           StartCase{"ARunningEditorsBackup", true, true, true, 0},
                                           StartCase{"Declined", true, false, true, kvo::ui::IDNO}),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST_F(AutoBackup, ANormalEndRemovesTheMarkAndKeepsTheBackup) {
  Start();
  ASSERT_TRUE(doc->NotifyCommands(7));
  EXPECT_TRUE(std::filesystem::exists(Mark(0)));
  ASSERT_EQ(BackupsWithin(10).size(), 1u);
  ASSERT_EQ(doc->SaveToFileEx(Backup().string()), S_OK);
  doc->ReleaseCommandHandler();
  EXPECT_FALSE(std::filesystem::exists(Mark(0)));
  EXPECT_TRUE(std::filesystem::exists(Backup()));
}

// An editor of its own process over the data folder of the test that
// starts it (KVO_BACKUP_DATA): it starts, takes a slot, writes its backup
// with its name (KVO_BACKUP_EDITOR) on the flag, says so in "<name>.ready",
// and ends normally once "<name>.end" appears, or is killed before.
TEST_F(AutoBackup, DISABLED_RunsAsAnEditorOfItsOwn) {
  const char* data = std::getenv("KVO_BACKUP_DATA");
  const char* name = std::getenv("KVO_BACKUP_EDITOR");
  if (!data || !name) GTEST_SKIP() << "started by TwoEditorsAtOnceEachHaveTheirOwnBackup";
  std::filesystem::remove_all(DataDir());
  std::filesystem::create_directory_symlink(data, DataDir());
  Start();
  flag->put_Text(kvo::com::Bstr::FromAnsi(std::string("Lampe ") + name).Get());
  ASSERT_TRUE(doc->NotifyCommands(7));
  for (int n = 1; n <= 10; ++n) ASSERT_TRUE(doc->NotifyCommands(3));
  const std::filesystem::path folder(data);
  ASSERT_TRUE(kvo::sys::WriteFileAtomic(folder / (std::string(name) + ".ready"), "ready"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!std::filesystem::exists(folder / (std::string(name) + ".end")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  doc->ReleaseCommandHandler();
}

TEST_F(AutoBackup, TwoEditorsAtOnceEachHaveTheirOwnBackup) {
  // Either one is killed while the other runs on and then ends normally:
  // the next start offers the killed one's backup, and only that.
  for (const char* killed : {"A", "B"}) {
    SCOPED_TRACE(std::string("killed ") + killed);
    std::filesystem::remove_all(DataDir());
    std::filesystem::create_directories(DataDir());
    ::setenv("KVO_BACKUP_DATA", DataDir().c_str(), 1);
    ::setenv("KVO_TEST_CHILD", "1", 1);  // the editors share this test's registry
    std::map<std::string, kvo::sys::ChildProcess> editors;
    for (const char* name : {"A", "B"}) {
      ::setenv("KVO_BACKUP_EDITOR", name, 1);
      editors[name] = kvo::sys::ChildProcess::Start(
          kvo::testing::SelfExecutable(),
          {"--gtest_also_run_disabled_tests", "--gtest_filter=AutoBackup.DISABLED_RunsAsAnEditorOfItsOwn"});
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!std::filesystem::exists(DataDir() / (std::string(name) + ".ready")) && editors[name].running() &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(std::filesystem::exists(DataDir() / (std::string(name) + ".ready"))) << name << " did not start";
    }
    ::unsetenv("KVO_BACKUP_DATA");
    ::unsetenv("KVO_BACKUP_EDITOR");
    ::unsetenv("KVO_TEST_CHILD");
    const std::string other = std::string(killed) == "A" ? "B" : "A";
    editors[killed].Kill();
    editors[killed].Wait();
    std::ofstream(DataDir() / (other + ".end")) << "end";
    const auto ended = editors[other].Wait(std::chrono::seconds(120));
    EXPECT_EQ(ended.exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(DataDir() / "autobackup.kvo"));
    EXPECT_TRUE(std::filesystem::exists(DataDir() / "autobackup2.kvo"));

    // The next start: one question, the killed editor's backup.
    Start();
    int questions = 0;
    kvo::ui::ScriptedDriver driver;
    driver.MessageBox([&](const kvo::ui::MessageBoxInfo&) {
      ++questions;
      return kvo::ui::IDYES;
    });
    ASSERT_TRUE(doc->NotifyCommands(7));
    EXPECT_EQ(questions, 1);
    EXPECT_THAT(ChildTexts(doc->Root()), ::testing::ElementsAre("Program", "Gren", std::string("Lampe ") + killed));
    EXPECT_TRUE(doc->ProjectPath().empty());
    EXPECT_THAT(frame.recent, ::testing::IsEmpty());
    doc->FrameClosing();
    doc->ReleaseCommandHandler();
    kvo::cmdhandler::ResetInitialisedForTesting();
    // Ended normally in its turn: nothing is offered at the start after.
    Start();
    kvo::ui::ScriptedDriver none;
    ASSERT_TRUE(doc->NotifyCommands(7));
    EXPECT_EQ(none.Pending(), 0u);
    EXPECT_TRUE(none.errors().empty());
    doc->FrameClosing();
    doc->ReleaseCommandHandler();
    kvo::cmdhandler::ResetInitialisedForTesting();
  }
}

TEST_F(AutoBackup, TheDialogSwitchesTheBackupOnAndOffAndCancelWritesNothing) {
  Start();
  kvo::ui::ScriptedDriver driver;
  driver
      .Dialog(288,
              [](kvo::ui::Dialog& d) {
                EXPECT_EQ(d.GetWindowText(), "Auto backup");
                EXPECT_EQ(d.IsChecked(303), kvo::ui::BST_CHECKED);
                EXPECT_TRUE(kvo::testing::SaveScreenshot(d, KVO_SHOT_DIR, "auto-backup"));
                d.SetCheck(303, kvo::ui::BST_UNCHECKED);
                return kvo::ui::IDOK;
              })
      .Dialog(288,
              [](kvo::ui::Dialog& d) {
                EXPECT_EQ(d.IsChecked(303), kvo::ui::BST_UNCHECKED);
                d.SetCheck(303, kvo::ui::BST_CHECKED);
                return kvo::ui::IDCANCEL;
              });
  ASSERT_TRUE(Menu("Backup", root.Get()));
  EXPECT_EQ(Profile("ACTIVE"), "OFF");
  // The menu command's notifications count too: switched off, none saves.
  EXPECT_TRUE(BackupsWithin(20).empty());
  ASSERT_TRUE(Menu("Backup", root.Get()));
  EXPECT_EQ(Profile("ACTIVE"), "OFF");
  EXPECT_EQ(driver.Pending(), 0u);
}

}  // namespace
}  // namespace kvo::edittest
