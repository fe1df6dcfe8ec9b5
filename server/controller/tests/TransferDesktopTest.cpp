// Sending and fetching a project as a person does it: Domaro in an X
// session of the test's own (Xvfb, a window manager) with the shipped
// transfer commands and the communication set-up in its command lists,
// kvogate started by it, and the controller emulator on a pseudo-terminal;
// the menus reached with real key presses (xdotool) and a screenshot of
// each state a person would check. Closing a dialog never ends the editor.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <thread>

#include "DesktopKeys.h"
#include "kvo/testing/GateSetup.h"

namespace kvo::ctrltest {
namespace {

using namespace std::chrono_literals;
using desktop::Contents;
using desktop::Find;
using desktop::Gone;
using desktop::Keys;
using desktop::kSendProgress;
using desktop::kSendWindow;
namespace fs = std::filesystem;

constexpr const char* kFetchWindow = "^Hent projekt fra KVO Controller$";
constexpr const char* kFetchProgress = "^Hent projekt$";

// The files of a folder whose names begin with `stem`.
std::vector<fs::path> Named(const fs::path& folder, const std::string& stem) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(stem)) files.push_back(entry.path());
  }
  return files;
}

class TransferDesktop : public desktop::EditorOnController {
 protected:
  TransferDesktop() : EditorOnController(7, "transfer-prog") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EditorOnController::SetUp());
    // The shipped transfer commands after the set-up command.
    fs::copy_file(fs::path(KVO_DATA_DIR) / "Data" / "transfer.kvocmd", prog / "Data" / "transfer.kvocmd");
  }

  // Opens a dialog through the "&Centrale" menu and its item's mnemonic.
  std::string OpenFromMenu(const std::string& main, const char* mnemonic, const char* window, const char* shot) {
    const std::string found = desktop::OpenFromMenu(main, {"alt+c", mnemonic}, window);
    if (found.empty()) Shot(shot);
    return found;
  }
};

TEST_F(TransferDesktop, ThePersonSendsTheProjectFetchesItBackAndCancelsASend) {
  const std::string main = StartEditor();
  ASSERT_FALSE(main.empty());

  // Send, with the project file stored in the controller.
  std::string send = OpenFromMenu(main, "e", kSendWindow, "transfer-0-no-send.png");
  ASSERT_FALSE(send.empty()) << "the send dialog did not open";
  Shot("transfer-1-send-options.png");
  Keys(send, {"alt+s"});
  ASSERT_TRUE(Gone(kSendWindow));
  ASSERT_TRUE(Gone(kSendProgress, 120s)) << "the send did not end";
  std::this_thread::sleep_for(500ms);
  Shot("transfer-2-sent.png");
  // The send's own copies went with it; the controller stored the project.
  EXPECT_THAT(Named(prog / "upload", "download"), ::testing::IsEmpty());
  EXPECT_FALSE(transfers.StoredFile().empty());

  // Fetch it back: the controller's project information first.
  const std::string fetch = OpenFromMenu(main, "h", kFetchWindow, "transfer-3-no-fetch.png");
  ASSERT_FALSE(fetch.empty()) << "the fetch dialog did not open";
  Shot("transfer-4-fetch-information.png");
  Keys(fetch, {"alt+h"});
  ASSERT_TRUE(Gone(kFetchWindow));
  ASSERT_TRUE(Gone(kFetchProgress, 120s)) << "the fetch did not end";
  std::this_thread::sleep_for(1000ms);
  Shot("transfer-5-fetched.png");
  // Fetched into a copy of the fetch's own, which the editor has open.
  const auto fetched = Named(prog / "upload", "upload");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_NE(Contents(fetched[0]).find("<revero_project"), std::string::npos);

  // A send cancelled while it runs: the progress dialog closes, the editor goes on.
  send = OpenFromMenu(main, "e", kSendWindow, "transfer-6-no-send.png");
  ASSERT_FALSE(send.empty());
  emu.SetSilent(true);  // the controller stops answering: the send waits
  Keys(send, {"alt+s"});
  const std::string progress = Find(kSendProgress);
  ASSERT_FALSE(progress.empty()) << "no progress while the send waits";
  Shot("transfer-7-send-progress.png");
  ASSERT_NO_FATAL_FAILURE(desktop::EscapeCloses(progress, kSendProgress, editor));
  Shot("transfer-8-cancelled.png");
}

// kvogate killed while a send waits for the controller: the progress
// closes and the lost-link message shows within seconds.
TEST_F(TransferDesktop, ASendWhoseKvogateIsKilledEndsWithTheLostLinkMessage) {
  const std::string main = StartEditor();
  ASSERT_FALSE(main.empty());
  const auto gate = fs::path(KVOGATE_PROXY_PATH).parent_path() / "kvogate";
  const auto servers = kvo::testing::GateServers(gate, sockets.path());
  ASSERT_EQ(servers.size(), 1u);

  const std::string send = OpenFromMenu(main, "e", kSendWindow, "killed-0-no-send.png");
  ASSERT_FALSE(send.empty());
  emu.SetSilent(true);  // the send waits for the controller
  Keys(send, {"alt+s"});
  ASSERT_FALSE(Find(kSendProgress).empty()) << "no progress while the send waits";
  Shot("killed-1-send-progress.png");
  ASSERT_EQ(::kill(servers[0], SIGKILL), 0);
  const auto killed = std::chrono::steady_clock::now();
  const std::string message = Find("Domaro Demo", 10s);
  ASSERT_FALSE(message.empty()) << "no message after kvogate died";
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 10s);
  EXPECT_TRUE(Gone(kSendProgress, 1s));
  Shot("killed-2-link-lost-message.png");
  Keys(message, {"Return"});
  ASSERT_TRUE(Gone("Domaro Demo"));
  Shot("killed-3-after-message.png");
}

}  // namespace
}  // namespace kvo::ctrltest
