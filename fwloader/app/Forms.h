#pragma once
// The loader's small forms: the COM port form, the side panels of the file
// dialogs and the about box. F1 in any of them opens the help file.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kvo/ui/Dialog.h"

namespace kvo::fwloader {

class CBootConnection;
class BootHost;

namespace forms {
inline constexpr int kComportTemplate = 300;
inline constexpr int kComportList = 301;
inline constexpr int kComportLabel = 302;
inline constexpr int kAboutTemplate = 400;
inline constexpr int kAboutPicture = 401;
inline constexpr int kOpenFileTemplate = 500;
inline constexpr int kOpenFileLabel = 501;
inline constexpr int kOpenFileMemo = 502;
inline constexpr int kBackupFileTemplate = 600;
}  // namespace forms

// The help file: the settings' HelpFile folder + "kvofirmwareloader.chm",
// opened with the shell when it exists.
void ShowHelp();

// A form of the loader: F1 opens the help file.
class LoaderForm : public kvo::ui::Dialog {
 public:
  using Dialog::Dialog;
  bool OnHelp() override;
};

// The side panel of the open dialog: the info text of the selected
// firmware file.
class OpenFilePanel final : public LoaderForm {
 public:
  OpenFilePanel();
  void ShowInfo(const std::filesystem::path& file);
  std::string Info() const { return GetItemText(forms::kOpenFileMemo); }
};

// The side panel of the save dialog: only its title.
class BackupFilePanel final : public LoaderForm {
 public:
  BackupFilePanel();
};

// The serial ports COM1 to COM8 that exist: a port in use by another
// program is offered too.
std::vector<int> ExistingPorts();

// The port form: a list of the existing ports; OK connects to the chosen
// one. It keeps the current port between showings.
class ComportForm {
 public:
  ComportForm(CBootConnection& connection, BootHost& host);
  // The port from the settings (1 when the loader has not started here yet).
  int Current() const { return current_; }
  // Shows the form; true when it was confirmed.
  bool ShowModal(kvo::ui::Window* owner);

 private:
  void Confirm(int port);

  CBootConnection& connection_;
  BootHost& host_;
  std::vector<int> ports_;  // list position -> port number
  int current_ = 1;
};

// The about box, centred on the screen; its picture lies in the program
// folder.
int ShowAboutBox(kvo::ui::Window* owner, const std::filesystem::path& programFolder);

}  // namespace kvo::fwloader
