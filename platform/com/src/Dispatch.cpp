/*
 * Carries IDispatch calls on both the calling and the answering side. The calling helpers pack an
 * ordinary argument list into DISPPARAMS through one shared function and hand it to the target's
 * Invoke. On the answering side DispatchMap finds a handler by its DISPID and gives it a DispArgs,
 * which counts the arguments from the first again and converts them to the type asked for.
 * Handlers have to be added before their names or ids can be found.
 */
#include "kvo/com/Dispatch.h"

#include "kvo/sys/Text.h"

namespace kvo::com {

namespace {
// The VARIANTs in `reversed` are plain copies that share texts and objects with `args`, so `args`
// stays the owner and must outlive the Invoke.
HRESULT Call(IDispatch* target, DISPID id, WORD flags, std::vector<Variant>& args, bool put, VARIANT* result) {
  if (!target) return E_POINTER;
  // Automation passes the arguments last first.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params;
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  params.cArgs = static_cast<UINT>(reversed.size());
  // A property put has to name its new value with DISPID_PROPERTYPUT. DispatchMap::Invoke lets
  // this one named argument through and refuses others.
  if (put) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  // This frees what the result still holds, so the caller must pass an initialised VARIANT or
  // null.
  if (result) VariantClear(result);
  return target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
}
}  // namespace

HRESULT CallMethod(IDispatch* target, DISPID id, std::vector<Variant> args, VARIANT* result) {
  return Call(target, id, DISPATCH_METHOD, args, false, result);
}

HRESULT GetProperty(IDispatch* target, DISPID id, VARIANT* result) {
  std::vector<Variant> none;
  return Call(target, id, DISPATCH_PROPERTYGET, none, false, result);
}

HRESULT PutProperty(IDispatch* target, DISPID id, Variant value) {
  std::vector<Variant> args;
  args.push_back(std::move(value));
  return Call(target, id, DISPATCH_PROPERTYPUT, args, true, nullptr);
}

// Undoes the reversal: with three arguments, index 0 gives rgvarg[2] and index 2 gives rgvarg[0].
// The range check has to come first, because the unsigned subtraction would wrap for an index past
// the end.
VARIANT* DispArgs::Raw(UINT index) const {
  if (!params_ || index >= params_->cArgs || !params_->rgvarg) return nullptr;
  return &params_->rgvarg[params_->cArgs - 1 - index];
}

// A missing argument and a failed conversion have different codes here; the typed getters below
// turn both into nullopt.
HRESULT DispArgs::Get(UINT index, VARTYPE vt, Variant* out) const {
  VARIANT* raw = Raw(index);
  if (!raw) return DISP_E_PARAMNOTFOUND;
  HRESULT hr = VariantChangeType(out, raw, 0, vt);
  return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
}

std::optional<std::int32_t> DispArgs::Long(UINT index) const {
  Variant v;
  if (FAILED(Get(index, VT_I4, &v))) return std::nullopt;
  return v.lVal;
}

std::optional<std::int16_t> DispArgs::Short(UINT index) const {
  Variant v;
  if (FAILED(Get(index, VT_I2, &v))) return std::nullopt;
  return v.iVal;
}

std::optional<bool> DispArgs::Bool(UINT index) const {
  Variant v;
  if (FAILED(Get(index, VT_BOOL, &v))) return std::nullopt;
  return v.boolVal != VARIANT_FALSE;
}

std::optional<std::string> DispArgs::Ansi(UINT index) const {
  Variant v;
  if (FAILED(Get(index, VT_BSTR, &v))) return std::nullopt;
  return BstrToAnsi(v.bstrVal);
}

// An argument that holds a null object pointer still gives a value, a null ComPtr; nullopt means
// missing or not an object.
std::optional<ComPtr<IUnknown>> DispArgs::Unknown(UINT index) const {
  VARIANT* raw = Raw(index);
  if (!raw) return std::nullopt;
  Variant v;
  if (FAILED(VariantCopyInd(&v, raw))) return std::nullopt;
  if (v.vt != VT_UNKNOWN && v.vt != VT_DISPATCH) return std::nullopt;
  return ComPtr<IUnknown>(v.punkVal);
}

// Adding an id a second time replaces its name and handler.
void DispatchMap::Add(DISPID id, std::string name, Handler handler) {
  entries_[id] = Entry{std::move(name), std::move(handler)};
}

HRESULT DispatchMap::Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) const {
  auto it = entries_.find(id);
  if (it == entries_.end()) return DISP_E_MEMBERNOTFOUND;
  if (params && params->cNamedArgs > 0 &&
      !(params->cNamedArgs == 1 && params->rgdispidNamedArgs && params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT))
    return DISP_E_NONAMEDARGS;
  // The result is taken as raw storage and is not freed first, so a caller that reuses one must
  // clear it before the call.
  if (result) VariantInit(result);
  return it->second.handler(DispArgs(params), result);
}

// An unknown name does not end the search: with one bad name out of three, the other two ids are
// still filled in, the bad one is DISPID_UNKNOWN and the return is DISP_E_UNKNOWNNAME. A null name
// is looked up as an empty text.
HRESULT DispatchMap::GetIDsOfNames(char16_t** names, UINT count, DISPID* ids) const {
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    const std::string wanted = sys::WideToAnsi(names[i] ? std::u16string_view(names[i]) : std::u16string_view());
    for (const auto& [id, entry] : entries_) {
      if (sys::EqualsNoCase(entry.name, wanted)) {
        ids[i] = id;
        break;
      }
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

}  // namespace kvo::com
