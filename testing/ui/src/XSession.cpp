#include "kvo/testing/XSession.h"
#include "kvo/ui/Application.h"

#include <signal.h>
#include <stdlib.h>

#include <cstdlib>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace kvo::testing {

using namespace std::chrono_literals;

namespace {
bool Ended(pid_t pid) { return pid <= 0 || ::kill(pid, 0) != 0; }

// The process that holds a display: the number in its lock file.
pid_t LockHolder(const std::string& lock) {
  std::ifstream in(lock);
  long pid = 0;
  return (in >> pid) ? static_cast<pid_t>(pid) : -1;
}
}  // namespace

std::optional<std::string> XSession::Tool(const std::string& program, const std::vector<std::string>& args) {
  kvo::sys::ProcessOptions options;
  options.captureOutput = true;
  const auto r = kvo::sys::RunProcess(program, args, 30s, options);
  if (!r.started || r.exitCode != 0) return std::nullopt;
  return r.output;
}

std::vector<std::string> XSession::Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::vector<std::string> XSession::Windows(const std::vector<std::string>& search) {
  std::vector<std::string> args = {"search", "--onlyvisible"};
  args.insert(args.end(), search.begin(), search.end());
  const auto out = Tool("xdotool", args);
  return out ? Lines(*out) : std::vector<std::string>{};
}

bool XSession::Activate(const std::string& window, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return Tool("xdotool", {"windowactivate", "--sync", window}).has_value(); }, timeout);
}

bool XSession::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool XSession::Screenshot(const std::filesystem::path& png) {
  kvo::ui::EnsureApplication();
  kvo::ui::PumpEvents();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return false;
  std::error_code ec;
  std::filesystem::create_directories(png.parent_path(), ec);
  return screen->grabWindow(0).save(QString::fromStdString(png.string()), "PNG");
}

XSession::XSession(bool withTray) : withTray_(withTray) {
  // A person trying a desktop test by hand may name the display number
  // that is theirs; otherwise the first free one from 91 on.
  int first = 91, last = 200;
  if (const char* own = std::getenv("KVO_XSESSION_DISPLAY"); own && *own) {
    first = std::atoi(own);
    last = first + 1;
  }
  for (int n = first; n < last && !display_; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    std::error_code ec;
    if (std::filesystem::exists(socket, ec) || std::filesystem::exists(lock, ec)) continue;
    auto server = kvo::sys::ChildProcess::Start(
        "Xvfb", {":" + std::to_string(n), "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    if (!server.running()) return;
    // Up when its socket is there and its lock names it: another server
    // may have taken the number meanwhile, and this one ends.
    const bool up = WaitUntil(
        [&] { return (std::filesystem::exists(socket, ec) && LockHolder(lock) == server.pid()) || Ended(server.pid()); },
        30s);
    if (up && server.running() && LockHolder(lock) == server.pid()) {
      xserver_ = std::move(server);
      display_ = ":" + std::to_string(n);
    } else {
      server.Kill();
      server.Wait();
    }
  }
  if (!display_) return;
  ::setenv("DISPLAY", display_->c_str(), 1);
  // Programs started from here, and this process's own Qt, use the session.
  ::unsetenv("QT_QPA_PLATFORM");
  windowManager_ = kvo::sys::ChildProcess::Start("openbox", {});
  // A window mapped before the window manager manages the screen may stay
  // unmanaged: programs start once it has announced itself.
  WaitUntil(
      [] {
        const auto wm = Tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        return wm && wm->find("window id") != std::string::npos;
      },
      30s);
  if (withTray_) StartTray();
}

XSession::~XSession() {
  tray_.Kill();
  windowManager_.Kill();
  xserver_.Kill();
  tray_.Wait();
  windowManager_.Wait();
  xserver_.Wait();
  // A killed server leaves its lock and socket behind; without this,
  // repeated runs on one machine would use up the display numbers.
  if (display_) {
    const std::string n = display_->substr(1);
    std::error_code ec;
    std::filesystem::remove("/tmp/.X" + n + "-lock", ec);
    std::filesystem::remove("/tmp/.X11-unix/X" + n, ec);
  }
  ::unsetenv("DISPLAY");
}

bool XSession::ok() const {
  return display_ && windowManager_.running() && (!withTray_ || tray_.running());
}

void XSession::StartTray() {
  tray_ = kvo::sys::ChildProcess::Start("trayer", {"--edge", "bottom", "--align", "right"});
}

void XSession::StopTray() {
  tray_.Kill();
  tray_.Wait();
}

}  // namespace kvo::testing
