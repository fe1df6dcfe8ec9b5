#pragma once
// What the editor's document needs of its main window, its tree panes and
// its status bar, without knowing how they are drawn. The main frame
// implements it; tests hand the document a small fake.

#include <cstdint>
#include <optional>
#include <string>

#include "kvo/com/Unknown.h"

struct IMenuHost;

namespace kvo::editor {

// Answers of the framework's question whether to save the changes.
enum class SaveAnswer { Yes, No, Cancel };
// The kinds of the document's own message boxes.
enum class BoxKind {
  Error,     // OK, exclamation icon
  Question,  // Yes and No
};

class DocFrame {
 public:
  // The mode word (16 bits, 0xFFFF at creation) and the frame's SetMode.
  virtual WORD ModeWord() const = 0;
  virtual void SetMode(LONG bits) = 0;

  // The tree panes. Selected: the element of the selected item of the pane
  // with the keyboard focus, else of the left pane (no reference given;
  // null when nothing is selected). Expand: 2 expand, 1 collapse, 3 toggle
  // in the first pane that holds the element. Select: in each pane that
  // holds it, with focus the selecting pane takes the focus (the right pane
  // last); true when at least one pane selected it.
  virtual IUnknown* SelectedElement() const = 0;
  virtual bool ExpandElement(IUnknown* element, int code) = 0;
  virtual bool SelectElement(IUnknown* element, bool focus) = 0;
  // Every view updated with the hint.
  virtual void UpdateViews(LONG hint) = 0;

  // The status bar.
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void SetSimInfoText(const std::string& text) = 0;
  virtual void StartAnimation(LONG animation) = 0;
  virtual void AddButton(LONG commandId, LONG style, LONG bitmapId, LONG_PTR module) = 0;

  // Addresses and properties of the editor's process.
  virtual LONG_PTR ImageList() const = 0;
  virtual LONG_PTR ResourceHandle() const = 0;
  // A string of the editor's resources (Windows-1252); none when it has no such string.
  virtual std::optional<std::string> ResourceString(UINT id) const = 0;
  virtual int DisplayBitsPerPixel() const = 0;
  // The editor's menus (no reference given; null when there are none).
  virtual IMenuHost* MenuHost() = 0;
  // A clipboard format registered under the name.
  virtual UINT RegisterClipboardFormat(const std::string& name) = 0;

  // Timer `id` of the main window, every `ms`; its ticks reach the document's OnTimer.
  virtual void SetTimer(UINT id, UINT ms) = 0;
  // Opens the help file at a context id.
  virtual void OpenHelp(const std::string& helpFile, LONG context) = 0;
  // The framework's question whether to save the changes of the named project.
  virtual SaveAnswer AskSaveChanges(const std::string& question) = 0;
  // A message box of the document (text in Windows-1252): true for Yes (and for OK).
  virtual bool MessageBox(const std::string& text, BoxKind kind) = 0;
  // The wait cursor while a project file is read or written.
  virtual void SetWaitCursor(bool on) = 0;
  // The open dialog with its preview, showing `folder` first: the chosen
  // file, or none when cancelled.
  virtual std::optional<std::string> ShowOpenDialog(const std::string& folder) = 0;
  // The save-as dialog, proposing `path`: the chosen file, or none.
  virtual std::optional<std::string> AskSavePath(const std::string& path) = 0;
  // A project file opened or saved: the recent-file list takes it.
  virtual void AddRecentFile(const std::string& path) = 0;
  // The document's file changed (empty: untitled): the window title names it.
  virtual void ShowDocumentPath(const std::string& path) = 0;
  // The inspector (a window of its own).
  virtual void ShowInspector() = 0;
  // An operation ended by an error (the result and the interface that gave it).
  virtual void ShowError(HRESULT hr, const IID& source) = 0;

 protected:
  ~DocFrame() = default;
};

}  // namespace kvo::editor
