// The date element.

#include "kvo/server/Date.h"

#include <cmath>
#include <cstdio>

#include "kvo/server/Guarded.h"
#include "kvo/com/Date.h"
#include "kvo/server/DateParts.h"
#include "kvo/server/Strings.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::Variant;
using namespace detail;

// A date that PartsFromDate cannot split comes back as nullopt, so callers have to test the result
// before using it. The weekday is taken over from the same split, not worked out here.
std::optional<kvo::sys::LocalTime> LocalTimeOfDate(DATE date) {
  const auto st = kvo::com::PartsFromDate(date);
  if (!st) return std::nullopt;
  kvo::sys::LocalTime t;
  t.year = st->wYear;
  t.month = st->wMonth;
  t.day = st->wDay;
  t.hour = st->wHour;
  t.minute = st->wMinute;
  t.second = st->wSecond;
  t.millisecond = st->wMilliseconds;
  t.dayOfWeek = st->wDayOfWeek;
  return t;
}

// Parts that make no date fall back to 1 January 2000, so callers get a usable DATE without a test
// of their own. It is the same date the constructor starts from and ValuePart falls back to.
DATE DateOf(LONG year, LONG month, LONG day) {
  if (auto d = kvo::com::DateFromParts(year, month, day)) return *d;
  return *kvo::com::DateFromParts(2000, 1, 1);
}

Variant DateValue(DATE d) { return Variant::Date(d); }

std::optional<kvo::sys::LocalTime> PartsOf(const VARIANT& value) {
  const auto date = Variant(value).ToDate();
  if (!date) return std::nullopt;
  return LocalTimeOfDate(*date);
}

namespace {

void DeclareDate(TagRow& row) { DeclareValueAttributes(row.descriptor, {"year", "month", "day"}); }

// "DDMMYYYY" of a date.
std::string DateDigits(const VARIANT& value) {
  // 5 March 2024 gives "05032024", the eight-character layout that ValuePart reads back by
  // position. A value that is no date gives an empty text.
  const auto t = PartsOf(value);
  return t ? FormatShownTime("%d%m%Y", *t) : std::string();
}

// Day and month from the first four characters of a text, in 2000.
DATE DayMonthOfText(std::string_view text) { return DateOf(2000, DigitsAt(text, 2, 2), DigitsAt(text, 0, 2)); }

}  // namespace

// Month times 256 plus day puts the keys in calendar order while leaving out year and time of day:
// 5 March is 3 * 256 + 5 = 773, 31 December 3103. A value that is no date gets 65535, above every
// real day, so two such values have equal keys.
LONG DayMonthKey(const VARIANT& value) {
  const auto t = PartsOf(value);
  return t ? t->month * 256 + t->day : 65535;
}

ElementTagTable& CDate::Tags() {
  // Built at the first call and shared by all dates; DeclareDate adds the year, month and day
  // attributes to the rows.
  static ElementTagTable table(ClassTagRows(CLSID_Date), &DeclareDate);
  return table;
}

CDate::CDate() {
  SetType(elem::TypeDate);
  SetValueText("01012000");
  {
    auto lock = LockData();
    RunValueRef() = DateValue(DateOf(2000, 1, 1));
    // Previous and run value start out equal, so Changed is false for a new element.
    PrevValueRef() = RunValueRef();
    InitValueRef() = RunValueRef();
  }
  SetTagTable(Tags());
}

LONG CDate::ValuePart(LONG index) const {
  // Read in place: a save asks for every part of every such element.
  const auto lock = DataLock();
  const std::string_view value = ValueView();
  // A text of any other length is not taken apart: the parts are then 2000, 1 and 1, which
  // together still make a valid date.
  if (value.size() != 8) return index == 0 ? 2000 : 1;
  switch (index) {
    case 0:
      // The text runs day, month, year, so the year is the four digits from offset 4: "05032024"
      // gives 2024 here, 3 for index 1 and 5 for any other index.
      return DigitsAt(value, 4, 4);
    case 1:
      return DigitsAt(value, 2, 2);
    default:
      return DigitsAt(value, 0, 2);
  }
}

