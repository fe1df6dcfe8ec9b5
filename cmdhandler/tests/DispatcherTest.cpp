// The dispatcher over command lists of test commands, registered by class
// identifier from a component library this binary does not link: set-up
// from the lists, menus, keys, double click, drag and drop, execution with
// its undo records, undo and redo.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "TestCommands.h"
#include "kvo/cmdhandler/CmdHandler.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Guid.h"
#include "kvo/com/Module.h"
#include "kvo/fakes/FakeDocument.h"
#include "kvo/sys/Hooks.h"
#include "kvo/testing/TempDir.h"

using namespace kvo::com;
using namespace kvo::testcmd;
using kvo::cmdhandler::CCmdHandler;
using ::testing::ElementsAre;

namespace {

// 0x6000 is 24576, and the journal writes ids in decimal, so "24576" below means slot 0 and
// "24578" means slot 2.
constexpr LONG kBase = 0x6000;

// The test commands reach this object through the document, where SetUp stores it under
// kJournalName. The fixture holds its own reference, so lines written while the handler is being
// destroyed can still be read afterwards.
class Journal : public ComObject<ITestJournal> {
 public:
  HRESULT Write(BSTR line) override {
    lines.push_back(BstrToAnsi(line));
    return S_OK;
  }
  // The lines that begin with `prefix`.
  std::vector<std::string> Of(const std::string& prefix) const {
    std::vector<std::string> found;
    // rfind with position 0 can match only at the very start, so a prefix found later in a line
    // does not count.
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) found.push_back(l);
    return found;
  }
  std::vector<std::string> lines;
};

// The editor's command-update object.
class Update : public kvo::cmdui::CommandUpdate {
 public:
  explicit Update(LONG id) : id_(id) {}
  UINT Id() const override { return static_cast<UINT>(id_); }
  void Enable(bool on) override { calls.push_back(on ? "enable" : "disable"); }
  void SetCheck(int check) override { calls.push_back("check " + std::to_string(check)); }
  void SetRadio(bool on) override { calls.push_back(on ? "radio on" : "radio off"); }
  // The cast to the base comes first, so the integer carries the address of the CommandUpdate part
  // and can be turned back into that type. The Update must outlive the call that receives it.
  LONG_PTR Address() { return reinterpret_cast<LONG_PTR>(static_cast<kvo::cmdui::CommandUpdate*>(this)); }
  // Kept in call order, because the menu tests compare the whole sequence and not just the final
  // state.
  std::vector<std::string> calls;

 private:
  LONG id_;
};

// The lines of one test command (TestCommands.h gives their meaning).
struct Cmd {
  std::string name;
  // As the tests use them, ids is the number of consecutive slots claimed. In flags, 0x1 admits a
  // command to drag tests, 0x2 to menu updates, 0x4 to entries in drop and context menus (with 0x1
  // and 0x2 respectively), and 0x20 to double clicks. The value in drag is the command's answer to
  // a drag test, where 0 refuses, and entries = -1 gives a sub-menu instead of plain entries.
  LONG ids = 1, flags = 0x2, vKey = 0, modifier = 0, menuState = 0x100, drag = 0, entries = 0;
  // With registerClass = 1 the command records its class identifier, which is what lets GetCmd
  // find it.
  LONG execute = Plain, registerClass = 0;
  CLSID clsid = CLSID_TestCommand;

