// Resource links, double links, proxy links and resource proxies.

#include "kvo/server/Links.h"

#include "kvo/server/Guarded.h"
#include "kvo/server/Strings.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::QueryAs;
using namespace detail;

namespace {

// "id", "name", "flags", "icon", "note", "helpid", "link1", "link2".
void DeclareLink(TagRow& row) {
  xmlattr::Common(row.descriptor);
  xmlattr::Link1(row.descriptor);
  xmlattr::Link2(row.descriptor);
}

// The record's Link and Link2 after HelpID, stored without registration.
HRESULT SaveLinks(IArchive* archive, IBasic* link, IBasic* link2) {
  // LoadLinks reads the references in this same order, so the two functions have to change
  // together.
  const HRESULT hr = archive->WriteRef(link);
  return SUCCEEDED(hr) ? archive->WriteRef(link2) : hr;
}

// Both references are read before either is stored, so a failed read leaves the element's links as
// they were. The callable gets 1 or 2 to tell which link it is storing.
template <class Store>
HRESULT LoadLinks(IArchive* archive, Store store) {
  IBasic* link = nullptr;
  IBasic* link2 = nullptr;
  if (FAILED(archive->ReadRef(&link)) || FAILED(archive->ReadRef(&link2))) return E_FAIL;
  store(1, link);
  store(2, link2);
  return S_OK;
}

// Both masks must be present in the update word; one without the other lets the update pass
// without a checkpoint.
constexpr bool Checkpointed(LONG word) {
  return (word & elem::UpdateCheckpoints) != 0 && (word & elem::UpdateChildren) != 0;
}

// Raises the icon offset while an update passes through.
struct Passing {
  explicit Passing(CBasic& e) : element(e) { element.SetIconOffset(element.IconOffset() + 1); }
  // Lowering the offset in the destructor restores it even when the update throws. Nested passes
  // add up and unwind: 0, 1, 2, 1, 0.
  ~Passing() { element.SetIconOffset(element.IconOffset() - 1); }
  CBasic& element;
};

}  // namespace

// --- the links' shared part ------------------------------------------------------------

CLinkBase::CLinkBase() = default;

HRESULT CLinkBase::SaveFields(IArchive* archive) {
  // The references precede the base class fields in the record, and LoadFields relies on that
  // order.
  const HRESULT hr = SaveLinks(archive, LinkPtr(), Link2Ptr());
  return SUCCEEDED(hr) ? CRes::SaveFields(archive) : hr;
}

HRESULT CLinkBase::LoadFields(IArchive* archive, LONG version) {
  // The references must be taken off the archive before CRes reads its fields; if that fails, the
  // base fields are not read at all.
  if (FAILED(LoadLinks(archive, [&](int which, IBasic* e) { StoreLink(which, e); }))) return E_FAIL;
  return CRes::LoadFields(archive, version);
}

HRESULT CLinkBase::GetFormattedText(LONG, BSTR* pText) {
  return Guarded([&] { return CopyOut(Text(), pText); });
}

HRESULT CLinkBase::GetTipText(LONG tipFlags, BSTR* pVal) {
  return Guarded([&] {
    // A link shows the tip of the element that owns its Link2. Without such an element the call
    // succeeds and leaves pVal untouched.
    auto other = ParentOf(Link2Ptr());
    return other ? other->GetTipText(tipFlags, pVal) : S_OK;
  });
}

