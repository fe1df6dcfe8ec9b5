#pragma once
// Menus with command ids, accelerators by virtual key, and the tables
// between Qt keys and Windows virtual keys.
//
// A Menu is a list of entries: command items (id and text), separators and
// popups (sub-menus it owns). It is a plain object: it can be built,
// changed and read without a screen; the frame shows it as its menu bar,
// TrackPopupMenu as a popup. Items are addressed by position
// (MF_BYPOSITION) or by command id (MF_BYCOMMAND, searched through the
// popups as well). Texts are Windows-1252, with '&' before the mnemonic and
// a tab before the key text.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/ui/Types.h"

namespace kvo::ui {

class Window;

// A menu as data: a resource. Texts in UTF-8 (the source's encoding).
struct MenuItemTemplate {
  MenuItemTemplate(std::string text_ = {}, unsigned id_ = 0, unsigned flags_ = 0,
                   std::vector<MenuItemTemplate> popup_ = {})
      : text(std::move(text_)), id(id_), flags(flags_), popup(std::move(popup_)) {}
  std::string text;                       // empty with id 0: a separator
  unsigned id = 0;
  unsigned flags = 0;                     // MF_GRAYED, MF_CHECKED, ...
  std::vector<MenuItemTemplate> popup;    // not empty: a popup
};

class Menu {
 public:
  // A menu bar or a popup menu, empty.
  static std::unique_ptr<Menu> CreateMenuBar();
  static std::unique_ptr<Menu> CreatePopup();
  static std::unique_ptr<Menu> FromTemplate(const std::vector<MenuItemTemplate>& items, bool menuBar);
  ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  // The menu at `address` while one lives there, else null: a handle from
  // outside is checked here before it is followed.
  static Menu* FromAddress(std::uintptr_t address);
  // The outermost menu this one is a popup of; itself when it is nobody's.
  Menu* Root() const;

  bool IsMenuBar() const;
  int GetItemCount() const;
  // The command id at a position: 0 for a separator, MENU_NOTFOUND for a
  // popup or a position outside the menu.
  unsigned GetItemID(int pos) const;
  Menu* GetSubMenu(int pos) const;
  std::string GetString(unsigned item, unsigned flags) const;    // "" when not found
  // MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_SEPARATOR | MF_POPUP |
  // MFT_RADIOCHECK, or MENU_NOTFOUND.
  unsigned GetState(unsigned item, unsigned flags) const;
  // The position of the first entry with exactly this text, -1 when none.
  int FindByText(std::string_view ansi) const;

  // flags: MF_STRING or MF_SEPARATOR, with MF_GRAYED, MF_CHECKED.
  bool AppendItem(unsigned flags, unsigned id, std::string_view ansi);
  bool AppendPopup(std::unique_ptr<Menu> popup, std::string_view ansi, unsigned flags = 0);
  // Before the entry `item` (by position or command); a position past the
  // end (or -1) appends.
  bool InsertItem(unsigned item, unsigned flags, unsigned id, std::string_view ansi);
  bool InsertPopup(unsigned item, unsigned flags, std::unique_ptr<Menu> popup, std::string_view ansi);
  // Removes the entry (destroying a popup with it).
  bool DeleteItem(unsigned item, unsigned flags);
  // Removes a popup entry and hands the popup back.
  std::unique_ptr<Menu> DetachPopup(int pos);
  bool SetString(unsigned item, unsigned flags, std::string_view ansi);
  void Clear();

  // The previous check state (MF_CHECKED or MF_UNCHECKED), or MENU_NOTFOUND.
  unsigned CheckItem(unsigned item, unsigned flags);
  // Checks `check` with a bullet and clears the others first..last.
  bool CheckRadioItem(unsigned first, unsigned last, unsigned check, unsigned flags);
  // MF_ENABLED, MF_GRAYED or MF_DISABLED; the previous state or MENU_NOTFOUND.
  unsigned EnableItem(unsigned item, unsigned flags);

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  explicit Menu(bool bar);
  std::unique_ptr<Impl> impl_;
};

// A text from outside the program (an element's name, a file name) as a
// menu item shows it: each '&' doubled, so that it makes no mnemonic.
std::string MenuLiteral(std::string_view text);

// Shows `menu` at the screen point and returns the chosen command id, 0 when
// nothing was chosen. Without TPM_RETURNCMD the choice is also sent to
// `owner` as a command. A modal driver (ModalDriver.h) chooses in tests.
unsigned TrackPopupMenu(Menu& menu, unsigned flags, int x, int y, Window* owner);
// The mouse cursor in screen coordinates.
Point CursorPos();

// ---- keys ----
// A key with accelerator modifiers (FSHIFT, FCONTROL, FALT).
struct KeyStroke {
  unsigned vk = 0;
  unsigned modifiers = 0;
  friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

// Qt key (Qt::Key) and modifiers (Qt::KeyboardModifiers) as plain numbers,
// so this header needs no Qt. A key that has no virtual key gives vk 0.
KeyStroke KeyStrokeFromQt(int qtKey, unsigned qtModifiers);
// The Qt key of a virtual key (0 when none) and Qt's combined key value
// (key | modifiers) of a key stroke.
int QtKeyFromVirtualKey(unsigned vk);
int QtKeyCombination(const KeyStroke& k);
// Whether Windows counts the key as extended (arrows, Insert, Delete, Home,
// End, Page Up/Down, the numeric pad's divide).
bool IsExtendedKey(unsigned vk);
// The key's name as a keyboard shows it ("F5", "A", "Delete", "Num 8").
// Without `extended`, the keys of the navigation block are named like the
// numeric-pad keys that share their scan codes.
std::string KeyName(unsigned vk, bool extended = true);
// "Ctrl+Shift+F5" for menus.
std::string AcceleratorText(const KeyStroke& k);

// ---- accelerators ----
struct Accel {
  unsigned flags = FVIRTKEY;   // FVIRTKEY | FSHIFT | FCONTROL | FALT
  unsigned key = 0;            // virtual key
  unsigned cmd = 0;
};

class AcceleratorTable {
 public:
  AcceleratorTable() = default;
  AcceleratorTable(std::vector<Accel> entries) : entries_(std::move(entries)) {}
  void Add(const Accel& a) { entries_.push_back(a); }
  // Removes every entry of the command.
  void RemoveCommand(unsigned cmd);
  // The command of a key stroke (first match), 0 when none.
  unsigned Translate(const KeyStroke& k) const;
  const std::vector<Accel>& entries() const { return entries_; }

 private:
  std::vector<Accel> entries_;
};

}  // namespace kvo::ui