  // The order is the list format, so it must not change: tests edit single lines by index, such as
  // 1 for the name and 4 for the virtual key. A complete command has eleven lines.
  std::vector<std::string> Lines() const {
    return {GuidToString(clsid) + " test command " + name,
            name,
            std::to_string(ids),
            std::to_string(flags),
            std::to_string(vKey),
            std::to_string(modifier),
            std::to_string(menuState),
            std::to_string(drag),
            std::to_string(entries),
            std::to_string(execute),
            std::to_string(registerClass)};
  }
};

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only one Init succeeds per process until this reset, so each test needs it, and so does a
    // test that sets up a second handler of its own.
    kvo::cmdhandler::ResetInitialisedForTesting();
    // The broken class is registered just like the others, so its failure comes after the registry
    // lookup and differs from that of an unknown identifier.
    for (const auto& [clsid, name] :
         {std::pair{CLSID_TestCommand, "Command"}, std::pair{CLSID_OtherTestCommand, "OtherCommand"},
          std::pair{CLSID_BrokenTestCommand, "BrokenCommand"}}) {
      ClassRegistration reg;
      reg.clsid = clsid;
      reg.progId = std::string("KvoTest.") + name + ".1";
      reg.description = name;
      reg.threadingModel = "Apartment";
      reg.inprocServer = KVO_TEST_COMMANDS_PATH;
      // A fatal failure here keeps the test body from running, so no test goes on with a class
      // missing from the registry.
      ASSERT_EQ(RegisterClass(reg), S_OK);
    }
    // An ofstream creates no directories, so this has to exist before WriteList opens a file in
    // it.
    std::filesystem::create_directories(data);
    doc->SetDataDir(data.string());
    // The journal must be in the document before Init, since the commands already write their
    // "setup" lines during it.
    doc->SetObject(kJournalName, journal->GetUnknown());
    // Each beep becomes "frequency duration", such as "1000 100". The lambda captures the fixture,
    // so TearDown has to put the former hook back before the fixture goes away.
    previousBeep = kvo::sys::SetBeepHook(
        [this](unsigned hz, unsigned ms) { beeps.push_back(std::to_string(hz) + " " + std::to_string(ms)); });
  }
  void TearDown() override {
    kvo::sys::SetBeepHook(previousBeep);
    // Releasing the handler here lets its commands write their last lines while the journal and
    // the document are still alive.
    handler.Reset();
  }

  void WriteList(const std::string& file, const std::vector<std::vector<std::string>>& parts) {
    // Binary mode keeps the line ends exactly as written, a carriage return and a line feed on
    // every platform.
    std::ofstream out(data / file, std::ios::binary);
    for (const auto& part : parts)
      for (const auto& line : part) out << line << "\r\n";
  }
  // All commands go into one list, so slots follow the order of the arguments. A second call in
  // the same test overwrites the file. The assertion leaves only this helper, so the calling test
  // runs on after a failure.
  void Init(const std::vector<Cmd>& commands) {
    std::vector<std::vector<std::string>> parts;
    for (const auto& c : commands) parts.push_back(c.Lines());
    WriteList("commands.kvocmd", parts);
    ASSERT_EQ(handler->Init(static_cast<IDomaroDoc*>(doc.Get()), kBase), S_OK);
  }
  HRESULT Press(UINT vk, bool ctrl, bool shift, LONG* handled, UINT message = kvo::cmdui::KeyDown) {
    // The message lives on this stack frame and is passed as an integer address, so it is valid
    // only until ExecuteHotKey returns.
    kvo::cmdui::KeyMessage msg{message, vk, 0, ctrl, shift};
    return handler->ExecuteHotKey(reinterpret_cast<LONG_PTR>(&msg), handled);
  }
  LONG Drop(LONG_PTR point = 0) {
    // Starting at -1 tells a result that was never written from a real answer of 0. The check
    // below is a non-fatal one because a fatal assertion needs a function that returns void.
    LONG result = -1;
    EXPECT_EQ(handler->ExecuteDrop(nullptr, nullptr, 2, point, &result), S_OK);
    return result;
  }
  // The blanks around the word keep a command whose name merely contains it from matching.
  std::vector<std::string> Executed() const { return journalOf(" execute "); }
  std::vector<std::string> journalOf(const std::string& event) const {
    std::vector<std::string> found;
    for (const auto& l : journal->lines)
      if (l.find(event) != std::string::npos) found.push_back(l);
    return found;
  }

  kvo::testing::TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in the order of
  // declaration.
  std::filesystem::path data = dir / "Data";
  ComPtr<kvo::fakes::FakeDocument> doc = MakeObject<kvo::fakes::FakeDocument>();
  ComPtr<Journal> journal = MakeObject<Journal>();
  ComPtr<CCmdHandler> handler = MakeObject<CCmdHandler>();
  std::vector<std::string> beeps;
  kvo::sys::BeepHook previousBeep;
};

// ---------------------------------------------------------------------------
// Set-up from the command lists

