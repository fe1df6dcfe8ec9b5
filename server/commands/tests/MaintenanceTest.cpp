// The maintenance command run by kvocore through the document, with the two
// library managers over library files of the user-library folder: its popup
// answered by a scripted choice, the library texts marked for translation,
// a function block locked and the links of local resources repaired.

#include <gmock/gmock.h>

#include "../src/EditCommands.h"
#include "EditingRig.h"
#include "kvo/com/Bstr.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/LibraryManagers.h"
#include "kvo/ui/Menu.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::edittest {
namespace {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using ::testing::ElementsAre;
namespace elem = kvo::elem;
using namespace kvo::server;

// Popup ids of the three entries that act; the first test shows ids 1 to 5 answered with a refusal
// box and no change to the document.
constexpr unsigned kTranslate = 6, kLock = 7, kRepair = 8;

std::string NoteOf(IBasic* e) {
  Bstr text;
  e->get_Note(text.Out());
  return text.Ansi();
}

// Starts at 0, so a read that fails without writing shows up as no flags instead of a random
// number.
LONG FlagsOf(IBasic* e) {
  LONG flags = 0;
  e->get_flags(&flags);
  return flags;
}

LONG IconOf(IBasic* e) {
  LONG icon = 0;
  e->get_Icon(&icon);
  return icon;
}

// Order matters in the tests built on this fixture: write any libraries first, call StartAll so
// that the block manager reads them, then call Choose once per run of the command.
class Maintenance : public EditingTest {
 protected:
  // Only builds the path; the folder itself is created in WriteBlocks.
  std::filesystem::path LibDir() const { return dir_.path() / "UserLibs"; }

  void StartAll() {
    Start({Command(CLSID_CmdFLManager, "Links", 0), Command(CLSID_CmdFBManager, "Blokke", 0),
           Command(CLSID_CmdTest, "Vedligehold", kMenu)});
    // The libraries are read as the insertion command has them read at start.
    if (const auto blocks = kvo::com::QueryAs<ICmdFBManager>(doc->Object(kFBManagerName).Get())) blocks->Reload();
  }

  // Runs the command on `selected` with the popup answered by `choice`;
  // a message box that follows is confirmed.
  void Choose(unsigned choice, IBasic* selected, kvo::ui::ScriptedDriver& driver, bool box = false) {
    // The answers are queued before the command runs, because the popup and the box ask for them
    // while Menu is still executing.
    driver.ChooseMenu(choice);
    if (box) driver.AnswerMessageBox(kvo::ui::IDOK);
    ASSERT_TRUE(Menu("Vedligehold", selected));
    // Catches an expected box that never came: its scripted answer would still be waiting here.
    EXPECT_EQ(driver.Pending(), 0u);
  }

  // A library of function blocks, one record each.
  void WriteBlocks(const std::string& name, const std::vector<ComPtr<IBasic>>& blocks) {
    ComPtr<IFileManager> files;
    ASSERT_EQ(CreateServerObject(CLSID_FileManager, IFileManager::iid, files.PutVoid()), S_OK);
    for (const auto& block : blocks) {
      // The info strings below are set without a record number, so they have to follow the
      // StoreElement of their own block inside the loop. A failed assertion leaves only this
      // helper; the calling test goes on.
      ASSERT_EQ(files->StoreElement(block.Get(), Bstr(u"FB").Get()), S_OK);
      files->SetInfoString(Bstr::FromAnsi(libtag::Text).Get(), Bstr::FromAnsi(TextOf(block.Get())).Get());
      files->SetInfoString(Bstr::FromAnsi(libtag::AppVersion).Get(), Bstr(u"3000").Get());
    }
    // The folder must exist before Save writes into it; creating it again when it is already there
    // is no error.
    std::filesystem::create_directories(LibDir());
    ASSERT_EQ(files->Save(Bstr::FromUtf8((LibDir() / name).string()).Get()), S_OK);
  }

