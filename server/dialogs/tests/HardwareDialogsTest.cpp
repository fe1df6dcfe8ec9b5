// The property dialogs of the I/O modules and terminals, driven offscreen
// as a user would: the note combo boxes and their data tables (the user's
// additions kept beside the installed tables, which stay untouched), the
// address lists, a module moved among its siblings and put back by undo,
// and the terminal's value and power-failure flag.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include <fstream>

#include "EditRig.h"
#include "LogicTrees.h"
#include "kvo/com/Bstr.h"
#include "kvo/server/Controller.h"
#include "kvo/server/dialogs/HardwareDialogs.h"
#include "kvo/server/Terminal.h"
#include "kvo/sys/Paths.h"
#include "kvo/testing/TempDir.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/ModalDriver.h"

using namespace kvo::com;
using namespace kvo::testkit;
namespace elem = kvo::elem;
namespace ui = kvo::ui;
namespace fs = std::filesystem;
namespace server = kvo::server;
namespace ctl = kvo::server::ctl;
namespace dlg = kvo::server::dlg;

namespace {

// An unreadable file gives "<missing>", so a table that does not exist and one that exists but is
// empty compare differently; the tests below expect "" for the second.
std::string Read(const fs::path& file) { return kvo::sys::ReadFile(file).value_or("<missing>"); }
// The parent folder is made first because an output stream does not create one, and binary mode
// keeps "\r\n" and the single-byte letters exactly as given.
void WriteBytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The index counts the texts between the bars from 0: in "|nul|en|to|" index 2 is "to". An empty
// text keeps its place, so "|note|loc||data|" has "data" at 3.
std::string SubNote(IBasic* e, LONG index) {
  Bstr text;
  e->GetSubNote(index, text.Out());
  return text.Ansi();
}
std::string ValueOf(IBasic* e) { return server::AsBasic(e)->Value(); }
std::string IniOf(IBasic* e) { return server::AsBasic(e)->IniString(); }

// Keys typed into a control as a person types them.
void TypeKeys(ui::Dialog& d, int id, const QString& keys) {
  QWidget* w = d.item(id)->widget();
  w->setFocus();
  // sendEvent delivers the key before it returns, so the control's text can be read directly after
  // the loop. The character travels as the event's text; the key code stays 0.
  for (QChar c : keys) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(w, &release);
  }
}

// The name is not written back: typing into it changes nothing on screen either.
void ExpectNameCannotBeTyped(ui::Dialog& d) {
  // The text shown before typing is the yardstick, so the check works for whatever name the dialog
  // was opened with.
  const std::string shown = d.GetItemText(ctl::Name);
  TypeKeys(d, ctl::Name, "xy");
  EXPECT_EQ(d.GetItemText(ctl::Name), shown);
}

// A control that is missing or no combo box gives an empty list, so the caller's comparison fails
// instead of the test crashing on a null pointer.
std::vector<std::string> Entries(ui::Dialog& d, int id) {
  std::vector<std::string> out;
  auto* box = d.item<ui::ComboBox>(id);
  for (int i = 0; box && i < box->GetCount(); ++i) out.push_back(box->GetItemText(i));
  return out;
}

// The address list as "text@address", the selected entry marked with "*".
std::string AddressList(ui::Dialog& d) {
  // An entry "1A" with item data 0 that is selected comes out as "1A@0*". Text, address, order and
  // selection are thus compared in one string.
  auto* box = d.item<ui::ComboBox>(ctl::ModuleAddress);
  std::string out;
  for (int i = 0; box && i < box->GetCount(); ++i) {
    if (!out.empty()) out += " ";
    out += box->GetItemText(i) + "@" + std::to_string(box->GetItemData(i));
    if (i == box->GetCurSel()) out += "*";
  }
  return out;
}

