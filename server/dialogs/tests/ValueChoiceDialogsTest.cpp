// The edit-constant dialog (252) and the run-value dialog (233) for every
// value kind: the one control that fits the element's type shown and
// loaded, its value stored on OK, nothing on cancel; and the timer's
// property dialog (211). Driven offscreen through the value dialogs' entry
// point, as the elements open them.

#include <gtest/gtest.h>

#include "EditRig.h"
#include "LogicTrees.h"
#include "ValueFixtures.h"
#include "kvo/server/dialogs/Dialogs.h"
#include "kvo/server/Timer.h"
#include "kvo/server/dialogs/ValueDialogs.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/ModalDriver.h"

using namespace kvo::com;
using namespace kvo::testkit;
namespace elem = kvo::elem;
namespace ui = kvo::ui;
namespace ctl = kvo::server::ctl;
namespace dlg = kvo::server::dlg;
using kvo::server::AsBasic;

namespace {

// Runs the value dialogs without a user: a row of kKinds becomes an element through Element, a
// handler queued on the ScriptedDriver plays the user, and ShowValueDialog or EditRig::Edit opens
// the dialog and returns once the handler has answered. Handlers therefore have to be queued
// before the call that opens their dialog. The constant dialog is checked against the element's
// Value, the run-value dialog against the text from RunText. The ids listed here are the
// candidates ExpectShown goes through to find the one control that may be visible.
constexpr int kValueControls[] = {ctl::TwoStates, ctl::Integer, ctl::Enumeration,
                                  ctl::TimeOfDay, ctl::TimerTime, ctl::Day};

// One row describes an element and a user's change to it. The value and after texts are in the
// stored form, not the displayed one: the clock's 21:45:05 is 214505.
struct Kind {
  const char* name;
  CLSID clsid;
  LONG type;
  const char* iniString;
  const char* value;
  int control;                              // 0: none
  std::function<void(ui::Dialog&)> change;  // what the user picks
  const char* after;                        // the Value text it stores while editing
};

void Pick(ui::Dialog& d, int id, int entry) { d.item<ui::ComboBox>(id)->SelectByUser(entry); }

// Tests pick rows by position: 5 is the integer with the range 0 to 1000, 9 the timer at
// 00:01:30,250. A row inserted above them shifts those indexes. The rows with a control change to
// a value other than the starting one, which the run-value test depends on. The timer picks set
// hours, minutes and seconds and leave the milliseconds, so 000130250 becomes 010203250.
const Kind kKinds[] = {
    {"flag", kvo::server::CLSID_Bool, elem::TypeFlag, "|Slukket|T\xE6ndt|", "1", ctl::TwoStates,
     [](ui::Dialog& d) { Pick(d, ctl::TwoStates, 0); }, "0"},
    {"input", kvo::server::CLSID_Bool, elem::TypeInput, "|Fra|Til|", "0", ctl::TwoStates,
     [](ui::Dialog& d) { Pick(d, ctl::TwoStates, 1); }, "1"},
    {"output", kvo::server::CLSID_Bool, elem::TypeOutput, "|Fra|Til|", "0", ctl::TwoStates,
     [](ui::Dialog& d) { Pick(d, ctl::TwoStates, 1); }, "1"},
    {"weekday", kvo::server::CLSID_WeekDay, elem::TypeWeekDay,
     "|mandag|tirsdag|onsdag|torsdag|fredag|l\xF8rdag|s\xF8ndag|", "6", ctl::Enumeration,
     [](ui::Dialog& d) { Pick(d, ctl::Enumeration, 2); }, "2"},
    {"enum", kvo::server::CLSID_Enum, elem::TypeEnum, "|Av|Lav|H\xF8j|", "1", ctl::Enumeration,
     [](ui::Dialog& d) { Pick(d, ctl::Enumeration, 2); }, "2"},
    {"integer", kvo::server::CLSID_Int, elem::TypeInteger, "|0|1000|", "5", ctl::Integer,
     [](ui::Dialog& d) { d.SetItemText(ctl::Integer, "17"); }, "17"},
    {"counter", kvo::server::CLSID_Int, elem::TypeCounter, "|0|1000|", "5", ctl::Integer,
     [](ui::Dialog& d) { d.SetItemText(ctl::Integer, "900"); }, "900"},
    {"clock", kvo::server::CLSID_Clock, elem::TypeTimeOfDay, "%H:%M:%S", "073000", ctl::TimeOfDay,
     [](ui::Dialog& d) { d.item<ui::DateTimePicker>(ctl::TimeOfDay)->SetTime({2000, 1, 1, 21, 45, 5}); }, "214505"},
    {"date", kvo::server::CLSID_Date, elem::TypeDate, "%d. %B", "24121999", ctl::Day,
     [](ui::Dialog& d) { d.item<ui::DateTimePicker>(ctl::Day)->SetTime({1999, 3, 5}); }, "05031999"},
    {"timer", kvo::server::CLSID_MyTimer, elem::TypeTimer, "%H:%M:%S,X", "000130250", ctl::TimerTime,
     [](ui::Dialog& d) { d.item<ui::DateTimePicker>(ctl::TimerTime)->SetTime({2000, 1, 1, 1, 2, 3}); },
     "010203250"},
    {"timertime", kvo::server::CLSID_MyTimer, elem::TypeTimerTime, "%H:%M:%S,X", "000000000", ctl::TimerTime,
     [](ui::Dialog& d) { d.item<ui::DateTimePicker>(ctl::TimerTime)->SetTime({2000, 1, 1, 0, 0, 9}); },
     "000009000"},
    {"program", kvo::server::CLSID_Application, elem::TypeProgramSimple, "", "x", 0, [](ui::Dialog&) {}, "x"},
};

ComPtr<IBasic> Element(const Kind& k) {
  auto e = New(k.clsid, "Pumpe", k.type);
  e->put_IniString(Bstr::FromAnsi(k.iniString).Get());
  e->put_Value(Bstr::FromAnsi(k.value).Get());
  e->put_flags(static_cast<LONG>(kEditable));
  LONG word = elem::UpdateWordStart, counter = elem::RunAwayCounterStart;
  // The word and counter are fresh locals, so every element gets its update from the same start
  // values. The run-value tests read a run value right after this; for the integer row it has to
  // be the initial 5.
  if (auto r = QueryAs<IRes>(e.Get())) r->Update(nullptr, nullptr, &word, &counter);
  return e;
}

// Only the kind's control shows, and OK.
void ExpectShown(ui::Dialog& d, int control) {
  for (int id : kValueControls) {
    // A missing control ends this helper before the next line dereferences it. The assertion
    // returns from ExpectShown alone, so the calling test goes on.
    ASSERT_TRUE(d.item(id)) << id;
    // With control 0, as in the program row, the comparison is false for the six ids and they must
    // all be hidden.
    EXPECT_EQ(d.item(id)->IsWindowVisible(), id == control) << id;
  }
  EXPECT_TRUE(d.item(ui::IDOK)->IsWindowVisible());
  EXPECT_FALSE(d.item(ui::IDCANCEL));
}

// Gives an empty string both when the element has no IRes and when the run value has no text form,
// so the program row can be compared like the others.
std::string RunText(IBasic* e) {
  Variant v;
  if (auto r = QueryAs<IRes>(e)) r->GetRunValue(&v);
  return v.ToAnsi().value_or("");
}

TEST(ConstantDialog, ShowsTheKindsControlAndStoresItsValueOnOk) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    auto doc = MakeObject<kvo::fakes::FakeDocument>();
    auto e = Element(k);
    ui::ScriptedDriver driver;
    driver.Dialog(dlg::Constant, [&](ui::Dialog& d) {
      EXPECT_EQ(d.GetWindowText(), "Rediger konstant");
      ExpectShown(d, k.control);
      Shot(d, (std::string("dialog252_") + k.name).c_str());
      k.change(d);
      return ui::IDOK;
    });
    EXPECT_EQ(kvo::server::ShowValueDialog(kvo::server::ValueDialog::Constant, e.Get(), doc.Get()), ui::IDOK);
    EXPECT_TRUE(driver.errors().empty());
    EXPECT_EQ(AsBasic(e.Get())->Value(), k.after);

