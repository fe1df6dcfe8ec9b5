#pragma once
// The base of everything on screen: dialogs, frames and controls. A window
// receives commands (buttons, menus, accelerators), notifications of its
// controls, timers and posted messages, all on the main thread. Windows
// belong to the main thread: PostMessage is the one call for other threads.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kvo/ui/Types.h"

class QWidget;

namespace kvo::ui {

class Control;
class Window;

// A window as another thread may keep it: messages posted through it reach
// the window while it exists and are dropped once it is gone.
class WindowRef {
 public:
  WindowRef() = default;
  explicit operator bool() const { return !alive_.expired(); }
  // Callable from any thread.
  void PostMessage(unsigned msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) const;
  // Main thread only: the window's OnMessage at once, when it still exists.
  bool SendMessage(unsigned msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) const;
  // Main thread only: the window while it exists, else null.
  Window* get() const { return alive_.expired() ? nullptr : window_; }

 private:
  friend class Window;
  WindowRef(std::weak_ptr<bool> alive, Window* window) : alive_(std::move(alive)), window_(window) {}
  std::weak_ptr<bool> alive_;
  Window* window_ = nullptr;
};

// The program's main window, as the libraries reach it (the window their
// step messages and the like go to). Main thread; a window that goes away
// stops being it.
void SetMainWindow(Window* window);
WindowRef GetMainWindow();

// A notification of a control to its owner window (tree and list views,
// pickers, up-down controls, focus). Fields that a code does not use stay
// at their defaults.
struct Notify {
  int id = 0;                   // the control's id
  int code = 0;                 // NM_*, TVN_*, LVN_*, UDN_*, DTN_*
  Control* control = nullptr;
  HTREEITEM item = nullptr;     // tree: the new (or affected) item
  HTREEITEM oldItem = nullptr;  // tree: the item before a selection change
  int index = -1;               // list view: the row
  int delta = 0;                // up-down: the step (+1 up, -1 down)
  int pos = 0;                  // up-down: the position before the step
  unsigned vk = 0;              // key notifications: the virtual key
  Point point;                  // clicks: client coordinates of the control
  std::string text;             // TVN_GETINFOTIP: the handler fills it (ANSI)
  bool result = false;          // set by the handler: refuse / swallow / handled
};

class Window {
 public:
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The Qt widget, for the few places that build their own widgets on the
  // layer (the editor's views). Null before creation and after destruction.
  QWidget* widget() const;

  // Caption, or a control's text (Windows-1252).
  virtual void SetWindowText(std::string_view ansi);
  virtual std::string GetWindowText() const;

  void ShowWindow(bool show);
  bool IsWindowVisible() const;
  void EnableWindow(bool enable);
  bool IsWindowEnabled() const;
  void SetFocus();

  // Screen coordinates of the whole window; client rectangle from 0, 0.
  Rect GetWindowRect() const;
  Rect GetClientRect() const;
  // Moves (and sizes) the window: a top-level window in screen
  // coordinates, a child in its parent's client coordinates.
  void MoveWindow(const Rect& r);
  void SetPosition(int x, int y);
  // Places a top-level window in the middle of its screen's work area
  // (before it is shown: Qt then leaves it there).
  void CenterOnScreen();
  Point ClientToScreen(Point p) const;
  Point ScreenToClient(Point p) const;

  // Timers of this window: OnTimer(id) every `ms` milliseconds until killed.
  // Setting an id again restarts it with the new period.
  void SetTimer(unsigned id, unsigned ms);
  void KillTimer(unsigned id);

  // Queues a message for OnMessage on the main thread; callable from any
  // thread. A message for a window that is gone by then is dropped.
  void PostMessage(unsigned msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
  WindowRef Ref() const;

  // Sends a command to this window as a click or menu choice would.
  bool SendCommand(int id, int code = BN_CLICKED) { return OnCommand(id, code); }

  // Saves what the window shows to a PNG file (for people and checks).
  bool SaveScreenshot(const std::string& pngPath) const;

  // ---- overridables ----
  // Button clicks, menu choices and control commands (BN_*, EN_*, CBN_*,
  // LBN_*); true when handled.
  virtual bool OnCommand(int id, int code);
  virtual void OnNotify(Notify& n);
  virtual void OnTimer(unsigned id);
  // A posted message; true when handled.
  virtual bool OnMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
  // The client area got a new size.
  virtual void OnSize(int cx, int cy);

  struct Impl;
  Impl& impl() const { return *impl_; }

 protected:
  Window();
  // Takes the widget over: the window deletes it when it goes away, unless
  // Qt deleted it first (with its parent).
  void AttachWidget(QWidget* w);
  void DestroyWidget();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvo::ui
