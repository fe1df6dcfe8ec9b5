// The download and upload commands over a fake UpDownloadManager that
// reports from its own worker thread: the send and fetch sequences, the
// messages chosen by kvolink's codes, cancelling, the failures around the
// transfer, the values the controller keeps, and the rule words.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "CommandRig.h"
#include "TestElements.h"
#include "TransferDialogs.h"
#include "TransferFakes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/controller/ComSetup.h"
#include "kvo/sys/Text.h"
#include "kvo/testing/TempDir.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::xfertest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using kvo::com::ComPtr;
using kvo::com::Variant;
using kvo::ui::Dialog;
using kvo::ui::IDCANCEL;
using kvo::ui::IDOK;
namespace link = kvo::link;
namespace dlg = kvo::server::dlg;
namespace ctl = kvo::server::ctl;

// Given to a command as its execution text, and expected as the status text once the transfer has
// succeeded.
constexpr const char* kSent = "Projekt sendt til KVO Controller";
constexpr const char* kFetched = "Projekt hentet fra KVO Controller";

// Each dialog as a person sees it, for a look (not compared).
void Shot(const Dialog& d, const char* name) {
  // Does nothing when the folder is already there, so each shot can ask for it.
  std::filesystem::create_directories(KVO_SHOT_DIR);
  EXPECT_TRUE(d.SaveScreenshot((std::filesystem::path(KVO_SHOT_DIR) / name).string()));
}

// The step goes into the subtype and the percentage into the progress: step 1 at 40 percent
// becomes {kind, progress code, 1, 40}.
Report Progress(Report::Kind kind, LONG step, LONG percent) {
  return {kind, kind == Report::Upload ? link::UPLOAD_PROGRESS : link::DOWNLOAD_PROGRESS, step, percent};
}
const Report kLinkDown{Report::Management, link::STATUS_LINK_DOWN, 0};

// Wires a real command to the fakes. A test arranges the manager's script and the document's
// answers, makes the command with Make, scripts the dialogs in the order they will open, and runs
// it; afterwards it compares the manager's calls, the boxes and the status texts.
class Transfer : public ::testing::Test {
 protected:
  Transfer() {
    document->appPath = dir.path().string();
    // The command looks the communication set-up up in the document by this name, so the fake must
    // be there before the command is set up.
    document->SetObject(kvo::server::kComSetupObjectName, comSetup.Get());
    comSetup->status = info;
    info->info = "Villa Hansen\r\nAnl\xE6g 2";
    // A send writes the chosen options back to the profile, so each test starts again from 30
    // instead of what an earlier one left.
    kvo::server::AppProfile().WriteProfileInt("DOWNLOAD", "FLAGS", 30);
  }

  ComPtr<ICommand> Make(const CLSID& clsid, const std::string& executionText, const std::string& rule = {}) {
    // The settings must be in the store before SetupCmd, which is handed the store to read them
    // from.
    store->SetSettings(SettingsLines(executionText, rule));
    ComPtr<ICommand> command;
    EXPECT_EQ(kvo::server::CreateServerObject(clsid, ICommand::iid, command.PutVoid()), S_OK);
    if (command) {
      EXPECT_EQ(command->SetupCmd(static_cast<ICmdStore*>(store.Get()), static_cast<IDomaroDoc*>(document.Get()),
                                  0x6000),
                S_OK);
    }
    // Kept for the destructor, which has to notify every command made. A failed creation leaves a
    // null pointer here, which is skipped there.
    commands.push_back(command);
    return command;
  }

  // The body runs before the members are destroyed, so the commands get their last notification
  // while document, set-up and manager still exist.
  ~Transfer() override {
    for (auto& c : commands)
      if (c) c->Notify(2);
  }

  static HRESULT Run(ICommand* command, const kvo::ui::ScriptedDriver& driver) { return RunCommand(command, driver); }

  // Lets the transfer run to its end; the next poll closes the dialog.
  int RunToEnd(Dialog& d) {
    // Joining the worker means that every report has reached the command before the tick. One call
    // of the timer handler must then be enough to end the dialog, and the test depends on no real
    // timer.
    manager->Finish();
    d.OnTimer(kvo::server::kProgressTimer);
    EXPECT_TRUE(d.IsEnded());
    return 0;
  }

