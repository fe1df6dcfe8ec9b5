#pragma once
// Automation values: a type tag and a value of that type. Conversions and
// comparisons are locale-independent (decimal point '.', fixed date form),
// so results do not depend on the machine's settings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kvo/com/Bstr.h"
#include "kvo/com/Types.h"
#include "kvo/com/Unknown.h"

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

// Currency: a 64-bit integer scaled by 10,000.
struct CY {
  LONGLONG int64;
};

struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  WORD wReserved1 = 0;
  WORD wReserved2 = 0;
  WORD wReserved3 = 0;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    BYTE bVal;
    CHAR cVal;
    SHORT iVal;
    USHORT uiVal;
    INT intVal;
    UINT uintVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    // VT_BYREF forms: the value lives in the caller's variable.
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    VARIANT* pvarVal;
    void* byref;
  };
  VARIANT() : llVal(0) {}
};
using VARIANTARG = VARIANT;

// Conversion flags.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x2;  // booleans as "True"/"False"

// Comparison results and flags.
inline constexpr HRESULT VARCMP_LT = 0;
inline constexpr HRESULT VARCMP_EQ = 1;
inline constexpr HRESULT VARCMP_GT = 2;
inline constexpr HRESULT VARCMP_NULL = 3;
inline constexpr ULONG NORM_IGNORECASE = 0x1;

void VariantInit(VARIANT* v);
// Frees what the value owns (string, interface reference) and leaves
// VT_EMPTY. A by-reference value owns nothing.
HRESULT VariantClear(VARIANT* v);
// Clears dest, then copies src into it (strings duplicated, interfaces
// referenced). On failure dest is left VT_EMPTY.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// As VariantCopy, but a by-reference src is copied as the value it points to.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Converts src to type vt into dest (dest may be src). Out-of-range numbers
// give DISP_E_OVERFLOW, texts that are no number DISP_E_TYPEMISMATCH; on
// failure dest is unchanged. Floating values go to integers rounded half
// to even.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid, USHORT flags, VARTYPE vt);
// VARCMP_LT/EQ/GT, VARCMP_NULL when either is VT_NULL, or a failure for
// values that cannot be compared. Numbers (with booleans, dates and empty)
// compare by value; texts by UTF-16 code units (NORM_IGNORECASE folds
// letters); a text is greater than a number.
HRESULT VarCmp(const VARIANT* left, const VARIANT* right, LCID lcid, ULONG flags);

namespace kvo::com {

// The fixed text form of a date: "dd-mm-yyyy hh:mm:ss", the date alone when
// the time is midnight, the time alone on day 0.
std::u16string FormatDate(DATE date);
// Reads "yyyy-mm-dd", "dd-mm-yyyy", "dd/mm/yyyy" or "dd.mm.yyyy", each with
// an optional time "hh:mm[:ss[.mmm]]", or a time alone.
std::optional<DATE> ParseDate(std::u16string_view text);

// An owned VARIANT; usable wherever a VARIANT* is expected.
class Variant : public VARIANT {
 public:
  Variant() = default;
  Variant(const Variant& o) { VariantCopy(this, &o); }
  Variant(const VARIANT& o) { VariantCopy(this, &o); }
  Variant(Variant&& o) noexcept : VARIANT(static_cast<const VARIANT&>(o)) { o.vt = VT_EMPTY; }
  Variant& operator=(const Variant& o) {
    if (this != &o) VariantCopy(this, &o);
    return *this;
  }
  Variant& operator=(const VARIANT& o) {
    if (this != &o) VariantCopy(this, &o);
    return *this;
  }
  Variant& operator=(Variant&& o) noexcept {
    if (this != &o) {
      VariantClear(this);
      static_cast<VARIANT&>(*this) = static_cast<const VARIANT&>(o);
      o.vt = VT_EMPTY;
    }
    return *this;
  }
  ~Variant() { VariantClear(this); }

  Variant(bool b) {
    vt = VT_BOOL;
    boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  }
  Variant(std::int16_t v) {
    vt = VT_I2;
    iVal = v;
  }
  Variant(std::int32_t v) {
    vt = VT_I4;
    lVal = v;
  }
  Variant(std::uint8_t v) {
    vt = VT_UI1;
    bVal = v;
  }
  Variant(double v) {
    vt = VT_R8;
    dblVal = v;
  }
  Variant(std::u16string_view text) {
    vt = VT_BSTR;
    bstrVal = AllocBstr(text);
  }
  Variant(const char16_t* text) : Variant(std::u16string_view(text)) {}
  // Takes a new reference.
  Variant(IUnknown* p) {
    vt = VT_UNKNOWN;
    punkVal = p;
    if (p) p->AddRef();
  }
  Variant(IDispatch* p) {
    vt = VT_DISPATCH;
    pdispVal = p;
    if (p) p->AddRef();
  }

  static Variant Date(DATE d) {
    Variant v;
    v.vt = VT_DATE;
    v.date = d;
    return v;
  }
  static Variant Ansi(std::string_view text) {
    Variant v;
    v.vt = VT_BSTR;
    v.bstrVal = AllocBstrFromAnsi(text);
    return v;
  }
  static Variant Error(SCODE code) {
    Variant v;
    v.vt = VT_ERROR;
    v.scode = code;
    return v;
  }
  static Variant Null() {
    Variant v;
    v.vt = VT_NULL;
    return v;
  }

  void Clear() { VariantClear(this); }
  HRESULT ChangeType(VARTYPE to, USHORT flags = 0) { return VariantChangeType(this, this, flags, to); }
  // Copies into a caller's VARIANT (cleared first).
  HRESULT CopyTo(VARIANT* dest) const { return VariantCopy(dest, this); }
  // Moves the value into dest (cleared first) and leaves this empty.
  void Detach(VARIANT* dest) {
    VariantClear(dest);
    *dest = static_cast<const VARIANT&>(*this);
    vt = VT_EMPTY;
  }
  // Takes over src's value, leaving src VT_EMPTY.
  void Attach(VARIANT* src) {
    VariantClear(this);
    static_cast<VARIANT&>(*this) = *src;
    src->vt = VT_EMPTY;
  }

  // Converted copies; empty when the conversion fails.
  std::optional<std::int32_t> ToI4() const;
  std::optional<double> ToR8() const;
  std::optional<bool> ToBool() const;
  std::optional<DATE> ToDate() const;
  std::optional<std::u16string> ToText() const;
  std::optional<std::string> ToAnsi() const;
};

}  // namespace kvo::com
