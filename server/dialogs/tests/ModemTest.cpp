// The RS485 modem element and its set-up dialog 243, and the controller's
// hardware (controller, modules, terminals, modem) through both file
// forms: read, saved and read again gives the same.

#include <gtest/gtest.h>

#include <fstream>

#include "EditRig.h"
#include "LogicTrees.h"
#include "StoredElements.h"
#include "kvo/com/Bstr.h"
#include "kvo/server/Controller.h"
#include "kvo/server/FileManager.h"
#include "kvo/server/Modem.h"
#include "kvo/server/Project.h"
#include "kvo/server/Terminal.h"
#include "kvo/sys/Clock.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Process.h"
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

LONG TypeOf(IBasic* e) {
  LONG t = 0;
  e->get_type(&t);
  return t;
}

std::string SubNote(IBasic* e, LONG index) {
  Bstr text;
  e->GetSubNote(index, text.Out());
  return text.Ansi();
}

// A note of `count` fields, field k set where given.
std::string NoteOf(const std::map<int, std::string>& fields, int count = 25) {
  std::string note = "|";
  for (int k = 0; k < count; ++k) {
    const auto it = fields.find(k);
    note += (it == fields.end() ? "" : it->second) + "|";
  }
  return note;
}

// A modem in its own edit rig with a private data folder. The folder is declared first and so
// destroyed last, after the rig whose document points to it.
struct ModemRig {
  kvo::testing::TempDir dir{"kvo-modem"};
  EditRig rig;
  ComPtr<IBasic> modem = New(server::CLSID_Modem, "Modem", elem::TypeModem);
  ModemRig() {
    fs::create_directories(dir / "Data");
    // Binary mode keeps the line ends as written. The stream is a temporary that closes at the end
    // of the statement, so the file is complete before the document gets the folder. Line order is
    // list order: index 0 is the name for function 3.
    std::ofstream(dir / "Data" / "rs485ModemFlag.def", std::ios::binary) << "Tre\r\nTo\r\nEn\r\nNul\r\n";
    rig.doc->SetDataDir((dir / "Data").string());
  }
  // Replaces the whole note, so fields that are not given become empty.
  void SetNote(const std::map<int, std::string>& fields) { modem->put_Note(Bstr::FromAnsi(NoteOf(fields)).Get()); }
  // The flag boxes have consecutive control ids, so flag counts from 0 here. The result is -1 when
  // nothing is selected.
  int Selected(ui::Dialog& d, int flag) { return d.item<ui::ComboBox>(ctl::AlarmFlag1 + flag)->GetCurSel(); }
};

