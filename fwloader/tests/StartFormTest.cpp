// The main window driven offscreen: kvogate's fake in this process with the
// emulator's boot code answering its datagrams, message boxes and file
// dialogs through the modal driver.

#include "StartForm.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "FirmwareFixtures.h"
#include "Forms.h"
#include "kvo/emulator/ControllerBootCode.h"
#include "kvo/fakes/FakeKvo.h"
#include "kvo/fwloader/Texts.h"
#include "kvo/registry/Registry.h"
#include "kvo/testing/TempDir.h"
#include "kvo/testing/UiTest.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::fwloader {
namespace {

namespace fs = std::filesystem;
namespace gate = kvo::gate;
using namespace startform;
using Bytes = std::vector<std::uint8_t>;
using kvo::reg::Hive;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ErrorBox(const char* key) { return "box " + Text("IDS_MB_ERR_CAPTION") + ": " + Text(key); }
std::string SuccessBox(const char* key) { return "box " + Text("IDS_MB_SUC_CAPTION") + ": " + Text(key); }

Bytes Parse(const std::string& line) {
  Bytes b;
  for (std::size_t i = 1; i + 1 < line.size(); i += 2) b.push_back(std::stoi(line.substr(i, 2), nullptr, 16));
  return b;
}

class StartFormTest : public ::testing::Test {
 protected:
  StartFormTest() {
    previousFolder_ = fs::current_path();
    fs::current_path(work_.path());
    fs::create_directories(work_ / "Firmware Files");
    kvo::reg::DeleteTree(Hive::CurrentUser, kSettingsKey);
    kvo().SetManagementHandler([this](LONG command, kvo::fakes::FakeKvo::ManagementReply& reply) {
      if (command == gate::CONNECT_STATUS) {
        reply.result = gate::LINK_UP;
        reply.dataType = gate::kDataControllerInfo;
        reply.data = {bootMode ? BYTE(1) : BYTE(3), 1, 0, 0, 2, 0};
      }
      // As kvogate's link layer: the reset takes the link down.
      if (command == gate::RESET_CONTROLLER) kvo().LinkDown();
      return HRESULT(S_OK);
    });
    kvo().SetResponder([this](const kvo::fakes::DataRequestCall& call) -> std::optional<kvo::fakes::Confirm> {
      for (const auto& answer : bootCode.Answer(call.data)) kvo().SendDataIndication(2, answer);
      return kvo::fakes::Confirm{};
    });
  }
  ~StartFormTest() override {
    form.reset();
    fs::current_path(previousFolder_);
  }

  kvo::fakes::FakeKvo& kvo() { return server.kvo(); }

  void Start() {
    form = std::make_unique<Tstartform>(Tstartform::Options{work_.path(), 0});
    ASSERT_TRUE(form->Create());
    form->ShowWindow(true);
  }
  // Started, with the controller in its boot code.
  void StartInBootMode() {
    Start();
    bootMode = true;
    kvo().LinkUp(1, {1, 0, 0, 2});
    form->SuperviseConnection();
  }
  // A firmware file in the firmware folder.
  fs::path FirmwareFile(const std::string& name, const std::vector<std::string>& records,
                        const std::string& version = "2.14") {
    const fs::path p = work_ / "Firmware Files" / name;
    std::ofstream(p, std::ios::binary) << test::FirmwareText(records, version);
    return p;
  }
  // Step 2 as the installer clicks it.
  void Choose(const fs::path& file) {
    driver.File(file);
    form->panel().Click(kOpenFirmwareButton);
  }
  std::vector<int> SentCodes() {
    std::vector<int> codes;
    for (const auto& r : server.kvo().Requests()) codes.push_back(r.data.at(0));
    return codes;
  }
  std::string Setting(const char* name) {
    return kvo::reg::GetString(Hive::CurrentUser, kSettingsKey, name).value_or("<none>");
  }
  bool Enabled(int id) { return form->panel().item(id)->IsWindowEnabled(); }
  bool Visible(int id) { return form->panel().item(id)->IsWindowVisible(); }

