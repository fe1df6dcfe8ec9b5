#pragma once
// Message boxes and the file dialogs.
//
// MessageBox may be called from any thread. The box is always shown on the
// main thread; a caller on another thread waits for the answer while the
// main thread shows it. If the main thread does not take the box up within
// the hand-over time-out (it is itself blocked, perhaps waiting for this
// very caller), the box is withdrawn, its text is written to stderr and the
// trace, and the caller gets the id of the box's default button: a late
// box would answer nobody, and waiting longer could deadlock both threads.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kvo/ui/Types.h"

namespace kvo::ui {

class Window;

struct MessageBoxInfo {
  std::string text;      // Windows-1252
  std::string caption;
  unsigned flags = 0;    // MB_*
};

// IDOK, IDCANCEL, IDYES, IDNO, ... A box works before the program has made
// its application and without a display: when nobody can answer it (and no
// modal driver does), its text goes to stderr and the trace and it answers
// its default button. 0 when a modal driver pressed a button the box does
// not have. An empty caption shows the application's name.
int MessageBox(std::string_view text, std::string_view caption, unsigned flags = MB_OK,
               Window* owner = nullptr);
// The button a box of these flags answers by default (Enter).
int DefaultButton(unsigned flags);
// How long a caller on another thread waits for the main thread to take its
// box up (30 s unless changed); returns the previous value.
std::chrono::milliseconds SetMessageBoxHandOverTimeout(std::chrono::milliseconds timeout);

struct FileDialogInfo {
  bool save = false;
  std::string title;
  std::filesystem::path folder;       // first folder shown
  std::string fileName;               // proposed name
  std::string defaultExtension;       // without the dot; added when the name has none
  // Windows filter: pairs of description and patterns separated by '|'
  // ("KVO Firmware Hex (*.KVF)|*.KVF|All Files (*.*)|*.*").
  std::string filter;
  bool askOverwrite = true;           // save: ask before replacing a file
  bool mustExist = true;              // open: only existing files
  // A pane of the caller's shown right of the file list while the dialog is
  // open: a Child dialog, created hidden and without a parent. It goes back
  // to the caller, hidden, when the dialog ends.
  Window* sidePanel = nullptr;
  // Called whenever another file is selected (not for folders).
  std::function<void(const std::filesystem::path&)> selectionChanged;
};

// The chosen file, or nothing when cancelled (or no person and no driver).
std::optional<std::filesystem::path> FileDialog(const FileDialogInfo& info, Window* owner = nullptr);

}  // namespace kvo::ui