TEST(Modem, DialogShowsTheSetUpAndOkStoresIt) {
  ModemRig r;
  // Sub-notes 14 to 21 hold the eight alarm flags. Besides ordinary values they get an empty one,
  // a 7, an x and, for 21, none at all, to show how the dialog reads each.
  r.SetNote({{0, "modem i skab"}, {3, "gul"}, {7, "1234"}, {8, "0"}, {9, "05"}, {10, "12-34 56"}, {11, "#31*"},
             {14, "3"}, {15, "0"}, {16, ""}, {17, "7"}, {18, "2"}, {19, "1"}, {20, "x"}, {24, "87654321"}});
  ui::ScriptedDriver driver;
  driver.Dialog(dlg::Modem, [&](ui::Dialog& d) {
    EXPECT_EQ(d.GetWindowText(), "Modem ops\xE6tning");
    EXPECT_EQ(d.GetItemText(ctl::AccessCode), "1234");
    EXPECT_EQ(d.GetItemText(ctl::PhoneNumber1), "123456");  // only dial characters, also as read
    EXPECT_EQ(d.GetItemText(ctl::PhoneNumber1 + 1), "#31*");
    EXPECT_EQ(d.GetItemText(ctl::IdCode), "87654321");
    EXPECT_EQ(d.GetItemText(ctl::NoteText), "modem i skab");
    EXPECT_FALSE(d.item(ctl::CableData)->IsWindowVisible());
    // The list names function 3 first and function 0 last; 7 is none of them.
    const int selected[] = {0, 3, 3, -1, 1, 2, 3, 3};
    // The index is 3 minus the stored function, so 3 selects 0 and 1 selects 2. Empty and
    // unreadable flags count as function 0 and select 3, while 7 selects nothing.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(r.Selected(d, k), selected[k]) << "flag " << k + 1;
    EXPECT_EQ(d.item<ui::ComboBox>(ctl::AlarmFlag1)->GetItemText(0), "Tre");
    Shot(d, "dialog243");
    // The filter works as soon as the text is set, before OK: plus, spaces and brackets go,
    // digits, star and hash stay.
    d.SetItemText(ctl::PhoneNumber1 + 2, "+45 (70) 12*34#");
    EXPECT_EQ(d.GetItemText(ctl::PhoneNumber1 + 2), "457012*34#");
    // The first entry is function 3, so sub-note 21 must hold 3 afterwards, not the index 0.
    d.item<ui::ComboBox>(ctl::AlarmFlag1 + 7)->SelectByUser(0);
    // The literal is split because d is a hex digit and would otherwise be read as part of the
    // escape.
    d.item<ui::ComboBox>(ctl::CableRS485Plus)->TypeText("r\xF8""d");
    // The modem's name is not taken from the dialog: the element must still be called Modem after
    // OK.
    d.SetItemText(ctl::Name, "andet navn");
    return ui::IDOK;
  });
  // Fetched before the edit, to be compared with the last field of the undo record.
  Bstr before;
  r.modem->get_Properties(before.Out());
  ASSERT_EQ(r.rig.Edit(r.modem.Get()), S_OK);
  EXPECT_TRUE(driver.errors().empty());
  // OK also tidies fields nobody touched: the nought in 8 becomes 1, the number in 10 loses its
  // separators, and the unreadable flags 16 and 20 become 0. Flag 17 had no selection and keeps
  // its 7.
  const std::map<int, std::string> after = {
      {7, "1234"}, {8, "1"}, {9, "05"}, {10, "123456"}, {11, "#31*"}, {12, "457012*34#"}, {13, ""},
      {14, "3"}, {15, "0"}, {16, "0"}, {17, "7"},  // no function chosen: the flag keeps its own
      {18, "2"}, {19, "1"}, {20, "0"}, {21, "3"}, {23, "r\xF8""d"}, {24, "87654321"}, {3, "gul"}, {0, "modem i skab"},
  };
  for (const auto& [index, text] : after) EXPECT_EQ(SubNote(r.modem.Get(), index), text) << "sub-note " << index;
  EXPECT_EQ(server::AsBasic(r.modem.Get())->Text(), "Modem");
  ASSERT_EQ(r.rig.LastRecord().size(), 3u);
  EXPECT_EQ(r.rig.LastRecord()[2], before.Ansi());
  // Undo brings back the note as it was, so the tidied 8 is a nought again and the typed number is
  // gone.
  r.rig.Undo();
  EXPECT_EQ(SubNote(r.modem.Get(), 12), "");
  EXPECT_EQ(SubNote(r.modem.Get(), 8), "0");
}

TEST(Modem, ANoughtPauseOrDelayBecomesOne) {
  // The test is on the number, but the text is stored as typed: 00 is nought and becomes 1, 05 is
  // five and keeps its leading zero. An empty field stays empty and is not taken for nought.
  const std::pair<const char*, const char*> cases[] = {{"0", "1"}, {"00", "1"}, {"05", "05"}, {"", ""}, {"10", "10"}};
  for (auto [typed, stored] : cases) {
    SCOPED_TRACE(typed);
    // A new rig for each case, so no value is left over from the one before.
    ModemRig r;
    ui::ScriptedDriver driver;
    driver.Dialog(dlg::Modem, [&](ui::Dialog& d) {
      d.SetItemText(ctl::DialPause, typed);
      d.SetItemText(ctl::DialDelay, typed);
      return ui::IDOK;
    });
    ASSERT_EQ(r.rig.Edit(r.modem.Get()), S_OK);
    EXPECT_EQ(SubNote(r.modem.Get(), 8), stored);
    EXPECT_EQ(SubNote(r.modem.Get(), 9), stored);
  }
}

