/*
 * Runs the open dialog for projects, a file list beside a preview of the file's customer, number
 * and last change. Picking a file or typing a name leads to Preview, which asks the file manager
 * about it and sets the Open button by the answer. Double click and Open both end in Choose, which
 * steps into a folder or stores the path in chosen_ and closes. folder_ is the folder shown and
 * entries_ the paths behind the list rows; ShowFolder renews both.
 */
#include "kvo/editor/PreviewFileDlg.h"

#include <cstdio>
#include <system_error>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/interfaces/StatusCodes.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Text.h"

namespace kvo::editor {

namespace ui = kvo::ui;
using kvo::com::Bstr;
using kvo::com::ComPtr;
using ui::ControlKind;
using ui::ControlTemplate;

namespace {

constexpr const char* kUnknownFormat = "Format du fichier inconnu";  // 61243
constexpr const char* kUnsupported = "Version non supportée";        // 61244
constexpr const char* kNewerWithLoss =                               // 61247
    "Projet créé dans une version plus récente de Zelvan Win. Risque de perte d'informations à l'ouverture.";
constexpr const char* kNewer =  // 61248
    "Projet provenant d'une version plus récente d'Zelvan Win. Mettre à niveau vers la version la plus récente.";

// The filter's pairs of description and pattern, as the open command gives them.
struct FileType {
  const char* name;
  const char* pattern;
};
// The order is shared with the combo box: FillFiles uses the selected index to pick the pattern
// here, and Template names the two entries one by one, so a third must be added there too.
constexpr FileType kTypes[] = {{"(*.kvo)", "*.kvo"}, {"(*.*)", "*.*"}};
constexpr const char* kDefaultExtension = ".kvo";

ui::DialogTemplate Template() {
  using namespace ui::style;
  const char* types[] = {kTypes[0].name, kTypes[1].name};
  return ui::DialogTemplate(
      preview::TemplateId, "Ouvrir", 300, 196,
      {
          ControlTemplate(ui::IDC_STATIC, ControlKind::Static, "Regarder dans :", 7, 7, 55, 9),
          ControlTemplate(preview::Folder, ControlKind::Edit, "", 62, 5, 186, 12, ReadOnly),
          ControlTemplate(preview::Up, ControlKind::PushButton, "&Haut", 252, 4, 41, 14),
          ControlTemplate(preview::Files, ControlKind::ListBox, "", 7, 22, 180, 128),
          ControlTemplate(ui::IDC_STATIC, ControlKind::GroupBox, "Aperçu", 193, 20, 100, 130),
          ControlTemplate(ui::IDC_STATIC, ControlKind::Static, "Client :", 199, 32, 90, 9),
          ControlTemplate(preview::Customer, ControlKind::Edit, "", 199, 42, 88, 12, ReadOnly),
          ControlTemplate(ui::IDC_STATIC, ControlKind::Static, "Numéro de projet :", 199, 58, 90, 9),
          ControlTemplate(preview::ProjectNumber, ControlKind::Edit, "", 199, 68, 88, 12, ReadOnly),
          ControlTemplate(ui::IDC_STATIC, ControlKind::Static, "Dernière modification :", 199, 84, 90, 9),
          ControlTemplate(preview::LastChange, ControlKind::Edit, "", 199, 94, 88, 12, ReadOnly),
          ControlTemplate(preview::Information, ControlKind::Static, kUnknownFormat, 199, 110, 90, 38),
          ControlTemplate(ui::IDC_STATIC, ControlKind::Static, "&Nom du fichier :", 7, 158, 66, 9),
          ControlTemplate(preview::FileName, ControlKind::Edit, "", 75, 156, 162, 12),
          ControlTemplate(ui::IDOK, ControlKind::PushButton, "&Ouvrir", 243, 155, 50, 14, Default),
          ControlTemplate(ui::IDC_STATIC, ControlKind::Static, "&Type de fichier :", 7, 177, 66, 9),
          ControlTemplate(preview::FileType, ControlKind::ComboBox, "", 75, 175, 162, 60, DropDownList, 0,
                          {types[0], types[1]}),
          ControlTemplate(ui::IDCANCEL, ControlKind::PushButton, "Annuler", 243, 174, 50, 14),
      });
}

std::string Ansi(const char* utf8) { return kvo::sys::Utf8ToAnsi(utf8); }

}  // namespace

// Turns an automation date into day/month/year text: 45000.5 gives "15/03/2023 12:00:00" and
// 45000.0 just "15/03/2023", since midnight counts as no time. Zero means no date and gives an
// empty text.
std::string FormatChangeDate(DATE date) {
  if (date == 0) return {};
  const auto parts = kvo::com::PartsFromDate(date);
  if (!parts) return "Invalid DateTime";
  // Six fields of at most five digits, five separators and the terminator need 36 characters.
  char text[48];  // room for the widest 16-bit fields
  if (parts->wHour == 0 && parts->wMinute == 0 && parts->wSecond == 0) {
    std::snprintf(text, sizeof text, "%02u/%02u/%04u", parts->wDay, parts->wMonth, parts->wYear);
  } else {
    std::snprintf(text, sizeof text, "%02u/%02u/%04u %02u:%02u:%02u", parts->wDay, parts->wMonth, parts->wYear,
                  parts->wHour, parts->wMinute, parts->wSecond);
  }
  return text;
}

CPreviewFileDlg::CPreviewFileDlg(std::filesystem::path folder, ui::Window* parent)
    : ui::Dialog(Template(), parent), folder_(std::move(folder)) {
  SetCommands({{preview::Files, ui::LBN_SELCHANGE, [this] { OnFileSelected(); }},
               {preview::Files, ui::LBN_DBLCLK,
                [this] {
                  if (!Selected().empty()) Choose(Selected());
                }},
               {preview::FileName, ui::EN_CHANGE, [this] { OnNameTyped(); }},
               {preview::FileType, ui::CBN_SELCHANGE, [this] { FillFiles(); }},
               {preview::Up, ui::AnyNotification, [this] { ShowFolder(folder_.parent_path()); }}});
}

bool CPreviewFileDlg::OnInitDialog() {
  // Selected before the folder is shown, because FillFiles reads the type from this box.
  item<ui::ComboBox>(preview::FileType)->SetCurSel(0);
  SetItemText(preview::Information, Ansi(kUnknownFormat));
  std::error_code ec;
  // A start folder that is empty or gone falls back to the current directory.
  if (!ShowFolder(folder_)) ShowFolder(std::filesystem::current_path(ec));
  // The keys move through the files first.
  item(preview::Files)->SetFocus();
  return false;
}

// Returns false for something that is not a folder, leaving folder_ and the list as they were.
bool CPreviewFileDlg::ShowFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return false;
  folder_ = std::filesystem::absolute(folder, ec).lexically_normal();
  // Strips a trailing separator: "/a/b/" has no file name, so its parent "/a/b" is taken.
  // Otherwise the first press of the Up button would only go from "/a/b/" to "/a/b", the same
  // folder. The root keeps its separator.
  if (folder_.has_filename() == false && folder_.has_parent_path() && folder_ != folder_.root_path()) {
    folder_ = folder_.parent_path();
  }
  SetItemText(preview::Folder, kvo::sys::Utf8ToAnsi(folder_.string()));
  FillFiles();
  return true;
}

