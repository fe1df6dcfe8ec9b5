// The dialogs of the editing commands (texts in UTF-8 here).

#include "CommandDialogs.h"


#include "kvo/com/Bstr.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/FieldString.h"
#include "kvo/server/Module.h"
#include "kvo/server/Strings.h"
#include "kvo/sys/Paths.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/MessageBox.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::ui::ControlKind;
using kvo::ui::DialogTemplate;
using kvo::ui::IDC_STATIC;
using kvo::ui::IDCANCEL;
using kvo::ui::IDOK;
namespace style = kvo::ui::style;

namespace {

// The positions and widths below are chosen for this font at size 8; after a change, check that
// the labels still fit their boxes.
constexpr const char* kFont = "MS Sans Serif";

// There is no OK or Cancel button: Open and Save act while the dialog stays up, so both can be
// used in one session.
DialogTemplate StoreItem() {
  return DialogTemplate(dlg::StoreItem, "Store Item dialog", 250, 62,
                        {
                            {IDC_STATIC, ControlKind::Static, "&Tag + info: (eks: RESOURCE NAME='Timer'  )", 7, 7, 236, 10},
                            {ctl::StoreItemTag, ControlKind::Edit, "", 7, 19, 236, 13},
                            {ctl::StoreItemOpen, ControlKind::PushButton, "&Open", 139, 41, 50, 14},
                            {ctl::StoreItemSave, ControlKind::PushButton, "&Save", 193, 41, 50, 14},
                        },
                        0, kFont, 8);
}

DialogTemplate AutoBackup() {
  return DialogTemplate(dlg::AutoBackup, "Auto backup", 186, 54,
                        {
                            {ctl::BackupActive, ControlKind::CheckBox, "Aktiver automatisk projekt backup", 10, 10, 166, 12},
                            {IDOK, ControlKind::PushButton, "OK", 72, 33, 50, 14, style::Default},
                            {IDCANCEL, ControlKind::PushButton, "Annuller", 127, 33, 50, 14},
                        },
                        0, kFont, 8);
}

// A label and its note combo box on one row.
void NoteRow(std::vector<kvo::ui::ControlTemplate>& to, const char* label, int id, int subNote, const char* table,
             int x, int y, int labelWidth = 52, int boxWidth = 92) {
  // The label sits 2 units lower than the box to line up with the text inside it. With x = 14 and
  // the default widths the box starts at 14 + 52 + 2 = 68 and ends at 160, inside the 160 wide
  // group that starts at 7.
  to.push_back({IDC_STATIC, ControlKind::Static, label, x, y + 2, labelWidth, 8});
  to.push_back(NoteComboTemplate(id, subNote, table, x + labelWidth + 2, y, boxWidth));
}

DialogTemplate ProjectInfo() {
  // Ids and sub-notes run in different orders here: Drawing is control 264 but sub-note 1,
  // ProjectType is 263 but sub-note 2. The id list in the constructor of CProjectInfoDlg follows
  // the sub-note order, so keep the three in step.
  std::vector<kvo::ui::ControlTemplate> c;
  c.push_back({IDC_STATIC, ControlKind::GroupBox, "Projekt oplysninger", 7, 4, 326, 50});
  NoteRow(c, "Projektnummer:", ctl::ProjectNumber, 0, "", 14, 16);
  NoteRow(c, "Tegning:", ctl::Drawing, 1, "", 180, 16);
  NoteRow(c, "Projekt type:", ctl::ProjectType, 2, "projecttype.txt", 14, 34);
  NoteRow(c, "Programmør:", ctl::Programmer, 3, "", 180, 34);
  // The installer's and the customer's details, side by side.
  constexpr const char* kAddress[] = {"street.txt", "zip.txt", "city.txt", "country.txt",
                                      "phone.txt", "mobilphone.txt", "email.txt"};
  // Parallel to kAddress: entry k of both describes the same row, and the loop below counts on
  // seven of each.
  constexpr const char* kLabels[] = {"Gade:", "Postnummer:", "By:", "Land:", "Telefon:", "Mobil telefon:", "Email:"};
  struct Group {
    const char* caption;
    const char* nameLabel;
    const char* nameTable;
    int firstId, firstSubNote, x;
  };
  // The name takes the first id and sub-note of its group and the seven address rows the next
  // ones: ids 266 to 273 with sub-notes 4 to 11 for the installer, 274 to 281 with 12 to 19 for
  // the customer.
  for (const Group& g : {Group{"Installatør oplysninger", "Installatør:", "company.txt", ctl::FirstInstaller, 4, 7},
                         Group{"Kunde oplysninger", "Navn:", "customer.txt", ctl::FirstCustomer, 12, 173}}) {
    c.push_back({IDC_STATIC, ControlKind::GroupBox, g.caption, g.x, 58, 160, 158});
    NoteRow(c, g.nameLabel, g.firstId, g.firstSubNote, g.nameTable, g.x + 7, 70);
    // For the customer and k = 2 this gives "By:" with city.txt, id 274 + 1 + 2 = 277, sub-note 15
    // and y = 88 + 36 = 124.
    for (int k = 0; k < 7; ++k)
      NoteRow(c, kLabels[k], g.firstId + 1 + k, g.firstSubNote + 1 + k, kAddress[k], g.x + 7, 88 + 18 * k);
  }
  c.push_back({IDOK, ControlKind::PushButton, "OK", 228, 222, 50, 14, style::Default});
  c.push_back({IDCANCEL, ControlKind::PushButton, "&Annuller", 283, 222, 50, 14});
  return DialogTemplate(dlg::ProjectInfo, "Editer projekt oplysninger", 340, 243, std::move(c), 0, kFont, 8);
}

DialogTemplate DataTables() {
  return DialogTemplate(dlg::DataTables, "Rediger data tabeller", 320, 182,
                        {
                            {IDC_STATIC, ControlKind::GroupBox, "Tabeller", 7, 4, 120, 152},
                            {ctl::Tables, ControlKind::ListBox, "", 14, 16, 106, 134},
                            {IDC_STATIC, ControlKind::GroupBox, "Bruger definerede tekster", 133, 4, 180, 152},
                            {ctl::TableTexts, ControlKind::ListBox, "", 140, 16, 166, 114},
                            {ctl::TextAdd, ControlKind::PushButton, "&Tilføj", 140, 136, 50, 14},
                            {ctl::TextEdit, ControlKind::PushButton, "&Rediger", 198, 136, 50, 14},
                            {ctl::TextDelete, ControlKind::PushButton, "&Slet", 256, 136, 50, 14},
                            {IDOK, ControlKind::PushButton, "OK", 208, 162, 50, 14, style::Default},
                            {IDCANCEL, ControlKind::PushButton, "Annuller", 263, 162, 50, 14},
                        },
                        0, kFont, 8);
}

// Serves both adding and editing; CDataTextDlg differs only in the text it starts with.
DialogTemplate DataText() {
  return DialogTemplate(dlg::DataText, "Rediger", 200, 49,
                        {
                            {ctl::TextField, ControlKind::Edit, "", 7, 7, 186, 13},
                            {IDOK, ControlKind::PushButton, "OK", 88, 28, 50, 14, style::Default},
                            {IDCANCEL, ControlKind::PushButton, "Annuller", 143, 28, 50, 14},
                        },
                        0, kFont, 8);
}

}  // namespace

