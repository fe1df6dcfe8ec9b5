// The editor's own dialogs offscreen, driven by the modal driver: the open
// dialog with its preview, the inspector and the About box; kvoprint's
// template chooser with the editor's texts; files dropped on the frame and
// the recent-file list.

#include <gtest/gtest.h>

#include <QWidget>

#include <cstdio>

#include "FrameFixture.h"
#include "ProjectFixtures.h"
#include "kvo/com/Date.h"
#include "kvo/editor/DomaroApp.h"
#include "kvo/editor/InspectorDlg.h"
#include "kvo/editor/Messages.h"
#include "kvo/editor/PreviewFileDlg.h"
#include "kvo/print/ReportStart.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Text.h"
#include "kvo/testing/UiTest.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::doctest {
namespace {

namespace fs = std::filesystem;
namespace ui = kvo::ui;
using namespace kvo::editor;

// Control texts are ANSI bytes while this source is UTF-8, so expected texts with accented letters
// are converted before a byte-for-byte comparison.
std::string Ansi(const char* utf8) { return kvo::sys::Utf8ToAnsi(utf8); }
// Asks for isHidden and not isVisible: Qt reports a child as not visible while its window is not
// shown, whereas isHidden looks at the widget's own state. An id without an item counts as not
// shown.
bool Shown(ui::Dialog& dialog, int id) { return dialog.item(id) && !dialog.item(id)->widget()->isHidden(); }

using DialogsTest = FrameFixture;

// What the preview shows for a file.
struct Seen {
  std::string customer, number, date, information;
  bool informationShown, ok;
  bool operator==(const Seen&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, which makes a failed comparison of the whole
// map print fields and not raw bytes.
void PrintTo(const Seen& s, std::ostream* out) {
  *out << "{" << s.customer << ", " << s.number << ", " << s.date << ", " << s.information << ", "
       << s.informationShown << ", OK " << s.ok << "}";
}


TEST_F(DialogsTest, ThePreviewShowsTheHeaderOfEachFileAndOkFollowsWhetherItCanBeOpened) {
  const fs::path folder = dir / "projets";
  fs::create_directories(folder / "archive");
  for (Fixture f : {Fixture::Current, Fixture::NewerMinor, Fixture::NewerMajor, Fixture::NotAProject}) {
    ASSERT_FALSE(MakeFixture(folder, f, Ansi("Hansen & Søn").c_str()).empty());
  }
  const std::string customer = Ansi("Hansen & Søn");
  // The four files cover the outcomes: a current file shows its header without a message, a newer
  // minor version adds a warning but may be opened, while a newer major version and a foreign file
  // show only a message and disable OK.
  const std::map<std::string, Seen> expected = {
      {"fixture0.kvo", {customer, "P-42", "04/03/2026 10:20:00", "", false, true}},
      {"fixture1.kvo",
       {customer, "P-42", "04/03/2026 10:20:00",
        Ansi("Projet créé dans une version plus récente de Zelvan Win. Risque de perte d'informations à l'ouverture."),
        true, true}},
      {"fixture2.kvo",
       {"", "", "",
        Ansi("Projet provenant d'une version plus récente d'Zelvan Win. Mettre à niveau vers la version la plus récente."),
        true, false}},
      {"fixture3.kvo", {"", "", "", "Format du fichier inconnu", true, false}},
  };
  ui::ScriptedDriver driver;
  std::map<std::string, Seen> seen;
  std::vector<std::string> listed;
  Seen atStart;
  driver.Dialog(preview::TemplateId, [&](ui::Dialog& d) {
    // Taken before anything is selected: the message is already shown, yet OK is enabled, unlike
    // after selecting fixture3.kvo, which gives the same message with OK disabled.
    atStart = {d.GetItemText(preview::Customer), d.GetItemText(preview::ProjectNumber), d.GetItemText(preview::LastChange),
               d.GetItemText(preview::Information), Shown(d, preview::Information), d.item(ui::IDOK)->IsWindowEnabled()};
    auto* list = d.item<ui::ListBox>(preview::Files);
    for (int i = 0; i < list->GetCount(); ++i) listed.push_back(list->GetItemText(i));
    // "*.*" lists the text file too.
    d.item<ui::ComboBox>(preview::FileType)->SelectByUser(1);
    for (int i = 0; i < list->GetCount(); ++i) {
      const std::string name = list->GetItemText(i);
      if (name.starts_with('[')) continue;
      list->SelectByUser(i);
      // The message counts only while its control is shown, so text left in a hidden control reads
      // as empty, as expected for fixture0.kvo.
      seen[name] = {d.GetItemText(preview::Customer),    d.GetItemText(preview::ProjectNumber),
                    d.GetItemText(preview::LastChange),  Shown(d, preview::Information) ? d.GetItemText(preview::Information) : "",
                    Shown(d, preview::Information),      d.item(ui::IDOK)->IsWindowEnabled()};
      EXPECT_EQ(d.GetItemText(preview::FileName), name);
    }
    // A folder changes nothing in the preview; then the file that opens.
    list->SelectByUser(0);
    // The loop ended on fixture3.kvo, whose customer is blank, so blank is also what an untouched
    // preview shows here.
    EXPECT_EQ(d.GetItemText(preview::Customer), "");
    // A start index of -1 searches from the first row. The row found decides the path that the
    // dialog returns after OK.
    list->SelectByUser(list->FindStringExact(-1, "fixture1.kvo"));
    EXPECT_TRUE(kvo::testing::SaveScreenshot(d, KVO_EDITOR_SHOT_DIR, "open-dialog"));
    return ui::IDOK;
  });
  const auto chosen = frame->ShowOpenDialog(folder.string());
  EXPECT_TRUE(driver.errors().empty());
  EXPECT_EQ(atStart, (Seen{"", "", "", "Format du fichier inconnu", true, true}));
  EXPECT_EQ(listed, (std::vector<std::string>{"[archive]", "fixture0.kvo", "fixture1.kvo", "fixture2.kvo", "fixture3.kvo"}))
      << "the project filter first";
  EXPECT_EQ(seen, expected);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, (folder / "fixture1.kvo").string());
}

TEST_F(DialogsTest, TheOpenDialogEntersFoldersAndTakesATypedNameWithTheProjectExtension) {
  const fs::path folder = dir / "projets";
  fs::create_directories(folder / "archive");
  const fs::path inner = MakeFixture(folder / "archive", Fixture::Current);
  ui::ScriptedDriver driver;
  driver.Dialog(preview::TemplateId, [&](ui::Dialog& d) {
    auto& dialog = dynamic_cast<CPreviewFileDlg&>(d);
    d.item<ui::ListBox>(preview::Files)->SelectByUser(0);
    d.Click(ui::IDOK);  // a folder is entered, not chosen
    EXPECT_FALSE(d.IsEnded());
    EXPECT_EQ(dialog.Folder(), folder / "archive");
    d.Click(preview::Up);
    EXPECT_EQ(dialog.Folder(), folder);
    // A typed name may hold a folder and lack the extension: from projets, "archive/fixture0"
    // leads to projets/archive/fixture0.kvo, the path that MakeFixture returned.
    d.SetItemText(preview::FileName, "archive/fixture0");
    return ui::IDOK;
  });
  EXPECT_EQ(frame->ShowOpenDialog(folder.string()), inner.string());
  // Cancelled: nothing.
  driver.Dialog(preview::TemplateId, [](ui::Dialog&) { return ui::IDCANCEL; });
  EXPECT_FALSE(frame->ShowOpenDialog(folder.string()));
}

TEST(PreviewDate, IsEmptyForNoDateAndSaysSoForOneThatCannotBeShown) {
  // Zero stands for no date. A date without a time of day prints only the day, as 31/12/1999
  // shows. 1e12 days lies far past the year 9999, where the DATE range ends, and gives a fixed
  // text in place of a failure.
  const std::pair<DATE, const char*> cases[] = {
      {0, ""},
      {kvo::com::DateFromParts(2026, 3, 4, 10, 20).value(), "04/03/2026 10:20:00"},
      {kvo::com::DateFromParts(1999, 12, 31).value(), "31/12/1999"},
      {1e12, "Invalid DateTime"},
  };
  for (const auto& [date, text] : cases) EXPECT_EQ(FormatChangeDate(date), text) << date;
}

// An element that refuses a new type.
class RefusingElement : public EventElement {
 public:
  // Refuses without calling the base class, so the type stays as it was and the caller gets a
  // failed HRESULT to react to.
  HRESULT put_type(LONG) override { return E_ACCESSDENIED; }
};

TEST_F(DialogsTest, TheInspectorShowsAndWritesAnElementAndItsFlags) {
  MakeProject();
  Rebuild();
  // Selected first, because the inspector is expected to open on the element selected in the
  // frame.
  ASSERT_TRUE(frame->SelectElement(E("Lys"), true));
  // The later checks are relative to this value, so apart from bits 9 and 31, expected clear
  // below, the element's flags may be anything.
  LONG before = 0;
  E("Lys")->get_flags(&before);
  // Upper-case digits without leading zeros: 0x200 gives "0x200". At most 2 + 8 characters and the
  // terminator are written, which fit the 16 bytes.
  auto hex = [](LONG flags) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(flags));
    return std::string(text);
  };
  frame->SendCommand(cmd::Inspector);
  CInspectorDlg* inspector = frame->Inspector();
  ASSERT_NE(inspector, nullptr);
  ASSERT_TRUE(inspector->IsOpen());
  EXPECT_EQ(inspector->Shown(), E("Lys"));
  EXPECT_EQ(inspector->GetItemText(inspector::Text), "Lys");
  EXPECT_EQ(inspector->GetItemText(inspector::Parent), "Indgange");
  EXPECT_EQ(inspector->GetItemText(inspector::PrevSibling), "-");
  EXPECT_EQ(inspector->GetItemText(inspector::Sibling), "Varme");
  EXPECT_EQ(inspector->GetItemInt(inspector::Type), 11);
  EXPECT_EQ(inspector->GetItemText(inspector::FlagsHex), hex(before));
  EXPECT_EQ(inspector->GetItemText(inspector::FlagsDecimal), std::to_string(before));
  auto* flags = inspector->item<ui::ListBox>(inspector::Flags);
  // One row for each bit of a 32-bit value, with the row index as bit number: row 1 belongs to
  // mask 2, row 9 to mask 0x200. The digit in front is the bit's value.
  ASSERT_EQ(flags->GetCount(), 32);
  EXPECT_EQ(flags->GetItemText(1), std::string(before & 2 ? "1" : "0") + " Static data");
  EXPECT_EQ(flags->GetItemText(9), "0 Breakpoint");
  EXPECT_EQ(flags->GetItemText(31), "0 Lock edit text");

