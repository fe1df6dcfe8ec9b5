/*
 * Turns IDispatch calls into message contents and back, for both ends of the connection. The
 * calling side writes a request and later reads its reply; the serving side reads the request in
 * AnswerCall, makes the real call on the target and writes the reply. Both share one set of value
 * and text routines, so the order of reads must match the order of writes exactly. What arrives is
 * checked for counts, types and left-over bytes, and the calling side changes the caller's
 * variables only after the whole reply has proved well formed.
 */
#include "kvo/com/DispatchWire.h"

#include "kvo/com/ComPtr.h"

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

namespace kvo::com::dispatch {

namespace {

// The one by-reference type that crosses: the callee may replace the text and the new one is sent
// back.
constexpr VARTYPE kTextByRef = VT_BYREF | VT_BSTR;

// The leading byte tells a null text (0) from an empty one (1 with no bytes). Each UTF-16 unit
// goes low byte first, so U+20AC is sent as AC 20.
void WriteText(wire::Writer& w, BSTR text) {
  w.U8(text ? 1 : 0);
  std::vector<std::uint8_t> bytes;
  if (text) {
    const auto view = BstrView(text);
    bytes.reserve(view.size() * 2);
    for (char16_t c : view) {
      bytes.push_back(static_cast<std::uint8_t>(c));
      bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
  }
  w.Bytes(bytes);
}

// A text as it came: null, or allocated for the receiver.
bool ReadText(wire::Reader& r, BSTR* out) {
  *out = nullptr;
  const std::uint8_t present = r.U8();
  const auto bytes = r.Bytes();
  // An odd number of bytes cannot be whole UTF-16 units, and a null text must not carry any bytes.
  // On failure `*out` stays null, so the caller has nothing to free.
  if (!r.ok() || present > 1 || bytes.size() % 2 != 0 || (!present && !bytes.empty())) return false;
  if (!present) return true;
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  *out = AllocBstr(text);
  return *out != nullptr;
}

// Clears `*ok` on bad input and leaves it alone otherwise, so one flag can serve a whole loop of
// names.
std::u16string ReadName(wire::Reader& r, bool* ok) {
  const auto bytes = r.Bytes();
  if (!r.ok() || bytes.size() % 2 != 0) {
    *ok = false;
    return {};
  }
  std::u16string name(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < name.size(); ++i)
    name[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  // A name ends at its first NUL, as the callee would read it.
  name.resize(std::min(name.size(), name.find(u'\0')));
  return name;
}

// The arguments of an incoming Invoke, owned here until the call is over.
struct IncomingArgs {
  std::vector<VARIANT> values;
  std::vector<BSTR> texts;  // the callee's copies of by-reference texts
  std::vector<DISPID> named;
  ~IncomingArgs() {
    for (auto& v : values)
      if (v.vt != kTextByRef) VariantClear(&v);
    for (BSTR t : texts) SysFreeString(t);
  }
};

void AnswerInvoke(IDispatch* target, wire::Reader& r, wire::Writer& reply) {
  const DISPID id = r.I32();
  const WORD flags = r.U16();
  const std::uint32_t count = r.U32();
  // The count is checked before the vectors are sized, so a bad number in the message cannot ask
  // for a huge allocation.
  if (!r.ok() || count > kMaxItems) return void(reply.I32(E_INVALIDARG));
  IncomingArgs args;
  args.values.resize(count);
  // Given its full size now, because the values below keep pointers to its elements and a later
  // growth would move them.
  args.texts.assign(count, nullptr);
  for (std::uint32_t i = 0; i < count; ++i) {
    bool byRef = false;
    if (!ReadValue(r, &args.values[i], &byRef)) return void(reply.I32(E_INVALIDARG));
    if (byRef) {
      // ReadValue delivers the text as a plain VT_BSTR. Ownership moves to `texts`, and the value
      // is turned into a pointer to that slot, as the callee expects.
      args.texts[i] = args.values[i].bstrVal;
      args.values[i].vt = kTextByRef;
      args.values[i].pbstrVal = &args.texts[i];
    }
  }
  // The named ids belong to the first entries of rgvarg, so there can be no more of them than
  // arguments.
  const std::uint32_t namedCount = r.U32();
  if (!r.ok() || namedCount > count) return void(reply.I32(E_INVALIDARG));
  for (std::uint32_t i = 0; i < namedCount; ++i) args.named.push_back(r.I32());
  if (!r.AtEnd()) return void(reply.I32(E_INVALIDARG));

  DISPPARAMS params;
  params.rgvarg = args.values.empty() ? nullptr : args.values.data();
  params.cArgs = count;
  params.rgdispidNamedArgs = args.named.empty() ? nullptr : args.named.data();
  params.cNamedArgs = namedCount;
  Variant result;
  EXCEPINFO excep;
  UINT argErr = 0;
  HRESULT hr = target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, &excep, &argErr);
  // The exception texts are ours to free after Invoke, and they are not part of the reply.
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  // A null object carries nothing, so it is sent as an empty value and not treated as an error.
  if ((result.vt == VT_UNKNOWN || result.vt == VT_DISPATCH) && !result.punkVal) {
    result.vt = VT_EMPTY;
  } else if (!Crosses(result) || (result.vt & VT_BYREF)) {
    // An object of this process means nothing in the caller's.
    VariantClear(&result);
    // An error that the callee itself returned is kept; only a success is turned into a failure.
    if (SUCCEEDED(hr)) hr = DISP_E_BADVARTYPE;
  }
  // The reply holds the HRESULT, the argument index, the result, the number of by-reference texts,
  // and then an index and a text for each. ReadInvokeReply reads them in this order.
  reply.I32(hr).U32(argErr);
  WriteValue(reply, result);
  std::uint32_t back = 0;
  for (std::uint32_t i = 0; i < count; ++i) back += args.values[i].vt == kTextByRef ? 1 : 0;
  reply.U32(back);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (args.values[i].vt != kTextByRef) continue;
    // The index is the position in rgvarg. Arguments cross in that order, so it means the same
    // entry on both sides.
    reply.U32(i);
    WriteText(reply, args.texts[i]);
  }
}

void AnswerNames(IDispatch* target, wire::Reader& r, wire::Writer& reply) {
  const std::uint32_t count = r.U32();
  if (!r.ok() || count == 0 || count > kMaxItems) return void(reply.I32(E_INVALIDARG));
  std::vector<std::u16string> names;
  bool ok = true;
  for (std::uint32_t i = 0; i < count && ok; ++i) names.push_back(ReadName(r, &ok));
  if (!ok || !r.AtEnd()) return void(reply.I32(E_INVALIDARG));
  std::vector<char16_t*> pointers;
  // The pointers are taken only when all names are in place, since a growing vector moves its
  // strings and short ones keep their characters inside themselves.
  for (auto& n : names) pointers.push_back(n.data());
  // Preset so that an id the target leaves unset goes back as unknown.
  std::vector<DISPID> ids(count, DISPID_UNKNOWN);
  const HRESULT hr = target->GetIDsOfNames(IID_NULL, pointers.data(), count, LOCALE_USER_DEFAULT, ids.data());
  // The ids are sent even when the call failed, so the caller can see which names were found.
  reply.I32(hr).U32(count);
  for (DISPID id : ids) reply.I32(id);
}

void AnswerQuery(IDispatch* target, std::span<const IID> dispatchInterfaces, wire::Reader& r, wire::Writer& reply) {
  const IID iid = r.Guid();
  if (!r.AtEnd()) return void(reply.I32(E_INVALIDARG));
  const bool served = iid == IUnknown::iid || iid == IDispatch::iid ||
                      std::find(dispatchInterfaces.begin(), dispatchInterfaces.end(), iid) != dispatchInterfaces.end();
  if (!served) return void(reply.I32(E_NOINTERFACE));
  ComPtr<IUnknown> answer;
  // Only the HRESULT goes back. The pointer has no meaning in the other process and is released
  // here; the proxy answers with its own.
  reply.I32(target->QueryInterface(iid, answer.PutVoid()));
}

}  // namespace

// Tells whether a value can be sent. Plain numbers, dates, booleans and texts can; objects, arrays
// and other by-reference types cannot. A by-reference text needs a non-null pointer, because
// WriteValue reads through it.
bool Crosses(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_UI1:
    case VT_BOOL:
    case VT_R8:
    case VT_DATE:
    case VT_I8:
    case VT_BSTR:
      return true;
    case kTextByRef:
      return v.pbstrVal != nullptr;
    default:
      return false;
  }
}

