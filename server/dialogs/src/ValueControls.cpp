// The value controls of the value kinds.

#include "kvo/server/dialogs/ValueControls.h"

#include <cmath>

#include "kvo/server/Bool.h"
#include "kvo/server/Clock.h"
#include "kvo/server/Date.h"
#include "kvo/server/FieldString.h"
#include "kvo/server/Guarded.h"
#include "kvo/server/Int.h"
#include "kvo/server/Message.h"
#include "kvo/server/Strings.h"
#include "kvo/server/ValueRes.h"
#include "kvo/sys/Format.h"
#include "kvo/ui/Controls.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::Variant;
using namespace detail;

// --- the state combo boxes ------------------------------------------------------------------

void CStateValueCombo::LoadValue(IBasic* element, IDomaroDoc* document, LONG option) {
  // The base call comes before the null checks, so a control that can show nothing still drops its
  // previous element and document.
  IValueCtrl::LoadValue(element, document, option);
  kvo::ui::ComboBox* combo = Control();
  if (!element || !combo) return;
  combo->ResetContent();
  kvo::com::Bstr ini;
  element->get_IniString(ini.Out());
  const CFieldString states(ini.Ansi());
  // In list order, whatever the template says about sorting.
  for (int i = 0; i < states.GetCount(); ++i) combo->InsertString(-1, states.GetField(i));
  const int entry = EntryOf(ValueToShow(element, document));
  // A value outside the list leaves nothing selected. With three states the entries are 0 to 2, so
  // a value of 3 gives -1 instead of a wrong state.
  combo->SetCurSel(entry >= 0 && entry < combo->GetCount() ? entry : -1);
}

// The selected list position goes through the derived class's ValueOf, the reverse of the EntryOf
// used in loading. LoadValue must therefore keep the list in the order of the states.
bool CStateValueCombo::StoreValue() {
  IValueCtrl::StoreValue();
  if (Control()) StoreShownValue(Element(), Document(), ValueOf(Control()->GetCurSel()));
  return true;
}

// --- the flags' combo box ----------------------------------------------------

int CBoolValueCombo::EntryOf(const Variant& value) const { return BoolWord(value) != 0 ? 1 : 0; }

// A negative entry, as with nothing selected, counts as 0 just like the first entry.
Variant CBoolValueCombo::ValueOf(int entry) const { return BoolValue(entry > 0 ? 1 : 0); }

// --- the enumerations' combo box ------------------------------------------------------------

int CEnumValueCombo::EntryOf(const Variant& value) const { return static_cast<int>(I4Of(value)); }

// The position in the list is the value itself, which holds only because LoadValue inserts the
// states unsorted.
Variant CEnumValueCombo::ValueOf(int entry) const { return Variant(static_cast<std::int32_t>(entry)); }

// --- the time of day's picker ------------------------------------------------------------

void CClockValueCtrl::LoadValue(IBasic* element, IDomaroDoc* document, LONG option) {
  IValueCtrl::LoadValue(element, document, option);
  // The value is a count of seconds since midnight, so 3661 shows as 01:01:01. The picker needs a
  // whole date and time; the day is only a carrier and StoreValue ignores it.
  if (Control()) Control()->SetTime(TimeOfDay2000(I4Of(ValueToShow(element, document))));
}

bool CClockValueCtrl::StoreValue() {
  IValueCtrl::StoreValue();
  if (!Element() || !Control()) return true;
  // As seconds: the Value text ("HHMMSS") follows from the initial value.
  StoreShownValue(Element(), Document(), Variant(static_cast<std::int32_t>(SecondsOf(Control()->GetTime()))));
  return true;
}

// --- the time picker with milliseconds ----------------------------------------------------