HRESULT CLinkBase::GetTreeInfo(LONG mode, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                               IBasic** pChild, IBasic** pSibling) {
  return Guarded([&] {
    if (pFlags) *pFlags = static_cast<LONG>(Flags());
    if (RefreshesOverlay()) RefreshOverlay();
    std::string text = ExpandPlaceholders(LoadResString(TreeTextId()), mode);
    IBasic* start = TreeStart();
    // Classes whose TreeStart is null get the resource text alone. Otherwise each ancestor the
    // rule selects adds a separator and its own formatted text.
    IVisitAll* walker = start ? GetWalker() : nullptr;
    const Bstr rule(u"{(T='40'50')}");
    if (walker && SUCCEEDED(walker->start(start, route::Ancestors, rule.Get()))) {
      // The count starts at 0, so a failed GetCount simply adds nothing to the text.
      LONG count = 0;
      walker->GetCount(&count);
      for (LONG i = 0; i < count; ++i) {
        ComPtr<IBasic> e;
        // An item that cannot be fetched is left out, and the rest of the path is still built.
        if (FAILED(walker->GetItem(i, e.ReleaseAndGetAddressOf())) || !e) continue;
        text += LoadResString(str::TreeTextSeparator);
        text += FormattedTextOf(e.Get(), mode);
      }
    }
    if (pTreeText) {
      // If copying the text fails, the outputs below are not written; the flags were already set
      // above.
      const HRESULT hr = CopyOut(text, pTreeText);
      if (FAILED(hr)) return hr;
    }
    if (pType) *pType = Type();
    // With bit 0x8 in mode, the offset raised by Passing shows in the tree while an update runs
    // through the link.
    if (pIcon) *pIcon = Icon() + ((mode & 0x8) ? IconOffset() : 0);
    if (pChild) *pChild = FirstChild();
    if (pSibling) *pSibling = NextSibling();
    if (pOverlay) *pOverlay = static_cast<LONG>(Overlay());
    return S_OK;
  });
}

HRESULT CLinkBase::NotifyDelete(LONG first) {
  CBasic::NotifyDelete(first);
  return Guarded([&] {
    // The partner's own attempt to delete this one fails: it is marked
    // deleted already, so the pair goes once.
    ComPtr<IBasic> partner(Partner());
    // The partner is kept only if this call deleted it, so NotifyUnDelete does not bring back one
    // that was already gone. Holding the reference keeps the object alive until then.
    if (partner && SUCCEEDED(partner->Delete())) deletedPartner_ = std::move(partner);
    return S_OK;
  });
}

HRESULT CLinkBase::NotifyUnDelete(LONG first) {
  CBasic::NotifyUnDelete(first);
  return Guarded([&] {
    // Moving the pointer out first empties the member, so an undelete that comes back to this link
    // finds no partner and ends.
    if (auto partner = std::move(deletedPartner_)) partner->UnDelete();
    return S_OK;
  });
}

void CLinkBase::Forward(IBasic* to, IBasic* source, VARIANT* value, LONG* updateinfo, LONG* counter) {
  // A target that does not offer IRes is passed over without an error.
  if (auto res = QueryAs<IRes>(to)) res->Update(source, value, updateinfo, counter);
}

void CLinkBase::CheckedForward(IBasic* to, IBasic* source, VARIANT* value, LONG* updateinfo, LONG* counter) {
  if (Checkpointed(*updateinfo)) {
    // The simulator sees the update before the target does and may alter the update word. Without
    // a simulator the update goes on as if it had been let through.
    if (ISimulator* sim = Simulator()) sim->CheckPoint(Self(), value, value, updateinfo, counter);
    // A word cleared to 0 cancels the update: it is neither logged nor forwarded.
    if (*updateinfo == 0) return;
    LogChange();
  }
  // Created after the checkpoint, so a cancelled update does not touch the icon offset.
  Passing passing(*this);
  Forward(to, source, value, updateinfo, counter);
}

// --- the guarded links ----------------------------------------------------------------------

HRESULT CGuardedLink::Update(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) {
  if (!updateinfo || !counter) return E_POINTER;
  if (guard_.exchange(true)) return S_OK;  // the update came back through this link
  // Declared after the early return on purpose: a call turned away above must not clear the flag
  // that the outer call still holds. The destructor clears it on every way out, exceptions
  // included.
  struct Release {
    std::atomic<bool>& guard;
    ~Release() { guard = false; }
  } release{guard_};
  return Guarded([&] {
    // When CountStep says no, the update ends here, still with S_OK.
    if (CountStep(updateinfo, counter)) Pass(pSource, value, updateinfo, counter);
    return S_OK;
  });
}

ElementTagTable& CLinkToRes::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_LinkToRes), &DeclareLink);
  return table;
}
CLinkToRes::CLinkToRes() { SetTagTable(Tags()); }
UINT CLinkToRes::TreeTextId() const { return str::LinkTreeText; }