// Writes the type and then its value; VT_EMPTY and VT_NULL are the type alone. A value that cannot
// cross writes nothing and gives false.
bool WriteValue(wire::Writer& w, const VARIANT& v) {
  if (!Crosses(v)) return false;
  w.U16(v.vt);
  switch (v.vt) {
    case VT_I2: w.U16(static_cast<std::uint16_t>(v.iVal)); break;
    case VT_I4: w.I32(v.lVal); break;
    case VT_UI1: w.U8(v.bVal); break;
    // A boolean is sent as 0 or 1, so any non-zero value arrives as VARIANT_TRUE.
    case VT_BOOL: w.U8(v.boolVal != VARIANT_FALSE ? 1 : 0); break;
    case VT_R8: w.U64(std::bit_cast<std::uint64_t>(v.dblVal)); break;
    case VT_DATE: w.U64(std::bit_cast<std::uint64_t>(v.date)); break;
    case VT_I8: w.U64(static_cast<std::uint64_t>(v.llVal)); break;
    case VT_BSTR: WriteText(w, v.bstrVal); break;
    case kTextByRef: WriteText(w, *v.pbstrVal); break;
    default: break;
  }
  return true;
}

// On success the caller owns the value. On failure `out` is left without a text to free, as the
// type is set only after the content has been read.
bool ReadValue(wire::Reader& r, VARIANT* out, bool* byRef) {
  VariantInit(out);
  if (byRef) *byRef = false;
  const VARTYPE vt = r.U16();
  if (!r.ok()) return false;
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
      break;
    case VT_I2: out->iVal = static_cast<SHORT>(r.U16()); break;
    case VT_I4: out->lVal = r.I32(); break;
    case VT_UI1: out->bVal = r.U8(); break;
    case VT_BOOL: {
      const std::uint8_t b = r.U8();
      if (b > 1) return false;
      out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    }
    case VT_R8: out->dblVal = std::bit_cast<double>(r.U64()); break;
    case VT_DATE: out->date = std::bit_cast<DATE>(r.U64()); break;
    case VT_I8: out->llVal = static_cast<LONGLONG>(r.U64()); break;
    case VT_BSTR:
    case kTextByRef: {
      BSTR text = nullptr;
      if (!ReadText(r, &text)) return false;
      out->vt = VT_BSTR;
      out->bstrVal = text;
      // The type is reported through `byRef` while the value stays a plain VT_BSTR, since a
      // by-reference value would need a place to point to, which the caller must supply.
      if (byRef) *byRef = vt == kTextByRef;
      // A caller that takes no by-reference texts gets none.
      if (vt == kTextByRef && !byRef) {
        VariantClear(out);
        return false;
      }
      return true;
    }
    default:
      return false;
  }
  if (!r.ok()) return false;
  out->vt = vt;
  return true;
}

