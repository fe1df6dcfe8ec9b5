// The editor's start-up: the staged program started offscreen on a program
// folder of the test's own, with the companion servers registered or not,
// with a project to open; its automation start is AutomationTest's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "ProjectFixtures.h"
#include <QWidget>

#include "kvo/com/Threads.h"
#include "kvo/editor/DomaroApp.h"
#include "kvo/editor/DomaroDoc.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Clock.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/TempDir.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::doctest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvo::editor::Companion;
using kvo::reg::Hive;

// Starts the editor as a separate process and judges it from outside, by exit code, captured
// output, a screenshot file and the registry values it leaves. The fixture registers the companion
// servers before each of its tests. The test process and the started editor see the same registry,
// so a test can remove a value and watch the next start fail. The About box, the companion check,
// the splash screen and the command line parser are called directly in the test process instead.
std::string KeyOf(const Companion& c) { return std::string("CLSID\\") + c.clsid + "\\" + c.serverKey; }

class StartUp : public ::testing::Test {
 protected:
  // The Helpfile entry is blanked here because DocumentMade() takes a non-empty one as proof of a
  // document; a value left by an earlier start would make it true at once.
  void SetUp() override {
    for (const char* folder : {"Data", "Userdata", "UserLibs", "upload", "Log"}) fs::create_directories(program / folder);
    ::setenv("KVO_PROGRAM_FOLDER", program.c_str(), 1);
    // What an earlier start in this process left.
    kvo::reg::Profile(kvo::editor::kProfileRoot).WriteProfileString("Main", "Helpfile", "");
    const auto registered =
        kvo::sys::RunProcess(KVO_REGSVR_PATH, {"-s", KVO_SERVER_PATH, KVO_KVOCORE_PATH, KVO_KVOGATEPS_PATH, KVO_KVOLINK_PATH, KVO_KVOPRINT_PATH}, 60s);
    // A failed registration stops the test here, since the later expectations rest on the
    // companions being registered.
    ASSERT_EQ(registered.exitCode, 0) << registered.error;
  }
  void TearDown() override {
    ::unsetenv("KVO_PROGRAM_FOLDER");
  }
  // Runs the editor to its end, or for 90 seconds at most, with no splash time and with the path
  // for its window picture. The program folder is not among these options: it comes from the
  // environment variable that SetUp set in this process.
  kvo::sys::ProcessResult Start(const std::vector<std::string>& args) {
    kvo::sys::ProcessOptions options;
    options.captureOutput = true;
    options.environment = {{"KVO_SPLASH_MS", "0"}, {"KVO_SCREENSHOT", shot.string()}};
    return kvo::sys::RunProcess(KVO_DOMARO_PATH, args, 90s, options);
  }
  // Only a document writes this: no document, no command handler, no command list read.
  static bool DocumentMade() {
    return !kvo::reg::Profile(kvo::editor::kProfileRoot).GetProfileString("Main", "Helpfile").empty();
  }

  // Declared first because program and shot are built from it, and members are initialised in the
  // order of declaration.
  kvo::testing::TempDir dir{"kvo-startup"};
  fs::path program = dir / "Domaro";
  fs::path shot = dir / "started.png";
};

// A missing file or one shorter than 8 bytes leaves the stream failed and gives false. The first
// byte of a PNG is not a letter, so the comparison takes bytes 1 to 3.
bool IsPng(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  return in && std::string(magic + 1, 3) == "PNG";
}

TEST_F(StartUp, TheEditorStartsOnTheProgramFolderWithANewProjectAndShowsItsWindow) {
  const auto started = Start({});
  ASSERT_FALSE(started.timedOut) << started.output;
  EXPECT_EQ(started.exitCode, 0) << started.output;
  EXPECT_TRUE(IsPng(shot)) << "the main window was shown";
  kvo::reg::Profile profile(kvo::editor::kProfileRoot);
  // The path lies in the test's own program folder, which shows that the editor took the folder
  // from the environment.
  EXPECT_EQ(profile.GetProfileString("Main", "Helpfile"), (program / "Domaro.chm").string());
  // The shell's file type and the document's class are registered at every start.
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, ".kvo", ""), "Document.KVO");
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, "Document.KVO\\CLSID", ""), kvo::editor::kDocumentClsid);
  // Served by this editor, started with "-Automation", through the proxy library beside it.
  const std::string local = std::string("CLSID\\") + kvo::editor::kDocumentClsid + "\\LocalServer32";
  EXPECT_EQ(kvo::reg::GetString(Hive::ClassesRoot, local, "Arguments"), "-Automation");
  // An absent value becomes an empty path; if ProxyLibrary is the absent one, the file name check
  // that follows fails.
  EXPECT_EQ(fs::path(kvo::reg::GetString(Hive::ClassesRoot, local, "").value_or("")).parent_path(),
            fs::path(kvo::reg::GetString(Hive::ClassesRoot, local, "ProxyLibrary").value_or("")).parent_path());
  EXPECT_EQ(fs::path(kvo::reg::GetString(Hive::ClassesRoot, local, "ProxyLibrary").value_or("")).filename(),
            "libdomarops.so");
  // The shell puts the path of the opened file in place of %1, so without it a double-clicked
  // project would not reach the editor.
  EXPECT_NE(kvo::reg::GetString(Hive::ClassesRoot, "Document.KVO\\shell\\open\\command", "").value_or("").find("%1"),
            std::string::npos);
}

