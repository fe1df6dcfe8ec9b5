#pragma once
// The document's neighbours for its tests: a frame that records what the
// document asks of it, a command handler that records its calls and fails
// on demand, and the model's classes offered by class identifier.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kvo/com/Object.h"
#include "kvo/editor/DomaroDoc.h"
#include "kvo/interfaces/CmdStore.h"
#include "kvo/server/Basic.h"

namespace kvo::doctest {

class FakeFrame : public kvo::editor::DocFrame {
 public:
  WORD mode = 0xFFFF;
  IUnknown* selected = nullptr;
  // Elements that a pane holds (by identity).
  std::vector<IUnknown*> held;
  std::vector<LONG> hints;
  std::vector<std::string> statusTexts, simTexts;
  std::vector<LONG> animations;
  std::vector<std::string> calls;  // selections, expansions, buttons, timers, help, errors
  std::vector<HRESULT> errors;
  int bitsPerPixel = 32;
  kvo::editor::SaveAnswer answer = kvo::editor::SaveAnswer::Yes;
  std::string question;
  IMenuHost* menuHost = nullptr;

  WORD ModeWord() const override { return mode; }
  // As the main frame sets it: one bit of each exclusive pair.
  void SetMode(LONG bits) override;
  IUnknown* SelectedElement() const override { return selected; }
  bool ExpandElement(IUnknown* element, int code) override;
  bool SelectElement(IUnknown* element, bool focus) override;
  void UpdateViews(LONG hint) override { hints.push_back(hint); }
  void SetStatusText(const std::string& text) override { statusTexts.push_back(text); }
  void SetSimInfoText(const std::string& text) override { simTexts.push_back(text); }
  void StartAnimation(LONG animation) override { animations.push_back(animation); }
  void AddButton(LONG commandId, LONG style, LONG bitmapId, LONG_PTR module) override;
  LONG_PTR ImageList() const override { return 0x1234567890; }
  LONG_PTR ResourceHandle() const override { return 0x7000; }
  std::map<UINT, std::string> strings;
  std::optional<std::string> ResourceString(UINT id) const override {
    const auto it = strings.find(id);
    if (it == strings.end()) return std::nullopt;
    return it->second;
  }
  int DisplayBitsPerPixel() const override { return bitsPerPixel; }
  IMenuHost* MenuHost() override { return menuHost; }
  UINT RegisterClipboardFormat(const std::string& name) override;
  void SetTimer(UINT id, UINT ms) override;
  void OpenHelp(const std::string& helpFile, LONG context) override;
  kvo::editor::SaveAnswer AskSaveChanges(const std::string& q) override {
    question = q;
    return answer;
  }
  // Message boxes: their texts, and the answers to give (Yes when none is left).
  std::vector<std::string> boxes;
  std::vector<bool> answers;
  bool MessageBox(const std::string& text, kvo::editor::BoxKind) override {
    boxes.push_back(text);
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  int waitCursor = 0;  // how many are shown now
  void SetWaitCursor(bool on) override { waitCursor += on ? 1 : -1; }
  // What the open and save-as dialogs choose (none: cancelled).
  std::optional<std::string> openChoice, saveChoice;
  std::optional<std::string> ShowOpenDialog(const std::string& folder) override {
    calls.push_back("open dialog " + folder);
    return openChoice;
  }
  std::optional<std::string> AskSavePath(const std::string& path) override {
    calls.push_back("save as " + path);
    return saveChoice;
  }
  std::vector<std::string> recent;
  void AddRecentFile(const std::string& path) override { recent.push_back(path); }
  std::vector<std::string> shownPaths;
  void ShowDocumentPath(const std::string& path) override { shownPaths.push_back(path); }
  void ShowInspector() override { calls.push_back("inspector"); }
  void ShowError(HRESULT hr, const IID& source) override;

  bool Holds(IUnknown* element) const;
};

// The command-update object of one command id: what the update set.
class Update : public kvo::cmdui::CommandUpdate {
 public:
  explicit Update(UINT id) : id_(id) {}
  UINT Id() const override { return id_; }
  void Enable(bool on) override { enabled = on; }
  void SetCheck(int) override {}
  void SetRadio(bool) override {}
  std::optional<bool> enabled;

 private:
  UINT id_;
};

// Records every call as text ("TestMenu 24576", "Notify 1"); a method named
// in `failing` returns that result.
class FakeCmdHandler : public kvo::com::ComObject<ICmdHandler> {
 public:
  std::vector<std::string> calls;
  std::map<std::string, HRESULT> failing;
  kvo::com::ComPtr<IUnknown> document;
  LONG_PTR lastUpdate = 0;

  HRESULT Init(IUnknown* pDoc, LONG baseId) override;
  HRESULT TestMenu(LONG_PTR cmdUI) override;
  HRESULT TestDrag(IUnknown*, IUnknown*, LONG, LONG*) override { return Record("TestDrag"); }
  HRESULT TestUndo(LONG_PTR cmdUI) override;
  HRESULT TestRedo(LONG_PTR cmdUI) override;
  HRESULT Clear() override { return Record("Clear"); }
  HRESULT ExecuteMenu(LONG id) override { return Record("ExecuteMenu " + std::to_string(id)); }
  HRESULT ExecuteDrop(IUnknown*, IUnknown*, LONG, LONG_PTR, LONG*) override { return Record("ExecuteDrop"); }
  HRESULT ExecuteContext(IUnknown*, LONG_PTR) override { return Record("ExecuteContext"); }
  HRESULT ExecuteHotKey(LONG_PTR, LONG*) override { return Record("ExecuteHotKey"); }
  HRESULT ExecuteDobbeltClick(LONG*) override { return Record("ExecuteDobbeltClick"); }
  HRESULT undo() override { return Record("undo"); }
  HRESULT redo() override { return Record("redo"); }
  HRESULT Notify(LONG event) override { return Record("Notify " + std::to_string(event)); }
  HRESULT GetCommandTip(LONG, BSTR*) override { return Record("GetCommandTip"); }

 private:
  HRESULT Record(const std::string& call);
};

// While alive: kvocore's class gives `handler` (when null, the class is
// not offered here: the test's empty registry has none either), and the model's walker, file manager and element classes are
// offered in-process.
class Neighbours {
 public:
  explicit Neighbours(FakeCmdHandler* handler);
  ~Neighbours();
  Neighbours(const Neighbours&) = delete;
  Neighbours& operator=(const Neighbours&) = delete;

 private:
  std::vector<DWORD> cookies_;
};

// A plain element of a given type that records the system events it gets.
class EventElement : public kvo::server::CBasic {
 public:
  std::vector<LONG> events;
  const CLSID& ClassId() const override;
  HRESULT Event(LONG event) override {
    events.push_back(event);
    return CBasic::Event(event);
  }
};
kvo::com::ComPtr<EventElement> MakeElement(LONG type, IBasic* parent = nullptr);

}  // namespace kvo::doctest
