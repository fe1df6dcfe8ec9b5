// The command base: set-up from the command lists, the interface slots
// without rules, and the thin wrappers for command classes.

#include "kvo/server/commands/CmdBase.h"

#include "kvo/com/Bstr.h"
#include "kvo/com/Dispatch.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/MenuBuilder.h"

namespace kvo::ui {
// A declaration is enough, because this file takes the address of the resources and never looks
// inside them.
class Resources;
}

namespace kvo::server {

// The library's resources (the model's user-interface tables): their
// address is the module handle the editor loads the buttons' bitmaps by.
const kvo::ui::Resources& ServerResources();

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::Variant;

namespace {

// Where each base settings line goes, in the order of kBaseSettings.
struct SettingTarget {
  // One of the two member pointers is set per row. ReadSettings tests text first and otherwise
  // goes through number, so a row with neither set would be dereferenced as null.
  std::string CmdSettings::*text = nullptr;
  LONG CmdSettings::*number = nullptr;
};
// Rows are matched to kBaseSettings by position alone: index 1 is the help id, 4 the virtual key,
// 6 the info flags. The array takes its size from that table, so a row left out still compiles and
// fills the end with null pointers; both tables must change together.
constexpr std::array<SettingTarget, kBaseSettings.size()> kTargets{{
    {&CmdSettings::name, nullptr},
    {nullptr, &CmdSettings::helpId},
    {nullptr, &CmdSettings::menuPosition},
    {&CmdSettings::keyText, nullptr},
    {nullptr, &CmdSettings::virtualKey},
    {nullptr, &CmdSettings::modifier},
    {nullptr, &CmdSettings::infoFlags},
    {nullptr, &CmdSettings::dropEffect},
    {nullptr, &CmdSettings::toolbarBitmap},
    {&CmdSettings::toolTipText, nullptr},
    {&CmdSettings::popupPath, nullptr},
    {&CmdSettings::menuItemText, nullptr},
    {&CmdSettings::contextMenuText, nullptr},
    {&CmdSettings::executionText, nullptr},
    {&CmdSettings::undoText, nullptr},
    {&CmdSettings::redoText, nullptr},
    {&CmdSettings::refusalText, nullptr},
}};

// Help ids that the document takes for a command id.
constexpr LONG kFirstHelpId = 100;
// Both ends are included: 100 and 199 are sent to the document, while 99 and 200 are merely kept
// in settings_.
constexpr LONG kLastHelpId = 199;

}  // namespace

LONG_PTR ServerModuleHandle() { return reinterpret_cast<LONG_PTR>(&ServerResources()); }

CCmdBase::CCmdBase() = default;
CCmdBase::~CCmdBase() = default;

// ---------------------------------------------------------------------------
// Set-up

HRESULT CCmdBase::SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) {
  // Set before anything else, since ReadSettings already sends this id to the document with the
  // help id, and the menu item and button are claimed under it.
  baseId_ = baseId;
  store_ = nullptr;
  if (store) {
    // The reference taken by QueryInterface ends with this block, so the command holds no claim on
    // the store's lifetime.
    ComPtr<ICmdStore> asked;
    store->QueryInterface(ICmdStore::iid, asked.PutVoid());
    store_ = asked.Get();  // kvocore outlives the commands it holds
  }
  // Dropped first so that a repeated set-up without a document does not go on using the old one. A
  // null document is accepted: menu items are then skipped and CallDocument answers E_POINTER.
  document_.Reset();
  menus_.Reset();
  if (document) {
    document->QueryInterface(IDomaroDoc::iid, document_.PutVoid());
    document->QueryInterface(IMenuHost::iid, menus_.PutVoid());
  }
  if (!store_) return E_NOINTERFACE;

  // A list that ends inside the command's lines leaves it half set up:
  // nothing is claimed, so kvocore can leave it out.
  if (const HRESULT hr = ReadSettings(); FAILED(hr)) return hr;

  // Registration is the last step that can fail the set-up. The results of the hot key, menu item
  // and button are not looked at, so a command lacking one of them still counts as set up. Virtual
  // key 0 and bitmap 0 mean that there is none.
  if (const HRESULT hr = Register(); FAILED(hr)) return hr;
  if (settings_.virtualKey != 0) store_->RegisterAccKey(GetUnknown(), settings_.virtualKey, settings_.modifier);
  if (settings_.infoFlags & cmdflags::Menu) InsertMenuItem();
  if (settings_.toolbarBitmap != 0) AddToolbarButton();
  return S_OK;
}

