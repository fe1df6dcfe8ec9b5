#pragma once
// Menus that other modules reach by address (the menu handles of the
// editor's command interfaces): popups made on request, owned here until
// destroyed, and a menu bar the frame lends. An address that is none of
// these menus, nor a sub-menu of one, is refused with E_INVALIDARG, so a
// wrong handle never reaches a menu object. Positions count from 0; texts
// are the menu's own (Windows-1252 in a BSTR). Not locked: its owner
// guards it.

#include <memory>
#include <vector>

#include "kvo/com/Bstr.h"
#include "kvo/com/Types.h"

namespace kvo::ui {

class Menu;

class MenuTable {
 public:
  MenuTable();
  ~MenuTable();
  MenuTable(const MenuTable&) = delete;
  MenuTable& operator=(const MenuTable&) = delete;

  // The menu bar GetMenuBar gives (not owned; none when null).
  void SetMenuBar(Menu* bar) { bar_ = bar; }
  // A popup made here (not a sub-menu), or null.
  Menu* PopupOf(LONG_PTR menu) const;
  // A popup made here, the menu bar, or a sub-menu of either; or null.
  Menu* MenuOf(LONG_PTR menu) const;
  std::size_t PopupCount() const { return popups_.size(); }

  HRESULT CreatePopupMenu(LONG_PTR* menu);
  HRESULT DestroyPopupMenu(LONG_PTR menu);
  HRESULT GetMenuItemCount(LONG_PTR menu, LONG* count) const;
  // The command id of the entry, and whether it is a sub-menu (id 0 then).
  HRESULT GetMenuItem(LONG_PTR menu, LONG position, LONG* id, BOOL* subMenu) const;
  HRESULT GetMenuBar(LONG_PTR* menu) const;
  HRESULT GetMenuString(LONG_PTR menu, LONG position, BSTR* text) const;
  HRESULT GetSubMenu(LONG_PTR menu, LONG position, LONG_PTR* subMenu) const;
  // Before the entry at a position; -1 or past the end appends.
  HRESULT InsertMenuItem(LONG_PTR menu, LONG position, LONG id, BSTR text);
  HRESULT InsertSubMenu(LONG_PTR menu, LONG position, BSTR text, LONG_PTR* subMenu);
  HRESULT DeleteMenuItem(LONG_PTR menu, LONG position);

 private:
  Menu* bar_ = nullptr;
  std::vector<std::unique_ptr<Menu>> popups_;
};

}  // namespace kvo::ui
