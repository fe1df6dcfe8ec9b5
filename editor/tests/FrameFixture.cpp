/*
 * Sets up and takes down the frame, the document and the recording handler, and reads back what
 * they show. The handler writes the answers a test has set into the out parameters and passes most
 * calls on to its base class. SetUp links frame and document before it starts the handler, and
 * TearDown undoes the links before it frees the objects. In between, a test fills the document
 * through MakeProject, acts on the frame and compares tree items or logged calls.
 */
#include "FrameFixture.h"

#include <QTreeWidgetItemIterator>

#include <algorithm>

#include "kvo/interfaces/CmdUi.h"
#include "kvo/registry/Registry.h"

namespace kvo::doctest {

using kvo::com::ComPtr;

HRESULT AnsweringHandler::TestMenu(LONG_PTR cmdUI) {
  auto* update = reinterpret_cast<kvo::cmdui::CommandUpdate*>(cmdUI);
  if (std::find(disabled.begin(), disabled.end(), update->Id()) != disabled.end()) update->Enable(false);
  return FakeCmdHandler::TestMenu(cmdUI);
}

HRESULT AnsweringHandler::ExecuteHotKey(LONG_PTR message, LONG* handled) {
  const auto* key = reinterpret_cast<const kvo::cmdui::KeyMessage*>(message);
  // Stored as a copy, so a test can read the message after the call. A key up counts as handled
  // whatever hotKeys holds; a key down needs its virtual key in that list.
  keys.push_back(*key);
  *handled = key->message == kvo::cmdui::KeyUp ||
             std::find(hotKeys.begin(), hotKeys.end(), key->virtualKey) != hotKeys.end();
  return FakeCmdHandler::ExecuteHotKey(message, handled);
}

HRESULT AnsweringHandler::GetCommandTip(LONG id, BSTR* text) {
  *text = kvo::com::AllocBstrFromAnsi(tip);
  return FakeCmdHandler::GetCommandTip(id, text);
}

HRESULT AnsweringHandler::TestDrag(IUnknown* p, IUnknown* s, LONG modifier, LONG* result) {
  // Raw pointers without a reference: they are good only while the test keeps the elements alive.
  // The base class is not called here, so this method writes its own log entry.
  primary = p;
  secondary = s;
  *result = dragAnswer;
  calls.push_back("TestDrag " + std::to_string(modifier));
  return S_OK;
}

HRESULT AnsweringHandler::ExecuteDrop(IUnknown* p, IUnknown* s, LONG modifier, LONG_PTR, LONG* result) {
  primary = p;
  secondary = s;
  *result = dropResult;
  calls.push_back("ExecuteDrop " + std::to_string(modifier));
  return S_OK;
}

HRESULT AnsweringHandler::ExecuteContext(IUnknown* p, LONG_PTR point) {
  primary = p;
  const auto* at = reinterpret_cast<const kvo::cmdui::ScreenPoint*>(point);
  (void)at;
  return FakeCmdHandler::ExecuteContext(p, point);
}

HRESULT AnsweringHandler::ExecuteDobbeltClick(LONG* handled) {
  *handled = 0;
  return FakeCmdHandler::ExecuteDobbeltClick(handled);
}

void FrameFixture::SetUp() {
  // Qt needs its application object before the first widget, so this comes before the frame.
  kvo::ui::EnsureApplication();
  neighbours_ = std::make_unique<Neighbours>(handler.Get());
  std::filesystem::create_directories(staged);
  frame = std::make_unique<kvo::editor::CMainFrame>(kvo::editor::CMainFrame::Options{kvo::editor::kProfileRoot});
  doc = kvo::com::MakeObject<kvo::editor::CDomaroDoc>(*frame, kvo::editor::CDomaroDoc::Options{staged});
  ASSERT_TRUE(doc);
  frame->AttachDocument(doc.Get());
  frame->CreateClient();
  // -1 means that no left edge is stored. After a second SetUp within a test, a stored placement
  // is thus kept instead of 800 by 500.
  if (kvo::reg::Profile(kvo::editor::kProfileRoot).GetProfileInt("Main", "left", -1) == -1) {
    frame->MoveWindow({0, 0, 800, 500});
  }
  ASSERT_TRUE(doc->StartCommandHandler());
  // Calls made while the handler started are dropped, so a test sees just its own.
  handler->calls.clear();
}

void FrameFixture::TearDown() {
  if (doc) {
    doc->ReleaseCommandHandler();
    // A test may have destroyed the frame already.
    if (frame) frame->DetachDocument();
    doc->SetRoot(nullptr);
  }
  frame.reset();
  doc = nullptr;
  handler->document = nullptr;
  e.clear();
  root = nullptr;
  neighbours_.reset();
}

ComPtr<EventElement> FrameFixture::Add(LONG type, const std::string& text, IBasic* parent) {
  auto element = MakeElement(type);
  element->put_Text(kvo::com::Bstr::FromAnsi(text).Get());
  element->SetFlag(1);  // shown open, as a saved project keeps it
  if (parent) parent->InsertChild(element.Get(), nullptr);  // appended
  // A second element with the same text takes over the entry, and E() then finds the later one.
  e[text] = element;
  return element;
}

void FrameFixture::MakeProject() {
  root = MakeElement(1);
  auto inputs = Add(9, "Indgange", root.Get());
  Add(11, "Lys", inputs.Get());
  Add(11, "Varme", inputs.Get());
  Add(12, "Port", inputs.Get());
  auto outputs = Add(10, "Udgange", root.Get());
  Add(13, "Lampe", outputs.Get());
  auto functions = Add(44, "Funktioner", root.Get());
  auto control = Add(40, "Styring", functions.Get());
  Add(30, "Program", control.Get());
  Add(31, "Tid", control.Get());
  // Set once the tree is complete; a test calls Rebuild() to have the panes filled from it.
  doc->SetRoot(root.Get());
}

std::string FrameFixture::TextOf(QTreeWidgetItem* item) { return item ? item->text(0).toStdString() : "<none>"; }

std::vector<std::string> FrameFixture::Items(const kvo::editor::CDomaroView& view) {
  std::vector<std::string> out;
  for (QTreeWidgetItemIterator it(view.Tree()); *it; ++it) {
    int depth = 0;
    // Counts the ancestors: an item with two of them is indented by four blanks.
    for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent()) ++depth;
    out.push_back(std::string(2 * depth, ' ') + TextOf(*it));
  }
  return out;
}

void FrameFixture::SetMessageMap(LONG id, const std::string& text) {
  kvo::com::Variant ignored;
  EXPECT_EQ(kvo::com::CallMethod(static_cast<IDomaroDoc*>(doc.Get()), kvo::doc::SetMessageMap,
                                 {kvo::com::Variant::Ansi(text), kvo::com::Variant(std::int32_t{id})},
                                 &ignored),
            S_OK);
}

std::vector<std::string> FrameFixture::HandlerCalls(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& call : handler->calls) {
    // True if the call starts with the prefix: "ExecuteMenu" finds "ExecuteMenu 24578".
    if (call.rfind(prefix, 0) == 0) out.push_back(call);
  }
  return out;
}

}  // namespace kvo::doctest