  kvo::testing::TempDir work_{"kvoflash"};
  fs::path previousFolder_;
  kvo::fakes::FakeLinkServer server;
  kvo::emulator::ControllerBootCode bootCode;
  bool bootMode = false;
  kvo::ui::ScriptedDriver driver;
  std::unique_ptr<Tstartform> form;
};

TEST_F(StartFormTest, StartWritesTheFoldersAndKeepsThePort) {
  Start();
  EXPECT_EQ(Setting("HelpFile"), work_.path().string() + "/");
  EXPECT_EQ(Setting("FirmwareFiles"), (work_ / "Firmware Files").string());
  EXPECT_EQ(kvo::reg::GetDword(Hive::CurrentUser, kSettingsKey, "Comport"), 1u);
  EXPECT_EQ(server.pool().ports, std::vector<LONG>{1});
  // The controller ran its application: the loader switched it over.
  EXPECT_EQ(kvo().ManagementCommands().back(), gate::CONNECT_BOOTCODE);
  form.reset();
  EXPECT_EQ(kvo().ManagementCommands().back(), gate::RESET_CONTROLLER);

  kvo::reg::SetDword(Hive::CurrentUser, kSettingsKey, "Comport", 4);
  kvo::reg::SetString(Hive::CurrentUser, kSettingsKey, "HelpFile", "/elsewhere/");
  Start();
  EXPECT_EQ(Setting("HelpFile"), work_.path().string() + "/");
  EXPECT_EQ(kvo::reg::GetDword(Hive::CurrentUser, kSettingsKey, "Comport"), 4u);
  EXPECT_EQ(server.pool().ports.back(), 4);
}

TEST_F(StartFormTest, PortThatCannotBeOpenedIsReported) {
  server.pool().failure = gate::CommandFailed_PortOpen;
  driver.AnswerMessageBox(kvo::ui::IDOK).AnswerMessageBox(kvo::ui::IDOK);
  Start();
  EXPECT_EQ(driver.log(), (std::vector<std::string>{ErrorBox("IDS_MB_21_TEXT"), ErrorBox("IDS_MB_1_TEXT")}));
}

TEST_F(StartFormTest, SupervisorShowsTheConnectionInTheStatusBar) {
  Start();
  form->SuperviseConnection();
  EXPECT_EQ(form->statusBar().GetPaneText(0), Text("IDS_SB_1_TEXT") + "1");
  EXPECT_FALSE(Enabled(kShowFirmwareButton));
  EXPECT_TRUE(Enabled(kOpenFirmwareButton));
  EXPECT_FALSE(Enabled(kBackupFirmwareButton));
  EXPECT_FALSE(Enabled(kUpdateFirmwareButton));

  // The application comes up: the supervisor switches it to the boot code.
  const auto asked = kvo().ManagementCommands().size();
  kvo().LinkUp(3, {3, 1, 0, 7});
  form->SuperviseConnection();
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
  kvo().LinkDown();
  form->SuperviseConnection();
  EXPECT_EQ(form->statusBar().GetPaneText(0), Text("IDS_SB_1_TEXT") + "1");
  EXPECT_FALSE(Enabled(kUpdateFirmwareButton));
}

TEST_F(StartFormTest, ShowFirmwareShowsTheControllersHeader) {
  StartInBootMode();
  bootCode.SetFirmware(test::HeaderText({":01"}, "2.07"), {{1}});
  form->ShowFirmware();
  EXPECT_TRUE(Visible(kMemo1));
  EXPECT_EQ(form->panel().GetItemText(kMemo1), "KVO 2000 \r\n2.07  DK \r\nHalmor \r\n15-12-2026 \r\n");
  EXPECT_EQ(Read(work_ / "tmp.tmp"), test::HeaderText({":01"}, "2.07"));

  // No firmware in the controller.
  bootCode.SetFirmware("", {});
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
  text.replace(text.find(":0A1B"), 5, ":0A1C");
  const fs::path bad = work_ / "Firmware Files" / "bad.KVF";
  std::ofstream(bad, std::ios::binary) << text;
  driver.File(bad).AnswerMessageBox(kvo::ui::IDOK);
  form->OpenFirmware();
  EXPECT_EQ(driver.log().back(), ErrorBox("IDS_MB_2_TEXT"));
  EXPECT_EQ(form->chosenFile(), good);
  EXPECT_FALSE(Visible(kMemo2));
  EXPECT_TRUE(kvo().Requests().empty());
}

TEST_F(StartFormTest, UpdateWithoutAChosenFileSendsNothing) {
  StartInBootMode();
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
  std::ofstream(file, std::ios::binary | std::ios::app) << ":FF\r\n";
  driver.AnswerMessageBox(kvo::ui::IDOK);
  form->UpdateFirmware();
  EXPECT_EQ(driver.log().back(), ErrorBox("IDS_MB_2_TEXT"));
  EXPECT_TRUE(kvo().Requests().empty());
}

struct UpdateCase {
  const char* version;
  const char* serial;  // production data bytes 3 to 5
  bool loaded;
};

TEST_F(StartFormTest, UpdateLoadsOnlyCompatibleFirmware) {
  const UpdateCase cases[] = {
      {"2.14", "000", true}, {"3.01", "202", true}, {"3.01", "201", false}, {"1.50", "202", false}};
  StartInBootMode();
  const std::vector<std::string> records = {":0A1B", ":C0FFEE", ":00"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + std::string(" ") + c.serial);
    std::array<std::uint8_t, 256> pd{};
    std::copy(c.serial, c.serial + 3, pd.begin() + 3);
    bootCode.SetProductionData(pd);
    bootCode.SetFirmware("", {});
    Choose(FirmwareFile("f.KVF", records, c.version));
    const auto before = kvo().Requests().size();
    driver.AnswerMessageBox(kvo::ui::IDOK);
    form->UpdateFirmware();
    auto codes = SentCodes();
    codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(before));
    if (c.loaded) {
      EXPECT_EQ(driver.log().back(), SuccessBox("IDS_MB_5_TEXT"));
      EXPECT_EQ(codes, (std::vector<int>{12, 16, 17, 17, 17, 19, 24}));
      EXPECT_EQ(bootCode.Records(), (std::vector<Bytes>{{0x0A, 0x1B}, {0xC0, 0xFF, 0xEE}, {0x00}}));
      EXPECT_EQ(bootCode.Header(), test::HeaderText(records, c.version));
    } else {
      EXPECT_EQ(driver.log().back(), ErrorBox("IDS_MB_29_TEXT"));
      EXPECT_EQ(codes, std::vector<int>{12});
    }
    EXPECT_TRUE(Enabled(kUpdateFirmwareButton));
  }
}