  void SetModified(bool modified) {
    // Goes through the document's dispatch interface with a single argument, so the reversed order
    // of arguments does not matter here.
    Variant arg(modified);
    DISPPARAMS params{};
    params.rgvarg = &arg;
    params.cArgs = 1;
    document->Invoke(kvo::doc::SetModified, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  }

  std::vector<std::string> BoxTexts(const kvo::ui::ScriptedDriver& driver) const {
    std::vector<std::string> texts;
    for (const auto& box : driver.boxes()) texts.push_back(box.text);
    return texts;
  }

  // Members are destroyed from the last to the first: the commands are released, then the class is
  // withdrawn, then the manager goes. Moving offer above manager would leave the class registered
  // for a manager that is gone.
  kvo::testing::TempDir dir{"kvo-transfer"};
  ComPtr<kvo::fakes::FakeCmdStore> store = kvo::com::MakeObject<kvo::fakes::FakeCmdStore>();
  ComPtr<TransferDocument> document = kvo::com::MakeObject<TransferDocument>();
  ComPtr<FakeComSetup> comSetup = kvo::com::MakeObject<FakeComSetup>();
  ComPtr<FakeInfo> info = kvo::com::MakeObject<FakeInfo>();
  ComPtr<FakeManager> manager = kvo::com::MakeObject<FakeManager>();
  // Optional, so that a test can withdraw the class with reset() and put it back with emplace().
  std::optional<OfferedManager> offer{std::in_place, manager.Get()};
  std::vector<ComPtr<ICommand>> commands;
};

// ---------------------------------------------------------------------------
// Download

TEST_F(Transfer, SendsTheProjectWithTheChosenOptionsAndShowsTheSteps) {
  auto command = Make(kvo::server::CLSID_CmdDownload, kSent);
  const auto root = kvo::cmdtest::MakeElement(1, 0, 0, "Projekt");
  document->SetRoot(root.Get());
  manager->script = {Progress(Report::Download, 5, 10), Progress(Report::Download, 1, 40),
                     {Report::Download, link::DOWNLOAD_DONE, 0, 0}};
  // Reports 0 and 1 are delivered and the worker stops before the final one, so the dialog can be
  // looked at while the transfer is certain to be running.
  manager->pauseAt = 2;

  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::SendProject, [](Dialog& d) {
    EXPECT_EQ(d.IsChecked(ctl::StoreProjectFile), kvo::ui::BST_CHECKED);  // 30 has bit 3
    Shot(d, "transfer-send-options.png");
    // 30 is 16 + 8 + 4 + 2. Clearing the box takes away the 8 and leaves 22, the number expected
    // in the manager's call and in the profile.
    d.SetCheck(ctl::StoreProjectFile, kvo::ui::BST_UNCHECKED);
    return IDOK;
  });
  driver.Dialog(dlg::SendProgress, [&](Dialog& d) {
    // The worker may already have reported by now. The dialog shows reports on its timer tick, so
    // the text is still empty before the first one.
    EXPECT_EQ(d.GetItemText(ctl::TransferStep), "");
    // Without this wait the tick could come before the second report, and the bar would not yet be
    // at 40.
    EXPECT_TRUE(manager->WaitPaused());
    d.OnTimer(kvo::server::kProgressTimer);
    EXPECT_FALSE(d.IsEnded());
    // Two reports came before this single tick, and the later one is shown: step 1 at 40 percent,
    // not step 5 at 10.
    EXPECT_EQ(d.item<kvo::ui::ProgressBar>(ctl::TransferBar)->GetPos(), 40);
    EXPECT_EQ(d.GetItemText(ctl::TransferStep), "Sender program...");
    Shot(d, "transfer-send-progress.png");
    manager->Resume();
    return RunToEnd(d);
  });
  EXPECT_EQ(Run(command.Get(), driver), S_OK);

  // The port comes from the set-up's GetComPort, not from the command's settings. The connection
  // is closed again after the send.
  EXPECT_THAT(manager->calls, ElementsAre("init 4", "download 22", "uninit"));
  EXPECT_EQ(manager->root.Get(), static_cast<IUnknown*>(root.Get()));
  // The copy is the send's own, in the program's transfer folder, and goes
  // with the send.
  const std::filesystem::path copy = manager->file;
  EXPECT_EQ(copy.parent_path(), dir / "upload");
  EXPECT_THAT(copy.filename().string(), ::testing::MatchesRegex("download-.+\\.kvo"));
  // The document saves to the very path that the manager is given, so what is sent is the copy
  // just written.
  EXPECT_THAT(document->savedTo, ElementsAre(copy.string()));
  EXPECT_EQ(document->downloadSaves, 1);
  EXPECT_FALSE(std::filesystem::exists(copy));
  // The choice is remembered: the next send starts from 22, with the box cleared.
  EXPECT_EQ(kvo::server::AppProfile().GetProfileInt("DOWNLOAD", "FLAGS", 0), 22);
  EXPECT_THAT(document->StatusTexts(), ElementsAre(kSent));
  EXPECT_THAT(driver.boxes(), IsEmpty());
}

