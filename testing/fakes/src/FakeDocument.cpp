/*
 * Stands in for a document that is driven through IDispatch. Invoke notes the dispatch id and
 * passes the call to a map filled in the constructor, whose handlers either return values planted
 * by the setters or record their arguments for the getters to read back. Two inner hosts, reached
 * through QueryExtra, serve resource strings and popup menus and use the same state. mutex_ guards
 * that state; handlers take it themselves, so Invoke must not hold it while dispatching.
 */
#include "kvo/fakes/FakeDocument.h"

#include <algorithm>
#include <functional>

#include "kvo/com/Bstr.h"
#include "kvo/ui/Menu.h"

namespace kvo::fakes {

using kvo::com::DispArgs;
using namespace kvo::doc;

FakeDocument::FakeDocument() {
  // No lock is taken in this handler because Mode() takes it.
  map_.Add(GetMode, "GetMode", [this](const DispArgs&, VARIANT* result) {
    if (result) {
      result->vt = VT_I4;
      result->lVal = Mode();
    }
    return S_OK;
  });
  map_.Add(GetDataDir, "GetDataDir", [this](const DispArgs&, VARIANT* result) {
    // A caller that wants no return value may pass a null result; the call then still succeeds.
    if (result) {
      std::lock_guard lock(mutex_);
      result->vt = VT_BSTR;
      // The VARIANT carries a newly allocated string, which the caller has to free, usually with
      // VariantClear.
      result->bstrVal = kvo::com::AllocBstrFromAnsi(dataDir_);
    }
    return S_OK;
  });
  map_.Add(GetAppPath, "GetAppPath", [this](const DispArgs&, VARIANT* result) {
    if (result) {
      std::lock_guard lock(mutex_);
      result->vt = VT_BSTR;
      result->bstrVal = kvo::com::AllocBstrFromAnsi(appPath_);
    }
    return S_OK;
  });
  map_.Add(GetResourceHandle, "GetResourceHandle", [this](const DispArgs&, VARIANT* result) {
    if (result) {
      std::lock_guard lock(mutex_);
      // The handle is as wide as a pointer, so it travels as VT_I8 to keep its upper half on
      // 64-bit builds.
      result->vt = VT_I8;
      result->llVal = resourceHandle_;
    }
    return S_OK;
  });
  map_.Add(SetModified, "SetModified", [this](const DispArgs& args, VARIANT*) {
    std::lock_guard lock(mutex_);
    // A missing argument counts as false, and the call is counted either way.
    modified_ = args.Bool(0).value_or(false);
    ++setModifiedCalls_;
    return S_OK;
  });
  map_.Add(GetSelected, "GetSelected", [this](const DispArgs&, VARIANT* result) {
    if (result) {
      std::lock_guard lock(mutex_);
      result->vt = VT_UNKNOWN;
      result->punkVal = selected_.Get();
      // The VARIANT holds a reference of its own. It is added under the lock, so a concurrent
      // SetSelected cannot release the element between reading the pointer and AddRef. With
      // nothing selected the result is a null VT_UNKNOWN.
      if (selected_) selected_->AddRef();
    }
    return S_OK;
  });
  map_.Add(RefreshViews, "RefreshViews", [this](const DispArgs& args, VARIANT*) {
    std::lock_guard lock(mutex_);
    refreshes_.push_back(args.Long(0).value_or(0));
    return S_OK;
  });
  map_.Add(SetStatusText, "SetStatusText", [this](const DispArgs& args, VARIANT*) {
    std::lock_guard lock(mutex_);
    statusTexts_.push_back(args.Ansi(0).value_or(""));
    return S_OK;
  });
  map_.Add(StartAnimation, "StartAnimation", [this](const DispArgs& args, VARIANT*) {
    std::lock_guard lock(mutex_);
    // The default is -1 rather than 0, so a call without an argument can be told from one that
    // asks for animation 0.
    animations_.push_back(args.Long(0).value_or(-1));
    return S_OK;
  });
  map_.Add(SetMessageMap, "SetMessageMap", [this](const DispArgs& args, VARIANT*) {
    std::lock_guard lock(mutex_);
    // The text is argument 0 and its key argument 1. A repeated key replaces the earlier text.
    messageMap_[args.Long(1).value_or(0)] = args.Ansi(0).value_or("");
    return S_OK;
  });
  map_.Add(RegisterObject, "RegisterObject", [this](const DispArgs& args, VARIANT*) {
    auto object = args.Unknown(1);
    // SetObject takes the lock, so it is not held here. A call without an object stores null under
    // the name.
    SetObject(args.Ansi(0).value_or(""), object ? object->Get() : nullptr);
    return S_OK;
  });
  map_.Add(GetRootObject, "GetRootObject", [this](const DispArgs&, VARIANT* result) {
    if (result) {
      std::lock_guard lock(mutex_);
      result->vt = VT_UNKNOWN;
      result->punkVal = root_.Get();
      if (root_) root_->AddRef();
    }
    return S_OK;
  });
  map_.Add(SetHelpId, "SetHelpId", [this](const DispArgs& args, VARIANT*) {
    std::lock_guard lock(mutex_);
    helpIds_[args.Long(0).value_or(0)] = args.Long(1).value_or(0);
    return S_OK;
  });
  map_.Add(AddButton, "AddButton", [this](const DispArgs& args, VARIANT*) {
    std::lock_guard lock(mutex_);
    Button button{args.Long(0).value_or(0), args.Long(1).value_or(0), args.Long(2).value_or(0),
                  args.Long(3).value_or(0), 0};
    // The module handle may arrive as a 64-bit or a 32-bit integer, so the VARIANT is read by its
    // type tag. Without a fifth argument the module stays 0.
    if (const VARIANT* module = args.Raw(4)) button.module = module->vt == VT_I8 ? module->llVal : module->lVal;
    buttons_.push_back(button);
    return S_OK;
  });
  map_.Add(GetObject, "GetObject", [this](const DispArgs& args, VARIANT* result) {
    if (result) {
      std::lock_guard lock(mutex_);
      // Uses find instead of the index operator so that asking for an unknown name adds no entry.
      // Such a name yields S_OK with a null VT_UNKNOWN, so the caller must test the pointer and
      // not just the HRESULT.
      const auto it = objects_.find(args.Ansi(0).value_or(""));
      result->vt = VT_UNKNOWN;
      result->punkVal = it == objects_.end() ? nullptr : it->second;
      if (result->punkVal) result->punkVal->AddRef();
    }
    return S_OK;
  });
}

FakeDocument::~FakeDocument() = default;

void FakeDocument::SetMode(LONG mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}
LONG FakeDocument::Mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}
void FakeDocument::SetDataDir(std::string folder) {
  std::lock_guard lock(mutex_);
  dataDir_ = std::move(folder);
}
void FakeDocument::SetAppPath(std::string folder) {
  std::lock_guard lock(mutex_);
  appPath_ = std::move(folder);
}
void FakeDocument::SetResourceHandle(LONG_PTR handle) {
  std::lock_guard lock(mutex_);
  resourceHandle_ = handle;
}
void FakeDocument::SetResourceStrings(std::map<UINT, std::string> strings) {
  std::lock_guard lock(mutex_);
  strings_ = std::move(strings);
}
// Looks the id up in the owning document's table. An unknown id leaves the text null and returns
// S_FALSE, which SUCCEEDED() accepts, so callers must compare with S_OK or test the text.
HRESULT FakeDocument::Strings::LoadString(UINT id, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  std::lock_guard lock(doc_.mutex_);
  const auto it = doc_.strings_.find(id);
  if (it == doc_.strings_.end()) return S_FALSE;
  *text = kvo::com::AllocBstrFromAnsi(it->second);
  return S_OK;
}
void FakeDocument::SetSelected(IUnknown* element) {
  std::lock_guard lock(mutex_);
  selected_ = element;
}
void FakeDocument::SetObject(const std::string& name, IUnknown* object) {
  std::lock_guard lock(mutex_);
  objects_[name] = object;
}
void FakeDocument::SetRoot(IUnknown* root) {
  std::lock_guard lock(mutex_);
  root_ = root;
}
// The menus have their own lock (a popup being shown records itself under
// the document's).
void FakeDocument::SetMenuBar(kvo::ui::Menu* menuBar) { menuHost_.SetMenuBar(menuBar); }
std::map<LONG, LONG> FakeDocument::HelpIds() const {
  std::lock_guard lock(mutex_);
  return helpIds_;
}
// Like the other list getters, this returns a copy made under the lock, so a test can walk it
// while further calls come in.
std::vector<FakeDocument::Button> FakeDocument::Buttons() const {
  std::lock_guard lock(mutex_);
  return buttons_;
}
bool FakeDocument::Modified() const {
  std::lock_guard lock(mutex_);
  return modified_;
}
int FakeDocument::SetModifiedCalls() const {
  std::lock_guard lock(mutex_);
  return setModifiedCalls_;
}
std::vector<DISPID> FakeDocument::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
std::vector<LONG> FakeDocument::Refreshes() const {
  std::lock_guard lock(mutex_);
  return refreshes_;
}
std::vector<std::string> FakeDocument::StatusTexts() const {
  std::lock_guard lock(mutex_);
  return statusTexts_;
}
std::vector<LONG> FakeDocument::Animations() const {
  std::lock_guard lock(mutex_);
  return animations_;
}
std::map<LONG, std::string> FakeDocument::MessageMap() const {
  std::lock_guard lock(mutex_);
  return messageMap_;
}
std::vector<FakeDocument::ShownMenu> FakeDocument::ShownMenus() const {
  std::lock_guard lock(mutex_);
  return shown_;
}
// Asks the menu host directly and leaves mutex_ alone, since the menus are guarded by their own
// lock.
std::size_t FakeDocument::LivePopups() const { return menuHost_.PopupCount(); }