TEST_F(StartFormTest, BackupWritesAFileThatPassesTheChecksumTest) {
  StartInBootMode();
  const std::vector<std::string> records = {":0A1B", ":FF00"};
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
  std::ofstream(target, std::ios::binary) << "an earlier backup";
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
    const std::vector<std::string> shown(driver.log().begin() + static_cast<std::ptrdiff_t>(before) + 1,
                                         driver.log().end());
    EXPECT_EQ(shown, c.boxes);
    EXPECT_EQ(Read(target), "an earlier backup");
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
    EXPECT_FALSE(Visible(kBackupProgressBar));
  }
}

TEST_F(StartFormTest, PortFormConnectsToTheChosenPort) {
  for (int n = 1; n <= 8; ++n) kvo::reg::SetPortDevice(n, work_ / ("tty" + std::to_string(n)));
  std::ofstream(work_ / "tty2") << "";
  std::ofstream(work_ / "tty5") << "";
  EXPECT_EQ(ExistingPorts(), (std::vector<int>{2, 5}));
  Start();
  driver.Dialog(forms::kComportTemplate, [](kvo::ui::Dialog& d) {
    auto* list = d.item<kvo::ui::ComboBox>(forms::kComportList);
    EXPECT_EQ(list->GetCount(), 2);
    list->SetCurSel(1);
    return kvo::ui::IDOK;
  });
  form->SendCommand(static_cast<int>(kMenuComport));
  EXPECT_EQ(server.pool().ports.back(), 5);
  EXPECT_EQ(kvo::reg::GetDword(Hive::CurrentUser, kSettingsKey, "Comport"), 5u);
  EXPECT_TRUE(driver.errors().empty());
}

