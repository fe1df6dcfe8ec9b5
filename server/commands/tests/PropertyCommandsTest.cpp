// The properties command, the project information with its note combo
// boxes and data tables, and the editor of the user's data tables, driven
// offscreen through the document; the tables are checked on disk.

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "../src/CommandDialogs.h"
#include "../src/EditCommands.h"
#include "CommandRig.h"
#include "EditingRig.h"
#include "kvo/com/Bstr.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/dialogs/Dialogs.h"
#include "kvo/testing/UiTest.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::edittest {
namespace {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using ::testing::ElementsAre;
namespace elem = kvo::elem;
using namespace kvo::server;

std::string SubNote(IBasic* e, LONG index) {
  Bstr text;
  e->GetSubNote(index, text.Out());
  return text.Ansi();
}

// Binary mode keeps "\r\n" as it is on disk. A file that does not exist gives an empty string, so
// where that matters the tests check for existence as well.
std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the folder when needed, since the user's tables may be written before anything else has
// made it. The temporary stream closes at the end of the statement, so the text is on disk when
// the function returns.
void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Works on list boxes and combo boxes alike. An id without such a control gives an empty list, the
// same as a control without entries.
std::vector<std::string> Entries(kvo::ui::Dialog& d, int id) {
  std::vector<std::string> texts;
  auto* list = d.item<kvo::ui::ListControl>(id);
  for (int i = 0; list && i < list->GetCount(); ++i) texts.push_back(list->GetItemText(i));
  return texts;
}

// Adds the folder of the user's own tables, which is kept apart from DataDir, where the installed
// ones lie.
class Properties : public EditingTest {
 protected:
  std::filesystem::path UserData() const { return dir_.path() / "Userdata"; }
};

TEST_F(Properties, TheElementsOwnDialogChangesItAndUndoRedoExchangeItsProperties) {
  Start({Command(CLSID_CmdProperties, "Egenskaber", kMenu)});
  const std::string before = Xml();
  // The driver answers modal dialogs from a queue, in the order in which the scripts were added.
  // Pending at 0 afterwards proves that the expected dialog was really opened.
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::Generic, [](kvo::ui::Dialog& d) {
    d.SetItemText(ctl::Name, "Hovedprogram");
    return kvo::ui::IDOK;
  });
  ASSERT_TRUE(Menu("Egenskaber", program.Get()));
  EXPECT_EQ(driver.Pending(), 0u);
  EXPECT_EQ(TextOf(program.Get()), "Hovedprogram");
  // The status text is the command's name followed by the element's text, read after the change.
  EXPECT_EQ(frame.statusTexts.back(), "Egenskaber Hovedprogram");
  UndoRedo(before, Xml());
  EXPECT_EQ(TextOf(program.Get()), "Hovedprogram");
}

// The name is typed before Cancel, so an edit that reached the element too early would show up in
// the project text.
TEST_F(Properties, ACancelledDialogOrAnElementWithoutPropertiesLeavesNothingToUndo) {
  // An element that answers no IProperties (outside the project).
  auto plain = kvo::cmdtest::MakeElement(elem::TypeFlag, 0, 0, "Uden");
  Start({Command(CLSID_CmdProperties, "Egenskaber", kMenu)});
  const std::string before = Xml();
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::Generic, [](kvo::ui::Dialog& d) {
    d.SetItemText(ctl::Name, "Hovedprogram");
    return kvo::ui::IDCANCEL;
  });
  ASSERT_TRUE(Menu("Egenskaber", program.Get()));
  // No script is left in the queue at this point: the command has to end without opening a dialog
  // for this element.
  ASSERT_TRUE(Menu("Egenskaber", plain.Get()));
  EXPECT_EQ(driver.Pending(), 0u);
  EXPECT_EQ(Xml(), before);
  EXPECT_FALSE(UndoEnabled());
}

