// Command routing to kvocore, its errors, the system events and the
// function view.

#include <gtest/gtest.h>

#include "DocFixture.h"
#include "kvo/com/Bstr.h"

namespace kvo::doctest {
namespace {

using kvo::com::ComPtr;
using kvo::com::Variant;
using namespace kvo::editor;

using RoutingTest = DocFixture;

TEST_F(RoutingTest, StartInitsWithTheDocumentBroadcastsAndStartsTheMinuteTimer) {
  auto root = MakeElement(81);
  auto child = MakeElement(10, root.Get());
  doc->SetRoot(root.Get());
  ASSERT_TRUE(doc->StartCommandHandler());
  EXPECT_EQ(handler->calls, (std::vector<std::string>{"Init 24576", "Notify 1"}));
  // COM gives one IUnknown pointer per object whichever interface is asked, so equal pointers
  // prove that the handler was given this document, even if it holds it through another interface.
  ComPtr<IUnknown> docIdentity, given;
  doc->QueryInterface(IUnknown::iid, docIdentity.PutVoid());
  handler->document->QueryInterface(IUnknown::iid, given.PutVoid());
  EXPECT_EQ(given.Get(), docIdentity.Get());
  EXPECT_EQ(root->events, std::vector<LONG>{kvo::editor::sysevent::StartUp});
  EXPECT_EQ(child->events, std::vector<LONG>{kvo::editor::sysevent::StartUp});
  EXPECT_EQ(child->Document(), static_cast<IDomaroDoc*>(doc.Get()));
  EXPECT_EQ(frame.calls.back(), "timer 2 60000");

  doc->OnTimer(kMinuteTimer);
  // A timer with another id is ignored: the count stays at three, for Init, Notify 1 and the
  // Notify 4 of the minute timer.
  doc->OnTimer(7);
  EXPECT_EQ(handler->calls.back(), "Notify 4");
  EXPECT_EQ(handler->calls.size(), 3u);

  doc->FrameClosing();
  EXPECT_EQ(handler->calls.back(), "Notify 2");
  EXPECT_EQ(child->events.back(), kvo::editor::sysevent::FrameClosing);
  EXPECT_EQ(child->Document(), nullptr) << "the elements let the document go when the frame closes";
}

// The range includes both ends, 0x6000 (24576) and 0x7FFF (32767); the ids one below and one above
// are refused with false. Undo and redo reach the handler through calls of their own instead of
// the menu calls.
TEST_F(RoutingTest, CommandIdsOfTheCommandsReachKvocore) {
  Update first(0x6000), last(0x7FFF);
  EXPECT_TRUE(doc->UpdateCommand(first));
  // The handler receives the address of the caller's Update as an integer, not a copy of its
  // contents.
  EXPECT_EQ(handler->lastUpdate, reinterpret_cast<LONG_PTR>(&first));
  EXPECT_TRUE(doc->UpdateCommand(last));
  EXPECT_TRUE(doc->ExecuteCommand(0x6000));
  EXPECT_TRUE(doc->ExecuteCommand(0x7FFF));
  for (UINT outside : {0x5FFFu, 0x8000u}) {
    Update update(outside);
    EXPECT_FALSE(doc->UpdateCommand(update)) << outside;
    EXPECT_FALSE(doc->ExecuteCommand(outside)) << outside;
  }
  Update undo(cmd::Undo), redo(cmd::Redo);
  EXPECT_TRUE(doc->UpdateCommand(undo));
  EXPECT_TRUE(doc->UpdateCommand(redo));
  EXPECT_TRUE(doc->ExecuteCommand(cmd::Undo));
  EXPECT_TRUE(doc->ExecuteCommand(cmd::Redo));
  // Comparing the whole list also proves that the refused ids never got as far as the handler.
  EXPECT_EQ(handler->calls, (std::vector<std::string>{"TestMenu 24576", "TestMenu 32767", "ExecuteMenu 24576",
                                                      "ExecuteMenu 32767", "TestUndo", "TestRedo", "undo", "redo"}));
  EXPECT_TRUE(frame.errors.empty());
}

// A failing handler call still returns true, because the command was recognised; the HRESULT goes
// to the frame instead. Each entry in `failing` names the handler call that fails and the code it
// gives.
TEST_F(RoutingTest, AFailureInTheHandlerEndsTheOperationNotTheProgram) {
  handler->failing["ExecuteMenu"] = E_FAIL;
  handler->failing["TestMenu"] = E_OUTOFMEMORY;
  handler->failing["undo"] = E_UNEXPECTED;
  Update update(0x6001);
  EXPECT_TRUE(doc->ExecuteCommand(0x6001));
  EXPECT_TRUE(doc->UpdateCommand(update));
  EXPECT_TRUE(doc->ExecuteCommand(cmd::Undo));
  EXPECT_EQ(frame.errors, (std::vector<HRESULT>{E_FAIL, E_OUTOFMEMORY, E_UNEXPECTED}));
  EXPECT_EQ(frame.calls.back(), "error from the command handler");
  // The document goes on.
  EXPECT_TRUE(doc->ExecuteCommand(cmd::Redo));
  EXPECT_EQ(handler->calls.back(), "redo");
  // Still the three errors from above, so the successful redo reported nothing.
  EXPECT_EQ(frame.errors.size(), 3u);

  // A failed start stops before the broadcast and Notify 1.
  handler->failing["Init"] = E_FAIL;
  auto root = MakeElement(81);
  doc->SetRoot(root.Get());
  EXPECT_FALSE(doc->StartCommandHandler());
  EXPECT_TRUE(root->events.empty());
  EXPECT_EQ(handler->calls.back(), "Init 24576");
}

class NoHandlerTest : public DocFixture {
 protected:
  // The constructor runs before SetUp, so the flag is already cleared when the fixture sets itself
  // up.
  NoHandlerTest() { handlerAvailable_ = false; }
};

// Commands answer true even without a handler, since their ids are recognised, while starting,
// notifying and WithHandler answer false. Each of these six calls reports one E_POINTER; asking
// for CmdHandler() reports none.
TEST_F(NoHandlerTest, EveryCallIntoTheMissingHandlerRaisesInvalidPointer) {
  EXPECT_EQ(doc->CmdHandler(), nullptr);
  Update update(0x6000);
  EXPECT_TRUE(doc->UpdateCommand(update));
  EXPECT_TRUE(doc->ExecuteCommand(0x6000));
  EXPECT_TRUE(doc->ExecuteCommand(cmd::Undo));
  EXPECT_FALSE(doc->StartCommandHandler());
  EXPECT_FALSE(doc->NotifyCommands(notify::NewProject));
  EXPECT_FALSE(doc->WithHandler([](ICmdHandler& h) { return h.Clear(); }));
  EXPECT_EQ(frame.errors, std::vector<HRESULT>(6, E_POINTER));
  // The rest of the document works.
  EXPECT_EQ(Call(kvo::doc::GetMode).lVal & 0xF, 0x5);
}

TEST_F(RoutingTest, FileCommandsAreDisabledWhileASimulationRuns) {
  for (UINT id : {cmd::FileNew, cmd::FileOpen, cmd::FileSave, cmd::FileSaveAs}) {
    Update editing(id);
    ASSERT_TRUE(doc->UpdateCommand(editing));
    EXPECT_EQ(editing.enabled, true) << id;
  }
  frame.SetMode(kvo::doc::ModeSim);
  for (UINT id : {cmd::FileNew, cmd::FileOpen, cmd::FileSave, cmd::FileSaveAs}) {
    Update simulating(id);
    ASSERT_TRUE(doc->UpdateCommand(simulating));
    EXPECT_EQ(simulating.enabled, false) << id;
  }
  // The disabled state only concerns UpdateCommand: executing FileOpen during the simulation still
  // brings up the dialog.
  EXPECT_TRUE(doc->ExecuteCommand(cmd::FileOpen));
  EXPECT_TRUE(doc->ExecuteCommand(cmd::Inspector));
  // Guards the [-2] below, which would reach before the start of a shorter list.
  ASSERT_GE(frame.calls.size(), 2u);
  EXPECT_EQ(frame.calls.end()[-2], "open dialog " + doc->ProgramFolder()) << "the program folder without a last path";
  EXPECT_EQ(frame.calls.back(), "inspector");
  EXPECT_TRUE(handler->calls.empty());
}

// A project with a function block (40) holding a program, a link proxy
// (46) with its function and a second proxy (47) linked to a block.
class FunctionViewTest : public DocFixture {
 protected:
  void SetUp() override {
    DocFixture::SetUp();
    root = MakeElement(81);
    block = MakeElement(40, root.Get());
    blockProgram = MakeElement(30, block.Get());
    inside = MakeElement(202, blockProgram.Get());
    proxy = MakeElement(46, root.Get());
    proxyFunction = MakeElement(40, proxy.Get());
    linkProxy = MakeElement(47, root.Get());
    // The link leads to the block, whose first child is blockProgram; that is the function
    // expected for this proxy, not the block itself.
    linkProxy->put_Link(block.Get());
    flag = MakeElement(10, root.Get());
    doc->SetRoot(root.Get());
    frame.held = {static_cast<IBasic*>(inside.Get()), static_cast<IBasic*>(proxy.Get()),
                  static_cast<IBasic*>(flag.Get())};
  }
  void TearDown() override {
    linkProxy->put_Link(nullptr);
    DocFixture::TearDown();
  }
  // A null element stays null through the cast, which the test without a selection relies on.
  void Select(EventElement* e) { frame.selected = static_cast<IBasic*>(e); }
  static IBasic* B(const ComPtr<EventElement>& e) { return e.Get(); }