// F1 opens the help file in the main window and in every small form.
TEST_F(StartFormTest, F1OpensTheHelpFileInEveryForm) {
  Start();
  form->PressKey({{112, 0}, true, false});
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
    driver.File([&](const kvo::ui::FileDialogInfo& info) -> std::optional<fs::path> {
      if (info.sidePanel) pressF1(*info.sidePanel);
      return std::nullopt;
    });
  }
  form->OpenFirmware();
  form->BackupFirmware();
  const std::string help = work_.path().string() + "/kvofirmwareloader.chm";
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
    info.selectionChanged(first);
    selectedInfo = panel->GetItemText(forms::kOpenFileMemo);
    EXPECT_TRUE(kvo::testing::SaveScreenshot(*panel, KVO_FWLOADER_SHOT_DIR, "kvoflash-open-panel"));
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
    EXPECT_FALSE(static_cast<bool>(info.selectionChanged));
    EXPECT_TRUE(kvo::testing::SaveScreenshot(*panel, KVO_FWLOADER_SHOT_DIR, "kvoflash-backup-panel"));
    return std::nullopt;
  });
  form->BackupFirmware();
  EXPECT_TRUE(driver.errors().empty());
}

// The main window and the about box stand in the middle of the screen; the
// about box shows the program's picture.
TEST_F(StartFormTest, WindowAndAboutBoxAreCentredOnTheScreen) {
  fs::copy_file(fs::path(KVO_FWLOADER_RESOURCES) / "about.png", work_ / "kvoflash-about.png");
  Start();
  // Within the window frame's few pixels, which are known only once shown.
  auto centred = [](const kvo::ui::Window& w) {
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
    auto* picture = qobject_cast<QLabel*>(d.item(forms::kAboutPicture)->widget());
    EXPECT_TRUE(picture && !picture->pixmap().isNull());
    return kvo::ui::IDOK;
  });
  form->SendCommand(static_cast<int>(kMenuAbout));
  EXPECT_TRUE(driver.errors().empty());
}

// Below the comment the about box names the versions of the loader and of
// the link server registered for it, read from their files.
TEST_F(StartFormTest, TheAboutBoxNamesTheVersionsOfTheLoaderAndTheLinkServer) {
  const std::string version = " - " KVO_PROJECT_VERSION_TEXT;
  EXPECT_EQ(AboutVersions(KVOFLASH_PATH), "kvoflash" + version) << "no link server registered";
  ASSERT_TRUE(kvo::reg::SetString(Hive::ClassesRoot, "CLSID\\{D95EF070-7987-11D3-9F0F-0060971BC01A}\\LocalServer32",
                                  "", KVOGATE_PATH));
  const std::string both = "kvoflash" + version + "\nkvogate" + version;
  EXPECT_EQ(AboutVersions(KVOFLASH_PATH), both);
  EXPECT_EQ(AboutVersions(work_ / "missing"), "kvogate" + version);
  driver.Dialog(forms::kAboutTemplate, [&](kvo::ui::Dialog& d) {
    EXPECT_EQ(d.GetItemText(forms::kAboutComment), Text("AboutBox.Comment") + "\n\n" + both);
    EXPECT_TRUE(kvo::testing::SaveScreenshot(d, KVO_FWLOADER_SHOT_DIR, "kvoflash-about-versions"));
    return kvo::ui::IDOK;
  });
  EXPECT_EQ(ShowAboutBox(nullptr, work_.path(), KVOFLASH_PATH), kvo::ui::IDOK);
  EXPECT_TRUE(driver.errors().empty());
}

TEST_F(StartFormTest, Screenshots) {
  fs::copy_file(fs::path(KVO_FWLOADER_RESOURCES) / "about.png", work_ / "kvoflash-about.png");
  StartInBootMode();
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
