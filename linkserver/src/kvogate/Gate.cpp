/*
 * Runs the kvogate server process from its command line to its orderly end. Main either carries
 * out a registration or settings switch and returns, or opens the log, loads the settings, starts
 * the socket server and stays in the UI loop. Two things lead out of that loop: the idle monitor
 * finding the server unused, and the tray's shut-down command, which sets a flag the monitor's
 * thread reads at its next tick. In both cases the monitor's quit callback ends the loop, and Main
 * then takes down icon, monitor and server in that order. The menu, dialog and message texts come
 * from one shared resource table.
 */
#include "kvogate/Gate.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "kvogate/Registration.h"
#include "kvogate/SocketServer.h"
#include "kvogate/SocketProtocol.h"
#include "kvo/com/Object.h"
#include "kvo/com/ServerStart.h"
#include "kvo/linkserver/Settings.h"
#include "kvo/linkserver/client/KvoObjects.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Text.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/Menu.h"
#include "kvo/ui/MessageBox.h"
#include "kvo/ui/Strings.h"

#ifndef KVOGATE_FILE_VERSION
// Used when the build defines no version; the About box then shows 0.0.0.0. A build's own value
// needs the same comma-separated form, since FileVersionNumbers splits it at the commas.
#define KVOGATE_FILE_VERSION "0, 0, 0, 0"
#endif

namespace kvo::linkserver {

namespace {

using namespace std::chrono_literals;
using kvo::ui::ControlKind;
using kvo::ui::ControlTemplate;
using kvo::ui::DialogTemplate;
using kvo::ui::IDC_STATIC;

kvo::ui::Resources MakeResources() {
  kvo::ui::Resources r{
      {IDS_PROJNAME, "KVO Server"},
      {IDS_SHUTDOWN_CAPTION, "Shut down KVO Server"},
      {IDS_SHUTDOWN_TEXT,
       "IMPORTANT!\nDo NOT shut down KVO Server if any application using KVO Server is running (e.g. Domaro or "
       "Firmware loader).\nNormally, KVO Server shuts down automatically when every client application is "
       "closed.\nShut down KVO Server?"},
      {IDS_ABOUT_CAPTION, "About KVO Server..."},
      {IDS_ABOUT_VERSION, "KVO Server version"},
      {IDS_ABOUT_TEXT,
       "KVO Server (kvogate.exe) handles communication between the KVO controller and Windows applications (e.g. "
       "Domaro and Firmware loader)."},
      {IDS_TYPE_TERMINAL, "TermKVO"},
      {IDS_TYPE_TERMINAL2, "TermKVO"},
      {IDS_TYPE_WINDOWS, "KVO Windows"},
      {IDS_TYPE_BOOTCODE, "BootCode"},
      {IDS_NO_CONNECTION, "No connection"},
  };
  // The entries sit in a popup below one top-level item, because Tray::OnEvent shows submenu 0.
  // Their ids are the ones Tray::OnCommand switches on.
  r.AddMenu(IDR_TRAYMENU, {{"Tray",
                            0,
                            0,
                            {{"About KVO Server", ID_APP_ABOUT},
                             {"", 0},
                             {"Status", ID_STATUS},
                             {"", 0},
                             {"Shut Down", ID_SHUTDOWN}}}});
  std::vector<ControlTemplate> controls = {
      {IDC_STATIC, ControlKind::Static, "Comports in use", 7, 7, 56, 8},
      {IDC_STATIC, ControlKind::Static, "KVO ctr. type", 66, 7, 56, 8},
      {IDC_STATIC, ControlKind::Static, "KVO ctr. version", 125, 7, 56, 8},
      {IDC_STATIC, ControlKind::Static, "Number of Clients", 184, 7, 60, 8},
  };
  // Builds a grid of empty bordered cells under the four headings, at the same x positions. The
  // rows land at y = 22, 35, 48 and 61; the last ends at 71, above the OK button at 80. The ids
  // come from kStatusRows, through which StatusDialog finds the cells again.
  for (int row = 0; row < 4; ++row) {
    const int y = 22 + 13 * row;
    const int x[4] = {7, 66, 125, 184};
    for (int column = 0; column < 4; ++column) {
      controls.push_back({kStatusRows[row][column], ControlKind::Static, "", x[column], y, 56, 10,
                          kvo::ui::style::Border});
    }
  }
  controls.push_back({IDC_STATUS_OK, ControlKind::PushButton, "OK", 97, 80, 56, 14, kvo::ui::style::Default});
  r.AddDialog(DialogTemplate(IDD_STATUS, "KVO Server status", 250, 101, std::move(controls)));
  return r;
}

// The controller's type as the status window names it.
std::string TypeText(const PortStatusEntry& e) {
  const auto& res = GateResources();
  // Tested before info is read, so a port without a link shows "No connection" whatever its info
  // bytes hold.
  if (!e.linkUp) return res.LoadString(IDS_NO_CONNECTION);
  // Types 0 and 2 have string ids of their own, though both texts read "TermKVO". An unlisted type
  // appears as its number, so 7 gives "7".
  switch (e.info[0]) {
    case 0: return res.LoadString(IDS_TYPE_TERMINAL);
    case 2: return res.LoadString(IDS_TYPE_TERMINAL2);
    case 1: return res.LoadString(IDS_TYPE_BOOTCODE);
    case 3: return res.LoadString(IDS_TYPE_WINDOWS);
    default: return kvo::ui::Format("%d", static_cast<int>(e.info[0]));
  }
}

// Fills its cells once, when the window opens; later changes in the table show up when it is
// opened again. It holds the table by reference, so the table must outlive the dialog.
class StatusDialog final : public kvo::ui::Dialog {
 public:
  explicit StatusDialog(const PortStatusTable& table)
      : Dialog(GateResources(), IDD_STATUS), table_(table) {
    SetCommands({{IDC_STATUS_OK, kvo::ui::AnyNotification, [this] { EndDialog(IDC_STATUS_OK); }}});
  }