// The two tables start in different folders, so both sources of a combo box's list are covered:
// street.txt comes from the installation and customer.txt from the user.
TEST_F(Properties, ProjectInformationGoesIntoTheRootsSubNotesAndNewTextsIntoTheUsersTables) {
  WriteText(DataDir() / "street.txt", "Hovedgaden 1\r\n");
  WriteText(UserData() / "customer.txt", "Gammel kunde\r\n");
  Start({Command(CLSID_CmdProjectProp, "Projekt", kMenu)});
  const std::string before = Xml();

  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::ProjectInfo, [&](kvo::ui::Dialog& d) {
    EXPECT_EQ(d.GetWindowText(), "Editer projekt oplysninger");
    EXPECT_THAT(Entries(d, 275), ElementsAre("Hovedgaden 1"));
    EXPECT_THAT(Entries(d, 274), ElementsAre("Gammel kunde"));
    d.SetItemText(262, "P-4711");
    d.SetItemText(275, "Nygade 7");
    d.SetItemText(274, "Kunde|A/S");     // "|" would split the field, "/" is not kept
    d.SetItemText(281, "post@kunde.dk");
    EXPECT_TRUE(kvo::testing::SaveScreenshot(d, KVO_SHOT_DIR, "project-info"));
    return kvo::ui::IDOK;
  });
  ASSERT_TRUE(Menu("Projekt", root.Get()));
  EXPECT_EQ(driver.Pending(), 0u);
  // The sub-note index is the control id less 262: field 262 goes to note 0, 275 to 13, 274 to 12
  // and 281 to 19. Note 5 belongs to box 267, which was left empty.
  EXPECT_EQ(SubNote(root.Get(), 0), "P-4711");
  EXPECT_EQ(SubNote(root.Get(), 13), "Nygade 7");
  EXPECT_EQ(SubNote(root.Get(), 12), "KundeAS");
  EXPECT_EQ(SubNote(root.Get(), 19), "post@kunde.dk");
  EXPECT_EQ(SubNote(root.Get(), 5), "");
  // New texts go to the user's tables, never to the installed ones; the
  // project number has no table.
  EXPECT_EQ(FileText(UserData() / "street.txt"), "Nygade 7\r\n");
  // The new text is added behind the old entry, in the cleaned form that also went into the sub
  // note. The street file holds just the new text, so the installed entries are not copied over.
  EXPECT_EQ(FileText(UserData() / "customer.txt"), "Gammel kunde\r\nKundeAS\r\n");
  EXPECT_EQ(FileText(DataDir() / "street.txt"), "Hovedgaden 1\r\n");
  EXPECT_TRUE(std::filesystem::exists(DataDir() / "projecttype.txt"));
  std::vector<std::string> userTables;
  for (const auto& entry : std::filesystem::directory_iterator(UserData())) userTables.push_back(entry.path().filename());
  // directory_iterator gives the files in no fixed order.
  std::sort(userTables.begin(), userTables.end());
  EXPECT_THAT(userTables, ElementsAre("customer.txt", "email.txt", "street.txt"));
  EXPECT_EQ(frame.statusTexts.back(), "Projekt Projekt");
  const std::string after = Xml();

  // The installer's street box lists the customer's new street as well; a
  // cancelled dialog changes nothing and writes no record.
  driver.Dialog(dlg::ProjectInfo, [&](kvo::ui::Dialog& d) {
    // Boxes 267 and 275 share one table, and the list joins the installed entries with the user's,
    // installed ones first.
    EXPECT_THAT(Entries(d, 267), ElementsAre("Hovedgaden 1", "Nygade 7"));
    EXPECT_EQ(d.GetItemText(262), "P-4711");
    d.SetItemText(262, "P-0");
    return kvo::ui::IDCANCEL;
  });
  ASSERT_TRUE(Menu("Projekt", root.Get()));
  EXPECT_EQ(Xml(), after);

  // A single undo reaches the state before the first dialog, so the cancelled second one has left
  // no step in between.
  Undo();
  EXPECT_EQ(Xml(), before);
  EXPECT_EQ(SubNote(root.Get(), 0), "");
  Redo();
  EXPECT_EQ(Xml(), after);
  EXPECT_EQ(SubNote(root.Get(), 13), "Nygade 7");
}

class DataTables : public Properties {
 protected:
  // The list file pairs a title with a table file. The third line leads out of the user's folder
  // by "..", and the last has no outer bars but is still accepted. company.txt is not created, so
  // the first table opens empty.
  void SetUp() override {
    Properties::SetUp();
    WriteText(DataDir() / kEditableTablesFile,
              "|Firmaer|company.txt|\r\n|Gader|street.txt|\r\n|Uden for|../outside.txt|\r\nByer|city.txt\r\n");
    WriteText(UserData() / "street.txt", "Vej 1\r\n\r\nVej 3\r\n");
    WriteText(UserData() / "city.txt", "Aarhus\r\n");
    Start({Command(CLSID_CmdDataEdit, "Tabeller", kMenu)});
  }
};

