#pragma once
// The editor's start-up: the companion servers' registration check, the
// splash screen, the automation switches, the command line (a new project
// or the named one), the command handler's start, and the main window
// shown once the splash time is over. Also the About box.

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvo/com/Types.h"
#include "kvo/editor/DocumentClass.h"
#include "kvo/ui/Dialog.h"

namespace kvo::com {
class Event;
}

namespace kvo::editor {

inline constexpr unsigned kSplashMs = 3000;

// A companion server the editor needs registered.
struct Companion {
  const char* clsid;
  const char* serverKey;   // "InprocServer32" or "LocalServer32"
  const char* aboutLabel;
  int aboutControl;
  // Whether this build makes the server (a partial build has not all).
  bool built;
};
// The five companions in the order they are checked.
const std::vector<Companion>& Companions();
// The registered file of a companion (the key's default value, without
// surrounding quotes, at most 259 characters); none when it is missing or
// not a plain text.
std::optional<std::string> RegisteredFile(const Companion& companion);
// The first companion that is not registered, or none.
const Companion* MissingCompanion();

struct CommandLine {
  bool automation = false;  // "Embedding" or "Automation"
  std::string file;         // a project to open
};
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The splash screen: a picture centred on the screen for the splash time;
// the start-up event is set when that time is over (measured on the
// process's clock).
class CSplashScreen {
 public:
  CSplashScreen(std::shared_ptr<kvo::com::Event> startUp, unsigned ms);
  ~CSplashScreen();
  CSplashScreen(const CSplashScreen&) = delete;
  CSplashScreen& operator=(const CSplashScreen&) = delete;
  // Whether its window is the active one (the user did not switch away).
  bool IsForeground() const;
  void Close();
  // Its window while it shows (screenshots).
  class QWidget* Window() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The About box: the versions of the editor and its companions, read from
// their files when it is made. `ownModule` is the editor's own file (the
// running program when empty).
class CAboutDlg final : public kvo::ui::Dialog {
 public:
  explicit CAboutDlg(kvo::ui::Window* parent = nullptr, std::filesystem::path ownModule = {});
  bool OnInitDialog() override;

 private:
  std::vector<std::pair<int, std::string>> lines_;
};

// The editor's application: InitInstance runs the start-up; the exit code
// when the program ends during it.
class CDomaroApp {
 public:
  CDomaroApp();
  ~CDomaroApp();
  // `ready` (or -1): where an editor started by an automation client says
  // that it serves (ServeInBackground).
  int Run(int argc, char** argv, int ready = -1);
  // The main frame while Run shows it, else null (tests drive it).
  class CMainFrame* Frame() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvo::editor