  // Toggling "Breakpoint" and applying sets bit 9; a second toggle takes it back.
  flags->SelectByUser(9);
  EXPECT_EQ(flags->GetItemText(9), "1 Breakpoint");
  inspector->SetItemText(inspector::Text, "Lys i stue");
  inspector->SetItemText(inspector::Note, "a|b");
  inspector->Click(inspector::Apply);
  LONG written = 0;
  E("Lys")->get_flags(&written);
  // 1 << 9 is 0x200. Comparing with the old value also shows that no other bit changed, and E
  // still finds the element under "Lys" though its text is now another.
  EXPECT_EQ(written, before | 0x200);
  kvo::com::Bstr text, note;
  E("Lys")->get_Text(text.Out());
  E("Lys")->get_Note(note.Out());
  EXPECT_EQ(text.Ansi(), "Lys i stue");
  EXPECT_EQ(note.Ansi(), "a|b");
  EXPECT_EQ(inspector->GetItemText(inspector::FlagsHex), hex(before | 0x200));

  // Its tree: the placeholder, then the project; an item opens on demand.
  auto* tree = inspector->item<ui::TreeView>(inspector::Tree);
  ui::HTREEITEM top = tree->GetRootItem();
  EXPECT_EQ(tree->GetItemText(top), "dummy element");
  ui::HTREEITEM project = tree->GetChildItem(top);
  ASSERT_NE(project, nullptr);
  // Expanded before its children are looked up, since they are filled in on demand; the outputs
  // are the second child, hence the step to the next sibling.
  tree->Expand(project, ui::TVE_EXPAND);
  ui::HTREEITEM outputs = tree->GetNextSiblingItem(tree->GetChildItem(project));
  EXPECT_EQ(tree->GetItemText(outputs), "Udgange");
  tree->SelectItem(outputs);
  EXPECT_EQ(inspector->Shown(), E("Udgange"));
  EXPECT_TRUE(kvo::testing::SaveScreenshot(*inspector, KVO_EDITOR_SHOT_DIR, "inspector"));

