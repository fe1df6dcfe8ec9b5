// The note combo box, the note static and the data tables behind them.

#include "kvo/server/dialogs/NoteControls.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

#include "kvo/server/Guarded.h"
#include "kvo/com/Dispatch.h"
#include "kvo/sys/Paths.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/Dialog.h"

namespace kvo::server {

using kvo::com::Bstr;
using namespace detail;
namespace fs = std::filesystem;

namespace {

// The lines of a table file, without their line ends; blank lines carry no
// entry.
std::vector<std::string> TableLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::string Without(std::string text, std::string_view characters) {
  std::erase_if(text, [&](char c) { return characters.find(c) != std::string_view::npos; });
  return text;
}

// Appends one line to the user's table, the folder and file made when
// missing; the file is replaced whole, so a failure leaves it as it was.
void AppendEntry(const fs::path& table, const std::string& entry) {
  std::error_code ec;
  fs::create_directories(table.parent_path(), ec);
  std::string content = kvo::sys::ReadFile(table).value_or("");
  if (!content.empty() && content.back() != '\n') content += "\r\n";
  content += entry + "\r\n";
  kvo::sys::WriteFileAtomic(table, content);
}

}  // namespace

std::string SubNoteOf(IBasic* element, LONG index) {
  Bstr text;
  if (element) element->GetSubNote(index, text.Out());
  return text.Ansi();
}

void PutSubNoteOf(IBasic* element, LONG index, const std::string& text) {
  if (!element) return;
  const Bstr b = Bstr::FromAnsi(text);
  element->PutSubNote(index, b.Get());
}

fs::path UserTablePath(const std::string& dataFolder, const std::string& tableFile) {
  fs::path data(dataFolder);
  // "…/Data/" names the same folder as "…/Data".
  if (data.filename().empty()) data = data.parent_path();
  return data.parent_path() / "Userdata" / tableFile;
}

std::string DataFolderOf(IDomaroDoc* document) {
  if (!document) return {};
  kvo::com::Variant folder;
  if (FAILED(kvo::com::CallMethod(document, kvo::doc::GetDataDir, {}, &folder))) return {};
  return folder.ToAnsi().value_or("");
}

// --- the note combo box ----------------------------------------------------------------

void CNoteCombo::FillFromTable(const std::string& dataFolder, IBasic* element) {
  element_ = element;
  kvo::ui::ComboBox* box = Control();
  if (!box || dataFolder.empty() || box->GetCount() == 0) return;
  const std::string index = box->GetItemText(0);
  LONG number = 0;
  const auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), number);
  if (ec != std::errc() || end != index.data() + index.size() || index.empty()) return;
  subNoteIndex_ = number;
  const std::string table = box->GetCount() > 1 ? box->GetItemText(1) : std::string();
  box->ResetContent();
  tableFile_.clear();
  if (!table.empty()) {
    const fs::path installed = fs::path(dataFolder) / table;
    // A missing table is made empty where the folder lets it be made.
    if (std::error_code ec; !fs::exists(installed, ec)) std::ofstream(installed, std::ios::binary | std::ios::app);
    for (const std::string& line : TableLines(installed)) box->AddString(line);
    tableFile_ = UserTablePath(dataFolder, table);
    for (const std::string& line : TableLines(tableFile_)) {
      if (box->FindStringExact(-1, line) == kvo::ui::CB_ERR) box->AddString(line);
    }
  }
  box->SetWindowText(SubNoteOf(element_, subNoteIndex_));
}

bool CNoteCombo::OnChange() {
  kvo::ui::ComboBox* box = Control();
  if (!box) return true;
  // A "|" would split the sub-note in two, a line break the table's line.
  const std::string text = Without(box->GetWindowText(), "/~'|\r\n");
  if (!text.empty() && !tableFile_.empty() && box->FindStringExact(-1, text) == kvo::ui::CB_ERR)
    AppendEntry(tableFile_, text);
  PutSubNoteOf(element_, subNoteIndex_, text);
  return true;
}

kvo::ui::ControlTemplate NoteComboTemplate(int id, int subNote, const char* table, int x, int y, int cx,
                                           std::uint32_t extra) {
  // A sorted list would put an empty table name before the index.
  std::vector<std::string> items{std::to_string(subNote)};
  if (*table) items.emplace_back(table);
  return {id, kvo::ui::ControlKind::ComboBox, "", x, y, cx, 80, kvo::ui::style::Sorted | extra, 0, std::move(items)};
}

// --- a dialog's note combo boxes -----------------------------------------------------

CNoteComboSet::CNoteComboSet(std::initializer_list<int> ids) {
  for (int id : ids) combos_.emplace_back(id, std::make_unique<CNoteCombo>());
}

void CNoteComboSet::Fill(kvo::ui::Dialog& dialog, const std::string& dataFolder, IBasic* element) {
  for (auto& [id, combo] : combos_) {
    combo->Attach(dialog.item<kvo::ui::ComboBox>(id));
    combo->FillFromTable(dataFolder, element);
  }
}

void CNoteComboSet::Store() {
  for (auto& entry : combos_) entry.second->OnChange();
}

void CNoteComboSet::Detach() {
  for (auto& entry : combos_) entry.second->Attach(nullptr);
}

// --- the note static --------------------------------------------------------------------

void CNoteStatic::LoadValue(IBasic* element, IDomaroDoc* document, LONG option) {
  IValueCtrl::LoadValue(element, document, option);
  if (kvo::ui::Static* text = Control()) text->SetWindowText(SubNoteOf(element, static_cast<SHORT>(option & 0xFFFF)));
}

bool CNoteStatic::StoreValue() {
  kvo::ui::Static* text = Control();
  if (!text) return true;
  PutSubNoteOf(Element(), static_cast<SHORT>(Option() & 0xFFFF), Without(text->GetWindowText(), "'\x0F~"));
  return true;
}

}  // namespace kvo::server