  ComPtr<EventElement> root, block, blockProgram, inside, proxy, proxyFunction, linkProxy, flag;
};

TEST_F(FunctionViewTest, OpensTheFunctionOfTheSelectionAndLeavesItForTheRemembered) {
  struct Case {
    EventElement* selected;
    IBasic* function;
  } cases[] = {
      {inside.Get(), B(block)},            // nearest block above
      {block.Get(), B(block)},             // the block itself
      {proxy.Get(), B(proxyFunction)},     // first child of a proxy (46)
      {linkProxy.Get(), B(blockProgram)},  // first child of the linked element (47)
  };
  for (const auto& c : cases) {
    // The lists keep growing across cases and are compared whole, so each case starts them empty.
    frame.hints.clear();
    frame.calls.clear();
    root->events.clear();
    Select(c.selected);
    doc->OpenFunction(true);
    EXPECT_EQ(doc->Function(), c.function);
    // The low two bits of the mode are 2 while a function is open and 1 once it is left.
    EXPECT_EQ(frame.mode & 0x3, 0x2);
    EXPECT_EQ(frame.hints, (std::vector<LONG>{hint::MarkVisible, hint::RebuildKeepSelection}));
    EXPECT_EQ(frame.calls.back(), "select with focus");
    Update leave(cmd::ShowConfiguration);
    doc->UpdateCommand(leave);
    EXPECT_EQ(leave.enabled, true);

    frame.hints.clear();
    // The flag lies outside every function, so leaving cannot depend on finding one from the
    // current selection.
    Select(flag.Get());  // the selection moved inside the function view
    EXPECT_TRUE(doc->ExecuteCommand(cmd::ShowConfiguration));
    EXPECT_EQ(doc->Function(), nullptr);
    EXPECT_EQ(frame.mode & 0x3, 0x1);
    EXPECT_EQ(frame.hints, (std::vector<LONG>{hint::MarkVisible, hint::Rebuild}));
    // The events were cleared before the function was opened, so this single entry also shows that
    // opening, with RebuildKeepSelection, broadcasts nothing.
    EXPECT_EQ(root->events, std::vector<LONG>{kvo::editor::sysevent::ProjectChanged}) << "rebuild with hint 1 broadcasts event 3";
    doc->UpdateCommand(leave);
    EXPECT_EQ(leave.enabled, false);
  }
}

// Covers an element with no block above it and no selection at all. The call still succeeds with
// S_OK and sends MarkVisible, but no rebuild follows and the mode keeps its 0x5.
TEST_F(FunctionViewTest, ASelectionOutsideAnyFunctionChangesNothing) {
  for (EventElement* selected : {flag.Get(), static_cast<EventElement*>(nullptr)}) {
    frame.hints.clear();
    Select(selected);
    Variant open(true);
    EXPECT_EQ(kvo::com::CallMethod(static_cast<IDomaroDoc*>(doc.Get()), kvo::doc::OpenFunction, {open}), S_OK);
    EXPECT_EQ(doc->Function(), nullptr);
    EXPECT_EQ(frame.mode & 0xF, 0x5);
    EXPECT_EQ(frame.hints, std::vector<LONG>{hint::MarkVisible});
  }
}

TEST_F(FunctionViewTest, RefreshWithHintOneBroadcastsProjectChangedFirst) {
  kvo::com::CallMethod(static_cast<IDomaroDoc*>(doc.Get()), kvo::doc::RefreshViews, {Variant(std::int32_t{1})});
  // The elements lie at different depths, `inside` being three levels below the root. Exactly one
  // event each also shows that the broadcast does not follow links: the block, a child of the root
  // and the target of linkProxy, would otherwise get two.
  for (auto* e : {root.Get(), block.Get(), inside.Get(), linkProxy.Get(), flag.Get()}) {
    EXPECT_EQ(e->events, std::vector<LONG>{kvo::editor::sysevent::ProjectChanged});
  }
  EXPECT_EQ(frame.hints, std::vector<LONG>{hint::Rebuild});
  // Another hint refreshes without a broadcast, so the root's count stays at one.
  doc->Refresh(hint::Empty);
  EXPECT_EQ(root->events.size(), 1u);
}

}  // namespace
}  // namespace kvo::doctest