// The lines of a table file, each one entry (empty lines too); the line end
// after the last one opens no further entry.
std::vector<std::string> EntryLines(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\r\n\r\nb\r\n" gives "a", "" and "b", and empty content gives no entry at all. Keeping the
  // empty lines means that a file survives reading and writing unchanged in its entries.
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    // For a last line without a line end this goes one past the size, which ends the loop.
    start = end + 1;
  }
  return lines;
}

// A table is named by a plain file name of the user-data folder: a name
// that reaches elsewhere is not taken.
bool IsPlainFileName(const std::string& name) {
  // A NUL is refused because functions taking C strings would stop there and open a different name
  // from the one tested. An empty name also fails, which drops list lines without a second field.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Title and file name of a line of the list file: fields 0 and 1 of a field
// string, whether or not it opens with its separator.
std::pair<std::string, std::string> TableOfLine(const std::string& line) {
  // "Firma|company.txt" becomes "|Firma|company.txt|", while a line that already starts with the
  // separator is used as it is. Both then have the title in field 0 and the file name in field 1.
  const std::string text = !line.empty() && line.front() == '|' ? line : "|" + line + "|";
  const CFieldString fields(text);
  return {fields.GetField(0), fields.GetField(1)};
}

const kvo::ui::Resources& CommandResources() {
  // Built on the first call and kept for the life of the program, so the reference passed to each
  // dialog's constructor stays valid.
  static const kvo::ui::Resources resources = [] {
    kvo::ui::Resources r;
    r.AddDialog(StoreItem());
    r.AddDialog(AutoBackup());
    r.AddDialog(ProjectInfo());
    r.AddDialog(DataTables());
    r.AddDialog(DataText());
    return r;
  }();
  return resources;
}

// ---------------------------------------------------------------------------

CStoreItemDlg::CStoreItemDlg(IBasic* element, IDispatch* document)
    : Dialog(CommandResources(), dlg::StoreItem), element_(element), document_(document) {
  // The handlers capture this, so they may only run while the dialog object exists.
  SetCommands({{ctl::StoreItemOpen, kvo::ui::BN_CLICKED, [this] { OnOpen(); }},
               {ctl::StoreItemSave, kvo::ui::BN_CLICKED, [this] { OnSave(); }}});
}

bool CStoreItemDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  // One file manager lasts as long as the dialog, so records taken in by OnOpen are still held
  // when OnSave writes. If it cannot be created, files_ stays null and both handlers skip their
  // work.
  CreateServerObject(CLSID_FileManager, IFileManager::iid, files_.PutVoid());
  return true;
}

