// The edit-constant dialog, the run-value dialog and the timer's property
// dialog.

#include "kvo/server/dialogs/ValueDialogs.h"

#include "kvo/server/Guarded.h"
#include "kvo/server/dialogs/Dialogs.h"
#include "kvo/ui/Controls.h"

namespace kvo::server {

using kvo::com::Bstr;
using namespace detail;

namespace {

// The picker's focus: typing in its milliseconds field starts again.
kvo::ui::NotifyRow TimeFocusRow(int pickerId, CTimeValueCtrl& time) {
  // The row keeps a reference to the control, so the control must live as long as the dialog's
  // notifications; in both uses it belongs to the dialog itself.
  return {pickerId, kvo::ui::NM_SETFOCUS, [&time](kvo::ui::Notify&) { time.OnSetFocus(); }};
}

}  // namespace

// --- the shared part -----------------------------------------------------------------

CValueChoiceDlg::CValueChoiceDlg(int templateId, bool withType28, kvo::ui::Window* parent)
    : Dialog(ServerResources(), templateId, parent), withType28_(withType28) {
  SetNotifications({TimeFocusRow(ctl::TimerTime, timerTime_)});
}

// A template because the controls differ in type: OnInitDialog needs the ControlType of each to
// fetch the matching window. A callback that takes IValueCtrl& works as well, as in Shown.
template <class F>
void CValueChoiceDlg::ForEachControl(F&& f) {
  f(ctl::TimerTime, timerTime_);
  f(ctl::Integer, integer_);
  f(ctl::Enumeration, enumeration_);
  f(ctl::Day, date_);
  f(ctl::TimeOfDay, timeOfDay_);
  f(ctl::TwoStates, twoStates_);
}

// Maps an element type to the one control that edits it; 0 means that the dialog has none for the
// type.
int CValueChoiceDlg::ControlFor(LONG type) const {
  switch (type) {
    case elem::TypeWeekDay:
    case elem::TypeEnum:
      return ctl::Enumeration;
    case elem::TypeFlag:
    case elem::TypeInput:
    case elem::TypeOutput:
    case elem::TypeSystemInput:
    case elem::TypeSystemOutput:
      return ctl::TwoStates;
    case elem::TypeModeSelect:
      // Only the run-value dialog passes true here, so the constant dialog offers no control for
      // this type.
      return withType28_ ? ctl::TwoStates : 0;
    case elem::TypeInteger:
    case elem::TypeCounter:
      return ctl::Integer;
    case elem::TypeTimeOfDay:
      return ctl::TimeOfDay;
    case elem::TypeDate:
      return ctl::Day;
    case elem::TypeTimer:
    case elem::TypeTimerTime:
      return ctl::TimerTime;
    default:
      return 0;
  }
}

// Null when ControlFor gives 0, as no control has that id. Callers must allow for it: the dialog
// then opens without a value control and OK just closes it.
IValueCtrl* CValueChoiceDlg::Shown() {
  const int id = ControlFor(TypeOf(Element()));
  IValueCtrl* shown = nullptr;
  ForEachControl([&](int controlId, IValueCtrl& control) {
    if (controlId == id) shown = &control;
  });
  return shown;
}

// All controls are attached before the chosen one is loaded, since LoadValue fills the window it
// is attached to. Without an element "%P" is replaced by an empty name.
bool CValueChoiceDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  ForEachControl([&](int id, auto& control) {
    control.Attach(item<typename std::remove_reference_t<decltype(control)>::ControlType>(id));
  });
  std::string name;
  if (IBasic* element = Element()) {
    Bstr text;
    element->get_Text(text.Out());
    name = text.Ansi();
  }
  std::string caption = GetWindowText();
  ReplaceAll(caption, "%P", name);
  SetWindowText(caption);
  if (IValueCtrl* control = Shown()) {
    // Only the chosen control is switched on here; the others keep the visibility the template
    // gives them.
    ShowItem(ControlFor(TypeOf(Element())), true);
    control->LoadValue(Element(), Document(), 0);
  }
  return true;
}

// Detaching comes before the base call, so the time control can still take its key hook off the
// picker.
void CValueChoiceDlg::OnDestroy() {
  // The controls go with the window.
  ForEachControl([](int, auto& control) { control.Attach(nullptr); });
  Dialog::OnDestroy();
}

// --- the two dialogs -------------------------------------------------------------------

CConstDlg::CConstDlg(kvo::ui::Window* parent) : CValueChoiceDlg(dlg::Constant, false, parent) {}

void CConstDlg::OnOK() {
  // A value that StoreValue refuses, such as an integer out of range, keeps the dialog open and
  // the element unchanged.
  if (IValueCtrl* control = Shown(); control && !control->StoreValue()) return;
  Dialog::OnOK();
}

CRunValueDlg::CRunValueDlg(kvo::ui::Window* parent) : CValueChoiceDlg(dlg::RunValue, true, parent) {}

void CRunValueDlg::OnOK() {
  // The result of StoreValue is not used: the dialog closes either way, unlike the constant
  // dialog.
  if (IValueCtrl* control = Shown()) control->StoreValue();
  Dialog::OnOK();
}

// --- the timer's property dialog --------------------------------------------------------

CTimerPropDlg::CTimerPropDlg(kvo::ui::Window* parent) : CValuePropDlg(dlg::Timer, ctl::ClockValue, parent) {
  // Has to be done after the base class is built, as the row refers to the value control held
  // there.
  SetNotifications({TimeFocusRow(ctl::ClockValue, ValueControl())});
}

}  // namespace kvo::server
