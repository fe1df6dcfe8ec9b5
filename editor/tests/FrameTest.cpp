// The main frame offscreen: its menus, view modes, status panes, placement,
// hot keys, tips and prompts, popups, and the step handshake with a thread
// that waits on the named event.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTreeWidget>

#include <atomic>
#include <thread>

#include "FrameFixture.h"
#include "kvo/com/Threads.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Text.h"
#include "kvo/testing/UiTest.h"
#include "kvo/ui/Menu.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::doctest {
namespace {

using namespace std::chrono_literals;
using kvo::editor::CMainFrame;
using kvo::editor::kProfileRoot;
namespace doc = kvo::doc;
namespace ui = kvo::ui;

using FrameTest = FrameFixture;

// Reads the bar by position and the popups item by item, so a moved, added or missing entry fails.
// The four popups of the table and the five placeholders make up the nine entries.
TEST_F(FrameTest, MenuBarHasTheEntriesAndCommandIdsAtTheirPositions) {
  ui::Menu* bar = frame->GetMenu();
  ASSERT_TRUE(bar);
  struct Entry {
    int position;
    const char* text;
    std::vector<unsigned> ids;  // 0: separator
  };
  const Entry entries[] = {
      {0, "&Fichier", {57600, 57601, 57603, 57604, 0, 57616, 0, 57665}},
      {1, "&Editer", {57643, 57644}},
      {2, "&Afficher", {32882, 59392, 59393}},
      {8, "&Aide", {57667, 0, 57664}},
  };
  ASSERT_EQ(bar->GetItemCount(), 9);
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.text);
    EXPECT_EQ(bar->GetString(entry.position, ui::MF_BYPOSITION), entry.text);
    ui::Menu* popup = bar->GetSubMenu(entry.position);
    ASSERT_TRUE(popup);
    std::vector<unsigned> ids;
    for (int i = 0; i < popup->GetItemCount(); ++i) ids.push_back(popup->GetItemID(i));
    EXPECT_EQ(ids, entry.ids);
  }
  EXPECT_EQ(bar->GetString(57603, ui::MF_BYCOMMAND), "&Enregistrer projet\tCtrl+S");
  // The menu holds ANSI text while this source is UTF-8, so accented texts are converted before
  // they are compared.
  EXPECT_EQ(bar->GetString(57644, ui::MF_BYCOMMAND), kvo::sys::Utf8ToAnsi("&Répéter\tCtrl+Y"));
  // Entries 3 to 7 are plain placeholders that the commands turn into popups.
  const char* placeholders[] = {"&Insérer", "&Librairie", "&Simulation", "&Centrale", "&Documentation"};
  for (int position = 3; position <= 7; ++position) {
    EXPECT_EQ(bar->GetItemID(position), 65535u);
    // The array starts at bar position 3: position 5 is compared with placeholders[2],
    // "&Simulation".
    EXPECT_EQ(bar->GetString(position, ui::MF_BYPOSITION), kvo::sys::Utf8ToAnsi(placeholders[position - 3]));
  }
}

// Menus cross this interface as LONG_PTR values, so the host has to check that a value it gets is
// a menu of the frame.
TEST_F(FrameTest, CommandsReachTheMenuBarThroughTheMenuHost) {
  IMenuHost* host = frame->MenuHost();
  ASSERT_TRUE(host);
  LONG_PTR bar = 0;
  ASSERT_EQ(host->GetMenuBar(&bar), S_OK);
  EXPECT_EQ(bar, reinterpret_cast<LONG_PTR>(frame->GetMenu()));
  // A placeholder becomes a popup of the same text, as the menu builder does it.
  ASSERT_EQ(host->DeleteMenuItem(bar, 5), S_OK);
  LONG_PTR popup = 0;
  // Position 5 is free after the deletion, so the entries behind it end up where they were. The
  // popup value comes from this call and is needed for the item below.
  ASSERT_EQ(host->InsertSubMenu(bar, 5, kvo::com::Bstr::FromAnsi("&Simulation").Get(), &popup), S_OK);
  ASSERT_EQ(host->InsertMenuItem(popup, -1, 0x6002, kvo::com::Bstr::FromAnsi("Start").Get()), S_OK);
  EXPECT_EQ(frame->GetMenu()->GetSubMenu(5)->GetItemID(0), 0x6002u);
  // Addresses that are none of the frame's menus are refused.
  LONG count = 0;
  // The address of a local variable serves as a value that is no menu. The bar in the next check
  // is a known menu, but not one that can be tracked as a popup.
  EXPECT_EQ(host->GetMenuItemCount(reinterpret_cast<LONG_PTR>(&count), &count), E_INVALIDARG);
  EXPECT_EQ(host->TrackPopupMenu(bar, 0, 0), E_INVALIDARG);
}

