// The logic element base: links that register with their resources.

#include "kvo/server/Method.h"

#include "kvo/server/Guarded.h"
#include "kvo/server/FieldString.h"

namespace kvo::server {

using kvo::com::ComPtr;
using kvo::com::QueryAs;
using namespace detail;

// The resource lists that hold this element forget it through the
// element base's dependents when it goes.
CMethod::~CMethod() = default;

HRESULT CMethod::Update(IBasic*, VARIANT*, LONG* updateinfo, LONG* counter) {
  if (!updateinfo || !counter) return E_POINTER;
  CountStep(updateinfo, counter);
  return S_OK;
}

void CMethod::Relink(int which, IBasic* target) {
  const LONG type = which == 1 ? linktype::Method : linktype::Parameter;
  IBasic* old = which == 1 ? LinkPtr() : Link2Ptr();
  // The element linked before no longer has this one as a client.
  if (old && old != target) {
    CBasic* oldBasic = AsBasic(old);
    if (CRes* res = oldBasic ? oldBasic->AsRes() : nullptr) {
      res->RemoveClient(Self(), type);
    } else if (auto r = QueryAs<IRes>(old)) {
      r->RemoveLink(Self());
    }
  }
  // A resource of this library is told directly: every link of an opened
  // project comes here.
  CBasic* targetBasic = AsBasic(target);
  StoreLink(which, target, targetBasic);
  if (!target) return;
  if (CRes* res = targetBasic ? targetBasic->AsRes() : nullptr) {
    res->AddClient(Self(), this, type);
  } else if (auto r = QueryAs<IRes>(target)) {
    r->AddLink(Self(), type);
  }
}

HRESULT CMethod::put_Link(IBasic* link) {
  return Guarded([&] {
    Relink(1, link);
    return S_OK;
  });
}

HRESULT CMethod::put_Link2(IBasic* link) {
  return Guarded([&] {
    Relink(2, link);
    return S_OK;
  });
}

HRESULT CMethod::NotifyDelete(LONG first) {
  if (auto r = QueryAs<IRes>(LinkPtr())) r->RemoveLink(Self());
  if (auto r = QueryAs<IRes>(Link2Ptr())) r->RemoveLink(Self());
  return CBasic::NotifyDelete(first);
}

HRESULT CMethod::NotifyUnDelete(LONG first) {
  HRESULT hr = CBasic::NotifyUnDelete(first);
  if (auto r = QueryAs<IRes>(LinkPtr())) r->AddLink(Self(), linktype::Method);
  if (auto r = QueryAs<IRes>(Link2Ptr())) r->AddLink(Self(), linktype::Parameter);
  return hr;
}

HRESULT CMethod::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] { return CopyOut(ExpandLogicTemplate(CFieldString(Note()).GetField(0)), pVal); });
}

std::string CMethod::ExpandLogicTemplate(std::string text) {
  std::string p, s;
  if (IBasic* link = LinkPtr()) p = FormattedTextOf(link, 0);
  if (IBasic* link2 = Link2Ptr()) {
    if (!FirstChild()) {
      s = FormattedTextOf(link2, 0);
    } else if (auto res = QueryAs<IRes>(link2)) {
      kvo::com::Bstr value;
      if (SUCCEEDED(res->GetValueStr(value.Out()))) s = value.Ansi();
    }
  }
  ReplaceAll(text, "%P", p);
  ReplaceAll(text, "%S", s);
  return text;
}

std::uint64_t CMethod::ShownStamp() {
  // Logic elements may name each other in a ring.
  thread_local int depth = 0;
  if (depth > 8) return FreshShownStamp();
  ++depth;
  std::uint64_t stamp = MixShownStamps(OwnTreeStamp(), ShownStampOf(LinkPtr()));
  stamp = MixShownStamps(stamp, ShownStampOf(Link2Ptr()));
  --depth;
  return stamp;
}

void CMethod::DecorateTreeInfo(LONG, std::string& text, LONG&, LONG& overlay) {
  text = FormattedTextOf(Self(), 0);
  ULONG bits = TreeOverlay() & ~0x300u;
  if (HasFlag(elem::FlagBreakpoint)) bits |= 0x100;
  if (HasFlag(elem::FlagLoggingOn)) bits |= 0x200;
  treeOverlay_.store(bits, std::memory_order_relaxed);
  overlay = static_cast<LONG>(bits);
}

}  // namespace kvo::server
