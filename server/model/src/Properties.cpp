// The property-editing protocol: the edit's frame, the undo record and the
// exchange of properties strings through the command store.

#include "kvo/server/Properties.h"

#include "Guarded.h"
#include "kvo/server/PropDlg.h"
#include "kvo/ui/Dialog.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using namespace detail;

namespace {
std::string PropertiesOf(IBasic* e) {
  Bstr p;
  if (e) e->get_Properties(p.Out());
  return p.Ansi();
}
}  // namespace

HRESULT PropertyEditing::Edit(CBasic& element, IUnknown* cmdStore, IUnknown* document,
                              const std::function<HRESULT()>& body) {
  return Guarded([&] {
    element.SetDocumentPtr(document);
    // The pointer stays valid as long as the caller's store lives; the
    // reference the query added is not kept.
    store_ = kvo::com::QueryAs<ICmdStore>(cmdStore).Get();
    return body();
  });
}

void PropertyEditing::WriteUndoRecord(CBasic& element, IUnknown* pCmd, const std::string& properties) {
  if (!store_) return;
  store_->StorePtr(kvo::cmdstore::Undo, pCmd);
  store_->StorePtr(kvo::cmdstore::Undo, element.GetUnknown());
  const Bstr text = Bstr::FromAnsi(properties);
  store_->StoreString(kvo::cmdstore::Undo, text.Get());
}

HRESULT PropertyEditing::RunDialog(kvo::ui::Dialog& dialog, CBasic& element, IUnknown* pCmd, IBasic* snapshotOf) {
  const std::string before = PropertiesOf(snapshotOf);
  if (dialog.DoModal() != kvo::ui::IDOK) return E_FAIL;
  WriteUndoRecord(element, pCmd, before);
  return S_OK;
}

HRESULT PropertyEditing::EditInEditingMode(CBasic& element, IUnknown* pCmd, int templateId) {
  if (!IsEditing(element.Document())) return E_FAIL;
  CPropDlg dialog(templateId);
  dialog.SetElement(element.Self());
  dialog.SetDocument(element.Document());
  return RunDialog(dialog, element, pCmd, element.Self());
}

HRESULT PropertyEditing::Exchange(IBasic* target, LONG from, LONG to) {
  return Guarded([&] {
    if (!store_ || !target) return S_OK;
    const Bstr now = Bstr::FromAnsi(PropertiesOf(target));
    store_->StoreString(to, now.Get());
    Bstr back;
    store_->LoadString(from, back.Out());
    // An empty string would wipe every field: a record without one leaves
    // the element as it is.
    if (!back.Empty()) target->put_Properties(back.Get());
    return S_OK;
  });
}

}  // namespace kvo::server