void AnswerCall(IDispatch* target, std::span<const IID> dispatchInterfaces, std::uint32_t method, wire::Reader& args,
                wire::Writer& reply) {
  switch (method) {
    case kGetIDsOfNames: return AnswerNames(target, args, reply);
    case kInvoke: return AnswerInvoke(target, args, reply);
    case kQueryInterface: return AnswerQuery(target, dispatchInterfaces, args, reply);
    default: reply.I32(E_NOTIMPL); return;
  }
}

HRESULT WriteInvoke(wire::Writer& w, DISPID id, WORD flags, const DISPPARAMS* params, UINT* argErr) {
  const UINT count = params ? params->cArgs : 0;
  const UINT named = params ? params->cNamedArgs : 0;
  if (count > kMaxItems || named > count || (count && !params->rgvarg) || (named && !params->rgdispidNamedArgs))
    return E_INVALIDARG;
  // All arguments are checked before the first byte is written, so a refused call leaves no
  // half-written request and WriteValue below cannot refuse. The index reported is the position in
  // rgvarg, where 0 is the last argument.
  for (UINT i = 0; i < count; ++i) {
    if (!Crosses(params->rgvarg[i])) {
      if (argErr) *argErr = i;
      return DISP_E_BADVARTYPE;
    }
  }
  w.I32(id).U16(flags).U32(count);
  for (UINT i = 0; i < count; ++i) WriteValue(w, params->rgvarg[i]);
  w.U32(named);
  for (UINT i = 0; i < named; ++i) w.I32(params->rgdispidNamedArgs[i]);
  return S_OK;
}