TEST_F(Transfer, AFailedSendShowsTheMessageOfKvolinksCode) {
  struct Case {
    std::vector<Report> end;
    const char* text;
  };
  // The codes lie above the largest LONG, so they are taken unsigned and cast to the signed field
  // of the report.
  const auto failed = [](ULONG code) {
    return Report{Report::Download, link::DOWNLOAD_FAILED, static_cast<LONG>(code), 0};
  };
  // The first number in a message is 0xE4000002 when the connection dropped and 0xE400000A
  // otherwise. The second is kvolink's code, or the step reached when the link indication came
  // first: 0x1 in the first case, 0x3 in the last. Once step 2 or 3 has been reported, the text
  // says that the new program is running and only the project file was not stored.
  const Case cases[] = {
      // The step that the drop fails comes after it: the drop is shown.
      {{kLinkDown, failed(0xE2000019)}, "Forbindelsen til KVO controlleren blev afbrudt! (0xE4000002,0x1)"},
      // The worker finds the connection gone before the link indication comes.
      {{failed(0xE2000003), kLinkDown},
       "Forbindelsen til KVO controlleren blev afbrudt! (0xE4000002,0xE2000003)"},
      {{failed(0xE200000B)}, "Send projekt fejl!\nProgrammet er for stort (0xE400000A,0xE200000B)"},
      {{failed(0xE200000C)}, "Send projekt fejl!\nProgrammet er for stort (0xE400000A,0xE200000C)"},
      {{failed(0xE200000D)},
       "Send projekt fejl!\nDer er for mange variable som skal huske deres værdi ved strømsvigt "
       "(0xE400000A,0xE200000D)"},
      {{failed(0xE200000E)}, "Der er sket en fejl under Send projekt!\nFejlnummer: 0xE400000A,0xE200000E"},
      {{failed(0xE200000F)}, "Send projekt fejl!\nDer er sket en kompileringsfejl (0xE400000A,0xE200000F)"},
      {{failed(0xE2000011)}, "Send projekt fejl!\nDer er sket en kompileringsfejl (0xE400000A,0xE2000011)"},
      {{failed(0xE2000029)}, "Der er sket en fejl under Send projekt!\nFejlnummer: 0xE400000A,0xE2000029"},
      {{failed(0xE2000012)}, "Send projekt fejl!\nKVO controlleren svarer ikke (0xE400000A,0xE2000012)"},
      // The program went in; its project file did not.
      {{Progress(Report::Download, 2, 50), Progress(Report::Download, 3, 0), failed(0xE2000015)},
       "Programmet er sendt til KVO controlleren og kører nu, men projekt filen blev ikke gemt i KVO "
       "controlleren.\nDen projekt fil som KVO controlleren har gemt, er stadig den tidligere. "
       "(0xE400000A,0xE2000015)"},
      {{Progress(Report::Download, 2, 50), failed(0xE2000018)},
       "Programmet er sendt til KVO controlleren og kører nu, men projekt filen blev ikke gemt i KVO "
       "controlleren.\nDen projekt fil som KVO controlleren har gemt, er stadig den tidligere. "
       "(0xE400000A,0xE2000018)"},
      {{Progress(Report::Download, 3, 20), kLinkDown, failed(0xE2000003)},
       "Programmet er sendt til KVO controlleren og kører nu, men projekt filen blev ikke gemt i KVO "
       "controlleren.\nDen projekt fil som KVO controlleren har gemt, er stadig den tidligere. "
       "(0xE4000002,0x3)"},
  };
  // One command serves all the cases, so each run also shows that step, code and link state of the
  // failure before it are forgotten.
  auto command = Make(kvo::server::CLSID_CmdDownload, kSent);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    manager->script = {Progress(Report::Download, 1, 30)};
    // The first case plays step 1 at 30 percent, the link indication and then the failure. The 0x1
    // in its message is that step.
    manager->script.insert(manager->script.end(), c.end.begin(), c.end.end());
    kvo::ui::ScriptedDriver driver;
    driver.Dialog(dlg::SendProject, [](Dialog&) { return IDOK; });
    driver.Dialog(dlg::SendProgress, [&](Dialog& d) { return RunToEnd(d); });
    // Exactly one box must come: an answer left over is reported by RunCommand as a pending step.
    driver.AnswerMessageBox(IDOK);
    EXPECT_EQ(Run(command.Get(), driver), S_OK);
    // The expected texts are UTF-8 in the source while the boxes hold ANSI text, so letters such
    // as "æ" and "ø" compare equal only after the conversion.
    EXPECT_THAT(BoxTexts(driver), ElementsAre(kvo::sys::Utf8ToAnsi(c.text)));
  }
  EXPECT_THAT(document->StatusTexts(), IsEmpty());
}

TEST_F(Transfer, CancellingTheOptionsConnectsAndDisconnectsButSendsNothing) {
  auto command = Make(kvo::server::CLSID_CmdDownload, kSent);
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::SendProject, [](Dialog&) { return IDCANCEL; });
  EXPECT_EQ(Run(command.Get(), driver), S_OK);
  // The connection is opened before the options are shown, so it has to be closed again even
  // though nothing was sent.
  EXPECT_THAT(manager->calls, ElementsAre("init 4", "uninit"));
  EXPECT_EQ(document->downloadSaves, 0);
  EXPECT_THAT(driver.boxes(), IsEmpty());
}

