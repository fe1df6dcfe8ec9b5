#pragma once
// What the desktop tests share: the program folder they stage for the
// editor, and what they do as a person would in their X session: find a
// window by its name, wait for it to go, press keys in it and type; and the
// editor on a project of the test's own against the emulated controller.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "EmulatedController.h"
#include "kvo/com/Guid.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/XSession.h"

namespace kvo::ctrltest::desktop {

using kvo::testing::XSession;
using namespace std::chrono_literals;

// Window names as xdotool searches them (regular expressions).
inline constexpr const char* kMainWindow = "Zelvan Win";
inline constexpr const char* kSendWindow = "^Send projekt til KVO Controller$";
inline constexpr const char* kSendProgress = "^Send Projekt$";

inline std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first window whose name matches (a regular expression); empty when
// none showed in time.
inline std::string Find(const char* name, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  std::vector<std::string> found;
  XSession::WaitUntil([&] { return !(found = XSession::Windows({"--name", name})).empty(); }, timeout);
  return found.empty() ? std::string() : found[0];
}

inline bool Gone(const char* name, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return XSession::WaitUntil([&] { return XSession::Windows({"--name", name}).empty(); }, timeout);
}

inline void Keys(const std::string& window, const std::vector<std::string>& keys) {
  ASSERT_TRUE(XSession::Activate(window));
  std::vector<std::string> args = {"key", "--delay", "100"};
  args.insert(args.end(), keys.begin(), keys.end());
  ASSERT_TRUE(XSession::Tool("xdotool", args));
}

inline void Type(const std::string& text) {
  ASSERT_TRUE(XSession::Tool("xdotool", {"type", "--delay", "100", text}));
}

// A program folder for the editor: the editor itself and a command list
// with the communication set-up under "&Centrale", on a key when one is
// given (its text and virtual key).
inline void StageEditor(const std::filesystem::path& prog, const std::filesystem::path& editor,
                        const std::string& keyText = {}, int virtualKey = 0) {
  std::filesystem::create_directories(prog / "Data");
  std::filesystem::copy_file(editor, prog / "Domaro");
  std::ofstream list(prog / "Data" / "controller.kvocmd", std::ios::binary);
  const std::vector<std::string> lines = {
      kvo::com::GuidToString(kvo::server::CLSID_CmdComSetup) + " CmdComSetup",
      "Kommunikation", "0", "6", keyText, std::to_string(virtualKey), "0", "2", "0", "0", "", "",
      "Ops\xE6tning af KVO Controller...", "", "KVO Controller opsat", "", "", "", "#ENDRULESET#"};
  for (const auto& line : lines) list << line << "\r\n";
}

// A window that Escape closes (its name as Find takes it) while the
// editor goes on.
inline void EscapeCloses(const std::string& window, const char* name, kvo::sys::ChildProcess& editor) {
  Keys(window, {"Escape"});
  ASSERT_TRUE(Gone(name)) << name << " stayed open";
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(editor.running()) << "the editor ended with " << name;
}

// Ends an editor that the test left running.
inline void StopEditor(kvo::sys::ChildProcess& editor) {
  if (!editor.running()) return;
  editor.Kill();
  editor.Wait();
}

// Opens a dialog through a menu (the keys that reach its item), pressing
// them again when a key press got lost; empty when it did not open.
inline std::string OpenFromMenu(const std::string& main, const std::vector<std::string>& keys, const char* window) {
  std::string found;
  for (int attempt = 0; attempt < 3 && found.empty(); ++attempt) {
    Keys(main, keys);
    found = Find(window, 10s);
  }
  return found;
}

// The editor on a program folder of the test's own with a new project in
// it, against kvogate and the emulated controller on `port`.
class EditorOnController : public ::testing::Test, protected EmulatedController {
 protected:
  EditorOnController(LONG port, const char* folder) : port_(port), prog(folder) {}

  void SetUp() override {
    ASSERT_TRUE(session.ok()) << "Xvfb and openbox are needed (scripts/setup installs them)";
    ASSERT_TRUE(Prepare(port_));
    ASSERT_TRUE(RegisterLibraries({KVO_SERVER_PATH, KVO_KVOCORE_PATH, KVO_KVOPRINT_PATH}));
    kvo::server::AppProfile().WriteProfileInt("COMSETUP", "COMPORT", port_);
    StageEditor(prog.path(), KVO_DOMARO_PATH);
    std::filesystem::copy_file(std::filesystem::path(KVO_DATA_DIR) / "newDoc.kvt", prog / "newDoc.kvt");
    std::filesystem::copy_file(std::filesystem::path(KVO_DATA_DIR) / "newDoc.kvt", project);
  }

  void TearDown() override { StopEditor(editor); }

  // Starts the editor on the project: its main window, once the editor
  // holds the link to the controller.
  std::string StartEditor() {
    kvo::sys::ProcessOptions shown;
    shown.inheritStdout = true;
    editor = kvo::sys::ChildProcess::Start(prog / "Domaro", {project.string()}, shown);
    if (!editor.running()) {
      ADD_FAILURE() << editor.error();
      return {};
    }
    const std::string main = Find(kMainWindow, 60s);
    if (main.empty()) ADD_FAILURE() << "the editor's window did not show";
    if (!emu.WaitUntil([&] { return emu.Connected(); }, 60s)) {
      ADD_FAILURE() << "the editor did not connect";
      return {};
    }
    std::this_thread::sleep_for(1500ms);
    return main;
  }

  static void Shot(const char* name) { EXPECT_TRUE(XSession::Screenshot(std::filesystem::path(KVO_SHOT_DIR) / name)); }

  XSession session;
  LONG port_;
  kvo::testing::TempDir prog;
  std::filesystem::path project = prog / "villa.kvo";
  kvo::sys::ChildProcess editor;
};

}  // namespace kvo::ctrltest::desktop
