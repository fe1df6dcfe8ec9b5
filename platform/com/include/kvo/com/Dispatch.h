#pragma once
// Calling and serving automation interfaces by dispatch identifier.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Variant.h"

namespace kvo::com {

// Calls method `id` of `target` with `args` in natural order (first
// argument first); the result, when wanted, goes to `result`.
HRESULT CallMethod(IDispatch* target, DISPID id, std::vector<Variant> args = {},
                   VARIANT* result = nullptr);
HRESULT GetProperty(IDispatch* target, DISPID id, VARIANT* result);
HRESULT PutProperty(IDispatch* target, DISPID id, Variant value);

// The arguments of an incoming call, in natural order (0 is the first).
// By-reference arguments are read through their reference.
class DispArgs {
 public:
  explicit DispArgs(const DISPPARAMS* params) : params_(params) {}
  UINT Count() const { return params_ ? params_->cArgs : 0; }
  // DISP_E_BADPARAMCOUNT unless exactly n arguments were passed.
  HRESULT Expect(UINT n) const { return Count() == n ? S_OK : DISP_E_BADPARAMCOUNT; }

  // The raw argument (nullptr when out of range).
  VARIANT* Raw(UINT index) const;
  // Argument `index` converted to `vt` (DISP_E_TYPEMISMATCH when it does
  // not convert, DISP_E_PARAMNOTFOUND when missing).
  HRESULT Get(UINT index, VARTYPE vt, Variant* out) const;

  std::optional<std::int32_t> Long(UINT index) const;
  std::optional<std::int16_t> Short(UINT index) const;
  std::optional<bool> Bool(UINT index) const;
  std::optional<std::string> Ansi(UINT index) const;
  // The interface of an argument (VT_UNKNOWN or VT_DISPATCH, possibly
  // null), with a new reference; empty for other types.
  std::optional<ComPtr<IUnknown>> Unknown(UINT index) const;

 private:
  const DISPPARAMS* params_;
};

// A dispatch table: the handler of each dispatch identifier, with its name
// for GetIDsOfNames. IDispatch implementations forward Invoke and
// GetIDsOfNames to it.
class DispatchMap {
 public:
  using Handler = std::function<HRESULT(const DispArgs& args, VARIANT* result)>;

  void Add(DISPID id, std::string name, Handler handler);
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) const;
  HRESULT GetIDsOfNames(char16_t** names, UINT count, DISPID* ids) const;

 private:
  struct Entry {
    std::string name;
    Handler handler;
  };
  std::map<DISPID, Entry> entries_;
};

}  // namespace kvo::com
