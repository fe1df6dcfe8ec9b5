// The command base's set-up from its settings lines and its interface
// slots: ids, help ids, keys, toolbar buttons, the context-menu entry,
// texts, and execution only with the elements a command needs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CommandRig.h"
#include "kvo/com/Bstr.h"
#include "kvo/ui/Menu.h"

using namespace kvo::cmdtest;
using kvo::com::ComPtr;
using kvo::fakes::FakeCmdStore;
using kvo::fakes::FakeDocument;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Gives each test a fake store and document of its own, since gtest builds the fixture anew for
// each test. Counts of registrations, buttons and undo entries therefore start at zero.
class Base : public ::testing::Test {
 protected:
  ComPtr<FakeCmdStore> store = kvo::com::MakeObject<FakeCmdStore>();
  ComPtr<FakeDocument> document = kvo::com::MakeObject<FakeDocument>();
};

TEST_F(Base, ReadsItsSeventeenLinesAndClaimsOneId) {
  CommandLines lines;
  // The note in brackets is cut off, together with the tab before it. The tool tip below has a
  // note without a tab, and that goes too.
  lines.name = "Slet\t[navn]";
  lines.helpId = 150;
  // CommandLines writes numbers in decimal, so this reaches the command as the line "37" and has
  // to come back as 0x25.
  lines.infoFlags = 0x25;
  lines.dropEffect = 3;
  lines.toolTipText = "Sletter elementet[tip]";
  lines.contextMenuText = "&Slet";
  lines.undoText = "Fortryd sletning af %P";
  lines.redoText = "Slet %P igen";
  lines.ruleSets = {{"t", "{}"}};
  const auto command = MakeCommand(lines, *store, *document, 0x6042);
  const kvo::server::CmdSettings& s = command->Settings();
  EXPECT_EQ(s.name, "Slet");
  EXPECT_EQ(s.helpId, 150);
  EXPECT_EQ(s.infoFlags, 0x25);
  EXPECT_EQ(s.dropEffect, 3);
  EXPECT_EQ(s.toolTipText, "Sletter elementet");
  EXPECT_EQ(s.contextMenuText, "&Slet");
  EXPECT_EQ(s.undoText, "Fortryd sletning af %P");
  // The refusal text is the seventeenth line, right before the rule sets. Reading one line too far
  // would put "t" here.
  EXPECT_EQ(s.refusalText, "");
  ASSERT_EQ(store->Registrations().size(), 1u);
  EXPECT_EQ(store->Registrations()[0].command, command->GetUnknown());
  EXPECT_EQ(store->Registrations()[0].idCount, 1);
  EXPECT_EQ(store->Registrations()[0].infoFlags, 0x25);
  EXPECT_EQ(document->HelpIds(), (std::map<LONG, LONG>{{0x6042, 150}}));

  kvo::com::Bstr tip;
  ASSERT_EQ(command->GetToolTipText(tip.Out()), S_OK);
  EXPECT_EQ(tip.Ansi(), "Sletter elementet");
  // Undo and Redo fail here even though both texts are set: the texts alone do not make a command
  // undoable.
  EXPECT_EQ(command->Undo(), E_FAIL);
  EXPECT_EQ(command->Redo(), E_FAIL);
  EXPECT_EQ(command->Notify(3), S_OK);
}

TEST_F(Base, GivesTheDocumentOnlyHelpIdsFrom100To199) {
  for (LONG helpId : {99, 100, 199, 200}) {
    // A new document for each help id, so that the size of its map tells about this command alone.
    auto doc = kvo::com::MakeObject<FakeDocument>();
    CommandLines lines;
    lines.helpId = helpId;
    MakeCommand(lines, *store, *doc, 0x6001);
    const bool given = helpId >= 100 && helpId <= 199;
    EXPECT_EQ(doc->HelpIds().size(), given ? 1u : 0u) << helpId;
  }
}

