#pragma once
// The editor document as its neighbours see it: IDomaroDoc answering
// GetMode (11), GetDataDir (5), GetSelected (1), GetObject (18) and
// GetRootObject (8) from values a test sets, and recording SetModified (21),
// RefreshViews (2), SetStatusText (3), SetMessageMap (4), RegisterObject
// (17), SetHelpId (15) and AddButton (27); and the editor's menus
// (IMenuHost) as plain menu objects: popups it makes, recording each menu it
// is asked to show, and a menu bar a test lends it. Every dispatch call is
// recorded.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Dispatch.h"
#include "kvo/com/Object.h"
#include "kvo/interfaces/CmdUi.h"
#include "kvo/interfaces/DomaroDoc.h"

namespace kvo::ui {
class Menu;
}

namespace kvo::fakes {

class FakeDocument : public kvo::com::ComObject<IDomaroDoc> {
 public:
  FakeDocument();
  ~FakeDocument() override;

  // The mode word GetMode returns (sign-extended 16 bits; after start-up
  // configuration view and editing).
  void SetMode(LONG mode);
  LONG Mode() const;
  // The data folder GetDataDir returns (Windows-1252 text).
  void SetDataDir(std::string folder);
  // The element GetSelected returns (none when null).
  void SetSelected(IUnknown* element);
  // An object GetObject returns under `name`; like RegisterObject, no
  // reference is held.
  void SetObject(const std::string& name, IUnknown* object);
  // The element GetRootObject returns (none when null).
  void SetRoot(IUnknown* root);
  // The main window's menu bar GetMenuBar gives (not owned; none when null).
  void SetMenuBar(kvo::ui::Menu* menuBar);

  bool Modified() const;
  int SetModifiedCalls() const;
  // The dispatch identifiers called, in order.
  std::vector<DISPID> Calls() const;
  // The hints of RefreshViews, the texts of SetStatusText and the latest
  // text SetMessageMap gave each command id, in Windows-1252.
  std::vector<LONG> Refreshes() const;
  std::vector<std::string> StatusTexts() const;
  std::map<LONG, std::string> MessageMap() const;
  // SetHelpId: command id -> help id.
  std::map<LONG, LONG> HelpIds() const;
  // AddButton's arguments: command id, style, reserved, bitmap id, module handle.
  struct Button {
    LONG id = 0, style = 0, reserved = 0, bitmap = 0;
    LONG_PTR module = 0;
  };
  std::vector<Button> Buttons() const;

  // A popup menu TrackPopupMenu was asked to show: its entries as
  // "<id> <text>" ("popup <text>" for a sub-menu) and the point.
  struct ShownMenu {
    std::vector<std::string> entries;
    // Every command entry, through the sub-menus, as "<id> <path>" with
    // the sub-menus' texts and the entry's text separated by "/".
    std::vector<std::string> items;
    LONG x = 0, y = 0;
  };
  std::vector<ShownMenu> ShownMenus() const;
  // Popup menus made and not destroyed yet.
  std::size_t LivePopups() const;

  // --- IDispatch ---
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID, char16_t** names, UINT count, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override;

  // --- IMenuHost (answered by the document, sharing its count) ---
  HRESULT CreatePopupMenu(LONG_PTR* menu);
  HRESULT DestroyPopupMenu(LONG_PTR menu);
  HRESULT GetMenuItemCount(LONG_PTR menu, LONG* count);
  HRESULT GetMenuItem(LONG_PTR menu, LONG position, LONG* id, BOOL* subMenu);
  HRESULT TrackPopupMenu(LONG_PTR menu, LONG x, LONG y);
  HRESULT GetMenuBar(LONG_PTR* menu);
  HRESULT GetMenuString(LONG_PTR menu, LONG position, BSTR* text);
  HRESULT GetSubMenu(LONG_PTR menu, LONG position, LONG_PTR* subMenu);
  HRESULT InsertMenuItem(LONG_PTR menu, LONG position, LONG id, BSTR text);
  HRESULT InsertSubMenu(LONG_PTR menu, LONG position, BSTR text, LONG_PTR* subMenu);
  HRESULT DeleteMenuItem(LONG_PTR menu, LONG position);

 protected:
  HRESULT QueryExtra(REFIID riid, void** ppv) override;

 private:
  // The document's IMenuHost: one identity and one reference count with it.
  class MenuHost final : public IMenuHost {
   public:
    explicit MenuHost(FakeDocument& doc) : doc_(doc) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return doc_.QueryInterface(riid, ppv); }
    ULONG AddRef() override { return doc_.AddRef(); }
    ULONG Release() override { return doc_.Release(); }
    HRESULT CreatePopupMenu(LONG_PTR* menu) override { return doc_.CreatePopupMenu(menu); }
    HRESULT DestroyPopupMenu(LONG_PTR menu) override { return doc_.DestroyPopupMenu(menu); }
    HRESULT GetMenuItemCount(LONG_PTR menu, LONG* count) override { return doc_.GetMenuItemCount(menu, count); }
    HRESULT GetMenuItem(LONG_PTR menu, LONG position, LONG* id, BOOL* subMenu) override {
      return doc_.GetMenuItem(menu, position, id, subMenu);
    }
    HRESULT TrackPopupMenu(LONG_PTR menu, LONG x, LONG y) override { return doc_.TrackPopupMenu(menu, x, y); }
    HRESULT GetMenuBar(LONG_PTR* menu) override { return doc_.GetMenuBar(menu); }
    HRESULT GetMenuString(LONG_PTR menu, LONG position, BSTR* text) override {
      return doc_.GetMenuString(menu, position, text);
    }
    HRESULT GetSubMenu(LONG_PTR menu, LONG position, LONG_PTR* subMenu) override {
      return doc_.GetSubMenu(menu, position, subMenu);
    }
    HRESULT InsertMenuItem(LONG_PTR menu, LONG position, LONG id, BSTR text) override {
      return doc_.InsertMenuItem(menu, position, id, text);
    }
    HRESULT InsertSubMenu(LONG_PTR menu, LONG position, BSTR text, LONG_PTR* subMenu) override {
      return doc_.InsertSubMenu(menu, position, text, subMenu);
    }
    HRESULT DeleteMenuItem(LONG_PTR menu, LONG position) override { return doc_.DeleteMenuItem(menu, position); }

   private:
    FakeDocument& doc_;
  };

  kvo::ui::Menu* PopupOf(LONG_PTR menu) const;  // null when not made here
  // A popup made here, the menu bar, or a sub-menu of either; null otherwise.
  kvo::ui::Menu* MenuOf(LONG_PTR menu) const;

  mutable std::mutex mutex_;
  kvo::com::DispatchMap map_;
  LONG mode_ = kvo::doc::ModeAfterStartUp;
  std::string dataDir_;
  kvo::com::ComPtr<IUnknown> selected_;
  std::map<std::string, IUnknown*> objects_;
  kvo::com::ComPtr<IUnknown> root_;
  kvo::ui::Menu* menuBar_ = nullptr;
  std::map<LONG, LONG> helpIds_;
  std::vector<Button> buttons_;
  bool modified_ = false;
  int setModifiedCalls_ = 0;
  std::vector<DISPID> calls_;
  std::vector<LONG> refreshes_;
  std::vector<std::string> statusTexts_;
  std::map<LONG, std::string> messageMap_;
  std::vector<std::unique_ptr<kvo::ui::Menu>> popups_;
  std::vector<ShownMenu> shown_;
  MenuHost menuHost_{*this};
};

}  // namespace kvo::fakes