ComPtr<IBasic> Module(LONG type, LONG offset, LONG count, const std::string& name = "modul") {
  auto m = New(server::CLSID_Module, name, type, count);
  // The range must be accepted by SetIoRange before the module is of use to the address tests; the
  // flags then open its name, note and value to editing.
  EXPECT_TRUE(dynamic_cast<server::CModule*>(m.Get())->SetIoRange(offset, count));
  m->put_flags(static_cast<LONG>(kEditable));
  return m;
}

// The walk follows the sibling order and does not sort, so the result shows both the addresses and
// where a module stands among its siblings. An element without an I/O address counts as -1.
std::vector<LONG> Addresses(IBasic* folder) {
  std::vector<LONG> out;
  for (auto e = ChildOf(folder); e; e = SiblingOf(e.Get())) out.push_back(server::IoAddressOf(e.Get()).value_or(-1));
  return out;
}

// The program folder with its installed tables; the editor's data folder
// is its "Data".
struct Tables {
  // The two paths are built from dir, so dir has to be declared before them. The user folder is
  // only named here, not created, which lets the tests check whether an edit created it.
  kvo::testing::TempDir dir{"kvo-tables"};
  fs::path data = dir / "Data";
  fs::path user = dir / "Userdata";
  Tables() {
    // The literal is split after \xF8 because "d" is a hex digit and would otherwise be read as
    // part of the escape. "K\xE6lder" needs no split, as "l" is not one.
    WriteBytes(data / "noteCabelcolour.txt", "Bl\xE5\r\nR\xF8""d\r\n");
    WriteBytes(data / "noteModuleLocation.txt", "K\xE6lder\r\n");
  }
};

TEST(NoteCombo, ListsInstalledAndUserEntriesAndAppendsOnlyNewTextsToTheUserTable) {
  Tables t;
  // The user's "rød" differs from the installed "Rød" in its first letter's case only, which is
  // what tests that the merged list drops such doubles.
  WriteBytes(t.user / "noteCabelcolour.txt", "Gr\xF8n\r\nr\xF8""d\r\n");
  EditRig rig;
  rig.doc->SetDataDir(t.data.string());
  auto folder = New(server::CLSID_Simple, "moduler", elem::TypeInputModules);
  auto m = Module(elem::TypeInputModule, 0, 16, "Indgange");
  Add(folder.Get(), m.Get());
  // By index: 0 "note", 1 "loc", 2 empty, 3 "data", 4 "0V", 5 empty, 6 "24V". The SubNote checks
  // after the edit use the same numbers.
  m->put_Note(Bstr::FromAnsi("|note|loc||data|0V||24V|").Get());
  const std::string installedColours = Read(t.data / "noteCabelcolour.txt");

  // The answer has to be queued before Edit is called, because Edit opens the dialog and returns
  // only once the handler has given its result.
  ui::ScriptedDriver driver;
  driver.Dialog(dlg::InputModule, [&](ui::Dialog& d) {
    EXPECT_EQ(d.GetWindowText(), "Rediger Indgange (1) egenskaber");
    // Sorted, the user's "rød" not twice.
    EXPECT_EQ(Entries(d, ctl::CableData), (std::vector<std::string>{"Bl\xE5", "Gr\xF8n", "R\xF8""d"}));
    EXPECT_EQ(d.GetItemText(ctl::CableData), "data");
    EXPECT_EQ(d.GetItemText(ctl::Location), "loc");
    Shot(d, "dialog228");
    d.item<ui::ComboBox>(ctl::CableData)->TypeText("Lilla");            // new
    d.item<ui::ComboBox>(ctl::Cable0V)->TypeText("BL\xC5");              // listed, other case
    d.item<ui::ComboBox>(ctl::Cable24V)->TypeText("Gr/\xF8n'~");         // listed once cleaned
    d.item<ui::ComboBox>(ctl::CableType)->TypeText("NYM 3x1,5");        // a table missing so far
    d.item<ui::ComboBox>(ctl::NoteText)->TypeText("");                  // a note without a table
    return ui::IDOK;
  });
  ASSERT_EQ(rig.Edit(m.Get()), S_OK);
  EXPECT_TRUE(driver.errors().empty());
  // Of the four texts typed into colour boxes and the type box, "Lilla" alone is new to the colour
  // table. It goes to the end of the file, although the list on screen is sorted.
  EXPECT_EQ(Read(t.user / "noteCabelcolour.txt"), "Gr\xF8n\r\nr\xF8""d\r\nLilla\r\n");
  EXPECT_EQ(Read(t.user / "noteCabeltype.txt"), "NYM 3x1,5\r\n");
  EXPECT_EQ(Read(t.data / "noteCabelcolour.txt"), installedColours);
  EXPECT_EQ(Read(t.data / "noteCabeltype.txt"), "");  // made empty when first listed, never written
  EXPECT_FALSE(fs::exists(t.user / "noteNote.txt"));
  EXPECT_EQ(SubNote(m.Get(), 3), "Lilla");
  // Matching a listed entry in another case keeps it out of the table but does not change the
  // note, which stores the capitals as typed.
  EXPECT_EQ(SubNote(m.Get(), 4), "BL\xC5");
  // The slash, apostrophe and tilde typed in "Gr/øn'~" are gone from the stored note, and the
  // cleaned "Grøn" is what was compared with the table.
  EXPECT_EQ(SubNote(m.Get(), 6), "Gr\xF8n");
  EXPECT_EQ(SubNote(m.Get(), 5), "NYM 3x1,5");
  EXPECT_EQ(SubNote(m.Get(), 0), "");

  // The next dialog with that table lists the new colour.
  ui::ScriptedDriver again;
  again.Dialog(dlg::InputModule, [&](ui::Dialog& d) {
    EXPECT_EQ(Entries(d, ctl::Cable24V), (std::vector<std::string>{"Bl\xE5", "Gr\xF8n", "Lilla", "R\xF8""d"}));
    return ui::IDCANCEL;
  });
  // Leaving the dialog with IDCANCEL makes Edit return E_FAIL, whereas IDOK gives S_OK.
  EXPECT_EQ(rig.Edit(m.Get()), E_FAIL);
}