TEST_F(Transfer, CancellingARunningTransferShowsNothingUnlessTheCancelFails) {
  struct Case {
    HRESULT cancelResult;
    std::vector<std::string> boxes;
  };
  const Case cases[] = {{S_OK, {}}, {E_FAIL, {"Error (hr = 0x80004005)"}}};
  for (const bool upload : {false, true}) {
    auto command = upload ? Make(kvo::server::CLSID_CmdUpload, kFetched) : Make(kvo::server::CLSID_CmdDownload, kSent);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(upload ? "upload " : "download ") + std::to_string(c.cancelResult));
      // Both directions and all cases share one manager, so its record is emptied before each run.
      manager->calls.clear();
      manager->script = {Progress(upload ? Report::Upload : Report::Download, 1, 20)};
      // Holds the worker after its single report until the cancel arrives. The transfer can
      // therefore not end by itself before the person cancels.
      manager->waitForCancel = true;
      manager->cancelResult = c.cancelResult;
      kvo::ui::ScriptedDriver driver;
      driver.Dialog(upload ? dlg::FetchProject : dlg::SendProject, [](Dialog&) { return IDOK; });
      // The handler's return value stands for the button pressed, here Cancel in the running
      // transfer.
      driver.Dialog(upload ? dlg::FetchProgress : dlg::SendProgress, [](Dialog&) { return IDCANCEL; });
      if (!c.boxes.empty()) driver.AnswerMessageBox(IDOK);
      EXPECT_EQ(Run(command.Get(), driver), S_OK);
      // The options were accepted unchanged, so the send carries 30. The cancel comes before the
      // connection is closed, also when it fails.
      EXPECT_THAT(manager->calls, ElementsAre("init 4", upload ? "upload" : "download 30", "cancel", "uninit"));
      EXPECT_EQ(BoxTexts(driver), c.boxes);
    }
  }
  EXPECT_THAT(document->StatusTexts(), IsEmpty());
  EXPECT_THAT(document->opened, IsEmpty());
}

TEST_F(Transfer, ASendThatCannotStartShowsTheError) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> calls;
    const char* box;
  };
  // The calls show how far each send came. A failed Initialize is not followed by "uninit", while
  // a refused start is, because the connection was open by then.
  const Case cases[] = {
      {"no kvolink", [&] { offer.reset(); }, {}, nullptr},
      {"port in use", [&] { manager->initializeResult = link::E_KVO_PORT_IN_USE; }, {"init 4"},
       "Error (hr = 0xE1000001)"},
      {"busy", [&] { manager->startResult = link::E_KVO_BUSY; }, {"init 4", "download 30", "uninit"},
       "Error (hr = 0xE2000009)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto command = Make(kvo::server::CLSID_CmdDownload, kSent);
    // Puts back the class that the first case withdrew. The resets stand before arrange(), so that
    // the case has the last word.
    offer.emplace(manager.Get());
    manager->initializeResult = manager->startResult = S_OK;
    c.arrange();
    kvo::ui::ScriptedDriver driver;
    // More than one call means that Initialize succeeded, and the options dialog opens only then.
    if (c.calls.size() > 1) driver.Dialog(dlg::SendProject, [](Dialog&) { return IDOK; });
    driver.AnswerMessageBox(IDOK);
    EXPECT_EQ(Run(command.Get(), driver), S_OK);
    EXPECT_EQ(manager->calls, c.calls);
    ASSERT_EQ(driver.boxes().size(), 1u);
    // Without kvolink the code comes from the failed activation, so no exact text is given and
    // only the beginning is compared below.
    if (c.box) { EXPECT_EQ(driver.boxes()[0].text, c.box); }
    EXPECT_THAT(driver.boxes()[0].text, ::testing::StartsWith("Error (hr = 0x"));
    manager->calls.clear();
  }
}

// The copy is what the controller stores: one that could not be written
// must not go there; without the project file it is not sent at all.
TEST_F(Transfer, AFailedSaveOfTheDownloadCopyStopsASendThatStoresIt) {
  // The document answers that the copy could not be saved, in both of the runs below.
  document->saveDownloadAnswer = false;
  auto command = Make(kvo::server::CLSID_CmdDownload, kSent);
  {
    kvo::ui::ScriptedDriver driver;
    driver.Dialog(dlg::SendProject, [](Dialog&) { return IDOK; });
    driver.AnswerMessageBox(IDOK);
    EXPECT_EQ(Run(command.Get(), driver), S_OK);
    // The options were accepted with the project file included, yet there is no "download" between
    // the two calls and no progress dialog opens.
    EXPECT_THAT(manager->calls, ElementsAre("init 4", "uninit"));
    EXPECT_THAT(BoxTexts(driver),
                ElementsAre("Der er sket en fejl under Send projekt!\nFejlnummer: 0xE400000A,0xE2000018"));
  }
  manager->calls.clear();
  manager->script = {{Report::Download, link::DOWNLOAD_DONE, 0, 0}};
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::SendProject, [](Dialog& d) {
    // Without the project file the flags are 22, and the same failed save no longer stops the
    // send.
    d.SetCheck(ctl::StoreProjectFile, kvo::ui::BST_UNCHECKED);
    return IDOK;
  });
  driver.Dialog(dlg::SendProgress, [&](Dialog& d) { return RunToEnd(d); });
  EXPECT_EQ(Run(command.Get(), driver), S_OK);
  EXPECT_THAT(manager->calls, ElementsAre("init 4", "download 22", "uninit"));
  EXPECT_THAT(document->StatusTexts(), ElementsAre(kSent));
}

