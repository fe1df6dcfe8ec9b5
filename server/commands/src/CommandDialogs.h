#pragma once
// The dialogs of the editing commands: their templates, in the commands'
// own resources, and the dialog classes the commands run.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/server/dialogs/NoteControls.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/Resources.h"

namespace kvo::server {

namespace dlg {
inline constexpr int StoreItem = 244;   // "Store Item dialog"
inline constexpr int AutoBackup = 288;  // "Auto backup"
inline constexpr int ProjectInfo = 230; // "Editer projekt oplysninger"
inline constexpr int DataTables = 285;  // "Rediger data tabeller"
inline constexpr int DataText = 287;    // "Rediger"
}  // namespace dlg

namespace ctl {
inline constexpr int StoreItemOpen = 281;
inline constexpr int StoreItemSave = 282;
inline constexpr int StoreItemTag = 283;
inline constexpr int BackupActive = 303;
// The project information: the note combo boxes from 262 to 281.
inline constexpr int ProjectNumber = 262;
inline constexpr int ProjectType = 263;
inline constexpr int Drawing = 264;
inline constexpr int Programmer = 265;
inline constexpr int FirstInstaller = 266;  // to 273
inline constexpr int FirstCustomer = 274;   // to 281
// The data tables.
inline constexpr int TableTexts = 344;
inline constexpr int Tables = 346;
inline constexpr int TextAdd = 234;
inline constexpr int TextEdit = 237;
inline constexpr int TextDelete = 225;
inline constexpr int TextField = 348;
}  // namespace ctl

const kvo::ui::Resources& CommandResources();

// Writes an element as a record of a definition file: "&Open" takes the
// records of a file in, "&Save" adds the element as one more record whose
// type is the tag text and writes every record held to the chosen file.
class CStoreItemDlg : public kvo::ui::Dialog {
 public:
  CStoreItemDlg(IBasic* element, IDispatch* document);

 protected:
  bool OnInitDialog() override;

 private:
  void OnOpen();
  void OnSave();

  kvo::com::ComPtr<IBasic> element_;
  kvo::com::ComPtr<IDispatch> document_;
  kvo::com::ComPtr<IFileManager> files_;
};

// Switches the automatic backup on or off: the check box stands for the
// profile value BACKUP/ACTIVE.
class CAutoBackupDlg : public kvo::ui::Dialog {
 public:
  CAutoBackupDlg();
  bool active = true;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

// The project information: twenty note combo boxes over sub-notes 0 to 19
// of the project's root element, fed from the data tables.
class CProjectInfoDlg : public kvo::ui::Dialog {
 public:
  CProjectInfoDlg(IBasic* root, std::string dataFolder);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnDestroy() override;

 private:
  kvo::com::ComPtr<IBasic> root_;
  std::string dataFolder_;
  CNoteComboSet notes_;
};

// The user's own entries of the data tables that the list file of the data
// folder names: each table is read from the user-data folder when the
// dialog opens and written back there, to the same file, when it is
// confirmed and was changed.
class CDataTablesDlg : public kvo::ui::Dialog {
 public:
  explicit CDataTablesDlg(std::string dataFolder);

  struct Table {
    std::string title;
    std::filesystem::path file;
    std::vector<std::string> texts;
  };
  const std::vector<Table>& Tables() const { return tables_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void ShowTexts();
  void UpdateButtons();
  void OnAdd();
  void OnEdit();
  void OnDelete();
  // The selected table; null when none.
  Table* Selected();
  void MarkChanged();

  std::string dataFolder_;
  std::vector<Table> tables_;
};

// One text of a data table; a line break cannot be part of an entry.
class CDataTextDlg : public kvo::ui::Dialog {
 public:
  explicit CDataTextDlg(std::string text, kvo::ui::Window* parent = nullptr);
  std::string text;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

// The list file of the tables the user may edit, in the data folder.
inline constexpr const char* kEditableTablesFile = "userEditableTables.txttables";

// The lines of a table file, each one entry (empty lines too).
std::vector<std::string> EntryLines(const std::string& content);
// Whether a table's name is a plain file name of the user-data folder.
bool IsPlainFileName(const std::string& name);
// Title and file name of a line of the list file.
std::pair<std::string, std::string> TableOfLine(const std::string& line);

}  // namespace kvo::server
