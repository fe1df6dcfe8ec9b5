#pragma once
// The main frame with its document, on a command handler that records its
// calls (and answers as a test tells it), over a small project of plain
// elements: the offscreen tests of the frame and its tree panes.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DocRig.h"
#include "kvo/com/Bstr.h"
#include "kvo/editor/DomaroDoc.h"
#include "kvo/editor/MainFrame.h"
#include "kvo/testing/TempDir.h"
#include "kvo/ui/Application.h"

namespace kvo::doctest {

// The recording handler, with the answers the frame's paths depend on.
class AnsweringHandler : public FakeCmdHandler {
 public:
  // Virtual keys a hot key takes.
  std::vector<UINT> hotKeys;
  // The key messages ExecuteHotKey got.
  std::vector<kvo::cmdui::KeyMessage> keys;
  // Command ids TestMenu disables.
  std::vector<UINT> disabled;
  std::string tip;
  // The answer of TestDrag (the modifier it got is recorded).
  LONG dragAnswer = 0;
  LONG dropResult = 1;

  HRESULT TestMenu(LONG_PTR cmdUI) override;
  HRESULT ExecuteHotKey(LONG_PTR message, LONG* handled) override;
  HRESULT GetCommandTip(LONG id, BSTR* text) override;
  HRESULT TestDrag(IUnknown* primary, IUnknown* secondary, LONG modifier, LONG* result) override;
  HRESULT ExecuteDrop(IUnknown* primary, IUnknown* secondary, LONG modifier, LONG_PTR point, LONG* result) override;
  HRESULT ExecuteContext(IUnknown* primary, LONG_PTR point) override;
  HRESULT ExecuteDobbeltClick(LONG* handled) override;
  // The elements of the latest drag, drop and context call.
  IUnknown* primary = nullptr;
  IUnknown* secondary = nullptr;
};

class FrameFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A plain element of a type with a text, appended under a parent; its
  // item is open (Visible).
  kvo::com::ComPtr<EventElement> Add(LONG type, const std::string& text, IBasic* parent);
  // The project: the root with
  //   "Indgange" (9): "Lys" (11), "Varme" (11), "Port" (12)
  //   "Udgange" (10): "Lampe" (13)
  //   "Funktioner" (44): "Styring" (40): "Program" (30), "Tid" (31)
  void MakeProject();
  // An element of the project by its text.
  IBasic* E(const std::string& text) { return e.at(text).Get(); }
  // Both panes rebuilt as after a project was opened.
  void Rebuild() { doc->Refresh(kvo::editor::hint::Rebuild); }
  kvo::editor::CDomaroView& Left() { return frame->View(0); }
  kvo::editor::CDomaroView& Right() { return frame->View(1); }
  // The texts of a pane's items, depth first, indented two blanks a level.
  static std::vector<std::string> Items(const kvo::editor::CDomaroView& view);
  static std::string TextOf(QTreeWidgetItem* item);
  // The status text of a command id, as a command registers it.
  void SetMessageMap(LONG id, const std::string& text);
  std::vector<std::string> HandlerCalls(const std::string& prefix) const;

  kvo::testing::TempDir dir{"kvo-frame"};
  std::filesystem::path staged = dir / "Domaro";
  kvo::com::ComPtr<AnsweringHandler> handler = kvo::com::MakeObject<AnsweringHandler>();
  std::unique_ptr<kvo::editor::CMainFrame> frame;
  kvo::com::ComPtr<kvo::editor::CDomaroDoc> doc;
  kvo::com::ComPtr<EventElement> root;
  std::map<std::string, kvo::com::ComPtr<EventElement>> e;

 private:
  std::unique_ptr<Neighbours> neighbours_;
};

}  // namespace kvo::doctest