TEST(Modem, CancelAndTheRunningModeChangeNothing) {
  ModemRig r;
  r.SetNote({{7, "42"}, {14, "1"}});
  // Taken after SetNote, as the state that both refused edits must leave behind.
  const std::string note = server::AsBasic(r.modem.Get())->Note();
  ui::ScriptedDriver driver;
  driver.Dialog(dlg::Modem, [&](ui::Dialog& d) {
    d.SetItemText(ctl::AccessCode, "9999");
    d.item<ui::ComboBox>(ctl::AlarmFlag1)->SelectByUser(0);
    return ui::IDCANCEL;
  });
  // The fields were changed before the cancel, so this shows that nothing is written until OK.
  EXPECT_EQ(r.rig.Edit(r.modem.Get()), E_FAIL);
  r.rig.doc->SetMode(kSimulating);
  EXPECT_EQ(r.rig.Edit(r.modem.Get()), E_FAIL);
  // One dialog for two edits: in the simulating mode the edit is refused before any dialog opens.
  EXPECT_EQ(driver.log().size(), 1u);
  EXPECT_EQ(server::AsBasic(r.modem.Get())->Note(), note);
  // A refused edit must not leave an empty step for the user to undo.
  EXPECT_TRUE(r.rig.store->Entries(kvo::cmdstore::Undo).empty());
}

TEST(Modem, DialCharacters) {
  // Order is kept and unwanted characters are dropped wherever they stand. A text without dial
  // characters becomes empty and is no error.
  const std::pair<const char*, const char*> cases[] = {
      {"12-34 56", "123456"}, {"*#0123456789", "*#0123456789"}, {"abc", ""}, {"", ""}, {"1+2+3-4", "1234"}, {"+45 (70) 12*34#", "457012*34#"}};
  for (auto [typed, kept] : cases) EXPECT_EQ(server::KeepDialChars(typed), kept) << typed;
}

