// The library edit dialogs: the entries of the libraries of one kind by
// category, deleted on confirmation, new empty libraries and, in
// maintenance mode, an entry's author, help id, version and hot key.

#include <algorithm>
#include <functional>

#include "EditCommands.h"
#include "LibraryDialogs.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Dispatch.h"
#include "kvo/com/Variant.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/server/Module.h"
#include "kvo/server/Strings.h"
#include "kvo/ui/Controls.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;

namespace {

constexpr const char* kLastLib = "LastLib";
constexpr const char* kLastCat = "LastCat";

// The name of a proxy type a function-link entry records; "?" for a type
// no link connects.
std::string TypeName(LONG type) {
  static const std::pair<LONG, UINT> kNames[] = {
      {elem::TypeWeekDay, str::WeekDayTypeName},
      {elem::TypeFlag, str::FlagTypeName},
      {elem::TypeInteger, str::IntTypeName},
      {elem::TypeCounter, str::CounterTypeName},
      {elem::TypeTimeOfDay, str::ClockTypeName},
      {elem::TypeDate, str::DateTypeName},
      {elem::TypeEnum, str::EnumTypeName},
      {elem::TypeTimer, str::TimerTypeName},
      {elem::TypeInput, str::InputTypeName},
      {elem::TypeOutput, str::OutputTypeName},
      {elem::TypeTimerTime, str::TimerTimeTypeName},
      {elem::TypeSystemInput, str::PhysicalInputTypeName},
      {elem::TypeSystemOutput, str::PhysicalOutputTypeName},
  };
  for (const auto& [known, id] : kNames)
    if (known == type) return LoadResString(id);
  return "?";
}

LONG LibraryOfKey(LONG key) { return static_cast<signed char>(static_cast<ULONG>(key) >> 24); }
LONG PositionOfKey(LONG key) { return key & 0xFFFFFF; }

}  // namespace

CCmdLibEditDlg::CCmdLibEditDlg(LibraryKind kind)
    : CLibraryDlg(kind, kind == LibraryKind::FunctionBlocks ? dlg::EditFB : dlg::EditFL) {
  std::vector<kvo::ui::CommandRow> rows = {
      {ctl::Libraries, kvo::ui::LBN_SELCHANGE, [this] { FillEntries(); }},
      {ctl::Categories, kvo::ui::CBN_SELCHANGE, [this] { FillEntries(); }},
      {ctl::Entries, kvo::ui::LBN_SELCHANGE, [this] { OnEntryChosen(); }},
      {DeleteId(), kvo::ui::BN_CLICKED, [this] { DeleteEntry(); }},
      {ctl::EditNew, kvo::ui::BN_CLICKED, [this] { AddLibrary(); }},
  };
  // Only a function block has a hot key.
  if (Blocks()) rows.push_back({ctl::EditUpdateKey, kvo::ui::BN_CLICKED, [this] { UpdateKey(); }});
  SetCommands(std::move(rows));
}

int CCmdLibEditDlg::DeleteId() const { return Blocks() ? ctl::EditDeleteFB : ctl::EditDeleteFL; }

bool CCmdLibEditDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  SetCaption();
  manager_.Fetch(kind_, document_.Get());
  if (Blocks()) hotKey_.Attach(item<kvo::ui::HotKeyCtrl>(ctl::EditHotKey));
  FillLibraries();
  // The library last stored into comes first, the one last edited wins.
  if (!SelectByPrefix(ctl::Libraries, AppProfile().GetProfileString(StoreSection(), kLastLib)))
    if (auto* list = item<kvo::ui::ListBox>(ctl::Libraries)) list->SetCurSel(0);
  SelectByPrefix(ctl::Libraries, AppProfile().GetProfileString(Section(), kLastLib));
  FillCategories(true);
  SelectByPrefix(ctl::Categories, AppProfile().GetProfileString(Section(), kLastCat));
  FillEntries();
  CutMaintenanceFields();
  return true;
}

void CCmdLibEditDlg::FillEntries() {
  auto* entries = item<kvo::ui::ListBox>(ctl::Entries);
  if (!entries) return;
  entries->ResetContent();
  const auto* list = item<kvo::ui::ListBox>(ctl::Libraries);
  const int selected = list ? list->GetCurSel() : -1;
  if (selected >= 0) {
    const auto index = static_cast<LONG>(list->GetItemData(selected));
    // A library made here is empty, and the manager does not know it yet.
    if (index < 0) return;
    if (const auto library = manager_.Library(index)) {
      ForEachListed(*library, CategoryFilter(), [&](LONG at) {
        // A record past the 24 bits of a key could not be told from another.
        if (at > 0xFFFFFF) return;
        const LONG key = EntryKey(index, at);
        if (std::find(deleted_.begin(), deleted_.end(), key) != deleted_.end()) return;
        entries->SetItemData(entries->AddString(RecordText(library.Get(), libtag::Text)), key);
      });
    }
  }
  ShowEntry();
}