// Every library and program of the tool set carries its version, and the
// About box reads it from the editor's file and each registered file.
TEST_F(StartUp, TheAboutBoxShowsTheVersionOfTheEditorAndOfEachCompanion) {
  kvo::ui::ScriptedDriver driver;
  std::map<int, std::string> lines;
  // The control texts are copied while the dialog is up; returning IDOK then ends DoModal().
  driver.Dialog(100, [&](kvo::ui::Dialog& d) {
    for (int id : {1197, 1195, 1194, 1193, 1192, 1196}) lines[id] = d.GetItemText(id);
    return kvo::ui::IDOK;
  });
  // The editor's path is passed in because the running program is the test, not the editor.
  kvo::editor::CAboutDlg about(nullptr, KVO_DOMARO_PATH);
  EXPECT_EQ(about.DoModal(), kvo::ui::IDOK);
  const std::string version = " - " KVO_PROJECT_VERSION_TEXT;
  EXPECT_EQ(lines[1197], "Domaro" + version);
  for (const auto& companion : kvo::editor::Companions()) {
    if (!companion.built) continue;
    // A control that was not read above gives an empty string from the map, so the comparison
    // fails instead of reading something undefined.
    EXPECT_EQ(lines[companion.aboutControl], companion.aboutLabel + version);
  }
  EXPECT_TRUE(driver.errors().empty());
}

TEST_F(StartUp, EachMissingCompanionShowsTheReinstallMessageAndStartsNothing) {
  for (const auto& companion : kvo::editor::Companions()) {
    if (!companion.built) continue;
    SCOPED_TRACE(companion.aboutLabel);
    // Kept so that the entry can be put back at the end of the round; each start then has one
    // companion missing, not a growing number.
    const auto registered = kvo::reg::GetString(Hive::ClassesRoot, KeyOf(companion), "");
    ASSERT_TRUE(registered);
    ASSERT_TRUE(kvo::reg::DeleteValue(Hive::ClassesRoot, KeyOf(companion), ""));
    const auto started = Start({});
    EXPECT_EQ(started.exitCode, 1);
    // Both searched pieces are plain ASCII, so the encoding of accented letters in the output does
    // not matter.
    EXPECT_NE(started.output.find("Impossible de d"), std::string::npos) << started.output;
    EXPECT_NE(started.output.find("Zelvan Win"), std::string::npos);
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_FALSE(DocumentMade());
    kvo::reg::SetString(Hive::ClassesRoot, KeyOf(companion), "", *registered);
  }
}