HRESULT FakeDocument::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}
HRESULT FakeDocument::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}
HRESULT FakeDocument::GetIDsOfNames(REFIID, char16_t** names, UINT count, LCID, DISPID* ids) {
  // Names resolve against the same map that Invoke uses, so one Add in the constructor covers
  // both.
  return map_.GetIDsOfNames(names, count, ids);
}
HRESULT FakeDocument::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                             UINT*) {
  {
    // The id is recorded before the map sees it, so Calls() also lists ids that the map does not
    // know. The inner block ends the lock before the handler runs, because handlers lock mutex_
    // again.
    std::lock_guard lock(mutex_);
    calls_.push_back(id);
  }
  return map_.Invoke(id, flags, params, result);
}

// --- popup menus ---

HRESULT FakeDocument::QueryExtra(REFIID riid, void** ppv) {
  // The two hosts are members of the document, not bases, so their interfaces are answered here;
  // other ids go on to the base class.
  if (riid == IResourceStrings::iid) {
    *ppv = static_cast<IResourceStrings*>(&stringsHost_);
    return S_OK;
  }
  if (riid != IMenuHost::iid) return ComObject::QueryExtra(riid, ppv);
  *ppv = static_cast<IMenuHost*>(&menuHost_);
  return S_OK;
}

// Records what the popup would show instead of displaying it. A popup with item 5 "Cut" and a
// submenu "View" holding item 7 "Zoom" gives the entries "5 Cut" and "popup View", and the items
// "5 Cut" and "7 View/Zoom".
unsigned FakeDocument::MenuHost::Track(kvo::ui::Menu& popup, LONG x, LONG y) {
  ShownMenu shown{{}, {}, x, y};
  for (int i = 0; i < popup.GetItemCount(); ++i) {
    const std::string text = popup.GetString(static_cast<unsigned>(i), kvo::ui::MF_BYPOSITION);
    shown.entries.push_back(popup.GetSubMenu(i) ? "popup " + text : std::to_string(popup.GetItemID(i)) + " " + text);
  }
  // A std::function rather than a plain lambda, because the body has to call itself by name for
  // nested submenus. Submenus add to the path and only leaves become items.
  const std::function<void(kvo::ui::Menu&, const std::string&)> walk = [&](kvo::ui::Menu& m, const std::string& path) {
    for (int i = 0; i < m.GetItemCount(); ++i) {
      const std::string text = path + m.GetString(static_cast<unsigned>(i), kvo::ui::MF_BYPOSITION);
      if (kvo::ui::Menu* sub = m.GetSubMenu(i)) {
        walk(*sub, text + "/");
      } else {
        shown.items.push_back(std::to_string(m.GetItemID(i)) + " " + text);
      }
    }
  };
  walk(popup, "");
  // Locked only now, so the document's lock is not held while the menu's own methods run.
  std::lock_guard lock(doc_.mutex_);
  doc_.shown_.push_back(std::move(shown));
  // No entry is ever picked here, so the result is always 0.
  return 0;
}

}  // namespace kvo::fakes
