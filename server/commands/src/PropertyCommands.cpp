// The property commands: an element's own property dialog, whose undo data
// the element writes and restores itself; the project information, kept in
// the sub-notes of the project's root element; and the user's data tables
// that feed the note combo boxes.

#include "CommandDialogs.h"
#include "EditCommands.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
namespace store = kvo::cmdstore;

namespace {

// The record: the command, the element, then what the element wrote.
class CCmdProperties final : public CCmdBase {
 public:
  HRESULT Undo() override { return Replay(store::Undo, store::Redo); }
  HRESULT Redo() override { return Replay(store::Redo, store::Undo); }

 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary; }
  HRESULT ExecuteCmd(LONG, LONG*) override {
    const auto properties = kvo::com::QueryAs<IProperties>(Primary());
    if (!properties) return S_OK;
    // The element writes the command, itself and its data when confirmed.
    if (SUCCEEDED(properties->Edit(Store(), Document(), GetUnknown(), 0))) {
      ShowStatusText();
      StoreUndoText();
    }
    return S_OK;
  }

 private:
  HRESULT Replay(LONG from, LONG to) {
    ComPtr<IUnknown> loaded;
    if (const HRESULT hr = LoadPtr(from, loaded); FAILED(hr)) return hr;
    const ComPtr<IBasic> element = AsBasicElement(loaded);
    if (!element) return E_FAIL;
    SetPrimary(element.Get());
    StorePtr(to, GetUnknown());
    StorePtr(to, element.Get());
    const auto properties = kvo::com::QueryAs<IProperties>(element.Get());
    const HRESULT hr = !properties ? E_FAIL : from == store::Undo ? properties->Undo() : properties->Redo();
    StoreTextOf(to);
    return hr;
  }
};

std::string PropertiesOf(IBasic* element) {
  Bstr text;
  if (element) element->get_Properties(text.Out());
  return text.Ansi();
}

// The record: the command and the root element's properties text from
// before the change, which holds every field of the dialog.
class CCmdProjectProp final : public CCmdBase {
 public:
  HRESULT Undo() override { return Replay(store::Undo, store::Redo); }
  HRESULT Redo() override { return Replay(store::Redo, store::Undo); }

 protected:
  HRESULT ExecuteCmd(LONG, LONG*) override {
    const auto root = GetRootObject();
    if (!root) return E_FAIL;
    const std::string before = PropertiesOf(root.Get());
    CProjectInfoDlg dialog(root.Get(), GetDataDir());
    if (dialog.DoModal() == kvo::ui::IDOK) {
      StoreUndoText();
      StorePtr(store::Undo, GetUnknown());
      StoreString(store::Undo, before);
      ShowStatusText();
    }
    return S_OK;
  }

 private:
  HRESULT Replay(LONG from, LONG to) {
    const auto root = GetRootObject();
    std::string saved;
    if (const HRESULT hr = LoadString(from, saved); FAILED(hr)) return hr;
    if (!root) return E_FAIL;
    const std::string current = PropertiesOf(root.Get());
    const HRESULT hr = root->put_Properties(Bstr::FromAnsi(saved).Get());
    StorePtr(to, GetUnknown());
    StoreString(to, current);
    StoreTextOf(to);
    return hr;
  }
};

class CCmdDataEdit final : public CCmdBase {
 protected:
  HRESULT ExecuteCmd(LONG, LONG*) override {
    CDataTablesDlg dialog(GetDataDir());
    if (dialog.DoModal() == kvo::ui::IDOK) ShowStatusText();
    return S_OK;
  }
};

const ClassCreator kCreators[] = {
    {CLSID_CmdProperties, &kvo::com::CreateObject<CCmdProperties>},
    {CLSID_CmdProjectProp, &kvo::com::CreateObject<CCmdProjectProp>},
    {CLSID_CmdDataEdit, &kvo::com::CreateObject<CCmdDataEdit>},
};
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators);

}  // namespace

}  // namespace kvo::server