HRESULT CCmdBase::ReadSettings() {
  // Starts from the defaults, so nothing of an earlier set-up is left if reading stops halfway.
  settings_ = CmdSettings();
  // The loads carry no line number: each takes the next line of the command, so the order of this
  // loop is the file format. Skipping or adding one load would shift every setting after it, and
  // the rule sets that follow.
  for (std::size_t i = 0; i < kBaseSettings.size(); ++i) {
    const HRESULT hr = kTargets[i].text ? LoadSettingText(settings_.*kTargets[i].text)
                                        : LoadSettingNumber(settings_.*kTargets[i].number);
    if (FAILED(hr)) return hr;
    // The test sits inside the loop, so the document learns the help id as soon as its line is
    // read, even if a later line fails.
    if (kTargets[i].number == &CmdSettings::helpId && settings_.helpId >= kFirstHelpId &&
        settings_.helpId <= kLastHelpId) {
      CallDocument(kvo::doc::SetHelpId, {Variant(static_cast<std::int32_t>(baseId_)),
                                         Variant(static_cast<std::int32_t>(settings_.helpId))});
    }
  }
  HRESULT failure = S_OK;
  // ReadRuleSets pulls lines through this callback until it has its sets. The callback can only
  // answer "no line", so the reason is carried out in failure.
  auto sets = ReadRuleSets([this, &failure]() -> std::optional<std::string> {
    std::string line;
    failure = LoadSettingText(line);
    if (FAILED(failure)) return std::nullopt;
    return line;
  });
  // Without sets, either a load failed and its own code is returned, or the lines were read but
  // did not form rule sets, which gives E_INVALIDARG.
  if (!sets) return FAILED(failure) ? failure : E_INVALIDARG;
  ruleSets_ = std::move(*sets);
  return S_OK;
}

HRESULT CCmdBase::Register() { return store_ ? store_->Register(GetUnknown(), 1, settings_.infoFlags) : E_POINTER; }

void CCmdBase::InsertMenuItem() {
  if (!menus_) return;
  CMenuBuilder builder(menus_.Get());
  builder.SetMenu(builder.TopPopup(settings_.menuPosition));
  if (!builder.GetMenu()) return;
  // By the menu convention, what follows the tab is shown as the shortcut in a column of its own.
  const std::string text = settings_.menuItemText + "\t" + settings_.keyText;
  // MenuTop wins if both placing flags are set; the popup path is used only when neither is.
  if (settings_.infoFlags & cmdflags::MenuTop) {
    builder.InsertAtTop(baseId_, text);
  } else if (settings_.infoFlags & cmdflags::MenuEnd) {
    builder.Append(baseId_, text);
  } else {
    builder.InsertByPath(baseId_, text, settings_.popupPath);
  }
}

void CCmdBase::AddToolbarButton() {
  Variant module;
  // The handle is an address, so it travels as a 64-bit integer; the 32-bit form used for the
  // other arguments could cut it off.
  module.vt = VT_I8;
  module.llVal = ServerModuleHandle();
  CallDocument(kvo::doc::AddButton,
               {Variant(static_cast<std::int32_t>(baseId_)), Variant(std::int32_t{0}), Variant(std::int32_t{0}),
                Variant(static_cast<std::int32_t>(settings_.toolbarBitmap)), std::move(module)});
}

// ---------------------------------------------------------------------------
// Interface slots

HRESULT CCmdBase::Execute(LONG commandId, LONG* result) {
  // The result is zeroed before the element test, so a caller that gets E_FAIL still reads 0. A
  // command that needs both elements but has only the primary one stops here and never reaches
  // ExecuteCmd.
  if (!result) return E_POINTER;
  *result = 0;
  const unsigned needed = ElementsNeeded();
  // Rules may enable a command on no element (no rule set applies); the
  // execution must not then run on nothing.
  if (((needed & NeedsPrimary) && !primary_) || ((needed & NeedsSecondary) && !secondary_)) return E_FAIL;
  return ExecuteCmd(commandId, result);
}