TEST_F(Dispatcher, SetsCommandsUpFromTheListsInNameOrder) {
  // B's file is written first but a.kvocmd is read first. A therefore takes slots 0 and 1 (24576
  // and 24577) and B takes slot 2 (24578), which makes three slots.
  Cmd b{.name = "B"};
  Cmd a{.name = "A", .ids = 2};
  // A comment line between commands, a name with a comment after "[" and
  // one with text after a tab.
  auto aLines = a.Lines();
  aLines[1] = "A[first list";
  auto bLines = b.Lines();
  bLines[1] = "B\tsecond list";
  WriteList("b.kvocmd", {bLines});
  WriteList("a.kvocmd", {{"not a command"}, aLines});
  ASSERT_EQ(handler->Init(static_cast<IDomaroDoc*>(doc.Get()), kBase), S_OK);

  EXPECT_THAT(journal->Of("A setup"), ElementsAre("A setup 24576"));
  EXPECT_THAT(journal->Of("B setup"), ElementsAre("B setup 24578"));
  EXPECT_EQ(handler->SlotCount(), 3u);
  EXPECT_TRUE(handler->Lines(1).empty());  // store 1 is emptied at the end
  EXPECT_TRUE(beeps.empty());

  Bstr tip;
  // kBase + 1 is A's second slot, so any id a command claims leads to it. With three slots, kBase
  // + 3 is the first id past the end.
  ASSERT_EQ(handler->GetCommandTip(kBase + 1, tip.Out()), S_OK);
  EXPECT_EQ(tip.Ansi(), "tip A");
  ASSERT_EQ(handler->GetCommandTip(kBase + 2, tip.Out()), S_OK);
  EXPECT_EQ(tip.Ansi(), "tip B");
  EXPECT_EQ(handler->GetCommandTip(kBase + 3, tip.Out()), E_INVALIDARG);
  EXPECT_EQ(handler->GetCommandTip(kBase - 1, tip.Out()), E_INVALIDARG);
  EXPECT_EQ(handler->ExecuteMenu(kBase + 3), E_INVALIDARG);
  EXPECT_TRUE(Executed().empty());

  // Once per process.
  auto second = MakeObject<CCmdHandler>();
  EXPECT_EQ(second->Init(static_cast<IDomaroDoc*>(doc.Get()), kBase), E_FAIL);
  EXPECT_EQ(second->SlotCount(), 0u);
}

TEST_F(Dispatcher, AClassThatCannotBeCreatedBeepsTwiceAndItsLinesAreSkipped) {
  // The first identifier is not registered at all; the second is registered but still gives no
  // usable command. Both must end the same way.
  for (const CLSID unusable : {MakeGuid("{00000000-1111-2222-3333-444444444444}"), CLSID_BrokenTestCommand}) {
    SCOPED_TRACE(GuidToString(unusable));
    kvo::cmdhandler::ResetInitialisedForTesting();
    journal->lines.clear();
    beeps.clear();
    handler = MakeObject<CCmdHandler>();
    Init({Cmd{.name = "X", .clsid = unusable}, Cmd{.name = "Y"}});
    // Exactly one pair of beeps: the remaining lines of X are passed over without further ones. X
    // claims no slot either, so Y starts at 24576.
    EXPECT_EQ(beeps, (std::vector<std::string>{"100 100", "1000 100"}));
    EXPECT_THAT(journal->Of("Y setup"), ElementsAre("Y setup 24576"));
    EXPECT_EQ(handler->SlotCount(), 1u);
  }
}

TEST_F(Dispatcher, AListThatEndsInsideACommandLeavesThatCommandOut) {
  Cmd cut{.name = "Cut", .ids = 2, .flags = 0x23, .vKey = 0x41, .modifier = 2, .registerClass = 1};
  auto lines = cut.Lines();
  // Indexes 0 to 7 stay, from the class identifier to drag, so entries, execute and registerClass
  // are missing.
  lines.resize(8);  // ends before its last two lines
  WriteList("a.kvocmd", {Cmd{.name = "Whole"}.Lines()});
  WriteList("b.kvocmd", {lines});
  ASSERT_EQ(handler->Init(static_cast<IDomaroDoc*>(doc.Get()), kBase), S_OK);

  EXPECT_EQ(beeps, (std::vector<std::string>{"100 100", "1000 100"}));
  EXPECT_EQ(handler->SlotCount(), 1u);
  // The command object had already been created when the list ran out, so it has to be released
  // again and not merely left without a slot.
  EXPECT_THAT(journal->Of("Cut destroyed"), ElementsAre("Cut destroyed 0"));
  LONG handled = -1;
  // Key 0x41 with Ctrl is what Cut asked for, so an unhandled press shows that no key binding of
  // the dropped command is left behind.
  Press(0x41, true, false, &handled);
  EXPECT_EQ(handled, 0);
  IUnknown* found = nullptr;
  EXPECT_EQ(handler->GetCmd(CLSID_TestCommand, &found), E_FAIL);
}

