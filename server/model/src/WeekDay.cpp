// The week-day element.

#include "kvo/server/WeekDay.h"

#include "kvo/server/Guarded.h"
#include "kvo/com/Date.h"
#include "kvo/server/FieldString.h"
#include "kvo/server/Strings.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::Variant;
using namespace detail;

namespace {


// Compares and sets a week day held as a number from Monday 0 to Sunday 6. WeekDayIndex turns
// calendar dates into that numbering, and the simulator supplies the previous and the present
// date. EvaluateMethod sets the run value against today or against an operand, while ExecuteMethod
// sets it to either one. Conditions on today are false when no simulator answers.
constexpr LONG kSunday = 6;

}  // namespace

// Wednesday is 3 in the calendar and becomes 2 here. A date that cannot be split gives -1, which
// is no week day.
LONG WeekDayIndex(DATE date) {
  const auto st = kvo::com::PartsFromDate(date);
  if (!st) return -1;
  // Sunday is the first day of the calendar's week and the last of ours.
  return st->wDayOfWeek == 0 ? kSunday : static_cast<LONG>(st->wDayOfWeek) - 1;
}

ElementTagTable& CWeekDay::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_WeekDay), &DeclareInitialValueRow);
  return table;
}

CWeekDay::CWeekDay() {
  SetType(elem::TypeWeekDay);
  SetMainType(elem::TypeWeekDay);
  SetTagTable(Tags());
}

HRESULT CWeekDay::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] { return CopyOut(ExpandNoteFields(LoadResString(str::WeekDayTip)), pVal); });
}

HRESULT CWeekDay::SetInitValue(VARIANT* pValue) {
  return TakeInitValue(pValue, [&](Variant& v) {
    // A number past the last field of the initial string falls back to the first: with seven
    // fields, 7 becomes 0.
    if (I4Of(v) > CFieldString(IniString()).GetCount() - 1) v = Variant(std::int32_t{0});
    return CFieldString::FormatInt(I4Of(v));
  });
}

HRESULT CWeekDay::GetMaxValue(VARIANT* pValue) {
  if (!pValue) return E_POINTER;
  Variant(static_cast<std::int32_t>(kSunday)).Detach(pValue);
  return S_OK;
}

bool CWeekDay::EvaluateMethod(LONG methodId, IBasic* pParam) {
  const LONG r = I4Of(RunValue());
  // The simulated calendar; without a simulator there is no today.
  DATE lastDate = 0, nowDate = 0;
  ISimulator* sim = Simulator();
  const bool calendar = sim && SUCCEEDED(sim->GetSystemDateTime(&lastDate, &nowDate));
  // Without a calendar both dates are still 0 and these indexes mean nothing, so each case that
  // uses them tests calendar first.
  const LONG last = WeekDayIndex(lastDate), today = WeekDayIndex(nowDate);
  switch (methodId) {
    case weekdaymethod::Begun:
      // Holds just in the step where the day changes: last is 1, today is 2 and the run value is
      // 2.
      return calendar && last != today && r == today;
    case weekdaymethod::Today:
      return calendar && r == today;
    case weekdaymethod::AfterToday:
      return calendar && r > today;
    case weekdaymethod::BeforeToday:
      return calendar && r < today;
    case weekdaymethod::NotBeforeToday:
      return calendar && r >= today;
    case weekdaymethod::NotAfterToday:
      return calendar && r <= today;
    case weekdaymethod::Equal:
    case weekdaymethod::Greater:
    case weekdaymethod::Less:
    case weekdaymethod::GreaterOrEqual:
    case weekdaymethod::LessOrEqual:
      return CompareWithOperand(methodId, r, OperandOf(pParam));
    case weekdaymethod::Changed:
      return r != I4Of(PrevValue());
    case weekdaymethod::Never:
      return false;
    default:
      UnknownMethodBeep();
      return false;
  }
}

bool CWeekDay::ExecuteMethod(LONG methodId, IBasic* pParam) {
  const LONG r = I4Of(RunValue());
  std::optional<LONG> next;
  switch (methodId) {
    case weekdaymethod::Today: {
      ISimulator* sim = Simulator();
      DATE last = 0, now = 0;
      if (sim && SUCCEEDED(sim->GetSystemDateTime(&last, &now))) next = WeekDayIndex(now);
      break;
    }
    case weekdaymethod::Equal:
      next = OperandOf(pParam);
      break;
    default:
      UnknownMethodBeep();
      return false;
  }
  // Without a new day, or with the same one, nothing is written and the method reports no change.
  if (!next || *next == r) return false;
  ChangeRunValue(Variant(static_cast<std::int32_t>(*next)));
  return true;
}

}  // namespace kvo::server
