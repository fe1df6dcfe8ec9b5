// The function-block and function-link libraries: the managers reading the
// library files of the user-library folder, the insertion of a function
// block, the links offered at a drop, the rewrite for translation and the
// hot-key field, run by kvocore through the document on a real project.

#include <gmock/gmock.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include "../src/EditCommands.h"
#include "../src/LibraryDialogs.h"
#include "../src/LibraryShelf.h"
#include "EditingRig.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Dispatch.h"
#include "kvo/com/Object.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/registry/Registry.h"
#include "kvo/server/Module.h"
#include "kvo/server/dialogs/NoteControls.h"
#include "kvo/server/commands/HotKeyEdit.h"
#include "kvo/server/commands/LibraryManagers.h"
#include "kvo/sys/Clock.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/Menu.h"
#include "kvo/ui/ModalDriver.h"
#include "kvo/ui/QtBridge.h"

namespace kvo::edittest {
namespace {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace elem = kvo::elem;
using namespace kvo::server;

// Added to kMenu for commands that also appear in the context menu. The same bit is part of kDrop.
constexpr LONG kContext = 0x4;

// The editor's command-update object of one id.
class Update final : public kvo::cmdui::CommandUpdate {
 public:
  explicit Update(UINT id) : id_(id) {}
  UINT Id() const override { return id_; }
  // The answer is dropped: this object only makes the document run an update, after which the
  // status text of the id can be read.
  void Enable(bool) override {}
  void SetCheck(int) override {}
  void SetRadio(bool) override {}

 private:
  UINT id_;
};

// One library entry as the store dialogs write it.
struct Entry {
  std::string text = {};
  std::string category = {};
  std::string description = {};
  // The version decides whether an entry is listed: the tests see "1030" and "3000" in the menus,
  // while "4000" is passed over and takes no row.
  std::string version = "3000";
  // Without a value no help id is written to the record's header, and the element keeps the one
  // stored inside it.
  std::optional<LONG> helpId = std::nullopt;
  std::optional<LONG> key = std::nullopt;  // VKEY, with MODIFIER 2
  std::string keyText = {};                // ACCTEXT, written with the key
  LONG primaryType = 0, secondaryType = 0;  // function links only
};

// The command ids, menu texts and paths of a menu and its sub-menus.
std::vector<std::string> MenuItems(kvo::ui::Menu& menu, const std::string& path = "") {
  // Sub-menus are walked in place and their titles become path prefixes: item 24577 "Trappelys"
  // under "Lys" gives "24577 Lys/Trappelys". A sub-menu has no line of its own, so an empty one
  // leaves no trace.
  std::vector<std::string> items;
  for (int i = 0; i < menu.GetItemCount(); ++i) {
    const std::string text = path + menu.GetString(static_cast<unsigned>(i), kvo::ui::MF_BYPOSITION);
    if (kvo::ui::Menu* sub = menu.GetSubMenu(i)) {
      for (auto& item : MenuItems(*sub, text + "/")) items.push_back(std::move(item));
    } else {
      items.push_back(std::to_string(menu.GetItemID(i)) + " " + text);
    }
  }
  return items;
}

// Read as binary, so the line ends stay "\r\n" and comparisons are exact to the byte. A file that
// can't be opened gives an empty text.
std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Libraries : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    // The bar must exist before Start, as the insertion command hangs its library menu in it while
    // loading. The second popup has index 1, the menu position StartBlocks uses.
    bar_->AppendPopup(kvo::ui::Menu::CreatePopup(), "&Filer");
    bar_->AppendPopup(kvo::ui::Menu::CreatePopup(), "&Inds\xE6t");
    frame.menuOwner->SetMenuBar(bar_.get());
  }

  // The folder is not made here or in SetUp. WriteLibrary creates it, so a test that writes no
  // library starts the managers without one.
  std::filesystem::path LibDir() const { return dir_.path() / "UserLibs"; }

  // The element of a function-block entry: the block with one flag inside.
  static ComPtr<IBasic> Block(const Entry& entry) {
    auto block = New(CLSID_FB, elem::TypeFunctionBlock, entry.text);
    // The element's own help id, distinct from those the headers carry, so a test can tell which
    // of the two an inserted block received.
    block->put_HelpID(7);
    block->InsertChild(New(CLSID_Bool, elem::TypeFlag, entry.text + " inde").Get(), nullptr);
    return block;
  }
  // The element of a function-link entry: inputs and outputs, each with its
  // proxy of the stored type.
  static ComPtr<IBasic> FunctionLink(const std::string& text, LONG inType, LONG outType) {
    // Inputs go in before outputs. ExpectProxyPair counts on this order when it takes the first
    // child for the incoming proxy and the second for the outgoing one.
    auto function = New(CLSID_FL, elem::TypeFunctionLink, text);
    auto inputs = New(CLSID_Simple, elem::TypeInputs, "Indgange");
    auto outputs = New(CLSID_Simple, elem::TypeOutputs, "Udgange");
    inputs->InsertChild(New(CLSID_ResProxyIn, inType, "ind").Get(), nullptr);
    outputs->InsertChild(New(CLSID_ResProxyOut, outType, "ud").Get(), nullptr);
    function->InsertChild(inputs.Get(), nullptr);
    function->InsertChild(outputs.Get(), nullptr);
    return function;
  }

  // A library file: one record a entry, header values in the order the
  // store dialogs set them; `extra` records of another kind between them.
  void WriteLibrary(const std::string& name, const std::vector<Entry>& entries, bool links = false,
                    const std::string& otherRecord = "") {
    // One file manager gathers all records in memory, and the single Save at the end writes them
    // in entry order.
    ComPtr<IFileManager> files;
    ASSERT_EQ(CreateServerObject(CLSID_FileManager, IFileManager::iid, files.PutVoid()), S_OK);
    auto text = [&](const char* tag, const std::string& value) {
      files->SetInfoString(Bstr::FromAnsi(tag).Get(), Bstr::FromAnsi(value).Get());
    };
    auto number = [&](const char* tag, LONG value) { files->SetInfoLong(Bstr::FromAnsi(tag).Get(), value); };
    for (const Entry& e : entries) {
      const auto element = links ? FunctionLink(e.text, e.primaryType, e.secondaryType) : Block(e);
      // The record must be stored before its header values are set, since they go to the record
      // stored last. That is also why the extra record follows only after the entry's header is
      // complete.
      ASSERT_EQ(files->StoreElement(element.Get(), Bstr::FromAnsi(links ? "FL" : "FB").Get()), S_OK);
      if (e.helpId) number(libtag::HelpId, *e.helpId);
      // The key, its modifier and its text are written together or not at all, so a keyText
      // without a key never reaches the file.
      if (e.key) {
        number(libtag::VirtualKey, *e.key);
        number(libtag::Modifier, 2);
        text(libtag::KeyText, e.keyText);
      }
      text(libtag::Text, e.text);
      if (links) {
        number(libtag::PrimaryType, e.primaryType);
        number(libtag::SecondaryType, e.secondaryType);
      }
      text(libtag::Description, e.description);
      text(libtag::AppVersion, e.version);
      text(libtag::Category, e.category);
      text(libtag::User, "mont\xF8r");
      text(libtag::Date, "01-02-2026 10:00:00");
      // The extra record follows each entry, the last one included, so a reader has to step over
      // foreign records between and after its own.
      if (!otherRecord.empty()) {
        ASSERT_EQ(files->StoreElement(New(CLSID_Bool, elem::TypeFlag, otherRecord).Get(), Bstr(u"XX").Get()), S_OK);
      }
    }
    std::filesystem::create_directories(LibDir());
    ASSERT_EQ(files->Save(Bstr::FromUtf8((LibDir() / name).string()).Get()), S_OK);
  }

  // The insertion and link commands, which have the managers read their
  // libraries; `entries` of the kind are listed.
  static ListedCommand Inserting(LONG entries) {
    auto insert = Command(CLSID_CmdNewFB, "Blok", kMenu);
    // The command claims one id for each listed entry and 50 to spare: 3 entries give 53 ids.
    // Entries with a newer version are not counted.
    insert.ids = entries + 50;
    return insert;
  }
  static ListedCommand Linking(LONG entries) {
    auto link = Command(CLSID_CmdNewFL, "Link", kDrop);
    link.ids = entries + 50;
    return link;
  }

  template <class Manager>
  ComPtr<Manager> Published(const char* name) {
    // Works only after Start, because the managers put themselves into the document under their
    // names when the command list is loaded.
    return kvo::com::QueryAs<Manager>(doc->Object(name).Get());
  }

  std::unique_ptr<kvo::ui::Menu> bar_ = kvo::ui::Menu::CreateMenuBar();
};

// ---------------------------------------------------------------------------
// Function blocks

class FunctionBlocks : public Libraries {
 protected:
  // The manager, the insertion command (menu bar entry 1, "&Librairie"),
  // and a command after them.
  void StartBlocks(LONG entries) {
    // The word DESCRIBTION in the rule set's text is replaced by the description of the entry
    // concerned, which is what the status text checks look at.
    auto insert = Command(CLSID_CmdNewFB, "Blok", kMenu | kContext, {{"Inds\xE6t: DESCRIBTION", ""}});
    insert.lines.popupPath = "&Librairie";
    insert.lines.menuPosition = 1;
    insert.ids = entries + 50;
    // The copy command stands last on purpose. Its id is right only if the insertion command
    // claimed exactly entries + 50 ids: with 2 entries it claims 0x6001 to 0x6034, and copy gets
    // 0x6035.
    Start({Command(CLSID_CmdFBManager, "Biblioteker", 0), std::move(insert), Command(CLSID_CmdCopy, "Kopier", kMenu)});
    manager = Published<ICmdFBManager>(kFBManagerName);
    ASSERT_TRUE(manager);
  }
  std::vector<std::string> LibraryMenu() {
    kvo::ui::Menu* insert = bar_->GetSubMenu(1);
    const int at = insert ? insert->FindByText("&Librairie") : -1;
    // A menu that isn't there gives a text of its own, so it can't be mistaken for a menu that is
    // there and empty.
    if (at < 0 || !insert->GetSubMenu(at)) return {"no library menu"};
    return MenuItems(*insert->GetSubMenu(at));
  }
  // The offset from the command's first id is the entry's row in the manager, not its place in the
  // sorted menu.
  std::string Item(LONG offset, const std::string& text) { return std::to_string(Id("Blok") + offset) + " " + text; }
  std::string Description(LONG id) {
    Bstr text;
    if (FAILED(manager->GetDescription(id, text.Out()))) return "E_FAIL";
    return text.Ansi();
  }
  std::vector<std::string> Categories() {
    std::vector<std::string> all;
    Bstr text;
    // The manager gives no count, so the index runs up until a call fails.
    for (LONG i = 0; SUCCEEDED(manager->GetCategory(i, text.Out())); ++i) all.push_back(text.Ansi());
    return all;
  }
  ComPtr<ICmdFBManager> manager;
};

