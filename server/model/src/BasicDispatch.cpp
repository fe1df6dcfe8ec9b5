// IBasic is dual: the same methods by dispatch identifier. Out-parameters
// are written through by-reference arguments when the caller passes them,
// else the last one is the call's result.

#include <cstring>
#include <optional>

#include "kvo/server/Guarded.h"
#include "kvo/com/Dispatch.h"
#include "kvo/server/Basic.h"
#include "kvo/sys/Text.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::DispArgs;
using kvo::com::Variant;
namespace id = kvo::basic_dispid;

namespace {

using Getter = HRESULT (*)(CBasic* self, const DispArgs& a, VARIANT* result);
using Putter = HRESULT (*)(CBasic* self, const DispArgs& a);

// One row ties a member's name, its dispatch identifier and the functions that run it.
// GetIDsOfNames goes from name to id, Invoke from id to function. Invoke answers a property put on
// a row without a putter with DISP_E_MEMBERNOTFOUND.
struct DispEntry {
  DISPID id;
  const char* name;
  Getter call;  // method, or property get
  Putter put;   // property put, or null
};

// --- arguments ---

template <class I>
ComPtr<I> ArgIf(const DispArgs& a, UINT i) {
  // Two things can be absent here: the argument as an object, and the pointer inside it. Both give
  // an empty pointer, so a caller that passes nothing reaches the method as null, not as a
  // dispatch error.
  auto unknown = a.Unknown(i);
  if (!unknown || !*unknown) return {};
  return unknown->template As<I>();
}
ComPtr<IBasic> ArgBasic(const DispArgs& a, UINT i) { return ArgIf<IBasic>(a, i); }
// A missing or unconvertible argument counts as 0; the call is not rejected for it.
LONG ArgLong(const DispArgs& a, UINT i) { return a.Long(i).value_or(0); }
Bstr ArgText(const DispArgs& a, UINT i) {
  // The string is moved, not copied: Attach makes b its owner, and marking v as VT_EMPTY keeps the
  // Variant from freeing the same string again when it goes out of scope.
  Variant v;
  if (FAILED(a.Get(i, VT_BSTR, &v))) return {};
  Bstr b;
  b.Attach(v.bstrVal);
  v.vt = VT_EMPTY;
  return b;
}

// --- out values: by reference when passed, else as the result ---

void Out(const DispArgs& a, UINT i, VARIANT* result, Variant value) {
  // The value is held by copy and owns its string or reference. Each path below either hands that
  // ownership on and empties the Variant, or leaves it to be released on return, so callers need
  // no cleanup after Out.
  VARIANT* raw = a.Raw(i);
  if (raw && (raw->vt & VT_BYREF)) {
    // The mask strips the by-reference bit: VT_BYREF | VT_BSTR is 0x4008 and leaves 8, VT_BSTR.
    const VARTYPE base = raw->vt & VT_TYPEMASK;
    // A reference to a VARIANT takes a value of any type, so it needs no type match.
    if (base == VT_VARIANT) {
      value.Detach(raw->pvarVal);
      return;
    }
    // Typed references are written only on an exact match; nothing is converted. A LONG for a
    // VT_BYREF | VT_R8 argument is not stored there and goes on to the result below.
    if (value.vt == base) {
      switch (base) {
        case VT_I4:
          *raw->plVal = value.lVal;
          return;
        case VT_BSTR:
          // The caller's variable may already hold a string, which it owns. It is freed before
          // being overwritten, or it would leak; SysFreeString accepts null.
          SysFreeString(*raw->pbstrVal);
          *raw->pbstrVal = value.bstrVal;
          // The caller owns the string now; without this the Variant would free it on return.
          value.vt = VT_EMPTY;
          return;
        case VT_DISPATCH:
          // The same exchange as for strings: the old object's reference is given up and the new
          // one moves in without an AddRef.
          if (*raw->ppdispVal) (*raw->ppdispVal)->Release();
          *raw->ppdispVal = value.pdispVal;
          value.vt = VT_EMPTY;
          return;
        default:
          break;
      }
    }
  }
  // Reached when there is no matching by-reference argument. With a null result the value is
  // dropped and released with the Variant.
  if (result) value.Detach(result);
}
Variant LongV(LONG v) { return Variant(static_cast<std::int32_t>(v)); }
// Takes ownership of the string without copying it. The caller must not free it afterwards.
Variant TextV(BSTR owned) {
  Variant v;
  v.vt = VT_BSTR;
  v.bstrVal = owned;
  return v;
}
// Takes over the reference of p.
Variant BasicV(IBasic* p) {
  Variant v;
  v.vt = VT_DISPATCH;
  v.pdispVal = p;
  return v;
}

// --- entries ---

#define LONG_PROP(Name)                                                     \
  {id::Name, #Name,                                                         \
   [](CBasic* s, const DispArgs& a, VARIANT* r) {                           \
     LONG v = 0;                                                            \
     HRESULT hr = s->get_##Name(&v);                                        \
     if (SUCCEEDED(hr)) Out(a, 0, r, LongV(v));                             \
     return hr;                                                             \
   },                                                                       \
   [](CBasic* s, const DispArgs& a) { return s->put_##Name(ArgLong(a, 0)); }}
// The getter returns a fresh string that TextV takes over. On the put side the temporary made by
// ArgText lives until the end of the full expression, so the raw pointer stays valid for the whole
// put call.
#define TEXT_PROP(Name)                                                     \
  {id::Name, #Name,                                                         \
   [](CBasic* s, const DispArgs& a, VARIANT* r) {                           \
     BSTR v = nullptr;                                                      \
     HRESULT hr = s->get_##Name(&v);                                        \
     if (SUCCEEDED(hr)) Out(a, 0, r, TextV(v));                             \
     return hr;                                                             \
   },                                                                       \
   [](CBasic* s, const DispArgs& a) { return s->put_##Name(ArgText(a, 0).Get()); }}
// The reference the getter returns passes through BasicV to the caller. For a put, the temporary
// ComPtr holds the argument only during the call, and a missing or null argument arrives as null.
#define BASIC_PROP(Name)                                                    \
  {id::Name, #Name,                                                         \
   [](CBasic* s, const DispArgs& a, VARIANT* r) {                           \
     IBasic* v = nullptr;                                                   \
     HRESULT hr = s->get_##Name(&v);                                        \
     if (SUCCEEDED(hr)) Out(a, 0, r, BasicV(v));                            \
     return hr;                                                             \
   },                                                                       \
   [](CBasic* s, const DispArgs& a) { return s->put_##Name(ArgBasic(a, 0).Get()); }}
#define NO_ARGS(Name) \
  {id::Name, #Name, [](CBasic* s, const DispArgs&, VARIANT*) { return s->Name(); }, nullptr}
#define LONG_ARG(Name) \
  {id::Name, #Name, [](CBasic* s, const DispArgs& a, VARIANT*) { return s->Name(ArgLong(a, 0)); }, nullptr}
// Both arguments are optional at this level: an omitted one is passed as null and the method
// decides what that means.
#define TWO_BASICS(Name)                                                                      \
  {id::Name, #Name,                                                                           \
   [](CBasic* s, const DispArgs& a, VARIANT*) { return s->Name(ArgBasic(a, 0).Get(), ArgBasic(a, 1).Get()); }, \
   nullptr}
// The input is parameter 0 and the output parameter 1, so a script can either pass a variable as
// the second argument or read the call's result. On failure nothing is written.
#define LONG_TO_BASIC(Name)                                             \
  {id::Name, #Name,                                                     \
   [](CBasic* s, const DispArgs& a, VARIANT* r) {                       \
     IBasic* v = nullptr;                                               \
     HRESULT hr = s->Name(ArgLong(a, 0), &v);                           \
     if (SUCCEEDED(hr)) Out(a, 1, r, BasicV(v));                        \
     return hr;                                                         \
   },                                                                   \
   nullptr}
#define LONG_TO_TEXT(Name)                                              \
  {id::Name, #Name,                                                     \
   [](CBasic* s, const DispArgs& a, VARIANT* r) {                       \
     BSTR v = nullptr;                                                  \
     HRESULT hr = s->Name(ArgLong(a, 0), &v);                           \
     if (SUCCEEDED(hr)) Out(a, 1, r, TextV(v));                         \
     return hr;                                                         \
   },                                                                   \
   nullptr}
#define LONG_TO_LONG(Name)                                              \
  {id::Name, #Name,                                                     \
   [](CBasic* s, const DispArgs& a, VARIANT* r) {                       \
     LONG v = 0;                                                        \
     HRESULT hr = s->Name(ArgLong(a, 0), &v);                           \
     if (SUCCEEDED(hr)) Out(a, 1, r, LongV(v));                         \
     return hr;                                                         \
   },                                                                   \
   nullptr}
#define BASIC_TO_BASIC(Name)                                            \
  {id::Name, #Name,                                                     \
   [](CBasic* s, const DispArgs& a, VARIANT* r) {                       \
     IBasic* v = nullptr;                                               \
     HRESULT hr = s->Name(ArgBasic(a, 0).Get(), &v);                    \
     if (SUCCEEDED(hr)) Out(a, 1, r, BasicV(v));                        \
     return hr;                                                         \
   },                                                                   \
   nullptr}

// The macros use one spelling for the identifier, the public name and the C++ method. Rows where
// these differ, such as id::Type with "type" and get_type, or whose parameters fit no macro, are
// written out. Both lookups take the first match, and names compare without case, so identifiers
// must be unique and names must differ by more than case.
const DispEntry kEntries[] = {
    LONG_PROP(Icon),
    TEXT_PROP(Text),
    BASIC_PROP(Parent),
    BASIC_PROP(Child),
    BASIC_PROP(Sibling),
    BASIC_PROP(PrevSibling),
    TWO_BASICS(InsertChild),
    TWO_BASICS(InsertSibling),
    NO_ARGS(Delete),
    LONG_ARG(NotifyDelete),
    NO_ARGS(Remove),
    NO_ARGS(UnDelete),
    LONG_ARG(NotifyUnDelete),
    {id::Id, "id", [](CBasic* s, const DispArgs&, VARIANT*) { return s->id(); }, nullptr},
    {id::Type, "type", [](CBasic* s, const DispArgs& a, VARIANT* r) {
       LONG v = 0;
       HRESULT hr = s->get_type(&v);
       if (SUCCEEDED(hr)) Out(a, 0, r, LongV(v));
       return hr;
     },
     [](CBasic* s, const DispArgs& a) { return s->put_type(ArgLong(a, 0)); }},
    {id::Flags, "flags", [](CBasic* s, const DispArgs& a, VARIANT* r) {
       LONG v = 0;
       HRESULT hr = s->get_flags(&v);
       if (SUCCEEDED(hr)) Out(a, 0, r, LongV(v));
       return hr;
     },
     [](CBasic* s, const DispArgs& a) { return s->put_flags(ArgLong(a, 0)); }},
    LONG_PROP(MainType),
    TEXT_PROP(Note),
    TEXT_PROP(DefaultText),
    TEXT_PROP(IniString),
    TWO_BASICS(InsertSiblingAfter),
    BASIC_PROP(Link),
    TEXT_PROP(Value),
    LONG_PROP(HelpID),
    TEXT_PROP(COM_ID),
    LONG_PROP(LibID),
    LONG_TO_TEXT(GetTipText),
    {id::GetChildCount, "GetChildCount", [](CBasic* s, const DispArgs& a, VARIANT* r) {
       LONG v = 0;
       HRESULT hr = s->GetChildCount(&v);
       if (SUCCEEDED(hr)) Out(a, 0, r, LongV(v));
       return hr;
     },
     nullptr},
    {id::GetChildIndex, "GetChildIndex", [](CBasic* s, const DispArgs& a, VARIANT* r) {
       LONG v = 0;
       HRESULT hr = s->GetChildIndex(ArgBasic(a, 0).Get(), &v);
       if (SUCCEEDED(hr)) Out(a, 1, r, LongV(v));
       return hr;
     },
     nullptr},
    LONG_TO_BASIC(GetFirst),
    BASIC_PROP(Link2),
    LONG_TO_BASIC(GetNextSiblingType),
    {id::WarnBeforeDelete, "WarnBeforeDelete", [](CBasic* s, const DispArgs& a, VARIANT* r) {
       BSTR text = nullptr;
       LONG warn = 0;
       HRESULT hr = s->WarnBeforeDelete(&text, &warn);
       if (SUCCEEDED(hr)) {
         // Only the last parameter, the warning, may become the call's result. The text is
         // delivered solely through a by-reference argument; with a null result here it is
         // otherwise released.
         Out(a, 0, nullptr, TextV(text));
         Out(a, 1, r, LongV(warn));
       } else {
         // The method may have set the text before it failed, and no Variant owns it yet. Null is
         // accepted.
         SysFreeString(text);
       }
       return hr;
     },
     nullptr},
    {id::GetRefCount, "GetRefCount", [](CBasic* s, const DispArgs& a, VARIANT* r) {
       ULONG v = 0;
       HRESULT hr = s->GetRefCount(&v);
       // Automation gets a signed 32-bit value, so the unsigned count is cast to fit VT_I4.
       if (SUCCEEDED(hr)) Out(a, 0, r, LongV(static_cast<LONG>(v)));
       return hr;
     },
     nullptr},
    NO_ARGS(UnRemove),
    LONG_ARG(SetFlag),
    LONG_ARG(ResetFlag),
    {id::SwapData, "SwapData",
     [](CBasic* s, const DispArgs& a, VARIANT*) { return s->SwapData(ArgLong(a, 0), ArgBasic(a, 1).Get()); },
     nullptr},
    {id::GetFirstOfTwo, "GetFirstOfTwo", [](CBasic* s, const DispArgs& a, VARIANT* r) {
       IBasic* v = nullptr;
       HRESULT hr = s->GetFirstOfTwo(ArgLong(a, 0), ArgLong(a, 1), &v);
       if (SUCCEEDED(hr)) Out(a, 2, r, BasicV(v));
       return hr;
     },
     nullptr},
    {id::SearchText, "SearchText", [](CBasic* s, const DispArgs& a, VARIANT* r) {
       // Must start as null: SearchText succeeds without touching the pointer when no element
       // matches. The caller then receives a VT_DISPATCH value holding null, so a failed search
       // shows as an empty object, not as an error.
       IBasic* v = nullptr;
       HRESULT hr = s->SearchText(ArgText(a, 0).Get(), &v);
       if (SUCCEEDED(hr)) Out(a, 1, r, BasicV(v));
       return hr;
     },
     nullptr},
    {id::GetTreeInfo, "GetTreeInfo", [](CBasic* s, const DispArgs& a, VARIANT* r) {
       LONG type = 0, flags = 0, icon = 0, overlay = 0;
       BSTR text = nullptr;
       IBasic *child = nullptr, *sibling = nullptr;
       HRESULT hr = s->GetTreeInfo(ArgLong(a, 0), &type, &flags, &icon, &overlay, &text, &child, &sibling);
       if (FAILED(hr)) return hr;
       Out(a, 1, nullptr, LongV(type));
       Out(a, 2, nullptr, LongV(flags));
       Out(a, 3, nullptr, LongV(icon));
       Out(a, 4, nullptr, LongV(overlay));
       // Automation callers own what they receive: the next elements get a reference.
       if (child) child->AddRef();
       // PutTreeInfo hands out child_ and sibling_ as plain pointers, while BasicV takes over a
       // reference. The added one goes to the caller, or is released with the Variant if no
       // argument was passed for it.
       if (sibling) sibling->AddRef();
       Out(a, 6, nullptr, BasicV(child));
       Out(a, 7, nullptr, BasicV(sibling));
       // The text is the one value offered as the result, although it is not the last parameter: a
       // call that passes only the mode gets the tree text back.
       Out(a, 5, r, TextV(text));
       return hr;
     },
     nullptr},
    {id::GetNextItem, "GetNextItem", [](CBasic* s, const DispArgs& a, VARIANT* r) {
       // Parameter 1 is both input and output. This ComPtr keeps the passed element alive while
       // Out releases the caller's old reference and stores the new one.
       ComPtr<IBasic> current = ArgBasic(a, 1);
       IBasic* v = current.Get();
       HRESULT hr = s->GetNextItem(ArgBasic(a, 0).Get(), &v);
       if (SUCCEEDED(hr)) {
         // The element handed back is the caller's; the one passed in stays the caller's too.
         if (v && v == current.Get()) v->AddRef();
         Out(a, 1, r, BasicV(v));
       }
       return hr;
     },
     nullptr},
    BASIC_TO_BASIC(GetFirstSibling),
    LONG_TO_LONG(GetLevel),
    LONG_TO_LONG(GetStateIcon),
    {id::EditProp, "EditProp", [](CBasic* s, const DispArgs& a, VARIANT* r) {
       // The value goes in and comes out: the caller's current value is read first, the method may
       // change it, and it is written back to the same argument.
       LONG can = ArgLong(a, 1);
       HRESULT hr = s->EditProp(ArgIf<IUnknown>(a, 0).Get(), &can);
       if (SUCCEEDED(hr)) Out(a, 1, r, LongV(can));
       return hr;
     },
     nullptr},
    {id::RunTimeInitialize, "RunTimeInitialize",
     [](CBasic* s, const DispArgs& a, VARIANT*) { return s->RunTimeInitialize(ArgIf<IUnknown>(a, 0).Get()); },
     nullptr},
    TEXT_PROP(Properties),
    LONG_TO_TEXT(GetFormattedText),
    LONG_TO_TEXT(GetSubNote),
    {id::PutSubNote, "PutSubNote",
     [](CBasic* s, const DispArgs& a, VARIANT*) { return s->PutSubNote(ArgLong(a, 0), ArgText(a, 1).Get()); },
     nullptr},
    {id::SetSimPtr, "SetSimPtr",
     [](CBasic* s, const DispArgs& a, VARIANT*) { return s->SetSimPtr(ArgIf<ISimulator>(a, 0).Get()); },
     nullptr},
    {id::Accept, "Accept", [](CBasic* s, const DispArgs& a, VARIANT* r) {
       // In and out like the flag of EditProp: the visitor call starts from the caller's route, or
       // 0 when none is passed.
       LONG route = ArgLong(a, 1);
       HRESULT hr = s->Accept(ArgIf<IVisitor>(a, 0).Get(), &route);
       if (SUCCEEDED(hr)) Out(a, 1, r, LongV(route));
       return hr;
     },
     nullptr},
};

#undef LONG_PROP
#undef TEXT_PROP
#undef BASIC_PROP
#undef NO_ARGS
#undef LONG_ARG
#undef TWO_BASICS
#undef LONG_TO_BASIC
#undef LONG_TO_TEXT
#undef LONG_TO_LONG
#undef BASIC_TO_BASIC

// A linear scan over a static table, so the returned pointer stays valid. Null means that no
// member has this identifier.
const DispEntry* Find(DISPID dispId) {
  for (const auto& e : kEntries) {
    if (e.id == dispId) return &e;
  }
  return nullptr;
}

}  // namespace

// Zero with S_OK tells clients to bind by name through GetIDsOfNames instead of reading a type
// library.
HRESULT CBasic::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;  // no type information is offered
  return S_OK;
}

HRESULT CBasic::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

// Only names[0], the member, can be resolved; the rest would be argument names. For {"GetLevel",
// "x"} the ids become GetLevel's identifier and DISPID_UNKNOWN, and the call returns
// DISP_E_UNKNOWNNAME.
HRESULT CBasic::GetIDsOfNames(REFIID, char16_t** names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  if (count == 0) return S_OK;
  HRESULT hr = S_OK;
  // Filled before the lookup so that each unresolved name reads as DISPID_UNKNOWN when the call
  // fails.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  // A null name becomes an empty string, which matches no row.
  const std::string name = kvo::sys::WideToAnsi(names[0] ? std::u16string_view(names[0]) : std::u16string_view());
  bool found = false;
  for (const auto& e : kEntries) {
    if (kvo::sys::EqualsNoCase(name, e.name)) {
      ids[0] = e.id;
      found = true;
      break;
    }
  }
  if (!found || count > 1) hr = DISP_E_UNKNOWNNAME;  // no named arguments
  return hr;
}

// Looks up the row, then runs its putter or its getter or method function with the arguments
// wrapped in DispArgs. Failures travel only as the returned HRESULT: the exception information and
// the bad-argument index are left unfilled.
HRESULT CBasic::Invoke(DISPID dispId, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO*, UINT*) {
  const DispEntry* e = Find(dispId);
  if (!e) return DISP_E_MEMBERNOTFOUND;
  return detail::Guarded([&]() -> HRESULT {
    DispArgs args(params);
    // Put and put-by-reference share one path. All other flags go to call, so a method and a
    // property get are not told apart.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (!e->put) return DISP_E_MEMBERNOTFOUND;
      // A put needs its value: without this check ArgLong would turn the missing argument into 0
      // and store it.
      if (args.Count() < 1) return DISP_E_BADPARAMCOUNT;
      return e->put(this, args);
    }
    // The result is initialised, not cleared, because a caller may pass an uninitialised VARIANT.
    // It stays VT_EMPTY when the member has no output, fails, or writes to a by-reference argument
    // instead.
    if (result) VariantInit(result);
    return e->call(this, args, result);
  });
}

}  // namespace kvo::server