// Changes two tables in one session of the dialog and leaves a third alone. The edits are gathered
// while it is open and reach the files with OK.
TEST_F(DataTables, AddEditAndDeleteAreWrittenToTheTablesReadAtOpeningAndOnlyThoseChanged) {
  kvo::ui::ScriptedDriver driver;
  driver
      .Dialog(dlg::DataTables,
              [&](kvo::ui::Dialog& d) {
                EXPECT_EQ(d.GetWindowText(), "Rediger data tabeller");
                // A table named outside the user's folder is not offered.
                EXPECT_THAT(Entries(d, ctl::Tables), ElementsAre("Firmaer", "Gader", "Byer"));
                EXPECT_THAT(Entries(d, ctl::TableTexts), ElementsAre());
                // Opens the text dialog on top of this one, which takes the next script from the
                // queue. That script accepts the suggested "Ny text" unchanged.
                d.Click(ctl::TextAdd);
                EXPECT_THAT(Entries(d, ctl::TableTexts), ElementsAre("Ny text"));

                d.item<kvo::ui::ListBox>(ctl::Tables)->SelectByUser(1);
                // The empty line in street.txt is an entry like the others, so the indexes below
                // count it.
                EXPECT_THAT(Entries(d, ctl::TableTexts), ElementsAre("Vej 1", "", "Vej 3"));
                d.item<kvo::ui::ListBox>(ctl::TableTexts)->SelectByUser(1);
                // Edits the empty entry at index 1 through the second text script. Deleting "Vej
                // 1" afterwards moves the edited entry up to index 0.
                d.Click(ctl::TextEdit);
                d.item<kvo::ui::ListBox>(ctl::TableTexts)->SelectByUser(0);
                d.Click(ctl::TextDelete);
                EXPECT_THAT(Entries(d, ctl::TableTexts), ElementsAre("Vej 2 B", "Vej 3"));
                // After a deletion the selection stays at the same index and so falls on the entry
                // that moved up.
                EXPECT_EQ(d.item<kvo::ui::ListBox>(ctl::TableTexts)->GetCurSel(), 0);
                EXPECT_TRUE(kvo::testing::SaveScreenshot(d, KVO_SHOT_DIR, "data-tables"));
                // The list file changing meanwhile redirects nothing.
                WriteText(DataDir() / kEditableTablesFile, "|Firmaer|moved.txt|\r\n|Gader|moved2.txt|\r\n");
                return kvo::ui::IDOK;
              })
      .Dialog(dlg::DataText,
              [](kvo::ui::Dialog& d) {
                EXPECT_EQ(d.GetItemText(ctl::TextField), "Ny text");
                EXPECT_TRUE(kvo::testing::SaveScreenshot(d, KVO_SHOT_DIR, "data-text"));
                return kvo::ui::IDOK;
              })
      .Dialog(dlg::DataText, [](kvo::ui::Dialog& d) {
        EXPECT_EQ(d.GetItemText(ctl::TextField), "");
        // The line break becomes one space, giving "Vej 2 B". Kept as it was, it would be read
        // back from the file as two entries.
        d.SetItemText(ctl::TextField, "Vej 2\r\nB");  // one entry is one line
        return kvo::ui::IDOK;
      });
  ASSERT_TRUE(Menu("Tabeller", root.Get()));
  EXPECT_EQ(driver.Pending(), 0u);
  EXPECT_EQ(FileText(UserData() / "company.txt"), "Ny text\r\n");
  EXPECT_EQ(FileText(UserData() / "street.txt"), "Vej 2 B\r\nVej 3\r\n");
  EXPECT_EQ(FileText(UserData() / "city.txt"), "Aarhus\r\n");
  // The file names were taken from the list when the dialog opened, so the texts go to company.txt
  // and street.txt although the list now names others.
  EXPECT_FALSE(std::filesystem::exists(UserData() / "moved.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "outside.txt"));
  EXPECT_EQ(frame.statusTexts.back(), "Tabeller Projekt");
  // The tables are files outside the project, so editing them leaves nothing for undo.
  EXPECT_FALSE(UndoEnabled());
}

// Runs the same deletion twice, first with Cancel and then with OK, so the files differ by the
// answer alone.
TEST_F(DataTables, DeletingTheOnlyTextEmptiesTheFileAndCancelWritesNothing) {
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::DataTables, [](kvo::ui::Dialog& d) {
    // Index 2 is "Byer": the table outside the user's folder is left out of the list and does not
    // count.
    d.item<kvo::ui::ListBox>(ctl::Tables)->SelectByUser(2);
    EXPECT_THAT(Entries(d, ctl::TableTexts), ElementsAre("Aarhus"));
    d.item<kvo::ui::ListBox>(ctl::TableTexts)->SelectByUser(0);
    d.Click(ctl::TextDelete);
    EXPECT_THAT(Entries(d, ctl::TableTexts), ElementsAre());
    return kvo::ui::IDCANCEL;
  });
  ASSERT_TRUE(Menu("Tabeller", root.Get()));
  EXPECT_EQ(FileText(UserData() / "city.txt"), "Aarhus\r\n");

  driver.Dialog(dlg::DataTables, [](kvo::ui::Dialog& d) {
    d.item<kvo::ui::ListBox>(ctl::Tables)->SelectByUser(2);
    // The entry is there to be deleted again because the second dialog reads the table afresh from
    // disk.
    d.item<kvo::ui::ListBox>(ctl::TableTexts)->SelectByUser(0);
    d.Click(ctl::TextDelete);
    return kvo::ui::IDOK;
  });
  ASSERT_TRUE(Menu("Tabeller", root.Get()));
  EXPECT_EQ(driver.Pending(), 0u);
  // FileText gives an empty string for a missing file too, so this check is what tells an emptied
  // table from a deleted one.
  EXPECT_TRUE(std::filesystem::exists(UserData() / "city.txt"));
  EXPECT_EQ(FileText(UserData() / "city.txt"), "");
  // A table that was not edited is not written by OK, so no empty company.txt may appear.
  EXPECT_FALSE(std::filesystem::exists(UserData() / "company.txt"));
}

}  // namespace
}  // namespace kvo::edittest
