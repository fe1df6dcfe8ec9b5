// The property dialogs of flags (214), clock times (213), dates (217),
// enumerations (215) with their states dialog (222), and week days (221),
// driven offscreen as a user would: the value shown, changed and stored
// with OK, nothing changed on cancel, and the undo and redo records.

#include <gtest/gtest.h>

#include "EditRig.h"
#include "ValueFixtures.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Bool.h"
#include "kvo/server/Clock.h"
#include "kvo/server/Date.h"
#include "kvo/server/Enum.h"
#include "kvo/server/Module.h"
#include "kvo/server/WeekDay.h"
#include "kvo/testing/UiTest.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/ModalDriver.h"

using namespace kvo::com;
using namespace kvo::testkit;
namespace elem = kvo::elem;
namespace ui = kvo::ui;
namespace ctl = kvo::server::ctl;
namespace dlg = kvo::server::dlg;

namespace {

// Takes elements through their property dialogs with EditRig::Edit, while handlers queued on a
// ScriptedDriver do what the user would. The rows of kCases feed three tests: OK with undo and
// redo, cancel with a disabled value, and the switch to the run-value dialog outside the editing
// mode. A further test opens two dialogs directly on a simulating document, and the last two open
// the states dialog from inside the enumeration's dialog. Results are read back from the element
// and from the rig's command store, and handlers must be queued before the dialog they answer
// opens.
std::string ValueOf(IBasic* e) { return kvo::server::AsBasic(e)->Value(); }
std::string TextOf(IBasic* e) { return kvo::server::AsBasic(e)->Text(); }

// A row holds two forms of the same value: before and after are the stored text, shownBefore is
// what the control displays. For the clock 073000 is stored and 07:30:00 shown.
struct DialogCase {
  const char* name;
  CLSID clsid;
  int templateId;
  const char* iniString;
  const char* before;                       // the Value text the dialog opens with
  std::function<std::string(ui::Dialog&)> shown;  // what the value control shows
  const char* shownBefore;
  std::function<void(ui::Dialog&)> change;  // what the user picks
  const char* after;                        // the Value text it stores
};

// Puts index, text and number of entries into one string, such as "1 Lav of 3", so a single
// comparison covers the selection and the list. Without a combo box or a selection it is empty.
std::string Selected(ui::Dialog& d) {
  auto* combo = d.item<ui::ComboBox>(ctl::StateValue);
  if (!combo || combo->GetCurSel() < 0) return "";
  return std::to_string(combo->GetCurSel()) + " " + combo->GetItemText(combo->GetCurSel()) + " of " +
         std::to_string(combo->GetCount());
}

std::string PickerText(ui::Dialog& d, int id) { return d.GetItemText(id); }

// The template id has to be that of the dialog the class opens, since the handler is queued under
// it. The date format has no year, so 24121999 shows as "24 december", yet the year is part of the
// stored text, as 05031999 shows after the change.
const DialogCase kCases[] = {
    {"dialog214", kvo::server::CLSID_Bool, dlg::Bool, "|Slukket|T\xE6ndt|", "1", Selected, "1 T\xE6ndt of 2",
     [](ui::Dialog& d) { d.item<ui::ComboBox>(ctl::StateValue)->SelectByUser(0); }, "0"},
    {"dialog213", kvo::server::CLSID_Clock, dlg::Clock, "%H:%M:%S", "073000",
     [](ui::Dialog& d) { return PickerText(d, ctl::ClockValue); }, "07:30:00",
     [](ui::Dialog& d) { d.item<ui::DateTimePicker>(ctl::ClockValue)->SetTime({2000, 1, 1, 21, 45, 5}); }, "214505"},
    {"dialog217", kvo::server::CLSID_Date, dlg::Date, "%d. %B", "24121999",
     [](ui::Dialog& d) { return PickerText(d, ctl::DateValue); }, "24 december",
     [](ui::Dialog& d) { d.item<ui::DateTimePicker>(ctl::DateValue)->SetTime({1999, 3, 5}); }, "05031999"},
    {"dialog221", kvo::server::CLSID_WeekDay, dlg::WeekDay, "|mandag|tirsdag|onsdag|torsdag|fredag|l\xF8rdag|s\xF8ndag|",
     "6", Selected, "6 s\xF8ndag of 7", [](ui::Dialog& d) { d.item<ui::ComboBox>(ctl::StateValue)->SelectByUser(2); },
     "2"},
    {"dialog215", kvo::server::CLSID_Enum, dlg::Enum, "|Av|Lav|H\xF8j|", "1", Selected, "1 Lav of 3",
     [](ui::Dialog& d) { d.item<ui::ComboBox>(ctl::StateValue)->SelectByUser(2); }, "2"},
};

TEST(ValueDialog, OkStoresTheValueWithUndoAndRedo) {
  for (const DialogCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EditRig rig;
    auto e = Create(c.clsid);
    e->put_Text(Bstr(u"M\u00E5ler").Get());
    e->put_IniString(Bstr::FromAnsi(c.iniString).Get());
    e->put_Value(Bstr::FromAnsi(c.before).Get());
    e->put_flags(static_cast<LONG>(kEditable));
    Bstr props;
    // Taken before the edit, because the undo record is expected to hold the properties as they
    // were then.
    e->get_Properties(props.Out());
    ui::ScriptedDriver driver;
    driver.Dialog(c.templateId, [&](ui::Dialog& d) {
      EXPECT_EQ(d.GetWindowText(), "Rediger M\xE5ler egenskaber");
      EXPECT_EQ(c.shown(d), c.shownBefore);
      Shot(d, c.name);
      c.change(d);
      d.SetItemText(ctl::Name, "Ny");
      return ui::IDOK;
    });
    EXPECT_EQ(rig.Edit(e.Get()), S_OK);
    EXPECT_TRUE(driver.errors().empty());
    EXPECT_EQ(ValueOf(e.Get()), c.after);
    EXPECT_EQ(TextOf(e.Get()), "Ny");
    const auto record = rig.LastRecord();
    // Stops the test here if the record has another size, before the entries are indexed. The
    // second entry identifies the element, the third carries its old properties.
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(record[1], EditRig::Ptr(e.Get()));
    EXPECT_EQ(record[2], props.Ansi());
    // Value and name were changed in one dialog, so one undo must bring both back and one redo
    // must set both again.
    rig.Undo();
    EXPECT_EQ(ValueOf(e.Get()), c.before);
    EXPECT_EQ(TextOf(e.Get()), "M\xE5ler");
    rig.Redo();
    EXPECT_EQ(ValueOf(e.Get()), c.after);
    EXPECT_EQ(TextOf(e.Get()), "Ny");
  }
}

TEST(ValueDialog, CancelChangesNothingAndAValueThatMayNotBeEditedIsDisabled) {
  for (const DialogCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EditRig rig;
    auto e = Create(c.clsid);
    e->put_IniString(Bstr::FromAnsi(c.iniString).Get());
    e->put_Value(Bstr::FromAnsi(c.before).Get());
    // Everything kEditable grants except changing the value, so the dialog still opens but its
    // value controls are disabled.
    e->put_flags(static_cast<LONG>(kEditable & ~elem::FlagEditValue));
    ui::ScriptedDriver driver;
    driver.Dialog(c.templateId, [&](ui::Dialog& d) {
      // The list covers the value controls of the five dialogs together. A given dialog has just
      // some of them, and the ids it lacks are skipped.
      for (int id : {ctl::StateValue, ctl::ClockValue, ctl::DateValue, ctl::EditStates}) {
        if (auto* control = d.item(id)) {
          EXPECT_FALSE(control->IsWindowEnabled()) << id;
        }
      }
      // The script changes the control even though it is disabled, so the cancel has a real change
      // to discard.
      c.change(d);
      return ui::IDCANCEL;
    });
    // A cancelled dialog is reported as E_FAIL, and the undo list must stay empty.
    EXPECT_EQ(rig.Edit(e.Get()), E_FAIL);
    EXPECT_EQ(ValueOf(e.Get()), c.before);
    EXPECT_TRUE(rig.store->Entries(kvo::cmdstore::Undo).empty());
  }
}

TEST(ValueDialog, OutsideTheEditingModeTheRunValueDialogShowsAndNothingIsRecorded) {
  for (const DialogCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EditRig rig;
    rig.doc->SetMode(kSimulating);
    auto e = Create(c.clsid);
    int shown = 0;
    // Receives the request for a value dialog in place of a real one, checks which dialog and
    // element were asked for, and counts the calls. It answers OK, but Edit still returns E_FAIL,
    // since no property edit took place.
    ValueDialogs dialogs([&](kvo::server::ValueDialog which, IBasic* element, IDomaroDoc*) {
      EXPECT_EQ(which, kvo::server::ValueDialog::RunValue);
      EXPECT_EQ(element, e.Get());
      ++shown;
      return ui::IDOK;
    });
    // No handler is queued: the empty log below shows that no property dialog was opened on the
    // way.
    ui::ScriptedDriver driver;
    EXPECT_EQ(rig.Edit(e.Get()), E_FAIL);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(driver.log().empty());
    EXPECT_TRUE(rig.store->Entries(kvo::cmdstore::Undo).empty());
  }
}

// Opens the two dialogs directly, without EditRig. The document is simulating, so the pickers'
// values go to the run values and the clock's initial value stays 000000.
TEST(ValueDialog, TheValueControlsWriteTheRunValueDuringASimulation) {
  auto doc = MakeObject<kvo::fakes::FakeDocument>();
  doc->SetMode(kSimulating);
  auto clock = Create(kvo::server::CLSID_Clock);
  auto date = Create(kvo::server::CLSID_Date);
  Variant run = Variant::Date(At(2026, 3, 5, 14, 30));
  // Gives the date a run value with a time of day, so the check at the end can tell whether
  // changing the day disturbs 14:30.
  QueryAs<IRes>(date.Get())->SetRunValue(&run);
  ui::ScriptedDriver driver;
  driver.Dialog(dlg::Clock, [&](ui::Dialog& d) {
    d.item<ui::DateTimePicker>(ctl::ClockValue)->SetTime({2000, 1, 1, 1, 2, 3});
    return ui::IDOK;
  });
  driver.Dialog(dlg::Date, [&](ui::Dialog& d) {
    EXPECT_EQ(d.GetItemText(ctl::DateValue), "05 marts");
    d.item<ui::DateTimePicker>(ctl::DateValue)->SetTime({2026, 4, 9});
    return ui::IDOK;
  });
  kvo::server::CClockPropDlg clockDialog;
  // Element and document are both handed over before DoModal; the document's mode decides that the
  // run value is the one edited.
  clockDialog.SetElement(clock.Get());
  clockDialog.SetDocument(doc.Get());
  EXPECT_EQ(clockDialog.DoModal(), ui::IDOK);
  kvo::server::CDatePropDlg dateDialog;
  dateDialog.SetElement(date.Get());
  dateDialog.SetDocument(doc.Get());
  EXPECT_EQ(dateDialog.DoModal(), ui::IDOK);
  Variant v;
  QueryAs<IRes>(clock.Get())->GetRunValue(&v);
  // The clock's run value counts seconds since midnight: 01:02:03 is 3600 + 120 + 3 = 3723.
  EXPECT_EQ(v.ToI4(), 3723);
  EXPECT_EQ(ValueOf(clock.Get()), "000000");
  QueryAs<IRes>(date.Get())->GetRunValue(&v);
  EXPECT_EQ(v.date, At(2026, 4, 9, 14, 30));  // the time of day stays
}

// The two dialogs are nested: the click on EditStates inside the first handler opens the states
// dialog, whose handler runs to its end before the click returns. The checks after the click
// therefore see the edited states.
TEST(StatesDialog, EditsTheStateNames) {
  EditRig rig;
  auto e = Create(kvo::server::CLSID_Enum);
  e->put_IniString(Bstr::FromAnsi("|Av|Lav|H\xF8j|").Get());
  e->put_Value(Bstr(u"2").Get());
  e->put_flags(static_cast<LONG>(kEditable));
  const std::string before = kvo::server::AsBasic(e.Get())->IniString();
  // Joins the list's entries in their order into the form of the field string, so order and
  // content are compared at once.
  auto names = [](ui::Dialog& d) {
    auto* list = d.item<ui::ComboBox>(ctl::States);
    std::string all;
    for (int i = 0; i < list->GetCount(); ++i) all += "|" + list->GetItemText(i);
    return all + "|";
  };
  ui::ScriptedDriver driver;
  driver.Dialog(dlg::Enum, [&](ui::Dialog& d) {
    d.SetItemText(ctl::Name, "Niveau");
    d.Click(ctl::EditStates);
    // The new states are shown; the name typed before stays.
    // (The initial state 2 is no state any more: it went back to the first.)
    EXPECT_EQ(Selected(d), "0 Lav of 2");
    EXPECT_EQ(d.GetItemText(ctl::Name), "Niveau");
    // Entry 1 is now Max, so the stored value becomes 1 and its text Max.
    d.item<ui::ComboBox>(ctl::StateValue)->SelectByUser(1);
    return ui::IDOK;
  });
  driver.Dialog(dlg::States, [&](ui::Dialog& d) {
    auto* list = d.item<ui::ComboBox>(ctl::States);
    EXPECT_EQ(names(d), "|Av|Lav|H\xF8j|");
    Shot(d, "dialog222");
    // "Ryk ned" moves the selected state itself, whatever the edit field says.
    list->SelectByUser(0);
    list->TypeText("Skrevet");
    // Entry 0, Av, changes places with Lav, and the typed "Skrevet" must not turn up in the list.
    d.Click(ctl::MoveStateDown);
    EXPECT_EQ(names(d), "|Lav|Av|H\xF8j|");
    list->SelectByUser(2);
    d.Click(ctl::MoveStateDown);  // the last one stays
    EXPECT_EQ(names(d), "|Lav|Av|H\xF8j|");
    // Names lose the characters the field string keeps for itself.
    list->TypeText("Ma|x/");
    d.Click(ctl::AddState);
    list->TypeText("");
    d.Click(ctl::AddState);  // an empty name is not added
    EXPECT_EQ(names(d), "|Lav|Av|H\xF8j|Ma|x/|");
    // Deletes from the back, so the lower indexes still name the same entries; Lav at index 0 is
    // left.
    for (int i : {3, 2, 1}) {
      list->SelectByUser(i);
      d.Click(ctl::DeleteState);
    }
    EXPECT_EQ(names(d), "|Lav|");
    // One state is not enough.
    driver.MessageBox([&](const ui::MessageBoxInfo& box) {
      EXPECT_EQ(box.text, "Der skal mindst v\xE6re defineret to tilstande!");
      EXPECT_EQ(box.flags & ui::MB_ICONMASK, ui::MB_ICONWARNING);
      return ui::IDOK;
    });
    d.Click(ui::IDOK);
    EXPECT_FALSE(d.IsEnded());
    // A second state lifts the count to the required two, and the OK returned below is accepted.
    list->TypeText("Max");
    d.Click(ctl::AddState);
    return ui::IDOK;
  });
  EXPECT_EQ(rig.Edit(e.Get()), S_OK);
  EXPECT_TRUE(driver.errors().empty());
  // Nothing left in the queue means that both dialogs and the warning really appeared.
  EXPECT_EQ(driver.Pending(), 0u);
  auto& en = dynamic_cast<kvo::server::CEnum&>(*kvo::server::AsBasic(e.Get()));
  EXPECT_EQ(en.IniString(), "|Lav|Max|");
  EXPECT_EQ(en.Value(), "1");
  EXPECT_EQ(en.ValueText(), "Max");
  EXPECT_EQ(en.Text(), "Niveau");
  rig.Undo();  // the states go back with the rest
  // A single undo covers the state names and the value, although the names were edited in a dialog
  // of their own.
  EXPECT_EQ(en.IniString(), before);
  EXPECT_EQ(en.Value(), "2");
}

// One properties dialog opens the states dialog twice. The first time an added state is cancelled;
// the second time a reordering is accepted, and it must survive the cancel of the properties
// dialog around it.
TEST(StatesDialog, CancelKeepsTheStatesAndOkOfTheStatesOutlivesACancelledProperties) {
  EditRig rig;
  auto e = Create(kvo::server::CLSID_Enum);
  e->put_IniString(Bstr(u"|a|b|").Get());
  e->put_flags(static_cast<LONG>(kEditable));
  ui::ScriptedDriver driver;
  driver.Dialog(dlg::Enum, [&](ui::Dialog& d) {
    d.Click(ctl::EditStates);
    // The handlers for the states dialog are used in the order queued, so this second click meets
    // the one that answers OK.
    d.Click(ctl::EditStates);
    return ui::IDCANCEL;
  });
  driver.Dialog(dlg::States, [&](ui::Dialog& d) {
    d.item<ui::ComboBox>(ctl::States)->TypeText("c");
    d.Click(ctl::AddState);
    return ui::IDCANCEL;
  });
  driver.Dialog(dlg::States, [&](ui::Dialog& d) {
    auto* list = d.item<ui::ComboBox>(ctl::States);
    EXPECT_EQ(list->GetCount(), 2);  // the cancelled "c" never came
    list->SelectByUser(0);
    // Moves a below b, which turns |a|b| into |b|a|.
    d.Click(ctl::MoveStateDown);
    return ui::IDOK;
  });
  EXPECT_EQ(rig.Edit(e.Get()), E_FAIL);
  EXPECT_TRUE(driver.errors().empty());
  // The new order stays on the element although Edit returned E_FAIL, and the undo list has no
  // entry for it.
  EXPECT_EQ(kvo::server::AsBasic(e.Get())->IniString(), "|b|a|");
  EXPECT_TRUE(rig.store->Entries(kvo::cmdstore::Undo).empty());
}

}  // namespace