TEST_F(Base, AddsAToolbarButtonOnlyWithABitmap) {
  CommandLines lines;
  MakeCommand(lines, *store, *document, 0x6003);
  EXPECT_THAT(document->Buttons(), IsEmpty());
  lines.toolbarBitmap = 142;
  MakeCommand(lines, *store, *document, 0x6004);
  ASSERT_EQ(document->Buttons().size(), 1u);
  const FakeDocument::Button button = document->Buttons()[0];
  EXPECT_EQ(button.id, 0x6004);
  EXPECT_EQ(button.style, 0);
  EXPECT_EQ(button.bitmap, 142);
  // The bitmap is named by number, so the button also has to carry the module that holds it.
  EXPECT_EQ(button.module, kvo::server::ServerModuleHandle());
}

TEST_F(Base, AnEmptyToolTipLineGivesAnEmptyText) {
  const auto command = MakeCommand(CommandLines{}, *store, *document);
  kvo::com::Bstr tip;
  ASSERT_EQ(command->GetToolTipText(tip.Out()), S_OK);
  EXPECT_EQ(tip.Ansi(), "");
}

TEST_F(Base, ListsThatEndInsideTheCommandClaimNothing) {
  CommandLines lines;
  lines.infoFlags = 0x2;
  lines.virtualKey = 46;
  lines.ruleSets = {{"t", "{}"}};
  const std::vector<std::string> all = lines.Lines();
  // The cuts fall inside the fixed lines, right after all seventeen of them, and before the very
  // last line. The full list has 17 lines, 2 for the rule set, 1 mark that ends the set and 1 that
  // ends the list, 21 in all, so the last cut leaves 20 and lacks just the final mark.
  for (std::size_t cut : {std::size_t{3}, std::size_t{17}, all.size() - 1}) {
    auto doc = kvo::com::MakeObject<FakeDocument>();
    auto bar = kvo::ui::Menu::CreateMenuBar();
    // A plain item without a submenu. That it still has none after the failed set-up shows that
    // the command did not start on its menu before reading all its lines.
    bar->AppendItem(kvo::ui::MF_STRING, 65535, "&Ins\xE9rer");
    doc->SetMenuBar(bar.get());
    auto st = kvo::com::MakeObject<FakeCmdStore>();
    st->SetSettings({all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut)});
    // Set up by hand, because MakeCommand drops the result of SetupCmd that is tested here.
    auto command = kvo::com::MakeObject<RuleCommand>();
    EXPECT_EQ(command->SetupCmd(static_cast<ICmdStore*>(st.Get()), static_cast<IDomaroDoc*>(doc.Get()), 0x6000),
              E_INVALIDARG)
        << cut;
    EXPECT_THAT(st->Registrations(), IsEmpty()) << cut;
    EXPECT_EQ(bar->GetSubMenu(0), nullptr) << cut;  // no menu item either
  }
}

TEST_F(Base, TheContextMenuEntryNeedsFlag4) {
  LONG_PTR popup = 0;
  ASSERT_EQ(document->Menus().CreatePopupMenu(&popup), S_OK);
  CommandLines lines;
  lines.contextMenuText = "&Egenskaber";
  lines.infoFlags = 0x2;
  auto command = MakeCommand(lines, *store, *document, 0x6007);
  ASSERT_EQ(command->SetupMenu(popup), S_OK);
  // Starts at -1, so the 0 expected below must have been written by the call.
  LONG count = -1;
  document->Menus().GetMenuItemCount(popup, &count);
  EXPECT_EQ(count, 0);

  // 0x5 is 4 + 1 and so has the bit that 0x2 lacks. Without it SetupMenu still succeeds and
  // appends nothing.
  lines.infoFlags = 0x5;  // drag and context menu
  command = MakeCommand(lines, *store, *document, 0x6008);
  ASSERT_EQ(command->SetupMenu(popup), S_OK);
  ASSERT_EQ(command->SetupMenu(popup), S_OK);  // appended each time it is asked
  document->Menus().GetMenuItemCount(popup, &count);
  ASSERT_EQ(count, 2);
  LONG id = 0;
  BOOL subMenu = TRUE;
  document->Menus().GetMenuItem(popup, 1, &id, &subMenu);
  EXPECT_EQ(id, 0x6008);
  EXPECT_FALSE(subMenu);
  kvo::com::Bstr text;
  document->Menus().GetMenuString(popup, 1, text.Out());
  EXPECT_EQ(text.Ansi(), "&Egenskaber");
  document->Menus().DestroyPopupMenu(popup);
}