// Adds a row and an entry in the same step, folders first, so row n of the list is entries_[n]; a
// name left out must be left out of both. This relies on the list keeping the order of insertion.
void CPreviewFileDlg::FillFiles() {
  auto* list = item<ui::ListBox>(preview::Files);
  if (!list) return;
  list->ResetContent();
  entries_.clear();
  // Without a selection the index is negative, and the first pattern applies.
  const int type = std::max(0, item<ui::ComboBox>(preview::FileType)->GetCurSel());
  for (const auto& sub : kvo::sys::ListFolders(folder_, "*")) {
    if (sub.filename().string().starts_with('.')) continue;
    list->AddString("[" + kvo::sys::Utf8ToAnsi(sub.filename().string()) + "]");
    entries_.push_back(sub);
  }
  for (const auto& file : kvo::sys::ListFiles(folder_, kTypes[type].pattern)) {
    if (file.filename().string().starts_with('.')) continue;
    list->AddString(kvo::sys::Utf8ToAnsi(file.filename().string()));
    entries_.push_back(file);
  }
}

// Gives an empty path when no row is selected; the callers test for that.
std::filesystem::path CPreviewFileDlg::Selected() const {
  const int index = item<ui::ListBox>(preview::Files)->GetCurSel();
  if (index < 0 || index >= static_cast<int>(entries_.size())) return {};
  return entries_[static_cast<std::size_t>(index)];
}

