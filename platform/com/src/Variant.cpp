/*
 * Implements the automation VARIANT operations: clearing, copying, converting and comparing, plus
 * dates as text. A conversion first follows a by-reference source with Deref into a shallow view;
 * for number targets Convert then reads the view into a Scalar, from a numeric field or through
 * ParseNumber, and range-checks it into the target type. The result is built apart and replaces
 * the destination only on success. VarCmp works on the same views and Scalars, and the conversion
 * methods of Variant wrap VariantChangeType and give nullopt on failure. Locale ids are ignored.
 */
#include "kvo/com/Variant.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "kvo/com/Date.h"
#include "kvo/sys/Text.h"

namespace {

using kvo::com::AllocBstr;
using kvo::com::BstrView;

// A scalar read from a VARIANT: an exact integer or a floating value.
struct Scalar {
  // Selects which of the three fields below holds the value. There are two integer kinds because
  // neither a signed nor an unsigned 64-bit integer covers the range of the other.
  enum Kind { Int, UInt, Real } kind = Int;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;

  // Integers beyond 2^53 may be rounded here, so VarCmp avoids it when both sides are integers.
  double AsDouble() const { return kind == Int ? static_cast<double>(i) : kind == UInt ? static_cast<double>(u) : d; }
};

bool IsIntegerType(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
      return true;
    default:
      return false;
  }
}

bool IsNumericType(VARTYPE vt) {
  return IsIntegerType(vt) || vt == VT_R4 || vt == VT_R8 || vt == VT_CY || vt == VT_DATE || vt == VT_BOOL ||
         vt == VT_EMPTY;
}

// The scalar of a numeric VARIANT (VT_EMPTY is 0, VT_BOOL -1 or 0).
Scalar ScalarOf(const VARIANT& v) {
  Scalar s;
  switch (v.vt) {
    case VT_EMPTY: s.i = 0; break;
    case VT_I1: s.i = v.cVal; break;
    case VT_I2: s.i = v.iVal; break;
    case VT_I4: s.i = v.lVal; break;
    case VT_INT: s.i = v.intVal; break;
    case VT_I8: s.i = v.llVal; break;
    case VT_BOOL: s.i = v.boolVal ? -1 : 0; break;
    case VT_UI1: s.kind = Scalar::UInt; s.u = v.bVal; break;
    case VT_UI2: s.kind = Scalar::UInt; s.u = v.uiVal; break;
    case VT_UI4: s.kind = Scalar::UInt; s.u = v.ulVal; break;
    case VT_UINT: s.kind = Scalar::UInt; s.u = v.uintVal; break;
    case VT_UI8: s.kind = Scalar::UInt; s.u = v.ullVal; break;
    case VT_R4: s.kind = Scalar::Real; s.d = v.fltVal; break;
    case VT_R8: s.kind = Scalar::Real; s.d = v.dblVal; break;
    case VT_DATE: s.kind = Scalar::Real; s.d = v.date; break;
    // Currency is an integer count of ten-thousandths: 12345 is 1.2345.
    case VT_CY: s.kind = Scalar::Real; s.d = static_cast<double>(v.cyVal.int64) / 10000.0; break;
    default: break;
  }
  return s;
}

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// Reads a number from text: decimal integers, decimals with '.', an
// exponent, or "&H"/"&O" hexadecimal and octal integers.
std::optional<Scalar> ParseNumber(std::u16string_view wide) {
  for (char16_t c : wide)
    if (c > 0x7F) return std::nullopt;
  std::string text = Trim(kvo::sys::WideToAnsi(wide));
  if (text.empty()) return std::nullopt;
  Scalar s;
  // At least one digit must follow the prefix: "&H" alone falls through to the decimal parser and
  // fails there. "&HFF" gives 255 and "&O17" gives 15, in each case as UInt, so never a negative
  // number.
  if (text.size() > 2 && text[0] == '&' && (text[1] == 'H' || text[1] == 'h' || text[1] == 'O' || text[1] == 'o')) {
    const int base = (text[1] == 'H' || text[1] == 'h') ? 16 : 8;
    std::uint64_t u = 0;
    auto [p, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), u, base);
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    s.kind = Scalar::UInt;
    s.u = u;
    return s;
  }
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars accepts a leading minus but no plus.
  if (*first == '+') ++first;
  if (first == last) return std::nullopt;
  std::int64_t i = 0;
  auto [p, ec] = std::from_chars(first, last, i);
  // Only a text that is an integer to its last character ends here. "1.5" stops at the point and
  // "9223372036854775808" is out of range by one, so both go on to the floating parse.
  if (ec == std::errc() && p == last) {
    s.i = i;
    return s;
  }
  double d = 0;
  auto [pd, ecd] = std::from_chars(first, last, d, std::chars_format::general);
  if (ecd == std::errc::result_out_of_range) {
    s.kind = Scalar::Real;
    s.d = std::numeric_limits<double>::infinity();
    return s;
  }
  if (ecd != std::errc() || pd != last) return std::nullopt;
  s.kind = Scalar::Real;
  s.d = d;
  return s;
}

