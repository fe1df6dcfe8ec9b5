// The main window driven offscreen: kvogate's fake in this process with the
// emulator's boot code answering its datagrams, message boxes and file
// dialogs through the modal driver.

#include "StartForm.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QToolBar>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include <fstream>
#include <set>
#include <iterator>

#include <gtest/gtest.h>

#include "FirmwareFixtures.h"
#include "Forms.h"
#include "kvo/com/Threads.h"
#include "kvo/emulator/ControllerBootCode.h"
#include "kvo/fakes/FakeKvo.h"
#include "kvo/fwloader/Texts.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Clock.h"
#include "kvo/testing/TempDir.h"
#include "kvo/testing/UiTest.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::fwloader {
namespace {

namespace fs = std::filesystem;
namespace gate = kvo::gate;
using namespace startform;
using Bytes = std::vector<std::uint8_t>;
using kvo::reg::Hive;

// Binary, so that CR LF line ends take part in the comparisons with expected file contents.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds the line the modal driver logs for an error box, from the key of its text. Comparing such
// lines with the log checks which boxes were shown and in what order.
std::string ErrorBox(const char* key) { return "box " + Text("IDS_MB_ERR_CAPTION") + ": " + Text(key); }
std::string SuccessBox(const char* key) { return "box " + Text("IDS_MB_SUC_CAPTION") + ": " + Text(key); }

Bytes Parse(const std::string& line) { return test::RecordBytes(line); }

// Holds one loader window and everything it talks to. A request of the form reaches the responder
// set in the constructor, which gets an answer from script or else from bootCode and sends it back
// as an indication. Boxes and dialogs run modally inside the call that opens them, so a test gives
// the driver its answers before it clicks.
class StartFormTest : public ::testing::Test {
 protected:
  StartFormTest() {
    previousFolder_ = fs::current_path();
    // The current folder is the temporary one, so a file written there by a relative name would
    // land where a test can look for it. The destructor goes back before work_ is destroyed.
    fs::current_path(work_.path());
    fs::create_directories(work_ / "Firmware Files");
    // Without the settings a test begins like a first start, on port 1; nothing an earlier test
    // stored carries over.
    kvo::reg::DeleteTree(Hive::CurrentUser, kSettingsKey);
    kvo().SetManagementHandler([this](LONG command, kvo::fakes::FakeKvo::ManagementReply& reply) {
      // The status answer is made from bootMode at each call: its first byte is 1 for the boot
      // code and 3 for the application. A test therefore sets bootMode before it lets the form ask
      // again.
      if (command == gate::CONNECT_STATUS) {
        reply.result = gate::LINK_UP;
        reply.dataType = gate::kDataControllerInfo;
        reply.data = {bootMode ? BYTE(1) : BYTE(3), 1, 0, 0, 2, 0};
      }
      // As kvogate's link layer: the reset takes the link down.
      if (command == gate::RESET_CONTROLLER) kvo().LinkDown();
      return HRESULT(S_OK);
    });
    // Called for each data request. onRequest sees the message before an answer is worked out, so
    // it can look at the window in the state the step put it in. Then script answers if it is set,
    // and the boot code otherwise.
    kvo().SetResponder([this](const kvo::fakes::DataRequestCall& call) -> std::optional<kvo::fakes::Confirm> {
      if (onRequest) onRequest(call.data);
      // The boot code's answers are wrapped so that both branches have the same type. An empty
      // optional means silence, which is different from an empty list of answers.
      const auto answers = script ? script(call.data) : std::optional(bootCode.Answer(call.data));
      if (!answers) {
        // A controller that went silent: the loader's time runs out.
        kvo::com::PostToMain([this] { clock.Advance(std::chrono::seconds(16)); });
        // Neither a confirm nor an answer: the wait can end only through the clock, which is moved
        // by the call posted above. It is posted because a wait begun after the jump would measure
        // its time from the new hour and not run out.
        return std::nullopt;
      }
      // Normally the answers are sent from inside the request, so they are there before the loader
      // begins to wait. That is quick, but leaves no wait in which queued events could be handled.
      if (!deferAnswers) {
        for (const auto& answer : *answers) kvo().SendDataIndication(2, answer);
      } else {
        // The answers come while the loader waits for them.
        kvo::com::PostToMain([this, a = *answers] {
          for (const auto& answer : a) kvo().SendDataIndication(2, answer);
        });
      }
      return kvo::fakes::Confirm{};
    });
    // The clock is set for the whole process, not for this form, so it has to be taken out again
    // in the destructor.
    kvo::sys::SetClock(&clock);
  }
  ~StartFormTest() override {
    // The form goes first because closing it still sends a reset, which runs the handler above and
    // needs the fake server. The clock comes out next: it is the last member declared and so the
    // first destroyed.
    form.reset();
    kvo::sys::SetClock(nullptr);
    fs::current_path(previousFolder_);
  }

  kvo::fakes::FakeKvo& kvo() { return server.kvo(); }

  void Start() {
    // A second call replaces the form, for tests that start the loader twice with other settings.
    // A failed ASSERT here ends only this method, not the test that called it.
    form = std::make_unique<Tstartform>(Tstartform::Options{work_.path(), 0});
    ASSERT_TRUE(form->Create());
    form->ShowWindow(true);
  }
  // Started, with the controller in its boot code.
  void StartInBootMode() {
    // The form starts while the controller still reports its application, so it goes through the
    // switch to the boot code as in real use. Then bootMode changes before the link comes up,
    // since the status answer is built from it, and one supervisor round is run by hand so that
    // the steps are enabled on return.
    Start();
    bootMode = true;
    kvo().LinkUp(1, {1, 0, 0, 2});
    form->SuperviseConnection();
  }
  // A firmware file in the firmware folder.
  fs::path FirmwareFile(const std::string& name, const std::vector<std::string>& records,
                        const std::string& version = "2.14") {
    // The checksums are right for the given records and version; a test that needs a file refused
    // changes it afterwards. The same name again replaces the file.
    const fs::path p = work_ / "Firmware Files" / name;
    std::ofstream(p, std::ios::binary) << test::FirmwareText(records, version);
    return p;
  }
  // Step 2 as the installer clicks it.
  void Choose(const fs::path& file) {
    // The answer has to be waiting before the click, because the file dialog opens and closes
    // within it.
    driver.File(file);
    form->panel().Click(kOpenFirmwareButton);
  }
  // The first byte of each request is its message code. The list covers the requests since the
  // server was made, so tests that run several cases cut off those counted before the case.
  std::vector<int> SentCodes() {
    std::vector<int> codes;
    for (const auto& r : server.kvo().Requests()) codes.push_back(r.data.at(0));
    return codes;
  }
  std::string Setting(const char* name) {
    // A value that is not there reads as a visible word, so it cannot be mistaken for one stored
    // empty.
    return kvo::reg::GetString(Hive::CurrentUser, kSettingsKey, name).value_or("<none>");
  }
  bool Enabled(int id) { return form->panel().item(id)->IsWindowEnabled(); }
  bool Visible(int id) { return form->panel().item(id)->IsWindowVisible(); }