void CLinkToRes::Pass(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) {
  // This link carries updates towards its parent only, so one that comes from the parent is
  // dropped. The link names itself as the source for what it passes on.
  if (IsSameObject(pSource, ParentPtr())) return;
  CheckedForward(ParentPtr(), Self(), value, updateinfo, counter);
}

ElementTagTable& CLinkFromRes::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_LinkFromRes), &DeclareLink);
  return table;
}
CLinkFromRes::CLinkFromRes() { SetTagTable(Tags()); }
UINT CLinkFromRes::TreeTextId() const { return str::LinkFromTreeText; }

void CLinkFromRes::Pass(IBasic*, VARIANT* value, LONG* updateinfo, LONG* counter) {
  // The opposite direction to CLinkToRes: whatever the source, the update goes to Link2, with this
  // link named as the source.
  CheckedForward(Link2Ptr(), Self(), value, updateinfo, counter);
}

ElementTagTable& CDoubleLink::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_DoubleLink), &DeclareLink);
  return table;
}
CDoubleLink::CDoubleLink() { SetTagTable(Tags()); }
UINT CDoubleLink::TreeTextId() const { return str::LinkTreeText; }

void CDoubleLink::Pass(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) {
  // The source decides the direction. Take link L1 under A whose Link2 is double link L2 under B:
  // an update from A goes from L1 to L2 unchecked, and L2, whose parent is not A, passes it on to
  // B with the checkpoint. The transfer is thus checked once, at the receiving end. The original
  // source must be kept, because L2's choice depends on it.
  if (IsSameObject(pSource, ParentPtr())) {
    Forward(Link2Ptr(), pSource, value, updateinfo, counter);
  } else {
    CheckedForward(ParentPtr(), pSource, value, updateinfo, counter);
  }
}

// --- the proxy links --------------------------------------------------------------------------

ElementTagTable& CLinkToProxy::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_LinkToProxy), &DeclareLink);
  return table;
}
CLinkToProxy::CLinkToProxy() { SetTagTable(Tags()); }

HRESULT CLinkToProxy::Update(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) {
  if (!updateinfo || !counter) return E_POINTER;
  return Guarded([&] {
    // There is no re-entry flag here as in CGuardedLink; CountStep is the test made before the
    // update moves on.
    if (CountStep(updateinfo, counter)) CheckedForward(Link2Ptr(), pSource, value, updateinfo, counter);
    return S_OK;
  });
}

HRESULT CLinkToProxy::GetFormattedText(LONG flags, BSTR* pText) {
  return Guarded([&] {
    // The text comes from the parent of the linked element. Without one, an empty string is
    // written so that the caller still gets a result.
    auto controlled = ParentOf(LinkPtr());
    return controlled ? controlled->GetFormattedText(flags, pText) : CopyOut("", pText);
  });
}

HRESULT CLinkToProxy::GetTipText(LONG tipFlags, BSTR* pVal) {
  IBasic* body = FirstChild();
  return body ? body->GetTipText(tipFlags, pVal) : S_OK;
}

UINT CLinkToProxy::TreeTextId() const {
  // The main type selects the text, and TreeStart branches on the same numbers, so a new type has
  // to be considered in both.
  switch (MainType()) {
    case 1:
      return str::FunctionLinkTreeText;
    case 2:
      return str::LinkFromProxyTreeText;
    case 3:
      return str::ProxyInTreeText;
    case 4:
      return str::ProxyOutTreeText;
    case 5:
      return str::LinkFromTreeText;
    case 6:
      return str::LinkTreeText;
    default:
      return 0;  // no text
  }
}

// Types 1 and 2 build their path from Link, 5 and 6 from Link2. Types 3 and 4 have a text but no
// start, so GetTreeInfo adds no path to it.
IBasic* CLinkToProxy::TreeStart() const {
  switch (MainType()) {
    case 1:
    case 2:
      return LinkPtr();
    case 5:
    case 6:
      return Link2Ptr();
    default:
      return nullptr;
  }
}

ElementTagTable& CLinkFromProxy::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_LinkFromProxy), &DeclareLink);
  return table;
}
CLinkFromProxy::CLinkFromProxy() { SetTagTable(Tags()); }
UINT CLinkFromProxy::TreeTextId() const { return str::LinkFromProxyTreeText; }