TEST(NoteCombo, CancelWritesNothing) {
  Tables t;
  EditRig rig;
  rig.doc->SetDataDir(t.data.string());
  auto m = Module(elem::TypeOutputModule, 0, 8);
  m->put_Note(Bstr::FromAnsi("|a|b|").Get());
  ui::ScriptedDriver driver;
  driver.Dialog(dlg::OutputModule, [&](ui::Dialog& d) {
    d.item<ui::ComboBox>(ctl::CableData)->TypeText("Lilla");
    d.item<ui::ComboBox>(ctl::Location)->TypeText("Loft");
    return ui::IDCANCEL;
  });
  EXPECT_EQ(rig.Edit(m.Get()), E_FAIL);
  // The whole user folder must be absent, not just the table in it: texts typed before a cancel
  // may not leave even an empty folder behind.
  EXPECT_FALSE(fs::exists(t.user));
  EXPECT_EQ(server::AsBasic(m.Get())->Note(), "|a|b|");
  EXPECT_TRUE(rig.store->Entries(kvo::cmdstore::Undo).empty());
}

TEST(NoteCombo, TheUserCopyLivesBesideTheDataFolderWhateverItsName) {
  // The name "Data/" ends in a separator on purpose. The parent of such a path is the data folder
  // itself, so a plain step up would put Userdata inside it instead of beside it.
  for (const char* folder : {"tabeller", "Data/"}) {
    SCOPED_TRACE(folder);
    kvo::testing::TempDir dir{"kvo-tables"};
    const fs::path data = dir / folder;
    WriteBytes(data / "noteCabelcolour.txt", "Sort\r\n");
    EditRig rig;
    rig.doc->SetDataDir(data.string());
    auto m = Module(elem::TypeOutputModule, 0, 8);
    ui::ScriptedDriver driver;
    driver.Dialog(dlg::OutputModule, [&](ui::Dialog& d) {
      d.item<ui::ComboBox>(ctl::CableData)->TypeText("Hvid");
      return ui::IDOK;
    });
    ASSERT_EQ(rig.Edit(m.Get()), S_OK);
    EXPECT_EQ(Read(data / "noteCabelcolour.txt"), "Sort\r\n");
    EXPECT_EQ(Read(dir / "Userdata" / "noteCabelcolour.txt"), "Hvid\r\n");
  }
}