// Reads the mode through the document's automation interface and checks that titles and fillers of
// the frame agree with it.
TEST_F(FrameTest, StartsInConfigurationViewAndEditing) {
  kvo::com::Variant mode;
  ASSERT_EQ(kvo::com::CallMethod(static_cast<IDomaroDoc*>(doc.Get()), doc::GetMode, {}, &mode), S_OK);
  // A negative value means that the top bit of the 32 bit word is set. The low four bits are
  // checked apart from it.
  EXPECT_LT(mode.lVal, 0);
  EXPECT_EQ(mode.lVal & 0xF, 0x5);
  EXPECT_EQ(frame->Title(0), "Installation");
  EXPECT_EQ(frame->Title(1), "Fonctions");
  EXPECT_EQ(Left().Filler(), frame->Mode(0).filler[0].get());
  EXPECT_EQ(Right().Filler(), frame->Mode(0).filler[1].get());
}

TEST_F(FrameTest, SetModeSwitchesTypeListsTitlesAndTheRefreshTimer) {
  MakeProject();
  Rebuild();
  ASSERT_FALSE(Items(Left()).empty());
  QTreeWidgetItem* kept = Left().Tree()->topLevelItem(0);

  // The same word again changes nothing: the items stay.
  frame->SetMode(doc::ModeConf | doc::ModeEdit);
  // Compares the item's address: a rebuilt pane would hold a new item, even with the same text.
  EXPECT_EQ(Left().Tree()->topLevelItem(0), kept);

  frame->SetMode(doc::ModeProg);
  // A mode word may name just one half of the state. From 0x5, ModeProg replaces bit 0x1 by 0x2
  // and leaves the editing bit 0x4, which gives 0x6.
  EXPECT_EQ(frame->ModeWord() & 0xF, 0x6);
  EXPECT_EQ(Left().Filler(), frame->Mode(1).filler[0].get());
  EXPECT_EQ(Right().Filler(), frame->Mode(1).filler[1].get());
  EXPECT_EQ(frame->Title(0), "Funktion");
  EXPECT_EQ(frame->Title(1), "Programmer");
  EXPECT_TRUE(Items(Left()).empty()) << "another view mode starts its panes afresh";
  EXPECT_FALSE(Left().Refreshing());

  frame->SetMode(doc::ModeSim);
  // Now the other half changes: 0x4 gives way to 0x8 and the view bit 0x2 stays, so 0x6 becomes
  // 0xA.
  EXPECT_EQ(frame->ModeWord() & 0xF, 0xA);
  EXPECT_TRUE(Left().Refreshing());
  EXPECT_TRUE(Right().Refreshing());
  // Names both halves, so one call leads from 0xA back to 0x5 and stops the refresh of both panes.
  frame->SetMode(doc::ModeConf | doc::ModeEdit);
  EXPECT_FALSE(Left().Refreshing());
  EXPECT_FALSE(Right().Refreshing());
  EXPECT_EQ(frame->Title(0), "Installation");
}

TEST_F(FrameTest, TitlesShowTheOpenedFunction) {
  MakeProject();
  Rebuild();
  // OpenFunction gets no element, so the selection has to be on "Styring" before the call.
  ASSERT_TRUE(frame->SelectElement(E("Styring"), true));
  doc->OpenFunction(true);
  ASSERT_TRUE(doc->Function());
  EXPECT_EQ(frame->Title(0), "Styring");
  EXPECT_EQ(frame->Title(1), "Styring");
  doc->OpenFunction(false);
  EXPECT_EQ(frame->Title(0), "Installation");
}

