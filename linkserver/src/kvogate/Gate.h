#pragma once
// The kvogate program around the link layers: its command line, its
// resources (strings, the tray menu, the status window), the tray icon with
// its menu, and the idle monitor that ends the server once nobody uses it.

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "kvo/com/Threads.h"
#include "kvo/linkserver/l2/PortStatus.h"
#include "kvo/ui/Frame.h"
#include "kvo/ui/Resources.h"

namespace kvo::linkserver {

class GateServer;

// Resource ids.
inline constexpr unsigned IDS_PROJNAME = 101;        // "KVO Server"
inline constexpr unsigned IDS_SHUTDOWN_CAPTION = 102;
inline constexpr unsigned IDS_SHUTDOWN_TEXT = 103;
inline constexpr unsigned IDS_ABOUT_CAPTION = 104;
inline constexpr unsigned IDS_ABOUT_VERSION = 105;
inline constexpr unsigned IDS_ABOUT_TEXT = 106;
inline constexpr unsigned IDS_TYPE_TERMINAL = 112;
inline constexpr unsigned IDS_TYPE_TERMINAL2 = 113;
inline constexpr unsigned IDS_TYPE_WINDOWS = 114;
inline constexpr unsigned IDS_TYPE_BOOTCODE = 115;
inline constexpr unsigned IDS_NO_CONNECTION = 117;
inline constexpr unsigned IDR_TRAYMENU = 207;
inline constexpr unsigned IDI_TRAY = 217;
inline constexpr int IDD_STATUS = 220;
inline constexpr int IDC_STATUS_OK = 201;
inline constexpr unsigned ID_APP_ABOUT = 32775;
inline constexpr unsigned ID_SHUTDOWN = 32777;
inline constexpr unsigned ID_STATUS = 32779;
inline constexpr unsigned kTrayIconId = 1007;
inline constexpr unsigned kTrayMessage = 0x8064;  // WM_APP + 100

// The status window's rows: port, type, version, clients.
inline constexpr int kStatusRows[4][4] = {{207, 208, 209, 213}, {210, 211, 212, 214}, {216, 217, 218, 222},
                                          {219, 220, 221, 223}};

const kvo::ui::Resources& GateResources();

// ---- the command line ----------------------------------------------------------
enum class Switch { None, RegServer, UnregServer, WriteRegistry };

// Scans the line for '-' or '/' and compares the rest of the line after
// it, without case, with the switches; a text that matches none is
// skipped and the scan goes on.
Switch FindSwitch(std::string_view commandLine);
// Whether COM started the program ("-Embedding" anywhere in the line).
bool StartedByCom(std::string_view commandLine);

// Carries out a switch; the program's exit code.
int RunSwitch(Switch s, const std::filesystem::path& program);

// The process priority class of the settings (32 normal, 64 idle, 128
// high, 256 realtime); false when the system refused it.
bool SetProcessPriority(int priorityClass);

// ---- the tray -----------------------------------------------------------------------
// "KVO Server version 3.0.0.0\n\n..." from the program's file version.
std::string AboutText();
// The four numbers of a "FileVersion" text ("3, 0, 0, 0").
std::array<int, 4> FileVersionNumbers(std::string_view fileVersion);

void ShowAbout();
// The modal status window: a snapshot of the ports in use, at most four.
void ShowStatus(const PortStatusTable& table);
// Asks whether to shut down; true on Yes.
bool ConfirmShutDown();

class Tray {
 public:
  Tray(const PortStatusTable& table, std::function<void()> shutDown);
  // Adds the icon; false when the desktop has no notification area.
  bool Add(const std::filesystem::path& icon);
  void Remove();
  kvo::ui::TrayIcon& icon() { return icon_; }
  // A choice of the menu, as the user makes it.
  void OnCommand(unsigned id);

 private:
  void OnEvent(kvo::ui::TrayEvent e);
  const PortStatusTable& table_;
  std::function<void()> shutDown_;
  kvo::ui::TrayIcon icon_;
};

// ---- ending when idle -------------------------------------------------------------------
// Ends the server (calls `quit`) once no object or connection has been
// held for `idleTime`: the socket is withdrawn first and the state checked
// again, so a client that came meanwhile keeps it running. After
// ShutDownNow the wait starts whatever is held.
class IdleMonitor {
 public:
  struct Options {
    std::chrono::milliseconds idleTime{5000};
    // The lock count of the program's objects.
    std::function<long()> lockCount;
  };
  IdleMonitor(GateServer& server, std::function<void()> quit, Options options);
  ~IdleMonitor();
  void Start();
  void Stop();
  void ShutDownNow() { shutDown_.store(true); }

 private:
  void Loop();
  GateServer& server_;
  std::function<void()> quit_;
  Options options_;
  std::atomic<bool> shutDown_{false};
  kvo::com::Event stop_{kvo::com::Event::Mode::Manual};
  std::thread thread_;
};

// The whole program: the switches, or the server with its tray until it
// ends. `line` is the command line after the program's name. `ready` (or
// -1) is the pipe to the process that started the server in the background:
// one byte goes there once the server serves; the server's output then goes
// to its log.
int Main(const std::filesystem::path& program, std::string_view line, int argc, char** argv, int ready = -1);

}  // namespace kvo::linkserver