TEST_F(Dispatcher, CommandsAreFoundByTheClassIdentifierTheyRecord) {
  // Both commands have the same class identifier. Taking back what NoSlot recorded leaves nothing
  // under it, so GetCmd fails even though Manager recorded it first.
  Init({Cmd{.name = "Manager", .registerClass = 1}, Cmd{.name = "NoSlot", .ids = 0, .registerClass = 1}});
  // The command without a slot is gone, and so is what it recorded.
  EXPECT_THAT(journal->Of("NoSlot destroyed"), ElementsAre("NoSlot destroyed 0"));
  IUnknown* found = nullptr;
  EXPECT_EQ(handler->GetCmd(CLSID_TestCommand, &found), E_FAIL);

  kvo::cmdhandler::ResetInitialisedForTesting();
  handler = MakeObject<CCmdHandler>();
  Init({Cmd{.name = "Manager", .registerClass = 1}});
  ASSERT_EQ(handler->GetCmd(CLSID_TestCommand, &found), S_OK);
  ComPtr<ICommand> command = QueryAs<ICommand>(found);
  // GetCmd hands over a reference that the caller must release. The ComPtr above holds its own, so
  // the command stays usable.
  found->Release();
  Bstr tip;
  command->GetToolTipText(tip.Out());
  EXPECT_EQ(tip.Ansi(), "tip Manager");
}

// ---------------------------------------------------------------------------
// Menus, notifications, keys and double click

TEST_F(Dispatcher, NotifyReachesACommandOncePerClaimedId) {
  Init({Cmd{.name = "Three", .ids = 3}, Cmd{.name = "One"}});
  handler->Notify(4);
  EXPECT_EQ(journalOf(" notify "),
            (std::vector<std::string>{"Three notify 4", "Three notify 4", "Three notify 4", "One notify 4"}));
}

TEST_F(Dispatcher, MenuStatesAreAppliedInOrder) {
  // Each bit leads to one call: 0x100 enable, 0x200 disable, 0x400 check 1, 0x800 check 0, 0x1000
  // radio on, 0x2000 radio off. The order is fixed as enabling, then radio, then check, so 0x200 |
  // 0x800 | 0x2000 gives "disable", "radio off", "check 0". A state of 0 makes no call.
  const struct {
    LONG state;
    std::vector<std::string> calls;
  } cases[] = {
      {0x100, {"enable"}},
      {0x200, {"disable"}},
      {0x0, {}},
      {0x100 | 0x400, {"enable", "check 1"}},
      {0x200 | 0x800 | 0x2000, {"disable", "radio off", "check 0"}},
      {0x1000 | 0x100, {"enable", "radio on"}},
  };
  std::vector<Cmd> commands;
  // Each command claims one slot, so case i sits at kBase + i, which the loop below relies on.
  for (const auto& c : cases) commands.push_back(Cmd{.name = "M", .menuState = c.state});
  commands.push_back(Cmd{.name = "NoMenu", .flags = 0x1});
  Init(commands);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Update update(kBase + static_cast<LONG>(i));
    ASSERT_EQ(handler->TestMenu(update.Address()), S_OK);
    EXPECT_EQ(update.calls, cases[i].calls) << i;
  }
  // Without the menu flag, and outside the slots, nothing is touched.
  for (LONG id : {kBase + static_cast<LONG>(std::size(cases)), kBase + 100, kBase - 1}) {
    // There are six cases, so the first id is slot 6, that of NoMenu. An id that belongs to no
    // slot is still answered with S_OK, unlike in ExecuteMenu.
    Update update(id);
    ASSERT_EQ(handler->TestMenu(update.Address()), S_OK);
    EXPECT_TRUE(update.calls.empty()) << id;
  }
}