HRESULT CDate::GetDateParts(LONG* pYear, LONG* pMonth, LONG* pDay) {
  // All three pointers are tested before the first write, so a refused call leaves the caller's
  // variables as they were.
  if (!pYear || !pMonth || !pDay) return E_POINTER;
  *pYear = ValuePart(0);
  *pMonth = ValuePart(1);
  *pDay = ValuePart(2);
  return S_OK;
}

HRESULT CDate::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] { return CopyOut(ExpandNoteFields(LoadResString(str::DateTip)), pVal); });
}

// The bits choose what is brought into line: 1 sets the run value from the element's text, 4 shows
// the text's date, 8 shows the run value, 16 sets the initial value. Bit 1 is handled before bit
// 8, so with both set the new run value is the one shown.
void CDate::SyncValue(LONG bits) {
  auto lock = LockData();
  const DATE value = DateOf(ValuePart(0), ValuePart(1), ValuePart(2));
  auto show = [&](const VARIANT& date) {
    const auto t = PartsOf(date);
    // IniString is the display format. A run value that is no date shows as an empty text instead
    // of failing.
    StoreValueText(t ? FormatShownTime(IniString(), *t) : std::string());
    SetLogSuffix(FormatText(ValueFormat(), ValueTextRef()));
  };
  if (bits & 1) RunValueRef() = DateValue(value);
  if (bits & 4) show(DateValue(value));
  if (bits & 8) show(RunValueRef());
  if (bits & 16) InitValueRef() = DateValue(value);
}

bool CDate::EvaluateMethod(LONG methodId, IBasic* pParam) {
  const LONG r = DayMonthKey(RunValue());
  // The simulated calendar; without a simulator no day has come.
  DATE lastDate = 0, nowDate = 0;
  ISimulator* sim = Simulator();
  // Without a simulator both dates stay 0, which as a DATE is 30 December 1899 and would compare
  // like a real day. The cases that use last or now therefore test calendar first.
  const bool calendar = sim && SUCCEEDED(sim->GetSystemDateTime(&lastDate, &nowDate));
  const LONG last = DayMonthKey(DateValue(lastDate)), now = DayMonthKey(DateValue(nowDate));
  switch (methodId) {
    case datemethod::Reached:
      return calendar && PassedInStep(r, last, now);
    case datemethod::Today:
      return calendar && r == now;
    case datemethod::Nothing:
      return false;
    case datemethod::BeforeNow:
    case datemethod::AfterNow:
    case datemethod::NotAfterNow:
    case datemethod::NotBeforeNow:
      return calendar && CompareWithNow(methodId, r, now);
    case datemethod::Equal:
    case datemethod::Greater:
    case datemethod::Less:
    case datemethod::GreaterOrEqual:
    case datemethod::LessOrEqual: {
      auto res = kvo::com::QueryAs<IRes>(pParam);
      Variant p;
      // No parameter value and a value that is no date are different things: the first goes on as
      // nullopt, the second as key 65535.
      const bool operand = res && SUCCEEDED(res->GetRunValue(&p));
      return CompareWithOperand(methodId, r, operand ? std::optional<LONG>(DayMonthKey(p)) : std::nullopt);
    }
    case datemethod::Changed:
      // Compares day and month alone: going from 5 March 2023 to 5 March 2024 leaves the key at
      // 773 and does not count as changed, though ExecuteMethod treats it as a new value.
      return r != DayMonthKey(PrevValue());
    case datemethod::Always:
      return true;
    default:
      UnknownMethodBeep();
      return false;
  }
}

