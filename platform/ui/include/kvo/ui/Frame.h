#pragma once
// Main windows: a frame with menu bar, accelerators, tool bar, status bar
// and a client area (often a splitter); and the tray icon.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/ui/Menu.h"
#include "kvo/ui/Types.h"
#include "kvo/ui/Window.h"

namespace kvo::ui {

class ImageList;
class Control;

// What the frame asks before it shows a menu item or tool button.
struct CommandState {
  unsigned id = 0;
  bool enabled = true;
  int check = -1;                     // -1 unchanged, else BST_*
  std::optional<std::string> text;    // a new menu text (ANSI)
};

// A key as the frame sees it before translation.
struct KeyEvent {
  KeyStroke key;
  bool down = true;
  bool repeat = false;                // auto-repeat of a held key
};

class ToolBar {
 public:
  // Images of the buttons: the tool bar keeps its own list; AddImages
  // appends a strip (returns the first new index, -1 on failure).
  int AddImages(const ImageList& images);
  // A button with an image of the list; id 0 makes a separator.
  void AddButton(unsigned id, int image);
  void AddSeparator() { AddButton(0, -1); }
  int GetButtonCount() const;
  void SetButtonEnabled(unsigned id, bool enabled);
  bool IsButtonEnabled(unsigned id) const;
  void SetButtonChecked(unsigned id, bool checked);
  // A click as the user makes it.
  void Click(unsigned id);
  QWidget* widget() const;

  struct Impl;
  explicit ToolBar(std::unique_ptr<Impl> impl);
  ~ToolBar();
 private:
  friend class FrameWindow;
  std::unique_ptr<Impl> impl_;
};

class StatusBar {
 public:
  // Pane widths in pixels; -1 stretches (the message pane).
  void SetPanes(const std::vector<int>& widths);
  int GetPaneCount() const;
  void SetPaneText(int pane, std::string_view ansi);
  std::string GetPaneText(int pane) const;
  // Width 0 hides the pane.
  void SetPaneWidth(int pane, int width);
  // Puts a control (an animation) into a pane, kept inside it.
  void SetPaneControl(int pane, Control* control);
  void SetColors(COLORREF background, COLORREF text);
  // The Qt status bar; it is made when the frame is first shown or drawn,
  // or here when asked for before.
  QWidget* widget() const;

  struct Impl;
  explicit StatusBar(std::unique_ptr<Impl> impl);
  ~StatusBar();
 private:
  std::unique_ptr<Impl> impl_;
};

// Two or more panes side by side (or one above the other) with movable bars.
class Splitter {
 public:
  explicit Splitter(bool vertical = false);
  ~Splitter();
  void AddPane(QWidget* pane);
  void AddPane(Window& pane);
  int GetPaneSize(int pane) const;
  void SetPaneSize(int pane, int pixels);
  QWidget* widget() const;
 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class FrameWindow : public Window {
 public:
  FrameWindow();
  ~FrameWindow() override;

  void SetMenu(std::unique_ptr<Menu> menuBar);
  Menu* GetMenu() const;
  // Shows the menu bar anew (changes made through Menu show by themselves).
  void DrawMenuBar();
  void SetAccelerators(AcceleratorTable table);
  const AcceleratorTable& accelerators() const;

  ToolBar& toolBar();       // created on first use
  StatusBar& statusBar();   // created on first use
  // The client area; the frame takes the widget over.
  void SetClient(QWidget* client);
  // Text in the message pane (pane 0).
  void SetMessageText(std::string_view ansi);
  // The text the message pane shows when nothing else does ("Ready").
  void SetIdleMessage(std::string_view ansi);

  // Asks every tool button's state now (also done every 500 ms).
  void UpdateToolBar();
  // Applies a key as if pressed in the frame (tests).
  bool PressKey(const KeyEvent& k);

  // ---- overridables ----
  // Every key for this frame before accelerators; true swallows it.
  virtual bool PreTranslateKey(const KeyEvent& k);
  // Closing asked (close box, Alt+F4); false keeps the window open.
  virtual bool OnClose();
  // Before a popup of the menu bar shows; the default asks OnUpdateCommand
  // for each command item.
  virtual void OnInitMenuPopup(Menu& popup);
  virtual void OnUpdateCommand(CommandState& state);
  virtual std::string GetToolTipText(unsigned id);
  // The status prompt of a command while a menu item or button is under the
  // mouse; empty: the idle message.
  virtual std::string GetMessageString(unsigned id);

  struct FrameImpl;
 private:
  std::unique_ptr<FrameImpl> f_;
};

// The notification-area icon. It is available only where the desktop has a
// notification area.
enum class TrayEvent { LeftClick, DoubleClick, RightClick };

class TrayIcon {
 public:
  TrayIcon();
  ~TrayIcon();
  static bool IsAvailable();
  // Shows the icon (a picture file) with its tip; false when the desktop has
  // no notification area now. Until Remove the icon follows the area: it is
  // shown when one appears and again when the desktop's tray restarts.
  bool Add(const std::string& iconPath, std::string_view tipAnsi);
  void Remove();
  bool IsShown() const;
  std::string GetTip() const;
  void SetHandler(std::function<void(TrayEvent)> handler);
  // As the user clicks the icon.
  void Fire(TrayEvent e);
 private:
  void Show();
  void Follow();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvo::ui