TEST(Modem, TipAndTreeShowNeitherSetUpNorAccessCode) {
  auto modem = New(server::CLSID_Modem, "Modem", elem::TypeModem);
  modem->put_Note(Bstr::FromAnsi(NoteOf({{0, "i skabet"}, {7, "1234"}})).Get());
  modem->put_Icon(6);
  Bstr tip, text;
  ASSERT_EQ(modem->GetTipText(0, tip.Out()), S_OK);
  // Only field 0 reaches the tip. The access code in field 7 must not follow it.
  EXPECT_EQ(tip.Ansi(), "i skabet");
  // The modem looks the same in the ordinary and the simulation tree.
  for (LONG mode : {0, 8}) {
    LONG icon = 0;
    ASSERT_EQ(modem->GetTreeInfo(mode, nullptr, nullptr, &icon, nullptr, text.Out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(icon, 6);
    EXPECT_EQ(text.Ansi(), "Modem");
  }
}

// --- both file forms ----------------------------------------------------------------------

Bstr P(const fs::path& path) { return Bstr::FromUtf8(path.string()); }

class HardwareFilesTest : public ::testing::Test {
 protected:
  // The clock is global to the process. The members exist before this body runs, so the pointer is
  // good; the destructor takes it back before clock_ goes away.
  HardwareFilesTest() { kvo::sys::SetClock(&clock_); }
  ~HardwareFilesTest() override { kvo::sys::SetClock(nullptr); }

  // Controller, a folder of input modules with terminals, one of output
  // modules, and the modem, with what each file form keeps.
  ComPtr<IBasic> Tree() {
    auto project = New(server::CLSID_Project, "20260304050607", elem::TypeProject);
    auto ctrl = New(server::CLSID_KVOCtrl, "KVO", elem::TypeController);
    ctrl->put_Note(Bstr(u"|styringen|").Get());
    Add(project.Get(), ctrl.Get());
    auto inputs = New(server::CLSID_Simple, "Indgangsmoduler", elem::TypeInputModules);
    auto outputs = New(server::CLSID_Simple, "Udgangsmoduler", elem::TypeOutputModules);
    Add(ctrl.Get(), inputs.Get());
    Add(ctrl.Get(), outputs.Get());
    // Pairs of offset and count. The offset jumps from 0 to 24, so an address has to come from the
    // module's own range and not from adding up the modules before it.
    const std::pair<LONG, LONG> in[] = {{0, 8}, {24, 8}, {32, 16}};
    for (auto [offset, count] : in) {
      auto m = Module(elem::TypeInputModule, offset, count);
      Add(inputs.Get(), m.Get());
      // Two terminals in each of three modules, six in all. The checks below pick them by this
      // order.
      for (int k = 0; k < 2; ++k) {
        auto t = New(server::CLSID_SysInput, "Tryk", elem::TypeSystemInput, elem::TypeInput);
        t->put_IniString(Bstr(u"|Fra|Til|").Get());
        t->put_Value(Bstr(u"1").Get());
        t->put_Note(Bstr::FromAnsi(NoteOf({{0, "ved d\xF8r"}, {1, "gang"}, {3, "tryk"}, {6, "brun"}}, 8)).Get());
        Add(m.Get(), t.Get());
      }
    }
    auto out = Module(elem::TypeOutputModule, 48, 16);
    Add(outputs.Get(), out.Get());
    auto lamp = New(server::CLSID_SysOutput, "Lampe", elem::TypeSystemOutput, elem::TypeOutput);
    lamp->put_IniString(Bstr(u"|Slukket|T\u00E6ndt|").Get());
    lamp->put_Value(Bstr(u"0").Get());
    Add(out.Get(), lamp.Get());
    auto modem = New(server::CLSID_Modem, "Modem", elem::TypeModem);
    std::map<int, std::string> fields;
    for (int k = 0; k < 25; ++k) {
      // Each field holds its own index, so a field moved to the wrong place is seen at once.
      if (k != 5) fields[k] = "f" + std::to_string(k);  // the XML form keeps all but 3 (and 5, unused)
    }
    modem->put_Note(Bstr::FromAnsi(NoteOf(fields)).Get());
    modem->put_Icon(3);
    Add(ctrl.Get(), modem.Get());
    // Unique ids as a project hands them out; a terminal's comes from its address.
    LONG next = 1;
    // Walks the tree from the project until GetNextItem gives nothing more. Terminals are passed
    // over without using up a number.
    for (auto e = project; e;) {
      if (LONG t = TypeOf(e.Get()); t != elem::TypeSystemInput && t != elem::TypeSystemOutput)
        server::AsBasic(e.Get())->SetID((next++ << 8) | t);
      // The next element goes into a pointer of its own, because e must stay alive while its
      // GetNextItem runs.
      ComPtr<IBasic> n;
      e->GetNextItem(project.Get(), n.ReleaseAndGetAddressOf());
      e = n;
    }
    return project;
  }

  static ComPtr<IBasic> Module(LONG type, LONG offset, LONG count) {
    auto m = New(server::CLSID_Module, "Modul", type, count);
    // SetIoRange belongs to CModule and not to the interface, hence the cast. The count is also
    // given as the main type above.
    dynamic_cast<server::CModule*>(m.Get())->SetIoRange(offset, count);
    m->put_Note(Bstr::FromAnsi(NoteOf({{0, "n"}, {1, "tavle"}, {2, "top"}, {3, "gul"}, {4, "bl\xE5"}, {5, "NYM"},
                                        {6, "r\xF8""d"}, {7, "W1"}},
                                       8))
                    .Get());
    return m;
  }

  std::string SaveXml(IBasic* root, const std::string& name) {
    auto fm = MakeObject<server::CFileManager>();
    // The checks in here do not stop the test, since gtest's stopping checks need a function that
    // returns nothing.
    EXPECT_EQ(fm->StoreElementXML(root, Bstr(u"PROJECT").Get()), S_OK);
    const fs::path file = dir_ / name;
    EXPECT_EQ(fm->Save(P(file).Get()), S_OK);
    kvo::sys::ProcessOptions options;
    options.captureOutput = true;
    // Validates the file against its document type without going to the network. The tool must be
    // installed where the tests run. Its output becomes the message when the file is refused.
    const auto r = kvo::sys::RunProcess("xmllint", {"--valid", "--noout", "--nonet", file.string()},
                                        std::chrono::seconds(60), options);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // A file that cannot be read gives an empty text, which then fails the caller's checks.
    return kvo::sys::ReadFile(file).value_or("");
  }

  ComPtr<IBasic> OpenXml(const std::string& name) {
    IBasic* root = nullptr;
    EXPECT_EQ(MakeObject<server::CFileManager>()->OpenEx(P(dir_ / name).Get(), &root), S_OK);
    // Takes over the reference that OpenEx hands out. After a failed open the root is still null,
    // and the caller stops on that.
    return ComPtr<IBasic>::Adopt(root);
  }

  // Time stands still, so two saves of the same tree cannot differ by a time stamp.
  kvo::sys::ManualClock clock_{{2026, 3, 4, 5, 6, 7, 0, 3}};
  kvo::testing::TempDir dir_{"kvo-hardware"};
};

IBasic* Find(IBasic* root, LONG type, int nth = 0) {
  for (auto e = ComPtr<IBasic>(root); e;) {
    // The countdown runs only on elements of the wanted type, because && skips it for others. With
    // nth 1 the first match lowers it to 0 and the second is returned. The pointer carries no
    // reference, so the tree must outlive it.
    if (TypeOf(e.Get()) == type && nth-- == 0) return e.Get();
    ComPtr<IBasic> next;
    e->GetNextItem(root, next.ReleaseAndGetAddressOf());
    e = next;
  }
  return nullptr;
}

TEST_F(HardwareFilesTest, XmlReadSavedAndReadAgainIsTheSame) {
  auto tree = Tree();
  const std::string first = SaveXml(tree.Get(), "first.kvo");
  // The controller needs the access code: it stays in the file (here as the
  // declared default the first modem gives).
  EXPECT_NE(first.find("password CDATA \"f7\""), std::string::npos);
  EXPECT_NE(first.find("io_offset=\"24\" io_count=\"8\""), std::string::npos);
  auto read = OpenXml("first.kvo");
  ASSERT_TRUE(read);
  // The whole text is compared, so anything lost or reordered by reading shows up here.
  EXPECT_EQ(SaveXml(read.Get(), "second.kvo"), first);
  EXPECT_EQ(DumpTree(read.Get()), DumpTree(OpenXml("second.kvo").Get()));

  // The second input module, with offset 24 and count 8. They come back as the initial string and
  // the main type. The upper half of the second sixteen is what 2B stands for.
  IBasic* module = Find(read.Get(), elem::TypeInputModule, 1);
  ASSERT_TRUE(module);
  EXPECT_EQ(server::AsBasic(module)->IniString(), "24");
  EXPECT_EQ(server::AsBasic(module)->Value(), "2B");
  EXPECT_EQ(server::AsBasic(module)->MainType(), 8);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(SubNote(module, k), SubNote(Find(tree.Get(), elem::TypeInputModule, 1), k));
  IBasic* out = Find(read.Get(), elem::TypeOutputModule);
  ASSERT_TRUE(out);
  // Offset 48 with 16 outputs covers the seventh and eighth groups of eight.
  EXPECT_EQ(server::AsBasic(out)->Value(), "7+8");
  IBasic* modem = Find(read.Get(), elem::TypeModem);
  ASSERT_TRUE(modem);
  for (int k = 0; k < 25; ++k) EXPECT_EQ(SubNote(modem, k), k == 3 || k == 5 ? "" : "f" + std::to_string(k)) << k;
  // With two terminals to a module, number 3 counted from 0 is the second one in the second
  // module. Its address is 24 + 1 = 25, and the text counts from one, hence .02.
  IBasic* terminal = Find(read.Get(), elem::TypeSystemInput, 3);
  ASSERT_TRUE(terminal);
  EXPECT_EQ(server::IoAddressOf(terminal), 25);
  EXPECT_EQ(SubNote(terminal, 6), "brun");
  Bstr text;
  terminal->GetFormattedText(0, text.Out());
  EXPECT_EQ(text.Ansi(), "Tryk 2B.02");
}

TEST_F(HardwareFilesTest, TextRecordsReadSavedAndReadAgainAreTheSame) {
  auto tree = Tree();
  // The record form is tested from the controller down, without the project above it.
  IBasic* ctrl = Find(tree.Get(), elem::TypeController);
  auto fm = MakeObject<server::CFileManager>();
  ASSERT_EQ(fm->StoreElement(ctrl, Bstr(u"COPY").Get()), S_OK);
  ASSERT_EQ(fm->Save(P(dir_ / "first.kvoclp").Get()), S_OK);
  // Another file manager does the reading, so nothing can be left over from the one that stored
  // the tree.
  auto back = MakeObject<server::CFileManager>();
  ASSERT_EQ(back->Open(P(dir_ / "first.kvoclp").Get()), S_OK);
  ComPtr<IBasic> copy;
  ASSERT_EQ(back->CreateElement(0, copy.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(copy);
  auto again = MakeObject<server::CFileManager>();
  ASSERT_EQ(again->StoreElement(copy.Get(), Bstr(u"COPY").Get()), S_OK);
  ASSERT_EQ(again->Save(P(dir_ / "second.kvoclp").Get()), S_OK);
  // Equal byte for byte. Both saves were asserted above, so two missing files cannot pass as
  // equal.
  EXPECT_EQ(kvo::sys::ReadFile(dir_ / "second.kvoclp"), kvo::sys::ReadFile(dir_ / "first.kvoclp"));
  auto third = MakeObject<server::CFileManager>();
  ASSERT_EQ(third->Open(P(dir_ / "second.kvoclp").Get()), S_OK);
  ComPtr<IBasic> copy2;
  ASSERT_EQ(third->CreateElement(0, copy2.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(DumpTree(copy2.Get()), DumpTree(copy.Get()));
  // Everything the tree held came back; a read module links to itself.
  std::string original = DumpTree(ctrl);
  std::string read = DumpTree(copy.Get());
  // Places of the four modules in the dump, counted from 0 at the controller: input folder 1,
  // module 2 with terminals 3 and 4, module 5, module 8, output folder 11, module 12. The spaces
  // keep L2 from matching a longer number.
  for (const std::string self : {" L2 ", " L5 ", " L8 ", " L12 "}) {
    // The replacement contains none of the searched texts, so the loop comes to an end.
    for (auto at = read.find(self); at != std::string::npos; at = read.find(self)) read.replace(at, self.size(), " L- ");
  }
  EXPECT_EQ(read, original);
  IBasic* module = Find(copy.Get(), elem::TypeOutputModule);
  ComPtr<IBasic> link;
  // Checks directly, on the output module, the self link that was masked out of the comparison
  // above.
  module->get_Link(link.ReleaseAndGetAddressOf());
  EXPECT_EQ(link.Get(), module);
  // The modem's record keeps every sub-note, the one the XML form leaves out too.
  IBasic* modem = Find(copy.Get(), elem::TypeModem);
  ASSERT_TRUE(modem);
  EXPECT_EQ(server::AsBasic(modem)->Note(), server::AsBasic(Find(tree.Get(), elem::TypeModem))->Note());
}

}  // namespace
