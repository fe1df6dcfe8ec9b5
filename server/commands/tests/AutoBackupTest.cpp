// Automatic backup: a copy every tenth notification while it is switched
// on, the offer to open it after an unclean end, and its dialog.

#include <gmock/gmock.h>

#include "EditingRig.h"
#include "kvo/interfaces/ServerClasses.h"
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
  static std::string Profile(const char* key) { return AppProfile().GetProfileString("BACKUP", key, "<none>"); }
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

TEST_F(AutoBackup, AfterAnUncleanEndTheBackupIsOfferedAndOpensAsAnUntitledModifiedCopy) {
  Start();
  doc->SetProjectPath(dir_.path() / "anlaeg.kvo");
  ASSERT_EQ(doc->SaveToFileEx(Backup().string()), S_OK);
  AppProfile().WriteProfileString("BACKUP", "STATE", "OPEN");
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
  EXPECT_EQ(Profile("STATE"), "OPEN");
}

TEST_F(AutoBackup, NoQuestionWithoutTheFileOrAfterANormalEndOrWhenDeclined) {
  Start();
  struct Case {
    const char* state;
    bool file;
    int answer;  // 0: no question
  } cases[] = {{nullptr, true, 0}, {"OPEN", false, 0}, {"CLOSED", true, 0}, {"OPEN", true, kvo::ui::IDNO}};
  ASSERT_EQ(doc->SaveToFileEx(Backup().string()), S_OK);
  const auto backup = Backup().string() + ".kept";
  std::filesystem::copy_file(Backup(), backup);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state ? c.state : "absent") + (c.file ? " with file" : " without file"));
    std::filesystem::remove(Backup());
    if (c.file) std::filesystem::copy_file(backup, Backup());
    if (c.state) AppProfile().WriteProfileString("BACKUP", "STATE", c.state);
    kvo::ui::ScriptedDriver driver;
    if (c.answer) driver.AnswerMessageBox(c.answer);
    ASSERT_TRUE(doc->NotifyCommands(7));
    EXPECT_TRUE(driver.errors().empty());
    EXPECT_EQ(driver.Pending(), 0u);
    EXPECT_EQ(doc->Root(), root.Get());
    EXPECT_EQ(Profile("STATE"), "OPEN");
  }
}

TEST_F(AutoBackup, ANormalEndLeavesTheStateClosed) {
  Start();
  ASSERT_TRUE(doc->NotifyCommands(7));
  EXPECT_EQ(Profile("STATE"), "OPEN");
  doc->ReleaseCommandHandler();
  EXPECT_EQ(Profile("STATE"), "CLOSED");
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
