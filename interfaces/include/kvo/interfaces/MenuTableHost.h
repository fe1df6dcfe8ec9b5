#pragma once
// IMenuHost over the menus of a menu table (menus crossing by address),
// every call under one lock. A subclass shows a popup (Track) and takes the
// command chosen from it once the popup is closed (Chosen).
// Base is IMenuHost, or a COM object class that implements it; Table is
// the user-interface layer's menu table, which the user includes and
// links: this header names no user-interface type.

#include <mutex>
#include <type_traits>
#include <utility>

#include "kvo/interfaces/CmdUi.h"

namespace kvo::cmdui {

template <class Base, class Table>
class MenuTableHost : public Base {
 public:
  // The table's menu type.
  using Menu = std::remove_pointer_t<decltype(std::declval<const Table&>().PopupOf(LONG_PTR{}))>;

  // The menu bar GetMenuBar gives (not owned; none when null).
  void SetMenuBar(Menu* bar) {
    std::lock_guard lock(mutex_);
    table_.SetMenuBar(bar);
  }
  std::size_t PopupCount() const {
    std::lock_guard lock(mutex_);
    return table_.PopupCount();
  }

  HRESULT CreatePopupMenu(LONG_PTR* menu) override { return Locked([&] { return table_.CreatePopupMenu(menu); }); }
  HRESULT DestroyPopupMenu(LONG_PTR menu) override { return Locked([&] { return table_.DestroyPopupMenu(menu); }); }
  HRESULT GetMenuItemCount(LONG_PTR menu, LONG* count) override {
    return Locked([&] { return table_.GetMenuItemCount(menu, count); });
  }
  HRESULT GetMenuItem(LONG_PTR menu, LONG position, LONG* id, BOOL* subMenu) override {
    return Locked([&] { return table_.GetMenuItem(menu, position, id, subMenu); });
  }
  HRESULT GetMenuBar(LONG_PTR* menu) override { return Locked([&] { return table_.GetMenuBar(menu); }); }
  HRESULT GetMenuString(LONG_PTR menu, LONG position, BSTR* text) override {
    return Locked([&] { return table_.GetMenuString(menu, position, text); });
  }
  HRESULT GetSubMenu(LONG_PTR menu, LONG position, LONG_PTR* subMenu) override {
    return Locked([&] { return table_.GetSubMenu(menu, position, subMenu); });
  }
  HRESULT InsertMenuItem(LONG_PTR menu, LONG position, LONG id, BSTR text) override {
    return Locked([&] { return table_.InsertMenuItem(menu, position, id, text); });
  }
  HRESULT InsertSubMenu(LONG_PTR menu, LONG position, BSTR text, LONG_PTR* subMenu) override {
    return Locked([&] { return table_.InsertSubMenu(menu, position, text, subMenu); });
  }
  HRESULT DeleteMenuItem(LONG_PTR menu, LONG position) override {
    return Locked([&] { return table_.DeleteMenuItem(menu, position); });
  }
  // Shows a popup made here; the command chosen goes to Chosen after the
  // popup has closed.
  HRESULT TrackPopupMenu(LONG_PTR menu, LONG x, LONG y) override {
    unsigned chosen = 0;
    {
      std::lock_guard lock(mutex_);
      Menu* popup = table_.PopupOf(menu);
      if (!popup) return E_INVALIDARG;
      chosen = Track(*popup, x, y);
    }
    if (chosen) Chosen(chosen);
    return S_OK;
  }

 protected:
  // Shows a popup at a screen point; the chosen command id, 0 for none.
  virtual unsigned Track(Menu& popup, LONG x, LONG y) = 0;
  virtual void Chosen(unsigned) {}

 private:
  template <class F>
  HRESULT Locked(F call) {
    std::lock_guard lock(mutex_);
    return call();
  }
  mutable std::recursive_mutex mutex_;
  Table table_;
};

}  // namespace kvo::cmdui