// The field is tested without an element's own dialog: a small template with one static control is
// run, and the handler attaches the field to it and calls load and store by hand.
TEST(NoteStatic, ShowsAndStoresTheSubNoteOfTheOptionsLowWord) {
  auto e = New(server::CLSID_Simple, "projekt", elem::TypeGroup);
  e->put_Note(Bstr::FromAnsi("|nul|en|to|").Get());
  ui::Dialog dialog(ui::DialogTemplate(900, "Note", 120, 40, {{300, ui::ControlKind::Static, "", 7, 7, 100, 10}}));
  server::CNoteStatic note;
  ui::ScriptedDriver driver;
  driver.Dialog(900, [&](ui::Dialog& d) {
    note.Attach(d.item<ui::Static>(300));
    // The low word of 0x00070002 is 2, which selects "to" from "|nul|en|to|"; the 7 in the high
    // word must not shift that.
    note.LoadValue(e.Get(), nullptr, 0x00070002);  // the high word is no part of the index
    EXPECT_EQ(d.GetItemText(300), "to");
    // The apostrophe, the tilde and the control character 0x0F are to be dropped on storing,
    // giving "Jenshus2". The literal is split because "2" would otherwise extend the hex escape.
    d.SetItemText(300, "Jen's~hus\x0F" "2");
    EXPECT_TRUE(note.StoreValue());
    // The field object outlives the handler, so it lets go of the control before the dialog ends.
    note.Attach(nullptr);
    return ui::IDOK;
  });
  EXPECT_EQ(dialog.DoModal(), ui::IDOK);
  EXPECT_EQ(SubNote(e.Get(), 2), "Jenshus2");
  EXPECT_EQ(SubNote(e.Get(), 1), "en");
}

