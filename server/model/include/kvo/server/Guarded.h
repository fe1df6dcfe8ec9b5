#pragma once
// Helpers shared by the element sources: no C++ exception leaves an
// interface method, and texts cross as BSTR.

#include <new>
#include <string>
#include <string_view>

#include "kvo/com/Bstr.h"
#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::server::detail {

// Runs the body of an interface method; an exception becomes its HRESULT.
template <class F>
HRESULT Guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// A new BSTR copy of a Windows-1252 text for an out-parameter.
inline HRESULT CopyOut(std::string_view text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = kvo::com::AllocBstrFromAnsi(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

inline std::string Ansi(BSTR text) { return kvo::com::BstrToAnsi(text); }

// Tree neighbours through the interface, each with a reference.
inline kvo::com::ComPtr<IBasic> ChildOf(IBasic* e) {
  kvo::com::ComPtr<IBasic> p;
  if (e) e->get_Child(p.ReleaseAndGetAddressOf());
  return p;
}
inline kvo::com::ComPtr<IBasic> SiblingOf(IBasic* e) {
  kvo::com::ComPtr<IBasic> p;
  if (e) e->get_Sibling(p.ReleaseAndGetAddressOf());
  return p;
}
inline kvo::com::ComPtr<IBasic> PrevOf(IBasic* e) {
  kvo::com::ComPtr<IBasic> p;
  if (e) e->get_PrevSibling(p.ReleaseAndGetAddressOf());
  return p;
}
inline kvo::com::ComPtr<IBasic> ParentOf(IBasic* e) {
  kvo::com::ComPtr<IBasic> p;
  if (e) e->get_Parent(p.ReleaseAndGetAddressOf());
  return p;
}
inline LONG TypeOf(IBasic* e) {
  LONG t = 0;
  if (e) e->get_type(&t);
  return t;
}
inline LONG MainTypeOf(IBasic* e) {
  LONG m = 0;
  if (e) e->get_MainType(&m);
  return m;
}
inline ULONG FlagsOf(IBasic* e) {
  LONG f = 0;
  if (e) e->get_flags(&f);
  return static_cast<ULONG>(f);
}
inline std::string FormattedTextOf(IBasic* e, LONG flags) {
  kvo::com::Bstr text;
  if (e && SUCCEEDED(e->GetFormattedText(flags, text.Out()))) return text.Ansi();
  return {};
}

// Replaces every occurrence of `what` in text.
inline void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
    text.replace(pos, what.size(), with);
}

}  // namespace kvo::server::detail
