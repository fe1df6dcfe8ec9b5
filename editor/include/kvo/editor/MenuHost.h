#pragma once
// The editor's menus as the command dispatcher and the commands reach them
// (IMenuHost): popups made on request and the main window's menu bar, each
// crossing as the address of its kvo::ui::Menu (see kvo::ui::MenuTable).

#include <mutex>

#include "kvo/com/Object.h"
#include "kvo/interfaces/CmdUi.h"
#include "kvo/ui/MenuTable.h"

namespace kvo::editor {

class MenuHost : public kvo::com::ComObject<IMenuHost> {
 public:
  // The menu bar GetMenuBar gives (not owned; none when null).
  void SetMenuBar(kvo::ui::Menu* bar);

  HRESULT CreatePopupMenu(LONG_PTR* menu) override;
  HRESULT DestroyPopupMenu(LONG_PTR menu) override;
  HRESULT GetMenuItemCount(LONG_PTR menu, LONG* count) override;
  HRESULT GetMenuItem(LONG_PTR menu, LONG position, LONG* id, BOOL* subMenu) override;
  // Shows a popup made here (Track) and hands the chosen id to Chosen.
  HRESULT TrackPopupMenu(LONG_PTR menu, LONG x, LONG y) override;
  HRESULT GetMenuBar(LONG_PTR* menu) override;
  HRESULT GetMenuString(LONG_PTR menu, LONG position, BSTR* text) override;
  HRESULT GetSubMenu(LONG_PTR menu, LONG position, LONG_PTR* subMenu) override;
  HRESULT InsertMenuItem(LONG_PTR menu, LONG position, LONG id, BSTR text) override;
  HRESULT InsertSubMenu(LONG_PTR menu, LONG position, BSTR text, LONG_PTR* subMenu) override;
  HRESULT DeleteMenuItem(LONG_PTR menu, LONG position) override;

 protected:
  // Shows a popup at a screen point; the chosen command id, 0 for none.
  virtual unsigned Track(kvo::ui::Menu& popup, LONG x, LONG y) = 0;
  // A command chosen from a popup, once the popup is closed.
  virtual void Chosen(unsigned id) = 0;

 private:
  std::recursive_mutex mutex_;
  kvo::ui::MenuTable menus_;
};

}  // namespace kvo::editor