TEST_F(FrameTest, SimulationPaneShowsItsTextOnlyWhileSimulating) {
  // Set while editing: the text has to be kept although the pane stays empty, because it must
  // appear on the switch to simulation without being set again.
  frame->SetSimInfoText("12:00:01");
  EXPECT_EQ(frame->statusBar().GetPaneText(1), "");
  frame->SetMode(doc::ModeSim);
  EXPECT_EQ(frame->SimPaneText(), "12:00:01");
  EXPECT_EQ(frame->statusBar().GetPaneText(1), "12:00:01");
  frame->SetMode(doc::ModeEdit);
  EXPECT_EQ(frame->SimPaneText(), "");
}

// The setters may be called from a thread other than the window's. They must hand the text over
// and leave the status bar to the window's thread.
TEST_F(FrameTest, TextsFromAnotherThreadArriveAsPostedValues) {
  frame->SetMode(doc::ModeSim);
  std::thread simulation([&] {
    for (int second = 0; second < 50; ++second) frame->SetSimInfoText("12:00:" + std::to_string(second));
    frame->SetStatusText("Simulation");
  });
  // Joined before any event is pumped, so a posted text cannot have been shown yet. If the check
  // below found the last text, the thread would have written to the pane itself.
  simulation.join();
  // Nothing of the window was touched from the thread; the last value shows.
  EXPECT_NE(frame->statusBar().GetPaneText(1), "12:00:49");
  ASSERT_TRUE(ui::PumpUntil([&] { return frame->statusBar().GetPaneText(1) == "12:00:49"; }, 5s));
  // Read without a second wait, so the status text has to arrive in the same pumping as the last
  // time text.
  EXPECT_EQ(frame->statusBar().GetPaneText(0), "Simulation");
}

TEST_F(FrameTest, PlacementAndColumnWidthAreSavedAndRestored) {
  kvo::reg::Profile profile(kProfileRoot);
  // The rectangle takes right and bottom edges, not a size: 30 + 700 gives the width of 700 that
  // is expected in the profile.
  frame->MoveWindow({30, 40, 30 + 700, 40 + 450});
  frame->ShowWindow(true);
  ui::PumpEvents();
  ASSERT_TRUE(frame->OnClose());
  const ui::Rect saved = frame->GetWindowRect();
  EXPECT_EQ(profile.GetProfileInt("Main", "left", -1), saved.left);
  EXPECT_EQ(profile.GetProfileInt("Main", "top", -1), saved.top);
  EXPECT_EQ(profile.GetProfileInt("Main", "width", -1), 700);
  EXPECT_EQ(profile.GetProfileInt("Main", "height", -1), 450);
  EXPECT_EQ(profile.GetProfileInt("Split", "Mode1", -1), frame->LeftColumnWidth());
  // The entry of the other view must stay unwritten when the frame closes in the configuration
  // view.
  EXPECT_EQ(profile.GetProfileInt("Split", "Mode0", -1), -1);

  // Closed in the function view: the width goes to the entry with 0; the
  // next start still reads the entry with 1.
  profile.WriteProfileInt("Split", "Mode1", 180);
  profile.WriteProfileInt("Main", "left", 12);
  profile.WriteProfileInt("Main", "width", 640);
  // Starts a new frame on the same profile within one test. The values written above must survive
  // the end of the old frame, so its destruction may not save the placement again. With a left
  // edge stored, SetUp does not apply its default size either.
  TearDown();
  SetUp();
  frame->ShowWindow(true);
  // The column gets its width while events are handled, so the test waits for it instead of
  // reading it once.
  ASSERT_TRUE(ui::PumpUntil([&] { return frame->LeftColumnWidth() == 180; }, 5s)) << frame->LeftColumnWidth();
  EXPECT_EQ(frame->GetClientRect().Width(), 640);
  // Closed and opened again unchanged, the window keeps its size.
  ASSERT_TRUE(frame->OnClose());
  EXPECT_EQ(profile.GetProfileInt("Main", "width", -1), 640);
  frame->SetMode(doc::ModeProg);
  ASSERT_TRUE(frame->OnClose());
  // The column keeps its 180 through the mode switch. This close writes it to Mode0, and Mode1
  // still has the value from before.
  EXPECT_EQ(profile.GetProfileInt("Split", "Mode0", -1), 180);
  EXPECT_EQ(profile.GetProfileInt("Split", "Mode1", -1), 180);
}

