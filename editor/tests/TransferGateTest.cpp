// A project sent to the controller and fetched back as the editor does it:
// the document with its project files, the library's communication set-up
// and transfer commands, kvolink and kvogate as registered, and the
// controller emulator on a pseudo-terminal. The dialogs are driven without
// a person; the progress dialogs are polled as their timers would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "DocRig.h"
#include "EmulatedController.h"
#include "TransferDialogs.h"
#include "TransferFakes.h"
#include "kvo/com/Dispatch.h"
#include "kvo/com/Threads.h"
#include "kvo/fakes/FakeCmdStore.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/controller/ComSetup.h"
#include "kvo/sys/Text.h"
#include "kvo/testing/TempDir.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::doctest {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using kvo::com::ComPtr;
using kvo::ui::Dialog;
using kvo::ui::IDOK;
namespace fs = std::filesystem;
namespace dlg = kvo::server::dlg;

constexpr LONG kPort = 6;
constexpr const char* kSent = "Projekt sendt til KVO Controller";
constexpr const char* kFetched = "Projekt hentet fra KVO Controller";

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names of the files in a folder, sorted.
std::vector<std::string> Files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> BoxTexts(const kvo::ui::ScriptedDriver& driver) {
  std::vector<std::string> texts;
  for (const auto& box : driver.boxes()) texts.push_back(box.text);
  return texts;
}

class TransferGate : public ::testing::Test, protected kvo::ctrltest::EmulatedController {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Prepare(kPort));
    kvo::server::AppProfile().WriteProfileInt("COMSETUP", "COMPORT", kPort);
    fs::copy_file(fs::path(KVO_DATA_DIR) / "newDoc.kvt", project);
    frame.SetMode(kvo::doc::ModeConf | kvo::doc::ModeEdit);
    doc = kvo::com::MakeObject<kvo::editor::CDomaroDoc>(frame, kvo::editor::CDomaroDoc::Options{dir.path()});
    ASSERT_TRUE(doc->OpenDocument(project.string(), kvo::editor::CDomaroDoc::OpenOrigin::Other));
    comSetup = Make(kvo::server::CLSID_CmdComSetup, "KVO Controller opsat");
    download = Make(kvo::server::CLSID_CmdDownload, kSent);
    upload = Make(kvo::server::CLSID_CmdUpload, kFetched);
    for (const auto& c : commands) ASSERT_EQ(c->Notify(1), S_OK);
    ASSERT_TRUE(kvo::com::PumpMainUntil([this] { return Connection() == kvo::server::connection::Connected; }, 60s));
  }

  // The commands let kvolink go; what kvolink posted to the main thread
  // before holds the commands, and they the document: it runs now, while
  // the frame the document reports to is still there.
  void TearDown() override {
    for (const auto& c : commands) c->Notify(2);
    kvo::com::PumpMain();
    upload = download = comSetup = nullptr;
    commands.clear();
    doc = nullptr;
  }

  ComPtr<ICommand> Make(const CLSID& clsid, const std::string& executionText) {
    auto store = kvo::com::MakeObject<kvo::fakes::FakeCmdStore>();
    store->SetSettings(kvo::xfertest::SettingsLines(executionText));
    ComPtr<ICommand> command;
    EXPECT_EQ(kvo::server::CreateServerObject(clsid, ICommand::iid, command.PutVoid()), S_OK);
    if (command) {
      EXPECT_EQ(command->SetupCmd(static_cast<ICmdStore*>(store.Get()), static_cast<IDomaroDoc*>(doc.Get()), 0x6000),
                S_OK);
      stores.push_back(store);
      commands.push_back(command);
    }
    return command;
  }

  LONG Connection() const {
    LONG state = 0;
    if (auto setup = comSetup.As<ICmdComSetup>()) setup->GetConnectionState(&state);
    return state;
  }

  // Polls the progress dialog until the transfer has ended.
  static int Follow(Dialog& d) {
    EXPECT_TRUE(kvo::com::PumpMainUntil(
        [&] {
          d.OnTimer(kvo::server::kProgressTimer);
          return d.IsEnded();
        },
        120s));
    return 0;
  }

  static HRESULT Run(ICommand* command, const kvo::ui::ScriptedDriver& driver) {
    return kvo::xfertest::RunCommand(command, driver);
  }

  // The project sent with the default options (the project file stored).
  void Send() {
    kvo::ui::ScriptedDriver driver;
    driver.Dialog(dlg::SendProject, [](Dialog&) { return IDOK; });
    driver.Dialog(dlg::SendProgress, &Follow);
    EXPECT_EQ(Run(download.Get(), driver), S_OK);
    EXPECT_THAT(driver.boxes(), IsEmpty());
    ASSERT_THAT(frame.statusTexts, ::testing::Contains(kSent));
  }

  std::string ProjectPath() {
    kvo::com::Variant path;
    kvo::com::CallMethod(static_cast<IDomaroDoc*>(doc.Get()), kvo::doc::GetProjectFilePath, {}, &path);
    return path.vt == VT_BSTR ? kvo::com::BstrToUtf8(path.bstrVal) : std::string();
  }

  kvo::testing::TempDir dir{"kvo-transfer-gate"};
  fs::path project = dir / "villa.kvo";
  ComPtr<FakeCmdHandler> handler = kvo::com::MakeObject<FakeCmdHandler>();
  Neighbours neighbours{handler.Get()};
  FakeFrame frame;
  ComPtr<kvo::editor::CDomaroDoc> doc;
  std::vector<ComPtr<kvo::fakes::FakeCmdStore>> stores;
  std::vector<ComPtr<ICommand>> commands;
  ComPtr<ICommand> comSetup, download, upload;
};