  // Update Tree rebuilds the editor's views and keeps the element shown.
  handler->calls.clear();
  inspector->Click(inspector::UpdateTree);
  EXPECT_EQ(inspector->Shown(), E("Udgange"));
  EXPECT_EQ(tree->GetItemText(tree->GetSelectedItem()), "Udgange");

  // Closing keeps the place; the editor stays.
  inspector->MoveWindow({40, 50, 40 + 600, 50 + 400});
  inspector->Click(ui::IDCANCEL);
  EXPECT_FALSE(inspector->IsOpen());
  kvo::reg::Profile profile(kProfileRoot);
  EXPECT_NE(profile.GetProfileInt("Inspector", "left", -1), -1);
  EXPECT_TRUE(frame->widget() != nullptr);
  frame->SendCommand(cmd::Inspector);
  EXPECT_TRUE(frame->Inspector()->IsOpen());
}

TEST_F(DialogsTest, AnElementThatRefusesAPropertyEndsApplyThere) {
  MakeProject();
  auto refusing = kvo::com::MakeObject<RefusingElement>();
  refusing->put_Text(kvo::com::Bstr::FromAnsi("Stædig").Get());
  root->InsertChild(refusing.Get(), nullptr);
  Rebuild();
  // Built directly and not through the frame's command, so that the test can call ApplyChanges and
  // read its result.
  CInspectorDlg inspector(*doc, kProfileRoot, nullptr, frame.get());
  ASSERT_TRUE(inspector.Open());
  inspector.ShowElement(refusing.Get());
  inspector.SetItemText(inspector::Text, "Ny");
  inspector.SetItemInt(inspector::Type, 12);
  inspector.SetItemInt(inspector::Icon, 7);
  HRESULT refused = S_OK;
  // The properties are written one after the other and the first failure ends it: the text goes
  // in, the type is refused, the icon is not reached. Nothing is rolled back.
  EXPECT_FALSE(inspector.ApplyChanges(&refused));
  EXPECT_EQ(refused, E_ACCESSDENIED);
  kvo::com::Bstr text;
  refusing->get_Text(text.Out());
  EXPECT_EQ(text.Ansi(), "Ny") << "written before the refusal";
  LONG icon = -1;
  refusing->get_Icon(&icon);
  EXPECT_NE(icon, 7) << "not written after it";
  inspector.DestroyWindow();
}