TEST_F(Dispatcher, HotKeysReachACommandWithItsLastId) {
  auto keyed = Cmd{.name = "Keyed", .ids = 3, .vKey = 150, .modifier = 2}.Lines();
  keyed[4] = "150 comment";  // the virtual key line, read up to the blank
  // Its state 0x200 disables the command, and a key asks for that state first: the press of 0x2E
  // below is left unhandled.
  WriteList("a.kvocmd", {keyed, Cmd{.name = "Off", .vKey = 0x2E, .menuState = 0x200}.Lines()});
  ASSERT_EQ(handler->Init(static_cast<IDomaroDoc*>(doc.Get()), kBase), S_OK);

  LONG handled = -1;
  ASSERT_EQ(Press(150, true, false, &handled), S_OK);
  EXPECT_EQ(handled, 1);
  // Three ids from 24576 end at 24578, and that last one is passed on.
  EXPECT_THAT(Executed(), ElementsAre("Keyed execute 24578"));

  Press(150, false, false, &handled);  // without Ctrl
  EXPECT_EQ(handled, 0);
  Press(150, true, true, &handled);  // with Shift as well
  EXPECT_EQ(handled, 0);
  Press(0x2E, false, false, &handled);  // a disabled command
  EXPECT_EQ(handled, 0);
  Press(150, true, false, &handled, kvo::cmdui::KeyUp);  // releases are always taken
  EXPECT_EQ(handled, 1);
  // The release was reported as handled but ran nothing, so the count is still that of the first
  // press.
  EXPECT_EQ(Executed().size(), 1u);
}

TEST_F(Dispatcher, DoubleClickRunsEachCommandOnceWithItsLastId) {
  // Open holds 24576 to 24578, Off 24579 and Other 24580. Off is disabled and is passed over,
  // while the search goes on after Open, so two commands run.
  Init({Cmd{.name = "Open", .ids = 3, .flags = 0x22}, Cmd{.name = "Off", .flags = 0x20, .menuState = 0x200},
        Cmd{.name = "Other", .flags = 0x20}});
  LONG handled = -1;
  ASSERT_EQ(handler->ExecuteDobbeltClick(&handled), S_OK);
  EXPECT_EQ(handled, 1);
  EXPECT_THAT(Executed(), ElementsAre("Open execute 24578", "Other execute 24580"));
}

// ---------------------------------------------------------------------------
// Drag and drop, context menu

TEST_F(Dispatcher, TestDragGivesTheFirstAcceptingCommandsEffect) {
  Init({Cmd{.name = "Refuses", .ids = 2, .flags = 0x1}, Cmd{.name = "Copies", .flags = 0x1, .drag = 1},
        Cmd{.name = "Moves", .flags = 0x1, .drag = 2}, Cmd{.name = "NoDrag", .drag = 4}});
  LONG result = -1;
  ASSERT_EQ(handler->TestDrag(nullptr, nullptr, 4, &result), S_OK);
  EXPECT_EQ(result, 1);
  // Refuses has two slots but is asked once. Copies accepts with 1, which ends the search before
  // Moves, and NoDrag lacks flag 0x1.
  EXPECT_THAT(journalOf(" testdrag "), ElementsAre("Refuses testdrag 4", "Copies testdrag 4"));
}