// The first frame finds no stored width and takes 250. The second finds 3, below the minimum, and
// has to raise it to 10.
TEST_F(FrameTest, ColumnWidthDefaultsTo250AndIsAtLeast10) {
  frame->ShowWindow(true);
  ASSERT_TRUE(ui::PumpUntil([&] { return frame->LeftColumnWidth() == 250; }, 5s)) << frame->LeftColumnWidth();
  kvo::reg::Profile(kProfileRoot).WriteProfileInt("Split", "Mode1", 3);
  TearDown();
  SetUp();
  frame->ShowWindow(true);
  ASSERT_TRUE(ui::PumpUntil([&] { return frame->LeftColumnWidth() == 10; }, 5s)) << frame->LeftColumnWidth();
}

// ---------------------------------------------------------------------------
// Hot keys, commands, tips and prompts

ui::KeyEvent Key(unsigned vk, unsigned modifiers = 0, bool down = true, bool repeat = false) {
  // The defaults describe a first press without modifiers. Key(ui::VK_F5, 0, false) is the
  // release, and a fourth argument of true marks the repeat of a held key.
  ui::KeyEvent k;
  k.key = {vk, modifiers};
  k.down = down;
  k.repeat = repeat;
  return k;
}

TEST_F(FrameTest, HotKeysGoToTheCommandHandlerBeforeTheAccelerators) {
  // Not taken: the accelerator runs (Ctrl+Z, undo).
  EXPECT_TRUE(frame->PressKey(Key('Z', ui::FCONTROL)));
  // The order matters: the handler is asked first, and the undo command is tested and run only
  // after it has declined the key.
  EXPECT_EQ(handler->calls, (std::vector<std::string>{"ExecuteHotKey", "TestUndo", "undo"}));
  handler->calls.clear();
  // A repeat of a key nobody took goes on as usual.
  EXPECT_TRUE(frame->PressKey(Key('Z', ui::FCONTROL, true, true)));
  EXPECT_EQ(handler->calls, (std::vector<std::string>{"TestUndo", "undo"}));
  handler->calls.clear();

  // Taken: swallowed, and so are its repeats, until the key is released.
  handler->hotKeys = {ui::VK_F5};
  EXPECT_TRUE(frame->PressKey(Key(ui::VK_F5)));
  EXPECT_TRUE(frame->PressKey(Key(ui::VK_F5, 0, true, true)));
  // One call for two key events: the repeat is swallowed on the strength of the first answer,
  // without asking the handler again.
  EXPECT_EQ(handler->calls, (std::vector<std::string>{"ExecuteHotKey"}));
  // The release is passed to the handler too, and it ends the taken state.
  EXPECT_TRUE(frame->PressKey(Key(ui::VK_F5, 0, false)));
  EXPECT_EQ(handler->calls, (std::vector<std::string>{"ExecuteHotKey", "ExecuteHotKey"}));
  handler->calls.clear();
  handler->hotKeys.clear();
  // With the list empty, nothing but a leftover taken state could swallow this repeat. The result
  // would then be true.
  EXPECT_FALSE(frame->PressKey(Key(ui::VK_F5, 0, true, true))) << "the taken state was forgotten";
}

// A key pressed in the tree pane, as the window system delivers it, reaches
// kvocore with Ctrl and Shift as they were held: F5, Shift+F5 and Ctrl+F5
// are three different commands.
TEST_F(FrameTest, HotKeysReachTheCommandHandlerWithTheirModifiers) {
  MakeProject();
  frame->ShowWindow(true);
  QWidget* tree = frame->View(0).Tree();
  tree->setFocus();
  // Showing and focusing take effect through events, so the test waits until the tree really has
  // the focus.
  ASSERT_TRUE(ui::PumpUntil([&] { return QApplication::focusWidget() == tree; }, 5s));
  struct Case {
    Qt::KeyboardModifiers held;
    bool ctrl, shift;
  };
  const Case cases[] = {
      {Qt::NoModifier, false, false},
      {Qt::ShiftModifier, false, true},
      {Qt::ControlModifier, true, false},
      {Qt::ControlModifier | Qt::ShiftModifier, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held.toInt());
    handler->keys.clear();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F5, c.held);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_F5, c.held);
    // sendEvent delivers at once and does not queue, so both messages are recorded by the time
    // they are counted.
    QApplication::sendEvent(tree, &press);
    QApplication::sendEvent(tree, &release);
    // An ASSERT, because the checks below index the first two entries.
    ASSERT_EQ(handler->keys.size(), 2u);
    for (const auto& key : handler->keys) {
      EXPECT_EQ(key.virtualKey, ui::VK_F5);
      EXPECT_EQ(key.ctrlDown, c.ctrl);
      EXPECT_EQ(key.shiftDown, c.shift);
    }
    EXPECT_EQ(handler->keys[0].message, kvo::cmdui::KeyDown);
    EXPECT_EQ(handler->keys[1].message, kvo::cmdui::KeyUp);
  }
}