  kvo::testing::TempDir work_{"kvoflash"};
  fs::path previousFolder_;
  kvo::fakes::FakeLinkServer server;
  kvo::emulator::ControllerBootCode bootCode;
  // What the status answer says the controller is running. It does not change how data requests
  // are answered: the boot code answers those either way.
  bool bootMode = false;
  kvo::ui::ScriptedDriver driver;
  std::unique_ptr<Tstartform> form;
  // The controller's answers to a message in place of the emulator's boot
  // code; nothing: it says nothing at all.
  std::function<std::optional<std::vector<Bytes>>(const Bytes&)> script;
  // Looks at each request before it is answered and cannot change the answer; script does that.
  std::function<void(const Bytes&)> onRequest;
  // When set, answers are posted instead of sent at once, so the loader really waits and handles
  // what is queued in its window meanwhile.
  bool deferAnswers = false;
  // Stands still until the responder moves it on, so a time limit runs out only for a controller
  // that went silent, however slow the machine.
  kvo::sys::ManualClock clock;
};

TEST_F(StartFormTest, StartWritesTheFoldersAndKeepsThePort) {
  Start();
  EXPECT_EQ(Setting("HelpFile"), work_.path().string() + "/");
  EXPECT_EQ(Setting("FirmwareFiles"), (work_ / "Firmware Files").string());
  EXPECT_EQ(kvo::reg::GetDword(Hive::CurrentUser, kSettingsKey, "Comport"), 1u);
  EXPECT_EQ(server.pool().ports, std::vector<LONG>{1});
  // The controller ran its application: the loader switched it over.
  EXPECT_EQ(kvo().ManagementCommands().back(), gate::CONNECT_BOOTCODE);
  // Closing the window resets the controller, which takes it out of its boot code.
  form.reset();
  EXPECT_EQ(kvo().ManagementCommands().back(), gate::RESET_CONTROLLER);

  // Settings of an earlier start: the port is kept and opened again, while the folder is written
  // over with the one the loader runs from now.
  kvo::reg::SetDword(Hive::CurrentUser, kSettingsKey, "Comport", 4);
  kvo::reg::SetString(Hive::CurrentUser, kSettingsKey, "HelpFile", "/elsewhere/");
  Start();
  EXPECT_EQ(Setting("HelpFile"), work_.path().string() + "/");
  EXPECT_EQ(kvo::reg::GetDword(Hive::CurrentUser, kSettingsKey, "Comport"), 4u);
  EXPECT_EQ(server.pool().ports.back(), 4);
}

TEST_F(StartFormTest, PortThatCannotBeOpenedIsReported) {
  server.pool().failure = gate::CommandFailed_PortOpen;
  // One failed opening brings two boxes, so two answers have to be ready.
  driver.AnswerMessageBox(kvo::ui::IDOK).AnswerMessageBox(kvo::ui::IDOK);
  Start();
  EXPECT_EQ(driver.log(), (std::vector<std::string>{ErrorBox("IDS_MB_21_TEXT"), ErrorBox("IDS_MB_1_TEXT")}));
}

TEST_F(StartFormTest, SupervisorShowsTheConnectionInTheStatusBar) {
  Start();
  form->SuperviseConnection();
  EXPECT_EQ(form->statusBar().GetPaneText(0), Text("IDS_SB_1_TEXT") + "1");
  // A controller running its application does not count as connected here, although its link is
  // up. Only choosing a file works without the boot code.
  EXPECT_FALSE(Enabled(kShowFirmwareButton));
  EXPECT_TRUE(Enabled(kOpenFirmwareButton));
  EXPECT_FALSE(Enabled(kBackupFirmwareButton));
  EXPECT_FALSE(Enabled(kUpdateFirmwareButton));

  // The application comes up: the supervisor switches it to the boot code.
  const auto asked = kvo().ManagementCommands().size();
  kvo().LinkUp(3, {3, 1, 0, 7});
  form->SuperviseConnection();
  // Starting has already sent commands, hence the count taken before. The round sends two, and the
  // switch has to be the last of them.
  EXPECT_EQ(kvo().ManagementCommands().size(), asked + 2);
  EXPECT_EQ(kvo().ManagementCommands().back(), gate::CONNECT_BOOTCODE);

  bootMode = true;
  kvo().LinkUp(1, {1, 0, 0, 2});
  form->SuperviseConnection();
  EXPECT_EQ(form->statusBar().GetPaneText(0), Text("IDS_SB_2_TEXT") + "1");
  // A tool button's prompt comes and goes: the connection text comes back.
  form->SetMessageText("COM-poort kiezen");
  form->SetMessageText({});
  EXPECT_EQ(form->statusBar().GetPaneText(0), Text("IDS_SB_2_TEXT") + "1");
  for (int id : {kShowFirmwareButton, kOpenFirmwareButton, kBackupFirmwareButton, kUpdateFirmwareButton}) {
    EXPECT_TRUE(Enabled(id)) << id;
  }
  // The way back: with the link gone the text and the buttons must return to the state before the
  // connection, not stay as the boot code left them.
  kvo().LinkDown();
  form->SuperviseConnection();
  EXPECT_EQ(form->statusBar().GetPaneText(0), Text("IDS_SB_1_TEXT") + "1");
  EXPECT_FALSE(Enabled(kUpdateFirmwareButton));
}

TEST_F(StartFormTest, ShowFirmwareShowsTheControllersHeader) {
  kvo::testing::TempDir runtime{"kvoflash-runtime"};
  const char* previous = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because the pointer from getenv need not hold once setenv has changed the variable.
  const std::string kept = previous ? previous : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  // Puts the variable back however the test ends, also when an ASSERT leaves it early. A variable
  // that was not set is removed again rather than left empty.
  struct Restore {
    std::string value;
    bool had;
    ~Restore() { had ? ::setenv("XDG_RUNTIME_DIR", value.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR"); }
  } restore{kept, previous != nullptr};
  StartInBootMode();
  // Version 2.07 here, where the fixtures' default is 2.14, so the text shown can only come from
  // the controller.
  bootCode.SetFirmware(test::HeaderText({":01"}, "2.07"), {{1}});
  form->ShowFirmware();
  EXPECT_TRUE(Visible(kMemo1));
  EXPECT_EQ(form->panel().GetItemText(kMemo1), "KVO 2000 \r\n2.07  DK \r\nHalmor \r\n15-12-2026 \r\n");
  // The header went through a file of the user's runtime folder, which is
  // gone again; nothing was written to the current folder.
  EXPECT_TRUE(fs::is_empty(runtime.path()));
  EXPECT_TRUE(fs::is_empty(work_.path() / "Firmware Files"));
  EXPECT_FALSE(fs::exists(work_ / "tmp.tmp"));

  // No firmware in the controller.
  bootCode.SetFirmware("", {});
  // An empty header means there is no firmware. The text of the first call must then disappear, or
  // the person would take it for what the controller holds now.
  driver.AnswerMessageBox(kvo::ui::IDOK);
  form->ShowFirmware();
  EXPECT_FALSE(Visible(kMemo1));
  EXPECT_EQ(driver.log().back(), ErrorBox("IDS_MB_25_TEXT"));
}

TEST_F(StartFormTest, FileFailingTheChecksumKeepsTheChosenFile) {
  StartInBootMode();
  const fs::path good = FirmwareFile("good.KVF", {":0A1B"});
  Choose(good);
  EXPECT_EQ(form->chosenFile(), good);
  EXPECT_TRUE(Visible(kMemo2));
  EXPECT_EQ(form->panel().GetItemText(kMemo2), "KVO 2000 \r\n2.14  DK \r\nHalmor \r\n15-12-2026 \r\n");

  std::string text = test::FirmwareText({":0A1B"});
  // One digit changes and the stored checksum stays that of :0A1B, so the record sum is one too
  // high. The search finds the record line, since no header line holds that text.
  text.replace(text.find(":0A1B"), 5, ":0A1C");
  const fs::path bad = work_ / "Firmware Files" / "bad.KVF";
  std::ofstream(bad, std::ios::binary) << text;
  driver.File(bad).AnswerMessageBox(kvo::ui::IDOK);
  form->OpenFirmware();
  EXPECT_EQ(driver.log().back(), ErrorBox("IDS_MB_2_TEXT"));
  // The file chosen before stays chosen while its text is hidden. Choosing is a matter of the file
  // alone, so nothing has gone to the controller in either case.
  EXPECT_EQ(form->chosenFile(), good);
  EXPECT_FALSE(Visible(kMemo2));
  EXPECT_TRUE(kvo().Requests().empty());
}

TEST_F(StartFormTest, UpdateWithoutAChosenFileSendsNothing) {
  StartInBootMode();
  // The button is enabled as soon as the controller is connected, with or without a file, so it is
  // the step itself that has to stop and say what is missing.
  driver.AnswerMessageBox(kvo::ui::IDOK);
  form->panel().Click(kUpdateFirmwareButton);
  EXPECT_EQ(driver.log(), std::vector<std::string>{ErrorBox("IDS_MB_3_TEXT")});
  EXPECT_TRUE(kvo().Requests().empty());
  EXPECT_TRUE(Enabled(kUpdateFirmwareButton));
}

TEST_F(StartFormTest, ChosenFileChangedSinceIsNotSent) {
  StartInBootMode();
  const fs::path file = FirmwareFile("f.KVF", {":0A1B"});
  Choose(file);
  // The added record makes the record sum differ from the stored one. The box shows that the
  // update tests the file anew instead of relying on the test made when it was chosen.
  std::ofstream(file, std::ios::binary | std::ios::app) << ":FF\r\n";
  driver.AnswerMessageBox(kvo::ui::IDOK);
  form->UpdateFirmware();
  EXPECT_EQ(driver.log().back(), ErrorBox("IDS_MB_2_TEXT"));
  EXPECT_TRUE(kvo().Requests().empty());
}

// A version against the production data the controller gives. The characters of serial land in
// bytes 3 to 5, where the version check looks for 202.
struct UpdateCase {
  const char* version;
  const char* serial;  // production data bytes 3 to 5; nullptr: refused, "": no answer
  std::vector<std::string> boxes;  // empty: loaded
};

TEST_F(StartFormTest, UpdateLoadsOnlyCompatibleFirmware) {
  const std::string noData = ErrorBox("Startform.NoProductionData");
  const UpdateCase cases[] = {
      {"2.14", "000", {}},
      {"3.01", "202", {}},
      {"3.01", "201", {ErrorBox("IDS_MB_29_TEXT")}},
      {"1.50", "202", {ErrorBox("IDS_MB_29_TEXT")}},
      // Without the production data only what needs no check goes in.
      {"2.14", nullptr, {ErrorBox("IDS_MB_27_TEXT")}},
      {"3.00", nullptr, {ErrorBox("IDS_MB_27_TEXT"), noData}},
      {"1.05", nullptr, {ErrorBox("IDS_MB_27_TEXT"), noData}},
      {"2.14", "", {}},
      {"3.00", "", {noData}},
      {"1.05", "", {noData}},
  };
  StartInBootMode();
  const std::vector<std::string> records = {":0A1B", ":C0FFEE", ":00"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + std::string(" ") + (c.serial ? c.serial : "refused"));
    std::array<std::uint8_t, 256> pd{};
    if (c.serial && *c.serial) std::copy(c.serial, c.serial + 3, pd.begin() + 3);
    // Set from scratch for each case, with zeros outside bytes 3 to 5, and the firmware cleared,
    // so that records found afterwards were loaded in this case.
    bootCode.SetProductionData(pd);
    bootCode.SetFirmware("", {});
    script = [&](const Bytes& r) -> std::optional<std::vector<Bytes>> {
      // A refusal repeats the code of the request, here 12, followed by a second byte. No answer
      // at all makes the responder let the loader's time run out.
      if (r[0] == boot::PDUploadREQ && !c.serial) return std::vector<Bytes>{{12, 1}};
      if (r[0] == boot::PDUploadREQ && !*c.serial) return std::nullopt;
      return bootCode.Answer(r);
    };
    Choose(FirmwareFile("f.KVF", records, c.version));
    const auto before = kvo().Requests().size();
    const auto boxesBefore = driver.log().size();
    // A box does not always mean that nothing was loaded: 2.14 goes in even when the production
    // data is refused, after a box saying so. For the other versions loading and an empty list go
    // together.
    const bool loaded = c.version[0] == '2' || c.boxes.empty();
    // One answer for each expected box, and one more for the success box when the file is loaded.
    for (std::size_t i = 0; i < c.boxes.size() + (loaded ? 1 : 0); ++i) driver.AnswerMessageBox(kvo::ui::IDOK);
    form->UpdateFirmware();
    auto codes = SentCodes();
    codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(before));
    const std::vector<std::string> shown(driver.log().begin() + static_cast<std::ptrdiff_t>(boxesBefore),
                                         driver.log().end());
    if (loaded) {
      auto expected = c.boxes;
      expected.push_back(SuccessBox("IDS_MB_5_TEXT"));
      EXPECT_EQ(shown, expected);
      // The order of a whole update: 12 asks for the production data, 16 starts, 17 goes out once
      // for each of the three records, 19 finishes and 24 brings the header. The header comes
      // last, after the records are complete.
      EXPECT_EQ(codes, (std::vector<int>{12, 16, 17, 17, 17, 19, 24}));
      EXPECT_EQ(bootCode.Records(), (std::vector<Bytes>{{0x0A, 0x1B}, {0xC0, 0xFF, 0xEE}, {0x00}}));
      EXPECT_EQ(bootCode.Header(), test::HeaderText(records, c.version));
    } else {
      EXPECT_EQ(shown, c.boxes);
      // The decision falls after the production data and before the start, so a refused version
      // leaves the controller's firmware untouched.
      EXPECT_EQ(codes, std::vector<int>{12});
      EXPECT_FALSE(Visible(kDownloadProgressBar));
    }
    EXPECT_TRUE(Enabled(kUpdateFirmwareButton));
  }
  // The script refers to the case of the loop, which no longer exists here, so it must not be
  // called again when the form closes.
  script = nullptr;
  EXPECT_TRUE(driver.errors().empty());
}

TEST_F(StartFormTest, BackupWritesAFileThatPassesTheChecksumTest) {
  StartInBootMode();
  const std::vector<std::string> records = {":0A1B", ":FF00"};
  // The header carries the checksums of these two records. Written in front of them it gives, byte
  // for byte, a firmware file that passes the test at step 2.
  bootCode.SetFirmware(test::HeaderText(records), {Parse(records[0]), Parse(records[1])});
  const fs::path target = work_ / "Firmware Files" / "backup.KVF";
  driver.File(target).AnswerMessageBox(kvo::ui::IDOK);
  form->BackupFirmware();
  EXPECT_EQ(driver.log().back(), SuccessBox("IDS_MB_26_TEXT"));
  EXPECT_EQ(Read(target), test::FirmwareText(records));
  EXPECT_FALSE(fs::exists(target.string() + ".part"));
  EXPECT_TRUE(Enabled(kBackupFirmwareButton));
}

TEST_F(StartFormTest, FailedBackupLeavesTheFileThatWasThere) {
  StartInBootMode();
  const fs::path target = work_ / "Firmware Files" / "old.KVF";
  // The person picks a name that is already in use. Its content may be replaced only by a backup
  // that is complete and matches its checksums.
  std::ofstream(target, std::ios::binary) << "an earlier backup";
  // In the first case there is no header to read, which gives a box for the reason and one for the
  // outcome. In the second the header holds the sum of :0A1B but the record is 0A1C, so the
  // mismatch shows only once everything has been read.
  struct Case {
    const char* name;
    std::string header;
    std::vector<Bytes> records;
    std::vector<std::string> boxes;
  } cases[] = {
      {"no firmware", "", {}, {ErrorBox("IDS_MB_25_TEXT"), ErrorBox("IDS_MB_6_TEXT")}},
      {"records do not match", test::HeaderText({":0A1B"}), {{0x0A, 0x1C}}, {ErrorBox("IDS_MB_8_TEXT")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bootCode.SetFirmware(c.header, c.records);
    const auto before = driver.log().size();
    driver.File(target);
    for (std::size_t i = 0; i < c.boxes.size(); ++i) driver.AnswerMessageBox(kvo::ui::IDOK);
    form->BackupFirmware();
    // One entry is skipped: the log also holds the file dialog, which comes before the boxes.
    const std::vector<std::string> shown(driver.log().begin() + static_cast<std::ptrdiff_t>(before) + 1,
                                         driver.log().end());
    EXPECT_EQ(shown, c.boxes);
    EXPECT_EQ(Read(target), "an earlier backup");
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
    EXPECT_FALSE(Visible(kBackupProgressBar));
  }
}

TEST_F(StartFormTest, PortFormConnectsToTheChosenPort) {
  // The eight ports point to names in the temporary folder, and only those whose file exists are
  // offered. With files for 2 and 5 the list has two entries, so the real ports of the machine
  // play no part.
  for (int n = 1; n <= 8; ++n) kvo::reg::SetPortDevice(n, work_ / ("tty" + std::to_string(n)));
  std::ofstream(work_ / "tty2") << "";
  std::ofstream(work_ / "tty5") << "";
  EXPECT_EQ(ExistingPorts(), (std::vector<int>{2, 5}));
  Start();
  driver.Dialog(forms::kComportTemplate, [](kvo::ui::Dialog& d) {
    auto* list = d.item<kvo::ui::ComboBox>(forms::kComportList);
    EXPECT_EQ(list->GetCount(), 2);
    // The index counts the ports on offer, not the port numbers: entry 1 is port 5.
    list->SetCurSel(1);
    return kvo::ui::IDOK;
  });
  form->SendCommand(static_cast<int>(kMenuComport));
  // Taking the choice opens the new port at once and stores it for the next start.
  EXPECT_EQ(server.pool().ports.back(), 5);
  EXPECT_EQ(kvo::reg::GetDword(Hive::CurrentUser, kSettingsKey, "Comport"), 5u);
  EXPECT_TRUE(driver.errors().empty());
}

// F1 opens the help file in the main window and in every small form.
TEST_F(StartFormTest, F1OpensTheHelpFileInEveryForm) {
  // Without a help file nothing opens.
  Start();
  form->PressKey({{112, 0}, true, false});
  form->SendCommand(static_cast<int>(kMenuContents));
  EXPECT_TRUE(driver.ShellOpens().empty());
  // Created only now, after key and menu were tried without it: the loader looks for the file when
  // help is asked for, not once at the start.
  std::ofstream(work_ / "kvofirmwareloader.chm") << "help";
  form->PressKey({{112, 0}, true, false});
  // The dialogs have no PressKey call here, so they get the key as a Qt event sent straight to
  // their widget while they are open.
  auto pressF1 = [](kvo::ui::Window& w) {
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QCoreApplication::sendEvent(w.widget(), &f1);
  };
  for (const int templateId : {forms::kComportTemplate, forms::kAboutTemplate}) {
    driver.Dialog(templateId, [&](kvo::ui::Dialog& d) {
      pressF1(d);
      return kvo::ui::IDCANCEL;
    });
  }
  form->SendCommand(static_cast<int>(kMenuComport));
  form->SendCommand(static_cast<int>(kMenuAbout));
  for (int dialog = 0; dialog < 2; ++dialog) {
    // The key goes to the side panel, the loader's own part of a file dialog. Returning nothing
    // cancels the dialog, so no file is chosen and no backup begins.
    driver.File([&](const kvo::ui::FileDialogInfo& info) -> std::optional<fs::path> {
      if (info.sidePanel) pressF1(*info.sidePanel);
      return std::nullopt;
    });
  }
  form->OpenFirmware();
  form->BackupFirmware();
  const std::string help = work_.path().string() + "/kvofirmwareloader.chm";
  // One from the main window, two from the port form and the about box, two from the side panels.
  // A form that ignored the key would make the list shorter.
  EXPECT_EQ(driver.ShellOpens(), std::vector<std::string>(5, help));
  EXPECT_TRUE(driver.errors().empty());
}

// The side panels: the open dialog's shows the info text of the selected
// file, the save dialog's its title.
TEST_F(StartFormTest, FileDialogsCarryTheirSidePanels) {
  StartInBootMode();
  const fs::path first = FirmwareFile("first.KVF", {":01"}, "2.01");
  const fs::path second = FirmwareFile("second.KVF", {":02"}, "2.02");
  std::string selectedInfo;
  driver.File([&](const kvo::ui::FileDialogInfo& info) -> std::optional<fs::path> {
    auto* panel = dynamic_cast<kvo::ui::Dialog*>(info.sidePanel);
    if (!panel) return std::nullopt;
    EXPECT_EQ(panel->GetWindowText(), Text("OpenFileForm.Caption"));
    EXPECT_EQ(panel->GetItemText(forms::kOpenFileLabel), Text("OpenFileForm.Label"));
    // Called as the dialog does when the person moves to another file: the panel has to show that
    // file's text before anything is accepted.
    info.selectionChanged(first);
    selectedInfo = panel->GetItemText(forms::kOpenFileMemo);
    EXPECT_TRUE(kvo::testing::SaveScreenshot(*panel, KVO_FWLOADER_SHOT_DIR, "kvoflash-open-panel"));
    // The selection moves on and the second file is taken, so the chosen file and the text in the
    // main window must be the second's, not those looked at first.
    info.selectionChanged(second);
    return second;
  });
  form->OpenFirmware();
  EXPECT_EQ(selectedInfo, InfoText(first));
  EXPECT_NE(selectedInfo, InfoText(second));
  EXPECT_EQ(form->chosenFile(), second);
  EXPECT_EQ(form->panel().GetItemText(kMemo2), InfoText(second));

  driver.File([&](const kvo::ui::FileDialogInfo& info) -> std::optional<fs::path> {
    auto* panel = dynamic_cast<kvo::ui::Dialog*>(info.sidePanel);
    if (!panel) return std::nullopt;
    EXPECT_EQ(panel->GetWindowText(), Text("BackupFileForm.Caption"));
    // There is nothing to show for a file about to be written, so the save dialog is given no
    // function to call on a new selection.
    EXPECT_FALSE(static_cast<bool>(info.selectionChanged));
    EXPECT_TRUE(kvo::testing::SaveScreenshot(*panel, KVO_FWLOADER_SHOT_DIR, "kvoflash-backup-panel"));
    return std::nullopt;
  });
  form->BackupFirmware();
  EXPECT_TRUE(driver.errors().empty());
}

// How the controller answers one kind of message in the update table.
enum class Says { Ack, RefuseOnce, RefuseAlways, Silent, Unknown };

// One row of the table. The four answers stand for the messages in the order they are sent: start,
// each record, finish, header. Those after the one that fails are never asked for and stand as
// Ack.
struct AnswerCase {
  const char* name;
  Says start, block, finish, header;
  bool loaded;
  int blocksSent;                  // FWDownloadBlock_CMD messages
  std::vector<const char*> boxes;  // message keys before the last box; the last is the outcome's
  // "failed" is a start that was refused, so the old firmware is whole. "incomplete" is everything
  // that fails later, and also silence at the start, since the loader cannot tell then whether the
  // controller took it.
  const char* outcome;             // "ok", "failed" or "incomplete"
};

// Each answer of the controller during an update: what the loader sends,
// whether it says the update succeeded, and what the person reads. A
// record is never skipped and success comes only when every one was
// acknowledged; a failure once the controller took the start leaves the
// status bar saying step 4 must be repeated.
TEST_F(StartFormTest, UpdateOutcomeFollowsEveryAnswerOfTheController) {
  using S = Says;
  const AnswerCase cases[] = {
      {"all acknowledged", S::Ack, S::Ack, S::Ack, S::Ack, true, 3, {}, "ok"},
      {"each block refused once", S::Ack, S::RefuseOnce, S::Ack, S::Ack, true, 6, {}, "ok"},
      // Refused at the start: the controller's firmware is as it was.
      {"start refused", S::RefuseAlways, S::Ack, S::Ack, S::Ack, false, 0, {"IDS_MB_15_TEXT"}, "failed"},
      {"a block refused always", S::Ack, S::RefuseAlways, S::Ack, S::Ack, false, 3, {}, "incomplete"},
      {"silent at a block", S::Ack, S::Silent, S::Ack, S::Ack, false, 1, {}, "incomplete"},
      {"unknown answer to a block", S::Ack, S::Unknown, S::Ack, S::Ack, false, 1, {"IDS_MB_15_TEXT"}, "incomplete"},
      {"finish refused", S::Ack, S::Ack, S::RefuseAlways, S::Ack, false, 3, {}, "incomplete"},
      {"silent at the finish", S::Ack, S::Ack, S::Silent, S::Ack, false, 3, {}, "incomplete"},
      {"unknown answer to the finish", S::Ack, S::Ack, S::Unknown, S::Ack, false, 3, {"IDS_MB_15_TEXT"},
       "incomplete"},
      {"header refused", S::Ack, S::Ack, S::Ack, S::RefuseAlways, false, 3, {}, "incomplete"},
      {"silent at the header", S::Ack, S::Ack, S::Ack, S::Silent, false, 3, {}, "incomplete"},
      {"unknown answer to the header", S::Ack, S::Ack, S::Ack, S::Unknown, false, 3, {"IDS_MB_13_TEXT"},
       "incomplete"},
      {"silent at the start", S::Silent, S::Ack, S::Ack, S::Ack, false, 0, {}, "incomplete"},
  };
  StartInBootMode();
  const std::vector<std::string> records = {":0A1B", ":C0FFEE", ":00"};
  const fs::path file = FirmwareFile("f.KVF", records);
  Choose(file);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The messages already refused once in this case. Blocks are told apart by their second byte
    // and the others have negative keys, which no byte can equal.
    std::set<int> refused;
    auto answer = [&](Says says, Bytes ack, Bytes refusal, int key) -> std::optional<std::vector<Bytes>> {
      switch (says) {
        case S::Ack: return std::vector<Bytes>{ack};
        case S::RefuseOnce:
          // The insertion succeeds only the first time a key is seen, so the first sending is
          // refused and the repeat acknowledged. Three blocks thus take six sendings.
          if (refused.insert(key).second) return std::vector<Bytes>{refusal};
          return std::vector<Bytes>{ack};
        case S::RefuseAlways: return std::vector<Bytes>{refusal};
        case S::Silent: return std::nullopt;
        // A code that acknowledges nothing and repeats no request. The loader must give up at it
        // rather than send the message again.
        case S::Unknown: return std::vector<Bytes>{{99}};
      }
      return std::nullopt;
    };
    script = [&](const Bytes& r) -> std::optional<std::vector<Bytes>> {
      switch (r[0]) {
        case boot::FWDownload_CMD: return answer(c.start, {48}, {16, 1}, -1);
        case boot::FWDownloadBlock_CMD: return answer(c.block, {49}, {17, 5}, r[1]);
        // Acknowledged in each case, so that giving up an update does not itself run into a silent
        // controller and change the outcome under test.
        case boot::FWDownloadCancel_CMD: return std::vector<Bytes>{{50}};
        case boot::FWDownloadFinished_CMD: return answer(c.finish, {51}, {19, 4}, -2);
        case boot::FWHDownload_CMD: return answer(c.header, {56}, {24, 2}, -3);
        // The request for the production data, which comes before the start, gets the boot code's
        // ordinary answer.
        default: return bootCode.Answer(r);
      }
    };
    const auto before = kvo().Requests().size();
    const auto boxesBefore = driver.log().size();
    // Runs once more than there are boxes in the row, for the box with the outcome.
    for (std::size_t i = 0; i <= c.boxes.size(); ++i) driver.AnswerMessageBox(kvo::ui::IDOK);
    form->UpdateFirmware();

    auto codes = SentCodes();
    codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(before));
    // The number tells repeats from progress: when a block is refused always, the three sendings
    // are the first record tried three times, and the second is never sent. Silence or an unknown
    // answer stops after one.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), int{boot::FWDownloadBlock_CMD}), c.blocksSent);
    // Records go in order, each only after the one before was acknowledged.
    EXPECT_EQ(codes.back() == boot::FWHDownload_CMD, c.loaded || c.header != S::Ack);
    std::vector<std::string> expected;
    for (const char* key : c.boxes) expected.push_back(ErrorBox(key));
    const std::string status = form->statusBar().GetPaneText(0);
    if (std::string(c.outcome) == "ok") {
      expected.push_back(SuccessBox("IDS_MB_5_TEXT"));
      EXPECT_EQ(status, Text("IDS_SB_2_TEXT") + "1");
    } else if (std::string(c.outcome) == "failed") {
      expected.push_back(ErrorBox("IDS_MB_4_TEXT"));
      EXPECT_EQ(status, Text("IDS_SB_2_TEXT") + "1");
    } else {
      // Two lines in one box, the failure and the call to repeat step 4, so ErrorBox with its
      // single key does not build it.
      expected.push_back("box " + Text("IDS_MB_ERR_CAPTION") + ": " + Text("IDS_MB_4_TEXT") + "\n" +
                         Text("Startform.RepeatStep4"));
      EXPECT_EQ(status, Text("Startform.StatusIncomplete") + "1");
    }
    const std::vector<std::string> shown(driver.log().begin() + static_cast<std::ptrdiff_t>(boxesBefore),
                                         driver.log().end());
    EXPECT_EQ(shown, expected);
    // The bar stays on view after a success only; any other outcome takes it away so it cannot
    // suggest progress that is not there.
    EXPECT_EQ(Visible(kDownloadProgressBar), c.loaded);
    EXPECT_TRUE(Enabled(kUpdateFirmwareButton));
  }
  script = nullptr;
  EXPECT_TRUE(driver.errors().empty());
}

// Rewrites the stored checksums of a file to the ones the loader computes,
// so only what the file holds can refuse it.
void WithOwnChecksums(const fs::path& file) {
  // Works on files with CR LF line ends that hold both keys, as HeaderText makes them: the value
  // is replaced from its key up to the next CR, however many digits it has.
  std::string text = Read(file);
  const auto set = [&](const std::string& key, std::uint16_t value) {
    const auto at = text.find(key + "=");
    const auto end = text.find('\r', at);
    text.replace(at, end - at, key + "=" + std::to_string(value));
  };
  // Both sums are taken before the text changes and hold afterwards too, since the checksum lines
  // are neither among the first seven lines nor records.
  const std::uint16_t records = RecordChecksum(file), header = HeaderChecksum(file);
  set("FirmwareChecksum", records);
  set("FileHeaderChecksum", header);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  // Proves that the file passes the checksum test, so a refusal later on must have another reason.
  ASSERT_TRUE(TestChecksums(file, 65535).ok());
}

// Firmware files at step 2: one that cannot be loaded as it stands is
// refused there with a message and nothing sent, whatever its checksums
// say; one that can goes into the controller and a backup of it reads
// back the same records.
TEST_F(StartFormTest, FirmwareFilesAreRefusedAtStepTwoOrReadBackEqual) {
  std::string many;
  for (int i = 0; i < 20000; ++i) many += ":00\r\n";
  std::string bigHeader = "[Notes]\r\n";
  // 587 characters in lines of at most 49 on top of the ordinary header: only the total is over
  // the limit.
  for (int i = 0; i < 12; ++i) bigHeader += "Note" + std::to_string(i) + "=" + std::string(40, 'n') + "\r\n";
  // The longest record a store holds, 100 bytes in a line of 201 characters, which has to go all
  // the way through.
  const std::string hundred = ":" + std::string(200, 'A');
  const struct {
    const char* name;
    std::string body;  // after the header lines and the checksums
    bool refused;
  } cases[] = {
      {"over-long line", ":0A1B\r\n:" + std::string(250, '1') + "\r\n:0C\r\n:0D\r\n:0E\r\n:0F\r\n:10\r\n", true},
      {"no records", "", true},
      {"20000 records", many, true},
      {"not hexadecimal", ":0A1B\r\n:0G\r\n", true},
      {"header over 512 bytes", bigHeader + ":0A1B\r\n", true},
      {"100-byte records", hundred + "\r\n" + hundred + "\r\n" + hundred + "\r\n", false},
      {"last line without line end", ":0A1B\r\n:C0FFEE", false},
  };
  StartInBootMode();
  // Chosen beforehand so that a refused file can be seen to leave it in place.
  const fs::path good = FirmwareFile("good.KVF", {":01"});
  Choose(good);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = work_ / "Firmware Files" / "case.KVF";
    // The header is built for no records, so its record checksum is wrong for most bodies until
    // WithOwnChecksums sets it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << test::HeaderText({}) + c.body;
    WithOwnChecksums(file);
    const auto requests = kvo().Requests().size();
    if (c.refused) {
      driver.File(file).AnswerMessageBox(kvo::ui::IDOK);
      form->OpenFirmware();
      // Only the beginning of the box is compared, because the reason that follows differs from
      // case to case.
      EXPECT_EQ(driver.log().back().rfind("box " + Text("IDS_MB_ERR_CAPTION") + ": " + Text("Startform.FileUnusable"), 0),
                0u)
          << driver.log().back();
      EXPECT_EQ(form->chosenFile(), good);
      EXPECT_FALSE(Visible(kMemo2));
      EXPECT_EQ(kvo().Requests().size(), requests);
      continue;
    }
    // An accepted file makes the whole round: chosen, loaded into the controller, backed up from
    // there and read again.
    Choose(file);
    ASSERT_EQ(form->chosenFile(), file);
    driver.AnswerMessageBox(kvo::ui::IDOK);
    form->UpdateFirmware();
    EXPECT_EQ(driver.log().back(), SuccessBox("IDS_MB_5_TEXT"));
    const fs::path backup = work_ / "Firmware Files" / "backup.KVF";
    driver.File(backup).AnswerMessageBox(kvo::ui::IDOK);
    form->BackupFirmware();
    EXPECT_EQ(driver.log().back(), SuccessBox("IDS_MB_26_TEXT"));
    FirmwareBuffers sent, readBack;
    ASSERT_FALSE(ReadFirmwareFile(file, sent));
    ASSERT_FALSE(ReadFirmwareFile(backup, readBack));
    // Records are compared as bytes, not as text, so the file whose last line has no line end also
    // equals its backup, where that line has one.
    EXPECT_EQ(readBack.downloadStore, sent.downloadStore);
    EXPECT_EQ(readBack.HeaderText(), sent.HeaderText());
    // Removed so that the next case cannot read this backup in place of one that was not written.
    fs::remove(backup);
    // Back to the file that a refused case expects to find still chosen.
    Choose(good);
  }
  EXPECT_TRUE(driver.errors().empty());
}