void CTimeValueCtrl::Attach(kvo::ui::DateTimePicker* picker) {
  // The hook holds a pointer to this control. It is taken off the old picker first, so that a
  // picker no longer attached cannot call back here; Attach(nullptr) relies on this too.
  if (Control()) Control()->SetFieldKeyHook({});
  CBoundValueCtrl::Attach(picker);
  if (picker) picker->SetFieldKeyHook([this](unsigned vk) { return OnFieldKey(vk); });
}

// Both modes are brought to one text form, hours, minutes and seconds in two digits each with the
// milliseconds from the seventh character on, so a single piece of parsing below serves both.
void CTimeValueCtrl::LoadValue(IBasic* element, IDomaroDoc* document, LONG option) {
  IValueCtrl::LoadValue(element, document, option);
  if (!element || !Control()) return;
  std::string text;
  if (IsEditing(document)) {
    Bstr value;
    element->get_Value(value.Out());
    text = value.Ansi();
  } else if (auto res = kvo::com::QueryAs<IRes>(element)) {
    Variant run;
    res->GetRunValue(&run);
    const long long ms = I4Of(run);
    // A run value of 3723045 splits into 3723 seconds, 01:02:03, and 45 milliseconds.
    text = kvo::sys::Format(LoadResString(str::TimeAndMilliseconds), TimeDigits(ms / 1000), ms % 1000);
  }
  // Six characters or fewer hold no milliseconds part, which then counts as 0.
  milliseconds_ = text.size() > 6 ? LeadingDecimal(text.substr(6)).value_or(0) : 0;
  // The field holds three digits; anything else starts at 0.
  if (milliseconds_ < 0 || milliseconds_ > 999) milliseconds_ = 0;
  kvo::sys::LocalTime t = TimeOfDay2000(0);
  t.hour = DigitsAt(text, 0, 2);
  t.minute = DigitsAt(text, 2, 2);
  t.second = DigitsAt(text, 4, 2);
  // X is the date picker's callback field: Windows neither formats it nor handles its keys, hence
  // FieldText and OnFieldKey. The milliseconds are set before this, so the field has its value
  // when the picker asks for it.
  Control()->SetFormat("HH:mm:ss,X");
  ShowTime(t);
}

// While editing, the time is stored as text in the element's Value; otherwise as one number in its
// run value. The milliseconds come from the member, since the picker itself edits only hours,
// minutes and seconds.
bool CTimeValueCtrl::StoreValue() {
  IValueCtrl::StoreValue();
  IBasic* element = Element();
  if (!element || !Control()) return true;
  const kvo::sys::LocalTime t = Control()->GetTime();
  if (IsEditing(Document())) {
    const std::string text =
        kvo::sys::Format(LoadResString(str::TimeAndMilliseconds), TimeDigits(SecondsOf(t)), milliseconds_);
    const Bstr value = Bstr::FromAnsi(text);
    element->put_Value(value.Get());
  } else if (auto res = kvo::com::QueryAs<IRes>(element)) {
    // The largest result, 23:59:59 and 999, is 86399999 and fits in 32 bits.
    Variant run(static_cast<std::int32_t>(SecondsOf(t) * 1000 + milliseconds_));
    res->SetRunValue(&run);
  }
  return true;
}

std::string CTimeValueCtrl::FieldText() const {
  return kvo::sys::Format(LoadResString(str::Milliseconds), milliseconds_);
}