HRESULT CLinkFromProxy::Update(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) {
  if (!updateinfo || !counter) return E_POINTER;
  return Guarded([&] {
    if (!CountStep(updateinfo, counter)) return S_OK;
    // Chooses the direction as CDoubleLink does, but without the guard flag: from the parent to
    // Link2 unchecked, from elsewhere to the parent with a checkpoint.
    if (IsSameObject(pSource, ParentPtr())) {
      Forward(Link2Ptr(), pSource, value, updateinfo, counter);
    } else {
      CheckedForward(ParentPtr(), pSource, value, updateinfo, counter);
    }
    return S_OK;
  });
}

HRESULT CLinkFromProxy::GetFormattedText(LONG flags, BSTR* pText) {
  IBasic* controlled = ParentPtr();
  return controlled ? controlled->GetFormattedText(flags, pText) : Guarded([&] { return CopyOut("", pText); });
}

HRESULT CLinkFromProxy::GetTipText(LONG tipFlags, BSTR* pVal) {
  return Guarded([&] {
    // The tip belongs to the child of the linked element; without one, pVal stays unwritten and
    // the call still succeeds.
    auto body = ChildOf(LinkPtr());
    return body ? body->GetTipText(tipFlags, pVal) : S_OK;
  });
}

// --- the resource proxies -----------------------------------------------------------------------

CResProxy::CResProxy() = default;

// Looked up afresh on each call, so a changed link takes effect at once. The result is null while
// Link2 or its parent is missing, and each caller has to handle that.
ComPtr<IBasic> CResProxy::Represented() const { return ParentOf(Link2Ptr()); }

HRESULT CResProxy::SaveFields(IArchive* archive) {
  const HRESULT hr = SaveLinks(archive, LinkPtr(), Link2Ptr());
  return SUCCEEDED(hr) ? CRes::SaveFields(archive) : hr;
}

HRESULT CResProxy::LoadFields(IArchive* archive, LONG version) {
  if (FAILED(LoadLinks(archive, [&](int which, IBasic* e) { StoreLink(which, e); }))) return E_FAIL;
  return CRes::LoadFields(archive, version);
}

HRESULT CResProxy::get_IniString(BSTR* text) {
  auto r = Represented();
  return r ? r->get_IniString(text) : CRes::get_IniString(text);
}

HRESULT CResProxy::GetFormattedText(LONG flags, BSTR* pText) {
  auto r = Represented();
  return r ? r->GetFormattedText(flags, pText) : CRes::GetFormattedText(flags, pText);
}

HRESULT CResProxy::GetTipText(LONG tipFlags, BSTR* pVal) {
  auto r = Represented();
  return r ? r->GetTipText(tipFlags, pVal) : CRes::GetTipText(tipFlags, pVal);
}

HRESULT CResProxy::GetTreeInfo(LONG mode, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                               IBasic** pChild, IBasic** pSibling) {
  auto r = Represented();
  if (!r) return CRes::GetTreeInfo(mode, pType, pFlags, pIcon, pOverlay, pTreeText, pChild, pSibling);
  // The represented element fills every output first, and the proxy then overwrites flags, type,
  // child, sibling and overlay with its own. Text and icon thus come from the represented element,
  // while the tree continues through the proxy. Reversing the order would lose the proxy's place
  // in the tree.
  r->GetTreeInfo(mode, pType, pFlags, pIcon, pOverlay, pTreeText, pChild, pSibling);
  if (pFlags) *pFlags = static_cast<LONG>(Flags());
  const ULONG overlay = RefreshOverlay();
  if (pType) *pType = Type();
  if (pChild) *pChild = FirstChild();
  if (pSibling) *pSibling = NextSibling();
  if (pOverlay) *pOverlay = static_cast<LONG>(overlay);
  return S_OK;
}

HRESULT CResProxy::GetRunValue(VARIANT* pValue) {
  auto r = QueryAs<IRes>(Represented().Get());
  // The proxy has no value of its own to offer, so unlike the text getters this does not fall back
  // on CRes.
  return r ? r->GetRunValue(pValue) : E_FAIL;
}