// A click as the window system queues it.
void QueueClick(QWidget* w) {
  // Posted, not sent, so the click waits in the queue until the window next handles events, which
  // may be in the middle of a step. A button needs both the press and the release. Qt owns the
  // posted events and deletes them.
  const QPointF at(5, 5);
  QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                                                 Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton,
                                                 Qt::NoButton, Qt::NoModifier));
}

// While a step waits for the controller, a click on any other step does
// nothing: no exchange starts inside another, no dialog opens; the steps,
// the menu and the tool bar are off meanwhile.
TEST_F(StartFormTest, ClicksOnOtherStepsDuringAStepsWaitDoNothing) {
  StartInBootMode();
  const std::vector<std::string> records = {":0A1B", ":FF00"};
  bootCode.SetFirmware(test::HeaderText(records), {Parse(records[0]), Parse(records[1])});
  Choose(FirmwareFile("f.KVF", records));
  const int steps[] = {kShowFirmwareButton, kOpenFirmwareButton, kBackupFirmwareButton, kUpdateFirmwareButton};
  auto* main = qobject_cast<QMainWindow*>(form->widget());
  ASSERT_TRUE(main && main->menuWidget());
  // The step under test. Its own button must be off as well, but only the others are clicked.
  int running = 0;
  int waits = 0;
  // Without this the answers would be there before the loader waits, and the queued clicks would
  // be handled after the step instead of during it.
  deferAnswers = true;
  // Runs at each request, when the step has turned everything off and is about to wait. The clicks
  // queued here are handled in that wait, on buttons that are disabled.
  onRequest = [&](const Bytes& r) {
    ++waits;
    // The last acknowledgement of a backup is not waited on: a click then
    // comes after the step, as any click while a window is busy does.
    const bool waited = r[0] != boot::FWUploadFinished_ACK;
    for (int id : steps) {
      EXPECT_FALSE(Enabled(id)) << id;
      if (id != running && waited) QueueClick(form->panel().item(id)->widget());
    }
    EXPECT_FALSE(main->menuWidget()->isEnabled());
    for (QWidget* bar : main->findChildren<QToolBar*>()) EXPECT_FALSE(bar->isEnabled());
  };
  const fs::path backup = work_ / "Firmware Files" / "backup.KVF";
  // The exact messages of each step, for firmware of two records: a step begun inside another
  // would add its codes to the list. The two 53 of the backup and the two 17 of the update go with
  // the two records.
  const struct {
    int step;
    std::vector<int> codes;
    std::vector<std::string> boxes;
  } cases[] = {
      {kShowFirmwareButton, {26}, {}},
      {kBackupFirmwareButton, {26, 20, 53, 53, 55}, {"file " + Text("BackupFileForm.Caption"), SuccessBox("IDS_MB_26_TEXT")}},
      {kUpdateFirmwareButton, {12, 16, 17, 17, 19, 24}, {SuccessBox("IDS_MB_5_TEXT")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    running = c.step;
    if (c.step == kBackupFirmwareButton) driver.File(backup);
    // The list also holds the file dialog, which has its answer already, so only the entries for
    // message boxes get one here.
    for (const auto& shown : c.boxes)
      if (shown.rfind("box ", 0) == 0) driver.AnswerMessageBox(kvo::ui::IDOK);
    const auto before = kvo().Requests().size();
    const auto boxesBefore = driver.log().size();
    waits = 0;
    form->panel().Click(c.step);
    // Whatever was still queued has had its chance.
    kvo::ui::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    auto codes = SentCodes();
    codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(codes, c.codes);
    // Each message was seen by onRequest, so the checks on buttons, menu and tool bar were made at
    // every one of them.
    EXPECT_EQ(waits, static_cast<int>(c.codes.size()));
    const std::vector<std::string> shown(driver.log().begin() + static_cast<std::ptrdiff_t>(boxesBefore),
                                         driver.log().end());
    EXPECT_EQ(shown, c.boxes);
    for (int id : steps) EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_TRUE(main->menuWidget()->isEnabled());
  }
  // The function refers to variables of this test, and the click below is meant to find the steps
  // enabled.
  onRequest = nullptr;
  EXPECT_TRUE(driver.errors().empty());
  // The same queued click outside a wait runs its step.
  const auto before = kvo().Requests().size();
  // Shows that such a click does work when nothing is running, so its lack of effect above comes
  // from the step that was waiting.
  QueueClick(form->panel().item(kShowFirmwareButton)->widget());
  EXPECT_TRUE(kvo::ui::PumpUntil([&] { return kvo().Requests().size() == before + 1; }, std::chrono::seconds(5)));
}

// The line or kvogate goes: the status bar says so at once, the steps that
// need the controller are off; choosing the port again connects anew.
TEST_F(StartFormTest, LostConnectionShowsAtOnceAndThePortFormConnectsAgain) {
  // Only port 1 gets a file, so it is the one port the form offers when the connection is made
  // again below.
  for (int n = 1; n <= 8; ++n) kvo::reg::SetPortDevice(n, work_ / ("tty" + std::to_string(n)));
  std::ofstream(work_ / "tty1") << "";
  StartInBootMode();
  ASSERT_EQ(form->statusBar().GetPaneText(0), Text("IDS_SB_2_TEXT") + "1");
  // The line goes dead: kvogate's indication turns the bar as soon as the
  // window handles what was posted to it, not at the next round.
  kvo().LinkDown();
  // Handles what is already posted and no more. SuperviseConnection is not called, so the change
  // in the status bar must come from the indication itself.
  kvo::ui::PumpEvents();
  EXPECT_EQ(form->statusBar().GetPaneText(0), Text("IDS_SB_1_TEXT") + "1");
  EXPECT_FALSE(Enabled(kShowFirmwareButton));
  EXPECT_TRUE(Enabled(kOpenFirmwareButton));
  kvo().LinkUp(1, {1, 0, 0, 2});
  // Nothing is called by hand here either: the window has to find the controller again on its own,
  // within the five seconds allowed.
  EXPECT_TRUE(kvo::ui::PumpUntil([&] { return Enabled(kShowFirmwareButton); }, std::chrono::seconds(5)));

  // kvogate goes: the step fails, the bar turns at once.
  kvo().SetDataRequestResult(RPC_E_DISCONNECTED);
  form->ShowFirmware();
  EXPECT_EQ(form->statusBar().GetPaneText(0), Text("IDS_SB_1_TEXT") + "1");
  for (int id : {kShowFirmwareButton, kBackupFirmwareButton, kUpdateFirmwareButton}) EXPECT_FALSE(Enabled(id)) << id;
  EXPECT_TRUE(form->connection().GateLost());

  // Chosen again: a new kvogate, registered, switched to the boot code.
  kvo().SetDataRequestResult(S_OK);
  const auto ports = server.pool().ports.size();
  // The form is confirmed without a change. Taking the same port again must still open it, which
  // the count of openings shows.
  driver.Dialog(forms::kComportTemplate, [](kvo::ui::Dialog&) { return kvo::ui::IDOK; });
  form->SendCommand(static_cast<int>(kMenuComport));
  EXPECT_EQ(server.pool().ports.size(), ports + 1);
  EXPECT_FALSE(form->connection().GateLost());
  EXPECT_EQ(kvo().ManagementCommands().back(), gate::CONNECT_BOOTCODE);
  // The controller still reports its boot code, since bootMode was never set back, so this link
  // brings the connected text and the buttons again.
  kvo().LinkUp(1, {1, 0, 0, 2});
  EXPECT_TRUE(kvo::ui::PumpUntil(
      [&] { return form->statusBar().GetPaneText(0) == Text("IDS_SB_2_TEXT") + "1"; }, std::chrono::seconds(5)));
  EXPECT_TRUE(Enabled(kShowFirmwareButton));
  EXPECT_TRUE(driver.errors().empty());
}

// The main window and the about box stand in the middle of the screen; the
// about box shows the program's picture.
TEST_F(StartFormTest, WindowAndAboutBoxAreCentredOnTheScreen) {
  // Copied under the name and into the folder where the loader looks for it; without the file the
  // about box would have no picture to show.
  fs::copy_file(fs::path(KVO_FWLOADER_RESOURCES) / "about.png", work_ / "kvoflash-about.png");
  Start();
  // Within the window frame's few pixels, which are known only once shown.
  auto centred = [](const kvo::ui::Window& w) {
    // The available area leaves out what the desktop keeps for itself, such as a task bar, so the
    // middle is that of the usable screen. Each direction may be off by four pixels.
    const QRect area = w.widget()->screen()->availableGeometry();
    const QPoint at = w.widget()->frameGeometry().center();
    return std::abs(at.x() - area.center().x()) <= 4 && std::abs(at.y() - area.center().y()) <= 4;
  };
  EXPECT_TRUE(centred(*form));
  // Moved aside: the box still takes the middle of the screen, not of its
  // owner.
  form->SetPosition(0, 0);
  driver.Dialog(forms::kAboutTemplate, [&](kvo::ui::Dialog& d) {
    EXPECT_TRUE(centred(d));
    // The label exists in any case; a picture that could not be loaded shows as an empty pixmap.
    auto* picture = qobject_cast<QLabel*>(d.item(forms::kAboutPicture)->widget());
    EXPECT_TRUE(picture && !picture->pixmap().isNull());
    return kvo::ui::IDOK;
  });
  form->SendCommand(static_cast<int>(kMenuAbout));
  EXPECT_TRUE(driver.errors().empty());
}

// Saves pictures of the main window, the port form and the about box for a person to look at. The
// test itself checks only that they could be saved, not what they show.
TEST_F(StartFormTest, Screenshots) {
  fs::copy_file(fs::path(KVO_FWLOADER_RESOURCES) / "about.png", work_ / "kvoflash-about.png");
  StartInBootMode();
  // With a file chosen and the controller connected, the picture shows the steps enabled and the
  // file's text filled in.
  Choose(FirmwareFile("f.KVF", {":01"}));
  form->ShowWindow(true);
  EXPECT_TRUE(kvo::testing::SaveScreenshot(*form, KVO_FWLOADER_SHOT_DIR, "kvoflash-main"));
  driver.Dialog(forms::kComportTemplate, [](kvo::ui::Dialog& d) {
    EXPECT_TRUE(kvo::testing::SaveScreenshot(d, KVO_FWLOADER_SHOT_DIR, "kvoflash-comport"));
    return kvo::ui::IDCANCEL;
  });
  form->SendCommand(static_cast<int>(kMenuComport));
  driver.Dialog(forms::kAboutTemplate, [](kvo::ui::Dialog& d) {
    EXPECT_TRUE(kvo::testing::SaveScreenshot(d, KVO_FWLOADER_SHOT_DIR, "kvoflash-about"));
    return kvo::ui::IDOK;
  });
  form->SendCommand(static_cast<int>(kMenuAbout));
  EXPECT_TRUE(driver.errors().empty());
}

}  // namespace
}  // namespace kvo::fwloader
