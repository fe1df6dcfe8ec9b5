// The property-editing protocol: the edit's frame, the undo record and the
// exchange of properties strings through the command store.

#include "kvo/server/Properties.h"

#include "kvo/server/Message.h"

#include "kvo/server/Guarded.h"
#include "kvo/com/Dispatch.h"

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

LONG DocumentMode(IDomaroDoc* document) {
  if (!document) return 0;
  kvo::com::Variant result;
  if (FAILED(kvo::com::CallMethod(document, kvo::doc::GetMode, {}, &result))) return 0;
  return result.ToI4().value_or(0);
}

HRESULT PropertyEditing::RunDialog(int templateId, CBasic& element, IUnknown* pCmd, IBasic* snapshotOf) {
  const std::string before = PropertiesOf(snapshotOf);
  if (ShowPropertyDialog(templateId, element.Self(), element.Document()) != IdOk) return E_FAIL;
  WriteUndoRecord(element, pCmd, before);
  return S_OK;
}

HRESULT PropertyEditing::EditInEditingMode(CBasic& element, IUnknown* pCmd, int templateId) {
  if (!IsEditing(element.Document())) return E_FAIL;
  return RunDialog(templateId, element, pCmd, element.Self());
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