HRESULT CCmdBase::SetupMenu(LONG_PTR menu) {
  // A command that does not belong in the context menu answers success, so having nothing to
  // insert is not taken for an error.
  if (!(settings_.infoFlags & cmdflags::Context)) return S_OK;
  if (!menus_ || !menu) return E_FAIL;
  return menus_->InsertMenuItem(menu, -1, baseId_, Bstr::FromAnsi(settings_.contextMenuText).Get());
}

// The base keeps nothing to take back, so a class that can be undone has to override both slots.
HRESULT CCmdBase::Undo() { return E_FAIL; }
HRESULT CCmdBase::Redo() { return E_FAIL; }
HRESULT CCmdBase::Notify(LONG) { return S_OK; }

HRESULT CCmdBase::GetToolTipText(BSTR* text) {
  // The string is newly allocated, and by COM's rule for out parameters the caller frees it.
  if (!text) return E_POINTER;
  *text = kvo::com::AllocBstrFromAnsi(settings_.toolTipText);
  return S_OK;
}

// ---------------------------------------------------------------------------
// For command classes

IVisitAll* CCmdBase::GetVisitAll() {
  // Created on first use and then kept. If creation fails the pointer stays null and the next call
  // tries again. The caller gets a borrowed pointer and must not release it.
  if (!visitAll_) CreateServerObject(CLSID_VisitAll, IVisitAll::iid, visitAll_.PutVoid());
  return visitAll_.Get();
}

// Runs on the same visitor that GetVisitAll hands out. A false answer covers both "nothing found"
// and "could not look", so it does not prove that no element exists.
bool CCmdBase::FindsAny(IBasic* start, LONG route, std::string_view filter) {
  IVisitAll* visit = GetVisitAll();
  if (!start || !visit) return false;
  if (FAILED(visit->start(start, route, Bstr::FromAnsi(filter).Get()))) return false;
  LONG count = 0;
  return SUCCEEDED(visit->GetCount(&count)) && count > 0;
}

void CCmdBase::ShowStatusText() { SetStatusText(ExpandMenuText(settings_.executionText, baseId_)); }

HRESULT CCmdBase::StoreUndoText() {
  if (!store_) return E_POINTER;
  return store_->StoreUndoText(Bstr::FromAnsi(ExpandMenuText(settings_.undoText, baseId_)).Get());
}

HRESULT CCmdBase::StoreRedoText() {
  if (!store_) return E_POINTER;
  return store_->StoreRedoText(Bstr::FromAnsi(ExpandMenuText(settings_.redoText, baseId_)).Get());
}

HRESULT CCmdBase::StoreTextOf(LONG store) {
  // Any value other than Undo is treated as the redo store.
  return store == kvo::cmdstore::Undo ? StoreUndoText() : StoreRedoText();
}

HRESULT CCmdBase::LoadSettingText(std::string& text) { return LoadString(kvo::cmdstore::Settings, text); }

HRESULT CCmdBase::LoadSettingNumber(LONG& value) { return LoadLong(kvo::cmdstore::Settings, value); }

HRESULT CCmdBase::StorePtr(LONG store, IUnknown* object) {
  return store_ ? store_->StorePtr(store, object) : E_POINTER;
}

HRESULT CCmdBase::StoreLong(LONG store, LONG value) { return store_ ? store_->StoreLong(store, value) : E_POINTER; }

HRESULT CCmdBase::StoreString(LONG store, std::string_view text) {
  return store_ ? store_->StoreString(store, Bstr::FromAnsi(text).Get()) : E_POINTER;
}

HRESULT CCmdBase::LoadPtr(LONG store, ComPtr<IUnknown>& object) {
  // Emptied first, so no caller sees an old object after a failure.
  object.Reset();
  if (!store_) return E_POINTER;
  IUnknown* loaded = nullptr;
  const HRESULT hr = store_->LoadPtr(store, &loaded);
  // Adopt takes over the reference the store handed out; a constructor that adds its own would
  // leave the object with one too many.
  object = ComPtr<IUnknown>::Adopt(loaded);  // the record's reference passes to us
  return hr;
}