TEST(ModuleDialog, AddressListsOfferTheFreePlaces) {
  struct Case {
    const char* name;
    LONG type, offset, count;
    std::vector<std::pair<LONG, LONG>> others;  // offset, count
    const char* list;
  };
  // An input place is 16 wide. An 8-input module takes half of it: with 0 to 7 used by a sibling,
  // place 1 is offered as 1B@8, while the unused place 2 appears as 2A@16 and not also as 2B.
  // Output places are 8 wide, numbered offset / 8 + 1, so 16 is place 3 and a 16-output module
  // there shows 3+4@16. The module's own present place stays in its list.
  const Case cases[] = {
      {"8 inputs beside 8", elem::TypeInputModule, 0, 8, {{8, 8}},
       "1A@0* 2A@16 3A@32 4A@48 5A@64 6A@80 7A@96 8A@112"},
      {"a B half beside a used A half", elem::TypeInputModule, 32, 8, {{0, 8}},
       "1B@8 2A@16 3A@32* 4A@48 5A@64 6A@80 7A@96 8A@112"},
      {"16 inputs beside 8", elem::TypeInputModule, 16, 16, {{0, 8}}, "2@16* 3@32 4@48 5@64 6@80 7@96 8@112"},
      // A lone B half is not overlapped by a 16-input module.
      {"16 inputs beside a lone B half", elem::TypeInputModule, 0, 16, {{40, 8}}, "1@0* 2@16 4@48 5@64 6@80 7@96 8@112"},
      {"8 outputs beside 8", elem::TypeOutputModule, 0, 8, {{8, 8}},
       "1@0* 3@16 4@24 5@32 6@40 7@48 8@56 9@64 10@72 11@80 12@88 13@96 14@104 15@112 16@120"},
      {"16 outputs beside 8", elem::TypeOutputModule, 16, 16, {{8, 8}},
       "3+4@16* 5+6@32 7+8@48 9+10@64 11+12@80 13+14@96 15+16@112"},
      // Places beyond the sixteen, or below them, take none.
      {"siblings out of range", elem::TypeOutputModule, 0, 16, {{-8, 8}, {128, 8}, {200, 16}},
       "1+2@0* 3+4@16 5+6@32 7+8@48 9+10@64 11+12@80 13+14@96 15+16@112"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditRig rig;
    auto folder = New(server::CLSID_Simple, "moduler", elem::TypeInputModules);
    auto m = Module(c.type, c.offset, c.count);
    Add(folder.Get(), m.Get());
    // Places count as taken because of the siblings under the same folder; the module being edited
    // does not block itself.
    for (auto [offset, count] : c.others) Add(folder.Get(), Module(c.type, offset, count).Get());
    ui::ScriptedDriver driver;
    driver.Dialog(c.type == elem::TypeInputModule ? dlg::InputModule : dlg::OutputModule, [&](ui::Dialog& d) {
      EXPECT_EQ(AddressList(d), c.list);
      ExpectNameCannotBeTyped(d);
      return ui::IDCANCEL;
    });
    EXPECT_EQ(rig.Edit(m.Get()), E_FAIL);
    // E_FAIL also comes back when no dialog opens at all, so the empty queue is what proves that
    // the handler with its checks really ran.
    EXPECT_EQ(driver.Pending(), 0u);
  }
}

// Modules stand at 0, 8, 16 and 56, each 8 wide, in address order. This leaves 24 to 55 free, so
// the first one can move past two siblings and still stay before the last.
struct OutputFolder {
  ComPtr<IBasic> folder = New(server::CLSID_Simple, "udgange", elem::TypeOutputModules);
  ComPtr<IBasic> moved = Module(elem::TypeOutputModule, 0, 8, "flyttes");
  OutputFolder() {
    Add(folder.Get(), moved.Get());
    for (LONG offset : {8, 16, 56}) Add(folder.Get(), Module(elem::TypeOutputModule, offset, 8).Get());
  }
};

// Picks the entry of that address in the address list.
std::function<int(ui::Dialog&)> Choose(LONG address, const char* shot = nullptr) {
  // The captures are by value because the handler runs later, inside Edit, when Choose has long
  // returned.
  return [=](ui::Dialog& d) {
    auto* box = d.item<ui::ComboBox>(ctl::ModuleAddress);
    for (int i = 0; i < box->GetCount(); ++i) {
      if (box->GetItemData(i) == address) box->SelectByUser(i);
    }
    if (shot) Shot(d, shot);
    return ui::IDOK;
  };
}

TEST(ModuleDialog, AMovedModuleIsSortedAmongItsSiblingsAndUndoPutsItBack) {
  OutputFolder f;
  EditRig rig;
  ui::ScriptedDriver driver;
  // Address 40 is output place 40 / 8 + 1 = 6, the Value expected afterwards; back at address 0
  // the Value is "1".
  driver.Dialog(dlg::OutputModule, Choose(40, "dialog229"));
  ASSERT_EQ(rig.Edit(f.moved.Get()), S_OK);
  // The moved module must stand between 16 and 56. The IniString carries the address and the Value
  // the place number, and both have to follow the move.
  EXPECT_EQ(Addresses(f.folder.Get()), (std::vector<LONG>{8, 16, 40, 56}));
  EXPECT_EQ(IniOf(f.moved.Get()), "40");
  EXPECT_EQ(ValueOf(f.moved.Get()), "6");
  ASSERT_EQ(rig.LastRecord().size(), 3u);
  // Undo has to run before Redo: replaying the undo record writes the redo record and notes where
  // it starts. The sibling order must return as well as the address.
  rig.Undo();
  EXPECT_EQ(Addresses(f.folder.Get()), (std::vector<LONG>{0, 8, 16, 56}));
  EXPECT_EQ(ValueOf(f.moved.Get()), "1");
  rig.Redo();
  EXPECT_EQ(Addresses(f.folder.Get()), (std::vector<LONG>{8, 16, 40, 56}));
  EXPECT_EQ(ValueOf(f.moved.Get()), "6");
}

TEST(ModuleDialog, ThePresentAddressOrNoChoiceChangesNothing) {
  OutputFolder f;
  // Out of order on purpose: choosing the present place must not sort.
  f.moved->Remove();
  // A null second argument puts the module at the end, giving 8, 16, 56, 0. The fixture's own
  // pointer keeps the module alive between Remove and this call.
  f.folder->InsertChild(f.moved.Get(), nullptr);
  EditRig rig;
  ui::ScriptedDriver driver;
  driver.Dialog(dlg::OutputModule, Choose(0));
  // The second queued answer serves the second Edit of the loop: a selection of -1 means no entry
  // is chosen, yet OK still ends with S_OK.
  driver.Dialog(dlg::OutputModule, [](ui::Dialog& d) {
    d.item<ui::ComboBox>(ctl::ModuleAddress)->SetCurSel(-1);
    return ui::IDOK;
  });
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(rig.Edit(f.moved.Get()), S_OK);
    EXPECT_EQ(Addresses(f.folder.Get()), (std::vector<LONG>{8, 16, 56, 0}));
    EXPECT_EQ(ValueOf(f.moved.Get()), "1");
  }
}