void CStoreItemDlg::OnOpen() {
  kvo::ui::FileDialogInfo info;
  info.save = false;
  const auto chosen = kvo::ui::FileDialog(info, this);
  // The path is converted from UTF-8, but the tag in OnSave from the ANSI code page. Swapping the
  // two would garble letters such as "ø".
  if (chosen && files_) files_->Open(Bstr::FromUtf8(chosen->string()).Get());
}

void CStoreItemDlg::OnSave() {
  const std::string tag = GetItemText(ctl::StoreItemTag);
  kvo::ui::FileDialogInfo info;
  info.save = true;
  info.askOverwrite = true;
  const auto chosen = kvo::ui::FileDialog(info, this);
  // Tested before StoreElement, so a cancelled file dialog adds no record to those held.
  if (!chosen || !files_) return;
  files_->StoreElement(element_.Get(), Bstr::FromAnsi(tag).Get());
  files_->Save(Bstr::FromUtf8(chosen->string()).Get());
}

// ---------------------------------------------------------------------------

CAutoBackupDlg::CAutoBackupDlg() : Dialog(CommandResources(), dlg::AutoBackup) {}

bool CAutoBackupDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  // The caller sets active before running the dialog and reads it afterwards; the box only mirrors
  // it.
  SetCheck(ctl::BackupActive, active ? kvo::ui::BST_CHECKED : kvo::ui::BST_UNCHECKED);
  return true;
}

void CAutoBackupDlg::OnOK() {
  // Written on OK alone, so Cancel leaves the caller's value as it was.
  active = IsChecked(ctl::BackupActive) == kvo::ui::BST_CHECKED;
  Dialog::OnOK();
}

// ---------------------------------------------------------------------------

CProjectInfoDlg::CProjectInfoDlg(IBasic* root, std::string dataFolder)
    : Dialog(CommandResources(), dlg::ProjectInfo),
      root_(root),
      dataFolder_(std::move(dataFolder)),
      notes_({ctl::ProjectNumber, ctl::Drawing, ctl::ProjectType, ctl::Programmer, 266, 267, 268, 269, 270, 271, 272,
              273, 274, 275, 276, 277, 278, 279, 280, 281}) {}

bool CProjectInfoDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  // The boxes exist only once the base class has initialised the dialog, so filling comes second.
  notes_.Fill(*this, dataFolder_, root_.Get());
  return true;
}

void CProjectInfoDlg::OnOK() {
  // The notes are stored before the base class closes the dialog, while the boxes can still be
  // read.
  notes_.Store();
  Dialog::OnOK();
}

void CProjectInfoDlg::OnDestroy() {
  // Cuts the tie to the boxes before the base class finishes the destruction, whether or not the
  // notes were stored.
  notes_.Detach();
  Dialog::OnDestroy();
}

// ---------------------------------------------------------------------------