// True means the run value was really replaced. Each case only fills next; the comparison and the
// change happen once, at the end.
bool CDate::ExecuteMethod(LONG methodId, IBasic* pParam) {
  std::optional<Variant> next;
  switch (methodId) {
    case datemethod::Reached: {
      ISimulator* sim = Simulator();
      DATE last = 0, now = 0;
      // As an action this takes over the simulator's current date, time of day included. Without a
      // simulator next stays empty and nothing changes.
      if (sim && SUCCEEDED(sim->GetSystemDateTime(&last, &now))) next = DateValue(now);
      break;
    }
    case datemethod::Nothing:
    case datemethod::Silent:
      return false;
    case datemethod::Equal:
      if (auto res = kvo::com::QueryAs<IRes>(pParam)) {
        Variant p;
        if (SUCCEEDED(res->GetRunValue(&p))) next = std::move(p);
      }
      break;
    default:
      UnknownMethodBeep();
      return false;
  }
  // Whole values: the year and the time of day count here.
  if (!next || ValuesEqual(*next, RunValue())) return false;
  ChangeRunValue(std::move(*next));
  return true;
}

HRESULT CDate::SetInitValue(VARIANT* pValue) {
  // The lambda supplies the text that goes with the new value, in the digit layout ValuePart
  // expects.
  return TakeInitValue(pValue, [](Variant& v) { return DateDigits(v); });
}

HRESULT CDate::ForceSetValues(VARIANT* pIniValue, VARIANT* pRunValue, VARIANT*) {
  return ForceValues(pIniValue, pRunValue, [](const Variant& v) { return DateDigits(v); });
}

HRESULT CDate::GetMinValue(VARIANT* pValue) {
  if (!pValue) return E_POINTER;
  // Detach hands the value to the caller, who owns it from then on.
  DateValue(DateOf(1900, 1, 1)).Detach(pValue);
  return S_OK;
}

HRESULT CDate::GetMaxValue(VARIANT* pValue) {
  if (!pValue) return E_POINTER;
  DateValue(DateOf(3000, 1, 1)).Detach(pValue);
  return S_OK;
}

HRESULT CDate::GetValueString(BSTR* pValue, BSTR* pValueString) {
  if (!pValue || !pValueString) return E_POINTER;
  return Guarded([&] {
    // Only the first four characters count: "0503" becomes 5 March 2000 and is then written in the
    // IniString format. As 2000 is a leap year, "2902" is a valid day too.
    const auto t = PartsOf(DateValue(DayMonthOfText(Ansi(*pValue))));
    return CopyOut(t ? FormatShownTime(IniString(), *t) : std::string(), pValueString);
  });
}

// Equal means same day and month, by the keys that the conditions use; the year plays no part.
HRESULT CDate::IsValueEqual(VARIANT* pValue, LONG* pResult) {
  if (!pValue || !pResult) return E_POINTER;
  *pResult = DayMonthKey(*pValue) == DayMonthKey(RunValue()) ? 1 : 0;
  return S_OK;
}

HRESULT CDate::EditValue(BSTR* pCurrentValue, BSTR* pNewValue) {
  return EditValueAsConstant(*this, pCurrentValue, pNewValue);
}

HRESULT CDate::GetValueFromString(BSTR* valueStr, VARIANT* pValue) {
  if (!pValue) return E_POINTER;
  DateValue(DayMonthOfText(valueStr ? Ansi(*valueStr) : std::string())).Detach(pValue);
  return S_OK;
}

HRESULT CDate::LoadXml(const OLECHAR* tag, IXmlAttributes* attributes) {
  if (!tag) return E_POINTER;
  return Guarded([&] {
    // Whatever the tag, this is a date.
    SetType(elem::TypeDate);
    SetMainType(elem::TypeDate);
    // Has to come before Apply: an attribute that is absent then leaves its part of 1 January 2000
    // standing, not one from an earlier load.
    xmlParts_ = {2000, 1, 1, 0};
    return TagTable()[0].descriptor.Apply(*this, attributes);
  });
}

HRESULT CDate::ResolveLinks(IXmlIdMap* map) {
  // Each pair is a part's index in xmlParts_ and its width, so 2024, 3, 5 is joined as "05032024".
  // Without a joined text the value text stays as it is.
  if (auto text = JoinedParts({{2, 2}, {1, 2}, {0, 4}})) SetValueText(*text);
  return CValueRes::ResolveLinks(map);
}

}  // namespace kvo::server