HRESULT CCmdBase::LoadLong(LONG store, LONG& value) { return store_ ? store_->LoadLong(store, &value) : E_POINTER; }

HRESULT CCmdBase::LoadString(LONG store, std::string& text) {
  if (!store_) return E_POINTER;
  Bstr loaded;
  const HRESULT hr = store_->LoadString(store, loaded.Out());
  // On failure the caller's text keeps its old value, unlike the object in LoadPtr.
  if (SUCCEEDED(hr)) text = loaded.Ansi();
  return hr;
}

HRESULT CCmdBase::RegisterCLSID(REFCLSID clsid) {
  return store_ ? store_->RegisterCLSID(GetUnknown(), clsid) : E_POINTER;
}

HRESULT CCmdBase::GetCmd(REFCLSID clsid, ComPtr<IUnknown>& command) {
  command.Reset();
  return store_ ? store_->GetCmd(clsid, command.ReleaseAndGetAddressOf()) : E_POINTER;
}

HRESULT CCmdBase::CallDocument(DISPID id, std::vector<Variant> args, VARIANT* result) {
  // Callers that ignore the result, such as SetStatusText and RefreshViews, thus do nothing when
  // there is no document.
  if (!document_) return E_POINTER;
  return kvo::com::CallMethod(document_.Get(), id, std::move(args), result);
}

LONG CCmdBase::GetMode() {
  Variant mode;
  // A failed call, or an answer that is no number, gives 0, which callers cannot tell from a
  // document in mode 0.
  if (FAILED(CallDocument(kvo::doc::GetMode, {}, &mode))) return 0;
  return mode.ToI4().value_or(0);
}

ComPtr<IBasic> CCmdBase::GetRootObject() {
  Variant root;
  ComPtr<IBasic> basic;
  // IDispatch derives from IUnknown and both share the variant's pointer slot, so punkVal may be
  // read for either type. The variant drops its reference on return; QueryInterface takes a
  // separate one for the caller.
  if (SUCCEEDED(CallDocument(kvo::doc::GetRootObject, {}, &root)) &&
      (root.vt == VT_UNKNOWN || root.vt == VT_DISPATCH) && root.punkVal) {
    root.punkVal->QueryInterface(IBasic::iid, basic.PutVoid());
  }
  return basic;
}

std::string CCmdBase::GetDataDir() {
  Variant folder;
  if (FAILED(CallDocument(kvo::doc::GetDataDir, {}, &folder)) || folder.vt != VT_BSTR) return {};
  return kvo::com::BstrToAnsi(folder.bstrVal);
}

ComPtr<IUnknown> CCmdBase::GetDocumentObject(std::string_view name) {
  Variant object;
  if (FAILED(CallDocument(kvo::doc::GetObject, {Variant::Ansi(name)}, &object)) ||
      (object.vt != VT_UNKNOWN && object.vt != VT_DISPATCH) || !object.punkVal) {
    return {};
  }
  // Adds a reference of its own, because the variant releases the one it holds when this method
  // ends.
  return ComPtr<IUnknown>(object.punkVal);
}

void CCmdBase::SetStatusText(std::string_view text) {
  CallDocument(kvo::doc::SetStatusText, {Variant::Ansi(text)});
}

void CCmdBase::SetMessageMap(std::string_view text, LONG commandId) {
  CallDocument(kvo::doc::SetMessageMap, {Variant::Ansi(text), Variant(static_cast<std::int32_t>(commandId))});
}

void CCmdBase::RefreshViews(LONG hint) {
  CallDocument(kvo::doc::RefreshViews, {Variant(static_cast<std::int32_t>(hint))});
}

bool CCmdBase::SelectItem(IBasic* element, bool focus) {
  Variant done;
  // The cast selects the object form of Variant; a bare interface pointer could match another
  // constructor.
  CallDocument(kvo::doc::SelectItem, {Variant(static_cast<IUnknown*>(element)), Variant(focus)}, &done);
  // If the call fails, done stays empty and the answer is false. A true VARIANT_BOOL is -1, so the
  // test is against 0 and not for 1.
  return done.vt == VT_BOOL && done.boolVal != 0;
}

}  // namespace kvo::server