TEST_F(FrameTest, WithoutDocumentKeysTipsAndPromptsAreTheFrameworks) {
  // Registered before the document is detached, so a text does exist. The empty prompt below then
  // shows that the frame does not ask a detached document.
  SetMessageMap(0x6000, "Indsæt");
  frame->DetachDocument();
  EXPECT_FALSE(frame->PressKey(Key(ui::VK_F5)));
  EXPECT_EQ(frame->GetToolTipText(0x6000), "");
  EXPECT_EQ(frame->GetMessageString(0x6000), "");
  EXPECT_TRUE(handler->calls.empty());
  // Restores the link that SetUp made, since TearDown detaches the document once more.
  frame->AttachDocument(doc.Get());
}

// The frame asks TestMenu before it runs a command. The log has the ids in decimal: 0x6001 is
// 24577 and stops after the test, 0x6002 is 24578 and goes on to ExecuteMenu.
TEST_F(FrameTest, AMenuCommandRunsOnlyWhileItsCommandEnablesIt) {
  handler->disabled = {0x6001};
  frame->SendCommand(0x6001);
  frame->SendCommand(0x6002);
  EXPECT_EQ(handler->calls,
            (std::vector<std::string>{"TestMenu 24577", "TestMenu 24578", "ExecuteMenu 24578"}));
}

TEST_F(FrameTest, ToolTipsOfCommandsAreCutTo79Characters) {
  handler->tip = std::string(100, 'x');
  EXPECT_EQ(frame->GetToolTipText(0x6005), std::string(79, 'x'));
  // One lookup makes one call; the cut to 79 characters is the frame's work on the text it got.
  EXPECT_EQ(HandlerCalls("GetCommandTip"), std::vector<std::string>{"GetCommandTip"});
  handler->tip = "Indsæt";
  EXPECT_EQ(frame->GetToolTipText(0x6005), "Indsæt");
  EXPECT_EQ(frame->GetToolTipText(57600), "") << "other ids are the framework's";
}

TEST_F(FrameTest, StatusPromptIsTheDocumentsStatusText) {
  SetMessageMap(0x6003, "Indsæt et element");
  EXPECT_EQ(frame->GetMessageString(0x6003), "Indsæt et element");
  // An id without a registered text gives an empty prompt, not an error.
  EXPECT_EQ(frame->GetMessageString(0x6004), "");
}

TEST_F(FrameTest, ACommandChosenFromAPopupRunsAfterThePopupCallReturns) {
  IMenuHost* host = frame->MenuHost();
  LONG_PTR popup = 0;
  ASSERT_EQ(host->CreatePopupMenu(&popup), S_OK);
  ASSERT_EQ(host->InsertMenuItem(popup, -1, 0x6001, kvo::com::Bstr::FromAnsi("Kopier").Get()), S_OK);
  ASSERT_EQ(host->InsertMenuItem(popup, -1, 0x6002, kvo::com::Bstr::FromAnsi("Slet").Get()), S_OK);
  ui::ScriptedDriver driver;
  // The choice is set up beforehand, because TrackPopupMenu returns only after the popup is done.
  driver.ChooseMenu(0x6002);
  ASSERT_EQ(host->TrackPopupMenu(popup, 100, 120), S_OK);
  // The chosen command is still waiting at this point. That lets the caller destroy the popup
  // first, so running the command may not depend on the popup.
  EXPECT_TRUE(HandlerCalls("ExecuteMenu").empty());
  EXPECT_EQ(host->DestroyPopupMenu(popup), S_OK);
  ASSERT_TRUE(ui::PumpUntil([&] { return !HandlerCalls("ExecuteMenu").empty(); }, 5s));
  EXPECT_EQ(HandlerCalls("ExecuteMenu"), std::vector<std::string>{"ExecuteMenu 24578"});
  EXPECT_TRUE(driver.errors().empty());
}