// The versions of the built files are read by the start-up tests; here the
// box leaves empty what carries no version: this test program itself, a
// companion registered as a file of another kind, one not registered.
TEST_F(DialogsTest, TheAboutBoxLeavesTheLinesOfFilesWithoutAVersionEmpty) {
  const fs::path notAProgram = dir / "Server.so";
  WriteFile(notAProgram, "not a library");
  ASSERT_TRUE(kvo::reg::SetString(kvo::reg::Hive::ClassesRoot,
                                  "CLSID\\{026CD684-32A9-11D3-AACA-006008C5ECDF}\\InprocServer32", "",
                                  notAProgram.string()));
  ui::ScriptedDriver driver;
  std::map<int, std::string> lines;
  driver.Dialog(100, [&](ui::Dialog& d) {
    for (int id : {1197, 1195, 1194, 1193, 1192, 1196}) lines[id] = d.GetItemText(id);
    EXPECT_TRUE(kvo::testing::SaveScreenshot(d, KVO_EDITOR_SHOT_DIR, "about"));
    return ui::IDOK;
  });
  frame->SendCommand(cmd::About);
  EXPECT_TRUE(driver.errors().empty());
  // Without this count the loop below would pass on an empty map if the handler had not run.
  ASSERT_EQ(lines.size(), 6u);
  for (const auto& [id, line] : lines) EXPECT_EQ(line, "") << id;
}

