#pragma once
// The open dialog with a preview: while the user moves through the files
// of a folder it shows the customer, project number and date of the last
// change of the selected project file, warns about files of newer
// versions and keeps OK disabled for files that cannot be opened.

#include <filesystem>
#include <string>
#include <vector>

#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/ui/Dialog.h"

namespace kvo::editor {

namespace preview {
inline constexpr int TemplateId = 130;
inline constexpr int Folder = 1137;     // the folder shown
inline constexpr int Up = 1138;         // one folder up
inline constexpr int Files = 1120;      // its sub-folders and files
inline constexpr int FileName = 1152;
inline constexpr int FileType = 1136;
inline constexpr int Customer = 1190;
inline constexpr int ProjectNumber = 1191;
inline constexpr int LastChange = 1192;
inline constexpr int Information = 1197;
}  // namespace preview

// The date of the last change as the preview shows it: empty for 0,
// "Invalid DateTime" for a date that cannot be shown.
std::string FormatChangeDate(DATE date);

class CPreviewFileDlg final : public kvo::ui::Dialog {
 public:
  explicit CPreviewFileDlg(std::filesystem::path folder, kvo::ui::Window* parent = nullptr);

  // The chosen file after OK.
  const std::string& GetPathName() const { return chosen_; }
  // The folder shown.
  const std::filesystem::path& Folder() const { return folder_; }
  // Shows a folder (false when it is none).
  bool ShowFolder(const std::filesystem::path& folder);

  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void OnFileSelected();
  void OnNameTyped();
  void FillFiles();
  // The preview of the selected path; a path that names no file changes nothing.
  void Preview(const std::filesystem::path& path);
  std::filesystem::path Selected() const;
  // What the user asked for: a folder is entered, a file chosen.
  void Choose(const std::filesystem::path& path);

  std::filesystem::path folder_;
  std::vector<std::filesystem::path> entries_;
  std::string chosen_;
};

}  // namespace kvo::editor
