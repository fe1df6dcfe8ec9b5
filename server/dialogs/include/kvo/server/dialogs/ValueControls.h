#pragma once
// The value controls of the value kinds: each binds a control of a dialog's
// template to an element and the document and shows and stores the value
// the editor's mode asks for (the initial value while it edits, else the
// run value).

#include <string>

#include "kvo/server/dialogs/PropDlg.h"
#include "kvo/sys/Clock.h"

namespace kvo::ui {
class ComboBox;
class DateTimePicker;
class Edit;
}  // namespace kvo::ui

namespace kvo::server {

// The value controls of state elements: a combo box of the IniString's
// state names, the entry of the initial state selected while the editor
// edits, else that of the run state. Storing always succeeds.
class CStateValueCombo : public CBoundValueCtrl<kvo::ui::ComboBox> {
 public:
  void LoadValue(IBasic* element, IDomaroDoc* document, LONG option) override;
  bool StoreValue() override;

 protected:
  // The entry that shows a value (-1: none), and the value of an entry.
  virtual int EntryOf(const kvo::com::Variant& value) const = 0;
  virtual kvo::com::Variant ValueOf(int entry) const = 0;
};

// The value control of flags: any entry after the first is on.
class CBoolValueCombo : public CStateValueCombo {
 protected:
  int EntryOf(const kvo::com::Variant& value) const override;
  kvo::com::Variant ValueOf(int entry) const override;
};

// The value control of enumerations and week days: entry n is state n.
class CEnumValueCombo : public CStateValueCombo {
 protected:
  int EntryOf(const kvo::com::Variant& value) const override;
  kvo::com::Variant ValueOf(int entry) const override;
};

// The picker of the time of day: 1 January 2000 at the value's time.
class CClockValueCtrl : public CBoundValueCtrl<kvo::ui::DateTimePicker> {
 public:
  void LoadValue(IBasic* element, IDomaroDoc* document, LONG option) override;
  // The picker's time to the Value text ("HHMMSS") while the editor edits,
  // else to the run value (seconds); always succeeds.
  bool StoreValue() override;
};

// The time picker with a milliseconds field: the run value is a number of
// milliseconds, the Value text "HHMMSSmmm". The field takes its own keys:
// arrows and the pad's plus and minus step it round 0..999, digits are
// typed in from the right, three to a number.
class CTimeValueCtrl : public CBoundValueCtrl<kvo::ui::DateTimePicker> {
 public:
  // Also hands the milliseconds field's keys to OnFieldKey.
  void Attach(kvo::ui::DateTimePicker* picker);
  void LoadValue(IBasic* element, IDomaroDoc* document, LONG option) override;
  bool StoreValue() override;

  LONG Milliseconds() const { return milliseconds_; }
  int TypingPosition() const { return position_; }
  // A key in the milliseconds field; false for a key it does not take.
  bool OnFieldKey(unsigned vk);
  // The picker got the focus (its dialog's NM_SETFOCUS): typing starts again.
  void OnSetFocus() { position_ = 0; }
  // The text the picker shows in the milliseconds field.
  std::string FieldText() const;

 private:
  void ShowTime(const kvo::sys::LocalTime& t);
  LONG milliseconds_ = 0;
  int position_ = 0;
};

// The date picker: day and month of the value.
class CDateValueCtrl : public CBoundValueCtrl<kvo::ui::DateTimePicker> {
 public:
  void LoadValue(IBasic* element, IDomaroDoc* document, LONG option) override;
  // The picker's date to the Value text ("DDMMYYYY") while the editor
  // edits, else to the run value's date (its time of day kept).
  bool StoreValue() override;
};

// The value control of integers: an edit box of a dialog, attached by id.
class CIntValueEdit : public CBoundValueCtrl<kvo::ui::Edit> {
 public:

  // Shows the initial value while the editor edits, else the run value.
  void LoadValue(IBasic* element, IDomaroDoc* document, LONG option) override;
  // A number inside the bounds goes to the Value text while the editor
  // edits, else to the run value; anything else shows message 119 with the
  // bounds and is refused.
  bool StoreValue() override;
};

}  // namespace kvo::server
