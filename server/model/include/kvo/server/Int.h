#pragma once
// The integer and counter element (coclass Int, types 11 and 12): a whole
// number with an initial value (the Value text), a run value, and bounds
// kept as the field string "|min|max|" in the IniString. It answers the
// condition and action method ids of the conditions, actions and events
// that name it; its property dialog is 218, its value control an edit.

#include <atomic>
#include <optional>
#include <string_view>
#include <utility>

#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Properties.h"
#include "kvo/server/Res.h"
#include "kvo/server/ValueRes.h"

namespace kvo::server {

// The bounds of an IniString "|min|max|" (a missing field or one that is
// no number counts 0).
std::pair<LONG, LONG> BoundsOf(const std::string& iniString);

// Condition method ids (EvaluateMethod) and action method ids
// (ExecuteMethod) of the integer; p is the operand element's run value.
namespace intmethod {
inline constexpr LONG IsZero = 10;      // condition r = 0; action r := 0 (inside the bounds)
inline constexpr LONG Nothing = 20;     // never holds; does nothing (no beep)
inline constexpr LONG Equal = 30;       // condition r = p; action r := p clamped to the bounds
inline constexpr LONG NotEqual = 40;
inline constexpr LONG Greater = 50;
inline constexpr LONG Less = 60;
inline constexpr LONG GreaterOrEqual = 70;
inline constexpr LONG LessOrEqual = 80;
inline constexpr LONG Increment = 84;   // action r + 1 up to max
inline constexpr LONG Decrement = 87;   // action r - 1 down to min
inline constexpr LONG Add = 90;         // action r + p, at most max
inline constexpr LONG Subtract = 100;   // action r - p, at least min
inline constexpr LONG Changed = 150;    // condition r differs from the previous value
inline constexpr LONG Always = 155;     // condition always holds
}  // namespace intmethod

// A decimal number at the start of a text as the platform's conversion
// reads it (blanks, sign, digits up to the first other character); empty
// when the text does not begin with one. A number beyond the 32-bit range
// saturates, or, with `exact`, gives nothing.
std::optional<LONG> LeadingDecimal(std::string_view text, bool exact = false);

class CInt : public CEditable<CRes> {
 public:
  CInt();
  const CLSID& ClassId() const override { return CLSID_Int; }

  // --- IBasic ---
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  // Keeps the simulator, then fixes the bounds for the run.
  HRESULT SetSimPtr(ISimulator* pSimulator) override;

  // --- IRes ---
  HRESULT SetInitValue(VARIANT* pValue) override;
  HRESULT ForceSetValues(VARIANT* pIniValue, VARIANT* pRunValue, VARIANT* pStateValue) override;
  HRESULT GetMinValue(VARIANT* pValue) override;
  HRESULT GetMaxValue(VARIANT* pValue) override;
  HRESULT GetValueString(BSTR* pValue, BSTR* pValueString) override;
  HRESULT IsValueEqual(VARIANT* pValue, LONG* pResult) override;
  // Lets the user type a value in the edit-constant dialog: the new Value
  // text on OK, null otherwise; the element's own Value stays as it was.
  HRESULT EditValue(BSTR* pCurrentValue, BSTR* pNewValue) override;
  HRESULT GetValueFromString(BSTR* valueStr, VARIANT* pValue) override;

  // --- IPersistElement ---
  HRESULT Load(IArchive* archive) override;
  HRESULT ResolveLinks(IXmlIdMap* map) override;

  // --- the value class ---
  bool EvaluateMethod(LONG methodId, IBasic* pParam) override;
  bool ExecuteMethod(LONG methodId, IBasic* pParam) override;
  void SyncValue(LONG bits) override;

  // The bounds read from the IniString (a missing field or one that is no
  // number counts 0).
  std::pair<LONG, LONG> Bounds() const;
  LONG MinValue() const { return minValue_.load(std::memory_order_relaxed); }
  LONG MaxValue() const { return maxValue_.load(std::memory_order_relaxed); }

  static ElementTagTable& Tags();

 protected:
  // The property dialog when the editor edits and `flags` is 0; the
  // run-value dialog otherwise (S_OK when it ends with OK).
  HRESULT EditProperties(IUnknown* pCmd, LONG flags) override;
  HRESULT LoadFields(IArchive* archive, LONG version) override;
  LONG StartingMainType() const override { return elem::TypeInteger; }

 private:
  void FixBounds();
  std::atomic<LONG> minValue_{0};
  std::atomic<LONG> maxValue_{0};
};

}  // namespace kvo::server