TEST_F(FrameTest, TheDebugMenuShowsOnlyForItsUser) {
  MakeProject();
  Rebuild();
  {
    // Lives in its own block so that it is gone before the next driver is created. Its empty log
    // shows that no popup was opened.
    ui::ScriptedDriver nobody;
    frame->SendCommand(kvo::editor::cmd::DebugMenu);
    EXPECT_TRUE(nobody.log().empty());
  }
  // Written while the frame is already running: the entry has to take effect at the next command,
  // without a new frame.
  kvo::reg::Profile(kProfileRoot).WriteProfileString("USER", "CONTEXT", "JQ");
  ui::ScriptedDriver driver;
  std::vector<unsigned> offered;
  driver.Menu([&](const ui::Menu& menu, ui::Point) {
    for (int i = 0; i < menu.GetItemCount(); ++i) offered.push_back(menu.GetItemID(i));
    // Zero chooses nothing, so the menu's ids are collected and no command follows.
    return 0u;
  });
  frame->SendCommand(kvo::editor::cmd::DebugMenu);
  EXPECT_EQ(offered, (std::vector<unsigned>{32791, 32904}));
  EXPECT_TRUE(driver.errors().empty());
}

TEST_F(FrameTest, AFailedCallIntoTheCommandHandlerEndsTheOperationWithAMessage) {
  // TestMenu still succeeds, so the command gets as far as ExecuteMenu and fails there. The user
  // must see exactly one message box.
  handler->failing["ExecuteMenu"] = E_FAIL;
  ui::ScriptedDriver driver;
  driver.AnswerMessageBox(ui::IDOK);
  frame->SendCommand(0x6001);
  EXPECT_EQ(driver.boxes().size(), 1u);
  EXPECT_TRUE(driver.errors().empty());
}

// ---------------------------------------------------------------------------
// The step handshake

class StepTest : public FrameFixture {
 protected:
  // A simulation thread at a checkpoint: posts the message, then waits on
  // the named event.
  void Checkpoint(IBasic* element, LONG delay) {
    // Cleared before the thread starts, so a release from an earlier checkpoint does not count for
    // this one.
    released_ = false;
    // Assigning to a std::thread that is still joinable ends the program, so a test joins waiter_
    // before it calls Checkpoint again.
    waiter_ = std::thread([this, element, delay] {
      auto event = kvo::com::Event::Open(kvo::editor::kStepEventName);
      // Runs on the new thread: a failure leaves just this lambda, and released_ stays false.
      ASSERT_TRUE(event);
      // The message carries a plain pointer and no reference. The element has to live until the
      // frame has handled the message; the map e sees to that.
      frame->PostMessage(kvo::editor::WM_SIMCHECKPOINT, reinterpret_cast<std::uintptr_t>(element), delay);
      event->Wait();
      released_ = true;
    });
  }
  bool Released(std::chrono::milliseconds within) {
    // Waits by pumping events, because the frame can handle the posted checkpoint only on this
    // thread. False means that the time ran out.
    return ui::PumpUntil([this] { return released_.load(); }, within);
  }
  void TearDown() override {
    // A test that stopped at a failed ASSERT may leave the thread waiting. It is woken and joined
    // before the base class destroys the frame it uses, and before waiter_ itself is destroyed.
    if (waiter_.joinable()) {
      if (auto event = kvo::com::Event::Open(kvo::editor::kStepEventName)) event->Set();
      waiter_.join();
    }
    FrameFixture::TearDown();
  }
  std::thread waiter_;
  std::atomic<bool> released_{false};
};