TEST_F(TransferGate, SendsTheProjectAndFetchesTheSameProjectBack) {
  // The project as the document writes it; the download copy itself is
  // replaced by its compressed copy when it is sent.
  const fs::path sent = dir / "sent.kvo";
  kvo::com::Variant saved;
  ASSERT_EQ(kvo::com::CallMethod(static_cast<IDomaroDoc*>(doc.Get()), kvo::doc::SaveToFileEx,
                                 {kvo::com::Variant(kvo::com::Bstr::FromUtf8(sent.string()).Get())}, &saved),
            S_OK);
  Send();

  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::FetchProject, [](Dialog&) { return IDOK; });
  driver.Dialog(dlg::FetchProgress, &Follow);
  EXPECT_EQ(Run(upload.Get(), driver), S_OK);
  EXPECT_THAT(driver.boxes(), IsEmpty());

  // Fetched into a copy of the fetch's own in the program's transfer
  // folder, which the editor now has open; the send's copies are gone.
  const fs::path fetched = ProjectPath();
  EXPECT_EQ(fetched.parent_path(), dir / "upload");
  ASSERT_TRUE(fs::exists(fetched));
  EXPECT_EQ(Contents(fetched), Contents(sent));
  EXPECT_THAT(Files(dir / "upload"), ElementsAre(fetched.filename().string()));
  EXPECT_FALSE(doc->Modified());
  EXPECT_EQ(frame.statusTexts.back(), kFetched);
}

TEST_F(TransferGate, ALinkDropDuringASendShowsThatTheConnectionWasLost) {
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::SendProject, [](Dialog&) { return IDOK; });
  driver.Dialog(dlg::SendProgress, [this](Dialog& d) {
    emu.SetSilent(true);
    return Follow(d);
  });
  driver.AnswerMessageBox(IDOK);
  EXPECT_EQ(Run(download.Get(), driver), S_OK);
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_THAT(driver.boxes()[0].text, StartsWith("Forbindelsen til KVO controlleren blev afbrudt! (0xE4000002,"));
}

TEST_F(TransferGate, ALinkDropDuringAFetchShowsItAndKeepsTheProject) {
  Send();
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::FetchProject, [](Dialog&) { return IDOK; });
  driver.Dialog(dlg::FetchProgress, [this](Dialog& d) {
    emu.SetSilent(true);
    return Follow(d);
  });
  driver.AnswerMessageBox(IDOK);
  EXPECT_EQ(Run(upload.Get(), driver), S_OK);
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_THAT(driver.boxes()[0].text,
              StartsWith(kvo::sys::Utf8ToAnsi("Der er sket en fejl under Hent Projekt!\nFejlnummer: 0xE4000002,")));
  EXPECT_EQ(ProjectPath(), project.string());
}

// The controller's stored file arrives damaged while the copy fetched
// before is open: the open file stays as it was, nothing is left behind.
TEST_F(TransferGate, AFetchWhoseFileDoesNotExpandLeavesTheOpenCopyAsItWas) {
  Send();
  {
    kvo::ui::ScriptedDriver driver;
    driver.Dialog(dlg::FetchProject, [](Dialog&) { return IDOK; });
    driver.Dialog(dlg::FetchProgress, &Follow);
    EXPECT_EQ(Run(upload.Get(), driver), S_OK);
  }
  const fs::path open = ProjectPath();
  const std::string before = Contents(open);
  ASSERT_NE(before.find("<revero_project"), std::string::npos);
  const auto stored = transfers.StoredFile();
  transfers.SetStoredFile(std::vector<std::uint8_t>(stored.begin(), stored.begin() + stored.size() / 2), 0, 0);

  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::FetchProject, [](Dialog&) { return IDOK; });
  driver.Dialog(dlg::FetchProgress, &Follow);
  driver.AnswerMessageBox(IDOK);
  EXPECT_EQ(Run(upload.Get(), driver), S_OK);
  EXPECT_THAT(BoxTexts(driver), ElementsAre(kvo::sys::Utf8ToAnsi(
                                    "Der er sket en fejl under Hent Projekt!\nFejlnummer: 0xE4000006,0xE2000022")));
  EXPECT_EQ(ProjectPath(), open.string());
  EXPECT_EQ(Contents(open), before);
  EXPECT_THAT(Files(dir / "upload"), ElementsAre(open.filename().string()));
}

}  // namespace
}  // namespace kvo::doctest