TEST_F(Dispatcher, DropMenusOfNoneOneAndTwoEntries) {
  struct Case {
    const char* what;
    std::vector<Cmd> commands;
    LONG result;
    std::vector<std::string> shown;  // empty: no menu shown
    std::vector<std::string> executed;
  };
  // Without an entry the result is the command's own answer, such as 2 in the second case. As soon
  // as there is an entry the result is 1, whatever drag says: B answers 4 in the third case and
  // the drop still gives 1. A command that refuses offers no entry, so only B is left there and
  // runs with 24577.
  const Case cases[] = {
      {"nobody accepts: the last answer",
       {Cmd{.name = "A", .flags = 0x5, .entries = 1}, Cmd{.name = "B", .flags = 0x5, .entries = 1}},
       0,
       {},
       {}},
      {"an accepting command without an entry", {Cmd{.name = "A", .flags = 0x5, .drag = 2}}, 2, {}, {}},
      {"one entry runs at once",
       {Cmd{.name = "A", .flags = 0x5, .entries = 1}, Cmd{.name = "B", .flags = 0x5, .drag = 4, .entries = 1}},
       1,
       {},
       {"B execute 24577"}},
      {"two entries are shown",
       {Cmd{.name = "A", .flags = 0x5, .drag = 1, .entries = 1},
        Cmd{.name = "B", .flags = 0x5, .drag = 2, .entries = 1}},
       1,
       {"24576 A", "24577 B"},
       {}},
      {"one sub-menu is shown", {Cmd{.name = "Lib", .flags = 0x5, .drag = 4, .entries = -1}}, 1, {"popup Lib"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kvo::cmdhandler::ResetInitialisedForTesting();
    journal->lines.clear();
    // A fresh document starts with no shown menus, so each case sees only its own. It needs the
    // data directory and the journal again.
    doc = MakeObject<kvo::fakes::FakeDocument>();
    doc->SetDataDir(data.string());
    doc->SetObject(kJournalName, journal->GetUnknown());
    handler = MakeObject<CCmdHandler>();
    Init(c.commands);
    // Two different coordinates, so that swapping x and y would be noticed.
    kvo::cmdui::ScreenPoint at{120, 45};
    EXPECT_EQ(Drop(reinterpret_cast<LONG_PTR>(&at)), c.result);
    const auto shown = doc->ShownMenus();
    if (c.shown.empty()) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].entries, c.shown);
      EXPECT_EQ(shown[0].x, 120);
      EXPECT_EQ(shown[0].y, 45);
    }
    // Showing a menu runs nothing by itself, so the cases with a menu expect no execution.
    EXPECT_EQ(Executed(), c.executed);
    // Holds for every case, also where a menu was built but never shown: no popup may be left
    // over.
    EXPECT_EQ(doc->LivePopups(), 0u);
  }
}

TEST_F(Dispatcher, ContextMenuAsksEnabledMenuCommandsOnce) {
  // The slots are Two 24576 and 24577, Off 24578, NoMenu 24579, Plain 24580 and Neutral 24581.
  // NoMenu lacks 0x2 and Plain lacks 0x4, so neither is asked for its state.
  Init({Cmd{.name = "Two", .ids = 2, .flags = 0x6, .entries = 1},
        Cmd{.name = "Off", .flags = 0x6, .menuState = 0x200, .entries = 1},
        Cmd{.name = "NoMenu", .flags = 0x5, .entries = 1}, Cmd{.name = "Plain", .flags = 0x2, .entries = 1},
        Cmd{.name = "Neutral", .flags = 0x6, .menuState = 0, .entries = 1}});
  kvo::cmdui::ScreenPoint at{3, 4};
  ASSERT_EQ(handler->ExecuteContext(nullptr, reinterpret_cast<LONG_PTR>(&at)), S_OK);
  EXPECT_THAT(journalOf(" testmenu "),
              ElementsAre("Two testmenu 24576", "Off testmenu 24578", "Neutral testmenu 24581"));
  const auto shown = doc->ShownMenus();
  ASSERT_EQ(shown.size(), 1u);
  // Off was asked but is disabled, so it adds nothing. A state of 0 does not count as disabled,
  // which is why Neutral appears.
  EXPECT_THAT(shown[0].entries, ElementsAre("24576 Two", "24581 Neutral"));
  EXPECT_EQ(doc->LivePopups(), 0u);
}

// ---------------------------------------------------------------------------
// Execution, undo and redo

TEST_F(Dispatcher, ExecuteRefreshesAndNotifiesAndAFailureSkipsTheRefresh) {
  Init({Cmd{.name = "Good"}, Cmd{.name = "Bad", .execute = Fails}});
  ASSERT_EQ(handler->ExecuteMenu(kBase), S_OK);
  // A successful command gives refresh 3 followed by 1. A failing one gives only the 3, so the
  // list below grows by a single value.
  EXPECT_EQ(doc->Refreshes(), (std::vector<LONG>{3, 1}));
  journal->lines.clear();
  EXPECT_EQ(handler->ExecuteMenu(kBase + 1), S_OK);
  EXPECT_EQ(doc->Refreshes(), (std::vector<LONG>{3, 1, 3}));
  // Both notifications, 3 and then 5, reach every command even after a failure, and ExecuteMenu
  // itself still returns S_OK.
  EXPECT_EQ(journal->lines, (std::vector<std::string>{"Bad execute 24577", "Good notify 3", "Bad notify 3",
                                                      "Good notify 5", "Bad notify 5"}));
  EXPECT_TRUE(handler->Lines(2).empty());  // no record, no start index
}