// ---------------------------------------------------------------------------
// Upload

class Fetch : public Transfer {
 protected:
  // Builds two projects: the changed one in the editor and the one that opening the fetched file
  // brings in, a folder with "Lys" (101) and "Varme" (102). The manager's values overlap with the
  // second project in 101 alone.
  Fetch() {
    // The project in the editor, changed, and the one the fetched file holds.
    current = kvo::testkit::Make<kvo::testkit::Folder>("Gammelt", 1);
    document->SetRoot(static_cast<IBasic*>(current.Get()));
    SetModified(true);
    fetched = kvo::testkit::Make<kvo::testkit::Folder>("Villa", 1);
    auto folder = kvo::testkit::Make<kvo::testkit::Folder>("Indgange", 9);
    kvo::cmdtest::Adopt(fetched.Get(), folder.Get());
    for (const auto& [text, id] : {std::pair{"Lys", 101}, std::pair{"Varme", 102}}) {
      auto res = kvo::testkit::Make<kvo::testkit::IntValue>(text, 11);
      res->SetID(id);
      Variant ini(2), run(3);
      // Both resources start with 2 as initial value and 3 as run value. In the tests a run value
      // of 3 therefore means untouched, and 8 means taken from the controller.
      res->ForceSetValues(&ini, &run, nullptr);
      kvo::cmdtest::Adopt(folder.Get(), res.Get());
      resources[text] = res;
    }
    // Becomes the document's root when OpenFile succeeds; until then the editor keeps the current
    // project.
    document->openedProject = static_cast<IBasic*>(fetched.Get());
    // The controller knows "Lys" and a resource the project lacks.
    manager->values[101] = {Variant(7), Variant(8)};
    manager->values[555] = {Variant(1), Variant(1)};
  }

  LONG RunValue(const char* text) {
    Variant run;
    resources.at(text)->GetRunValue(&run);
    // Gives -1 for a value that is not a number, which none of the tests expects.
    return run.ToI4().value_or(-1);
  }

  ComPtr<kvo::testkit::Folder> current, fetched;
  std::map<std::string, ComPtr<kvo::testkit::IntValue>> resources;
};

TEST_F(Fetch, FetchesTheStoredProjectOpensItAndTakesTheControllersValues) {
  auto command = Make(kvo::server::CLSID_CmdUpload, kFetched);
  manager->script = {Progress(Report::Upload, 1, 0), Progress(Report::Upload, 1, 60),
                     {Report::Upload, link::UPLOAD_DONE, 0, 0}};
  // Holds back the final report, so the bar is seen at 60 while the fetch still runs.
  manager->pauseAt = 2;
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::FetchProject, [](Dialog& d) {
    // The text of the controller's status object reaches the dialog unchanged, with its line break
    // and its ANSI letter.
    EXPECT_EQ(d.GetItemText(ctl::ProjectInfo), "Villa Hansen\r\nAnl\xE6g 2");
    Shot(d, "transfer-fetch-information.png");
    return IDOK;
  });
  driver.Dialog(dlg::FetchProgress, [&](Dialog& d) {
    EXPECT_TRUE(manager->WaitPaused());
    d.OnTimer(kvo::server::kProgressTimer);
    EXPECT_EQ(d.item<kvo::ui::ProgressBar>(ctl::TransferBar)->GetPos(), 60);
    Shot(d, "transfer-fetch-progress.png");
    manager->Resume();
    return RunToEnd(d);
  });
  // Taken after the fixture has marked the project as changed, so the difference below counts the
  // command's own calls.
  const int setModifiedBefore = document->SetModifiedCalls();
  EXPECT_EQ(Run(command.Get(), driver), S_OK);

  EXPECT_EQ(document->saveQuestions, 1);
  EXPECT_THAT(manager->calls, ElementsAre("init 4", "upload", "uninit"));
  // A copy of the fetch's own, kept: the editor has it open.
  const std::filesystem::path path = manager->file;
  EXPECT_EQ(path.parent_path(), dir / "upload");
  EXPECT_THAT(path.filename().string(), ::testing::MatchesRegex("upload-.+\\.kvo"));
  // The file opened is the one that the manager was told to write.
  EXPECT_THAT(document->opened, ElementsAre(path.string()));
  // Neither the fake manager nor the fake document writes a file, so the one found here was
  // created by the command.
  EXPECT_TRUE(std::filesystem::exists(path));
  // The file said 3 and the controller says 8: its values are put in after the project has been
  // opened.
  EXPECT_EQ(RunValue("Lys"), 8);
  EXPECT_EQ(RunValue("Varme"), 3);  // unknown to the controller
  // One call clears the mark. Taking over the controller's values does not leave the newly opened
  // project looking changed.
  EXPECT_EQ(document->SetModifiedCalls(), setModifiedBefore + 1);
  EXPECT_FALSE(document->Modified());
  EXPECT_THAT(document->StatusTexts(), ElementsAre(kFetched));
  EXPECT_THAT(driver.boxes(), IsEmpty());
}