CDataTablesDlg::CDataTablesDlg(std::string dataFolder)
    : Dialog(CommandResources(), dlg::DataTables), dataFolder_(std::move(dataFolder)) {
  SetCommands({{ctl::Tables, kvo::ui::LBN_SELCHANGE, [this] { ShowTexts(); }},
               {ctl::TableTexts, kvo::ui::LBN_SELCHANGE, [this] { UpdateButtons(); }},
               {ctl::TextAdd, kvo::ui::BN_CLICKED, [this] { OnAdd(); }},
               {ctl::TextEdit, kvo::ui::BN_CLICKED, [this] { OnEdit(); }},
               {ctl::TextDelete, kvo::ui::BN_CLICKED, [this] { OnDelete(); }}});
}

bool CDataTablesDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  // Row i of the list box and tables_[i] must be the same table throughout: Selected and OnOK go
  // from one to the other by index.
  tables_.clear();
  auto* list = item<kvo::ui::ListBox>(ctl::Tables);
  // A missing list file counts as an empty one, and the dialog opens without tables.
  const auto content = kvo::sys::ReadFile(std::filesystem::path(dataFolder_) / kEditableTablesFile);
  for (const std::string& line : EntryLines(content.value_or(""))) {
    auto [title, name] = TableOfLine(line);
    // A refused line adds neither a row nor a table, so the two stay aligned.
    if (!IsPlainFileName(name)) continue;
    Table table{std::move(title), UserTablePath(dataFolder_, name), {}};
    // A table without a user file is normal: it starts empty, and OnOK creates the file once
    // something is added.
    if (const auto texts = kvo::sys::ReadFile(table.file)) table.texts = EntryLines(*texts);
    // The row's item data is the changed mark: 0 as read, 1 after MarkChanged.
    if (list) list->SetItemData(list->AddString(table.title), 0);
    tables_.push_back(std::move(table));
  }
  if (list) list->SetCurSel(0);
  ShowTexts();
  // Called twice on purpose of its effect: with no text selected, the first call selects row 0 but
  // leaves Edit and Delete off, and the second finds the selection and turns them on. An empty
  // table keeps them off.
  UpdateButtons();
  UpdateButtons();
  return true;
}

CDataTablesDlg::Table* CDataTablesDlg::Selected() {
  auto* list = item<kvo::ui::ListBox>(ctl::Tables);
  const int index = list ? list->GetCurSel() : -1;
  // Points into tables_, so it holds only as long as that vector is not refilled. The handlers
  // change the texts of a table but never the number of tables.
  return index >= 0 && static_cast<std::size_t>(index) < tables_.size() ? &tables_[static_cast<std::size_t>(index)]
                                                                        : nullptr;
}

void CDataTablesDlg::MarkChanged() {
  auto* list = item<kvo::ui::ListBox>(ctl::Tables);
  if (list && list->GetCurSel() >= 0) list->SetItemData(list->GetCurSel(), 1);
}

void CDataTablesDlg::ShowTexts() {
  auto* texts = item<kvo::ui::ListBox>(ctl::TableTexts);
  if (!texts) return;
  texts->ResetContent();
  // Runs while the box is empty, which turns Edit and Delete off. Filling it selects nothing, so
  // they stay off until a text is picked.
  UpdateButtons();
  if (const Table* table = Selected()) {
    for (const std::string& text : table->texts) texts->AddString(text);
  }
}

void CDataTablesDlg::UpdateButtons() {
  auto* texts = item<kvo::ui::ListBox>(ctl::TableTexts);
  auto* list = item<kvo::ui::ListBox>(ctl::Tables);
  if (!texts || !list) return;
  // The state is taken from the selection as it was on entry. A selection made here for the user
  // therefore enables the buttons only at the next call.
  if (texts->GetCurSel() < 0) {
    EnableItem(ctl::TextEdit, false);
    EnableItem(ctl::TextDelete, false);
    if (texts->GetCount() > 0) texts->SetCurSel(0);
  } else {
    EnableItem(ctl::TextEdit, true);
    EnableItem(ctl::TextDelete, true);
  }
  // Works the same way for the table list: a first row selected here allows adding only from the
  // next call on.
  if (list->GetCurSel() < 0) {
    list->SetCurSel(0);
    EnableItem(ctl::TextAdd, false);
  } else {
    EnableItem(ctl::TextAdd, true);
  }
}