// kvoprint reads its chooser's title and button texts from the texts that
// the editor's document hands over; none of them is the editor's window title.
TEST_F(DialogsTest, TheReportChooserShowsTheEditorsFrenchTexts) {
  fs::create_directories(dir / "ReportTemplate");
  const auto editor = kvo::com::QueryAs<IResourceStrings>(static_cast<IDomaroDoc*>(doc.Get()));
  ASSERT_TRUE(editor);
  const std::string title = frame->GetWindowText();
  kvo::print::CTemplateDlg chooser((dir / "ReportTemplate/").string(), (dir / "ReportOutput/").string(), editor.Get());
  ui::ScriptedDriver driver;
  driver.Dialog(kvo::print::res::TemplateDialog, [&](ui::Dialog& d) {
    EXPECT_EQ(d.GetWindowText(), Ansi("Sélectionner un rapport"));
    EXPECT_EQ(d.GetItemText(ui::IDOK), Ansi("&Créer le rapport"));
    EXPECT_EQ(d.GetItemText(ui::IDCANCEL), "&Annuler");
    EXPECT_TRUE(kvo::testing::SaveScreenshot(d, KVO_EDITOR_SHOT_DIR, "report-chooser"));
    return ui::IDCANCEL;
  });
  EXPECT_EQ(chooser.DoModal(), ui::IDCANCEL);
  EXPECT_EQ(frame->GetWindowText(), title);
}

TEST_F(DialogsTest, TheWindowTitleNamesTheDocument) {
  frame->ShowDocumentPath({});
  EXPECT_EQ(frame->GetWindowText(), "sans nom - Zelvan Win 1.32");
  // A full path goes in and only its last part appears, turned from UTF-8 to ANSI.
  frame->ShowDocumentPath((dir / "Skole øst.kvo").string());
  EXPECT_EQ(frame->GetWindowText(), Ansi("Skole øst.kvo - Zelvan Win 1.32"));
}

TEST_F(DialogsTest, DroppedFilesOpenWithTheirQuestionsAndTheRecentListFollows) {
  MakeProject();
  Rebuild();
  const fs::path newer = MakeFixture(dir.path(), Fixture::NewerMajor);
  const fs::path current = MakeFixture(dir.path(), Fixture::Current, "Dropped");
  {
    // Lives only in this block, so its box count covers just this one drop.
    ui::ScriptedDriver driver;
    driver.AnswerMessageBox(ui::IDOK);
    frame->DropFiles({newer.string()});
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, Ansi(msg::NewerVersion));
    EXPECT_EQ(doc->Root(), root.Get());
  }
  frame->DropFiles({current.string()});
  EXPECT_EQ(CustomerOf(doc->Root()), "Dropped");
  // One entry, not two: the file that was refused is not remembered.
  ASSERT_EQ(frame->RecentFiles().size(), 1u);
  EXPECT_EQ(frame->RecentFiles()[0], current.string());
  ui::Menu* file = frame->GetMenu()->GetSubMenu(0);
  EXPECT_EQ(file->GetString(cmd::FirstRecentFile, ui::MF_BYCOMMAND), "&1 " + current.string());

  // The list's entry opens its project; one that went away leaves the list.
  doc->SetRoot(root.Get());
  frame->SendCommand(cmd::FirstRecentFile);
  EXPECT_EQ(CustomerOf(doc->Root()), "Dropped");
  fs::remove(current);
  ui::ScriptedDriver driver;
  driver.AnswerMessageBox(ui::IDOK);
  frame->SendCommand(cmd::FirstRecentFile);
  EXPECT_TRUE(frame->RecentFiles().empty());
  EXPECT_EQ(file->GetState(cmd::FirstRecentFile, ui::MF_BYCOMMAND) & ui::MF_GRAYED, ui::MF_GRAYED);
  EXPECT_EQ(kvo::reg::Profile(kProfileRoot).GetProfileString("Recent File List", "File1"), "");
}

