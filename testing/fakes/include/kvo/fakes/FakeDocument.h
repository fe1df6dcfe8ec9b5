#pragma once
// The editor document as its neighbours see it: IDomaroDoc answering
// GetMode (11), GetDataDir (5), GetSelected (1), GetObject (18),
// GetRootObject (8), GetAppPath (20) and GetResourceHandle (31) from values
// a test sets, and recording SetModified (21),
// RefreshViews (2), SetStatusText (3), SetMessageMap (4), RegisterObject
// (17), SetHelpId (15), StartAnimation (26) and AddButton (27); and the editor's menus
// (IMenuHost) as plain menu objects: popups it makes, recording each menu it
// is asked to show, and a menu bar a test lends it; the editor's texts
// (IResourceStrings) from a table a test sets. Every dispatch call is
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
#include "kvo/interfaces/MenuTableHost.h"
#include "kvo/interfaces/ResourceStrings.h"
#include "kvo/ui/MenuTable.h"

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
  // The program folder GetAppPath returns (Windows-1252 text).
  void SetAppPath(std::string folder);
  // The module handle GetResourceHandle returns (0 unless set).
  void SetResourceHandle(LONG_PTR handle);
  // The texts LoadString gives (Windows-1252; none unless set).
  void SetResourceStrings(std::map<UINT, std::string> strings);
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
  // The arguments of StartAnimation (1 starts the connection animation, 0 stops it).
  std::vector<LONG> Animations() const;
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
  // The document's menus, as the commands reach them.
  IMenuHost& Menus() { return menuHost_; }

  // --- IDispatch ---
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID, char16_t** names, UINT count, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override;

 protected:
  HRESULT QueryExtra(REFIID riid, void** ppv) override;

 private:
  // The document's IMenuHost: one identity and one reference count with it;
  // the popups it is asked to show are recorded.
  class MenuHost final : public kvo::cmdui::MenuTableHost<IMenuHost, kvo::ui::MenuTable> {
   public:
    explicit MenuHost(FakeDocument& doc) : doc_(doc) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return doc_.QueryInterface(riid, ppv); }
    ULONG AddRef() override { return doc_.AddRef(); }
    ULONG Release() override { return doc_.Release(); }

   protected:
    unsigned Track(kvo::ui::Menu& popup, LONG x, LONG y) override;

   private:
    FakeDocument& doc_;
  };
  // The document's IResourceStrings, of the same identity.
  class Strings final : public IResourceStrings {
   public:
    explicit Strings(FakeDocument& doc) : doc_(doc) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return doc_.QueryInterface(riid, ppv); }
    ULONG AddRef() override { return doc_.AddRef(); }
    ULONG Release() override { return doc_.Release(); }
    HRESULT LoadString(UINT id, BSTR* text) override;

   private:
    FakeDocument& doc_;
  };

  mutable std::mutex mutex_;
  kvo::com::DispatchMap map_;
  LONG mode_ = kvo::doc::ModeAfterStartUp;
  std::string dataDir_;
  std::string appPath_;
  LONG_PTR resourceHandle_ = 0;
  std::map<UINT, std::string> strings_;
  kvo::com::ComPtr<IUnknown> selected_;
  std::map<std::string, IUnknown*> objects_;
  kvo::com::ComPtr<IUnknown> root_;
  std::map<LONG, LONG> helpIds_;
  std::vector<Button> buttons_;
  bool modified_ = false;
  int setModifiedCalls_ = 0;
  std::vector<DISPID> calls_;
  std::vector<LONG> refreshes_;
  std::vector<std::string> statusTexts_;
  std::vector<LONG> animations_;
  std::map<LONG, std::string> messageMap_;
  std::vector<ShownMenu> shown_;
  MenuHost menuHost_{*this};
  Strings stringsHost_{*this};
};

}  // namespace kvo::fakes
