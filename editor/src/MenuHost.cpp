/*
 * Passes menu calls to menus_, holding mutex_ for each so that they run one at a time.
 * TrackPopupMenu also holds it while Track runs, and hands the choice on after letting it go.
 */
#include "kvo/editor/MenuHost.h"

namespace kvo::editor {

void MenuHost::SetMenuBar(kvo::ui::Menu* bar) {
  std::lock_guard lock(mutex_);
  menus_.SetMenuBar(bar);
}

HRESULT MenuHost::TrackPopupMenu(LONG_PTR menu, LONG x, LONG y) {
  unsigned chosen = 0;
  {
    std::lock_guard lock(mutex_);
    kvo::ui::Menu* popup = menus_.PopupOf(menu);
    if (!popup) return E_INVALIDARG;
    chosen = Track(*popup, x, y);
  }
  // Runs after the block above has released mutex_, so a command that calls back into this class
  // does not find the lock still held. Zero means no choice, and the call still succeeds.
  if (chosen) Chosen(chosen);
  return S_OK;
}

// Expands to two statements, so a use needs a function body of its own; the lock lasts until the
// call has returned.
#define KVO_MENU_CALL(call)             \
  std::lock_guard lock(mutex_);         \
  return menus_.call

HRESULT MenuHost::CreatePopupMenu(LONG_PTR* menu) { KVO_MENU_CALL(CreatePopupMenu(menu)); }
HRESULT MenuHost::DestroyPopupMenu(LONG_PTR menu) { KVO_MENU_CALL(DestroyPopupMenu(menu)); }
HRESULT MenuHost::GetMenuItemCount(LONG_PTR menu, LONG* count) { KVO_MENU_CALL(GetMenuItemCount(menu, count)); }
HRESULT MenuHost::GetMenuItem(LONG_PTR menu, LONG position, LONG* id, BOOL* subMenu) {
  KVO_MENU_CALL(GetMenuItem(menu, position, id, subMenu));
}
HRESULT MenuHost::GetMenuBar(LONG_PTR* menu) { KVO_MENU_CALL(GetMenuBar(menu)); }
HRESULT MenuHost::GetMenuString(LONG_PTR menu, LONG position, BSTR* text) {
  KVO_MENU_CALL(GetMenuString(menu, position, text));
}
HRESULT MenuHost::GetSubMenu(LONG_PTR menu, LONG position, LONG_PTR* subMenu) {
  KVO_MENU_CALL(GetSubMenu(menu, position, subMenu));
}
HRESULT MenuHost::InsertMenuItem(LONG_PTR menu, LONG position, LONG id, BSTR text) {
  KVO_MENU_CALL(InsertMenuItem(menu, position, id, text));
}
HRESULT MenuHost::InsertSubMenu(LONG_PTR menu, LONG position, BSTR text, LONG_PTR* subMenu) {
  KVO_MENU_CALL(InsertSubMenu(menu, position, text, subMenu));
}
HRESULT MenuHost::DeleteMenuItem(LONG_PTR menu, LONG position) { KVO_MENU_CALL(DeleteMenuItem(menu, position)); }

#undef KVO_MENU_CALL

}  // namespace kvo::editor
