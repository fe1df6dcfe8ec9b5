// The small commands on the selected element and the lock-flag converter.

#include <gmock/gmock.h>

#include <fstream>
#include <iterator>

#include "../src/EditCommands.h"
#include "EditingRig.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/dialogs/Dialogs.h"
#include "kvo/server/commands/FlagConverter.h"
#include "kvo/testing/UiTest.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::edittest {
namespace {

using kvo::com::ComPtr;
using ::testing::ElementsAre;
namespace elem = kvo::elem;
using namespace kvo::server;

// The result of get_flags is not checked, so a call that fails without writing gives 0. The value
// is signed like the interface's; the tests cast it to ULONG before comparing it with the elem
// flag masks.
LONG FlagsOf(IBasic* e) {
  LONG flags = 0;
  e->get_flags(&flags);
  return flags;
}

TEST(FlagConverter, GrantsOrWithdrawsExactlyThePermissionsWhoseLockBitIsSet) {
  // The nine permissions here pair by name with the nine lock bits in kAllLocks. A permission
  // added to one mask needs its partner in the other, or the full-mask rows no longer balance.
  constexpr ULONG kAllPermissions = elem::FlagEditStaticData | elem::FlagDelete | elem::FlagInsert | elem::FlagMove |
                                    elem::FlagCopy | elem::FlagSort | elem::FlagEditValue | elem::FlagEditText |
                                    elem::FlagEditNote;
  constexpr ULONG kAllLocks = elem::FlagLockEditStaticData | elem::FlagLockEditNote | elem::FlagLockSort |
                              elem::FlagLockMove | elem::FlagLockCopy | elem::FlagLockDelete | elem::FlagLockInsert |
                              elem::FlagLockEditValue | elem::FlagLockEditText;
  // Lock bits are input only and appear unchanged in each expected value. With FlagLockMove,
  // FlagMove and FlagCopy set, mode 7 clears FlagMove but leaves FlagCopy, because no lock bit
  // guards the copy. The last row gives the one exception, chosen by parentType: under
  // TypeSettings locking takes FlagEditText but leaves FlagEditValue.
  struct Case {
    const char* name;
    ULONG flags;
    LONG mode;
    LONG parentType;
    ULONG expected;
  } cases[] = {
      {"unlock grants every guarded permission", kAllLocks, CFlagConverter::Unlock, elem::TypeProject,
       kAllLocks | kAllPermissions},
      {"unlock without lock bits changes nothing", elem::FlagVisible, CFlagConverter::Unlock, 0, elem::FlagVisible},
      {"lock withdraws every guarded permission", kAllLocks | kAllPermissions | elem::FlagLoggingOn, 1,
       elem::TypeProject, kAllLocks | elem::FlagLoggingOn},
      {"any mode but 0 locks", elem::FlagLockMove | elem::FlagMove | elem::FlagCopy, 7, 0,
       elem::FlagLockMove | elem::FlagCopy},
      {"a value inside settings stays editable", elem::FlagLockEditValue | elem::FlagLockEditText |
                                                     elem::FlagEditValue | elem::FlagEditText,
       CFlagConverter::Lock, elem::TypeSettings, elem::FlagLockEditValue | elem::FlagLockEditText | elem::FlagEditValue},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CFlagConverter::Convert(c.flags, c.mode, c.parentType), c.expected) << c.name;
  }
}

using SmallCommands = EditingTest;

// The tree is block, settings, value, and the command runs on the block alone, so the change in
// the value shows that the walk goes two levels down.
TEST_F(SmallCommands, UnlockGrantsTheLockedPermissionsOfTheSubtreeAndUndoLocksThemAgain) {
  const ULONG locks = elem::FlagLockMove | elem::FlagLockEditValue;
  auto block = New(CLSID_FB, elem::TypeFunctionBlock, "Blok");
  auto settings = New(CLSID_Simple, elem::TypeSettings, "Indstillinger");
  auto value = New(CLSID_Bool, elem::TypeFlag, "V\xE6rdi");
  Add(root.Get(), block.Get());
  Add(block.Get(), settings.Get());
  Add(settings.Get(), value.Get());
  block->put_flags(static_cast<LONG>(locks));
  // The value starts with FlagEditValue because locking leaves that bit alone inside settings.
  // Without it here, unlocking would add the bit, locking again would keep it, and the project
  // after undo would differ from the one before.
  value->put_flags(static_cast<LONG>(locks | elem::FlagEditValue));
  // Both start values differ from the 15 and 0 expected after unlocking, so the checks below
  // cannot pass on an untouched element.
  block->put_Icon(16);
  block->put_HelpID(4711);
  Start({Command(CLSID_CmdUnlock, "L\xE5s op", kMenu)});
  const std::string before = Xml();

  ASSERT_TRUE(Menu("L\xE5s op", block.Get()));
  // The lock bits stay set after unlocking; they are what tells a later lock which permissions to
  // withdraw again.
  EXPECT_EQ(static_cast<ULONG>(FlagsOf(block.Get())), locks | elem::FlagMove | elem::FlagEditValue);
  EXPECT_EQ(static_cast<ULONG>(FlagsOf(value.Get())), locks | elem::FlagMove | elem::FlagEditValue);
  LONG icon = 0, help = 0;
  block->get_Icon(&icon);
  block->get_HelpID(&help);
  EXPECT_EQ(icon, 15);
  EXPECT_EQ(help, 0);
  const std::string after = Xml();

  Undo();
  EXPECT_EQ(Xml(), before);
  EXPECT_EQ(static_cast<ULONG>(FlagsOf(value.Get())), locks | elem::FlagEditValue) << "kept inside settings";
  Redo();
  EXPECT_EQ(Xml(), after);
}