TEST_F(FunctionBlocks, TwoLibrariesGiveRowsInFileOrderSortedIntoNestedMenusWithKeyTexts) {
  // The first entry has a help id and a key with text. A record of another kind follows each entry
  // and must not take a row.
  WriteLibrary("a.kvb", {{"Trappelys", "Lys", "Lys i 3 minutter", "3000", 150, 0x74, "Ctrl.+F5"},
                         {"Alarm", "", "Tyverialarm"}},
               false, "Ikke en blok");
  // The first entry here has a key but an empty key text, so its menu item shows no tab and no
  // key. "Nyere" is too new, which makes "Varme" row 3 and "Gardin" row 4.
  WriteLibrary("b.kvb", {{"D\xE6mper", "Lys/D\xE6mp", "Op og ned", "3000", std::nullopt, 0x75, ""},
                         {"Nyere", "Lys", "Fra en nyere udgave", "4000"},
                         {"Varme", "Klima", "Termostat", "1030"},
                         {"Gardin", "Lys/D\xE6mp", "Op og ned igen"}});
  // A function-link library in the same folder. It adds nothing to the function-block menu.
  WriteLibrary("c.kvl", {{"Ikke en blok", "Link", ""}}, true);
  StartBlocks(5);

  // Rows 0, 1 from the first file, 2 to 4 from the second; the newer entry
  // is skipped and the next takes its row. A key text only with its key.
  EXPECT_THAT(LibraryMenu(), ElementsAre(Item(1, "Alarm"), Item(3, "Klima/Varme"), Item(2, "Lys/D\xE6mp/D\xE6mper"),
                                         Item(4, "Lys/D\xE6mp/Gardin"), Item(0, "Lys/Trappelys\tCtrl.+F5")));
  // Categories keep the order in which they were first met, each once, while the menu is sorted.
  // An empty category counts as one of them.
  EXPECT_THAT(Categories(), ElementsAre("Lys", "", "Lys/D\xE6mp", "Klima"));
  const std::vector<std::string> descriptions{"Lys i 3 minutter", "Tyverialarm", "Op og ned", "Termostat",
                                              "Op og ned igen", "E_FAIL"};
  // Row 5 is the first one past the five entries, so it has to fail although its id is still
  // within the claimed range.
  for (LONG i = 0; i < 6; ++i) EXPECT_EQ(Description(Id("Blok") + i), descriptions[static_cast<std::size_t>(i)]) << i;
  EXPECT_EQ(Description(Id("Blok") - 1), "E_FAIL");
  EXPECT_EQ(doc->HelpIdOf(static_cast<UINT>(Id("Blok"))), 150);
  EXPECT_FALSE(doc->HelpIdOf(static_cast<UINT>(Id("Blok") + 1)));

  // The entries and 50 ids are claimed: the next command follows them.
  EXPECT_TRUE(Menu("Kopier", flag.Get()));
  EXPECT_TRUE(std::filesystem::exists(DataDir() / "clip.kvoclp"));

  // The context menu gets the same sub-menu; each item's prompt is its own description.
  EXPECT_TRUE(doc->WithHandler([&](ICmdHandler& h) { return h.ExecuteContext(body.Get(), 0); }));
  const auto shown = frame.menuOwner->ShownMenus();
  ASSERT_FALSE(shown.empty());
  EXPECT_THAT(shown.back().items, ::testing::Contains(Item(1, "&Librairie/Alarm")));
  Update update(static_cast<UINT>(Id("Blok") + 3));
  // The update comes first because it is what fills in the status text for this id. Row 3 is
  // "Varme", hence "Termostat".
  doc->UpdateCommand(update);
  EXPECT_EQ(doc->StatusTextOf(static_cast<UINT>(Id("Blok") + 3)), "Inds\xE6t: Termostat");
}