TEST_F(Dispatcher, RecordsAreUndoneNewestFirstAndRedone) {
  Init({Cmd{.name = "Edit", .execute = Undoable}});
  handler->ExecuteMenu(kBase);
  handler->ExecuteMenu(kBase);
  const auto lines = handler->Lines(2);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].rfind("$PTR", 0), 0u);
  EXPECT_EQ(lines[3], lines[0]);
  EXPECT_THAT(lines, ElementsAre(lines[0], "1", "0", lines[0], "2", "3"));
  EXPECT_THAT(handler->UndoTexts(), ElementsAre("undo Edit", "undo Edit"));

  const auto before = doc->Refreshes().size();
  ASSERT_EQ(handler->undo(), S_OK);
  EXPECT_THAT(journalOf(" undo "), ElementsAre("Edit undo 2"));
  EXPECT_THAT(handler->Lines(2), ElementsAre(lines[0], "1", "0"));
  EXPECT_THAT(handler->Lines(4), ElementsAre(lines[0], "2", "0"));  // its start index 0
  EXPECT_THAT(doc->StatusTexts(), ElementsAre("undo Edit"));
  EXPECT_EQ(handler->UndoTexts().size(), 1u);
  EXPECT_THAT(handler->RedoTexts(), ElementsAre("redo Edit"));
  EXPECT_EQ(doc->Refreshes().size(), before + 1);
  EXPECT_EQ(doc->Refreshes().back(), 1);

  handler->undo();
  EXPECT_THAT(journalOf(" undo "), ElementsAre("Edit undo 2", "Edit undo 1"));
  EXPECT_TRUE(handler->Lines(2).empty());
  EXPECT_THAT(handler->Lines(4), ElementsAre(lines[0], "2", "0", lines[0], "1", "3"));

  // Redo takes the newest record of store 4, the one undone last, and writes it back to store 2
  // with a start index counted there.
  handler->redo();
  EXPECT_THAT(journalOf(" redo "), ElementsAre("Edit redo 1"));
  EXPECT_THAT(handler->Lines(2), ElementsAre(lines[0], "1", "0"));
  EXPECT_THAT(handler->Lines(4), ElementsAre(lines[0], "2", "0"));
  EXPECT_THAT(handler->UndoTexts(), ElementsAre("undo Edit"));
}

TEST_F(Dispatcher, UndoAndRedoOfEmptyStoresDoNothing) {
  Init({Cmd{.name = "Edit", .execute = Undoable}});
  // An empty store counts as success, not as an error, and causes neither a refresh nor a status
  // text.
  EXPECT_EQ(handler->undo(), S_OK);
  EXPECT_EQ(handler->redo(), S_OK);
  EXPECT_TRUE(doc->Refreshes().empty());
  EXPECT_TRUE(doc->StatusTexts().empty());
  EXPECT_TRUE(journalOf(" undo ").empty());
}

TEST_F(Dispatcher, ANewUndoableCommandClearsTheRedoRecords) {
  Init({Cmd{.name = "Edit", .execute = Undoable}, Cmd{.name = "Look"}});
  handler->ExecuteMenu(kBase);
  handler->undo();
  // Three lines are one complete record, so there is something to redo before the next commands
  // run.
  ASSERT_EQ(handler->Lines(4).size(), 3u);
  handler->ExecuteMenu(kBase + 1);  // writes no record: redo stays possible
  EXPECT_EQ(handler->Lines(4).size(), 3u);
  // This one does write a record, and the undone change can no longer be repeated on top of it.
  handler->ExecuteMenu(kBase);
  EXPECT_TRUE(handler->Lines(4).empty());
  EXPECT_TRUE(handler->RedoTexts().empty());
  EXPECT_EQ(handler->redo(), S_OK);
  EXPECT_TRUE(journalOf(" redo ").empty());
}