// Nothing was fetched: the changes in the editor are still unsaved.
TEST_F(Fetch, AFetchThatDoesNotOpenAProjectLeavesTheEditorsProjectAsItWas) {
  struct Case {
    const char* name;
    std::vector<Report> script;
    bool opens;
    const char* box;  // null: none
  };
  // An empty script stands for a fetch dialog that is cancelled. A lost link gives 0xE4000002,
  // followed by the step number or, without a link indication, by kvolink's code. The code
  // 0xE2000012 has a text of its own, but after a link indication the lost connection is shown
  // instead. A file that does not open gives the same numbers as a failed upload.
  const Case cases[] = {
      {"fetch dialog cancelled", {}, true, nullptr},
      {"link lost",
       {Progress(Report::Upload, 1, 10), kLinkDown,
        {Report::Upload, link::UPLOAD_FAILED, static_cast<LONG>(0xE2000012u), 0}},
       true,
       "Der er sket en fejl under Hent Projekt!\nFejlnummer: 0xE4000002,0x0"},
      {"upload failed",
       {Progress(Report::Upload, 1, 10), {Report::Upload, link::UPLOAD_FAILED, static_cast<LONG>(0xE2000022u), 0}},
       true, "Der er sket en fejl under Hent Projekt!\nFejlnummer: 0xE4000006,0xE2000022"},
      {"no connection",
       {Progress(Report::Upload, 1, 10), {Report::Upload, link::UPLOAD_FAILED, static_cast<LONG>(0xE2000003u), 0}},
       true, "Der er sket en fejl under Hent Projekt!\nFejlnummer: 0xE4000002,0xE2000003"},
      {"timed out",
       {Progress(Report::Upload, 1, 10), {Report::Upload, link::UPLOAD_FAILED, static_cast<LONG>(0xE2000012u), 0}},
       true, "Hent projekt fejl!\nKVO controlleren svarer ikke (0xE4000006,0xE2000012)"},
      {"file does not open", {{Report::Upload, link::UPLOAD_DONE, 0, 0}}, false,
       "Der er sket en fejl under Hent Projekt!\nFejlnummer: 0xE4000006,0xE2000022"},
  };
  auto command = Make(kvo::server::CLSID_CmdUpload, kFetched);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager->calls.clear();
    manager->script = c.script;
    // With a false answer the document keeps its root, as it would for a file that cannot be read.
    document->openAnswer = c.opens;
    const int setModifiedBefore = document->SetModifiedCalls();
    kvo::ui::ScriptedDriver driver;
    // The progress dialog is scripted only for a fetch that starts; a step left untaken would fail
    // the run.
    const bool fetches = !c.script.empty();
    driver.Dialog(dlg::FetchProject, [&](Dialog&) { return fetches ? IDOK : IDCANCEL; });
    if (fetches) driver.Dialog(dlg::FetchProgress, [&](Dialog& d) { return RunToEnd(d); });
    if (c.box) driver.AnswerMessageBox(IDOK);
    EXPECT_EQ(Run(command.Get(), driver), S_OK);
    // Whatever goes wrong in between, the connection is opened first and closed last.
    EXPECT_EQ(manager->calls.front(), "init 4");
    EXPECT_EQ(manager->calls.back(), "uninit");
    if (c.box) { EXPECT_THAT(BoxTexts(driver), ElementsAre(c.box)); }
    // Nothing of the failed fetch stays behind.
    if (fetches) {
      // Checked only after a real start: in the cancelled case the manager was never given a file
      // name.
      EXPECT_FALSE(std::filesystem::exists(manager->file));
    }
    // No call at all, neither to clear the mark nor to set it again, so the person is still asked
    // about the unsaved changes.
    EXPECT_EQ(document->SetModifiedCalls(), setModifiedBefore);
    EXPECT_TRUE(document->Modified());
    // The controller's 8 is on offer in every case, but without an opened project it must not be
    // taken.
    EXPECT_EQ(RunValue("Lys"), 3);
  }
  EXPECT_THAT(document->StatusTexts(), IsEmpty());
}