  bool OnInitDialog() override {
    int row = 0;
    // Ports in use are packed into rows from the top: with ports 1 and 3 in use, COM1 takes row 0
    // and COM3 row 1. The row limit keeps the index inside kStatusRows, so a fifth port in use is
    // left out.
    for (int port = 0; port < PortStatusTable::kPorts && row < 4; ++port) {
      const auto e = table_.Get(port);
      if (!e.inUse) continue;
      const int* ids = kStatusRows[row++];
      SetItemText(ids[0], kvo::ui::Format("COM%d", port));
      SetItemText(ids[1], TypeText(e));
      if (e.linkUp) {
        SetItemText(ids[2], kvo::ui::Format("%d.%d.%d.%d", int(e.info[1]), int(e.info[2]), int(e.info[3]),
                                            int(e.info[4])));
      }
      SetItemText(ids[3], kvo::ui::Format("%u", static_cast<unsigned>(e.clientCount)));
    }
    return true;
  }

 private:
  const PortStatusTable& table_;
};

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference. C++
// makes the initialization of a local static safe when threads race for the first call.
const kvo::ui::Resources& GateResources() {
  static const kvo::ui::Resources resources = MakeResources();
  return resources;
}

// The switch has to end the line, because the whole rest is compared. For "-x /RegServer" the
// first try is "x /RegServer", which fits nothing; the scan resumes after the '-' and then finds
// "RegServer". "/RegServer x" gives None.
Switch FindSwitch(std::string_view line) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = line.find_first_of("-/", at);
    if (found == std::string_view::npos) return Switch::None;
    const std::string_view rest = line.substr(found + 1);
    if (kvo::sys::EqualsNoCase(rest, "UnregServer")) return Switch::UnregServer;
    if (kvo::sys::EqualsNoCase(rest, "RegServer")) return Switch::RegServer;
    if (kvo::sys::EqualsNoCase(rest, "WriteRegistry")) return Switch::WriteRegistry;
    at = found + 1;
  }
}

bool StartedByCom(std::string_view line) {
  for (std::size_t at = 0; (at = line.find_first_of("-/", at)) != std::string_view::npos; ++at) {
    // Nine characters is the length of "Embedding", so text may follow it, unlike in FindSwitch.
    // Near the end of the line substr returns what is left, which then does not match.
    const std::string_view rest = line.substr(at + 1, 9);
    if (kvo::sys::EqualsNoCase(rest, "Embedding")) return true;
  }
  return false;
}