TEST(ModuleDialog, OnlyInTheEditingMode) {
  EditRig rig;
  rig.doc->SetMode(kSimulating);
  auto m = Module(elem::TypeInputModule, 0, 8);
  ui::ScriptedDriver driver;
  EXPECT_EQ(rig.Edit(m.Get()), E_FAIL);
  // A cancelled dialog would return E_FAIL too; the empty log shows that none was opened while the
  // simulation runs.
  EXPECT_TRUE(driver.log().empty());
}

// The terminal goes under its module before ResolveLinks, since its number, such as 2A.01, begins
// with the module's place.
ComPtr<IBasic> TerminalUnder(IBasic* module, REFCLSID clsid, LONG type) {
  auto t = New(clsid, "Lampe", type);
  // The two state names are indexed by the Value: "0" is Slukket and "1" is Tændt, so the state
  // box must open with entry 1 selected.
  t->put_IniString(Bstr(u"|Slukket|T\u00E6ndt|").Get());
  t->put_Value(Bstr(u"1").Get());
  Add(module, t.Get());
  t->put_Text(Bstr(u"Lampe").Get());
  dynamic_cast<server::CSysTerminal*>(t.Get())->ResolveLinks(nullptr);  // the number, as a file read gives it
  return t;
}

TEST(TerminalDialog, NotesValueAndPowerFailureFlag) {
  struct Case {
    const char* name;
    LONG moduleType;
    REFCLSID clsid;
    LONG type;
    int templateId;
    const char* placementTable;
    const char* caption;
  };
  // Both modules sit at 16 with 8 points, yet the captions differ: 16 is half 2A for inputs but
  // place 3 for outputs. Each direction also has its own placement table.
  const Case cases[] = {
      {"dialog238", elem::TypeInputModule, server::CLSID_SysInput, elem::TypeSystemInput, dlg::InputTerminal,
       "noteInputPlacement.txt", "Rediger Lampe 2A.01 egenskaber"},
      {"dialog239", elem::TypeOutputModule, server::CLSID_SysOutput, elem::TypeSystemOutput, dlg::OutputTerminal,
       "noteOutputPlacement.txt", "Rediger Lampe 3.01 egenskaber"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tables t;
    WriteBytes(t.data / c.placementTable, "Loft\r\nV\xE6g\r\n");
    EditRig rig;
    rig.doc->SetDataDir(t.data.string());
    auto module = Module(c.moduleType, 16, 8);
    auto terminal = TerminalUnder(module.Get(), c.clsid, c.type);
    terminal->put_flags(static_cast<LONG>(kEditable | elem::FlagStaticData));
    terminal->put_Note(Bstr::FromAnsi("|stue|ved d\xF8r|V\xE6g|").Get());
    // The properties are copied before the edit because the undo record must hold the data from
    // before the change, which is compared further down.
    Bstr before;
    terminal->get_Properties(before.Out());
    ui::ScriptedDriver driver;
    driver.Dialog(c.templateId, [&](ui::Dialog& d) {
      EXPECT_EQ(d.GetWindowText(), c.caption);
      EXPECT_EQ(Entries(d, ctl::Placement), (std::vector<std::string>{"Loft", "V\xE6g"}));
      EXPECT_EQ(d.GetItemText(ctl::Placement), "V\xE6g");
      EXPECT_EQ(d.item<ui::ComboBox>(ctl::StateValue)->GetCurSel(), 1);
      EXPECT_EQ(d.IsChecked(ctl::KeepValue), ui::BST_CHECKED);
      ExpectNameCannotBeTyped(d);
      Shot(d, c.name);
      d.item<ui::ComboBox>(ctl::StateValue)->SelectByUser(0);
      // The box starts checked because the flag was set above, so one click clears it.
      d.item<ui::Button>(ctl::KeepValue)->Click();
      d.item<ui::ComboBox>(ctl::CableColour)->TypeText("Sort");
      d.item<ui::ComboBox>(ctl::ComponentTerminal)->TypeText("X1:3");
      // Typing was shown to be refused, so the name is set by program here; this proves that OK
      // does not write it back even when the control holds another text.
      d.SetItemText(ctl::Name, "Nyt navn");
      return ui::IDOK;
    });
    ASSERT_EQ(rig.Edit(terminal.Get()), S_OK);
    EXPECT_TRUE(driver.errors().empty());
    EXPECT_EQ(ValueOf(terminal.Get()), "0");
    EXPECT_EQ(server::AsBasic(terminal.Get())->Text(), "Lampe");  // the name is not written back
    EXPECT_EQ(server::AsBasic(terminal.Get())->Flags() & elem::FlagStaticData, 0u);
    // The note had three texts before the edit. Storing at index 4 and 6 must extend it without
    // moving "stue" at 0, and undo leaves index 6 empty again.
    EXPECT_EQ(SubNote(terminal.Get(), 6), "Sort");
    EXPECT_EQ(SubNote(terminal.Get(), 4), "X1:3");
    EXPECT_EQ(SubNote(terminal.Get(), 0), "stue");
    // The installed colours are Blå and Rød, so "Sort" is new and lands in the same colour table
    // that the module dialogs use.
    EXPECT_EQ(Read(t.user / "noteCabelcolour.txt"), "Sort\r\n");
    const auto record = rig.LastRecord();
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(record[2], before.Ansi());
    rig.Undo();
    EXPECT_EQ(ValueOf(terminal.Get()), "1");
    EXPECT_EQ(SubNote(terminal.Get(), 6), "");
  }
}

TEST(TerminalDialog, ValueAndFlagFollowTheEditFlags) {
  EditRig rig;
  auto module = Module(elem::TypeInputModule, 0, 8);
  auto terminal = TerminalUnder(module.Get(), server::CLSID_SysInput, elem::TypeSystemInput);
  // The flags for editing the value and the power-failure setting are left out, so both controls
  // must be disabled while still showing the present state.
  terminal->put_flags(static_cast<LONG>(elem::FlagEditText | elem::FlagEditNote));
  ui::ScriptedDriver driver;
  driver.Dialog(dlg::InputTerminal, [&](ui::Dialog& d) {
    EXPECT_FALSE(d.item(ctl::StateValue)->IsWindowEnabled());
    EXPECT_FALSE(d.item(ctl::KeepValue)->IsWindowEnabled());
    EXPECT_EQ(d.item<ui::ComboBox>(ctl::StateValue)->GetCurSel(), 1);
    return ui::IDOK;
  });
  ASSERT_EQ(rig.Edit(terminal.Get()), S_OK);
  // OK must leave the value alone when its control was disabled.
  EXPECT_EQ(ValueOf(terminal.Get()), "1");
}

}  // namespace