// The stored file is of another project than the controller runs: the
// user decides whether it is opened.
TEST_F(Fetch, AStoredFileOfAnotherProjectIsOpenedOnlyWhenTheUserSaysSo) {
  auto command = Make(kvo::server::CLSID_CmdUpload, kFetched);
  // The refusal has to come first: an accepted file leaves an entry in opened and an 8 in "Lys",
  // and the checks for the refusal would then fail.
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open);
    // The fetch itself succeeds. The code in the subtype of the final report is what brings up the
    // question.
    manager->script = {Progress(Report::Upload, 1, 50),
                       {Report::Upload, link::UPLOAD_DONE, static_cast<LONG>(0xE2000027u), 0}};
    kvo::ui::ScriptedDriver driver;
    driver.Dialog(dlg::FetchProject, [](Dialog&) { return IDOK; });
    driver.Dialog(dlg::FetchProgress, [&](Dialog& d) { return RunToEnd(d); });
    driver.AnswerMessageBox(open ? kvo::ui::IDYES : kvo::ui::IDNO);
    EXPECT_EQ(Run(command.Get(), driver), S_OK);
    EXPECT_THAT(BoxTexts(driver),
                ElementsAre(kvo::sys::Utf8ToAnsi("Projekt filen som er gemt i KVO controlleren, er ikke det projekt som "
                                                 "KVO controlleren kører.\nVil du alligevel åbne den gemte projekt fil?")));
    EXPECT_EQ(document->opened.size(), open ? 1u : 0u);
    // A refused copy is deleted, while an accepted one stays because the editor has it open.
    EXPECT_EQ(std::filesystem::exists(manager->file), open);
    EXPECT_EQ(RunValue("Lys"), open ? 8 : 3);
  }
  // Two runs but one text: refusing the file does not count as a fetched project.
  EXPECT_THAT(document->StatusTexts(), ElementsAre(kFetched));
}

TEST_F(Fetch, EndsWithAFailureAndNoMessageWhenTheControllerCannotBeAsked) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> calls;
  };
  // After a failed Initialize nothing is closed. In the last two cases the connection was open, so
  // "uninit" follows even though no dialog was reached.
  const Case cases[] = {
      {"no kvolink", [&] { offer.reset(); }, {}},
      {"port not opened", [&] { manager->initializeResult = link::E_KVO_PORT_OPEN; }, {"init 4"}},
      {"no project information", [&] { info->infoResult = E_FAIL; }, {"init 4", "uninit"}},
      {"no status object", [&] { comSetup->status.Reset(); }, {"init 4", "uninit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto command = Make(kvo::server::CLSID_CmdUpload, kFetched);
    // The class and the Initialize answer are put back for each case. The changes to the project
    // information and the status object are not, so those two cases stand last.
    offer.emplace(manager.Get());
    manager->initializeResult = S_OK;
    c.arrange();
    kvo::ui::ScriptedDriver driver;
    // Unlike a send that cannot start, the fetch hands the failure to its caller, and the empty
    // log below shows that no dialog or box opened.
    EXPECT_EQ(Run(command.Get(), driver), E_FAIL);
    EXPECT_EQ(manager->calls, c.calls);
    EXPECT_THAT(driver.log(), IsEmpty());
    manager->calls.clear();
  }
}

TEST_F(Fetch, CancellingTheQuestionToSaveChangesFetchesNothing) {
  // The document answers false when the person cancels its question about unsaved changes.
  document->saveModifiedAnswer = false;
  auto command = Make(kvo::server::CLSID_CmdUpload, kFetched);
  kvo::ui::ScriptedDriver driver;
  EXPECT_EQ(Run(command.Get(), driver), S_OK);
  // Not even "init": the question is put before the connection is opened, and a cancel there is no
  // error for the caller.
  EXPECT_THAT(manager->calls, IsEmpty());
}

TEST_F(Fetch, AnUploadThatCannotStartShowsTheError) {
  // Initialize and the project information succeed, so the fetch dialog still opens; the refusal
  // comes from the upload call itself.
  manager->startResult = link::E_KVO_NO_CONNECTION;
  auto command = Make(kvo::server::CLSID_CmdUpload, kFetched);
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::FetchProject, [](Dialog&) { return IDOK; });
  driver.AnswerMessageBox(IDOK);
  EXPECT_EQ(Run(command.Get(), driver), S_OK);
  // The refused upload is recorded as well, and the connection is closed after it.
  EXPECT_THAT(manager->calls, ElementsAre("init 4", "upload", "uninit"));
  EXPECT_THAT(BoxTexts(driver), ElementsAre("Error (hr = 0xE2000003)"));
  EXPECT_THAT(document->opened, IsEmpty());
}

// ---------------------------------------------------------------------------
// Rule words