HRESULT ReadInvokeReply(wire::Reader& r, DISPPARAMS* params, VARIANT* result, UINT* argErr) {
  const HRESULT hr = r.I32();
  const UINT err = r.U32();
  Variant value;
  if (!r.ok()) return RPC_E_DISCONNECTED;
  // No `byRef` is passed, so a by-reference result counts as a malformed reply.
  const bool hasValue = ReadValue(r, &value);
  const std::uint32_t back = r.U32();
  const UINT count = params ? params->cArgs : 0;
  if (!hasValue || !r.ok() || back > count) return RPC_E_DISCONNECTED;
  // New texts are collected here first. If a later part of the reply is bad, they are freed on
  // return and the caller's arguments keep their old texts.
  std::vector<std::pair<UINT, Bstr>> texts;
  for (std::uint32_t i = 0; i < back; ++i) {
    const UINT index = r.U32();
    BSTR text = nullptr;
    if (!ReadText(r, &text)) return RPC_E_DISCONNECTED;
    Bstr owned = Bstr::Adopt(text);
    // The server may only replace texts that this caller passed by reference; another index or
    // type would mean writing through an unrelated pointer.
    if (index >= count || params->rgvarg[index].vt != kTextByRef) return RPC_E_DISCONNECTED;
    texts.emplace_back(index, std::move(owned));
  }
  if (!r.AtEnd()) return RPC_E_DISCONNECTED;
  for (auto& [index, text] : texts) {
    BSTR* target = params->rgvarg[index].pbstrVal;
    // The argument owns its old text, so that is freed before the new one takes its place.
    SysFreeString(*target);
    *target = text.Detach();
  }
  if (result) {
    // The result is treated as raw storage; anything it held before is not freed.
    VariantInit(result);
    *result = value;
    // The assignment copied the text pointer, not the text. Emptying the type keeps `value` from
    // freeing it on return.
    value.vt = VT_EMPTY;  // the caller owns it now
  }
  if (argErr && FAILED(hr)) *argErr = err;
  return hr;
}

// A null name is sent as an empty one, so the count and the positions of the ids stay the same as
// the caller's.
HRESULT WriteGetIDsOfNames(wire::Writer& w, char16_t** names, UINT count) {
  if (!names) return E_POINTER;
  if (count == 0 || count > kMaxItems) return E_INVALIDARG;
  w.U32(count);
  for (UINT i = 0; i < count; ++i) {
    const std::u16string_view name = names[i] ? std::u16string_view(names[i]) : std::u16string_view();
    std::vector<std::uint8_t> bytes;
    for (char16_t c : name) {
      bytes.push_back(static_cast<std::uint8_t>(c));
      bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    w.Bytes(bytes);
  }
  return S_OK;
}

HRESULT ReadGetIDsOfNamesReply(wire::Reader& r, UINT count, DISPID* ids) {
  const HRESULT hr = r.I32();
  const std::uint32_t n = r.U32();
  if (!r.ok() || n != count) return RPC_E_DISCONNECTED;
  std::vector<DISPID> read(count);
  for (auto& id : read) id = r.I32();
  if (!r.AtEnd()) return RPC_E_DISCONNECTED;
  // Copied only when the whole reply is valid, but also when `hr` is a failure, so the caller gets
  // the ids that were found.
  std::copy(read.begin(), read.end(), ids);
  return hr;
}

}  // namespace kvo::com::dispatch
