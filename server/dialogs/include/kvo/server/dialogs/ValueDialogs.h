#pragma once
// The value dialogs made of the value controls of every value kind: the
// edit-constant dialog (252) and the run-value dialog (233), which show the
// one control that fits the element's type, and the timer's property
// dialog (211) with its time picker.

#include "kvo/server/Bool.h"
#include "kvo/server/Clock.h"
#include "kvo/server/Date.h"
#include "kvo/server/Enum.h"
#include "kvo/server/Int.h"
#include "kvo/server/dialogs/PropDlg.h"
#include "kvo/server/ValueRes.h"
#include "kvo/server/dialogs/ValueControls.h"

namespace kvo::server {

// Control ids of dialogs 252 and 233.
namespace ctl {
inline constexpr int TwoStates = 267;
inline constexpr int Integer = 268;
inline constexpr int Enumeration = 269;
inline constexpr int TimeOfDay = 270;
inline constexpr int TimerTime = 272;
inline constexpr int Day = 273;
}  // namespace ctl

// A dialog bound, as a value control, to an element and the document; on
// initialisation it replaces "%P" in its caption by the element's name and
// shows and loads the control for the element's type. No control fits a
// type outside the table: only OK is shown then.
class CValueChoiceDlg : public kvo::ui::Dialog, public IValueCtrl {
 public:
  bool OnInitDialog() override;
  void OnDestroy() override;

  // The control for an element type (0: none). Type 28 has one only in
  // the run-value dialog.
  int ControlFor(LONG type) const;

 protected:
  CValueChoiceDlg(int templateId, bool withType28, kvo::ui::Window* parent);
  // The control for the element's type, attached while the window lives.
  IValueCtrl* Shown();

 private:
  template <class F>
  void ForEachControl(F&& f);

  bool withType28_;
  CTimeValueCtrl timerTime_;
  CIntValueEdit integer_;
  CEnumValueCombo enumeration_;
  CDateValueCtrl date_;
  CClockValueCtrl timeOfDay_;
  CBoolValueCombo twoStates_;
};

// Dialog 252 "Rediger konstant": OK stays open while the control refuses
// its content.
class CConstDlg : public CValueChoiceDlg {
 public:
  explicit CConstDlg(kvo::ui::Window* parent = nullptr);
  void OnOK() override;
};

// Dialog 233 "Edit aktuel kørselsværdi for %P": OK stores and closes,
// whether or not the control took its content (it has shown its message).
class CRunValueDlg : public CValueChoiceDlg {
 public:
  explicit CRunValueDlg(kvo::ui::Window* parent = nullptr);
  void OnOK() override;
};

// Dialog 211: name, note, the timer's initial time with milliseconds
// (219) and the power-failure flag.
class CTimerPropDlg : public CValuePropDlg<CTimeValueCtrl> {
 public:
  explicit CTimerPropDlg(kvo::ui::Window* parent = nullptr);
};

}  // namespace kvo::server