TEST_F(Dispatcher, AFailureAfterPartOfTheRecordStillClosesIt) {
  Init({Cmd{.name = "Move", .execute = FailsMidRecord}});
  handler->ExecuteMenu(kBase);
  const auto lines = handler->Lines(2);
  // The closing start index is written although the command failed. Without it undo could not find
  // where the partial record begins.
  EXPECT_THAT(lines, ElementsAre(lines[0], "1", "0"));
  EXPECT_EQ(doc->Refreshes(), (std::vector<LONG>{3}));
  ASSERT_EQ(handler->undo(), S_OK);
  EXPECT_THAT(journalOf(" undo "), ElementsAre("Move undo 1"));
  EXPECT_TRUE(handler->Lines(2).empty());
  EXPECT_TRUE(handler->UndoTexts().empty());
}

TEST_F(Dispatcher, LinesWithoutTheirCommandFirstAreNotKeptAsARecord) {
  Init({Cmd{.name = "Edit", .execute = Undoable}, Cmd{.name = "Stray", .execute = WritesNoCommand}});
  handler->ExecuteMenu(kBase);
  const auto record = handler->Lines(2);
  handler->ExecuteMenu(kBase + 1);
  // What Stray wrote is cut off again, so the store ends with Edit's closing index and the undo
  // below reaches Edit.
  EXPECT_EQ(handler->Lines(2), record);
  ASSERT_EQ(handler->undo(), S_OK);
  EXPECT_THAT(journalOf(" undo "), ElementsAre("Edit undo 1"));
}

TEST_F(Dispatcher, UndoAndRedoStatesFollowTheStoresAndTheMode) {
  Init({Cmd{.name = "Edit", .execute = Undoable}});
  // These ids also key the document's message map, where the tests look up the text belonging to
  // each command.
  Update undo(57643), redo(57644);
  handler->TestUndo(undo.Address());
  handler->TestRedo(redo.Address());
  EXPECT_THAT(undo.calls, ElementsAre("disable"));
  EXPECT_THAT(redo.calls, ElementsAre("disable"));
  EXPECT_EQ(doc->MessageMap()[57643], "Der er intet at fortryde");
  // The escape is the single byte for the Danish letter in Latin-1. It ends by itself at the "r",
  // which is not a hexadecimal digit.
  EXPECT_EQ(doc->MessageMap()[57644], "Der er intet at udf\xF8re igen");

  handler->ExecuteMenu(kBase);
  undo.calls.clear();
  handler->TestUndo(undo.Address());
  EXPECT_THAT(undo.calls, ElementsAre("enable"));
  EXPECT_EQ(doc->MessageMap()[57643], "undo Edit");

  // The record is still in the store, so it is the mode alone that disables undo and brings back
  // the text for an empty store.
  doc->SetMode(kvo::doc::ModeWord(0xFFF9));  // simulation running, not editing
  undo.calls.clear();
  handler->TestUndo(undo.Address());
  EXPECT_THAT(undo.calls, ElementsAre("disable"));
  EXPECT_EQ(doc->MessageMap()[57643], "Der er intet at fortryde");
}

TEST_F(Dispatcher, ClearEmptiesBothDirections) {
  Init({Cmd{.name = "Edit", .execute = Undoable}});
  handler->ExecuteMenu(kBase);
  handler->ExecuteMenu(kBase);
  // Two records with one undone leave one in each store, so Clear has something to remove in both
  // directions.
  handler->undo();
  ASSERT_EQ(handler->Clear(), S_OK);
  EXPECT_TRUE(handler->Lines(2).empty());
  EXPECT_TRUE(handler->Lines(4).empty());
  EXPECT_TRUE(handler->UndoTexts().empty());
  EXPECT_TRUE(handler->RedoTexts().empty());
  // The records' references are gone: the handler's slot is the last.
  handler.Reset();
  // The command writes this line as it is destroyed, so exactly one shows that the object is gone
  // and was destroyed once.
  EXPECT_THAT(journal->Of("Edit destroyed"), ElementsAre("Edit destroyed 0"));
}

}  // namespace