// The flags are read before the first run, so the second run must restore the whole word, not
// merely clear the logging bit.
TEST_F(SmallCommands, LogMarkSwitchesTheLoggingBitAndTwiceLeavesTheFlagsAsTheyWere) {
  Start({Command(CLSID_CmdLogMark, "Log", kMenu)});
  const LONG flags = FlagsOf(flag.Get());
  ASSERT_TRUE(Menu("Log", flag.Get()));
  EXPECT_EQ(static_cast<ULONG>(FlagsOf(flag.Get())), static_cast<ULONG>(flags) | elem::FlagLoggingOn);
  EXPECT_EQ(frame.statusTexts.back(), "Log Lampe");
  ASSERT_TRUE(Menu("Log", flag.Get()));
  EXPECT_EQ(FlagsOf(flag.Get()), flags);
}

// Both links are set on each source element, so the main type alone decides: 1 and 2 follow Link
// to the flag, 5 and 6 follow Link2 to the body, and 3 selects nothing.
TEST_F(SmallCommands, JumpSelectsTheLinkOrTheSecondLinkByMainTypeAndNothingOtherwise) {
  Start({Command(CLSID_CmdJump, "Hop", kMenu)});
  struct Case {
    LONG mainType;
    IBasic* expected;
  } cases[] = {{1, flag.Get()}, {2, flag.Get()}, {5, body.Get()}, {6, body.Get()}, {3, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mainType);
    auto from = New(CLSID_Condition, elem::TypeCondition, "Fra", c.mainType);
    from->put_Link(flag.Get());
    from->put_Link2(body.Get());
    Add(conditions.Get(), from.Get());
    // Selections pile up over the cases, so each case compares with the count just before its own
    // run. Menu must succeed for main type 3 too; a jump without a target is no failure.
    const auto selections = frame.selections.size();
    ASSERT_TRUE(Menu("Hop", from.Get()));
    if (c.expected) {
      ASSERT_EQ(frame.selections.size(), selections + 1);
      EXPECT_TRUE(SameElement(frame.selections.back().Get(), c.expected));
    } else {
      EXPECT_EQ(frame.selections.size(), selections);
    }
  }
}

TEST_F(SmallCommands, OpenShowsTheFunctionViewAndValueRunsTheRunValueDialogOnTheElement) {
  auto block = New(CLSID_FB, elem::TypeFunctionBlock, "Blok");
  Add(root.Get(), block.Get());
  Start({Command(CLSID_CmdOpen, "\xC5" "bn", kMenu), Command(CLSID_CmdValue, "V\xE6rdi", kMenu)});
  ASSERT_TRUE(Menu("\xC5" "bn", block.Get()));
  EXPECT_TRUE(frame.mode & kvo::doc::ModeProg);

  std::vector<std::pair<ValueDialog, IBasic*>> shown;
  // Takes the place of the real dialog: it notes which dialog was asked for and on which element,
  // then answers IDOK.
  const auto previous = SetValueDialogHandler([&](ValueDialog which, IBasic* element, IDomaroDoc* document) {
    EXPECT_TRUE(document);
    shown.emplace_back(which, element);
    return kvo::ui::IDOK;
  });
  ASSERT_TRUE(Menu("V\xE6rdi", flag.Get()));
  SetValueDialogHandler(previous);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, ValueDialog::RunValue);
  EXPECT_TRUE(SameElement(shown[0].second, flag.Get()));
  // Neither opening the view nor a value dialog closed with IDOK leaves an undo step.
  EXPECT_FALSE(UndoEnabled());
}

TEST_F(SmallCommands, StoreItemAddsTheElementAsOneMoreRecordToTheRecordsOpenedBefore) {
  WriteDefinition("held.def", New(CLSID_Bool, elem::TypeFlag, "Gammel").Get());
  Start({Command(CLSID_CmdStoreItem, "Gem", kMenu)});
  const auto target = DataDir() / "ny.def";
  kvo::ui::ScriptedDriver driver;
  // The File answers stand in the order in which the two clicks need them: first held.def with the
  // old record, then ny.def for the result. The dialog ends with IDCANCEL, yet the file must exist
  // afterwards, so the writing does not depend on closing with OK.
  driver
      .Dialog(244,
              [&](kvo::ui::Dialog& d) {
                EXPECT_EQ(d.GetWindowText(), "Store Item dialog");
                d.SetItemText(283, "RESOURCE NAME='Timer'");
                EXPECT_TRUE(kvo::testing::SaveScreenshot(d, KVO_SHOT_DIR, "store-item"));
                d.Click(281);
                d.Click(282);
                return kvo::ui::IDCANCEL;
              })
      .File(DataDir() / "held.def")
      .File(target);
  ASSERT_TRUE(Menu("Gem", flag.Get()));
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(driver.errors().empty()) << driver.errors().front();
  EXPECT_EQ(driver.Pending(), 0u);

  // Binary mode keeps the carriage returns; text mode on Windows would turn them into plain
  // newlines and the search for the second record would fail.
  std::ifstream in(target, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The old record must still start the file at offset 0, and the new one follows on its own line,
  // opened by the text typed into item 283.
  EXPECT_EQ(text.find("<ELEMENT"), 0u);
  EXPECT_NE(text.find("\r\n<RESOURCE NAME='Timer'"), std::string::npos);
  EXPECT_NE(text.find("Lampe"), std::string::npos);
}

}  // namespace
}  // namespace kvo::edittest