// Returns true for a key it has used, false for one it leaves alone. The arrow keys and plus and
// minus step the value, digits type it in.
bool CTimeValueCtrl::OnFieldKey(unsigned vk) {
  using namespace kvo::ui;
  int digit = -1;
  if (vk >= '0' && vk <= '9') digit = static_cast<int>(vk - '0');
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) digit = static_cast<int>(vk - VK_NUMPAD0);
  if (vk == VK_UP || vk == VK_ADD) {
    // Wraps from 999 to 0 without carrying into the seconds.
    milliseconds_ = (milliseconds_ + 1) % 1000;
  } else if (vk == VK_DOWN || vk == VK_SUBTRACT) {
    // Adding 999 steps down by one without going below zero: 0 becomes 999, and 500 becomes 1499 %
    // 1000 = 499.
    milliseconds_ = (milliseconds_ + 999) % 1000;
  } else if (digit >= 0) {
    // Typed in from the right: the three digits move one place left.
    milliseconds_ = position_ == 0 ? digit : (milliseconds_ * 10 + digit) % 1000;
    // Typing 1, 2, 3 from position 0 gives 1, 12 and 123 and brings the position back to 0, so a
    // fourth digit starts a new number.
    position_ = (position_ + 1) % 3;
  } else {
    return false;
  }
  // The picker gets its own time back with the new milliseconds, which makes it draw the field
  // again.
  if (Control()) ShowTime(Control()->GetTime());
  return true;
}

void CTimeValueCtrl::ShowTime(const kvo::sys::LocalTime& t) {
  // The picker's own milliseconds field shows the value of the control.
  kvo::sys::LocalTime shown = t;
  shown.millisecond = static_cast<int>(milliseconds_);
  Control()->SetTime(shown);
}

// --- the date picker--------------------------------------------------------------------------

void CDateValueCtrl::LoadValue(IBasic* element, IDomaroDoc* document, LONG option) {
  IValueCtrl::LoadValue(element, document, option);
  if (!Control()) return;
  // Only day and month are shown. The year stays in the picker's time, and StoreValue uses it for
  // the stored date.
  Control()->SetFormat("dd MMMM");
  // A value that gives no valid date leaves the picker as it is.
  if (auto t = PartsOf(ValueToShow(element, document))) Control()->SetTime(*t);
}

bool CDateValueCtrl::StoreValue() {
  IValueCtrl::StoreValue();
  if (!Element() || !Control()) return true;
  const kvo::sys::LocalTime t = Control()->GetTime();
  DATE picked = DateOf(t.year, t.month, t.day);
  if (!IsEditing(Document())) {
    // The run value's date changes; its time of day stays.
    const double run = ValueToShow(Element(), Document()).ToDate().value_or(0.0);
    // The fraction of a DATE is the time of day. With a run value of 36526.75 and the next day
    // picked, 36527 becomes 36527.75, still 18:00. The fraction counts by its size even for
    // negative dates, hence fabs.
    picked += std::fabs(run - std::trunc(run));
  }
  StoreShownValue(Element(), Document(), DateValue(picked));
  return true;
}

// --- the integers' edit----------------------------------------------------------------

void CIntValueEdit::LoadValue(IBasic* element, IDomaroDoc* document, LONG option) {
  IValueCtrl::LoadValue(element, document, option);
  if (Control()) Control()->SetWindowText(std::to_string(I4Of(ValueToShow(element, document))));
}

bool CIntValueEdit::StoreValue() {
  IValueCtrl::StoreValue();
  IBasic* element = Element();
  if (!element) return true;  // bound to nothing: nothing to store
  Bstr ini;
  element->get_IniString(ini.Out());
  const auto [min, max] = BoundsOf(ini.Ansi());
  const auto v = LeadingDecimal(Control() ? Control()->GetWindowText() : std::string(), true);
  // Both bounds are allowed values. Nothing is written before this check, so a refused entry
  // leaves the element as it was.
  if (v && min <= *v && *v <= max) {
    if (IsEditing(Document())) {
      const Bstr text = Bstr::FromAnsi(std::to_string(*v));
      element->put_Value(text.Get());
    } else if (auto res = kvo::com::QueryAs<IRes>(element)) {
      Variant run(static_cast<std::int32_t>(*v));
      res->SetRunValue(&run);
    }
    return true;
  }
  ShowMessage(kvo::sys::Format(LoadResString(str::IntRange), min, max), MbOk | MbIconStop);
  // False tells the caller that nothing was stored; CConstDlg::OnOK then keeps the dialog open for
  // another try.
  return false;
}

}  // namespace kvo::server