// The frame holds the thread only for an element that is shown and also has flag 0x1000. Each half
// of the test leaves out one of the two conditions.
TEST_F(StepTest, AnElementNotShownReleasesTheThreadAtOnce) {
  MakeProject();
  Rebuild();
  // Select on debug, but in no pane: no pane shows elements of type 99.
  auto hidden = Add(99, "Skjult", E("Indgange"));
  hidden->SetFlag(0x1000);
  Checkpoint(hidden.Get(), 0);
  EXPECT_TRUE(Released(10s));
  // Shown, but without Select on debug.
  waiter_.join();
  Checkpoint(E("Lys"), 0);
  EXPECT_TRUE(Released(10s));
  waiter_.join();
}

TEST_F(StepTest, AShownElementWithoutDelayLeavesTheThreadToTheNextStep) {
  MakeProject();
  Rebuild();
  e["Varme"]->SetFlag(0x1000);
  Checkpoint(E("Varme"), 0);
  // The selection shows that the frame has handled the checkpoint. Without this wait, the next
  // check could pass simply because the message was still queued.
  ASSERT_TRUE(ui::PumpUntil([&] { return Left().SelectedElement() == E("Varme"); }, 10s));
  // Expected to time out, so the limit is short: this wait runs its full length whenever the test
  // passes.
  EXPECT_FALSE(Released(200ms));
  EXPECT_FALSE(frame->StepTimerRunning());
  // The next single step signals.
  kvo::com::Event::Open(kvo::editor::kStepEventName)->Set();
  EXPECT_TRUE(Released(10s));
  waiter_.join();
}

TEST_F(StepTest, AShownElementWithADelayIsReleasedWhenTheDelayEnds) {
  MakeProject();
  Rebuild();
  e["Lampe"]->SetFlag(0x1000);
  // The large delay leaves the step timer running during the checks. The test then calls OnTimer
  // itself instead of waiting.
  Checkpoint(E("Lampe"), 60000);
  ASSERT_TRUE(ui::PumpUntil([&] { return frame->StepTimerRunning(); }, 10s));
  EXPECT_FALSE(released_);
  EXPECT_EQ(Left().SelectedElement(), E("Lampe"));
  EXPECT_EQ(Right().SelectedElement(), E("Lampe"));
  frame->OnTimer(kvo::editor::timer::Step);  // the delay's tick
  EXPECT_TRUE(Released(10s));
  // The delay counts once: its tick signals the event and also stops the timer.
  EXPECT_FALSE(frame->StepTimerRunning());
  waiter_.join();
}

TEST_F(StepTest, DestroyingTheFrameReleasesAWaitingThread) {
  MakeProject();
  Rebuild();
  e["Lys"]->SetFlag(0x1000);
  Checkpoint(E("Lys"), 0);
  ASSERT_TRUE(ui::PumpUntil([&] { return Left().SelectedElement() == E("Lys"); }, 10s));
  // Without a delay nothing has signalled yet, so the release below can be put down to the end of
  // the frame.
  EXPECT_FALSE(released_);
  // Follows the order of TearDown: handler and document are let go while the frame exists. After
  // its post the thread uses just the event and released_, so the frame may be destroyed under it.
  doc->ReleaseCommandHandler();
  frame->DetachDocument();
  frame.reset();
  EXPECT_TRUE(Released(10s));
  waiter_.join();
}

// ---------------------------------------------------------------------------

TEST_F(FrameTest, ScreenshotsOfBothViewModes) {
  MakeProject();
  Rebuild();
  frame->ShowWindow(true);
  frame->SelectElement(E("Varme"), true);
  // Lets layout and painting catch up before the picture is taken.
  ui::PumpEvents();
  EXPECT_TRUE(kvo::testing::SaveScreenshot(*frame, KVO_EDITOR_SHOT_DIR, "main-configuration"));
  frame->SelectElement(E("Styring"), true);
  doc->OpenFunction(true);
  // Stops here if no function was opened, since the second picture would then show the wrong
  // state.
  ASSERT_TRUE(doc->Function());
  frame->SetMode(doc::ModeSim);
  frame->SetSimInfoText("Simulation  12:00:01");
  ui::PumpEvents();
  // Going from editing to simulation stays within the same view, so the panes still have items
  // here, unlike after a switch to ModeProg.
  EXPECT_FALSE(Items(Left()).empty());
  EXPECT_TRUE(kvo::testing::SaveScreenshot(*frame, KVO_EDITOR_SHOT_DIR, "main-function"));
}

}  // namespace
}  // namespace kvo::doctest