void CPreviewFileDlg::Preview(const std::filesystem::path& path) {
  std::error_code ec;
  // A half-typed name is usually no file, so the last preview stays until the path names one.
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return;
  ComPtr<IFileManager3> files;
  HRESULT hr = kvo::com::CreateInstance(kvo::server::CLSID_FileManager, &files);
  T_ProjectFileInfo info;
  if (SUCCEEDED(hr)) hr = files->GetProjectFileInfo(Bstr::FromUtf8(path.string()).Get(), &info);
  Bstr customer = Bstr::Adopt(info.customername);
  Bstr number = Bstr::Adopt(info.projectnumber);
  // A newer minor version is still shown and can be opened, with a warning; any other result but
  // S_OK empties the fields and disables Open.
  const bool readable = hr == S_OK || hr == kvo::status::ProjectFileNewerMinor;
  SetItemText(preview::Customer, readable ? customer.Ansi() : "");
  SetItemText(preview::ProjectNumber, readable ? number.Ansi() : "");
  SetItemText(preview::LastChange, readable ? FormatChangeDate(info.modified) : "");
  const char* information = nullptr;
  switch (hr) {
    case kvo::status::ProjectFileNewerMinor:
      information = kNewerWithLoss;
      break;
    case kvo::status::ProjectFileBadVersion:
      information = kUnsupported;
      break;
    case kvo::status::ProjectFileUnknownFormat:
      information = kUnknownFormat;
      break;
    case kvo::status::ProjectFileNewerMajor:
      information = kNewer;
      break;
    // S_OK has nothing to report, so the text is hidden. Codes not listed above hide it as well,
    // but with Open disabled.
    default:
      break;
  }
  if (information) SetItemText(preview::Information, Ansi(information));
  ShowItem(preview::Information, information != nullptr);
  EnableItem(ui::IDOK, readable);
}

void CPreviewFileDlg::Choose(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    ShowFolder(path);
    // With the name cleared, the next Open acts on the list selection in the new folder.
    SetItemText(preview::FileName, "");
    return;
  }
  std::filesystem::path file = path;
  // "plan" becomes "plan.kvo" if no "plan" exists; "plan.old" has an extension and stays as typed.
  if (!std::filesystem::exists(file, ec) && !file.has_extension()) file += kDefaultExtension;
  if (!std::filesystem::is_regular_file(file, ec)) return;
  chosen_ = file.string();
  EndDialog(ui::IDOK);
}

void CPreviewFileDlg::OnOK() {
  const std::string typed = kvo::sys::AnsiToUtf8(GetItemText(preview::FileName));
  if (typed.empty()) {
    if (!Selected().empty()) Choose(Selected());
    return;
  }
  std::filesystem::path path(typed);
  // A relative name counts from the folder shown, not from the process's current directory.
  if (path.is_relative()) path = folder_ / path;
  Choose(path);
}

void CPreviewFileDlg::OnFileSelected() {
  const auto selected = Selected();
  std::error_code ec;
  // Selecting a folder leaves the name and the preview alone; it opens on double click.
  if (!selected.empty() && !std::filesystem::is_directory(selected, ec)) {
    SetItemText(preview::FileName, kvo::sys::Utf8ToAnsi(selected.filename().string()));
    Preview(selected);
  }
}

void CPreviewFileDlg::OnNameTyped() {
  const std::string typed = kvo::sys::AnsiToUtf8(GetItemText(preview::FileName));
  if (!typed.empty()) {
    std::filesystem::path path(typed);
    Preview(path.is_relative() ? folder_ / path : path);
  }
}

}  // namespace kvo::editor
