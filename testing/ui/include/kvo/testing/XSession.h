#pragma once
// An X session of a test's own, for trying programs as a person uses them:
// an X server (Xvfb) on a display number nobody uses (the number in
// KVO_XSESSION_DISPLAY when that is set), a window manager
// (openbox) and, when asked, a notification area (trayer). Real input goes
// in through xdotool. Everything ends, and the server's lock and socket are
// removed, when the session goes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kvo/sys/Process.h"

namespace kvo::testing {

class XSession {
 public:
  explicit XSession(bool withTray = false);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool ok() const;
  const std::string& display() const { return *display_; }

  void StartTray();
  void StopTray();

  // Runs a tool of the session (xdotool, xwininfo) to its end: its output,
  // nothing when it failed.
  static std::optional<std::string> Tool(const std::string& program, const std::vector<std::string>& args);
  // The mapped windows an xdotool search finds.
  static std::vector<std::string> Windows(const std::vector<std::string>& search);
  static std::vector<std::string> Lines(const std::string& text);
  // Saves the whole screen of the session as a PNG (this process then has
  // its Qt on the session's display).
  static bool Screenshot(const std::filesystem::path& png);
  // Activates a window and waits for the window manager to have done it,
  // trying again while a loaded session does not get there at once.
  static bool Activate(const std::string& window, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Polls pred every 10 ms until it holds or the time is up.
  static bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

 private:
  bool withTray_;
  std::optional<std::string> display_;
  kvo::sys::ChildProcess xserver_, windowManager_, tray_;
};

}  // namespace kvo::testing