HRESULT CResProxy::SetRunValue(VARIANT* pValue) {
  auto r = QueryAs<IRes>(Represented().Get());
  return r ? r->SetRunValue(pValue) : E_FAIL;
}

HRESULT CResProxy::Evaluate(LONG* info, LONG methodId, IBasic* pParam, LONG* counter, LONG* pResult) {
  auto r = QueryAs<IRes>(Represented().Get());
  return r ? r->Evaluate(info, methodId, pParam, counter, pResult) : E_FAIL;
}

HRESULT CResProxy::Execute(LONG* info, LONG methodId, IBasic* pParam, LONG* counter) {
  auto r = QueryAs<IRes>(Represented().Get());
  return r ? r->Execute(info, methodId, pParam, counter) : E_FAIL;
}

HRESULT CResProxy::Update(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) {
  if (!updateinfo || !counter) return E_POINTER;
  return Guarded([&] {
    // Each pass through a proxy uses up one step, even when nothing is forwarded.
    --*counter;
    // A set request without a source goes to the represented element and ends here, so the proxy's
    // own events are not evaluated in this call even if the events bit is set too.
    if ((*updateinfo & elem::UpdateSetValue) && !pSource) {
      auto r = QueryAs<IRes>(Represented().Get());
      return r ? r->Update(nullptr, value, updateinfo, counter) : S_OK;
    }
    if (!(*updateinfo & elem::UpdateEvents)) return S_OK;
    for (IBasic* client : MethodClients()) {
      if (TypeOf(client) != elem::TypeEvent) continue;
      if (auto m = QueryAs<IMethod>(client)) {
        LONG unused = 0;
        // The result is ignored because events are evaluated here for their effect; they share the
        // caller's update word and counter.
        m->Evaluate(updateinfo, counter, &unused);
      }
      // An event can clear the update word, and the remaining clients are then skipped.
      if (*updateinfo == 0) break;
    }
    return S_OK;
  });
}

HRESULT CResProxy::Edit(IUnknown* pCmdStore, IUnknown* pDocument, IUnknown* pCmd, LONG flags) {
  auto p = QueryAs<IProperties>(Represented().Get());
  return p ? p->Edit(pCmdStore, pDocument, pCmd, flags) : E_FAIL;
}

HRESULT CResProxy::Undo() {
  auto p = QueryAs<IProperties>(Represented().Get());
  // With nothing represented there is nothing to undo, which counts as success, whereas Edit
  // reports E_FAIL. Redo follows the same rule.
  return p ? p->Undo() : S_OK;
}

HRESULT CResProxy::Redo() {
  auto p = QueryAs<IProperties>(Represented().Get());
  return p ? p->Redo() : S_OK;
}

HRESULT CResProxy::LoadXml(const OLECHAR* tag, IXmlAttributes* attributes) {
  // The type is saved and put back so that loading attributes cannot change it, even when the load
  // fails. ResolveLinks later takes the final type from the link.
  const LONG type = Type();
  const HRESULT hr = CRes::LoadXml(tag, attributes);
  SetType(type);
  return hr;
}

HRESULT CResProxy::ResolveLinks(IXmlIdMap* map) {
  const HRESULT hr = CRes::ResolveLinks(map);
  if (FAILED(hr)) return hr;
  return Guarded([&] {
    // Link is derived from Link2 when only the latter is known. This has to precede the next line,
    // which takes the proxy's type from Link; with neither link, the type stays as loaded.
    if (!LinkPtr() && Link2Ptr()) StoreLink(1, Represented().Get());
    if (IBasic* link = LinkPtr()) SetType(TypeOf(link));
    return S_OK;
  });
}

ElementTagTable& CResProxyIn::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_ResProxyIn), &DeclareLink);
  return table;
}
CResProxyIn::CResProxyIn() { SetTagTable(Tags()); }

// Differs from CResProxyIn only in the class id that selects its tag rows.
ElementTagTable& CResProxyOut::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_ResProxyOut), &DeclareLink);
  return table;
}
CResProxyOut::CResProxyOut() { SetTagTable(Tags()); }

}  // namespace kvo::server