// Round half to even, as automation does when it turns decimals into
// integers.
double RoundEven(double d) {
  double r = std::round(d);
  // std::round takes halves away from zero, so exact halves are redone at half the size: 2.5 gives
  // 2*round(1.25) = 2, 3.5 gives 2*round(1.75) = 4, and -2.5 gives -2.
  if (std::fabs(d - std::trunc(d)) == 0.5) r = 2.0 * std::round(d / 2.0);
  return r;
}

// Fits s into the range lo to hi; out is written only on success. hi must not be negative, because
// the UInt case casts it to unsigned.
HRESULT ToSigned(const Scalar& s, std::int64_t lo, std::int64_t hi, std::int64_t* out) {
  switch (s.kind) {
    case Scalar::Int:
      if (s.i < lo || s.i > hi) return DISP_E_OVERFLOW;
      *out = s.i;
      return S_OK;
    case Scalar::UInt:
      if (s.u > static_cast<std::uint64_t>(hi)) return DISP_E_OVERFLOW;
      *out = static_cast<std::int64_t>(s.u);
      return S_OK;
    case Scalar::Real: {
      if (std::isnan(s.d)) return DISP_E_OVERFLOW;
      const double r = RoundEven(s.d);
      // INT64_MAX as a double rounds up to 2^63, so a value of exactly 2^63 passes the comparison
      // with hi. The last test stops it before the cast, which would be undefined. For smaller
      // types the first two tests decide: 32767.5 rounds to 32768 and is too large for VT_I2.
      if (r < static_cast<double>(lo) || r > static_cast<double>(hi) || r >= 9.2233720368547758e18) return DISP_E_OVERFLOW;
      *out = static_cast<std::int64_t>(r);
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT ToUnsigned(const Scalar& s, std::uint64_t hi, std::uint64_t* out) {
  switch (s.kind) {
    case Scalar::Int:
      if (s.i < 0 || static_cast<std::uint64_t>(s.i) > hi) return DISP_E_OVERFLOW;
      *out = static_cast<std::uint64_t>(s.i);
      return S_OK;
    case Scalar::UInt:
      if (s.u > hi) return DISP_E_OVERFLOW;
      *out = s.u;
      return S_OK;
    case Scalar::Real: {
      if (std::isnan(s.d)) return DISP_E_OVERFLOW;
      // Rounding comes before the range test: -0.5 becomes -0 and is accepted as 0, 254.5 becomes
      // 254, and 255.5 becomes 256, too large for VT_UI1.
      const double r = RoundEven(s.d);
      if (r < 0 || r > static_cast<double>(hi) || r >= 1.8446744073709552e19) return DISP_E_OVERFLOW;
      *out = static_cast<std::uint64_t>(r);
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string FormatReal(double d, int precision) {
  if (std::isnan(d)) return u"NaN";
  if (std::isinf(d)) return d > 0 ? u"Infinity" : u"-Infinity";
  char buf[64];
  // General format works like %g: trailing zeros go, and very large or small values take an
  // exponent. 1e20 with 15 digits is "1e+20", which the loop below turns into "1E+20".
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, precision);
  std::string s(buf, ec == std::errc() ? p : buf);
  for (char& c : s)
    if (c == 'e') c = 'E';
  return Widen(s);
}

std::u16string FormatCurrency(std::int64_t v) {
  const bool neg = v < 0;
  // Negating as unsigned also works for INT64_MIN, whose positive value does not fit a signed
  // 64-bit integer.
  const std::uint64_t a = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::string s = std::to_string(a / 10000);
  std::uint64_t frac = a % 10000;
  if (frac) {
    std::string f = std::to_string(frac);
    // Leading zeros of the fraction are put back before trailing ones go: 10500 has a fraction of
    // 500, padded to "0500" and cut to "05", which gives "1.05".
    f.insert(0, 4 - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return Widen(neg ? "-" + s : s);
}

bool EqualsNoCaseAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char16_t>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Case folding for comparisons: ASCII and the Latin-1 letters.
char16_t Fold(char16_t c) {
  // 0xD7 is the multiplication sign; adding 32 would make it equal to the division sign at 0xF7.
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
  return c;
}

// Converts a non-reference VARIANT `src` into `out` (a fresh VARIANT).
HRESULT Convert(VARIANT* out, const VARIANT& src, USHORT flags, VARTYPE vt) {
  const VARTYPE from = src.vt;
  // The order of these checks matters: empty, null, error and interface targets are settled first,
  // so the text and number code below need not deal with them. Any source can become VT_EMPTY,
  // while VT_NULL cannot become a text, a number or an interface.
  if (vt == VT_EMPTY) {
    out->vt = VT_EMPTY;
    return S_OK;
  }
  if (vt == VT_NULL) {
    if (from != VT_NULL && from != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out->vt = VT_NULL;
    return S_OK;
  }
  if (from == VT_NULL) return DISP_E_TYPEMISMATCH;
  if (from == VT_ERROR || vt == VT_ERROR) {
    if (from != vt) return DISP_E_TYPEMISMATCH;
    out->vt = VT_ERROR;
    out->scode = src.scode;
    return S_OK;
  }
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    if (from != VT_UNKNOWN && from != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    IUnknown* p = src.punkVal;
    if (!p) {
      out->vt = vt;
      out->punkVal = nullptr;
      return S_OK;
    }
    void* q = nullptr;
    HRESULT hr = p->QueryInterface(vt == VT_UNKNOWN ? IUnknown::iid : IDispatch::iid, &q);
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    out->vt = vt;
    // The reference that QueryInterface added now belongs to out, and clearing out releases it.
    out->punkVal = static_cast<IUnknown*>(q);
    return S_OK;
  }
  if (from == VT_UNKNOWN || from == VT_DISPATCH) return DISP_E_TYPEMISMATCH;

  if (vt == VT_BSTR) {
    std::u16string text;
    switch (from) {
      case VT_EMPTY: break;
      case VT_BSTR: text = BstrView(src.bstrVal); break;
      case VT_BOOL:
        if (flags & VARIANT_ALPHABOOL) {
          text = src.boolVal ? u"True" : u"False";
        } else {
          text = src.boolVal ? u"-1" : u"0";
        }
        break;
      // A float gets seven digits because its widened value shows noise after them: 0.1f as a
      // double is 0.100000001490116, but prints as "0.1".
      case VT_R4: text = FormatReal(src.fltVal, 7); break;
      case VT_R8: text = FormatReal(src.dblVal, 15); break;
      case VT_CY: text = FormatCurrency(src.cyVal.int64); break;
      case VT_DATE: text = kvo::com::FormatDate(src.date); break;
      default: {
        if (!IsIntegerType(from)) return DISP_E_BADVARTYPE;
        Scalar s = ScalarOf(src);
        text = Widen(s.kind == Scalar::Int ? std::to_string(s.i) : std::to_string(s.u));
      }
    }
    BSTR b = AllocBstr(text);
    if (!b) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    out->bstrVal = b;
    return S_OK;
  }

  // Numeric, boolean and date targets.
  Scalar s;
  if (from == VT_BSTR) {
    const std::u16string_view text = BstrView(src.bstrVal);
    if (vt == VT_BOOL) {
      const std::u16string t(text);
      std::u16string trimmed = t;
      while (!trimmed.empty() && trimmed.back() == u' ') trimmed.pop_back();
      while (!trimmed.empty() && trimmed.front() == u' ') trimmed.erase(trimmed.begin());
      // The two words are tried first. Other text falls through to the number parser, so "2" gives
      // true and "yes" a type mismatch.
      if (EqualsNoCaseAscii(trimmed, u"true")) {
        out->vt = VT_BOOL;
        out->boolVal = VARIANT_TRUE;
        return S_OK;
      }
      if (EqualsNoCaseAscii(trimmed, u"false")) {
        out->vt = VT_BOOL;
        out->boolVal = VARIANT_FALSE;
        return S_OK;
      }
    }
    if (vt == VT_DATE) {
      auto d = kvo::com::ParseDate(text);
      if (!d) return DISP_E_TYPEMISMATCH;
      out->vt = VT_DATE;
      out->date = *d;
      return S_OK;
    }
    auto parsed = ParseNumber(text);
    if (!parsed) return DISP_E_TYPEMISMATCH;
    s = *parsed;
  } else if (IsNumericType(from)) {
    s = ScalarOf(src);
  } else {
    return DISP_E_BADVARTYPE;
  }

  // ScalarOf gives -1 for true, which ToUnsigned would refuse, so these targets are handled before
  // the range checks: true gives 255 in VT_UI1 and 65535 in VT_UI2.
  if (from == VT_BOOL && (vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UINT || vt == VT_UI8)) {
    // True is all bits set, in the width of the target.
    const std::uint64_t all = src.boolVal ? ~std::uint64_t{0} : 0;
    out->vt = vt;
    out->ullVal = 0;
    switch (vt) {
      case VT_UI1: out->bVal = static_cast<BYTE>(all); break;
      case VT_UI2: out->uiVal = static_cast<USHORT>(all); break;
      case VT_UI4: out->ulVal = static_cast<ULONG>(all); break;
      case VT_UINT: out->uintVal = static_cast<UINT>(all); break;
      default: out->ullVal = all; break;
    }
    return S_OK;
  }

  HRESULT hr = S_OK;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  // Collects the result while hr may still report a failure. It is copied to out only on success,
  // so a value out of range leaves out as it was.
  VARIANT r;
  r.vt = vt;
  switch (vt) {
    case VT_I1: hr = ToSigned(s, INT8_MIN, INT8_MAX, &i); r.cVal = static_cast<CHAR>(i); break;
    case VT_I2: hr = ToSigned(s, INT16_MIN, INT16_MAX, &i); r.iVal = static_cast<SHORT>(i); break;
    case VT_I4: hr = ToSigned(s, INT32_MIN, INT32_MAX, &i); r.lVal = static_cast<LONG>(i); break;
    case VT_INT: hr = ToSigned(s, INT32_MIN, INT32_MAX, &i); r.intVal = static_cast<INT>(i); break;
    case VT_I8: hr = ToSigned(s, INT64_MIN, INT64_MAX, &i); r.llVal = i; break;
    case VT_UI1: hr = ToUnsigned(s, UINT8_MAX, &u); r.bVal = static_cast<BYTE>(u); break;
    case VT_UI2: hr = ToUnsigned(s, UINT16_MAX, &u); r.uiVal = static_cast<USHORT>(u); break;
    case VT_UI4: hr = ToUnsigned(s, UINT32_MAX, &u); r.ulVal = static_cast<ULONG>(u); break;
    case VT_UINT: hr = ToUnsigned(s, UINT32_MAX, &u); r.uintVal = static_cast<UINT>(u); break;
    case VT_UI8: hr = ToUnsigned(s, UINT64_MAX, &u); r.ullVal = u; break;
    case VT_R4: {
      const double d = s.AsDouble();
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) hr = DISP_E_OVERFLOW;
      r.fltVal = static_cast<float>(d);
      break;
    }
    case VT_R8: r.dblVal = s.AsDouble(); break;
    case VT_DATE: {
      const double d = s.AsDouble();
      // Written as a negated range so that NaN, which fails every ordered comparison, is refused
      // too. The currency case below uses the same form.
      if (!(d >= kvo::com::kMinDate && d <= kvo::com::kMaxDate)) hr = DISP_E_OVERFLOW;
      r.date = d;
      break;
    }
    case VT_CY: {
      const double d = s.AsDouble() * 10000.0;
      if (!(std::fabs(d) < 9.2233720368547758e18)) hr = DISP_E_OVERFLOW;
      // The cast runs only for a value known to fit, since casting an out-of-range double to a
      // 64-bit integer is undefined.
      r.cyVal.int64 = hr == S_OK ? static_cast<std::int64_t>(RoundEven(d)) : 0;
      break;
    }
    case VT_BOOL: r.boolVal = s.AsDouble() != 0.0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: return DISP_E_BADVARTYPE;
  }
  if (FAILED(hr)) return hr;
  *out = r;
  return S_OK;
}

// A shallow view of the value behind a by-reference VARIANT.
HRESULT Deref(const VARIANT& src, VARIANT* view) {
  // The view borrows the string or interface pointer, with no copy and no AddRef. It must not be
  // passed to VariantClear, and is good only as long as the source keeps its value.
  if (!(src.vt & VT_BYREF)) {
    *view = src;
    return S_OK;
  }
  if (!src.byref) return E_POINTER;
  const VARTYPE base = src.vt & VT_TYPEMASK;
  view->vt = base;
  switch (base) {
    // A reference to a VARIANT may lead to another reference, so it is followed until a plain
    // value turns up.
    case VT_VARIANT: return Deref(*src.pvarVal, view);
    case VT_UI1: case VT_I1: view->bVal = *src.pbVal; break;
    // Types of equal width share one read: the union keeps the bits, and vt says how to take them.
    case VT_I2: case VT_UI2: case VT_BOOL: view->iVal = *src.piVal; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: view->lVal = *src.plVal; break;
    case VT_R4: view->fltVal = *reinterpret_cast<const FLOAT*>(src.byref); break;
    case VT_R8: view->dblVal = *src.pdblVal; break;
    case VT_DATE: view->date = *src.pdate; break;
    case VT_I8: case VT_UI8: case VT_CY: view->llVal = *reinterpret_cast<const LONGLONG*>(src.byref); break;
    case VT_BSTR: view->bstrVal = *src.pbstrVal; break;
    case VT_UNKNOWN: case VT_DISPATCH: view->punkVal = *src.ppunkVal; break;
    default: return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

}  // namespace

void VariantInit(VARIANT* v) {
  if (!v) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->llVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // A by-reference VARIANT does not own what it points to, so only the pointer is dropped.
  if (!(v->vt & VT_BYREF)) {
    switch (v->vt) {
      case VT_BSTR: SysFreeString(v->bstrVal); break;
      case VT_UNKNOWN:
      case VT_DISPATCH:
        if (v->punkVal) v->punkVal->Release();
        break;
      default: break;
    }
  }
  v->vt = VT_EMPTY;
  v->llVal = 0;
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  // The new value is complete before dest is cleared. If both hold the same object, AddRef comes
  // before Release, so the count cannot reach zero in between.
  VARIANT copy = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt == VT_BSTR && src->bstrVal) {
      copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (!copy.bstrVal) {
        VariantClear(dest);
        return E_OUTOFMEMORY;
      }
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
      src->punkVal->AddRef();
    }
  }
  // Releases what dest held, so dest must be an initialised VARIANT on entry.
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  VARIANT view;
  HRESULT hr = Deref(*src, &view);
  if (FAILED(hr)) return hr;
  if (dest == src) {
    VARIANT tmp;
    hr = VariantCopy(&tmp, &view);
    if (FAILED(hr)) return hr;
    *dest = tmp;  // a by-reference value owned nothing
    return S_OK;
  }
  return VariantCopy(dest, &view);
}

HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (vt & VT_BYREF) return DISP_E_BADVARTYPE;
  VARIANT view;
  HRESULT hr = Deref(*src, &view);
  if (FAILED(hr)) return hr;
  VARIANT result;
  // The same type needs no conversion, but result must own its string or reference, since view
  // only borrows it.
  if (view.vt == vt) {
    hr = VariantCopy(&result, &view);
  } else {
    hr = Convert(&result, view, flags, vt);
  }
  if (FAILED(hr)) return hr;
  // dest is touched only now: a failure leaves it as it was, and dest may be the same VARIANT as
  // src.
  VariantClear(dest);
  *dest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, flags, vt);
}

HRESULT VarCmp(const VARIANT* left, const VARIANT* right, LCID, ULONG flags) {
  if (!left || !right) return E_INVALIDARG;
  VARIANT l, r;
  HRESULT hr = Deref(*left, &l);
  if (SUCCEEDED(hr)) hr = Deref(*right, &r);
  if (FAILED(hr)) return hr;
  // Tested before the types are, so Null against a readable value of any type gives VARCMP_NULL
  // and no type mismatch.
  if (l.vt == VT_NULL || r.vt == VT_NULL) return VARCMP_NULL;
  const bool lText = l.vt == VT_BSTR, rText = r.vt == VT_BSTR;
  if (lText || rText) {
    if (lText && rText) {
      std::u16string_view a = BstrView(l.bstrVal), b = BstrView(r.bstrVal);
      // Compares code units, not words in a language's order. The first difference decides,
      // otherwise the shorter text is less: "ab" comes before "abc".
      const std::size_t n = std::min(a.size(), b.size());
      for (std::size_t i = 0; i < n; ++i) {
        char16_t x = a[i], y = b[i];
        if (flags & NORM_IGNORECASE) {
          x = Fold(x);
          y = Fold(y);
        }
        if (x != y) return x < y ? VARCMP_LT : VARCMP_GT;
      }
      return a.size() == b.size() ? VARCMP_EQ : (a.size() < b.size() ? VARCMP_LT : VARCMP_GT);
    }
    // Empty compares as the empty text; a number is less than any text.
    const VARIANT& other = lText ? r : l;
    if (other.vt == VT_EMPTY) {
      const bool textEmpty = BstrView(lText ? l.bstrVal : r.bstrVal).empty();
      if (textEmpty) return VARCMP_EQ;
      return lText ? VARCMP_GT : VARCMP_LT;
    }
    // The text is not read as a number: "5" is greater than 10.
    if (!IsNumericType(other.vt)) return DISP_E_TYPEMISMATCH;
    return lText ? VARCMP_GT : VARCMP_LT;
  }
  if (!IsNumericType(l.vt) || !IsNumericType(r.vt)) return DISP_E_TYPEMISMATCH;
  const Scalar a = ScalarOf(l), b = ScalarOf(r);
  if (a.kind != Scalar::Real && b.kind != Scalar::Real) {
    // Exact for every pair of 64-bit integers.
    if (a.kind == Scalar::Int && b.kind == Scalar::Int) return a.i < b.i ? VARCMP_LT : a.i > b.i ? VARCMP_GT : VARCMP_EQ;
    if (a.kind == Scalar::UInt && b.kind == Scalar::UInt) return a.u < b.u ? VARCMP_LT : a.u > b.u ? VARCMP_GT : VARCMP_EQ;
    // The sign is tested before the cast: -1 cast to unsigned would be 2^64-1 and come out as the
    // largest value.
    if (a.kind == Scalar::Int) return a.i < 0 || static_cast<std::uint64_t>(a.i) < b.u ? VARCMP_LT : static_cast<std::uint64_t>(a.i) > b.u ? VARCMP_GT : VARCMP_EQ;
    return b.i < 0 || a.u > static_cast<std::uint64_t>(b.i) ? VARCMP_GT : a.u < static_cast<std::uint64_t>(b.i) ? VARCMP_LT : VARCMP_EQ;
  }
  const double x = a.AsDouble(), y = b.AsDouble();
  return x < y ? VARCMP_LT : x > y ? VARCMP_GT : VARCMP_EQ;
}

namespace kvo::com {

namespace {
std::string Two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}
}  // namespace

std::u16string FormatDate(DATE date) {
  auto st = PartsFromDate(date);
  if (!st) return FormatReal(date, 15);
  std::string s;
  const bool hasTime = st->wHour || st->wMinute || st->wSecond;
  const bool dayZero = static_cast<long>(std::trunc(date)) == 0;
  // Day zero is 30-12-1899, the day of a pure time. 0.5 prints as "12:00:00", 1.5 as "31-12-1899
  // 12:00:00", and 0.0, with no time to show, as "30-12-1899".
  if (!dayZero || !hasTime) {
    char b[32];
    std::snprintf(b, sizeof b, "%02d-%02d-%04d", st->wDay, st->wMonth, st->wYear);
    s = b;
  }
  if (hasTime) {
    if (!s.empty()) s += ' ';
    s += Two(st->wHour) + ":" + Two(st->wMinute) + ":" + Two(st->wSecond);
  }
  return Widen(s);
}

std::optional<DATE> ParseDate(std::u16string_view wide) {
  for (char16_t c : wide)
    if (c > 0x7F) return std::nullopt;
  const std::string text = Trim(sys::WideToAnsi(wide));
  if (text.empty()) return std::nullopt;
  std::size_t pos = 0;
  // Reads up to maxDigits digits at pos and moves pos past them; the result is false if there is
  // none. With at most four digits the int cannot overflow. Ranges are not checked here, so month
  // 13 gets through.
  auto readInt = [&](int maxDigits, int* out) {
    std::size_t start = pos;
    int v = 0;
    while (pos < text.size() && pos - start < static_cast<std::size_t>(maxDigits) && text[pos] >= '0' && text[pos] <= '9')
      v = v * 10 + (text[pos++] - '0');
    *out = v;
    return pos > start;
  };
  // Day zero by default, so a time alone gives just the fraction of a day.
  int y = 1899, mo = 12, d = 30, h = 0, mi = 0, se = 0, ms = 0;
  bool haveDate = false;
  // The date part, when the text does not start with a time.
  const std::size_t colon = text.find(':');
  const std::size_t firstSep = text.find_first_of("-/.");
  // A separator after the first colon belongs to the seconds: "12:30:15.250" has no date part.
  if (firstSep != std::string::npos && (colon == std::string::npos || firstSep < colon)) {
    int a = 0, b = 0, c = 0;
    const std::size_t aStart = pos;
    if (!readInt(4, &a)) return std::nullopt;
    const std::size_t aLen = pos - aStart;
    const char sep = text[pos];
    if (sep != '-' && sep != '/' && sep != '.') return std::nullopt;
    ++pos;
    if (!readInt(2, &b) || pos >= text.size() || text[pos] != sep) return std::nullopt;
    ++pos;
    if (!readInt(4, &c)) return std::nullopt;
    // Four digits first mean year-month-day, otherwise day-month-year: "2024-03-01" and
    // "01/03/2024" are the same day. The year goes on as written, with no century added.
    if (aLen == 4) {
      y = a, mo = b, d = c;
    } else {
      d = a, mo = b, y = c;
    }
    haveDate = true;
    if (pos < text.size()) {
      if (text[pos] != ' ' && text[pos] != 'T') return std::nullopt;
      while (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T')) ++pos;
    }
  }
  if (pos < text.size()) {
    if (!readInt(2, &h) || pos >= text.size() || text[pos] != ':') return std::nullopt;
    ++pos;
    if (!readInt(2, &mi)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!readInt(2, &se)) return std::nullopt;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        if (!readInt(3, &ms)) return std::nullopt;
        // Scales to milliseconds: ".5" is read as 5 and becomes 500, ".05" becomes 50. A fourth
        // digit is left unread and makes the test for the end of the text fail.
        for (std::size_t n = pos - start; n < 3; ++n) ms *= 10;
      }
    }
    if (pos != text.size()) return std::nullopt;
  } else if (!haveDate) {
    return std::nullopt;
  }
  return DateFromParts(y, mo, d, h, mi, se, ms);
}

namespace {
template <class T>
std::optional<T> Converted(const VARIANT& v, VARTYPE vt, T (*get)(const VARIANT&)) {
  VARIANT out;
  if (FAILED(VariantChangeType(&out, &v, 0, vt))) return std::nullopt;
  // get must copy what it needs, as VariantClear frees the text right after.
  T result = get(out);
  VariantClear(&out);
  return result;
}
}  // namespace

std::optional<std::int32_t> Variant::ToI4() const {
  return Converted<std::int32_t>(*this, VT_I4, [](const VARIANT& v) { return v.lVal; });
}
std::optional<double> Variant::ToR8() const {
  return Converted<double>(*this, VT_R8, [](const VARIANT& v) { return v.dblVal; });
}
std::optional<bool> Variant::ToBool() const {
  return Converted<bool>(*this, VT_BOOL, [](const VARIANT& v) { return v.boolVal != VARIANT_FALSE; });
}
std::optional<DATE> Variant::ToDate() const {
  return Converted<DATE>(*this, VT_DATE, [](const VARIANT& v) { return v.date; });
}
// Empty gives an empty text, while Null gives nullopt.
std::optional<std::u16string> Variant::ToText() const {
  return Converted<std::u16string>(*this, VT_BSTR, [](const VARIANT& v) { return std::u16string(BstrView(v.bstrVal)); });
}
std::optional<std::string> Variant::ToAnsi() const {
  return Converted<std::string>(*this, VT_BSTR, [](const VARIANT& v) { return BstrToAnsi(v.bstrVal); });
}

}  // namespace kvo::com
