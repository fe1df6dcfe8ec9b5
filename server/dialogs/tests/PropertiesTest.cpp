// Property dialogs driven as a user would, offscreen through the modal
// driver: the generic dialog 212 of folders, function blocks and links,
// programs and their containers; the conditions dialog 227; the integer
// dialog 218 with its value control; the operand edit of conditions,
// actions and events; the undo and redo records through the command store.

#include <gtest/gtest.h>

#include "EditRig.h"
#include "kvo/com/Bstr.h"
#include "kvo/server/Folder.h"
#include "kvo/server/Int.h"
#include "kvo/server/Logic.h"
#include "kvo/server/Module.h"
#include "kvo/server/Program.h"
#include "kvo/testing/UiTest.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/ModalDriver.h"

using namespace kvo::com;
using namespace kvo::testkit;
using kvo::server::CInt;
namespace elem = kvo::elem;
namespace ui = kvo::ui;
namespace ctl = kvo::server::ctl;
namespace dlg = kvo::server::dlg;

namespace {

// Runs property dialogs without a user. A ScriptedDriver is given a handler for the expected
// dialog before the edit starts, because the edit is modal; the handler checks the controls, types
// into them and returns the button that ends the dialog. EditRig supplies the document, whose mode
// decides which dialog opens, and the command store, whose records drive Undo and Redo. The tests
// take Props of an element before and after an edit and compare those strings with the element and
// with the record.
kvo::server::CBasic& B(IBasic* e) { return *kvo::server::AsBasic(e); }

// The properties as one string serve as a snapshot: equal strings mean equal elements for these
// tests, and the undo record holds the same string. The element must not be null.
std::string Props(IBasic* e) {
  Bstr p;
  e->get_Properties(p.Out());
  return p.Ansi();
}

struct GenericCase {
  const char* name;
  CLSID clsid;
  LONG type;
};
const GenericCase kGeneric[] = {
    {"folder", kvo::server::CLSID_Simple, elem::TypeGroup},
    {"function block", kvo::server::CLSID_FB, elem::TypeFunctionBlock},
    {"function link", kvo::server::CLSID_FL, elem::TypeFunctionLink},
    {"program", kvo::server::CLSID_Application, elem::TypeProgramSub},
    {"events", kvo::server::CLSID_Events, elem::TypeEvents},
    {"actions", kvo::server::CLSID_Actions, elem::TypeActions},
};

TEST(PropertyDialog, TheGenericDialogEditsNameAndNoteWithUndoAndRedo) {
  for (const GenericCase& c : kGeneric) {
    SCOPED_TRACE(c.name);
    // A new rig per class starts with an empty store, which the check after the refused edit
    // relies on.
    EditRig rig;
    auto e = Create(c.clsid);
    B(e.Get()).SetType(c.type);
    B(e.Get()).SetText("Lampe");
    // The static data flag is set in advance so that the check after the change can show that OK
    // keeps it, although its check box is hidden.
    e->put_flags(static_cast<LONG>(kEditable | elem::FlagStaticData));
    e->PutSubNote(0, Bstr(u"k\u00f8kken").Get());
    // Taken after the setup is complete, since both the record and the undone element must match
    // it.
    const std::string before = Props(e.Get());

    // Outside the editing mode nothing is shown and nothing recorded.
    rig.doc->SetMode(kSimulating);
    {
      // This driver has no handler, and its empty log shows that no dialog was even asked for.
      ui::ScriptedDriver driver;
      EXPECT_EQ(rig.Edit(e.Get()), E_FAIL);
      EXPECT_TRUE(driver.log().empty());
    }
    EXPECT_TRUE(rig.store->Entries(kvo::cmdstore::Undo).empty());

    rig.doc->SetMode(kEditing);
    {
      // OK without a change still leaves a record.
      ui::ScriptedDriver driver;
      driver.Dialog(dlg::Generic, [&](ui::Dialog& d) {
        EXPECT_EQ(d.GetWindowText(), "Rediger Lampe egenskaber");
        EXPECT_EQ(d.GetItemText(ctl::Name), "Lampe");
        EXPECT_EQ(d.GetItemText(ctl::Note), "k\xF8kken");
        EXPECT_FALSE(d.item(ctl::KeepValue)->IsWindowVisible());
        if (c.type == elem::TypeGroup) Shot(d, "dialog212");
        return ui::IDOK;
      });
      EXPECT_EQ(rig.Edit(e.Get()), S_OK);
      EXPECT_TRUE(driver.errors().empty());
    }
    // A record is three strings: the command, the edited element and the element's properties from
    // before the edit. The old properties are what Undo puts back.
    EXPECT_EQ(rig.LastRecord(), (std::vector<std::string>{EditRig::Ptr(rig.cmd.Get()), EditRig::Ptr(e.Get()), before}));
    EXPECT_EQ(Props(e.Get()), before);
    EXPECT_EQ(rig.doc->SetModifiedCalls(), 0);  // the store marks the document, not the element

    // A change, undone and redone twice over.
    {
      ui::ScriptedDriver driver;
      driver.Dialog(dlg::Generic, [&](ui::Dialog& d) {
        d.SetItemText(ctl::Name, "Pumpe");
        d.SetItemText(ctl::Note, "ny note");
        return ui::IDOK;
      });
      EXPECT_EQ(rig.Edit(e.Get()), S_OK);
    }
    const std::string after = Props(e.Get());
    EXPECT_EQ(B(e.Get()).Text(), "Pumpe");
    // The dialog shows and takes the note without bars, while the element stores it between them:
    // "ny note" becomes "|ny note|".
    EXPECT_EQ(B(e.Get()).Note(), "|ny note|");
    EXPECT_TRUE(B(e.Get()).HasFlag(elem::FlagStaticData));  // a hidden check box keeps flag 1
    // The second round shows that Redo leaves an entry that can be undone again, and that neither
    // direction loses part of the properties.
    for (int round = 0; round < 2; ++round) {
      rig.Undo();
      EXPECT_EQ(Props(e.Get()), before);
      rig.Redo();
      EXPECT_EQ(Props(e.Get()), after);
    }

    // Cancel changes nothing and records nothing.
    const std::size_t entries = rig.store->Entries(kvo::cmdstore::Undo).size();
    {
      ui::ScriptedDriver driver;
      driver.Dialog(dlg::Generic, [&](ui::Dialog& d) {
        d.SetItemText(ctl::Name, "Kasseret");
        return ui::IDCANCEL;
      });
      EXPECT_EQ(rig.Edit(e.Get()), E_FAIL);
    }
    EXPECT_EQ(Props(e.Get()), after);
    EXPECT_EQ(rig.store->Entries(kvo::cmdstore::Undo).size(), entries);
  }
}

TEST(PropertyDialog, TheBaseFollowsTheElementsFlagsAndCaption) {
  struct Case {
    const char* name;
    const char* text;
    ULONG flags;
    const char* caption;
  };
  const Case cases[] = {
      {"all editable", "Lampe", kEditable, "Rediger Lampe egenskaber"},
      {"nothing editable", "Lampe", 0, "Rediger Lampe egenskaber"},
      // The replacement runs once over the template's caption.
      {"a name with %P", "A%PB", kEditable, "Rediger A%PB egenskaber"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditRig rig;
    auto e = Create(kvo::server::CLSID_Int);
    B(e.Get()).SetText(c.text);
    e->put_flags(static_cast<LONG>(c.flags));
    ui::ScriptedDriver driver;
    driver.Dialog(dlg::Integer, [&](ui::Dialog& d) {
      EXPECT_EQ(d.GetWindowText(), c.caption);
      // The flags are either 0 or kEditable in these cases, so one boolean gives the expected
      // state of the four controls.
      const bool editable = c.flags != 0;
      EXPECT_EQ(d.item(ctl::Name)->IsWindowEnabled(), editable);
      EXPECT_EQ(d.item(ctl::Note)->IsWindowEnabled(), editable);
      EXPECT_EQ(d.item(ctl::KeepValue)->IsWindowEnabled(), editable);
      EXPECT_EQ(d.item(ctl::IntValue)->IsWindowEnabled(), editable);
      // Without an option the group is titled as the initial value; the ampersand marks the
      // keyboard shortcut.
      EXPECT_EQ(d.GetItemText(ctl::ValueGroup), "&Initial v\xE6rdi");
      EXPECT_EQ(d.IsChecked(ctl::KeepValue), ui::BST_UNCHECKED);
      if (!editable) {
        // Greyed out, but written back all the same.
        d.SetItemText(ctl::Name, "Skjult");
        d.SetCheck(ctl::KeepValue, ui::BST_CHECKED);
      }
      return ui::IDOK;
    });
    EXPECT_EQ(rig.Edit(e.Get()), S_OK);
    // With kEditable the dialog is confirmed untouched, so "Lampe" or "A%PB" stays and the
    // unchecked box leaves the flag clear. With flags 0 the handler wrote "Skjult" and checked the
    // box, and both arrive in the element.
    EXPECT_EQ(B(e.Get()).Text(), c.flags ? c.text : "Skjult");
    EXPECT_EQ(B(e.Get()).HasFlag(elem::FlagStaticData), c.flags == 0);
  }
}

TEST(PropertyDialog, AnOptionTitlesTheValueGroupWithTheCurrentValue) {
  auto e = Create(kvo::server::CLSID_Int);
  auto doc = MakeObject<kvo::fakes::FakeDocument>();
  kvo::server::CPropDlg d(dlg::Integer);
  // The dialog is built directly here, without an edit command, so the element, document and
  // option must be given to it before DoModal.
  d.SetElement(e.Get());
  d.SetDocument(doc.Get());
  d.SetOption(1);
  ui::ScriptedDriver driver;
  driver.Dialog(dlg::Integer, [&](ui::Dialog& shown) {
    EXPECT_EQ(shown.GetItemText(ctl::ValueGroup), "Aktuel v\xE6rdi");
    return ui::IDCANCEL;
  });
  EXPECT_EQ(d.DoModal(), ui::IDCANCEL);
}

TEST(PropertyDialog, TheIntegerDialogStoresItsValueOrStaysOpen) {
  EditRig rig;
  auto e = Create(kvo::server::CLSID_Int);
  auto& i = dynamic_cast<CInt&>(B(e.Get()));
  i.SetText("Antal");
  // The IniString of an integer holds its bounds, here -5 to 100. They return in the range message
  // below.
  i.SetIniString("|-5|100|");
  e->put_Value(Bstr(u"25").Get());
  e->put_flags(static_cast<LONG>(kEditable));
  const std::string before = Props(e.Get());

  struct Step {
    const char* typed;
    const char* message;  // the range message shown, or null when accepted
  };
  // 500 is above the upper bound, "abc" is no number, and 99999999999 does not fit in 32 bits and
  // must be refused rather than wrapped into the range. "  -5" passes: leading blanks are skipped
  // and the lower bound itself is allowed.
  const Step steps[] = {
      {"500", "Der er en fejl i v\xE6rdifeltet!\nV\xE6rdien skal v\xE6re mellem -5 og 100"},
      {"abc", "Der er en fejl i v\xE6rdifeltet!\nV\xE6rdien skal v\xE6re mellem -5 og 100"},
      {"99999999999", "Der er en fejl i v\xE6rdifeltet!\nV\xE6rdien skal v\xE6re mellem -5 og 100"},
      {"  -5", nullptr},
  };
  ui::ScriptedDriver driver;
  driver.Dialog(dlg::Integer, [&](ui::Dialog& d) {
    EXPECT_EQ(d.GetItemText(ctl::IntValue), "25");  // the initial value while editing
    Shot(d, "dialog218");
    // One dialog takes the four inputs in turn, because a refused value leaves it open for the
    // next try.
    for (const Step& s : steps) {
      SCOPED_TRACE(s.typed);
      d.SetItemText(ctl::IntValue, s.typed);
      if (s.message) {
        // The handler is queued before the click, since the box comes up inside Click. For the
        // accepted value none is queued, so a box there would be unexpected.
        driver.MessageBox([&](const ui::MessageBoxInfo& box) {
          EXPECT_EQ(box.text, s.message);
          EXPECT_EQ(box.caption, "Domaro Demo");
          EXPECT_EQ(box.flags & ui::MB_ICONMASK, ui::MB_ICONERROR);
          return ui::IDOK;
        });
      }
      d.Click(ui::IDOK);
      EXPECT_EQ(d.IsEnded(), s.message == nullptr);
    }
    // The accepted click has already ended the dialog with OK, which is why Edit gives S_OK in
    // spite of this 0.
    return 0;
  });
  EXPECT_EQ(rig.Edit(e.Get()), S_OK);
  EXPECT_TRUE(driver.errors().empty());
  // No queued handler is left, so the three refused values did bring up their three boxes.
  EXPECT_EQ(driver.Pending(), 0u);
  // The blanks typed in front of -5 are not stored.
  EXPECT_EQ(i.Value(), "-5");
  EXPECT_EQ(i.ValueText(), "-5");
  EXPECT_EQ(rig.LastRecord().back(), before);
  // One step goes straight from -5 to 25, so the three refused tries are not steps of their own.
  rig.Undo();
  EXPECT_EQ(i.Value(), "25");
  EXPECT_EQ(i.ValueText(), "25");
}

TEST(PropertyDialog, TheIntegerValueControlFollowsTheEditorsMode) {
  // The dialog run while the editor edits shows and writes the initial
  // value; run during a simulation, the run value.
  struct Case {
    LONG mode;
    const char* shown;
    const char* value;  // the Value text afterwards
    LONG run;           // the run value afterwards
  };
  // Both start with initial value 3 and run value 7, and 12 is typed. While editing, the control
  // shows 3 and the initial value becomes 12 with the run value still 7. While simulating, it
  // shows 7 and the run value becomes 12 with the initial value still 3.
  const Case cases[] = {{kEditing, "3", "12", 7}, {kSimulating, "7", "3", 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto e = Create(kvo::server::CLSID_Int);
    auto& i = dynamic_cast<CInt&>(B(e.Get()));
    i.SetIniString("|0|20|");
    e->put_Value(Bstr(u"3").Get());
    e->put_flags(static_cast<LONG>(kEditable));
    Variant run(std::int32_t{7});
    QueryAs<IRes>(e.Get())->SetRunValue(&run);
    auto doc = MakeObject<kvo::fakes::FakeDocument>();
    doc->SetMode(c.mode);
    // The dialog is opened directly because an edit command outside the editing mode opens the run
    // value dialog instead, as the next test shows.
    kvo::server::CIntPropDlg d;
    d.SetElement(e.Get());
    d.SetDocument(doc.Get());
    ui::ScriptedDriver driver;
    driver.Dialog(dlg::Integer, [&](ui::Dialog& shown) {
      EXPECT_EQ(shown.GetItemText(ctl::IntValue), c.shown);
      shown.SetItemText(ctl::IntValue, "12abc");  // read as far as it is a number
      return ui::IDOK;
    });
    EXPECT_EQ(d.DoModal(), ui::IDOK);
    EXPECT_EQ(i.Value(), c.value);
    EXPECT_EQ(i.RunValue().ToI4(), c.run);
  }
}

TEST(PropertyDialog, AnIntegerOutsideTheEditingModeOpensTheRunValueDialog) {
  // The run-value dialog changes the run value and leaves no record; the
  // integer reports S_OK for its OK. So does an edit with flags set.
  struct Case {
    LONG mode;
    LONG flags;
    int answer;
    // What Edit returns: S_OK for an answer of IDOK, E_FAIL for a cancelled dialog and for -1.
    HRESULT result;
  };
  const Case cases[] = {
      {kSimulating, 0, ui::IDOK, S_OK},
      {kSimulating, 0, ui::IDCANCEL, E_FAIL},
      {kEditing, 1, ui::IDOK, S_OK},
      {kSimulating, 0, -1, E_FAIL},  // no dialog could be shown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EditRig rig;
    rig.doc->SetMode(c.mode);
    auto e = Create(kvo::server::CLSID_Int);
    std::vector<IBasic*> shown;
    // This callback stands in for the value dialogs. It notes the element it was called for and
    // gives the answer of the case.
    ValueDialogs dialogs([&](kvo::server::ValueDialog which, IBasic* element, IDomaroDoc* document) {
      EXPECT_EQ(which, kvo::server::ValueDialog::RunValue);
      EXPECT_EQ(document, static_cast<IDomaroDoc*>(rig.doc.Get()));
      shown.push_back(element);
      return c.answer;
    });
    ui::ScriptedDriver driver;  // no property dialog may show
    EXPECT_EQ(rig.Edit(e.Get(), c.flags), c.result);
    // The comparison covers the count as well as the element: exactly one call, for the edited
    // integer.
    EXPECT_EQ(shown, std::vector<IBasic*>{e.Get()});
    EXPECT_TRUE(rig.store->Entries(kvo::cmdstore::Undo).empty());
    EXPECT_TRUE(driver.log().empty());
  }
}

TEST(PropertyDialog, TheConditionsDialogChoosesTheLogicAmongTheIniStringsFields) {
  struct Case {
    const char* ini;
    LONG mainType;
    std::vector<std::string> entries;
    // An index into the IniString's fields, which is also the main type it leads to: 0 for "Og", 1
    // for "Eller".
    int choose;  // -1: clear the choice
    LONG after;
  };
  // Without a choice the logic stays, or becomes AND where there was none:
  // a container without a logic would combine nothing.
  const Case cases[] = {
      {"|Og|Eller|", 0, {"Og", "Eller"}, 1, 1},
      {"|Og|Eller|", 1, {"Og", "Eller"}, -1, 1},
      {"|Og|Eller|", -1, {"Og", "Eller"}, -1, 0},
      {"", 1, {}, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    EditRig rig;
    auto e = Create(kvo::server::CLSID_Conditions);
    B(e.Get()).SetIniString(c.ini);
    B(e.Get()).SetMainType(c.mainType);
    B(e.Get()).SetText("Betingelser");
    ui::ScriptedDriver driver;
    driver.Dialog(dlg::Conditions, [&](ui::Dialog& d) {
      auto* logic = d.item<ui::ComboBox>(ctl::Logic);
      std::vector<std::string> entries;
      // The list must hold the fields between the bars in their order, because the position chosen
      // becomes the main type. An empty IniString gives an empty list.
      for (int k = 0; k < logic->GetCount(); ++k) entries.push_back(logic->GetItemText(k));
      EXPECT_EQ(entries, c.entries);
      // A main type of -1 means that no entry is selected. With an empty list the selection is -1
      // as well, even though the main type is 1.
      EXPECT_EQ(logic->GetCurSel(), c.entries.empty() ? -1 : c.mainType);
      if (c.entries.size() == 2 && c.mainType == 0) Shot(d, "dialog227");
      logic->SetCurSel(c.choose);
      return ui::IDOK;
    });
    EXPECT_EQ(rig.Edit(e.Get()), S_OK);
    // In the third case the main type is -1 and nothing is chosen, so OK turns it into 0. In the
    // second it is 1 and stays 1.
    EXPECT_EQ(B(e.Get()).MainType(), c.after);
    rig.Undo();
    // Undo brings back the old main type exactly, including the -1 that OK had replaced by 0.
    EXPECT_EQ(B(e.Get()).MainType(), c.mainType);
  }
  // Outside the editing mode nothing is shown.
  EditRig rig;
  rig.doc->SetMode(kSimulating);
  ui::ScriptedDriver driver;
  // The temporary pointer from Create keeps the element alive until the whole statement has ended,
  // so the raw pointer is valid throughout the edit.
  EXPECT_EQ(rig.Edit(Create(kvo::server::CLSID_Conditions).Get()), E_FAIL);
  EXPECT_TRUE(driver.log().empty());
}

TEST(PropertyDialog, ConditionsActionsAndEventsEditTheirOperand) {
  const CLSID classes[] = {kvo::server::CLSID_Condition, kvo::server::CLSID_Action, kvo::server::CLSID_MyEvent};
  for (const CLSID& clsid : classes) {
    SCOPED_TRACE(GuidToString(clsid));
    auto resource = Create(kvo::server::CLSID_Int);
    auto operand = Create(kvo::server::CLSID_Int);
    operand->put_Value(Bstr(u"4").Get());
    auto logic = Create(clsid);
    // The first link is the resource the element works on, the second the operand that the
    // constant dialog edits.
    logic->put_Link(resource.Get());
    logic->put_Link2(operand.Get());
    const std::string before = Props(operand.Get());

    // The dialog needs both a child and the editing mode to be shown, and a record needs IDOK as
    // well. The logic element and its operand are shared by the four cases, so each case has to
    // leave them as it found them.
    struct Case {
      const char* name;
      bool child;
      LONG mode;
      int answer;
      bool shown, recorded;
    };
    const Case cases[] = {
        {"no constant child", false, kEditing, ui::IDOK, false, false},
        {"not editing", true, kSimulating, ui::IDOK, false, false},
        {"cancelled", true, kEditing, ui::IDCANCEL, true, false},
        {"confirmed", true, kEditing, ui::IDOK, true, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The new store makes LastRecord empty unless this very case records something.
      EditRig rig;
      rig.doc->SetMode(c.mode);
      ComPtr<IBasic> constant;
      if (c.child) {
        // The child's presence is what allows the dialog. The element handed to the dialog is
        // still the operand from the second link, as the callback checks.
        constant = Create(kvo::server::CLSID_Int);
        logic->InsertChild(constant.Get(), nullptr);
      }
      int calls = 0;
      ValueDialogs dialogs([&](kvo::server::ValueDialog which, IBasic* element, IDomaroDoc*) {
        ++calls;
        EXPECT_EQ(which, kvo::server::ValueDialog::Constant);
        EXPECT_EQ(element, operand.Get());
        if (c.answer == ui::IDOK) element->put_Value(Bstr(u"9").Get());  // what its control stores
        return c.answer;
      });
      EXPECT_EQ(rig.Edit(logic.Get()), S_OK);  // in every case
      EXPECT_EQ(calls, c.shown ? 1 : 0);
      // A record has three strings; an empty result means that nothing was recorded.
      EXPECT_EQ(rig.LastRecord().size(), c.recorded ? 3u : 0u);
      if (c.recorded) {
        EXPECT_EQ(rig.LastRecord()[1], EditRig::Ptr(logic.Get()));
        // The record names the logic element but carries the operand's properties, so comparing
        // with the logic element's own properties would be wrong here.
        EXPECT_EQ(rig.LastRecord()[2], before);
        const std::string after = Props(operand.Get());
        rig.Undo();  // the operand comes back, not the logic element
        EXPECT_EQ(Props(operand.Get()), before);
        rig.Redo();
        EXPECT_EQ(Props(operand.Get()), after);
      }
      // After the confirmed case the redo has left 9 in the operand. Going back to 4 keeps the
      // snapshot taken before the loop true for a following case.
      operand->put_Value(Bstr(u"4").Get());
      // Without this the constant would stay below the shared logic element, and a later case
      // without a child would find one.
      if (constant) constant->Remove();
    }
  }
}

}  // namespace