void CDataTablesDlg::OnAdd() {
  Table* table = Selected();
  auto* texts = item<kvo::ui::ListBox>(ctl::TableTexts);
  if (!table || !texts) return;
  CDataTextDlg edit(LoadResString(str::NewText), this);
  // Cancel returns before anything is changed, so the table is not marked and will not be written.
  if (edit.DoModal() != kvo::ui::IDOK) return;
  // The new text goes to the end of both the vector and the box: with two texts present it becomes
  // index 2 in each. A sorted box would break the link that OnEdit and OnDelete rely on.
  table->texts.push_back(edit.text);
  texts->SetCurSel(texts->AddString(edit.text));
  MarkChanged();
  UpdateButtons();
}

void CDataTablesDlg::OnEdit() {
  Table* table = Selected();
  auto* texts = item<kvo::ui::ListBox>(ctl::TableTexts);
  const int index = texts ? texts->GetCurSel() : -1;
  if (!table || index < 0 || static_cast<std::size_t>(index) >= table->texts.size()) return;
  CDataTextDlg edit(table->texts[static_cast<std::size_t>(index)], this);
  if (edit.DoModal() != kvo::ui::IDOK) return;
  table->texts[static_cast<std::size_t>(index)] = edit.text;
  // The row is replaced by deleting and inserting at the same index, which loses the selection; it
  // is set again so that the user can go on from the same text.
  texts->DeleteString(index);
  texts->InsertString(index, edit.text);
  texts->SetCurSel(index);
  MarkChanged();
}

void CDataTablesDlg::OnDelete() {
  Table* table = Selected();
  auto* texts = item<kvo::ui::ListBox>(ctl::TableTexts);
  const int index = texts ? texts->GetCurSel() : -1;
  if (!table || index < 0 || static_cast<std::size_t>(index) >= table->texts.size()) return;
  texts->DeleteString(index);
  // The selection moves to the row above: deleting row 3 selects row 2. After row 0 goes, the row
  // that moved up into its place is selected.
  texts->SetCurSel(index > 0 ? index - 1 : 0);
  table->texts.erase(table->texts.begin() + index);
  MarkChanged();
  UpdateButtons();
}

void CDataTablesDlg::OnOK() {
  auto* list = item<kvo::ui::ListBox>(ctl::Tables);
  for (std::size_t i = 0; list && i < tables_.size(); ++i) {
    // Only tables marked as changed are written, so the files of the others are left untouched.
    if (list->GetItemData(static_cast<int>(i)) != 1) continue;
    const Table& table = tables_[i];
    std::string content;
    // Each entry gets its own line end, also the last: "a" and "b" are written as "a\r\nb\r\n",
    // which EntryLines reads back as two entries. A table whose texts were all deleted becomes an
    // empty file.
    for (const std::string& text : table.texts) content += text + "\r\n";
    std::error_code ec;
    // The folder may not exist before the first save. Its error is not reported here; it shows as
    // a failed write just below.
    std::filesystem::create_directories(table.file.parent_path(), ec);
    // A failed write is reported and the loop goes on, so one bad file does not keep the other
    // tables from being saved.
    if (!kvo::sys::WriteFileAtomic(table.file, content)) {
      kvo::ui::MessageBox("Der opstod en fejl ved skrivning af filen \"" + table.file.string() + "\".", "",
                          kvo::ui::MB_OK | kvo::ui::MB_ICONEXCLAMATION, this);
    }
  }
  Dialog::OnOK();
}

// ---------------------------------------------------------------------------

CDataTextDlg::CDataTextDlg(std::string initial, kvo::ui::Window* parent)
    : Dialog(CommandResources(), dlg::DataText, parent), text(std::move(initial)) {}

bool CDataTextDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  SetItemText(ctl::TextField, text);
  return true;
}

void CDataTextDlg::OnOK() {
  text = GetItemText(ctl::TextField);
  // One entry is one line of its table.
  for (std::size_t at = text.find_first_of("\r\n"); at != std::string::npos; at = text.find_first_of("\r\n", at)) {
    // A whole run of line breaks becomes one blank: "a\r\nb" turns into "a b". When the run
    // reaches the end of the text there is no next character, and the replacement takes all that
    // is left. A break kept here would come back as two entries at the next reading.
    const std::size_t end = text.find_first_not_of("\r\n", at);
    text.replace(at, end == std::string::npos ? std::string::npos : end - at, " ");
  }
  Dialog::OnOK();
}

}  // namespace kvo::server
