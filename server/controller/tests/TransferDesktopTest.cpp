// Sending and fetching a project as a person does it: Domaro in an X
// session of the test's own (Xvfb, a window manager) with the shipped
// transfer commands and the communication set-up in its command lists,
// kvogate started by it, and the controller emulator on a pseudo-terminal;
// the menus reached with real key presses (xdotool) and a screenshot of
// each state a person would check. Closing a dialog never ends the editor.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "DesktopKeys.h"
#include "EmulatedController.h"
#include "kvo/com/Guid.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/testing/XSession.h"

namespace kvo::ctrltest {
namespace {

using namespace std::chrono_literals;
using kvo::testing::XSession;
using desktop::Find;
using desktop::Gone;
using desktop::Keys;
namespace fs = std::filesystem;

constexpr LONG kPort = 7;
const fs::path kShots = KVO_SHOT_DIR;

constexpr const char* kSendWindow = "^Send projekt til KVO Controller$";
constexpr const char* kSendProgress = "^Send Projekt$";
constexpr const char* kFetchWindow = "^Hent projekt fra KVO Controller$";
constexpr const char* kFetchProgress = "^Hent projekt$";

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TransferDesktop : public ::testing::Test, protected EmulatedController {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.ok()) << "Xvfb and openbox are needed (scripts/setup installs them)";
    ASSERT_TRUE(Prepare(kPort));
    ASSERT_TRUE(RegisterLibraries({KVO_SERVER_PATH, KVO_KVOCORE_PATH, KVO_KVOPRINT_PATH}));
    kvo::server::AppProfile().WriteProfileInt("COMSETUP", "COMPORT", kPort);

    // A program folder of the test's own: the editor, a project, the
    // shipped transfer commands and before them the set-up command.
    desktop::StageEditor(prog.path(), KVO_DOMARO_PATH);
    fs::copy_file(fs::path(KVO_DATA_DIR) / "newDoc.kvt", prog / "newDoc.kvt");
    fs::copy_file(fs::path(KVO_DATA_DIR) / "newDoc.kvt", project);
    fs::copy_file(fs::path(KVO_DATA_DIR) / "Data" / "transfer.kvocmd", prog / "Data" / "transfer.kvocmd");
  }

  void TearDown() override { desktop::StopEditor(editor); }

  static void Shot(const char* name) { EXPECT_TRUE(XSession::Screenshot(kShots / name)); }

  // Opens a dialog through the "&Centrale" menu and its item's mnemonic.
  std::string OpenFromMenu(const std::string& main, const char* mnemonic, const char* window, const char* shot) {
    std::string found;
    for (int attempt = 0; attempt < 3 && found.empty(); ++attempt) {
      Keys(main, {"alt+c", mnemonic});
      found = Find(window, 10s);
    }
    if (found.empty()) Shot(shot);
    return found;
  }

  XSession session;
  kvo::testing::TempDir prog{"transfer-prog"};
  fs::path project = prog / "villa.kvo";
  kvo::sys::ChildProcess editor;
};

TEST_F(TransferDesktop, ThePersonSendsTheProjectFetchesItBackAndCancelsASend) {
  kvo::sys::ProcessOptions shown;
  shown.inheritStdout = true;
  editor = kvo::sys::ChildProcess::Start(prog / "Domaro", {project.string()}, shown);
  ASSERT_TRUE(editor.running()) << editor.error();
  const std::string main = Find("Zelvan Win", 60s);
  ASSERT_FALSE(main.empty()) << "the editor's window did not show";
  ASSERT_TRUE(emu.WaitUntil([&] { return emu.Connected(); }, 60s));
  std::this_thread::sleep_for(1500ms);

  // Send, with the project file stored in the controller.
  std::string send = OpenFromMenu(main, "e", kSendWindow, "transfer-0-no-send.png");
  ASSERT_FALSE(send.empty()) << "the send dialog did not open";
  Shot("transfer-1-send-options.png");
  Keys(send, {"alt+s"});
  ASSERT_TRUE(Gone(kSendWindow));
  ASSERT_TRUE(Gone(kSendProgress, 120s)) << "the send did not end";
  std::this_thread::sleep_for(500ms);
  Shot("transfer-2-sent.png");
  // The download copy goes to the controller compressed.
  ASSERT_TRUE(fs::exists(prog / "upload" / "download.kvo.compressed"));

  // Fetch it back: the controller's project information first.
  const std::string fetch = OpenFromMenu(main, "h", kFetchWindow, "transfer-3-no-fetch.png");
  ASSERT_FALSE(fetch.empty()) << "the fetch dialog did not open";
  Shot("transfer-4-fetch-information.png");
  Keys(fetch, {"alt+h"});
  ASSERT_TRUE(Gone(kFetchWindow));
  ASSERT_TRUE(Gone(kFetchProgress, 120s)) << "the fetch did not end";
  std::this_thread::sleep_for(1000ms);
  Shot("transfer-5-fetched.png");
  EXPECT_NE(Contents(prog / "upload" / "upload.kvo").find("<revero_project"), std::string::npos);

  // A send cancelled while it runs: the progress dialog closes, the editor goes on.
  send = OpenFromMenu(main, "e", kSendWindow, "transfer-6-no-send.png");
  ASSERT_FALSE(send.empty());
  emu.SetSilent(true);  // the controller stops answering: the send waits
  Keys(send, {"alt+s"});
  const std::string progress = Find(kSendProgress);
  ASSERT_FALSE(progress.empty()) << "no progress while the send waits";
  Shot("transfer-7-send-progress.png");
  Keys(progress, {"Escape"});
  ASSERT_TRUE(Gone(kSendProgress));
  std::this_thread::sleep_for(1000ms);
  EXPECT_TRUE(editor.running());
  Shot("transfer-8-cancelled.png");
}

}  // namespace
}  // namespace kvo::ctrltest