    // Escape writes nothing.
    driver.Dialog(dlg::Constant, [&](ui::Dialog& d) {
      k.change(d);
      return ui::IDCANCEL;
    });
    // The OK pass left the changed value behind. Putting the old one back makes the check below
    // meaningful: the integer returns to 5, the handler types 17, and cancel must leave 5.
    e->put_Value(Bstr::FromAnsi(k.value).Get());
    EXPECT_EQ(kvo::server::ShowValueDialog(kvo::server::ValueDialog::Constant, e.Get(), doc.Get()), ui::IDCANCEL);
    EXPECT_EQ(AsBasic(e.Get())->Value(), k.value);
  }
}

TEST(ConstantDialog, StaysOpenWhileTheControlRefusesItsContent) {
  auto doc = MakeObject<kvo::fakes::FakeDocument>();
  auto e = Element(kKinds[5]);
  ui::ScriptedDriver driver;
  driver.Dialog(dlg::Constant, [&](ui::Dialog& d) {
    d.SetItemText(ctl::Integer, "5000");
    // 5000 lies above the row's upper limit of 1000, so this click raises a message box and the
    // dialog stays open. The 12 typed afterwards is accepted by the OK the handler returns.
    d.Click(ui::IDOK);
    EXPECT_FALSE(d.IsEnded());
    d.SetItemText(ctl::Integer, "12");
    return ui::IDOK;
  });
  driver.AnswerMessageBox(ui::IDOK);
  driver.AnswerMessageBox(ui::IDOK);
  EXPECT_EQ(kvo::server::ShowValueDialog(kvo::server::ValueDialog::Constant, e.Get(), doc.Get()), ui::IDOK);
  EXPECT_EQ(AsBasic(e.Get())->Value(), "12");
  // Two answers were queued, so a second box would not go unanswered; this count is what proves
  // that 5000 raised one and 12 raised none.
  EXPECT_EQ(driver.boxes().size(), 1u);
}