// The text a command left in the status bar belongs to the project before:
// a new or opened project starts with the idle text.
TEST_F(DialogsTest, ANewOrOpenedProjectStartsWithTheIdleStatusText) {
  MakeProject();
  // The name holds an ampersand and a two-byte UTF-8 letter, which the check of the menu entry
  // below needs.
  const fs::path project = dir / "Hansen & S\xC3\xB8n.kvo";
  fs::copy_file(MakeFixture(dir.path(), Fixture::Current), project);
  struct Case {
    const char* name;
    std::function<bool()> start;
  };
  const Case cases[] = {
      {"open", [&] { return doc->OpenDocument(project.string(), CDomaroDoc::OpenOrigin::Other); }},
      {"new", [&] { return doc->NewDocument(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame->SetStatusText(Ansi("Element slettet"));
    // Confirms that a non-idle text was in place, without which the check after the start would
    // prove nothing.
    EXPECT_EQ(frame->statusBar().GetPaneText(0), Ansi("Element slettet"));
    ASSERT_TRUE(c.start());
    EXPECT_EQ(frame->statusBar().GetPaneText(0), Ansi("Prêt"));
  }
  // The opened file's "&" stays a character in the recent-file list.
  ui::Menu* file = frame->GetMenu()->GetSubMenu(0);
  const std::string entry = file->GetString(cmd::FirstRecentFile, ui::MF_BYCOMMAND);
  // A menu reads a single ampersand as an access key, so one in a file name is doubled.
  EXPECT_NE(entry.find(Ansi("Hansen && Søn.kvo")), std::string::npos) << entry;
  EXPECT_EQ(entry.rfind("&1 ", 0), 0u);
}

TEST_F(DialogsTest, ClosingWithUnsavedWorkKeepsTheWindowUnlessItIsSavedOrGivenUp) {
  MakeProject();
  const fs::path file = dir / "hus.kvo";
  WriteFile(file, "old project");
  // Gives the save a target, so that answering Yes needs no question for a path.
  doc->SetProjectPath(file);
  // The save cannot write: the disk is full.
  FullDisk full;
  struct Case {
    int answer;
    bool closes;
    std::size_t boxes;
  };
  // Cancel keeps the window after one box; Yes keeps it too, as the save fails and a second box
  // says so; No closes and gives up the changes.
  for (const Case c : {Case{ui::IDCANCEL, false, 1}, Case{ui::IDYES, false, 2}, Case{ui::IDNO, true, 1}}) {
    SCOPED_TRACE(c.answer);
    // Set again so that each round starts with unsaved work.
    doc->SetModified(true);
    ui::ScriptedDriver driver;
    // The second answer is used only when the save fails; with Cancel and No it stays unused.
    driver.AnswerMessageBox(c.answer).AnswerMessageBox(ui::IDOK);
    EXPECT_EQ(frame->OnClose(), c.closes);
    EXPECT_EQ(driver.boxes().size(), c.boxes);
    EXPECT_EQ(ReadFile(file), "old project");
  }
}

}  // namespace
}  // namespace kvo::doctest
