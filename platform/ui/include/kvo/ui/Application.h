#pragma once
// Our programs' start: one place that creates the Qt application, has the
// Qt event loop pump the main-thread queue of kvo::com (PostToMain), and
// runs the loop. With the environment variable KVO_SCREENSHOT=<file.png>,
// Run shows the main window, saves it to that PNG once the loop has run the
// work queued at start-up, and ends (exit code 0 when saved). With
// KVO_MENU_SHOTS=<folder> as well, it first opens every menu of the menu
// bar and every sub-menu in turn and saves each over the window
// (SaveMenuShots).
//
// The application also loads the toolkit's own translations for the
// desktop's language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), so that the
// buttons of message boxes and the file dialogs speak it; the programs'
// own texts stay as they are.
//
// Libraries and tests need no Application: the first window they build
// creates the Qt application on demand (EnsureApplication).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QWidget;

namespace kvo::ui {

class Window;

struct ApplicationOptions {
  // A display that cannot be opened leaves the program running without one
  // (its windows are then made offscreen and its message boxes go to
  // stderr) instead of ending it.
  bool displayOptional = false;
  // The program shows nothing (a server for other programs): its windows
  // are made offscreen whatever the desktop, and its message boxes go to
  // stderr with their default answer.
  bool noDisplay = false;
  // The program has no main window: closing its last window (a message
  // box, a dialog) does not end it; only Quit does.
  bool windowless = false;
  // The program's first window shows text: the desktop's font list is read
  // from the application's start on, beside the rest of the start, instead
  // of from the building of that window.
  bool fontsFromStart = false;
};

// Made first in main, before any window, and destroyed last.
class Application {
 public:
  Application(int& argc, char** argv, std::string_view name, ApplicationOptions options = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Shows the main window (if any) and runs the event loop until Quit; the
  // exit code.
  int Run(Window* mainWindow);
  // Ends the event loop (PostQuitMessage); callable from any thread.
  static void Quit(int exitCode = 0);
};

// Creates the Qt application if there is none (main thread only) and has
// Qt pump the main-thread queue. It does without a display when none can be
// opened.
void EnsureApplication();
// Destroys the Qt application that EnsureApplication made, before the
// process ends (test mains call it after the last test, so the process ends
// without Qt's caches looking like leaks). Main thread only.
void ShutdownApplication();
// The application's name (captions of message boxes without one).
std::string ApplicationName();

// Processes Qt events, user input included, and the main-thread queue until
// pred() holds or the time is up; returns pred(). For tests, which drive
// windows by queued events; a window that waits for a peer or another
// thread uses WaitOnMain (Wait.h), which takes no user input.
bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
// One round of Qt events and the main-thread queue.
void PumpEvents();

// Grabs a widget (with its children) into a PNG file.
bool SaveWidgetPng(QWidget* widget, const std::filesystem::path& png);
// Opens each menu of the window's menu bar, and each sub-menu, as a person
// would, and saves the window with the open menus as "menu-<n>[-<k>...].png"
// in the folder (n counts the bar's entries from 1), and every entry's text
// as "menus.txt", one line each, indented by level, a disabled item marked
// with "-" before it.
bool SaveMenuShots(QWidget* window, const std::filesystem::path& folder);

// A timer on the main thread for code without a window: onTick every
// period until stopped (or once).
class Timer {
 public:
  explicit Timer(std::function<void()> onTick);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  void Start(unsigned ms, bool repeat = true);
  void Stop();
  bool IsActive() const;
 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvo::ui
