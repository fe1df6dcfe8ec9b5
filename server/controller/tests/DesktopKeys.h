#pragma once
// What the desktop tests share: the program folder they stage for the
// editor, and what they do as a person would in their X session: find a
// window by its name, wait for it to go, press keys in it and type.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvo/com/Guid.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/XSession.h"

namespace kvo::ctrltest::desktop {

using kvo::testing::XSession;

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
  ASSERT_TRUE(XSession::Tool("xdotool", {"windowactivate", "--sync", window}));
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

// Ends an editor that the test left running.
inline void StopEditor(kvo::sys::ChildProcess& editor) {
  if (!editor.running()) return;
  editor.Kill();
  editor.Wait();
}

}  // namespace kvo::ctrltest::desktop