TEST(RunValueDialog, ShowsTheKindsControlAndStoresTheRunValueOnOk) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    auto doc = MakeObject<kvo::fakes::FakeDocument>();
    doc->SetMode(kSimulating);
    auto e = Element(k);
    // Read before either dialog opens, as the reference for both the cancelled and the accepted
    // pass.
    const std::string run = RunText(e.Get());
    ui::ScriptedDriver driver;
    // Both handlers are for the same dialog and are used in the order queued: the first call below
    // meets the cancel, the second the OK.
    driver.Dialog(dlg::RunValue, [&](ui::Dialog& d) {
      k.change(d);
      return ui::IDCANCEL;
    });
    driver.Dialog(dlg::RunValue, [&](ui::Dialog& d) {
      EXPECT_EQ(d.GetWindowText(), "Edit aktuel k\xF8rselsv\xE6rdi for Pumpe");
      ExpectShown(d, k.control);
      Shot(d, (std::string("dialog233_") + k.name).c_str());
      k.change(d);
      return ui::IDOK;
    });
    EXPECT_EQ(kvo::server::ShowValueDialog(kvo::server::ValueDialog::RunValue, e.Get(), doc.Get()), ui::IDCANCEL);
    EXPECT_EQ(RunText(e.Get()), run);
    EXPECT_EQ(kvo::server::ShowValueDialog(kvo::server::ValueDialog::RunValue, e.Get(), doc.Get()), ui::IDOK);
    EXPECT_TRUE(driver.errors().empty());
    EXPECT_EQ(AsBasic(e.Get())->Value(), k.value);  // the initial value stays
    // The program row has no control and its change does nothing, so there is no new run value to
    // expect.
    if (k.control) {
      EXPECT_NE(RunText(e.Get()), run);
    }
  }
}

TEST(RunValueDialog, ClosesEvenWhenTheIntegerIsRefused) {
  auto doc = MakeObject<kvo::fakes::FakeDocument>();
  doc->SetMode(kSimulating);
  auto e = Element(kKinds[5]);
  ui::ScriptedDriver driver;
  driver.Dialog(dlg::RunValue, [&](ui::Dialog& d) {
    // Below the lower limit of 0. Unlike the constant dialog, this one ends with OK after the
    // message, and the run value remains 5.
    d.SetItemText(ctl::Integer, "-3");
    return ui::IDOK;
  });
  driver.AnswerMessageBox(ui::IDOK);
  EXPECT_EQ(kvo::server::ShowValueDialog(kvo::server::ValueDialog::RunValue, e.Get(), doc.Get()), ui::IDOK);
  EXPECT_EQ(RunOf(e.Get()), 5);
  EXPECT_EQ(driver.boxes().size(), 1u);
}

