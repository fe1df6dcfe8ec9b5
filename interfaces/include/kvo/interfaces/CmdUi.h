#pragma once
// What the command dispatcher needs of the editor's user interface, without
// knowing how the editor draws it: the command-update object it is handed
// by address, the key messages it is handed by address, and the popup menus
// it builds for a right click or a drop. The editor's document answers
// IMenuHost besides IDomaroDoc.

#include "kvo/com/Bstr.h"
#include "kvo/com/Unknown.h"

namespace kvo::cmdui {

// The editor's command-update object for one command id: TestMenu,
// TestUndo and TestRedo receive its address.
class CommandUpdate {
 public:
  virtual UINT Id() const = 0;
  virtual void Enable(bool on) = 0;
  virtual void SetCheck(int check) = 0;  // 0 or 1
  virtual void SetRadio(bool on) = 0;

 protected:
  ~CommandUpdate() = default;
};

// A key message as the editor's window received it (ExecuteHotKey gets its
// address). The modifier states are those at the time of the message.
struct KeyMessage {
  UINT message = 0;     // WM_KEYDOWN (256) or WM_KEYUP (257)
  UINT virtualKey = 0;  // the message's virtual key
  LONG_PTR lParam = 0;  // repeat count, scan code and state bits
  bool ctrlDown = false;
  bool shiftDown = false;
};
inline constexpr UINT KeyDown = 256;
inline constexpr UINT KeyUp = 257;

// Two 32-bit screen coordinates (ExecuteDrop and ExecuteContext get their
// address).
struct ScreenPoint {
  LONG x = 0;
  LONG y = 0;
};

}  // namespace kvo::cmdui

// The menus of the editor: its popup menus and its main window's menu bar.
// A menu crosses as the address of the editor's menu object (kvo::ui::Menu
// in the editor's process), the same address ICommand::SetupMenu receives.
// The dispatcher only makes, counts and shows popups; the commands insert
// their items into the menu bar and into popups. Texts are the menu's own,
// with '&' before the mnemonic and a tab before the key text.
struct IMenuHost : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{5B0C6A1E-3F7D-4C52-9E1B-7A2D4F6C8E31}");
  using Base = IUnknown;
  // A new, empty popup menu, owned by the caller until DestroyPopupMenu.
  virtual HRESULT CreatePopupMenu(LONG_PTR* menu) = 0;
  virtual HRESULT DestroyPopupMenu(LONG_PTR menu) = 0;
  virtual HRESULT GetMenuItemCount(LONG_PTR menu, LONG* count) = 0;
  // The entry at a position: its command id and whether it is a sub-menu.
  virtual HRESULT GetMenuItem(LONG_PTR menu, LONG position, LONG* id, BOOL* subMenu) = 0;
  // Shows the menu at a screen point, tracking the right button, with the
  // main window as owner; the chosen entry reaches the editor as an
  // ordinary command.
  virtual HRESULT TrackPopupMenu(LONG_PTR menu, LONG x, LONG y) = 0;
  // The main window's menu bar; 0 and E_FAIL when there is none.
  virtual HRESULT GetMenuBar(LONG_PTR* menu) = 0;
  // The text of the entry at a position (a sub-menu's name for a popup).
  virtual HRESULT GetMenuString(LONG_PTR menu, LONG position, BSTR* text) = 0;
  // The sub-menu of the entry at a position; 0 when the entry is no popup.
  virtual HRESULT GetSubMenu(LONG_PTR menu, LONG position, LONG_PTR* subMenu) = 0;
  // A string item before the entry at a position; a position of -1 or past
  // the end appends.
  virtual HRESULT InsertMenuItem(LONG_PTR menu, LONG position, LONG id, BSTR text) = 0;
  // A new, empty sub-menu before the entry at a position (-1 or past the
  // end appends); the menu owns it.
  virtual HRESULT InsertSubMenu(LONG_PTR menu, LONG position, BSTR text, LONG_PTR* subMenu) = 0;
  // Removes the entry at a position, a sub-menu with everything in it.
  virtual HRESULT DeleteMenuItem(LONG_PTR menu, LONG position) = 0;

 protected:
  ~IMenuHost() = default;
};
