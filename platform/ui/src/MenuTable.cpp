/*
 * Gives callers integer handles for menus, each handle being the address of a Menu, and reports
 * results as HRESULTs. A handle that comes in is first compared with known addresses and read
 * through only once it has matched. Popups from CreatePopupMenu are owned by this table, while
 * those from InsertSubMenu belong to the menu entry that opens them, so the two kinds end in
 * different ways. Positions count from zero.
 */
#include "kvo/ui/MenuTable.h"

#include <algorithm>
#include <string>

#include "kvo/ui/Menu.h"

namespace kvo::ui {

MenuTable::MenuTable() = default;
MenuTable::~MenuTable() = default;

// Compares addresses without following them, so a stale value simply finds nothing. It knows only
// the popups held in popups_; a submenu gives nullptr here.
Menu* MenuTable::PopupOf(LONG_PTR menu) const {
  for (const auto& popup : popups_) {
    if (reinterpret_cast<LONG_PTR>(popup.get()) == menu) return popup.get();
  }
  return nullptr;
}

Menu* MenuTable::MenuOf(LONG_PTR menu) const {
  // A live menu whose outermost menu is the bar or one of the popups made
  // here: the menus reachable from those through their popups.
  Menu* found = Menu::FromAddress(static_cast<std::uintptr_t>(menu));
  if (!found) return nullptr;
  // Root() follows parent pointers, so it may run only after FromAddress has found the address
  // among the living menus.
  Menu* root = found->Root();
  return root == bar_ || PopupOf(reinterpret_cast<LONG_PTR>(root)) ? found : nullptr;
}

HRESULT MenuTable::CreatePopupMenu(LONG_PTR* menu) {
  if (!menu) return E_POINTER;
  popups_.push_back(Menu::CreatePopup());
  *menu = reinterpret_cast<LONG_PTR>(popups_.back().get());
  return S_OK;
}

// Takes only popups held in popups_; a submenu's handle gets E_INVALIDARG and goes through
// DeleteMenuItem on its parent. Erasing a popup also ends the submenus below it, since each entry
// owns its popup.
HRESULT MenuTable::DestroyPopupMenu(LONG_PTR menu) {
  const auto it = std::find_if(popups_.begin(), popups_.end(),
                               [menu](const auto& p) { return reinterpret_cast<LONG_PTR>(p.get()) == menu; });
  if (it == popups_.end()) return E_INVALIDARG;
  popups_.erase(it);
  return S_OK;
}

HRESULT MenuTable::GetMenuItemCount(LONG_PTR menu, LONG* count) const {
  if (!count) return E_POINTER;
  Menu* m = MenuOf(menu);
  if (!m) return E_INVALIDARG;
  *count = m->GetItemCount();
  return S_OK;
}

// A submenu reports id 0, and so does a separator; subMenu tells the two apart.
HRESULT MenuTable::GetMenuItem(LONG_PTR menu, LONG position, LONG* id, BOOL* subMenu) const {
  if (!id || !subMenu) return E_POINTER;
  Menu* m = MenuOf(menu);
  if (!m || position < 0 || position >= m->GetItemCount()) return E_INVALIDARG;
  *subMenu = m->GetSubMenu(position) != nullptr;
  *id = *subMenu ? 0 : static_cast<LONG>(m->GetItemID(position));
  return S_OK;
}

HRESULT MenuTable::GetMenuBar(LONG_PTR* menu) const {
  if (!menu) return E_POINTER;
  *menu = reinterpret_cast<LONG_PTR>(bar_);
  return bar_ ? S_OK : E_FAIL;
}

HRESULT MenuTable::GetMenuString(LONG_PTR menu, LONG position, BSTR* text) const {
  if (!text) return E_POINTER;
  *text = nullptr;
  Menu* m = MenuOf(menu);
  if (!m || position < 0 || position >= m->GetItemCount()) return E_INVALIDARG;
  *text = kvo::com::AllocBstrFromAnsi(m->GetString(static_cast<unsigned>(position), MF_BYPOSITION));
  return S_OK;
}

// An entry without a submenu is no error: the result is S_OK with a handle of 0.
HRESULT MenuTable::GetSubMenu(LONG_PTR menu, LONG position, LONG_PTR* subMenu) const {
  if (!subMenu) return E_POINTER;
  *subMenu = 0;
  Menu* m = MenuOf(menu);
  if (!m || position < 0 || position >= m->GetItemCount()) return E_INVALIDARG;
  *subMenu = reinterpret_cast<LONG_PTR>(m->GetSubMenu(position));
  return S_OK;
}

// A position outside the menu appends. With three entries, 1 inserts before the second, while -1
// or 3 adds at the end.
HRESULT MenuTable::InsertMenuItem(LONG_PTR menu, LONG position, LONG id, BSTR text) {
  Menu* m = MenuOf(menu);
  if (!m) return E_INVALIDARG;
  const std::string ansi = kvo::com::BstrToAnsi(text);
  const bool done = position < 0 || position >= m->GetItemCount()
                        ? m->AppendItem(MF_STRING, static_cast<unsigned>(id), ansi)
                        : m->InsertItem(static_cast<unsigned>(position), MF_BYPOSITION | MF_STRING,
                                        static_cast<unsigned>(id), ansi);
  return done ? S_OK : E_FAIL;
}

HRESULT MenuTable::InsertSubMenu(LONG_PTR menu, LONG position, BSTR text, LONG_PTR* subMenu) {
  if (!subMenu) return E_POINTER;
  *subMenu = 0;
  Menu* m = MenuOf(menu);
  if (!m) return E_INVALIDARG;
  auto popup = Menu::CreatePopup();
  // The address is taken before the move empties popup; it stays valid after success because the
  // new entry then owns the menu.
  Menu* made = popup.get();
  const std::string ansi = kvo::com::BstrToAnsi(text);
  const bool done = position < 0 || position >= m->GetItemCount()
                        ? m->AppendPopup(std::move(popup), ansi)
                        : m->InsertPopup(static_cast<unsigned>(position), MF_BYPOSITION, std::move(popup), ansi);
  if (!done) return E_FAIL;
  *subMenu = reinterpret_cast<LONG_PTR>(made);
  return S_OK;
}

// Deleting an entry with a submenu destroys that submenu and everything below it, so their handles
// end too.
HRESULT MenuTable::DeleteMenuItem(LONG_PTR menu, LONG position) {
  Menu* m = MenuOf(menu);
  if (!m || position < 0 || position >= m->GetItemCount()) return E_INVALIDARG;
  return m->DeleteItem(static_cast<unsigned>(position), MF_BYPOSITION) ? S_OK : E_FAIL;
}

}  // namespace kvo::ui
