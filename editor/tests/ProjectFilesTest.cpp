// Project files in the document: a new project from the template, the open
// step with its version questions by who asked for it, and the save step
// with its backup, over the project model's own files.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <sys/resource.h>

#include "DocFixture.h"
#include "ProjectFixtures.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"
#include "kvo/editor/Messages.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/registry/Registry.h"
#include "kvo/server/Module.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Process.h"
#include "kvo/sys/Text.h"

namespace kvo::doctest {
namespace {

namespace fs = std::filesystem;
using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::editor::CDomaroDoc;
using Origin = kvo::editor::CDomaroDoc::OpenOrigin;
namespace msg = kvo::editor::msg;

// The message constants are UTF-8 and the frame records ANSI text, so expected texts are converted
// before they are compared.
std::string Ansi(const char* utf8) { return kvo::sys::Utf8ToAnsi(utf8); }

// Starts from a document that holds the project "Before" under before.kvo, so a test can tell
// whether a step replaced it. The path is just a name at this point: a test that needs the file
// writes it.
class ProjectFiles : public DocFixture {
 protected:
  void SetUp() override {
    DocFixture::SetUp();
    doc->SetRoot(MakeProject("Before").Get());
    doc->SetProjectPath(dir / "before.kvo");
  }
  // Both the project and its path must be the old ones; a refused opening that changed one of them
  // would fail here.
  bool KeptTheProject() const { return CustomerOf(doc->Root()) == "Before" && doc->ProjectPath() == dir / "before.kvo"; }
  // Counts exact matches among the handler's recorded calls, so "Clear" does not count a call with
  // a longer text.
  int Count(const std::string& call) const { return static_cast<int>(std::count(handler->calls.begin(), handler->calls.end(), call)); }
};

TEST_F(ProjectFiles, TheOpenStepAsksAboutNewerVersionsByWhoAskedForTheOpening) {
  // Each row gives the answers for the frame's questions in advance and names the one box
  // expected, or none. The same NewerMinor file asks when it is dropped or chosen in the dialog,
  // but opens without a question for Origin::Other.
  struct Case {
    Fixture file;
    Origin origin;
    std::vector<bool> answers;
    bool opens;
    const char* box;  // the message shown, if any
  };
  const Case cases[] = {
      {Fixture::Current, Origin::Dropped, {}, true, nullptr},
      {Fixture::NewerMinor, Origin::Dropped, {true}, true, msg::OpenNewerWithLoss},
      {Fixture::NewerMinor, Origin::Dropped, {false}, false, msg::OpenNewerWithLoss},
      {Fixture::NewerMajor, Origin::Dropped, {}, false, msg::NewerVersion},
      {Fixture::NotAProject, Origin::Dropped, {}, false, msg::OpenFailed},
      {Fixture::Missing, Origin::Dropped, {}, false, msg::OpenFailed},
      {Fixture::Current, Origin::Dialog, {}, true, nullptr},
      {Fixture::NewerMinor, Origin::Dialog, {true}, true, msg::OpenNewerWithLoss},
      {Fixture::NewerMinor, Origin::Dialog, {false}, false, msg::OpenNewerWithLoss},
      // The dialog's own preview refuses these; the open step asks nothing.
      {Fixture::NewerMajor, Origin::Dialog, {}, false, nullptr},
      {Fixture::NotAProject, Origin::Dialog, {}, false, nullptr},
      // Automation, the command line and the recent files: the model alone decides.
      {Fixture::NewerMinor, Origin::Other, {}, true, nullptr},
      {Fixture::NewerMajor, Origin::Other, {}, false, nullptr},
      {Fixture::Missing, Origin::Other, {}, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("fixture " + std::to_string(static_cast<int>(c.file)) + " origin " +
                 std::to_string(static_cast<int>(c.origin)));
    // The rows share one document and one frame, so the project, its path, the modified flag and
    // the recorded calls are set back before each. The flag starts as true so that both outcomes
    // can be seen: an opening clears it, a refusal leaves it.
    doc->SetRoot(MakeProject("Before").Get());
    doc->SetProjectPath(dir / "before.kvo");
    doc->SetModified(true);
    frame.boxes.clear();
    frame.answers = c.answers;
    handler->calls.clear();
    frame.hints.clear();
    const fs::path file = MakeFixture(dir.path(), c.file, "After");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(doc->OpenDocument(file.string(), c.origin), c.opens);
    EXPECT_EQ(frame.boxes, c.box ? std::vector<std::string>{Ansi(c.box)} : std::vector<std::string>{});
    // The wait cursor must be back at zero after a refusal just as after an opening.
    EXPECT_EQ(frame.waitCursor, 0);
    if (c.opens) {
      EXPECT_EQ(CustomerOf(doc->Root()), "After");
      EXPECT_EQ(doc->ProjectPath(), file);
      EXPECT_FALSE(doc->Modified());
      EXPECT_EQ(Count("Clear"), 1) << "the undo and redo records of the old project go";
      EXPECT_EQ(frame.hints, std::vector<LONG>{kvo::editor::hint::Rebuild});
      // An opened file goes to the end of the recent list.
      EXPECT_EQ(frame.recent.back(), file.string());
    } else {
      EXPECT_TRUE(KeptTheProject());
      EXPECT_TRUE(doc->Modified());
      EXPECT_EQ(Count("Clear"), 0);
    }
  }
}

TEST_F(ProjectFiles, AnOpenedProjectLeavesTheFunctionViewAndClearsTheUndoRecordsOfTheLastOne) {
  const fs::path file = MakeFixture(dir.path(), Fixture::Current);
  // Sixteen mode bits are set except ModeConf, so the opening must be what sets that one.
  frame.mode = 0xFFFF & ~kvo::doc::ModeConf;
  EXPECT_TRUE(doc->OpenFile(file.string()));
  EXPECT_TRUE(frame.mode & kvo::doc::ModeConf);
  EXPECT_EQ(doc->Function(), nullptr);
  // A recovered copy is untitled and modified, so it is never saved over its file.
  EXPECT_TRUE(doc->OpenFile(file.string(), true));
  EXPECT_TRUE(doc->ProjectPath().empty());
  EXPECT_TRUE(doc->Modified());
  // One Clear for each of the two openings; the recovered copy drops the old records as well.
  EXPECT_EQ(Count("Clear"), 2);
}

TEST_F(ProjectFiles, ANewProjectComesFromTheTemplateOrIsEmpty) {
  // No template: an empty project whose sub-note 3 names the user.
  ASSERT_FALSE(fs::exists(doc->TemplatePath()));
  doc->SetRoot(nullptr);
  doc->SetModified(true);
  EXPECT_TRUE(doc->NewDocument());
  ASSERT_NE(doc->Root(), nullptr);
  // Starts at -1 so that the 0 below must come from get_type.
  LONG type = -1;
  doc->Root()->get_type(&type);
  EXPECT_EQ(type, 0) << "a plain element without content";
  Bstr user;
  doc->Root()->GetSubNote(3, user.Out());
  // The user name must be there and is held to at most 100 characters.
  EXPECT_FALSE(user.Ansi().empty());
  EXPECT_LE(user.Ansi().size(), 100u);
  // The whole list is compared, so the order counts too: the handler is notified before its
  // records are cleared.
  EXPECT_EQ(handler->calls, (std::vector<std::string>{"Notify 6", "Clear"}));
  EXPECT_FALSE(doc->Modified());
  EXPECT_TRUE(doc->ProjectPath().empty());
  EXPECT_EQ(frame.hints, std::vector<LONG>{kvo::editor::hint::Rebuild});

  // A project that is there stays when the template cannot be read.
  WriteFile(doc->TemplatePath(), "garbage");
  // The address is kept to show that the very same project object stays. NewDocument still returns
  // true in that case, so its result does not tell whether the project was replaced.
  IBasic* before = doc->Root();
  EXPECT_TRUE(doc->NewDocument());
  EXPECT_EQ(doc->Root(), before);

  // With the template: its project, untitled.
  SaveWithModel(MakeProject("Skabelon").Get(), doc->TemplatePath());
  // Gives the document a path first, so that the empty path below is the work of NewDocument.
  doc->SetProjectPath(dir / "old.kvo");
  EXPECT_TRUE(doc->NewDocument());
  EXPECT_EQ(CustomerOf(doc->Root()), "Skabelon");
  EXPECT_TRUE(doc->ProjectPath().empty());
}

// Looks through the folder itself, not its subfolders, and lets the naming rule of kvo::sys decide
// what counts as temporary.
std::vector<std::string> Temporaries(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (kvo::sys::IsTemporaryName(entry.path().filename().string())) found.push_back(entry.path().filename().string());
  }
  return found;
}

TEST_F(ProjectFiles, TheSaveStepKeepsABackupAndTheOldFileWhenTheWriteFails) {
  struct Case {
    const char* folder;
    const char* name;
    const char* backup;       // empty: none is made
    bool oldFile;
    const char* blocked;      // a folder put where a file must go
    bool diskFull;
    bool saves;
    const char* box;
  };
  const Case cases[] = {
      {"plain", "anlaeg.kvo", "anlaeg.BAK", true, nullptr, false, true, nullptr},
      {"plain", "new.kvo", "", false, nullptr, false, true, nullptr},
      // Only the file's own name gives the extension.
      {"a.b", "p.q.kvo", "p.q.BAK", true, nullptr, false, true, nullptr},
      {"x.y", "noext", "noext.BAK", true, nullptr, false, true, nullptr},
      // A project named like its backup is not deleted to make one.
      {"plain", "own.BAK", "", true, nullptr, false, true, nullptr},
      // The write fails: the old file never left its name; the backup holds it too.
      {"fail", "anlaeg.kvo", "anlaeg.BAK", true, nullptr, true, false, msg::SaveFailed},
      // The backup cannot be made: nothing is saved.
      {"nobak", "anlaeg.kvo", "", true, "anlaeg.BAK", false, false, msg::BackupFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + "/" + c.name);
    const fs::path folder = dir / c.folder;
    fs::create_directories(folder);
    const fs::path file = folder / c.name;
    if (c.oldFile) WriteFile(file, "old project");
    // Puts a folder with content where the backup must go. A rename cannot replace a folder that
    // is not empty with a file, so making the backup fails.
    if (c.blocked) fs::create_directories(folder / c.blocked / "inside");
    doc->SetRoot(MakeProject("Saved").Get());
    doc->SetModified(true);
    frame.boxes.clear();
    {
      // The disk is full just inside this block. It ends before the checks, which read files and
      // the profile under normal conditions.
      std::optional<FullDisk> full;
      if (c.diskFull) full.emplace();
      EXPECT_EQ(doc->DoSave(file.string()), c.saves);
    }
    EXPECT_EQ(frame.waitCursor, 0);
    kvo::reg::Profile profile(kvo::editor::kProfileRoot);
    if (c.saves) {
      EXPECT_TRUE(frame.boxes.empty());
      EXPECT_NE(ReadFile(file).find("Saved"), std::string::npos);
      EXPECT_FALSE(doc->Modified());
      EXPECT_EQ(doc->ProjectPath(), file);
      EXPECT_EQ(profile.GetProfileString("Doc", "Path"), file.string());
      // A row without a backup must not have one on disk, except own.BAK: its backup path is its
      // own path, so the file found there is the project just saved and the check is skipped.
      if (*c.backup) {
        EXPECT_EQ(ReadFile(folder / c.backup), "old project");
      } else if (fs::path(c.name).extension() != ".BAK") {
        EXPECT_FALSE(fs::exists(CDomaroDoc::BackupPathOf(file)));
      }
    } else {
      // A failed save leaves the old bytes under the project's name, the modified flag set and one
      // message. With the full disk the backup was already made and holds the same bytes; with the
      // blocked name there is none to compare.
      EXPECT_EQ(ReadFile(file), "old project");
      if (*c.backup) {
        EXPECT_EQ(ReadFile(folder / c.backup), "old project");
      }
      EXPECT_TRUE(doc->Modified());
      ASSERT_EQ(frame.boxes.size(), 1u);
      std::string expected = Ansi(c.box);
      // A message may contain %s for the path of the backup; one without it is compared as it
      // stands.
      if (const auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, (folder / "anlaeg.BAK").string());
      EXPECT_EQ(frame.boxes[0], expected);
    }
    EXPECT_THAT(Temporaries(folder), ::testing::IsEmpty()) << "no temporary file is left";
  }
}

TEST_F(ProjectFiles, TheBackupOfASavedProjectKeepsThePreviousFileAndASecondSaveReplacesIt) {
  const fs::path file = dir / "anlaeg.kvo";
  WriteFile(file, "first");
  doc->SetRoot(MakeProject("Second").Get());
  ASSERT_TRUE(doc->DoSave(file.string()));
  EXPECT_EQ(ReadFile(dir / "anlaeg.BAK"), "first");
  // The bytes of the second save are kept, because the third must move exactly these into the
  // backup in place of "first".
  const std::string second = ReadFile(file);
  doc->SetRoot(MakeProject("Third").Get());
  ASSERT_TRUE(doc->DoSave(file.string()));
  EXPECT_EQ(ReadFile(dir / "anlaeg.BAK"), second);
  EXPECT_NE(ReadFile(file).find("Third"), std::string::npos);
}

// The writer that the next test kills: it saves one project of ten
// thousand elements under one name, for customer A and for customer B in
// turn, until it is killed. Started by that test alone.
TEST_F(ProjectFiles, DISABLED_SavesUntilKilled) {
  const char* folder = std::getenv("KVO_SAVE_LOOP");
  // Without the variable the test skips itself, so a run that includes disabled tests does not
  // fall into the endless loop below.
  if (!folder) GTEST_SKIP() << "started by AKilledSaveLeavesTheOldOrTheNewProjectUnderItsName";
  const fs::path where(folder);
  ComPtr<IFileManager3> files;
  ASSERT_EQ(kvo::server::CreateServerObject(kvo::server::CLSID_FileManager, IFileManager3::iid, files.PutVoid()), S_OK);
  ComPtr<IBasic> root;
  ASSERT_EQ(files->OpenEx(Bstr::FromUtf8((where / "a.kvo").string()).Get(), root.ReleaseAndGetAddressOf()), S_OK);
  doc->SetRoot(root.Get());
  doc->SetModified(false);  // the saves then change no date: their bytes are known
  // The two names have the same length, so the two saved files have equal size and differ in
  // content. The killing test relies on both.
  auto customer = [&](const char* name) { root->PutSubNote(12, Bstr::FromAnsi(name).Get()); };
  const fs::path target = where / "anlaeg.kvo";
  // The reference files are written by the first writer and kept by the later ones, so results
  // from different writers compare with the same bytes.
  if (!fs::exists(where / "ref-b.kvo")) {
    customer("B");
    ASSERT_EQ(doc->SaveToFileEx((where / "ref-b.kvo").string()), S_OK);
    customer("A");
    ASSERT_EQ(doc->SaveToFileEx((where / "ref-a.kvo").string()), S_OK);
  }
  // Sets A again because the saves above may have been skipped or have left either name; the file
  // that exists when "ready" appears is then known.
  customer("A");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(doc->DoSave(target.string()));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // Written after one complete save and in one step: the other process waits for this name and
  // reads the number at once, so it must never see a half-written file. The number is the time of
  // one save in milliseconds.
  ASSERT_TRUE(kvo::sys::WriteFileAtomic(where / "ready", std::to_string(took.count())));
  // Begins with B because the target already holds A, so each save changes the content. The loop
  // has no exit of its own apart from a failed assertion.
  for (bool b = true;; b = !b) {
    customer(b ? "B" : "A");
    ASSERT_TRUE(doc->DoSave(target.string()));
  }
}

TEST_F(ProjectFiles, AKilledSaveLeavesTheOldOrTheNewProjectUnderItsName) {
  const fs::path where = dir / "killed";
  fs::create_directories(where);
  // Ten thousand elements make a save long enough for kills to land inside a write, which the
  // count of midWrite demands at the end.
  SaveWithModel(MakeLargeProject("A", 10000).Get(), where / "a.kvo");
  const fs::path target = where / "anlaeg.kvo";
  // The link leads to the running test program, which is started again as the writer.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  ::setenv("KVO_SAVE_LOOP", where.c_str(), 1);
  ::setenv("KVO_TEST_CHILD", "1", 1);  // the writer shares this test's registry
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // The seed is shown with a failure, so the same series of waiting times can be drawn again.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::string a, b;
  int asA = 0, asB = 0, midWrite = 0;
  for (int kill = 0; kill < 50; ++kill) {
    // The mark of the previous writer must go first, or the wait below would end before the new
    // writer has saved anything.
    fs::remove(where / "ready");
    auto writer = kvo::sys::ChildProcess::Start(
        self, {"--gtest_also_run_disabled_tests", "--gtest_filter=ProjectFiles.DISABLED_SavesUntilKilled"});
    ASSERT_TRUE(writer.running()) << writer.error();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // Ends in three ways: the mark appears, the writer stops, or 90 seconds pass. The assertion
    // after the loop tells the first from the others.
    while (!fs::exists(where / "ready") && writer.running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(fs::exists(where / "ready")) << "the writer did not start saving";
    // The references are read once, after the first writer is ready. Equal sizes and different
    // bytes are needed for the comparisons below to tell A, B and a cut file apart.
    if (a.empty()) {
      a = ReadFile(where / "ref-a.kvo");
      b = ReadFile(where / "ref-b.kvo");
      ASSERT_EQ(a.size(), b.size());
      ASSERT_NE(a, b);
      ASSERT_GT(a.size(), 10000u * 20);
    }
    // Anywhere in the next few saves.
    const long save = std::max(1L, std::stol(ReadFile(where / "ready")));
    // Waits between 0 and three times the length of one save: a save of 40 ms gives 0 to 120 ms.
    // The lower bound of 1 above keeps the range from shrinking to 0 when a save took less than a
    // millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<long>(0, 3 * save)(random)));
    writer.Kill();
    // The writer must be gone before its files are read, or a last write could still change them.
    writer.Wait();
    SCOPED_TRACE("kill " + std::to_string(kill));
    const std::string now = ReadFile(target);
    EXPECT_TRUE(now == a || now == b) << "a file of " << now.size() << " bytes under the project's name";
    asA += now == a;
    asB += now == b;
    // The backup is checked just when it exists: the very first save has no old file to keep, so
    // an early kill may find none. When it is there, it must be a whole project too.
    if (fs::exists(where / "anlaeg.BAK")) {
      const std::string backup = ReadFile(where / "anlaeg.BAK");
      EXPECT_TRUE(backup == a || backup == b) << "a backup of " << backup.size() << " bytes";
    }
    // A temporary file left behind shows that the kill struck before a save had finished.
    midWrite += !Temporaries(where).empty();
  }
  ::unsetenv("KVO_SAVE_LOOP");
  ::unsetenv("KVO_TEST_CHILD");
  // Both customers must have been met. If one name turned up each time, the kills would not have
  // reached both sides of a replacement.
  EXPECT_GT(asA, 0);
  EXPECT_GT(asB, 0);
  EXPECT_GT(midWrite, 0) << "some kills came while a file was written";
  // The next save removes what the killed writers left beside the project.
  doc->SetRoot(MakeProject("Efter").Get());
  ASSERT_TRUE(doc->DoSave(target.string()));
  EXPECT_THAT(Temporaries(where), ::testing::IsEmpty());
}

TEST_F(ProjectFiles, AFailedSaveIsAFailureForEveryCallerThatWouldDiscardTheProject) {
  // The save cannot write: the disk is full.
  const fs::path file = dir / "before.kvo";
  WriteFile(file, "old project");
  // Held in an optional so that the disk can be freed in the middle of the test by reset.
  auto full = std::make_optional<FullDisk>();
  doc->SetModified(true);
  // The user agrees to save, so the refusals below come from the failed write and not from a
  // cancelled question.
  frame.answer = kvo::editor::SaveAnswer::Yes;
  IBasic* project = doc->Root();

  EXPECT_FALSE(doc->SaveModifiedDocument());
  EXPECT_FALSE(doc->FileNew()) << "no new project over unsaved work";
  EXPECT_EQ(doc->Root(), project);
  EXPECT_FALSE(doc->FileOpen());
  // The save comes before the open dialog, so a failed save means the dialog is never shown.
  EXPECT_EQ(std::count_if(frame.calls.begin(), frame.calls.end(), [](const std::string& c) { return c.starts_with("open dialog"); }), 0);
  kvo::com::Variant saved;
  // Over automation the call itself succeeds with S_OK and the failure is in the returned boolean;
  // a caller that looks at the HRESULT alone would miss it.
  ASSERT_EQ(kvo::com::CallMethod(static_cast<IDomaroDoc*>(doc.Get()), kvo::doc::SaveModifiedDocument, {}, &saved), S_OK);
  EXPECT_EQ(saved.boolVal, VARIANT_FALSE);
  ASSERT_EQ(kvo::com::CallMethod(static_cast<IDomaroDoc*>(doc.Get()), kvo::doc::SaveProject, {}, &saved), S_OK);
  EXPECT_EQ(saved.boolVal, VARIANT_FALSE);
  EXPECT_TRUE(doc->Modified());
  EXPECT_EQ(ReadFile(file), "old project");

  // Once it can write, the same question saves and the new project follows.
  full.reset();
  EXPECT_TRUE(doc->FileNew());
  // The old project was written under its own name before the new one replaced it in the document.
  EXPECT_NE(ReadFile(file).find("Before"), std::string::npos);
  EXPECT_TRUE(doc->ProjectPath().empty()) << "an untitled new project";
  EXPECT_FALSE(doc->Modified());
}

TEST_F(ProjectFiles, AnUntitledProjectIsSavedUnderTheNameTheUserChooses) {
  doc->SetProjectPath({});
  doc->SetModified(true);
  // No choice means that the user cancels the dialog for the name, which counts as a failed save.
  frame.saveChoice.reset();
  EXPECT_FALSE(doc->SaveModifiedDocument()) << "cancelling the name keeps the work";
  // A project without a path is named by this text in the question.
  EXPECT_NE(frame.question.find("sans nom"), std::string::npos) << frame.question;
  frame.saveChoice = (dir / "chosen.kvo").string();
  EXPECT_TRUE(doc->SaveModifiedDocument());
  EXPECT_EQ(doc->ProjectPath(), dir / "chosen.kvo");
  EXPECT_TRUE(fs::exists(dir / "chosen.kvo"));
  ASSERT_FALSE(frame.shownPaths.empty());
  EXPECT_EQ(frame.shownPaths.back(), (dir / "chosen.kvo").string()) << "the title follows the new name";
}

// The window title names the document's file from every step that changes it.
TEST_F(ProjectFiles, TheTitleFollowsTheDocumentsFile) {
  const fs::path file = MakeFixture(dir.path(), Fixture::Current, "Titled");
  // The second argument tells whether the file is a recovered copy. With false the title shows the
  // path, and with true, further down, an empty one.
  ASSERT_TRUE(doc->OpenFile(file.string(), false));
  ASSERT_FALSE(frame.shownPaths.empty());
  EXPECT_EQ(frame.shownPaths.back(), file.string());
  ASSERT_TRUE(doc->FileNew());
  EXPECT_EQ(frame.shownPaths.back(), "") << "a new project is untitled";
  ASSERT_TRUE(doc->OpenFile(file.string(), true));
  EXPECT_EQ(frame.shownPaths.back(), "") << "a copy is untitled until saved";
}

TEST_F(ProjectFiles, TheOpenDialogStartsInTheLastFolderAndOpensWithItsQuestions) {
  const fs::path projects = dir / "projects";
  fs::create_directories(projects);
  const fs::path newer = MakeFixture(projects, Fixture::NewerMinor, "After");
  kvo::reg::Profile profile(kvo::editor::kProfileRoot);
  // The folder of the remembered path does not exist, so the dialog must start in the program
  // folder.
  profile.WriteProfileString("Doc", "Path", (dir / "gone" / "x.kvo").string());
  frame.openChoice.reset();
  EXPECT_FALSE(doc->FileOpen());
  EXPECT_EQ(frame.calls.back(), "open dialog " + staged.string()) << "a folder that is gone: the program folder";

  // x.kvo is never created: the folder is all that is taken from the remembered path.
  profile.WriteProfileString("Doc", "Path", (projects / "x.kvo").string());
  frame.openChoice = newer.string();
  // One yes, for the question about the newer version, which comes after the file has been chosen.
  frame.answers = {true};
  EXPECT_TRUE(doc->FileOpen());
  EXPECT_EQ(frame.calls.back(), "open dialog " + projects.string());
  EXPECT_EQ(frame.boxes, std::vector<std::string>{Ansi(msg::OpenNewerWithLoss)});
  EXPECT_EQ(CustomerOf(doc->Root()), "After");
  // The opened file becomes the remembered path, so the next dialog starts in its folder.
  EXPECT_EQ(profile.GetProfileString("Doc", "Path"), newer.string());
}

TEST(BackupName, ComesFromTheFileNameOnly) {
  // The last dot of the file name starts the extension, so a.b.kvo becomes a.b.BAK. A dot in a
  // folder, as in p.d, does not count. A name that begins with its single dot has no extension, so
  // .kvo becomes .kvo.BAK.
  const std::pair<const char*, const char*> cases[] = {
      {"/p/a.b.kvo", "/p/a.b.BAK"}, {"/p/a", "/p/a.BAK"},   {"/p.d/proj", "/p.d/proj.BAK"},
      {"/p/.kvo", "/p/.kvo.BAK"},   {"/p/x.kvo", "/p/x.BAK"}, {"rel.kvo", "rel.BAK"},
  };
  for (const auto& [path, backup] : cases) EXPECT_EQ(CDomaroDoc::BackupPathOf(path), fs::path(backup)) << path;
}

}  // namespace
}  // namespace kvo::doctest