// Returns 0 for success and 1 for failure. Registration expects the proxy library in the program's
// own folder. A failed settings write is the one case that also shows a message box.
int RunSwitch(Switch s, const std::filesystem::path& program) {
  switch (s) {
    case Switch::RegServer:
      return SUCCEEDED(RegisterGate(program, program.parent_path() / kProxyLibraryName)) ? 0 : 1;
    case Switch::UnregServer:
      return SUCCEEDED(UnregisterGate()) ? 0 : 1;
    case Switch::WriteRegistry:
      if (WriteDefaultSettings()) return 0;
      kvo::ui::MessageBox("Error writing registry data", GateResources().LoadString(IDS_PROJNAME),
                          kvo::ui::MB_OK | kvo::ui::MB_ICONWARNING);
      return 1;
    case Switch::None:
      break;
  }
  return 0;
}

// On Linux the nice value belongs to the calling thread and is inherited by threads it starts
// later, so this has to run before the others are created. Values below 0 normally need a
// privilege; without it the classes 128 and 256 return false. Class 32 and unknown classes give 0.
bool SetProcessPriority(int priorityClass) {
  int nice = 0;
  switch (priorityClass) {
    case 64: nice = 19; break;    // idle
    case 128: nice = -10; break;  // high
    case 256: nice = -20; break;  // realtime
    default: nice = 0; break;     // normal
  }
  return ::setpriority(PRIO_PROCESS, 0, nice) == 0;
}