TEST_F(Transfer, RuleWordsFollowTheDocumentAndTheConnection) {
  struct Case {
    const char* name;
    const CLSID* clsid;
    const char* rule;
    std::function<void()> arrange;
    bool holds;
  };
  const CLSID& down = kvo::server::CLSID_CmdDownload;
  const CLSID& up = kvo::server::CLSID_CmdUpload;
  // Returns an action that sets the connection state when the case is arranged. The number is
  // captured by value, because the call that supplied it has returned by then.
  const auto state = [&](LONG s) { return [this, s] { comSetup->state = s; }; };
  // The two commands read state 3 differently: a send is refused, while a fetch still counts the
  // controller as present. "SAVEDX" shows that letters after a known word do not spoil it. The
  // case "modified" has to stay last, since the loop does not take the mark away again.
  const Case cases[] = {
      {"unmodified", &down, "MODIFIED", [] {}, false},
      {"untitled", &down, "SAVED", [] {}, false},
      {"saved, more letters", &down, "SAVEDX", [&] { document->projectPath = "/p/villa.kvo"; }, true},
      {"download connected", &down, "CTRLPRESENT", state(1), true},
      {"download firmware too old", &down, "CTRLPRESENT", state(3), false},
      {"download port in use", &down, "CTRLPRESENT", state(4), false},
      {"upload firmware too old", &up, "CTRLPRESENT", state(3), true},
      {"upload not connected", &up, "CTRLPRESENT", state(2), false},
      {"upload has project", &up, "CTRHASPROJECT", state(3), true},
      {"upload no project", &up, "CTRHASPROJECT", [&] { info->infoResult = E_FAIL; }, false},
      {"upload not connected, project", &up, "CTRHASPROJECT", state(2), false},
      {"upload saved", &up, "SAVED", [&] { document->projectPath = "/p/villa.kvo"; }, true},
      {"modified", &down, "MODIFIED", [&] { SetModified(true); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path, the information and the state return to their defaults, so a case arranges only
    // what differs.
    document->projectPath.clear();
    info->infoResult = S_OK;
    comSetup->state = 1;
    c.arrange();
    // Made after arrange(), so the command meets the arranged state from its set-up on.
    auto command = Make(*c.clsid, kSent, c.rule);
    LONG result = 0;
    ASSERT_EQ(command->TestMenu(nullptr, 0x6000, &result), S_OK);
    // The rule is stored negated, so a word that holds gives 0x100 and one that does not gives
    // 0x200.
    EXPECT_EQ(result, c.holds ? 0x100 : 0x200);
  }
}

TEST_F(Transfer, TheConnectionFollowsTheSetUpAndKvolinksLinkIndications) {
  comSetup->state = 2;
  auto command = Make(kvo::server::CLSID_CmdDownload, kSent, "CTRLPRESENT");
  // Asks the command anew at each call, so every check sees the effect of the event just before
  // it.
  const auto present = [&] {
    LONG result = 0;
    command->TestMenu(nullptr, 0x6000, &result);
    return result == 0x100;
  };
  EXPECT_FALSE(present());
  // Sets the state and tells the subscribers, which works only because the command subscribed when
  // it was set up.
  comSetup->Tell(1);
  EXPECT_TRUE(present());
  // The command is itself the callback that kvolink reports to, so the indications can be given
  // without a running transfer.
  auto callback = command.As<IUpDownloadManagerCallback>();
  callback->Management_Indication(link::STATUS_LINK_DOWN, 0);
  // The set-up still says 1 here, so the change comes from kvolink's indication alone.
  EXPECT_FALSE(present());
  callback->Management_Indication(link::STATUS_LINK_UP, 0);
  EXPECT_TRUE(present());
}

// A command listed before the communication set-up finds it once every
// command is set up.
TEST_F(Transfer, ACommandSetUpBeforeTheConnectionFindsItAtStartUp) {
  // Takes the set-up away before the command is made, as if its own command were listed later.
  document->SetObject(kvo::server::kComSetupObjectName, nullptr);
  auto command = Make(kvo::server::CLSID_CmdUpload, kFetched, "CTRLPRESENT");
  LONG result = 0;
  command->TestMenu(nullptr, 0x6000, &result);
  // Without a set-up the controller counts as not present; setting up the command must still
  // succeed, which Make checks.
  EXPECT_EQ(result, 0x200);
  document->SetObject(kvo::server::kComSetupObjectName, comSetup.Get());
  // This notification makes the command look for the set-up again.
  ASSERT_EQ(command->Notify(1), S_OK);
  // Subscribed exactly once, so later changes of state reach this command too.
  EXPECT_EQ(comSetup->subscribers.size(), 1u);
  command->TestMenu(nullptr, 0x6000, &result);
  // No state was told in between: the command took the set-up's present state, 1, when it found
  // it.
  EXPECT_EQ(result, 0x100);
}

}  // namespace
}  // namespace kvo::xfertest
