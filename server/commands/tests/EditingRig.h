#pragma once
// The editing commands as the editor runs them: the document over a real
// project, kvocore's command handler reading a fixture command list, and
// definition files made from the model's own elements. Commands run through
// the document (menus, undo and redo) and through kvocore (drops).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CommandRig.h"
#include "kvo/com/ComPtr.h"
#include "kvo/editor/DomaroDoc.h"
#include "kvo/fakes/FakeDocument.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/testing/TempDir.h"

namespace kvo::edittest {

// The main frame as the document sees it: a selection the test sets, and
// what the document asked of it.
class Frame : public kvo::editor::DocFrame {
 public:
  WORD mode = 0xFFF5;  // configuration view and editing
  kvo::com::ComPtr<IUnknown> selected;
  std::vector<std::string> statusTexts;
  std::vector<kvo::com::ComPtr<IUnknown>> selections;  // null: an empty element
  std::vector<HRESULT> errors;
  kvo::com::ComPtr<kvo::fakes::FakeDocument> menuOwner = kvo::com::MakeObject<kvo::fakes::FakeDocument>();
  kvo::com::ComPtr<IMenuHost> menus = kvo::com::QueryAs<IMenuHost>(menuOwner.Get());

  WORD ModeWord() const override { return mode; }
  void SetMode(LONG bits) override;
  IUnknown* SelectedElement() const override { return selected.Get(); }
  bool ExpandElement(IUnknown*, int) override { return true; }
  // As a tree pane: the element becomes the selection.
  bool SelectElement(IUnknown* element, bool) override {
    selections.emplace_back(element);
    selected = element;
    return element != nullptr;
  }
  void UpdateViews(LONG) override {}
  void SetStatusText(const std::string& text) override { statusTexts.push_back(text); }
  void SetSimInfoText(const std::string&) override {}
  void StartAnimation(LONG) override {}
  void AddButton(LONG, LONG, LONG, LONG_PTR) override {}
  LONG_PTR ImageList() const override { return 0; }
  LONG_PTR ResourceHandle() const override { return 0; }
  std::optional<std::string> ResourceString(UINT) const override { return std::nullopt; }
  int DisplayBitsPerPixel() const override { return 32; }
  // The popup menus of drops and context menus.
  IMenuHost* MenuHost() override { return menus.Get(); }
  UINT RegisterClipboardFormat(const std::string&) override { return 0xC0DE; }
  void SetTimer(UINT, UINT) override {}
  void OpenHelp(const std::string&, LONG) override {}
  kvo::editor::SaveAnswer AskSaveChanges(const std::string&) override { return kvo::editor::SaveAnswer::No; }
  bool MessageBox(const std::string&, kvo::editor::BoxKind) override { return true; }
  void SetWaitCursor(bool) override {}
  std::optional<std::string> ShowOpenDialog(const std::string&) override { return std::nullopt; }
  std::optional<std::string> AskSavePath(const std::string&) override { return std::nullopt; }
  std::vector<std::string> recent;
  void AddRecentFile(const std::string& path) override { recent.push_back(path); }
  void ShowDocumentPath(const std::string&) override {}
  void ShowInspector() override {}
  void ShowError(HRESULT hr, const IID&) override { errors.push_back(hr); }
};

// One command of the fixture list: its class, its lines and the lines its
// class reads after the rule sets.
struct ListedCommand {
  CLSID clsid;
  kvo::cmdtest::CommandLines lines;
  std::vector<std::string> extra;
  LONG ids = 1;  // the command ids it claims
};

// Info flags of the fixture commands: a menu command, a drop command.
inline constexpr LONG kMenu = 0x2;
inline constexpr LONG kDrop = 0x1 | 0x4;

// A command of the fixture list with texts made from its name; drop
// commands answer the move effect.
ListedCommand Command(REFCLSID clsid, const std::string& name, LONG flags,
                      std::vector<std::vector<std::string>> ruleSets = {}, std::vector<std::string> extra = {});

// An element of the library's class with a type and a text.
kvo::com::ComPtr<IBasic> New(REFCLSID clsid, LONG type, const std::string& text, LONG mainType = 0);
// The element's text, and the texts of its children in order.
std::string TextOf(IBasic* element);
std::string ValueOf(IBasic* element);
std::vector<std::string> ChildTexts(IBasic* element);
LONG IdOf(IBasic* element);

class EditingTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The project: the root and, below it, a simple program whose body holds
  // three actions, a branch with a conditions container of two conditions,
  // and a flag.
  kvo::com::ComPtr<IBasic> root, program, body, branch, conditions, flag;
  std::vector<kvo::com::ComPtr<IBasic>> actions, conds;

  // Adds `child` as the last child of `parent` with a unique id of the project.
  void Add(IBasic* parent, IBasic* child);
  // Writes `element` as the first record of Data/<name>.
  void WriteDefinition(const std::string& name, IBasic* element, const std::string& recordType = "ELEMENT");

  // Writes the command list, makes the document over the project, publishes
  // the named objects in it and starts kvocore; the first id of each command
  // by its name.
  void Start(std::vector<ListedCommand> commands, const std::map<std::string, IUnknown*>& objects = {});
  LONG Id(const std::string& name) const { return ids_.at(name); }

  // A menu command on a selected element: the frame's menu update first
  // (kvocore tests the command), then the execution. False when the update
  // left it disabled (then it is not executed).
  bool Menu(const std::string& name, IBasic* selected);
  bool Menu(LONG id, IBasic* selected);
  // A drop through kvocore: the drop effect it answered.
  LONG Drop(IBasic* dragged, IBasic* target, LONG modifier = 2);
  void Undo();
  void Redo();
  // Undoes `steps` changes, expecting the project `before`, and redoes
  // them, expecting it `after`.
  void UndoRedo(const std::string& before, const std::string& after, int steps = 1);
  // Whether the document offers an undo.
  bool UndoEnabled();
  // The project's elements as the document saves them.
  std::string Xml();

  std::filesystem::path DataDir() const { return dir_.path() / "Data"; }

  kvo::testing::TempDir dir_{"kvo-edit"};
  Frame frame;
  kvo::com::ComPtr<kvo::editor::CDomaroDoc> doc;

 private:
  std::vector<DWORD> cookies_;
  std::map<std::string, LONG> ids_;
  int saves_ = 0;
};

}  // namespace kvo::edittest
