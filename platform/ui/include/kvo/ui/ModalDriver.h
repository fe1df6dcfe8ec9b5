#pragma once
// Running dialogs without a person. A test installs a modal driver; every
// modal dialog, message box, tracked popup menu and file dialog is then
// handed to it, on the main thread, instead of waiting for a user. For a
// dialog the driver gets it built, with OnInitDialog run, reads and sets
// controls by id, and ends it with a button id, which is clicked as a user
// would click it (IDOK runs OnOK, IDCANCEL runs OnCancel).
//
// In a run without a person (the offscreen or minimal Qt platform, as in
// every test) and without a driver, a modal call fails at once with a
// message on stderr instead of waiting forever.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvo/ui/MessageBox.h"
#include "kvo/ui/Types.h"

namespace kvo::ui {

class Dialog;
class Menu;

class ModalDriver {
 public:
  virtual ~ModalDriver() = default;
  // The button id to click, or 0 when the driver ended the dialog itself
  // (for example with dialog.Click or by letting its timers run).
  virtual int OnDialog(Dialog& dialog) = 0;
  virtual int OnMessageBox(const MessageBoxInfo& box) = 0;
  // The chosen command id, 0 for none.
  virtual unsigned OnTrackMenu(const Menu& menu, Point at) = 0;
  virtual std::optional<std::filesystem::path> OnFileDialog(const FileDialogInfo& info) = 0;
};

// Installs a driver (nullptr removes it); returns the previous one.
ModalDriver* SetModalDriver(ModalDriver* driver);
ModalDriver* GetModalDriver();
// Whether a person can answer: false on the offscreen and minimal platforms.
bool HasPerson();

// A driver that follows a script of steps, in order, and records what it
// saw: every modal, beep, sound and shell open. It installs itself (and the
// recording hooks of kvo::sys) on construction and restores what was there
// on destruction. A modal that does not match the next step is refused
// (-1 for a dialog, 0 for a box) and recorded in errors().
class ScriptedDriver : public ModalDriver {
 public:
  ScriptedDriver();
  ~ScriptedDriver() override;

  // The next modal is dialog `templateId`; fn sets its controls and returns
  // the button to click (0: it ended the dialog itself).
  ScriptedDriver& Dialog(int templateId, std::function<int(kvo::ui::Dialog&)> fn);
  ScriptedDriver& MessageBox(std::function<int(const MessageBoxInfo&)> fn);
  ScriptedDriver& AnswerMessageBox(int id);
  ScriptedDriver& Menu(std::function<unsigned(const kvo::ui::Menu&, Point)> fn);
  ScriptedDriver& ChooseMenu(unsigned id);
  // The next modal is a file dialog; a chosen file is selected first, as a
  // user selects it before confirming.
  ScriptedDriver& File(std::optional<std::filesystem::path> choice);
  // The same, with fn looking at the dialog and choosing; fn selects files
  // itself (info.selectionChanged) when it wants the side panel to follow.
  ScriptedDriver& File(std::function<std::optional<std::filesystem::path>(const FileDialogInfo&)> fn);

  // What happened, one line each: "dialog 218 <caption>", "box <caption>:
  // <text>", "menu <id>", "file <path>", "beep 100 100", "sound <name>",
  // "open <target>".
  const std::vector<std::string>& log() const { return log_; }
  const std::vector<MessageBoxInfo>& boxes() const { return boxes_; }
  const std::vector<std::string>& errors() const { return errors_; }
  std::vector<std::string> Beeps() const;   // "100 100" per beep
  std::vector<std::string> ShellOpens() const;
  // Steps not yet used.
  std::size_t Pending() const;

  int OnDialog(kvo::ui::Dialog& dialog) override;
  int OnMessageBox(const MessageBoxInfo& box) override;
  unsigned OnTrackMenu(const kvo::ui::Menu& menu, Point at) override;
  std::optional<std::filesystem::path> OnFileDialog(const FileDialogInfo& info) override;

 private:
  struct Step;
  struct Hooks;
  std::unique_ptr<Step> Next(int kind, const std::string& what);
  std::vector<std::unique_ptr<Step>> steps_;
  std::size_t next_ = 0;
  std::vector<std::string> log_;
  std::vector<MessageBoxInfo> boxes_;
  std::vector<std::string> errors_;
  ModalDriver* previous_ = nullptr;
  std::unique_ptr<Hooks> hooks_;
};

}  // namespace kvo::ui
