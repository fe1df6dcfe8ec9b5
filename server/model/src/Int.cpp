// The integer and counter element.

#include "kvo/server/Int.h"

#include <limits>

#include "kvo/server/Guarded.h"
#include "kvo/server/FieldString.h"
#include "kvo/server/Message.h"
#include "kvo/server/Strings.h"
#include "kvo/server/ValueRes.h"
#include "kvo/sys/Hooks.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::Variant;
using namespace detail;

namespace {

// Keeps the run, previous and initial values of a 32-bit integer in step with their text. Text
// becomes a number through LeadingDecimal, and SyncValue copies between text and values under the
// data lock. The bounds come from the first two fields of the ini string; FixBounds caches them,
// and has to run again before a changed ini string takes effect. EvaluateMethod answers conditions
// on the run value, while ExecuteMethod works out a new value against the cached bounds and passes
// it to ChangeRunValue.
LONG Saturated(long long v) {
  return static_cast<LONG>(std::clamp<long long>(v, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}


}  // namespace

// The minimum is the first field and the maximum the second, so "|0|100|" gives 0 and 100.
std::pair<LONG, LONG> BoundsOf(const std::string& iniString) {
  const CFieldString fs(iniString);
  return {CFieldString::ToInt(fs.GetField(0)), CFieldString::ToInt(fs.GetField(1))};
}

// Skips white space, takes one optional sign and reads digits up to the first other character: "
// -12ab" gives -12, while "", "-" and "abc" give no value. A number beyond 32 bits ends at the
// nearest edge, or gives no value when exact is set. Text after the digits is ignored in both
// modes.
std::optional<LONG> LeadingDecimal(std::string_view text, bool exact) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  bool digits = false, overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    v = v * 10 + (text[i] - '0');
    // Capping at every digit keeps v * 10 far inside 64 bits, however long the digit string is.
    if (v > (1LL << 32)) {
      overflow = true;
      v = 1LL << 32;  // stays beyond the range, whatever follows
    }
  }
  if (!digits) return std::nullopt;
  if (negative) v = -v;
  const LONG result = Saturated(v);
  // The comparison also catches numbers too small to set the overflow flag: 2147483648 saturates
  // to 2147483647 and so differs from v.
  if (exact && (overflow || result != v)) return std::nullopt;
  return result;
}

// --- CInt ----------------------------------------------------------------------------

ElementTagTable& CInt::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_Int), &DeclareInitialValueRow);
  return table;
}

CInt::CInt() {
  SetType(elem::TypeInteger);
  {
    // The inner block releases the lock before the tag table is set.
    auto lock = LockData();
    RunValueRef() = Variant(static_cast<std::int32_t>(0));
    PrevValueRef() = Variant(static_cast<std::int32_t>(0));
    InitValueRef() = Variant(static_cast<std::int32_t>(0));
  }
  SetTagTable(Tags());
}

std::pair<LONG, LONG> CInt::Bounds() const { return BoundsOf(IniString()); }

void CInt::FixBounds() {
  const auto [min, max] = Bounds();
  minValue_.store(min, std::memory_order_relaxed);
  maxValue_.store(max, std::memory_order_relaxed);
}

HRESULT CInt::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] { return CopyOut(ExpandNoteFields(LoadResString(str::IntTip)), pVal); });
}

HRESULT CInt::SetSimPtr(ISimulator* pSimulator) {
  // The bounds are cached when the simulator is set, so ExecuteMethod need not parse the ini
  // string at each step.
  CBasic::SetSimPtr(pSimulator);
  FixBounds();
  return S_OK;
}

// Each bit selects one copy: 1 text to run value, 4 text to stored text and log suffix, 8 run
// value to text, 16 text to initial value. The order matters when bits are combined: with 1 and 8,
// the text "12ab" first makes the run value 12, which then turns the text into "12".
void CInt::SyncValue(LONG bits) {
  auto lock = LockData();
  const std::string value = Value();
  if (bits & 1) RunValueRef() = Variant(static_cast<std::int32_t>(LeadingDecimal(value).value_or(0)));
  if (bits & 4) {
    StoreValueText(value);
    SetLogSuffix(FormatText(ValueFormat(), value));
  }
  if (bits & 8) {
    const std::string text = std::to_string(I4Of(RunValueRef()));
    StoreValueText(text);
    SetLogSuffix(FormatText(ValueFormat(), text));
  }
  // Uses the text read at the top, not the one bit 8 may just have stored. With text "5", run
  // value 9 and bits 8 and 16, the text becomes "9" but the initial value 5.
  if (bits & 16) InitValueRef() = Variant(static_cast<std::int32_t>(LeadingDecimal(value).value_or(0)));
}

bool CInt::EvaluateMethod(LONG methodId, IBasic* pParam) {
  // One read serves the whole evaluation, so a change in the meantime cannot mix two run values.
  const LONG r = I4Of(RunValue());
  switch (methodId) {
    case intmethod::IsZero:
      return r == 0;
    case intmethod::Nothing:
      return false;
    case intmethod::Equal:
    case intmethod::NotEqual:
    case intmethod::Greater:
    case intmethod::Less:
    case intmethod::GreaterOrEqual:
    case intmethod::LessOrEqual:
      return CompareWithOperand(methodId, r, OperandOf(pParam));
    case intmethod::Changed:
      return r != I4Of(PrevValue());
    case intmethod::Always:
      return true;
    default:
      UnknownMethodBeep();
      return false;
  }
}