ComPtr<IFileManager> CCmdLibEditDlg::FindEntry(LONG key) const {
  auto library = manager_.Library(LibraryOfKey(key));
  LONG at = PositionOfKey(key);
  if (!library || FAILED(library->Find(Bstr::FromAnsi(RecordType()).Get(), &at)) || at != PositionOfKey(key))
    return {};
  return library;
}

LONG CCmdLibEditDlg::SelectedKey(bool* found) const {
  const auto* entries = item<kvo::ui::ListBox>(ctl::Entries);
  const int selected = entries ? entries->GetCurSel() : -1;
  *found = selected >= 0;
  return *found ? static_cast<LONG>(entries->GetItemData(selected)) : 0;
}

void CCmdLibEditDlg::SetDetails(IFileManager* library) {
  SetItemText(ctl::Description, RecordText(library, libtag::Description));
  SetItemText(ctl::EditDate, RecordText(library, libtag::Date));
  SetItemText(ctl::EditVersion, RecordText(library, libtag::AppVersion));
  SetItemText(ctl::EditHelpId, RecordText(library, libtag::HelpId));
  SetItemText(ctl::EditAuthor, RecordText(library, libtag::User));
  if (Blocks()) return;
  for (const auto& [id, tag] : {std::pair{ctl::EditPrimaryType, libtag::PrimaryType},
                                std::pair{ctl::EditSecondaryType, libtag::SecondaryType}}) {
    LONG type = 0;
    SetItemText(id, RecordNumber(library, tag, type) ? TypeName(type) : std::string());
  }
}

void CCmdLibEditDlg::ShowEntry() {
  bool selected = false;
  const LONG key = SelectedKey(&selected);
  const auto library = selected ? FindEntry(key) : ComPtr<IFileManager>();
  SetDetails(library.Get());
  if (!library || !Blocks()) return;
  hotKey_.SetLibrary(library.Get());
  hotKey_.ShowKey();
}

void CCmdLibEditDlg::DeleteEntry() {
  auto* entries = item<kvo::ui::ListBox>(ctl::Entries);
  const int selected = entries ? entries->GetCurSel() : -1;
  if (selected < 0) return;
  deleted_.push_back(static_cast<LONG>(entries->GetItemData(selected)));
  const int left = entries->DeleteString(selected);
  if (left > 0) entries->SetCurSel(selected > 0 ? selected - 1 : 0);
  ShowEntry();
}

void CCmdLibEditDlg::AddLibrary() {
  CNewLibDlg name(this);
  if (name.DoModal() != kvo::ui::IDOK) return;
  kvo::com::Variant folder;
  kvo::com::CallMethod(document_.Get(), kvo::doc::GetUserLibsDir, {}, &folder);
  if (folder.vt != VT_BSTR) return;
  // A name that is taken, or that would leave the folder, makes no file.
  if (CreateLibraryFile(kvo::com::BstrToUtf8(folder.bstrVal), name.name, Extension()).empty()) return;
  if (auto* list = item<kvo::ui::ListBox>(ctl::Libraries)) list->SetItemData(list->AddString(name.name), -1);
}

void CCmdLibEditDlg::UpdateKey() {
  // The selected entry's record is made current again: showing other
  // entries, or refilling the list, left another record current.
  bool selected = false;
  const LONG key = SelectedKey(&selected);
  const auto library = selected ? FindEntry(key) : ComPtr<IFileManager>();
  if (!library) return;
  hotKey_.SetLibrary(library.Get());
  hotKey_.StoreKey();
}

void CCmdLibEditDlg::OnEntryChosen() {
  ShowEntry();
  bool selected = false;
  const LONG key = SelectedKey(&selected);
  if (const auto library = selected ? FindEntry(key) : ComPtr<IFileManager>())
    SelectByPrefix(ctl::Categories, RecordText(library.Get(), libtag::Category));
}

void CCmdLibEditDlg::OnOK() {
  const std::string library = SelectedLibraryText();
  if (!library.empty()) {
    AppProfile().WriteProfileString(Section(), kLastLib, library);
    AppProfile().WriteProfileString(Section(), kLastCat, GetItemText(ctl::Categories));
  }
  // The largest key first: a library's records go from the last upwards,
  // so the positions still to come stay valid.
  std::sort(deleted_.begin(), deleted_.end(), std::greater<>());
  for (const LONG key : deleted_) {
    const auto found = FindEntry(key);
    if (!found) continue;
    found->DeleteElement(PositionOfKey(key));
    found->Save(nullptr);
  }
  deleted_.clear();
  EndDialog(kvo::ui::IDOK);
}

int RunLibraryEditDialog(LibraryKind kind, IBasic* primary, IDispatch* document) {
  CCmdLibEditDlg dialog(kind);
  dialog.LoadValue(primary, document);
  return dialog.DoModal();
}

}  // namespace kvo::server