TEST_F(FunctionBlocks, AnEntryIsInsertedWithNewIdsAndItsHelpIdUnderTheSelectionAndUndoRedoIt) {
  WriteLibrary("a.kvb", {{"Trappelys", "Lys", "Lys i 3 minutter", "3000", 150}, {"Alarm", "", "Tyverialarm"}});
  StartBlocks(2);
  const std::string before = Xml();
  // Row 1 goes in before row 0, so the order below the body shows that new blocks are appended in
  // the order of the calls, not by row.
  ASSERT_TRUE(Menu(Id("Blok") + 1, body.Get()));
  ASSERT_TRUE(Menu(Id("Blok"), body.Get()));
  EXPECT_THAT(ChildTexts(body.Get()), ElementsAre("A1", "A2", "A3", "Alarm", "Trappelys"));
  const auto alarm = NextSiblingOf(actions[2].Get());
  const auto stairs = NextSiblingOf(alarm.Get());
  EXPECT_THAT(ChildTexts(stairs.Get()), ElementsAre("Trappelys inde"));
  EXPECT_TRUE(SameElement(frame.selected.Get(), stairs.Get()));
  LONG helpId = 0;
  stairs->get_HelpID(&helpId);
  EXPECT_EQ(helpId, 150);
  alarm->get_HelpID(&helpId);
  EXPECT_EQ(helpId, 7) << "without HELPID the stored help id stays";
  // Both blocks and the flag inside each: the inner elements need fresh ids too, not only the
  // block that was inserted.
  const std::vector<LONG> ids{IdOf(alarm.Get()), IdOf(stairs.Get()), IdOf(FirstChildOf(stairs.Get()).Get()),
                              IdOf(FirstChildOf(alarm.Get()).Get())};
  EXPECT_EQ(std::set<LONG>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(ids.end(), std::find(ids.begin(), ids.end(), 0));
  const std::string after = Xml();
  // Two insertions are two undo steps, so both have to be taken back to reach the first state.
  UndoRedo(before, after, 2);
}

TEST_F(FunctionBlocks, WithoutLibrariesTheSubMenuIsEmptyAndFiftyIdsAreClaimed) {
  // With no entries the command still claims its 50 spare ids, 0x6001 to 0x6032, and the copy
  // command follows at 0x6033.
  StartBlocks(0);
  EXPECT_THAT(LibraryMenu(), ElementsAre());
  EXPECT_EQ(Description(Id("Blok")), "E_FAIL");
  EXPECT_TRUE(Menu("Kopier", flag.Get()));
  EXPECT_TRUE(std::filesystem::exists(DataDir() / "clip.kvoclp"));
}

TEST_F(FunctionBlocks, ReloadReadsTheFilesAgainAndKeepsCategoriesWhoseEntriesAreGone) {
  WriteLibrary("a.kvb", {{"Varme", "Klima", ""}, {"Alarm", "", ""}});
  StartBlocks(2);
  ComPtr<IUnknown> held;
  ASSERT_EQ(manager->GetLibrary(0, held.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(manager->GetLibrary(1, held.ReleaseAndGetAddressOf()), E_FAIL);
  // Asked for again because the failed call above had already released the pointer held from the
  // first one.
  ASSERT_EQ(manager->GetLibrary(0, held.ReleaseAndGetAddressOf()), S_OK);
  const auto library = kvo::com::QueryAs<IFileManager>(held.Get());
  ASSERT_TRUE(library);
  ASSERT_EQ(library->DeleteElement(0), S_OK);
  // A null path saves to the file the library was opened from. Reload reads from disk, so without
  // this save the deletion would not show.
  ASSERT_EQ(library->Save(nullptr), S_OK);
  ASSERT_EQ(manager->Reload(), S_OK);
  // "Alarm" was row 1 and moves up to row 0 now that the record before it is gone. The category
  // list still begins with "Klima", which no entry uses any more.
  EXPECT_THAT(LibraryMenu(), ElementsAre(Item(0, "Alarm")));
  EXPECT_THAT(Categories(), ElementsAre("Klima", ""));
}

TEST_F(FunctionBlocks, EntriesBeyondTheClaimedIdsWaitForTheNextStart) {
  // One entry at the start gives the command 51 ids, and that range stays fixed until the handler
  // is started again.
  WriteLibrary("a.kvb", {{"Alarm", "", "", "3000", 100}});
  StartBlocks(1);
  ComPtr<IUnknown> held;
  ASSERT_EQ(manager->GetLibrary(0, held.ReleaseAndGetAddressOf()), S_OK);
  const auto library = kvo::com::QueryAs<IFileManager>(held.Get());
  // With 51 more there are 52 entries for 51 ids, so exactly one of them finds no id.
  for (int i = 0; i < 51; ++i) {
    // Counting from 100 keeps the numbers at three digits, so the sorted menu has the same order
    // as the rows.
    const Entry entry{"Ny " + std::to_string(100 + i), "Nye", ""};
    ASSERT_EQ(library->StoreElement(Block(entry).Get(), Bstr(u"FB").Get()), S_OK);
    library->SetInfoLong(Bstr::FromAnsi(libtag::HelpId).Get(), 200 + i);
    library->SetInfoString(Bstr::FromAnsi(libtag::Text).Get(), Bstr::FromAnsi(entry.text).Get());
    library->SetInfoString(Bstr::FromAnsi(libtag::AppVersion).Get(), Bstr(u"3000").Get());
    library->SetInfoString(Bstr::FromAnsi(libtag::Category).Get(), Bstr(u"Nye").Get());
  }
  ASSERT_EQ(library->Save(nullptr), S_OK);
  ASSERT_EQ(manager->Reload(), S_OK);

  // 51 ids: the first entry and 50 new ones; the last new one would take "Kopier"'s id.
  const auto items = LibraryMenu();
  EXPECT_EQ(items.size(), 51u);
  // Row 0 is "Alarm", so the new entry with i = 49 sits in row 50, the last claimed id. It is
  // named "Ny 149" and has help id 249.
  EXPECT_EQ(items.back(), Item(50, "Nye/Ny 149"));
  EXPECT_EQ(doc->HelpIdOf(static_cast<UINT>(Id("Blok") + 50)), 249);
  // Help id 250 belongs to the entry with i = 50. Its row 51 would fall on the copy command's id,
  // so it must not be entered there.
  EXPECT_NE(doc->HelpIdOf(static_cast<UINT>(Id("Kopier"))), 250);
  EXPECT_EQ(Description(Id("Kopier")), "E_FAIL");
  EXPECT_TRUE(Menu("Kopier", flag.Get()));
  EXPECT_THAT(ChildTexts(flag.Get()), ElementsAre()) << "the copy command ran, no block was inserted";
}

// Counts the elements a visitor is shown.
class CountingVisitor : public kvo::com::ComObject<IVisitor> {
 public:
  std::vector<std::string> texts;
  HRESULT VisitBasic(IBasic* item, LONG*) override {
    // The text is copied at the time of the visit, so the list shows what the visitor saw and not
    // what the element holds later.
    texts.push_back(TextOf(item));
    return S_OK;
  }
};

TEST_F(FunctionBlocks, TranslationMarksTheTextsOfEveryEntryAndKeepsWhatItDoesNotRewrite) {
  // One entry has an older version number and one has empty texts. Each is followed by a record of
  // another kind, which the rewrite has to carry over.
  WriteLibrary("a.kvb", {{"Varme", "Klima", "Termostat", "1030"}, {"Alarm", "", ""}}, false, "Anden post");
  WriteLibrary("b.kvb", {{"Nyere", "Lys", "", "4000"}});
  StartBlocks(2);
  const std::string newer = FileText(LibDir() / "b.kvb");
  const auto visitor = kvo::com::MakeObject<CountingVisitor>();
  ASSERT_EQ(manager->TranslateLibs(visitor.Get(), 1), S_OK);
  // A superset is enough, as the visitor may be shown other elements than the blocks themselves.
  EXPECT_THAT(visitor->texts, ::testing::IsSupersetOf({"Varme", "Alarm"}));
  EXPECT_THAT(visitor->texts, ::testing::Not(::testing::Contains("Nyere")));
  EXPECT_EQ(FileText(LibDir() / "b.kvb"), newer) << "a newer entry is not rewritten";
  // The rewrite also has to work without a visitor. After both calls the texts carry one pair of
  // marks, not two.
  ASSERT_EQ(manager->TranslateLibs(nullptr, 1), S_OK);

  const std::string text = FileText(LibDir() / "a.kvb");
  EXPECT_THAT(text, HasSubstr("Anden post")) << "records of other kinds stay";
  ComPtr<IFileManager> files;
  CreateServerObject(CLSID_FileManager, IFileManager::iid, files.PutVoid());
  ASSERT_EQ(files->Open(Bstr::FromUtf8((LibDir() / "a.kvb").string()).Get()), S_OK);
  std::vector<std::string> rows;
  // Find looks from the given index on and writes back where it found the record. Adding one goes
  // past that record, and the records of other kinds are skipped by the search.
  for (LONG at = 0; SUCCEEDED(files->Find(Bstr(u"FB").Get(), &at)); ++at) {
    rows.push_back(RecordText(files.Get(), libtag::Text) + " " + RecordText(files.Get(), libtag::Category) + " " +
                   RecordText(files.Get(), libtag::Description) + " " + RecordText(files.Get(), libtag::AppVersion) +
                   " " + RecordText(files.Get(), libtag::User));
  }
  // The marks are put around empty values as well, giving "~~~~". The version rises from 1030 to
  // 3000, while the user name is kept.
  EXPECT_THAT(rows, ElementsAre("~~Varme~~ ~~Klima~~ ~~Termostat~~ 3000 mont\xF8r", "~~Alarm~~ ~~~~ ~~~~ 3000 mont\xF8r"));
  ASSERT_EQ(manager->Reload(), S_OK);
  // "Alarm" had no category and stood at the top level. Its marked category is no longer empty, so
  // it moves into a sub-menu.
  EXPECT_THAT(LibraryMenu(), ElementsAre(Item(0, "~~Klima~~/~~Varme~~"), Item(1, "~~~~/~~Alarm~~")));
}

TEST_F(FunctionBlocks, ADamagedOldRecordLeavesTheNextRecordsTextAsItIs) {
  // An old record (apostrophes for separators) that lost its closing line,
  // then an intact entry whose text holds an apostrophe.
  WriteLibrary("a.kvb", {{"N'64'", "Lys", "Dimmer N'64'"}});
  // Read before the file is truncated below, so that the intact record can be written back after
  // the damaged one.
  const std::string intact = FileText(LibDir() / "a.kvb");
  {
    std::ofstream out(LibDir() / "a.kvb", std::ios::binary | std::ios::trunc);
    // The old record has no closing line, so its reader must stop at the next record's head.
    // Otherwise the change from apostrophes to bars would run on into the intact entry.
    out << "<FB APPVERSION='1030' TEXT='Gammel'>\r\nx'y\r\n" << intact;
  }
  StartBlocks(1);
  EXPECT_THAT(LibraryMenu(), ElementsAre(Item(0, "Lys/N'64'"))) << "the intact entry alone";
  EXPECT_EQ(Description(Id("Blok")), "Dimmer N'64'");
  // The rewrite of the library keeps the entry's own text.
  ASSERT_EQ(manager->TranslateLibs(nullptr, 1), S_OK);
  const std::string text = FileText(LibDir() / "a.kvb");
  EXPECT_THAT(text, HasSubstr("\r\nN'64'\r\n"));
  // This is what the text would become if its apostrophes were taken for old separators.
  EXPECT_THAT(text, ::testing::Not(HasSubstr("N|64|")));
}

// ---------------------------------------------------------------------------
// Function links

class FunctionLinks : public Libraries {
 protected:
  void SetUp() override {
    Libraries::SetUp();
    // A definition file is the pattern for one half of a link. A follow link takes its halves from
    // two files, a double link takes both from one, and a function link needs the two proxy files.
    WriteDefinition("linkFromRes.def", New(CLSID_LinkFromRes, elem::TypeLinkOutResource, "Fra").Get(), "LINK");
    WriteDefinition("linkToRes.def", New(CLSID_LinkToRes, elem::TypeLinkInResource, "Til").Get(), "LINK");
    WriteDefinition("doubleLink.def", New(CLSID_DoubleLink, elem::TypeDoubleLink, "Dobbelt").Get(), "LINK");
    WriteDefinition("linkToProxy.def", New(CLSID_LinkToProxy, elem::TypeLinkOutProxy, "Styrer").Get(), "LINK");
    WriteDefinition("linkFromProxy.def", New(CLSID_LinkFromProxy, elem::TypeLinkInProxy, "Styres").Get(), "LINK");
    // Both proxies are stored as flags, so an output type found in a new function link later must
    // come from the element it was dropped on.
    auto empty = FunctionLink("Funktion", elem::TypeFlag, elem::TypeFlag);
    empty->put_HelpID(120);
    WriteDefinition("fl.def", empty.Get(), "FL");
    // The first three entries become rows 0 to 2, at offsets 3 to 5 of the link command, because
    // offsets 0 to 2 are the follow link, the double link and the new function link. "Omvendt" has
    // the types the other way round, and "Nyere" is too new to be listed.
    WriteLibrary("links.kvl",
                 {{"Blink", "", "Blink %P", "3000", 130, std::nullopt, "", elem::TypeFlag, elem::TypeOutput},
                  {"D\xE6mp", "Lys/D\xE6mp", "", "3000", std::nullopt, std::nullopt, "", elem::TypeFlag, elem::TypeOutput},
                  {"Omvendt", "", "", "3000", std::nullopt, std::nullopt, "", elem::TypeOutput, elem::TypeFlag},
                  {"Nyere", "", "", "4000", std::nullopt, std::nullopt, "", elem::TypeFlag, elem::TypeOutput}},
                 true);
    output = New(CLSID_Bool, elem::TypeOutput, "Udgang");
    Add(root.Get(), output.Get());
  }

  // The manager and the link command; 3 entries and 50 ids.
  void StartLinks(std::vector<ListedCommand> more = {}) {
    auto link = Command(CLSID_CmdNewFL, "Link", kDrop, {{"Forbind %P og %S", ""}});
    link.ids = 53;
    std::vector<ListedCommand> list{Command(CLSID_CmdFLManager, "Links", 0), std::move(link)};
    // Further commands go behind the link command, so its first id is 0x6001 whatever a test adds.
    for (auto& c : more) list.push_back(std::move(c));
    Start(std::move(list));
  }
  // The entries of the popup the last drop or context menu showed.
  std::vector<std::string> Shown(bool paths = false) {
    const auto menus = frame.menuOwner->ShownMenus();
    // No menu since the last call gives an empty list, not the old menu again. Each call moves the
    // mark, so it should be made once after each drop or context menu.
    if (menus.size() == shownBefore_) return {};
    shownBefore_ = menus.size();
    // The entries are the top level alone, where a sub-menu reads "popup Lys". The items go into
    // sub-menus and give full paths.
    return paths ? menus.back().items : menus.back().entries;
  }
  std::string Item(LONG offset, const std::string& text, const std::string& command = "Link") {
    return std::to_string(Id(command) + offset) + " " + text;
  }
  static ComPtr<IBasic> LastChildOf(IBasic* element) {
    ComPtr<IBasic> last;
    for (auto child = FirstChildOf(element); child; child = NextSiblingOf(child.Get())) last = child;
    return last;
  }
  static ComPtr<IBasic> LinkOf(IBasic* element, bool second = false) {
    ComPtr<IBasic> link;
    second ? element->get_Link2(link.ReleaseAndGetAddressOf()) : element->get_Link(link.ReleaseAndGetAddressOf());
    return link;
  }
  // Checks the proxy pair of a function link made between `from` and `to`;
  // the function link.
  ComPtr<IBasic> ExpectProxyPair(IBasic* from, IBasic* to) {
    // The proxies just made are the last children, so the check also works when the elements
    // already hold earlier links.
    const auto a = LastChildOf(from), b = LastChildOf(to);
    EXPECT_EQ(TypeOf(a.Get()), elem::TypeLinkOutProxy);
    EXPECT_EQ(TypeOf(b.Get()), elem::TypeLinkInProxy);
    // The function link sits below the proxy of the source element only. Its first child holds the
    // incoming proxy and its second child the outgoing one.
    const auto function = FirstChildOf(a.Get());
    const auto in = FirstChildOf(FirstChildOf(function.Get()).Get());
    const auto out = FirstChildOf(SecondChildOf(function.Get()).Get());
    // The outer proxies point at each other through the first link. Through the second link, each
    // is paired with the proxy inside the function, in both directions.
    EXPECT_TRUE(SameElement(LinkOf(a.Get()).Get(), b.Get()));
    EXPECT_TRUE(SameElement(LinkOf(b.Get()).Get(), a.Get()));
    EXPECT_TRUE(SameElement(LinkOf(a.Get(), true).Get(), in.Get()));
    EXPECT_TRUE(SameElement(LinkOf(b.Get(), true).Get(), out.Get()));
    EXPECT_TRUE(SameElement(LinkOf(in.Get(), true).Get(), a.Get()));
    EXPECT_TRUE(SameElement(LinkOf(out.Get(), true).Get(), b.Get()));
    // The inner proxies use their first link for the real elements, so the function reaches source
    // and target without going through the outer pair.
    EXPECT_TRUE(SameElement(LinkOf(in.Get()).Get(), from));
    EXPECT_TRUE(SameElement(LinkOf(out.Get()).Get(), to));
    return function;
  }

  ComPtr<IBasic> output;
  std::size_t shownBefore_ = 0;
};

TEST_F(FunctionLinks, AFlagDroppedOnAnOutputOffersTheFittingLinksAndMakesTheChosenOneWithItsProxies) {
  StartLinks();
  const std::string before = Xml();
  // The answer is 1 although Command writes 2 as the drop effect into the lines.
  EXPECT_EQ(Drop(flag.Get(), output.Get()), 1);
  // The follow link leads, the fitting library entries come next, and the double link and the new
  // function link close the list. "Omvendt" is left out because it goes from an output to a flag.
  // "D\xE6mp" is inside the "Lys" popup.
  EXPECT_THAT(Shown(), ElementsAre(Item(0, "F\xF8lg"), Item(3, "Blink"), "popup Lys", Item(1, "Dobbelt link"),
                                   Item(2, "Ny funktionslink")));
  // The entry's description is "Blink %P", and %P stands for the dragged element, whose text is
  // "Lampe".
  EXPECT_THAT(doc->StatusTextOf(static_cast<UINT>(Id("Link") + 3)), HasSubstr("Lampe"));
  EXPECT_THAT(doc->StatusTextOf(static_cast<UINT>(Id("Link"))), HasSubstr("f\xF8lger"));
  EXPECT_EQ(doc->HelpIdOf(static_cast<UINT>(Id("Link") + 3)), 130);

  ASSERT_TRUE(doc->ExecuteCommand(static_cast<UINT>(Id("Link") + 3)));
  const auto function = ExpectProxyPair(flag.Get(), output.Get());
  EXPECT_EQ(TextOf(function.Get()), "Blink");
  LONG helpId = 0;
  // The proxy below the flag takes the help id from the entry's header.
  LastChildOf(flag.Get())->get_HelpID(&helpId);
  EXPECT_EQ(helpId, 130);
  const std::string after = Xml();
  UndoRedo(before, after);
  // UndoRedo leaves the link in place, so this undo removes it again, also on the output's side.
  Undo();
  EXPECT_THAT(ChildTexts(output.Get()), ElementsAre());
}

TEST_F(FunctionLinks, WhatADropOffersDependsOnTheTypesTheMainTypesAndTheView) {
  auto input = New(CLSID_SysInput, elem::TypeSystemInput, "Tryk");
  // Of the same type as the other output but with main type 2, so a difference in the offers comes
  // from the main type alone.
  auto other = New(CLSID_Bool, elem::TypeOutput, "Anden", 2);
  Add(root.Get(), input.Get());
  Add(root.Get(), other.Get());
  StartLinks();
  struct Case {
    const char* name;
    IBasic* dragged;
    IBasic* target;
    bool functionView;
    std::vector<std::string> offered;
  };
  // The function view drops the double link and the new function link. A system input matches no
  // stored primary type and gets no double link. A different main type removes the follow and
  // double links but not the library entries. An element dropped on itself opens no menu at all.
  const Case cases[] = {
      {"in the function view", flag.Get(), output.Get(), true, {Item(0, "F\xF8lg"), Item(3, "Blink"), "popup Lys"}},
      {"the other way round", output.Get(), flag.Get(), false,
       {Item(0, "F\xF8lg"), Item(5, "Omvendt"), Item(1, "Dobbelt link"), Item(2, "Ny funktionslink")}},
      {"from a system input", input.Get(), output.Get(), false, {Item(0, "F\xF8lg"), Item(2, "Ny funktionslink")}},
      {"another main type", flag.Get(), other.Get(), false,
       {Item(3, "Blink"), "popup Lys", Item(2, "Ny funktionslink")}},
      {"onto itself", flag.Get(), flag.Get(), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each case, since the frame keeps the view chosen by the case before.
    frame.SetMode(c.functionView ? kvo::doc::ModeProg : kvo::doc::ModeConf);
    Drop(c.dragged, c.target);
    EXPECT_EQ(Shown(), c.offered);
  }
}

TEST_F(FunctionLinks, ANewFunctionLinkTakesTheTypesOfBothElementsAndOpensTheFunctionView) {
  StartLinks();
  const std::string before = Xml();
  Drop(flag.Get(), output.Get());
  ASSERT_TRUE(doc->ExecuteCommand(static_cast<UINT>(Id("Link") + 2)));
  const auto function = ExpectProxyPair(flag.Get(), output.Get());
  EXPECT_EQ(TextOf(function.Get()), "Funktion");
  // The pattern has a flag on both sides. The incoming side stays a flag like the source, and the
  // outgoing side changes to the type of the target.
  EXPECT_EQ(TypeOf(FirstChildOf(FirstChildOf(function.Get()).Get()).Get()), elem::TypeFlag);
  EXPECT_EQ(TypeOf(FirstChildOf(SecondChildOf(function.Get()).Get()).Get()), elem::TypeOutput);
  LONG helpId = 0;
  LastChildOf(output.Get())->get_HelpID(&helpId);
  // There is no library entry here, so the help id is the one stored in fl.def, found on the proxy
  // below the output.
  EXPECT_EQ(helpId, 120);
  EXPECT_TRUE(SameElement(frame.selected.Get(), LastChildOf(flag.Get()).Get()));
  // The frame began in the other view, so the command itself must have switched it.
  EXPECT_TRUE(frame.mode & kvo::doc::ModeProg);
  const std::string after = Xml();
  UndoRedo(before, after);
}

TEST_F(FunctionLinks, FollowAndDoubleLinksArePairsAndAMissingFileMakesNothing) {
  struct Case {
    LONG kind;
    const char* missing;
    std::vector<std::string> underFlag, underOutput;
  };
  // The first two cases make a follow link and a double link. The others each lack one of the
  // files they need, and then neither element may get its half, even when the file for the other
  // half is there.
  const Case cases[] = {
      {0, nullptr, {"Fra"}, {"Til"}},
      {1, nullptr, {"Dobbelt"}, {"Dobbelt"}},
      {0, "linkToRes.def", {}, {}},
      {2, "linkFromProxy.def", {}, {}},
      {3, "linkToProxy.def", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SCOPED_TRACE(c.missing ? c.missing : "");
    // Each case needs a fresh project and a full set of definition files. SetUp writes the files
    // again, which brings back the one removed for the case before.
    TearDown();
    SetUp();
    // Removed before the commands start, so no pattern can have been read from it earlier.
    if (c.missing) std::filesystem::remove(DataDir() / c.missing);
    StartLinks();
    const std::string before = Xml();
    Drop(flag.Get(), output.Get());
    ASSERT_TRUE(doc->ExecuteCommand(static_cast<UINT>(Id("Link") + c.kind)));
    EXPECT_THAT(ChildTexts(flag.Get()), ::testing::ElementsAreArray(c.underFlag));
    EXPECT_THAT(ChildTexts(output.Get()), ::testing::ElementsAreArray(c.underOutput));
    // An attempt that made nothing must not leave an empty undo step behind.
    EXPECT_EQ(UndoEnabled(), c.underFlag.size() == 1);
    if (c.underFlag.empty()) {
      EXPECT_EQ(Xml(), before);
      continue;
    }
    const auto a = FirstChildOf(flag.Get()), b = FirstChildOf(output.Get());
    // These simple links point at each other through the second link, unlike the proxies of a
    // function link.
    EXPECT_TRUE(SameElement(LinkOf(a.Get(), true).Get(), b.Get()));
    EXPECT_TRUE(SameElement(LinkOf(b.Get(), true).Get(), a.Get()));
    // The second argument is evaluated before the call, so it holds the state with the link,
    // before anything is undone.
    UndoRedo(before, Xml());
  }
}

TEST_F(FunctionLinks, AfterAnyCommandTheLinkCommandExchangesItsElementsUntilTheNextDrop) {
  StartLinks();
  Drop(flag.Get(), output.Get());
  ASSERT_TRUE(doc->ExecuteCommand(static_cast<UINT>(Id("Link"))));
  EXPECT_THAT(ChildTexts(flag.Get()), ElementsAre("Fra"));
  // The same id again with no drop between: source and target have changed places. The flag now
  // gets the "Til" half and the output the "Fra" half, each behind what the first run left there.
  ASSERT_TRUE(doc->ExecuteCommand(static_cast<UINT>(Id("Link"))));
  EXPECT_THAT(ChildTexts(flag.Get()), ElementsAre("Fra", "Til"));
  EXPECT_THAT(ChildTexts(output.Get()), ElementsAre("Til", "Fra"));
}

TEST_F(FunctionLinks, PasteAsLinkAndTheDropEachOfferAndRunTheIdsOfTheirOwnRange) {
  auto paste = Command(CLSID_CmdPasteLink, "Inds\xE6t link", kMenu | kContext, {{"Link %P til %S", ""}});
  // Paste-as-link lists the same library as the drop command but under ids of its own. The link
  // command holds 0x6001 to 0x6035, copy has 0x6036 and this one begins at 0x6037.
  paste.ids = 53;
  StartLinks({Command(CLSID_CmdCopy, "Kopier", kMenu), std::move(paste)});
  // The copied flag is the source of the link; the output whose context menu opens below is the
  // target.
  ASSERT_TRUE(Menu("Kopier", flag.Get()));
  EXPECT_TRUE(doc->WithHandler([&](ICmdHandler& h) { return h.ExecuteContext(output.Get(), 0); }));
  // Asked for with paths, because one of the expected entries lies two sub-menus down.
  const auto offered = Shown(true);
  EXPECT_THAT(offered, ::testing::Contains(Item(3, "Blink", "Inds\xE6t link")));
  EXPECT_THAT(offered, ::testing::Contains(Item(4, "Lys/D\xE6mp/D\xE6mp", "Inds\xE6t link")));
  ASSERT_TRUE(doc->ExecuteCommand(static_cast<UINT>(Id("Inds\xE6t link") + 4)));
  EXPECT_EQ(TextOf(ExpectProxyPair(flag.Get(), output.Get()).Get()), "D\xE6mp");

  // The drop makes a second function link between the same two elements. ExpectProxyPair looks at
  // the last children and so finds this one.
  Drop(flag.Get(), output.Get());
  EXPECT_THAT(Shown(), ::testing::Contains(Item(3, "Blink")));
  ASSERT_TRUE(doc->ExecuteCommand(static_cast<UINT>(Id("Link") + 3)));
  EXPECT_EQ(TextOf(ExpectProxyPair(flag.Get(), output.Get()).Get()), "Blink");
}

// ---------------------------------------------------------------------------
// The hot-key field

class HotKeyField : public Libraries {
 protected:
  void SetUp() override {
    Libraries::SetUp();
    // The first record has no key and the second has one. Tests store into the first and read a
    // key from the second.
    WriteLibrary("a.kvb", {{"Alarm", "", ""}, {"Varme", "", "", "3000", std::nullopt, 0x70, "Ctrl.+F1"}});
    CreateServerObject(CLSID_FileManager, IFileManager::iid, library.PutVoid());
    // After opening, the first record is the current one, and the field reads from and writes to
    // the current record.
    ASSERT_EQ(library->Open(Bstr::FromUtf8((LibDir() / "a.kvb").string()).Get()), S_OK);
    ASSERT_TRUE(dialog.Create());
    field.Attach(dialog.item<kvo::ui::HotKeyCtrl>(10));
    ASSERT_TRUE(field.Control());
    field.SetLibrary(library.Get());
  }
  void TearDown() override {
    // The window goes while the field and the library it is bound to still exist.
    dialog.DestroyWindow();
    Libraries::TearDown();
  }
  // The hot-key values of the file's first record.
  std::string Stored() {
    // Opened anew from disk, so the result shows what StoreKey saved and not what the shared
    // library object holds in memory.
    ComPtr<IFileManager> files;
    CreateServerObject(CLSID_FileManager, IFileManager::iid, files.PutVoid());
    files->Open(Bstr::FromUtf8((LibDir() / "a.kvb").string()).Get());
    // A value missing from the record leaves the -1, which no stored key or modifier in the cases
    // has.
    LONG key = -1, modifier = -1;
    RecordNumber(files.Get(), libtag::VirtualKey, key);
    RecordNumber(files.Get(), libtag::Modifier, modifier);
    return std::to_string(key) + " " + std::to_string(modifier) + " " + RecordText(files.Get(), libtag::KeyText);
  }

  ComPtr<IFileManager> library;
  kvo::ui::Dialog dialog{{900, "Gem", 100, 30, {{10, kvo::ui::ControlKind::HotKey, "", 5, 5, 80, 12}}}};
  CHotKeyEdit field;
};

TEST_F(HotKeyField, AKeyIsStoredWithItsModifiersAndItsNameAndAltBecomesShift) {
  struct Case {
    unsigned vk, modifiers;
    const char* stored;
  };
  // The modifier number is a sum: Shift 1, Control 2, so Ctrl+Shift+F5 is stored as key 116 with
  // 3. Alt turns the whole combination into Shift alone, even when Control is held as well. The
  // left arrow is stored with 8 although no modifier is pressed.
  const Case cases[] = {
      {kvo::ui::VK_F5, kvo::ui::HOTKEYF_CONTROL | kvo::ui::HOTKEYF_SHIFT, "116 3 Ctrl.+Skift+F5"},
      {'A', kvo::ui::HOTKEYF_ALT, "65 1 Skift+A"},
      {'A', kvo::ui::HOTKEYF_ALT | kvo::ui::HOTKEYF_CONTROL, "65 1 Skift+A"},
      {kvo::ui::VK_F5, 0, "116 0 F5"},
      {kvo::ui::VK_LEFT, 0, "37 8 Num 4"},  // named like the numeric pad's key
  };
  field.ShowKey();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // All cases write to the same record, so each one also shows that the values before it are
    // replaced.
    field.Control()->PressKey(c.vk, c.modifiers);
    ASSERT_EQ(field.StoreKey(), S_OK);
    EXPECT_EQ(Stored(), c.stored);
  }
}

TEST_F(HotKeyField, ShowKeyShowsTheRecordsKeyAndKeepsTheShownOneWithoutIt) {
  field.ShowKey();
  field.Control()->PressKey('B', kvo::ui::HOTKEYF_CONTROL);
  field.ShowKey();  // the first record has no key
  // The low byte is the key and the byte above it the modifiers: 'B' is 0x42 and Control is 2, so
  // the value is 0x242.
  EXPECT_EQ(field.Control()->GetHotKey(), 'B' | (kvo::ui::HOTKEYF_CONTROL << 8));
  LONG at = 1;
  // Searching from index 1 makes the second record current, and the next ShowKey then finds its
  // key.
  ASSERT_EQ(library->Find(Bstr(u"FB").Get(), &at), S_OK);
  field.ShowKey();
  EXPECT_EQ(field.Control()->GetHotKey(), 0x70u | (kvo::ui::HOTKEYF_CONTROL << 8));

  CHotKeyEdit unbound;
  // Without a control and a library there is nothing to store, and the call fails instead of
  // reaching for them.
  EXPECT_EQ(unbound.StoreKey(), E_FAIL);
}

// ---------------------------------------------------------------------------
// The libraries the installation ships

// The menu drawn as Qt draws the editor's menus, with each sub-menu beside
// its parent, for a person to look at.
QMenu* Mirror(kvo::ui::Menu& menu, std::vector<QMenu*>& all, QWidget* owner) {
  // Given the owner as parent, each menu is deleted together with it. The list only borrows the
  // pointers.
  auto* q = new QMenu(owner);
  all.push_back(q);
  for (int i = 0; i < menu.GetItemCount(); ++i) {
    const QString text = kvo::ui::ToQt(menu.GetString(static_cast<unsigned>(i), kvo::ui::MF_BYPOSITION));
    if (kvo::ui::Menu* sub = menu.GetSubMenu(i)) {
      // The sub-menu is built first and then added; addMenu returns the action that stands for it
      // in the parent, and that action gets the title. The list receives a parent before its
      // sub-menus, which is the order of the picture from left to right.
      q->addMenu(Mirror(*sub, all, owner))->setText(text);
    } else {
      q->addAction(text);
    }
  }
  return q;
}

bool SaveMenuPicture(kvo::ui::Menu& menu, const std::string& name) {
  // Qt needs its application object before the first widget is made.
  kvo::ui::EnsureApplication();
  QWidget owner;
  std::vector<QMenu*> menus;
  Mirror(menu, menus, &owner);
  int width = 0, height = 0;
  std::vector<QPixmap> pictures;
  for (QMenu* m : menus) {
    // The menus are never shown, so they have to be given their size before they can be drawn into
    // a picture.
    m->adjustSize();
    pictures.push_back(m->grab());
    // Eight pixels are left after each menu. Two menus 100 and 60 wide need 100 + 8 + 60 + 8 =
    // 176, and drawing below steps by the same amounts.
    width += pictures.back().width() + 8;
    height = std::max(height, pictures.back().height());
  }
  // At least one pixel each way, as a pixmap without size can't be painted on.
  QPixmap all(std::max(width, 1), std::max(height, 1));
  all.fill(Qt::white);
  QPainter painter(&all);
  int x = 0;
  for (const QPixmap& p : pictures) {
    painter.drawPixmap(x, 0, p);
    x += p.width() + 8;
  }
  // Ended by hand so that painting is finished before the pixmap is saved.
  painter.end();
  std::filesystem::create_directories(KVO_SHOT_DIR);
  return all.save(QString::fromStdString((std::filesystem::path(KVO_SHOT_DIR) / (name + ".png")).string()));
}

TEST_F(FunctionBlocks, TheShippedSamplesFillTheLibraryMenuAndTheDropPopup) {
  std::filesystem::create_directories(LibDir());
  for (const char* file : {"Standard.kvb", "Standard.kvl"})
    std::filesystem::copy_file(std::filesystem::path(KVO_DATA_DIR) / "UserLibs" / file, LibDir() / file);
  auto link = Command(CLSID_CmdNewFL, "Link", kDrop, {{"Forbind %P og %S", ""}});
  link.ids = 53;
  auto insert = Command(CLSID_CmdNewFB, "Blok", kMenu | kContext, {{"Inds\xE6t: DESCRIBTION", ""}});
  insert.lines.popupPath = "&Librairie";
  insert.lines.menuPosition = 1;
  // Five shipped function blocks and the 50 spare ids.
  insert.ids = 55;
  // Both managers run side by side on one folder, each taking the files with its own extension.
  Start({Command(CLSID_CmdFBManager, "Biblioteker", 0), std::move(insert), Command(CLSID_CmdFLManager, "Links", 0),
         std::move(link)});
  manager = Published<ICmdFBManager>(kFBManagerName);
  ASSERT_TRUE(manager);
  // The offsets are the order in the file and the list is the sorted menu, so the two run against
  // each other here.
  EXPECT_THAT(LibraryMenu(), ElementsAre(Item(4, "Alarm"), Item(3, "Gardiner/Gardin"),
                                         Item(2, "Lys/D\xE6mpere/D\xE6mpning"), Item(1, "Lys/Impulsrel\xE6"),
                                         Item(0, "Lys/Trappelys")));

  auto output = New(CLSID_Bool, elem::TypeOutput, "Udgang");
  Add(root.Get(), output.Get());
  Drop(flag.Get(), output.Get());
  const auto shown = frame.menuOwner->ShownMenus();
  ASSERT_FALSE(shown.empty());
  // The first two library entries come right behind the three fixed link kinds, at offsets 3 and
  // 4.
  EXPECT_THAT(shown.back().items, ::testing::IsSupersetOf({std::to_string(Id("Link") + 3) + " Modsat",
                                                            std::to_string(Id("Link") + 4) + " Tid/Forsinket"}));

  kvo::ui::Menu* insertMenu = bar_->GetSubMenu(1);
  ASSERT_TRUE(insertMenu);
  EXPECT_TRUE(SaveMenuPicture(*insertMenu, "library-menu"));
}


// ---------------------------------------------------------------------------
// Storing in a library, and the name of a new library

// The opening line of each record of a file.
std::vector<std::string> RecordHeads(const std::filesystem::path& file) {
  std::vector<std::string> heads;
  std::istringstream in(FileText(file));
  // Splitting at "\n" leaves the "\r" on each line, so an expected head that is compared in full
  // has to end with it.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("<") && !line.starts_with("</")) heads.push_back(line);
  return heads;
}

class StoreInLibrary : public Libraries {
 protected:
  void SetUp() override {
    Libraries::SetUp();
    // The dialogs remember their last choices in the user's profile, which outlives a test. It is
    // cleared before and after, so no test starts from another's choices.
    ForgetProfile();
    WriteLibrary("a.kvb", {{"Alarm", "Sikring", "Tyverialarm"}});
    WriteLibrary("b.kvb", {{"Trappelys", "Lys", "Lys i 3 minutter"}, {"Gardin", "Lys", "Op og ned"}});
    // It has the same text as an entry of library b but of no entry in a, so storing into b raises
    // the question about the name and storing into a does not.
    block = Block({"Trappelys"});
    // The first note of the block is what the store dialog proposes as the description.
    PutSubNoteOf(block.Get(), 0, "Ny trappe");
    Add(body.Get(), block.Get());
  }
  // The function-block commands; a test of the link commands starts its own.
  void StartBlocks() {
    Start({Command(CLSID_CmdFBManager, "Biblioteker", 0), Inserting(3), Command(CLSID_CmdStoreFB, "Gem", kMenu)});
    manager = Published<ICmdFBManager>(kFBManagerName);
  }
  void TearDown() override {
    ForgetProfile();
    Libraries::TearDown();
  }
  static void ForgetProfile() {
    for (const char* key : {"\\CCmdStoreFBDlg", "\\CCmdStoreFLDlg", "\\USER"})
      kvo::reg::DeleteTree(kvo::reg::Hive::CurrentUser, AppProfile().root() + key);
  }
  static void Select(kvo::ui::Dialog& d, int id, const std::string& text) {
    auto* list = d.item<kvo::ui::ListControl>(id);
    for (int i = 0; i < list->GetCount(); ++i)
      if (list->GetItemText(i) == text) return list->SelectByUser(i);
    ADD_FAILURE() << "no item " << text;
  }
  static void Shot(kvo::ui::Dialog& d, const std::string& name) {
    std::filesystem::create_directories(KVO_SHOT_DIR);
    d.SaveScreenshot((std::filesystem::path(KVO_SHOT_DIR) / (name + ".png")).string());
  }
  // The element of a library's record (counted from 0), read back.
  ComPtr<IBasic> StoredElement(const std::string& name, int record) {
    ComPtr<IFileManager> files;
    CreateServerObject(CLSID_FileManager, IFileManager::iid, files.PutVoid());
    ComPtr<IBasic> element;
    if (!files || FAILED(files->Open(Bstr::FromUtf8((LibDir() / name).string()).Get()))) return element;
    LONG at = 0;
    // Two counters: i counts function-block records only, while at is the index among all records,
    // which CreateElement needs.
    for (int i = 0; SUCCEEDED(files->Find(Bstr(u"FB").Get(), &at)); ++i, ++at) {
      if (i == record) {
        files->CreateElement(at, element.ReleaseAndGetAddressOf());
        break;
      }
    }
    return element;
  }
  // Whether the dialog's client area ends at the left edge of the group of
  // maintenance fields.
  static bool Narrow(kvo::ui::Dialog& d) {
    // The group's window position is converted to client coordinates so that it can be compared
    // with the right edge of the client area.
    const kvo::ui::Rect group = d.item(ctl::Hidden)->GetWindowRect();
    const int edge = d.ScreenToClient({group.left, group.top}).x;
    // Guards the comparison: with the group at or left of 0 the answer would say nothing about the
    // width.
    EXPECT_GT(edge, 0);
    return d.GetClientRect().right <= edge;
  }
  static std::vector<std::string> Items(kvo::ui::Dialog& d, int id) {
    auto* list = d.item<kvo::ui::ListControl>(id);
    std::vector<std::string> items;
    for (int i = 0; i < list->GetCount(); ++i) items.push_back(list->GetItemText(i));
    return items;
  }
  std::vector<std::string> Categories() {
    std::vector<std::string> all;
    Bstr text;
    for (LONG i = 0; SUCCEEDED(manager->GetCategory(i, text.Out())); ++i) all.push_back(text.Ansi());
    return all;
  }
  std::map<std::string, std::string> Files() {
    // Both files in full, so comparing two results shows any change in either.
    return {{"a", FileText(LibDir() / "a.kvb")}, {"b", FileText(LibDir() / "b.kvb")}};
  }

  // The texts of a library's records in file order.
  std::vector<std::string> Texts(const std::string& name) {
    std::vector<std::string> texts;
    for (const auto& head : RecordHeads(LibDir() / name)) {
      // The 6 is the length of TEXT=| and leads to the first character of the value, which runs to
      // the next bar: TEXT=|Alarm| gives "Alarm".
      const auto at = head.find("TEXT=|") + 6;
      texts.push_back(head.substr(at, head.find('|', at) - at));
    }
    return texts;
  }

  ComPtr<IBasic> block;
  ComPtr<ICmdFBManager> manager;
};

TEST_F(StoreInLibrary, AStoredBlockIsWrittenWithItsHeaderAndReloadedIntoTheMenusAndTheElementKeepsItself) {
  StartBlocks();
  // Delete is locked and withheld, copy granted and locked: the library
  // gets both withheld, the project keeps exactly what it had.
  const LONG flagsBefore = elem::FlagLockDelete | elem::FlagLockCopy | elem::FlagCopy;
  block->put_flags(flagsBefore);
  block->put_Icon(3);
  // A fixed time makes the DATE value in the header predictable. The clock is a local object, so
  // it has to be taken out again before the test ends.
  kvo::sys::ManualClock clock({2026, 3, 5, 9, 8, 7, 0, 4});
  kvo::sys::SetClock(&clock);
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(kvo::server::dlg::StoreFB, [&](kvo::ui::Dialog& d) {
    EXPECT_EQ(d.GetWindowText(), "Tilf\xF8j Trappelys");
    EXPECT_EQ(d.GetItemText(ctl::StoreDescription), "Ny trappe");
    EXPECT_THAT(Items(d, ctl::StoreLibraries), ElementsAre("a", "b"));
    // The categories come from all libraries together, with the entry for all of them at the end.
    EXPECT_THAT(Items(d, ctl::StoreCategories), ElementsAre("Sikring", "Lys", "[Alle kategorier]"));
    EXPECT_TRUE(Narrow(d)) << "cut at the left edge of the hidden fields";
    Shot(d, "library-store-narrow");
    Select(d, ctl::StoreLibraries, "a");
    EXPECT_THAT(Items(d, ctl::StoreEntries), ElementsAre("Alarm"));
    Select(d, ctl::StoreCategories, "[Alle kategorier]");
    // The choice for all categories only filters the list. A block needs one real category, so OK
    // is off while it is selected.
    EXPECT_FALSE(d.item(kvo::ui::IDOK)->IsWindowEnabled());
    Select(d, ctl::StoreCategories, "Lys");
    EXPECT_TRUE(d.item(kvo::ui::IDOK)->IsWindowEnabled());
    // Library a has nothing under "Lys"; that category comes from b. It can still be chosen for
    // storing.
    EXPECT_THAT(Items(d, ctl::StoreEntries), ElementsAre());
    // A category that exists nowhere yet can be typed and comes into being with the stored record.
    d.item<kvo::ui::ComboBox>(ctl::StoreCategories)->TypeText("Lys/Trapper");
    return kvo::ui::IDOK;
  });
  ASSERT_TRUE(Menu("Gem", block.Get()));
  kvo::sys::SetClock(nullptr);
  EXPECT_THAT(driver.errors(), ElementsAre());

  const auto heads = RecordHeads(LibDir() / "a.kvb");
  ASSERT_EQ(heads.size(), 2u);
  // The values stand in the order in which the dialog sets them. No help id or key appears,
  // because the narrow form doesn't offer them.
  EXPECT_EQ(heads[1], "<FB TEXT=|Trappelys| DESCRIBTION=|Ny trappe| APPVERSION=|3000| CAT=|Lys/Trapper| USER=|" +
                          LoginName() + "| DATE=|Thu Mar  5 09:08:07 2026|>\r");
  const auto stored = StoredElement("a.kvb", 1);
  ASSERT_TRUE(stored);
  LONG storedIcon = 0, storedFlags = 0;
  stored->get_Icon(&storedIcon);
  stored->get_flags(&storedFlags);
  // The project element had icon 3, so the library copy doesn't simply inherit it.
  EXPECT_EQ(storedIcon, 16) << "without the icon box";
  EXPECT_EQ(storedFlags, elem::FlagLockDelete | elem::FlagLockCopy);
  EXPECT_EQ(AppProfile().GetProfileString("CCmdStoreFBDlg", "LastLib"), "a");
  EXPECT_EQ(AppProfile().GetProfileString("CCmdStoreFBDlg", "LastCat"), "Lys/Trapper");
  // Reloaded: the typed category is the manager's.
  EXPECT_THAT(Categories(), ::testing::Contains("Lys/Trapper"));
  // The element in the project has exactly its flags and its icon back.
  LONG flags = 0, icon = 0;
  block->get_flags(&flags);
  block->get_Icon(&icon);
  EXPECT_EQ(flags, flagsBefore);
  EXPECT_EQ(icon, 3);
  // The element is altered for the copy and put back, and the project has not changed, so there is
  // nothing to undo.
  EXPECT_FALSE(UndoEnabled());
}

TEST_F(StoreInLibrary, TheLastLibraryAndCategoryArePreselectedAndCancelChangesNoFile) {
  StartBlocks();
  // The remembered library is found without regard to case: "B" selects "b" at index 1. The
  // category also matches by its beginning, so "[alle" selects the entry for all categories.
  AppProfile().WriteProfileString("CCmdStoreFBDlg", "LastLib", "B");
  AppProfile().WriteProfileString("CCmdStoreFBDlg", "LastCat", "[alle");
  const auto before = Files();
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(kvo::server::dlg::StoreFB, [&](kvo::ui::Dialog& d) {
    EXPECT_EQ(d.item<kvo::ui::ListBox>(ctl::StoreLibraries)->GetCurSel(), 1);
    EXPECT_EQ(d.GetItemText(ctl::StoreCategories), "[Alle kategorier]");
    EXPECT_FALSE(d.item(kvo::ui::IDOK)->IsWindowEnabled());
    // With all categories chosen the entries are sorted by text, whereas the file has "Trappelys"
    // first.
    EXPECT_THAT(Items(d, ctl::StoreEntries), ElementsAre("Gardin", "Trappelys"));
    return kvo::ui::IDCANCEL;
  });
  ASSERT_TRUE(Menu("Gem", block.Get()));
  EXPECT_EQ(Files(), before);
}

TEST_F(StoreInLibrary, AnEntryOfTheSameTextIsReplacedKeptTwiceOrTheDialogStaysOpen) {
  StartBlocks();
  struct Case {
    int answer;
    std::vector<std::string> texts;  // of library b after the store
  } cases[] = {
      {kvo::ui::IDYES, {"Gardin", "Trappelys"}},
      {kvo::ui::IDNO, {"Trappelys", "Gardin", "Trappelys"}},
      {kvo::ui::IDCANCEL, {"Trappelys", "Gardin"}},
  };
  const auto original = FileText(LibDir() / "b.kvb");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    {
      // Library b is put back for each answer. The inner block closes the stream, so the file is
      // complete when the manager reloads it.
      std::ofstream out(LibDir() / "b.kvb", std::ios::binary);
      out << original;
    }
    manager->Reload();
    kvo::ui::ScriptedDriver driver;
    driver.Dialog(kvo::server::dlg::StoreFB, [&](kvo::ui::Dialog& d) {
      Select(d, ctl::StoreLibraries, "b");
      Select(d, ctl::StoreCategories, "Lys");
      d.Click(kvo::ui::IDOK);
      EXPECT_EQ(d.IsEnded(), c.answer != kvo::ui::IDCANCEL);
      // A dialog that has closed itself needs no further answer. After Cancel in the message box
      // it is still open and must be closed here, or it would never return.
      return d.IsEnded() ? 0 : kvo::ui::IDCANCEL;
    });
    driver.MessageBox([&](const kvo::ui::MessageBoxInfo& box) {
      EXPECT_THAT(box.text, HasSubstr("Der findes en funktionsblok med samme navn!"));
      EXPECT_EQ(box.caption, "Tilf\xF8j Trappelys");
      return c.answer;
    });
    ASSERT_TRUE(Menu("Gem", block.Get()));
    EXPECT_EQ(Texts("b.kvb"), c.texts);
    if (c.answer == kvo::ui::IDCANCEL) {
      EXPECT_EQ(FileText(LibDir() / "b.kvb"), original);
    }
  }
}

TEST_F(StoreInLibrary, TheWideFormStoresHelpIdHotKeyAndIconAndRefusesASeparatorOrABadHelpId) {
  StartBlocks();
  // This profile value makes the dialog show its maintenance fields, and so its full width.
  AppProfile().WriteProfileString("USER", "EDITLIBS", "JQ");
  const auto before = Files();
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(kvo::server::dlg::StoreFB, [&](kvo::ui::Dialog& d) {
    EXPECT_FALSE(Narrow(d));
    Shot(d, "library-store-wide");
    Select(d, ctl::StoreLibraries, "a");
    // A bar encloses each value in the record's head, so a category that contains one could not be
    // read back.
    d.item<kvo::ui::ComboBox>(ctl::StoreCategories)->TypeText("Lys|Ude");
    d.Click(kvo::ui::IDOK);
    EXPECT_FALSE(d.IsEnded());
    d.item<kvo::ui::ComboBox>(ctl::StoreCategories)->TypeText("Ude");
    d.SetItemText(ctl::StoreHelpId, "40000");
    d.Click(kvo::ui::IDOK);
    EXPECT_FALSE(d.IsEnded());
    // Both refusals come before anything is written: the files are still as they were.
    EXPECT_EQ(Files(), before);
    // A negative help id is accepted, unlike 40000. The three boxes decide whether help id, key
    // and icon are taken over at all.
    d.SetItemText(ctl::StoreHelpId, "-12");
    d.SetCheck(ctl::StoreHelpIdBox, kvo::ui::BST_CHECKED);
    d.SetCheck(ctl::StoreHotKeyBox, kvo::ui::BST_CHECKED);
    d.SetCheck(ctl::StoreIconBox, kvo::ui::BST_CHECKED);
    d.item<kvo::ui::HotKeyCtrl>(ctl::StoreHotKey)->PressKey(0x74, kvo::ui::HOTKEYF_CONTROL | kvo::ui::HOTKEYF_SHIFT);
    return kvo::ui::IDOK;
  });
  // One answer for each of the two refusals, given in this order: first the bar, then the help id.
  driver.AnswerMessageBox(kvo::ui::IDOK).AnswerMessageBox(kvo::ui::IDOK);
  ASSERT_TRUE(Menu("Gem", block.Get()));
  EXPECT_THAT(driver.boxes().at(0).text, HasSubstr("\"|\""));
  const auto heads = RecordHeads(LibDir() / "a.kvb");
  ASSERT_EQ(heads.size(), 2u);
  // Key 0x74 is 116 in decimal, and Control 2 plus Shift 1 make the modifier 3. The optional
  // values stand before the text.
  EXPECT_THAT(heads[1], ::testing::StartsWith("<FB HELPID=|-12| VKEY=|116| MODIFIER=|3| ACCTEXT=|Ctrl.+Skift+" +
                                              HotKeyDisplayText(0x74, 0) + "| TEXT=|Trappelys| DESCRIBTION="));
  const auto stored = StoredElement("a.kvb", 1);
  ASSERT_TRUE(stored);
  LONG icon = 0;
  stored->get_Icon(&icon);
  EXPECT_EQ(icon, 14);
}

TEST_F(StoreInLibrary, AFunctionLinkIsStoredWithTheTypesOfItsProxies) {
  WriteLibrary("c.kvl", {{"Ekko", "Link", "", "3000", std::nullopt, std::nullopt, "", 10, 11}}, true);
  // The types differ from each other and from those of the entry already in the library, so
  // mixed-up sides or copied values would show in the head.
  auto link = FunctionLink("Spejl", 40, 41);
  Add(body.Get(), link.Get());
  Start({Command(CLSID_CmdFLManager, "Links", 0), Linking(1), Command(CLSID_CmdStoreFL, "GemLink", kMenu)});
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(kvo::server::dlg::StoreFL, [&](kvo::ui::Dialog& d) {
    // Function links have no hot key, so their form has no such field.
    EXPECT_EQ(d.item(ctl::StoreHotKey), nullptr);
    EXPECT_THAT(Items(d, ctl::StoreLibraries), ElementsAre("c"));
    Select(d, ctl::StoreCategories, "Link");
    return kvo::ui::IDOK;
  });
  ASSERT_TRUE(Menu("GemLink", link.Get()));
  const auto heads = RecordHeads(LibDir() / "c.kvl");
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_THAT(heads[1], ::testing::StartsWith("<FL TEXT=|Spejl| PRIMARYTYPE=|40| SECONDARYTYPE=|41| DESCRIBTION=||"));
  EXPECT_EQ(AppProfile().GetProfileString("CCmdStoreFLDlg", "LastCat"), "Link");
}



// ---------------------------------------------------------------------------
// The library edit dialogs

class EditLibraries : public StoreInLibrary {
 protected:
  void SetUp() override {
    // The set-up of Libraries is called directly, so the files and the block of StoreInLibrary are
    // not made and these tests have only the libraries written here.
    Libraries::SetUp();
    ForgetProfile();
    // Written before a.kvb, and its first entry is not the first by name, so the sorting in the
    // dialog can be told from file order.
    WriteLibrary("b.kvb", {{"Trappelys", "Lys", "Lys i 3 minutter", "3000", 150, 0x74, "Ctrl.+F5"},
                           {"Alarm", "Sikring", "Tyverialarm"},
                           {"Gardin", "Lys", "Op og ned"}});
    WriteLibrary("a.kvb", {{"Varme", "Klima", "Termostat"}});
    AppendWithoutCategory(LibDir() / "b.kvb", "Uden kategori");
  }
  void StartEditing() {
    // The manager is a menu command here, because running it opens the edit dialog.
    Start({Command(CLSID_CmdFBManager, "Biblioteker", kMenu), Inserting(5)});
    manager = Published<ICmdFBManager>(kFBManagerName);
  }
  // A record that has every header value but "CAT".
  static void AppendWithoutCategory(const std::filesystem::path& file, const std::string& text) {
    ComPtr<IFileManager> files;
    CreateServerObject(CLSID_FileManager, IFileManager::iid, files.PutVoid());
    ASSERT_EQ(files->Open(Bstr::FromUtf8(file.string()).Get()), S_OK);
    ASSERT_EQ(files->StoreElement(Block({text}).Get(), Bstr(u"FB").Get()), S_OK);
    files->SetInfoString(Bstr::FromAnsi(libtag::Text).Get(), Bstr::FromAnsi(text).Get());
    files->SetInfoString(Bstr::FromAnsi(libtag::AppVersion).Get(), Bstr(u"3000").Get());
    ASSERT_EQ(files->Save(nullptr), S_OK);
  }
  static int Selected(kvo::ui::Dialog& d, int id) { return d.item<kvo::ui::ListControl>(id)->GetCurSel(); }
  static std::string SelectedText(kvo::ui::Dialog& d, int id) {
    const int at = Selected(d, id);
    // Without a selection the index is negative and no item may be asked for.
    return at < 0 ? "(none)" : d.item<kvo::ui::ListControl>(id)->GetItemText(at);
  }
};

TEST_F(EditLibraries, OpensOnTheFirstLibraryAndCategoryListsByCategoryAndShowsTheSelectedEntry) {
  StartEditing();
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::EditFB, [&](kvo::ui::Dialog& d) {
    EXPECT_EQ(d.GetWindowText(), "Rediger Funktionsblok Biblioteker");
    EXPECT_TRUE(Narrow(d)) << "without JQ";
    EXPECT_THAT(Items(d, ctl::Libraries), ElementsAre("a", "b"));
    EXPECT_EQ(SelectedText(d, ctl::Libraries), "a");
    EXPECT_EQ(SelectedText(d, ctl::Categories), "Klima");
    EXPECT_THAT(Items(d, ctl::Entries), ElementsAre("Varme"));
    // A library and a category are selected on opening, but no entry is.
    EXPECT_EQ(d.GetItemText(ctl::Description), "") << "nothing selected, nothing shown";
    Shot(d, "library-edit-narrow");

    Select(d, ctl::Libraries, "b");
    // Changing the library keeps the category. "Klima" occurs only in a, so the list is empty for
    // b.
    EXPECT_THAT(Items(d, ctl::Entries), ElementsAre());
    Select(d, ctl::Categories, "[Alle kategorier]");
    EXPECT_THAT(Items(d, ctl::Entries), ElementsAre("Alarm", "Gardin", "Trappelys")) << "never one without CAT";
    Select(d, ctl::Entries, "Trappelys");
    EXPECT_EQ(d.GetItemText(ctl::Description), "Lys i 3 minutter");
    EXPECT_EQ(d.GetItemText(ctl::EditDate), "01-02-2026 10:00:00");
    EXPECT_EQ(d.GetItemText(ctl::EditAuthor), "mont\xF8r");
    EXPECT_EQ(d.GetItemText(ctl::EditHelpId), "150");
    EXPECT_EQ(d.GetItemText(ctl::EditVersion), "3000");
    // The control packs the modifiers above the key: Control 2 and key 0x74 give 0x274.
    EXPECT_EQ(d.item<kvo::ui::HotKeyCtrl>(ctl::EditHotKey)->GetHotKey(), (kvo::ui::HOTKEYF_CONTROL << 8) | 0x74u);
    // The entry's category is selected; the list stays as it is.
    EXPECT_EQ(SelectedText(d, ctl::Categories), "Lys");
    // Showing the entry's category doesn't filter the list again, or the other entries would
    // vanish at the first click.
    EXPECT_EQ(Items(d, ctl::Entries).size(), 3u);
    Select(d, ctl::Entries, "Alarm");
    EXPECT_EQ(d.GetItemText(ctl::EditHelpId), "") << "a missing value shows empty";
    EXPECT_EQ(d.GetItemText(ctl::Description), "Tyverialarm");
    return kvo::ui::IDCANCEL;
  });
  ASSERT_TRUE(Menu("Biblioteker", flag.Get()));
  EXPECT_THAT(driver.errors(), ElementsAre());
}

TEST_F(EditLibraries, MarkedEntriesStayHiddenAndAreDeletedOnlyOnConfirmation) {
  StartEditing();
  // Written after the start, so the manager doesn't know this library. Whether it appears later
  // tells if the folder was read again.
  WriteLibrary("c.kvb", {{"Pumpe", "Vand", ""}});
  // Cancel comes first because it must leave the file as it was, and the second round needs all
  // entries.
  for (const int button : {kvo::ui::IDCANCEL, kvo::ui::IDOK}) {
    SCOPED_TRACE(button);
    const auto before = FileText(LibDir() / "b.kvb");
    kvo::ui::ScriptedDriver driver;
    driver.Dialog(dlg::EditFB, [&](kvo::ui::Dialog& d) {
      Select(d, ctl::Libraries, "b");
      Select(d, ctl::Categories, "[Alle kategorier]");
      Select(d, ctl::Entries, "Gardin");
      d.Click(ctl::EditDeleteFB);
      // "Gardin" stands between "Alarm" and "Trappelys", and the selection goes up to "Alarm",
      // whose values are shown at once.
      EXPECT_EQ(SelectedText(d, ctl::Entries), "Alarm") << "the item before takes the selection";
      EXPECT_EQ(d.GetItemText(ctl::Description), "Tyverialarm");
      Select(d, ctl::Entries, "Trappelys");
      d.Click(ctl::EditDeleteFB);
      Select(d, ctl::Categories, "Lys");
      // Both entries of this category are marked. Changing the filter rebuilds the list and must
      // not bring them back.
      EXPECT_THAT(Items(d, ctl::Entries), ElementsAre());
      Select(d, ctl::Categories, "[Alle kategorier]");
      EXPECT_THAT(Items(d, ctl::Entries), ElementsAre("Alarm"));
      return button;
    });
    ASSERT_TRUE(Menu("Biblioteker", flag.Get()));
    if (button == kvo::ui::IDOK) {
      // The entry without a category is never listed in the dialog, yet it survives the rewrite of
      // the file.
      EXPECT_THAT(Texts("b.kvb"), ElementsAre("Alarm", "Uden kategori"));
      EXPECT_EQ(AppProfile().GetProfileString("CCmdFBLibEditDlg", "LastLib"), "b");
      EXPECT_EQ(AppProfile().GetProfileString("CCmdFBLibEditDlg", "LastCat"), "[Alle kategorier]");
    } else {
      EXPECT_EQ(FileText(LibDir() / "b.kvb"), before);
    }
    // Only a confirmation has the manager read the folder again.
    ComPtr<IUnknown> third;
    // Index 2 is the new library c, known only after the folder was read again.
    EXPECT_EQ(SUCCEEDED(manager->GetLibrary(2, third.ReleaseAndGetAddressOf())), button == kvo::ui::IDOK);
  }
}

TEST_F(EditLibraries, TheLibraryLastEditedWinsOverTheOneLastStoredInto) {
  StartEditing();
  struct Case {
    const char* stored;
    const char* edited;
    const char* category;
    const char* library;
    const char* selectedCategory;
  } cases[] = {
      {"B", "q", "", "b", "Klima"},
      {"B", "", "", "a", "Klima"},  // an empty value matches the first library
      {"b", "a", "lys", "a", "Lys"},
      {"x", "z", "ukendt", "a", "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    AppProfile().WriteProfileString("CCmdStoreFBDlg", "LastLib", c.stored);
    AppProfile().WriteProfileString("CCmdFBLibEditDlg", "LastLib", c.edited);
    AppProfile().WriteProfileString("CCmdFBLibEditDlg", "LastCat", c.category);
    kvo::ui::ScriptedDriver driver;
    driver.Dialog(dlg::EditFB, [&](kvo::ui::Dialog& d) {
      EXPECT_EQ(SelectedText(d, ctl::Libraries), c.library);
      EXPECT_EQ(SelectedText(d, ctl::Categories), c.selectedCategory);
      return kvo::ui::IDCANCEL;
    });
    ASSERT_TRUE(Menu("Biblioteker", flag.Get()));
  }
}

TEST_F(EditLibraries, ANewLibraryIsAnEmptyFileAndATakenNameMakesNothing) {
  StartEditing();
  const auto before = FileText(LibDir() / "b.kvb");
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::EditFB, [&](kvo::ui::Dialog& d) {
    // The three clicks on the new button use the three scripted name dialogs below in their order:
    // a new name, a taken name and a cancelled one.
    d.Click(ctl::EditNew);
    EXPECT_THAT(Items(d, ctl::Libraries), ElementsAre("a", "b", "Pumper"));
    Select(d, ctl::Libraries, "Pumper");
    EXPECT_THAT(Items(d, ctl::Entries), ElementsAre());
    d.Click(ctl::EditNew);
    d.Click(ctl::EditNew);
    // Neither the taken name nor the cancelled dialog added a library.
    EXPECT_EQ(Items(d, ctl::Libraries).size(), 3u);
    return kvo::ui::IDCANCEL;
  });
  driver.Dialog(dlg::NewLibrary, [](kvo::ui::Dialog& d) {
    d.SetItemText(ctl::NewLibraryName, "Pumper");
    return kvo::ui::IDOK;
  });
  driver.Dialog(dlg::NewLibrary, [](kvo::ui::Dialog& d) {
    // Library b exists, and a name that differs only in case counts as taken.
    d.SetItemText(ctl::NewLibraryName, "B");
    return kvo::ui::IDOK;
  });
  driver.Dialog(dlg::NewLibrary, [](kvo::ui::Dialog& d) {
    d.SetItemText(ctl::NewLibraryName, "Ventiler");
    return kvo::ui::IDCANCEL;
  });
  ASSERT_TRUE(Menu("Biblioteker", flag.Get()));
  EXPECT_THAT(driver.errors(), ElementsAre());
  // Every scripted dialog was opened, so the two that made nothing did ask for a name.
  EXPECT_EQ(driver.Pending(), 0u);
  ASSERT_TRUE(std::filesystem::exists(LibDir() / "Pumper.kvb")) << "kept although the dialog was cancelled";
  EXPECT_EQ(std::filesystem::file_size(LibDir() / "Pumper.kvb"), 0u);
  EXPECT_EQ(FileText(LibDir() / "b.kvb"), before);
  EXPECT_FALSE(std::filesystem::exists(LibDir() / "Ventiler.kvb"));
}

TEST_F(EditLibraries, UpdateWritesTheKeyOfTheSelectedEntryAtOnce) {
  StartEditing();
  AppProfile().WriteProfileString("USER", "EDITLIBS", "JQ");
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::EditFB, [&](kvo::ui::Dialog& d) {
    EXPECT_FALSE(Narrow(d));
    Select(d, ctl::Libraries, "b");
    Select(d, ctl::Categories, "[Alle kategorier]");
    Select(d, ctl::Entries, "Gardin");
    // The marked deletion is there to be dropped: the key is written at once, and the write must
    // not carry the deletion along.
    d.Click(ctl::EditDeleteFB);
    EXPECT_EQ(SelectedText(d, ctl::Entries), "Alarm");
    d.item<kvo::ui::HotKeyCtrl>(ctl::EditHotKey)->PressKey(0x75, kvo::ui::HOTKEYF_CONTROL);
    Shot(d, "library-edit-wide");
    d.Click(ctl::EditUpdateKey);
    return kvo::ui::IDCANCEL;
  });
  ASSERT_TRUE(Menu("Biblioteker", flag.Get()));
  const auto heads = RecordHeads(LibDir() / "b.kvb");
  ASSERT_EQ(heads.size(), 4u) << "the cancelled deletion is dropped";
  EXPECT_THAT(heads[1], HasSubstr("TEXT=|Alarm|"));
  // The key goes to "Alarm", the entry selected after the deletion was marked. Key 0x75 is 117 in
  // decimal, and Control is 2.
  EXPECT_THAT(heads[1], HasSubstr("VKEY=|117| MODIFIER=|2| ACCTEXT=|Ctrl.+" + HotKeyDisplayText(0x75, 0) + "|"));
  // "Gardin" had been selected before and must not receive the key.
  EXPECT_THAT(heads[2], ::testing::Not(HasSubstr("VKEY")));
  EXPECT_THAT(heads[0], HasSubstr("VKEY=|116|"));
}

TEST_F(EditLibraries, ALinkEntryShowsTheTypesOfItsProxies) {
  // The second entry has a primary type the dialog has no name for, which it shows as a question
  // mark.
  WriteLibrary("c.kvl", {{"Ekko", "Link", "Spejler", "3000", std::nullopt, std::nullopt, "", elem::TypeFlag,
                          elem::TypeOutput},
                         {"Ukendt", "Link", "", "3000", std::nullopt, std::nullopt, "", 99, elem::TypeInteger}},
               true);
  Start({Command(CLSID_CmdFLManager, "Links", kMenu), Linking(2)});
  kvo::ui::ScriptedDriver driver;
  driver.Dialog(dlg::EditFL, [&](kvo::ui::Dialog& d) {
    EXPECT_EQ(d.GetWindowText(), "Rediger Funktionslink Biblioteker");
    EXPECT_EQ(d.item(ctl::EditHotKey), nullptr);
    EXPECT_NE(d.item(ctl::EditDeleteFL), nullptr);
    EXPECT_THAT(Items(d, ctl::Libraries), ElementsAre("c"));
    Select(d, ctl::Entries, "Ekko");
    EXPECT_EQ(d.GetItemText(ctl::EditPrimaryType), "Flag");
    EXPECT_EQ(d.GetItemText(ctl::EditSecondaryType), "Udgang");
    Select(d, ctl::Entries, "Ukendt");
    EXPECT_EQ(d.GetItemText(ctl::EditPrimaryType), "?");
    EXPECT_EQ(d.GetItemText(ctl::EditSecondaryType), "Heltal");
    Shot(d, "library-edit-links");
    d.Click(ctl::EditDeleteFL);
    EXPECT_EQ(d.GetItemText(ctl::EditPrimaryType), "Flag") << "Ekko is selected now";
    d.Click(ctl::EditNew);
    return kvo::ui::IDOK;
  });
  driver.Dialog(dlg::NewLibrary, [](kvo::ui::Dialog& d) {
    d.SetItemText(ctl::NewLibraryName, "Nye");
    return kvo::ui::IDOK;
  });
  ASSERT_TRUE(Menu("Links", flag.Get()));
  // OK carries out the marked deletion, and only the other entry remains.
  EXPECT_THAT(Texts("c.kvl"), ElementsAre("Ekko"));
  // A library made from the link dialog gets the extension of link libraries.
  EXPECT_TRUE(std::filesystem::exists(LibDir() / "Nye.kvl"));
}


TEST(NewLibraryDialog, TheNameIsRefusedOnlyWhenEmptyOrHoldingTheSequence) {
  kvo::ui::ScriptedDriver driver;
  struct Case {
    const char* typed;
    bool enabled;
  } cases[] = {{"Pumper", true}, {"", false}, {"a\\b", true}, {"a/b", true}, {"a.b", true}, {"x\\/.y", false}};
  driver.Dialog(dlg::NewLibrary, [&](kvo::ui::Dialog& d) {
    EXPECT_TRUE(d.item(kvo::ui::IDOK)->IsWindowEnabled()) << "enabled before typing";
    for (const Case& c : cases) {
      d.SetItemText(ctl::NewLibraryName, c.typed);
      EXPECT_EQ(d.item(kvo::ui::IDOK)->IsWindowEnabled(), c.enabled) << c.typed;
    }
    d.SetItemText(ctl::NewLibraryName, "Pumper");
    if (const char* keep = std::getenv("KVO_SCREENSHOTS")) d.SaveScreenshot(std::string(keep) + "/newlib.png");
    return kvo::ui::IDOK;
  });
  // OK at once, without typing: the button is on from the start, so an empty name can be returned.
  driver.Dialog(dlg::NewLibrary, [](kvo::ui::Dialog&) { return kvo::ui::IDOK; });
  CNewLibDlg dialog;
  EXPECT_EQ(dialog.DoModal(), kvo::ui::IDOK);
  EXPECT_EQ(dialog.name, "Pumper");
  CNewLibDlg at_once;
  EXPECT_EQ(at_once.DoModal(), kvo::ui::IDOK);
  EXPECT_EQ(at_once.name, "");
}

TEST(NewLibraryFile, ANameStaysInTheFolderAndNeverReplacesALibrary) {
  kvo::testing::TempDir dir{"kvo-newlib"};
  {
    // Closed at the end of the block, so its content is on disk before the names are tried.
    std::ofstream out(dir.path() / "Lys.kvb");
    out << "kept";
  }
  // An empty path means refused. The list has an empty name, a leading dot, path separators, a
  // control character and the existing name in two spellings, so case is ignored here too.
  for (const char* refused : {"", ".skjult", "../ud", "a/b", "a\\b", "tab\there", "lys", "Lys"})
    EXPECT_TRUE(CreateLibraryFile(dir.path(), refused, ".kvb").empty()) << refused;
  EXPECT_EQ(FileText(dir.path() / "Lys.kvb"), "kept");
  // A space inside the name is allowed, and the returned path has the extension added.
  const auto made = CreateLibraryFile(dir.path(), "Pumper 2", ".kvb");
  EXPECT_EQ(made, dir.path() / "Pumper 2.kvb");
  EXPECT_TRUE(std::filesystem::exists(made));
  // The file just made now counts as taken.
  EXPECT_TRUE(CreateLibraryFile(dir.path(), "Pumper 2", ".kvb").empty());
}

}  // namespace
}  // namespace kvo::edittest
