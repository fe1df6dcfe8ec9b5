#pragma once
// The property dialogs of the value elements, the conditions container and
// the modem, each on the template the element class names.

#include <array>
#include <string>

#include "kvo/server/dialogs/NoteControls.h"
#include "kvo/server/dialogs/PropDlg.h"
#include "kvo/server/dialogs/ValueControls.h"

namespace kvo::server {

// Dialog 214: name, note, the state combo box 215 and the power-failure flag.
class CBoolPropDlg : public CValuePropDlg<CBoolValueCombo> {
 public:
  explicit CBoolPropDlg(kvo::ui::Window* parent = nullptr);
};

// Dialog 221: name, note, the day combo box 215 and the power-failure flag.
class CWeekDayPropDlg : public CValuePropDlg<CEnumValueCombo> {
 public:
  explicit CWeekDayPropDlg(kvo::ui::Window* parent = nullptr);
};

// Dialog 213: name, note, the time picker 219 and the power-failure flag.
class CClockPropDlg : public CValuePropDlg<CClockValueCtrl> {
 public:
  explicit CClockPropDlg(kvo::ui::Window* parent = nullptr);
};

// Dialog 217: name, note, the date picker 218 and the power-failure flag.
class CDatePropDlg : public CValuePropDlg<CDateValueCtrl> {
 public:
  explicit CDatePropDlg(kvo::ui::Window* parent = nullptr);
};

// Dialog 215: name, note, the state combo box 215, "&Rediger" (237) for
// the states dialog, and the power-failure flag.
class CEnumPropDlg : public CValuePropDlg<CEnumValueCombo> {
 public:
  explicit CEnumPropDlg(kvo::ui::Window* parent = nullptr);

 protected:
  void RefreshValue() override;

 private:
  void OnEditStates();
};

// Dialog 222 "Rediger tilstande": the list of state names; OK writes them
// as the element's IniString (at least two).
class CStatesDlg : public kvo::ui::Dialog {
 public:
  explicit CStatesDlg(kvo::ui::Window* parent = nullptr);
  void SetElement(IBasic* element) { element_ = element; }

  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void OnAdd();
  void OnDelete();
  void OnMoveDown();
  IBasic* element_ = nullptr;  // no reference: it outlives the dialog
};

// Dialog 218: name, note, the value edit 217 and the power-failure flag;
// it stays open when the value edit refuses its content.
class CIntPropDlg : public CValuePropDlg<CIntValueEdit> {
 public:
  explicit CIntPropDlg(kvo::ui::Window* parent = nullptr);
};

// Dialog 227: name, note and the logic, chosen among the IniString's fields.
class CConditionsPropDlg : public CPropDlg {
 public:
  explicit CConditionsPropDlg(kvo::ui::Window* parent = nullptr);
  bool OnInitDialog() override;
  void OnOK() override;
};

// Dialog 243 "Modem opsætning".
class CModemDlg : public CPropDlg {
 public:
  // Keeps the telephone numbers to dial characters as they are typed.
  explicit CModemDlg(kvo::ui::Window* parent = nullptr);

  bool OnInitDialog() override;
  // The notes and the set-up; name and base note are not written. An alarm
  // flag without a chosen function keeps the one it had.
  void OnOK() override;
  void OnDestroy() override;

 protected:
  void DoDataExchange(bool save) override;

 private:
  void CleanPhoneNumbers();

  CNoteComboSet notes_;
  CNoteComboSet alarmFlags_;
  std::array<std::string, 4> phones_;
  std::string accessCode_, pause_, delay_, idCode_;
  bool exchanging_ = false;
};

}  // namespace kvo::server