TEST_F(Base, ExpandsPAndSWhereTheyAreSet) {
  CommandLines lines;
  lines.executionText = "Flytter %P til %S";
  lines.undoText = "Fortryd flyt af %P";
  const auto command = MakeCommand(lines, *store, *document);
  const auto p = MakeElement(10, 0, 0, "Pumpe");
  // The text holds a mark itself, to show below that inserted text is not expanded a second time.
  const auto s = MakeElement(40, 0, 0, "Kedel %P");
  // No element has been tested yet, so both marks stay as they are.
  EXPECT_EQ(command->ExpandMenuText("%P og %P", 0x6000), "%P og %P");
  LONG state = 0;
  command->TestMenu(p.Get(), 0x6000, &state);
  // TestMenu sets the primary element alone, so %S is left standing until TestDrag sets both.
  EXPECT_EQ(command->ExpandMenuText("%P og %P, %S", 0x6000), "Pumpe og Pumpe, %S");
  command->TestDrag(p.Get(), s.Get(), 2, &state);
  EXPECT_EQ(command->ExpandMenuText("%S: 100%", 0x6000), "Kedel %P: 100%");
}

TEST_F(Base, ExecutesOnlyWithTheElementsItNeeds) {
  CommandLines lines;
  lines.undoText = "Fortryd %P";
  auto command = MakeCommand(lines, *store, *document, 0x6009);  // no rule sets: always enabled
  command->needs = RuleCommand::NeedsPrimary | RuleCommand::NeedsSecondary;
  const auto p = MakeElement(10, 0, 0, "Pumpe");
  const auto s = MakeElement(40);
  struct Case {
    IBasic* p;
    IBasic* s;
    HRESULT hr;
  };
  for (const Case& c : {Case{nullptr, nullptr, E_FAIL}, Case{p.Get(), nullptr, E_FAIL}, Case{nullptr, s.Get(), E_FAIL},
                        Case{p.Get(), s.Get(), S_OK}}) {
    // The result starts at -1 to show that Execute sets it to 0 even when it fails.
    LONG effect = 0, result = -1;
    command->TestDrag(c.p, c.s, 2, &effect);
    // The drag test answers the same in all four cases; it is Execute that refuses when an element
    // is missing.
    EXPECT_EQ(effect, 0);
    EXPECT_EQ(command->Execute(0x6009, &result), c.hr);
    EXPECT_EQ(result, 0);
  }
  // The three refused runs never reached ExecuteCmd, which records the id as its first step.
  EXPECT_THAT(command->executed, ElementsAre(0x6009));
  EXPECT_EQ(store->Entries(kvo::cmdstore::Undo).size(), 1u);  // only the run that had both
  EXPECT_THAT(store->UndoTexts(), ElementsAre("Fortryd Pumpe"));

  // A menu command needs its primary element only.
  command->needs = RuleCommand::NeedsPrimary;
  LONG state = 0, result = 0;
  command->TestMenu(nullptr, 0x6009, &state);
  // The menu item is enabled without an element too, so the check in Execute cannot be left to the
  // menu state.
  EXPECT_EQ(state, kvo::menustate::Enable);
  EXPECT_EQ(command->Execute(0x6009, &result), E_FAIL);
  // Execute works on the elements of the latest test, so a new TestMenu is needed before it can
  // succeed.
  command->TestMenu(p.Get(), 0x6009, &state);
  EXPECT_EQ(command->Execute(0x6009, &result), S_OK);
  // One run from the drag loop and one from the menu.
  EXPECT_EQ(command->executed.size(), 2u);
}

}  // namespace