// Parts that are missing or not numeric count as 0, and text after a fourth part is ignored. "1,
// 2" gives 1, 2, 0, 0: atoi skips the blank before the 2, and the loop stops where no further
// comma is found.
std::array<int, 4> FileVersionNumbers(std::string_view text) {
  std::array<int, 4> v{};
  std::size_t at = 0;
  for (int i = 0; i < 4 && at <= text.size(); ++i) {
    const std::size_t comma = text.find(',', at);
    const std::string part(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    v[static_cast<std::size_t>(i)] = std::atoi(part.c_str());
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return v;
}

std::string AboutText() {
  const auto& res = GateResources();
  const auto v = FileVersionNumbers(KVOGATE_FILE_VERSION);
  return kvo::ui::Format("%s %d.%d.%d.%d\n\n%s", res.LoadString(IDS_ABOUT_VERSION), v[0], v[1], v[2], v[3],
                         res.LoadString(IDS_ABOUT_TEXT));
}

void ShowAbout() {
  const auto& res = GateResources();
  // Shows nothing at all if one of the three texts is missing, rather than a box with gaps.
  if (!res.HasString(IDS_ABOUT_CAPTION) || !res.HasString(IDS_ABOUT_VERSION) || !res.HasString(IDS_ABOUT_TEXT)) return;
  kvo::ui::MessageBox(AboutText(), res.LoadString(IDS_ABOUT_CAPTION), kvo::ui::MB_OK);
}

void ShowStatus(const PortStatusTable& table) {
  StatusDialog dialog(table);
  dialog.DoModal();
}

// The second button, No, is the default, so pressing Enter by habit does not shut the server down.
bool ConfirmShutDown() {
  const auto& res = GateResources();
  return kvo::ui::MessageBox(res.LoadString(IDS_SHUTDOWN_TEXT), res.LoadString(IDS_SHUTDOWN_CAPTION),
                             kvo::ui::MB_YESNO | kvo::ui::MB_ICONWARNING | kvo::ui::MB_DEFBUTTON2) == kvo::ui::IDYES;
}

// ---- Tray ---------------------------------------------------------------------------

Tray::Tray(const PortStatusTable& table, std::function<void()> shutDown)
    : table_(table), shutDown_(std::move(shutDown)) {
  // The handler keeps this object's address, so the Tray must stay in place for as long as the
  // icon can deliver events.
  icon_.SetHandler([this](kvo::ui::TrayEvent e) { OnEvent(e); });
}

bool Tray::Add(const std::filesystem::path& icon) {
  // Without its tip the icon is still shown.
  const auto& res = GateResources();
  return icon_.Add(icon.string(), res.HasString(IDS_PROJNAME) ? res.LoadString(IDS_PROJNAME) : std::string());
}

void Tray::Remove() { icon_.Remove(); }

void Tray::OnEvent(kvo::ui::TrayEvent e) {
  if (e != kvo::ui::TrayEvent::RightClick) return;
  auto menu = GateResources().LoadMenu(IDR_TRAYMENU, false);
  if (!menu || !menu->GetSubMenu(0)) return;
  const auto at = kvo::ui::CursorPos();
  // The choice comes back as the return value instead of as a message to a window, which is why no
  // owner window is passed. A menu closed without a choice gives 0, which OnCommand ignores.
  const unsigned chosen = kvo::ui::TrackPopupMenu(*menu->GetSubMenu(0),
                                                  kvo::ui::TPM_RETURNCMD | kvo::ui::TPM_BOTTOMALIGN, at.x, at.y,
                                                  nullptr);
  OnCommand(chosen);
}

void Tray::OnCommand(unsigned id) {
  switch (id) {
    case ID_APP_ABOUT:
      ShowAbout();
      return;
    case ID_STATUS:
      ShowStatus(table_);
      return;
    case ID_SHUTDOWN:
      // The callback is tested because an empty std::function throws when called.
      if (ConfirmShutDown() && shutDown_) shutDown_();
      return;
    default:
      return;
  }
}

// ---- IdleMonitor ------------------------------------------------------------------------

IdleMonitor::IdleMonitor(GateServer& server, std::function<void()> quit, Options options)
    : server_(server), quit_(std::move(quit)), options_(std::move(options)) {
  // Main passes empty options and so gets the module's lock count; a caller can supply its own
  // count instead.
  if (!options_.lockCount) options_.lockCount = [] { return kvo::com::ModuleLock::Count(); };
}

IdleMonitor::~IdleMonitor() { Stop(); }

// Call once: assigning to a thread that is still joinable ends the process. The event set by Stop
// stays set, so a loop started after Stop returns at its first wait.
void IdleMonitor::Start() { thread_ = std::thread([this] { Loop(); }); }

// May be called repeatedly, as Main and the destructor both do. It must not be called from the
// quit callback, which runs on the monitor's own thread and would then be joining itself.
void IdleMonitor::Stop() {
  stop_.Set();
  if (thread_.joinable()) thread_.join();
}

void IdleMonitor::Loop() {
  using Clock = std::chrono::steady_clock;
  // Empty while the server counts as in use; otherwise the time of the first quiet tick.
  std::optional<Clock::time_point> idleSince;
  std::uint64_t seen = server_.Activity();
  auto used = [&] { return options_.lockCount() != 0 || server_.ConnectionCount() != 0; };
  while (!stop_.Wait(100ms)) {
    const bool forced = shutDown_.load();
    const std::uint64_t activity = server_.Activity();
    // A changed activity number counts as use even if both counts are zero at this tick. A forced
    // shutdown skips the test, so held objects and connections no longer reset the wait.
    if (!forced && (used() || activity != seen)) {
      seen = activity;
      idleSince.reset();
      continue;
    }
    if (!idleSince) {
      idleSince = Clock::now();
      continue;
    }
    // With the default 5000 ms and ticks of 100 ms, quit follows at the first tick at least 5 s
    // after idleSince. A forced shutdown keeps a wait already begun: after 3 quiet seconds about 2
    // remain.
    if (Clock::now() - *idleSince < options_.idleTime) continue;
    if (!forced) {
      // No new connections; then look once more.
      server_.Suspend();
      // Checked after Suspend, because a client could still slip in between a check and the
      // withdrawal. If one did, service resumes and a full new wait begins.
      if (used() || server_.Activity() != seen) {
        server_.Resume();
        seen = server_.Activity();
        idleSince.reset();
        continue;
      }
    }
    if (quit_) quit_();
    return;
  }
}

// ---- the program -------------------------------------------------------------------------

namespace {

// The log in the server's folder: what kept it from starting, and the
// notices it has for the user. A server in the background writes all its
// output there; one started by hand writes to stderr as well.
class ServerLog {
 public:
  ServerLog(const std::filesystem::path& folder, bool background) : background_(background) {
    // Each start empties the log, and the file is readable by its owner alone. O_NOFOLLOW makes
    // the open fail if the log's name is a symbolic link. After a failure fd_ is -1 and notes go
    // to stderr only.
    fd_ = ::open(protocol::LogPath(folder).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0 && background_) {
      ::dup2(fd_, STDOUT_FILENO);
      ::dup2(fd_, STDERR_FILENO);
    }
  }
  ~ServerLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  ServerLog(const ServerLog&) = delete;
  ServerLog& operator=(const ServerLog&) = delete;

  void Note(const std::string& text) {
    const std::string line = "kvogate: " + text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    // In the background stderr already is the log, so this second write would put each line there
    // twice.
    if (fd_ >= 0 && !background_) (void)!::write(fd_, line.data(), line.size());
  }

 private:
  int fd_ = -1;
  bool background_;
};

}  // namespace

int Main(const std::filesystem::path& program, std::string_view line, int argc, char** argv, int ready) {
  const Switch s = FindSwitch(line);
  // The server's log first, so that whatever follows can be read there.
  std::string why;
  // A switch needs neither folder nor log; its notices go to stderr. Past the next check, a run
  // without a switch has a folder, which is why *folder and log-> are used untested further down.
  const auto folder = s == Switch::None ? protocol::SocketFolder(&why) : std::nullopt;
  if (s == Switch::None && !folder) {
    std::fprintf(stderr, "kvogate: %s\n", why.c_str());
    return 1;
  }
  std::optional<ServerLog> log;
  if (folder) log.emplace(*folder, ready >= 0);
  // A damaged registry is a notice for the log; the reporter goes with it.
  struct Reporter {
    // Installed before LoadSettings so that damage found while reading is reported. It refers to
    // log, and being declared after it, is destroyed first; the previous reporter is back before
    // the log closes.
    explicit Reporter(std::optional<ServerLog>& log)
        : previous(kvo::reg::SetDamageReporter([&log](const std::string& message) {
            if (log) log->Note(message);
            else std::fprintf(stderr, "%s\n", message.c_str());
          })) {}
    ~Reporter() { kvo::reg::SetDamageReporter(std::move(previous)); }
    kvo::reg::DamageReporter previous;
  } reporter(log);

  // 1. Settings, read before any other thread runs; the priority.
  const auto loaded = LoadSettings();
  SetCurrentSettings(loaded.settings);
  // The result is ignored: a refused priority does not keep the server from starting.
  SetProcessPriority(loaded.settings.ProcessPriority);

  // 3. A switch ends the program here.
  if (s != Switch::None) return RunSwitch(s, program);

  // 4. Settings to the debug output; the server. Without a desktop, or with
  // a display that cannot be opened, the server still serves, without its
  // tray icon.
  PrintSettings(loaded);
  kvo::ui::Application app(argc, argv, "KVO Server", {.displayOptional = true, .windowless = true});
  GateServer server({*folder, KvoObjects::Create()});
  if (!server.Start(&why)) {
    log->Note(why);
    return 1;
  }
  // Declared after the server it refers to, so it is destroyed first. Quit is called from the
  // monitor's thread and makes app.Run below return.
  IdleMonitor monitor(server, [] { kvo::ui::Application::Quit(0); }, {});
  monitor.Start();
  kvo::com::ServerReady(ready);

  // 5. The tray icon, and the loop until the end.
  Tray tray(PortStatusTable::Instance(), [&monitor] { monitor.ShutDownNow(); });
  tray.Add(program.parent_path() / "kvogate.png");
  const int code = app.Run(nullptr);

  // 6. Down in order; the clients lose the server.
  tray.Remove();
  // The monitor's loop calls into the server, so its thread has to end before the server is
  // stopped.
  monitor.Stop();
  server.Stop();
  std::this_thread::sleep_for(1000ms);
  return code;
}

}  // namespace kvo::linkserver