bool CInt::ExecuteMethod(LONG methodId, IBasic* pParam) {
  // The arithmetic runs in 64 bits: a sum or difference beyond the 32-bit
  // range ends at its edge instead of wrapping into the other sign.
  const long long min = MinValue(), max = MaxValue();
  const long long r = I4Of(RunValue());
  // The value to store and the result to report are kept apart because they can differ at a bound.
  // With run value and maximum both 100, Add 5 reports true but stores nothing, while Increment
  // reports false.
  std::optional<long long> next;
  bool done = false;
  switch (methodId) {
    case intmethod::IsZero:
      if (r != 0) {
        done = true;
        // Zero is stored only if the bounds admit it; the method reports true either way.
        if (min <= 0 && 0 <= max) next = 0;
      }
      break;
    case intmethod::Nothing:
      break;
    case intmethod::Equal:
      // The operand is compared before it is limited: with run value and maximum both 100, an
      // operand of 150 reports true although the value stays 100.
      if (auto p = OperandOf(pParam); p && r != *p) {
        done = true;
        next = *p < min ? min : *p > max ? max : *p;
      }
      break;
    case intmethod::Increment:
      if (r + 1 <= max) {
        done = true;
        next = r + 1;
      }
      break;
    case intmethod::Decrement:
      if (r - 1 >= min) {
        done = true;
        next = r - 1;
      }
      break;
    case intmethod::Add:
      if (auto p = OperandOf(pParam)) {
        done = true;
        next = std::min<long long>(r + *p, max);
      }
      break;
    case intmethod::Subtract:
      if (auto p = OperandOf(pParam)) {
        done = true;
        next = std::max<long long>(r - *p, min);
      }
      break;
    default:
      UnknownMethodBeep();
      return false;
  }
  // An equal value is not passed on, so ChangeRunValue is called for real changes only.
  if (next && *next != r) ChangeRunValue(Variant(static_cast<std::int32_t>(Saturated(*next))));
  return done;
}

HRESULT CInt::SetInitValue(VARIANT* pValue) {
  return TakeInitValue(pValue, [](Variant& v) { return std::to_string(I4Of(v)); });
}

HRESULT CInt::ForceSetValues(VARIANT* pIniValue, VARIANT* pRunValue, VARIANT*) {
  return ForceValues(pIniValue, pRunValue, [](const Variant& v) { return std::to_string(I4Of(v)); });
}

HRESULT CInt::GetMinValue(VARIANT* pValue) {
  if (!pValue) return E_POINTER;
  // Reads the ini string again so that an edit since the last call shows; this also renews the
  // bounds that ExecuteMethod uses.
  FixBounds();
  Variant(static_cast<std::int32_t>(MinValue())).Detach(pValue);
  return S_OK;
}

HRESULT CInt::GetMaxValue(VARIANT* pValue) {
  if (!pValue) return E_POINTER;
  FixBounds();
  Variant(static_cast<std::int32_t>(MaxValue())).Detach(pValue);
  return S_OK;
}

HRESULT CInt::GetValueString(BSTR* pValue, BSTR* pValueString) {
  // The text is copied unchanged into a new string, which the caller then owns.
  if (!pValue || !pValueString) return E_POINTER;
  *pValueString = Bstr(kvo::com::BstrView(*pValue)).Detach();
  return S_OK;
}

HRESULT CInt::IsValueEqual(VARIANT* pValue, LONG* pResult) {
  if (!pValue || !pResult) return E_POINTER;
  *pResult = I4Of(Variant(*pValue)) == I4Of(RunValue()) ? 1 : 0;
  return S_OK;
}

HRESULT CInt::EditValue(BSTR* pCurrentValue, BSTR* pNewValue) {
  return EditValueAsConstant(*this, pCurrentValue, pNewValue);
}

HRESULT CInt::GetValueFromString(BSTR* valueStr, VARIANT* pValue) {
  if (!pValue) return E_POINTER;
  // A null pointer and text without a leading number both yield 0 with S_OK, so the caller cannot
  // tell them from a real "0".
  const std::string text = valueStr ? Ansi(*valueStr) : std::string();
  Variant(static_cast<std::int32_t>(LeadingDecimal(text).value_or(0))).Detach(pValue);
  return S_OK;
}

HRESULT CInt::LoadFields(IArchive* archive, LONG version) {
  if (version == 1) {
    // The oldest records kept the bounds as "min,max".
    std::string ini = IniString();
    // "0,100" becomes "|0|100|", the form BoundsOf splits. A string without a comma is left alone,
    // so a converted one is not wrapped twice.
    if (ini.find(',') != std::string::npos) {
      ini = "|" + ini + "|";
      std::replace(ini.begin(), ini.end(), ',', '|');
      SetIniString(std::move(ini));
    }
  }
  return CRes::LoadFields(archive, version);
}

HRESULT CInt::Load(IArchive* archive) {
  const HRESULT hr = CRes::Load(archive);
  // The sync runs even after a failed load, and its own result is dropped: the caller gets that of
  // the base class.
  Guarded([&] {
    SyncValue(elem::UpdateSyncText);
    return S_OK;
  });
  return hr;
}

HRESULT CInt::ResolveLinks(IXmlIdMap* map) {
  const HRESULT hr = CRes::ResolveLinks(map);
  // Loading from XML ends here rather than in Load, so the text has to be synced here as well.
  Guarded([&] {
    SyncValue(elem::UpdateSyncText);
    return S_OK;
  });
  return hr;
}

HRESULT CInt::EditProperties(IUnknown* pCmd, LONG flags) {
  // The properties dialog needs both zero flags and a document being edited. Any other case opens
  // the run value dialog, where leaving without OK returns E_FAIL.
  if (flags == 0 && IsEditing(Document())) {
    return editing_.RunDialog(dlg::Integer, *this, pCmd, Self());
  }
  // The run value changes: no undo record.
  return ShowValueDialog(ValueDialog::RunValue, Self(), Document()) == IdOk ? S_OK : E_FAIL;
}

}  // namespace kvo::server