  // The elements of a library's records, read back from the file.
  std::vector<ComPtr<IBasic>> ReadBlocks(const std::string& name) {
    std::vector<ComPtr<IBasic>> blocks;
    // A fresh file manager, so the elements come from what the command saved on disk and not from
    // objects the test still holds.
    ComPtr<IFileManager> files;
    CreateServerObject(CLSID_FileManager, IFileManager::iid, files.PutVoid());
    EXPECT_EQ(files->Open(Bstr::FromUtf8((LibDir() / name).string()).Get()), S_OK);
    // Find takes the index to start from and gives back the index of the hit. The increment steps
    // past that hit; without it the same record would be found again. The loop ends when Find
    // fails.
    for (LONG at = 0; SUCCEEDED(files->Find(Bstr(u"FB").Get(), &at)); ++at) {
      ComPtr<IBasic> block;
      files->CreateElement(at, block.ReleaseAndGetAddressOf());
      // A record that yields no element is dropped, so callers check the size before they index
      // the result.
      if (block) blocks.push_back(block);
    }
    return blocks;
  }
};

TEST_F(Maintenance, ThePopupOffersEightEntriesAndOnlyThreeAct) {
  StartAll();
  // Taken after the start, so that only changes made by the command itself can make the later
  // comparison fail.
  const std::string before = Xml();
  kvo::ui::ScriptedDriver driver;
  driver.Menu([](const kvo::ui::Menu& menu, kvo::ui::Point at) {
    std::vector<std::string> entries;
    for (int i = 0; i < menu.GetItemCount(); ++i)
      entries.push_back(std::to_string(menu.GetItemID(i)) + " " +
                        menu.GetString(static_cast<unsigned>(i), kvo::ui::MF_BYPOSITION));
    EXPECT_THAT(entries, ElementsAre("1 Update &FBs", "2 Update &FLs", "3 Update &Old Project",
                                     "4 Update &Data Files", "5 Create &Method File", "6 &TranslateLibs",
                                     "7 &Lock block", "8 Red projekt"));
    EXPECT_EQ(at.x, 100);
    EXPECT_EQ(at.y, 100);
    return 0u;  // dismissed
  });
  // Even a dismissed popup ends in the refusal box, so this run needs an answer too: one dismissal
  // plus choices 1 to 5 gives the six boxes counted below.
  driver.AnswerMessageBox(kvo::ui::IDOK);
  ASSERT_TRUE(Menu("Vedligehold", flag.Get()));
  for (unsigned choice = 1; choice <= 5; ++choice) Choose(choice, flag.Get(), driver, true);
  EXPECT_EQ(driver.boxes().size(), 6u);
  for (const auto& box : driver.boxes()) EXPECT_EQ(box.text, "Selection not possible");
  EXPECT_EQ(Xml(), before);
  EXPECT_FALSE(UndoEnabled());
  EXPECT_TRUE(driver.errors().empty());
}

TEST_F(Maintenance, TranslationMarksEveryLibraryElementAndBeepsAtWhatItCannotMark) {
  // A block with the library icon holding a resource, a local value and an
  // element of a type the marking does not know; a block with another icon.
  auto held = New(CLSID_FB, elem::TypeFunctionBlock, "Varme");
  // 14 is the icon that spares a block the two extra beeps; locking a block sets the same number.
  held->put_Icon(14);
  held->put_DefaultText(Bstr(u"standard").Get());
  auto lamp = New(CLSID_Bool, elem::TypeFlag, "Lys", 10);
  lamp->put_Note(Bstr(u"abc|").Get());
  lamp->put_IniString(Bstr(u"1").Get());
  // A local value is passed over silently: its text stays unmarked and, unlike the group, it
  // causes no beep.
  auto local = New(CLSID_Int, elem::TypeInteger, "Lokal", elem::MainTypeRefPrimary);
  auto group = New(CLSID_Simple, elem::TypeGroup, "Gruppe");
  for (auto* e : {lamp.Get(), local.Get(), group.Get()}) held->InsertChild(e, nullptr);
  auto other = New(CLSID_FB, elem::TypeFunctionBlock, "Alarm");
  other->put_Icon(3);
  other->put_Note(Bstr(u"|a|b").Get());
  // Has to come before StartAll, which makes the block manager reload the library files.
  WriteBlocks("a.kvb", {held, other});
  StartAll();

  kvo::ui::ScriptedDriver driver;
  // No selection is needed, since the translation works on the library files and not on an element
  // of the document.
  Choose(kTranslate, nullptr, driver, true);
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].text, "Translate complete");
  // Unknown type: one beep; a block without the library icon: two.
  EXPECT_THAT(driver.Beeps(), ElementsAre("500 50", "1000 20", "500 50"));
  EXPECT_THAT(frame.statusTexts, ::testing::Contains("Error translating type: 50 : Text: Gruppe"));
  EXPECT_THAT(frame.statusTexts, ::testing::Contains("Error translating type: 40 : Text: Alarm (NOT Halmor ICON)"));

  auto blocks = ReadBlocks("a.kvb");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(TextOf(blocks[0].Get()), "~Varme~");
  EXPECT_THAT(ChildTexts(blocks[0].Get()), ElementsAre("~Lys~", "Lokal", "Gruppe"));
  const auto marked = FirstChildOf(blocks[0].Get());
  // The note "abc|" has no leading bar, so the part before its bar is taken as the first field,
  // wrapped in tildes and given the bar it lacked.
  EXPECT_EQ(NoteOf(marked.Get()), "|~abc~|");
  EXPECT_EQ(IniStringOf(marked.Get()), "~1~");
  Bstr defaultText;
  blocks[0]->get_DefaultText(defaultText.Out());
  // The default text "standard" is emptied, not marked.
  EXPECT_EQ(defaultText.Ansi(), "");
  // Marked all the same; a note that starts with "|" keeps its fields.
  EXPECT_EQ(TextOf(blocks[1].Get()), "~Alarm~");
  // Only the first field is wrapped: in "|a|b" the "a" gets tildes and the "b" stays as it was.
  EXPECT_EQ(NoteOf(blocks[1].Get()), "|~a~|b");

  // Twice: two tildes on each side.
  Choose(kTranslate, nullptr, driver, true);
  blocks = ReadBlocks("a.kvb");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(TextOf(blocks[0].Get()), "~~Varme~~");
}

