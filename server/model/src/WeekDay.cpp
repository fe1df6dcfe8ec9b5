// The week-day element and dialog 221.

#include "kvo/server/WeekDay.h"

#include "Guarded.h"
#include "kvo/com/Date.h"
#include "kvo/server/Dialogs.h"
#include "kvo/server/FieldString.h"
#include "kvo/server/Strings.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::Variant;
using namespace detail;

namespace {

void DeclareWeekDay(TagRow& row) {
  CXmlElementDesc& d = row.descriptor;
  xmlattr::Id(d);
  xmlattr::Name(d);
  xmlattr::Flags(d);
  xmlattr::Icon(d);
  xmlattr::Note(d);
  xmlattr::Value(d, "inivalue");
  xmlattr::IniString(d);
  xmlattr::HelpId(d);
  xmlattr::Access(d);
}

constexpr LONG kSunday = 6;

}  // namespace

LONG WeekDayIndex(DATE date) {
  const auto st = kvo::com::PartsFromDate(date);
  if (!st) return -1;
  // Sunday is the first day of the calendar's week and the last of ours.
  return st->wDayOfWeek == 0 ? kSunday : static_cast<LONG>(st->wDayOfWeek) - 1;
}

ElementTagTable& CWeekDay::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_WeekDay), &DeclareWeekDay);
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
  if (!pValue) return E_POINTER;
  return Guarded([&] {
    LONG init = 0;
    {
      auto lock = LockData();
      InitValueRef().Attach(pValue);  // taken over: the caller's VARIANT is left empty
      if (I4Of(InitValueRef()) > CFieldString(IniString()).GetCount() - 1)
        InitValueRef() = Variant(std::int32_t{0});
      init = I4Of(InitValueRef());
    }
    const Bstr text = Bstr::FromAnsi(CFieldString::FormatInt(init));
    return put_Value(text.Get());
  });
}

HRESULT CWeekDay::GetMaxValue(VARIANT* pValue) {
  if (!pValue) return E_POINTER;
  Variant(static_cast<std::int32_t>(kSunday)).Detach(pValue);
  return S_OK;
}

bool CWeekDay::EvaluateMethod(LONG methodId, IBasic* pParam) {
  const LONG r = I4Of(RunValue());
  auto operand = [&](auto holds) {
    const auto p = OperandOf(pParam);
    return p && holds(r, *p);
  };
  // The simulated calendar; without a simulator there is no today.
  auto calendar = [&](auto holds) {
    ISimulator* sim = Simulator();
    DATE last = 0, now = 0;
    return sim && SUCCEEDED(sim->GetSystemDateTime(&last, &now)) && holds(WeekDayIndex(last), WeekDayIndex(now));
  };
  switch (methodId) {
    case weekdaymethod::Begun:
      return calendar([&](LONG last, LONG today) { return last != today && r == today; });
    case weekdaymethod::Today:
      return calendar([&](LONG, LONG today) { return r == today; });
    case weekdaymethod::Equal:
      return operand([](LONG a, LONG b) { return a == b; });
    case weekdaymethod::AfterToday:
      return calendar([&](LONG, LONG today) { return r > today; });
    case weekdaymethod::Greater:
      return operand([](LONG a, LONG b) { return a > b; });
    case weekdaymethod::BeforeToday:
      return calendar([&](LONG, LONG today) { return r < today; });
    case weekdaymethod::Less:
      return operand([](LONG a, LONG b) { return a < b; });
    case weekdaymethod::NotBeforeToday:
      return calendar([&](LONG, LONG today) { return r >= today; });
    case weekdaymethod::GreaterOrEqual:
      return operand([](LONG a, LONG b) { return a >= b; });
    case weekdaymethod::NotAfterToday:
      return calendar([&](LONG, LONG today) { return r <= today; });
    case weekdaymethod::LessOrEqual:
      return operand([](LONG a, LONG b) { return a <= b; });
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
  if (!next || *next == r) return false;
  auto lock = LockData();
  PrevValueRef() = RunValueRef();
  RunValueRef() = Variant(static_cast<std::int32_t>(*next));
  return true;
}

std::unique_ptr<CPropDlg> CWeekDay::MakePropDlg() { return std::make_unique<CWeekDayPropDlg>(); }

CWeekDayPropDlg::CWeekDayPropDlg(kvo::ui::Window* parent) : CValuePropDlg(dlg::WeekDay, ctl::StateValue, parent) {}

}  // namespace kvo::server
