/*
 * Builds the loader's secondary dialogs from pixel-sized templates and turns a confirmed port
 * choice into a new connection. ComportForm::ShowModal gathers the port devices, lends the list to
 * a short-lived ComportDialog and passes the chosen number to Confirm, which reconnects, asks for
 * boot code mode and stores the port. Help and the stored port share one settings key, where the
 * HelpFile value both locates the help file and marks the settings as written. The main window
 * therefore has to write its settings before it constructs ComportForm.
 */
#include "Forms.h"

#include <sys/stat.h>

#include "StartForm.h"
#include "kvo/fwloader/BootConnection.h"
#include "kvo/fwloader/Texts.h"
#include "kvo/fwloader/FirmwareFile.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Hooks.h"
#include "kvo/ui/Controls.h"

namespace kvo::fwloader {

namespace {

using kvo::ui::ControlKind;
using kvo::ui::ControlTemplate;
using kvo::ui::DialogTemplate;
namespace style = kvo::ui::style;
namespace dialog_style = kvo::ui::dialog_style;
using kvo::reg::Hive;

// The mere presence of HelpFile counts, not its content. Tstartform::ReadSettings writes it at
// start, so it stands for "the loader has run for this user".
bool SettingsExist() { return kvo::reg::GetString(Hive::CurrentUser, kSettingsKey, "HelpFile").has_value(); }

// Edits a copy of the current port: nothing is connected or stored here. The caller reads
// selected() after DoModal returns IDOK.
class ComportDialog final : public LoaderForm {
 public:
  ComportDialog(const std::vector<int>& ports, int current, kvo::ui::Window* owner)
      : LoaderForm(Template(), owner), ports_(ports), selected_(current) {}

  int selected() const { return selected_; }

  // Fills the list in the order of ports_, so a list position is also an index into that vector.
  // With ports 1 and 3 and current port 3, the second entry, position 1, is selected. A current
  // port that no longer exists leaves the list without a selection from this loop.
  bool OnInitDialog() override {
    auto* list = item<kvo::ui::ComboBox>(forms::kComportList);
    for (std::size_t i = 0; i < ports_.size(); ++i) {
      list->AddString("COM" + std::to_string(ports_[i]));
      if (ports_[i] == selected_) list->SetCurSel(static_cast<int>(i));
    }
    return true;
  }
  void OnOK() override {
    const int sel = item<kvo::ui::ComboBox>(forms::kComportList)->GetCurSel();
    // The position is checked before it is used as an index. With nothing selected, selected_
    // keeps the port given to the constructor, so OK then confirms the current port again.
    if (sel >= 0 && sel < static_cast<int>(ports_.size())) selected_ = ports_[static_cast<std::size_t>(sel)];
    // The base class ends the dialog, so the list has to be read before this call.
    Dialog::OnOK();
  }

 private:
  static DialogTemplate Template() {
    return DialogTemplate(forms::kComportTemplate, Text("ComportForm.Caption"), 394, 237,
                          {
                              ControlTemplate(forms::kComportLabel, ControlKind::Static, Text("ComportForm.Label"),
                                              40, 40, 300, 20),
                              ControlTemplate(forms::kComportList, ControlKind::ComboBox, "", 40, 66, 300, 160,
                                              style::DropDownList),
                              ControlTemplate(kvo::ui::IDOK, ControlKind::PushButton, Text("ComportForm.OK"), 90,
                                              170, 95, 30, style::Default),
                              ControlTemplate(kvo::ui::IDCANCEL, ControlKind::PushButton,
                                              Text("ComportForm.Cancel"), 205, 170, 95, 30),
                          },
                          dialog_style::Pixels, "MS Sans Serif", 8);
  }

  // A reference, not a copy: the vector must outlive the dialog and stay unchanged while it is
  // open. ShowModal meets this by passing its own member ports_.
  const std::vector<int>& ports_;
  int selected_;
};

class AboutDialog final : public LoaderForm {
 public:
  AboutDialog(kvo::ui::Window* owner, std::filesystem::path picture)
      : LoaderForm(Template(), owner), picture_(std::move(picture)) {}

  bool OnInitDialog() override {
    // Without its picture the box still tells what it has to tell.
    if (auto* picture = item<kvo::ui::Static>(forms::kAboutPicture)) picture->SetPicture(picture_.string());
    // The box is placed on the screen here rather than by its template, which gives just a size.
    CenterOnScreen();
    return true;
  }

 private:
  static DialogTemplate Template() {
    return DialogTemplate(forms::kAboutTemplate, Text("AboutBox.Caption"), 298, 213,
                          {
                              ControlTemplate(kvo::ui::IDC_STATIC, ControlKind::Static, "", 8, 8, 282, 150,
                                              style::Raised),
                              ControlTemplate(forms::kAboutPicture, ControlKind::Static, "", 24, 24, 64, 64),
                              ControlTemplate(kvo::ui::IDC_STATIC, ControlKind::Static, Text("AboutBox.Product"), 104,
                                              34, 176, 20),
                              ControlTemplate(kvo::ui::IDC_STATIC, ControlKind::Static, Text("AboutBox.Comment"), 104,
                                              66, 176, 40),
                              ControlTemplate(kvo::ui::IDOK, ControlKind::PushButton, Text("AboutBox.OK"), 111, 170,
                                              75, 28, style::Default),
                          },
                          dialog_style::Pixels, "MS Sans Serif", 8);
  }