TEST_F(StartUp, AProjectOnTheCommandLineOpensOrItsFailureIsNamed) {
  const fs::path current = MakeFixture(dir.path(), Fixture::Current);
  const fs::path newer = MakeFixture(dir.path(), Fixture::NewerMajor);
  // A null text in says means that no message is looked for.
  struct Case {
    fs::path file;
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      {current, 0, nullptr},
      {dir / "missing.kvo", 1, "Erreur d'ouverture du projet."},
      {MakeFixture(dir.path(), Fixture::NotAProject), 1, "Erreur d'ouverture du projet."},
      {newer, 1, "impossible de l'ouvrir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    // The first case succeeds and leaves a picture; without this removal the failing cases after
    // it would find that file and seem to have shown a window.
    fs::remove(shot);
    const auto started = Start({c.file.string()});
    EXPECT_EQ(started.exitCode, c.exitCode) << started.output;
    EXPECT_EQ(fs::exists(shot), c.exitCode == 0);
    if (c.says) { EXPECT_NE(started.output.find(c.says), std::string::npos) << started.output; }
  }
}

TEST(StartUpCheck, OnlyThePresenceOfAPlainTextEntryCounts) {
  const Companion& first = kvo::editor::Companions().front();
  const std::string key = KeyOf(first);
  // Clears what an earlier registration left, so that the first check sees no entry at all.
  kvo::reg::DeleteTree(Hive::ClassesRoot, std::string("CLSID\\") + first.clsid);
  EXPECT_FALSE(kvo::editor::RegisteredFile(first));
  kvo::reg::SetDword(Hive::ClassesRoot, key, "", 1);
  EXPECT_FALSE(kvo::editor::RegisteredFile(first)) << "not a text";
  // The quotes around the path are stripped from the result.
  kvo::reg::SetString(Hive::ClassesRoot, key, "", "\"/nowhere/libkvoprint.so\"");
  EXPECT_EQ(kvo::editor::RegisteredFile(first), "/nowhere/libkvoprint.so") << "the file itself is not looked for";
  // A longer text is cut, not refused: 300 characters come back as 259.
  kvo::reg::SetString(Hive::ClassesRoot, key, "", std::string(300, 'x'));
  EXPECT_EQ(kvo::editor::RegisteredFile(first)->size(), 259u);
  // The check names the first one missing, in the table's order.
  for (const auto& c : kvo::editor::Companions()) kvo::reg::SetString(Hive::ClassesRoot, KeyOf(c), "", "x");
  EXPECT_EQ(kvo::editor::MissingCompanion(), nullptr);
  const auto& companions = kvo::editor::Companions();
  // Entry 4 is removed before entry 3, so an answer of 3 follows from the table's order and not
  // from the order of removal.
  kvo::reg::DeleteValue(Hive::ClassesRoot, KeyOf(companions[4]), "");
  kvo::reg::DeleteValue(Hive::ClassesRoot, KeyOf(companions[3]), "");
  EXPECT_EQ(kvo::editor::MissingCompanion(), companions[3].built ? &companions[3] : nullptr);
}

TEST(Splash, ItsTimeIsOverOnlyAfterTheSplashTimeOnTheProcesssClock) {
  kvo::sys::ManualClock clock;
  // The process now points at a local clock, so the pointer has to be reset before this test
  // returns.
  kvo::sys::SetClock(&clock);
  auto startUp = std::make_shared<kvo::com::Event>(kvo::com::Event::Mode::Manual, false);
  {
    kvo::editor::CSplashScreen splash(startUp, kvo::editor::kSplashMs);
    ASSERT_NE(splash.Window(), nullptr);
    EXPECT_TRUE(splash.Window()->isVisible());
    EXPECT_TRUE(kvo::ui::SaveWidgetPng(splash.Window(), fs::path(KVO_EDITOR_SHOT_DIR) / "splash.png"));
    clock.Advance(2999ms);
    // The condition is never true, so events are handled for the full 100 ms and a splash that
    // ended too early would have its chance to set the event.
    kvo::ui::PumpUntil([] { return false; }, 100ms);
    EXPECT_FALSE(startUp->IsSet()) << "never before 3000 ms";
    // 2999 + 1 reaches exactly 3000 ms. The event is set while events are pumped, hence the wait.
    clock.Advance(1ms);
    EXPECT_TRUE(kvo::ui::PumpUntil([&] { return startUp->IsSet(); }, 10s));
    splash.Close();
    EXPECT_EQ(splash.Window(), nullptr);
  }
  kvo::sys::SetClock(nullptr);
  // A time of 0 is over at once.
  auto now = std::make_shared<kvo::com::Event>(kvo::com::Event::Mode::Manual, false);
  // The event is checked right after construction, with no pumping: a time of 0 sets it in the
  // constructor.
  kvo::editor::CSplashScreen quick(now, 0);
  EXPECT_TRUE(now->IsSet());
}

TEST(StartUpCheck, TheCommandLineNamesAProjectOrAnAutomationStart) {
  struct Case {
    std::vector<std::string> args;
    bool automation;
    const char* file;
  };
  // A switch needs a leading "-" or "/" and must match as a whole, in either case: "/AUTOMATION"
  // counts, but "/Embedding/hus.kvo" is a path and a bare "Automation" is a file name. An unknown
  // switch such as "-x" is skipped, and of two files the first is taken.
  const Case cases[] = {
      {{}, false, ""},
      {{"/p/hus.kvo"}, false, "/p/hus.kvo"},
      {{"-Embedding"}, true, ""},
      {{"/AUTOMATION"}, true, ""},
      {{"-x", "a.kvo", "b.kvo"}, false, "a.kvo"},
      {{"/Embedding/hus.kvo"}, false, "/Embedding/hus.kvo"},
      {{"Automation"}, false, "Automation"},
  };
  for (const auto& c : cases) {
    const auto line = kvo::editor::ParseCommandLine(c.args);
    EXPECT_EQ(line.automation, c.automation);
    EXPECT_EQ(line.file, c.file);
  }
}

}  // namespace
}  // namespace kvo::doctest