TEST_F(Maintenance, LockingAFunctionBlockWithdrawsItsPermissionsAndOnlyAFunctionBlock) {
  const LONG locks = static_cast<LONG>(elem::FlagLockDelete | elem::FlagLockEditText);
  const LONG granted = static_cast<LONG>(elem::FlagDelete | elem::FlagEditText | elem::FlagMove);
  auto block = New(CLSID_FB, elem::TypeFunctionBlock, "Blok");
  auto inside = New(CLSID_Bool, elem::TypeFlag, "Inde");
  Add(root.Get(), block.Get());
  Add(block.Get(), inside.Get());
  // All three start with the same flags; the one outside the block serves as the control.
  for (auto* e : {block.Get(), inside.Get(), flag.Get()}) e->put_flags(locks | granted);
  StartAll();
  const std::string before = Xml();

  kvo::ui::ScriptedDriver driver;
  Choose(kLock, flag.Get(), driver, true);
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].text, "First select a FunctionBlock");
  EXPECT_EQ(Xml(), before);

  Choose(kLock, block.Get(), driver);
  // Still the one box from the refused attempt, as the driver keeps its boxes across runs; a
  // successful lock shows none.
  EXPECT_EQ(driver.boxes().size(), 1u);
  // Delete and edit-text permissions are gone from the block and from its child alike, while the
  // two lock flags and the move permission remain.
  for (auto* e : {block.Get(), inside.Get()}) EXPECT_EQ(FlagsOf(e), locks | static_cast<LONG>(elem::FlagMove));
  EXPECT_EQ(IconOf(block.Get()), 14);
  EXPECT_EQ(FlagsOf(flag.Get()), locks | granted);
  EXPECT_FALSE(UndoEnabled());
}

TEST_F(Maintenance, RepairLinksLocalResourcesByTheirMainType) {
  // root / program / A / B / C / resources
  auto a = New(CLSID_Simple, elem::TypeGroup, "A");
  auto b = New(CLSID_Simple, elem::TypeGroup, "B");
  auto c = New(CLSID_Simple, elem::TypeGroup, "C");
  // With this nesting the program is the fourth parent up from a resource in C, whereas a resource
  // directly under the root has only the root above it.
  Add(program.Get(), a.Get());
  Add(a.Get(), b.Get());
  Add(b.Get(), c.Get());
  auto first = New(CLSID_Int, elem::TypeInteger, "Primaer", elem::MainTypeRefPrimary);
  auto second = New(CLSID_Int, elem::TypeInteger, "Sekundaer", elem::MainTypeRefSecondary);
  auto constant = New(CLSID_Int, elem::TypeInteger, "Konstant", elem::MainTypeConstant);
  auto nearTop = New(CLSID_Int, elem::TypeInteger, "Oeverst", elem::MainTypeRefPrimary);
  auto noSecond = New(CLSID_Int, elem::TypeInteger, "Uden", elem::MainTypeRefSecondary);
  auto notAResource = New(CLSID_Simple, elem::TypeProgramSimple, "Program", elem::MainTypeRefPrimary);
  for (auto* e : {first.Get(), second.Get(), constant.Get(), notAResource.Get()}) Add(c.Get(), e);
  Add(root.Get(), nearTop.Get());
  Add(root.Get(), noSecond.Get());
  // The secondary resource is expected to link to the parent of its second link, here the body.
  // "Uden" gets no second link and therefore ends without a link.
  second->put_Link2(actions[1].Get());  // its parent is the program's body
  // Linked beforehand to an unrelated element, so that a repair touching them would show.
  // "Program" has a primary main type but not a resource's type, which proves that the main type
  // alone is not enough.
  for (auto* e : {constant.Get(), notAResource.Get()}) e->put_Link(flag.Get());
  StartAll();

  kvo::ui::ScriptedDriver driver;
  Choose(kRepair, nullptr, driver);
  EXPECT_TRUE(driver.boxes().empty());
  EXPECT_TRUE(SameElement(LinkOf(first.Get()).Get(), program.Get()));
  EXPECT_TRUE(SameElement(LinkOf(second.Get()).Get(), body.Get()));
  EXPECT_TRUE(SameElement(LinkOf(constant.Get()).Get(), flag.Get()));
  EXPECT_TRUE(SameElement(LinkOf(notAResource.Get()).Get(), flag.Get()));
  // No program lies above it, so the link stays empty and the command still finishes without a
  // message.
  EXPECT_FALSE(LinkOf(nearTop.Get()));
  EXPECT_FALSE(LinkOf(noSecond.Get()));
  EXPECT_FALSE(UndoEnabled());
}

}  // namespace
}  // namespace kvo::edittest