  std::filesystem::path picture_;
};

// A side panel: a pane of the file dialog, made hidden and without a
// parent; its title frames it.
constexpr std::uint32_t kPanelStyle = dialog_style::Pixels | dialog_style::Child | dialog_style::Hidden;

DialogTemplate OpenFileTemplate() {
  return DialogTemplate(forms::kOpenFileTemplate, Text("OpenFileForm.Caption"), 237, 266,
                        {
                            ControlTemplate(kvo::ui::IDC_STATIC, ControlKind::GroupBox, Text("OpenFileForm.Caption"), 6,
                                            4, 225, 256),
                            ControlTemplate(forms::kOpenFileLabel, ControlKind::Static, Text("OpenFileForm.Label"), 22,
                                            36, 193, 18),
                            ControlTemplate(forms::kOpenFileMemo, ControlKind::Edit, "", 22, 58, 193, 135,
                                            style::MultiLine | style::ReadOnly),
                        },
                        kPanelStyle, "MS Sans Serif", 8);
}

DialogTemplate BackupFileTemplate() {
  return DialogTemplate(forms::kBackupFileTemplate, Text("BackupFileForm.Caption"), 275, 239,
                        {ControlTemplate(kvo::ui::IDC_STATIC, ControlKind::GroupBox, Text("BackupFileForm.Caption"),
                                         6, 4, 263, 229)},
                        kPanelStyle, "MS Sans Serif", 8);
}

}  // namespace

void ShowHelp() {
  const auto folder = kvo::reg::GetString(Hive::CurrentUser, kSettingsKey, "HelpFile");
  // The name is joined without a separator, so the stored folder has to end in a slash.
  // ReadSettings sees to that. Without the value, the bare file name is looked up in the current
  // directory.
  const std::string help = folder.value_or("") + "kvofirmwareloader.chm";
  // Without a help file nothing opens (the shell would offer to find a
  // program for a name that does not exist).
  std::error_code ec;
  // The error code overload makes an unreadable or missing path count as "no file" instead of
  // throwing.
  if (std::filesystem::is_regular_file(help, ec)) kvo::sys::ShellOpen(help);
}

bool LoaderForm::OnHelp() {
  ShowHelp();
  return true;
}

OpenFilePanel::OpenFilePanel() : LoaderForm(OpenFileTemplate()) {}

// Replaces the whole memo text. Tstartform calls this on each change of selection and again for
// the file finally taken, then copies the result through Info().
void OpenFilePanel::ShowInfo(const std::filesystem::path& file) {
  SetItemText(forms::kOpenFileMemo, InfoText(file));
}

BackupFilePanel::BackupFilePanel() : LoaderForm(BackupFileTemplate()) {}

std::vector<int> ExistingPorts() {
  std::vector<int> ports;
  for (int n = 1; n <= 8; ++n) {
    // Only a device that is not there is left out: one that another
    // program holds is still offered.
    struct stat st {};
    // stat looks at the device's path without opening it, which is why a port held elsewhere still
    // passes.
    if (::stat(kvo::reg::PortDevice(n).c_str(), &st) == 0) ports.push_back(n);
  }
  return ports;
}

ComportForm::ComportForm(CBootConnection& connection, BootHost& host) : connection_(connection), host_(host) {
  // Before the first start there is no stored port and current_ keeps its initial 1. The same 1 is
  // used when the settings exist but lack Comport.
  if (SettingsExist()) {
    current_ = static_cast<int>(kvo::reg::GetDword(Hive::CurrentUser, kSettingsKey, "Comport").value_or(1));
  }
}

// The ports are looked up afresh on every showing, so an adapter plugged in meanwhile appears.
// Cancel returns before Confirm and leaves both connection and current_ as they were.
bool ComportForm::ShowModal(kvo::ui::Window* owner) {
  ports_ = ExistingPorts();
  ComportDialog dialog(ports_, current_, owner);
  if (dialog.DoModal() != kvo::ui::IDOK) return false;
  Confirm(dialog.selected());
  return true;
}

// The port becomes current even when it cannot be opened, so the next showing starts from it. Such
// a port is not written to the settings, and the next start uses the one stored before.
void ComportForm::Confirm(int port) {
  host_.Log("TComportForm OK Button pressed, Comport = " + std::to_string(port));
  if (connection_.ReconnectPort(port) != S_OK) {
    host_.Message(Text("IDS_MB_1_TEXT"), Text("IDS_MB_ERR_CAPTION"));
    current_ = port;
    return;
  }
  // Boot code mode is requested only after the port is open. Its result is not used here; the main
  // window follows the connection's state by itself.
  connection_.ConnectBootCodeMode();
  current_ = port;
  if (SettingsExist()) kvo::reg::SetDword(Hive::CurrentUser, kSettingsKey, "Comport", static_cast<std::uint32_t>(port));
}

int ShowAboutBox(kvo::ui::Window* owner, const std::filesystem::path& programFolder) {
  AboutDialog box(owner, programFolder / "kvoflash-about.png");
  return box.DoModal();
}

}  // namespace kvo::fwloader