// The timer starts with 250 milliseconds. A 1 is typed, the focus notification arrives, then a 2
// is typed: the 2 begins a new number, giving 002 instead of continuing the 1, and the stored text
// ends as 000130002.
TEST(ValueChoiceDialogs, ThePickersFocusRestartsTheTypingOfMilliseconds) {
  auto doc = MakeObject<kvo::fakes::FakeDocument>();
  auto e = Element(kKinds[9]);
  ui::ScriptedDriver driver;
  driver.Dialog(dlg::Constant, [&](ui::Dialog& d) {
    auto* picker = d.item<ui::DateTimePicker>(ctl::TimerTime);
    picker->SelectField(3);
    picker->PressKey('1');
    ui::Notify n;
    n.id = ctl::TimerTime;
    n.code = ui::NM_SETFOCUS;
    n.control = picker;
    // The notification is handed to the dialog directly, between the two key presses, because its
    // place in that order is what the test is about.
    d.OnNotify(n);
    picker->PressKey('2');
    return ui::IDOK;
  });
  EXPECT_EQ(kvo::server::ShowValueDialog(kvo::server::ValueDialog::Constant, e.Get(), doc.Get()), ui::IDOK);
  EXPECT_EQ(AsBasic(e.Get())->Value(), "000130002");
}

// Runs once with the value editable and once without. Name and power-failure flag are changed in
// both passes, which shows that a greyed picker does not keep the rest from being stored.
TEST(TimerDialog, EditsNameNoteTheInitialTimeAndThePowerFailureFlag) {
  for (bool valueEditable : {true, false}) {
    SCOPED_TRACE(valueEditable);
    EditRig rig;
    auto e = Element(kKinds[9]);
    // Element sets the full kEditable flags, so the one for the value is taken away afterwards and
    // before Edit opens the dialog.
    if (!valueEditable) e->ResetFlag(elem::FlagEditValue);
    ui::ScriptedDriver driver;
    driver.Dialog(dlg::Timer, [&](ui::Dialog& d) {
      EXPECT_EQ(d.GetWindowText(), "Rediger Pumpe egenskaber");
      EXPECT_EQ(d.GetItemText(ctl::ValueGroup), "&Initial v\xE6rdi");
      auto* picker = d.item<ui::DateTimePicker>(ctl::ClockValue);
      EXPECT_EQ(picker->IsWindowEnabled(), valueEditable);
      EXPECT_EQ(d.GetItemText(ctl::ClockValue), "00:01:30,250");
      Shot(d, valueEditable ? "dialog211" : "dialog211_greyed");
      if (valueEditable) {
        picker->SelectField(3);
        picker->PressKey('7');
        ui::Notify n;
        n.id = ctl::ClockValue;
        n.code = ui::NM_SETFOCUS;
        d.OnNotify(n);
        // The 7 had moved the typing position on; the notification must bring it back to 0. The
        // reference cast throws if another dialog class was opened.
        EXPECT_EQ(dynamic_cast<kvo::server::CTimerPropDlg&>(d).ValueControl().TypingPosition(), 0);
        // Sets hours, minutes and seconds but keeps the typed milliseconds: 02:00:00 with 007 is
        // stored as 020000007.
        picker->SetTime({2000, 1, 1, 2, 0, 0});
      }
      d.SetItemText(ctl::Name, "Pause");
      d.SetCheck(ctl::KeepValue, ui::BST_CHECKED);
      return ui::IDOK;
    });
    EXPECT_EQ(rig.Edit(e.Get()), S_OK);
    EXPECT_TRUE(driver.errors().empty());
    EXPECT_EQ(TextOf(e.Get()), "Pause");
    EXPECT_TRUE(AsBasic(e.Get())->HasFlag(elem::FlagStaticData));
    EXPECT_EQ(AsBasic(e.Get())->Value(), valueEditable ? "020000007" : "000130250");
    rig.Undo();
    // In the greyed pass the value is the same before and after, so the name is what shows that
    // the undo took effect.
    EXPECT_EQ(TextOf(e.Get()), "Pumpe");
    EXPECT_EQ(AsBasic(e.Get())->Value(), "000130250");
  }
}

}  // namespace
