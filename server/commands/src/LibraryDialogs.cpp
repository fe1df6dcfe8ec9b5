// The new-library dialog and the dialogs that store an element in a
// library (texts in UTF-8 here, except the Windows-1252 escapes).

#include "LibraryDialogs.h"

#include "EditCommands.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>

#include "kvo/com/Bstr.h"
#include "kvo/com/Dispatch.h"
#include "kvo/com/Variant.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/NoteControls.h"
#include "kvo/server/Strings.h"
#include "kvo/server/commands/FlagConverter.h"
#include "kvo/sys/Clock.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/MessageBox.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::ui::ControlKind;
using kvo::ui::DialogTemplate;
using kvo::ui::IDC_STATIC;
using kvo::ui::IDCANCEL;
using kvo::ui::IDOK;
namespace style = kvo::ui::style;

namespace {

constexpr const char* kFont = "MS Sans Serif";
constexpr const char* kLastLib = "LastLib";
constexpr const char* kLastCat = "LastCat";
constexpr LONG kLibraryIcon = 14;  // "Halmor icon"
constexpr LONG kUserIcon = 16;
constexpr const char* kDuplicateBlock =
    "Der findes en funktionsblok med samme navn!\nVil du erstatte den eksisterende funktionsblok?";
constexpr const char* kDuplicateLink =
    "Der findes en funktionslink med samme navn!\nVil du erstatte den eksisterende funktionslink?";
// Header values stand unescaped between "|" separators.
constexpr const char* kSeparatorRefused = "Navn og kategori m\xE5 ikke indeholde tegnet \"|\".";
constexpr const char* kHelpIdRefused = "Indtast et helt tal mellem -32768 og 32767.";

DialogTemplate NewLibrary() {
  return DialogTemplate(dlg::NewLibrary, "Nyt bibliotek", 240, 90,
                        {
                            {IDC_STATIC, ControlKind::GroupBox, "Navn på bibliotek", 7, 7, 226, 44},
                            {ctl::NewLibraryName, ControlKind::Edit, "", 15, 23, 204, 14},
                            {IDOK, ControlKind::PushButton, "OK", 125, 69, 50, 14, style::Default},
                            {IDCANCEL, ControlKind::PushButton, "&Annuller", 183, 69, 50, 14},
                        },
                        0, kFont, 8);
}

// The store dialogs: the function-link form is narrower and has no hot key.
DialogTemplate Store(bool blocks) {
  const int entriesWidth = blocks ? 156 : 158;
  const int hiddenX = blocks ? 431 : 429;
  const int fieldX = blocks ? 460 : 443;
  std::vector<kvo::ui::ControlTemplate> c = {
      {IDC_STATIC, ControlKind::GroupBox, "&Bibliotek", 7, 7, 111, 126},
      {ctl::StoreLibraries, ControlKind::ListBox, "", 17, 20, 92, 104, style::Sorted},
      {IDC_STATIC, ControlKind::GroupBox, "&Menu kategori", 127, 7, 111, 126},
      {ctl::StoreCategories, ControlKind::ComboBox, "", 137, 21, 92, 104, style::Simple},
      {IDC_STATIC, ControlKind::GroupBox, blocks ? "&Funktionsblokke i bibliotek" : "&Funktionslinks i bibliotek", 249,
       7, 174, 126},
      {ctl::StoreEntries, ControlKind::ListBox, "", 258, 21, entriesWidth, 104, style::Sorted | style::Disabled},
      {IDOK, ControlKind::PushButton, "&Tilføj", 309, 176, 50, 14, style::Default},
      {IDCANCEL, ControlKind::PushButton, "&Annuller", 373, 176, 50, 14},
      {IDC_STATIC, ControlKind::GroupBox, "Funktions beskrivelse", 7, 138, 416, 32},
      {ctl::StoreDescription, ControlKind::Static, "", 18, 152, blocks ? 399 : 397, 8},
      {ctl::StoreHidden, ControlKind::GroupBox, "Normaly hidden", hiddenX, 7, blocks ? 158 : 113, 183},
      {ctl::StoreHelpIdBox, ControlKind::CheckBox, "HelpID", fieldX, 25, 38, 10},
      {ctl::StoreHelpId, ControlKind::Edit, "", fieldX, 39, 40, 14},
      {ctl::StoreIconBox, ControlKind::CheckBox, "Halmor icon", fieldX + 1, 129, 40, 10},
  };
  if (blocks) {
    c.push_back({ctl::StoreHotKeyBox, ControlKind::CheckBox, "HotKey", 460, 82, 39, 10});
    c.push_back({ctl::StoreHotKey, ControlKind::HotKey, "", 460, 94, 80, 14});
  }
  return DialogTemplate(blocks ? dlg::StoreFB : dlg::StoreFL, "Tilføj %P", blocks ? 596 : 549, 197, std::move(c), 0,
                        kFont, 8);
}

std::string TextOf(IBasic* element) {
  Bstr text;
  if (element) element->get_Text(text.Out());
  return text.Ansi();
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The list's own prefix search: the first item that begins with the text,
// without regard to case; -1 when none does.
int FindPrefix(const kvo::ui::ListControl& list, std::string_view prefix) {
  const std::string wanted = Lower(prefix);
  for (int i = 0; i < list.GetCount(); ++i)
    if (Lower(list.GetItemText(i)).starts_with(wanted)) return i;
  return -1;
}

void SetText(IFileManager& library, const char* tag, std::string_view text) {
  library.SetInfoString(Bstr::FromAnsi(tag).Get(), Bstr::FromAnsi(text).Get());
}

void SetNumber(IFileManager& library, const char* tag, LONG value) {
  library.SetInfoLong(Bstr::FromAnsi(tag).Get(), value);
}

}  // namespace

const kvo::ui::Resources& LibraryDialogResources() {
  static const kvo::ui::Resources resources = [] {
    kvo::ui::Resources r;
    r.AddDialog(NewLibrary());
    r.AddDialog(Store(true));
    r.AddDialog(Store(false));
    return r;
  }();
  return resources;
}

// ---------------------------------------------------------------------------
// New library

CNewLibDlg::CNewLibDlg(kvo::ui::Window* parent) : Dialog(LibraryDialogResources(), dlg::NewLibrary, parent) {}

bool CNewLibDlg::OnCommand(int id, int code) {
  if (id == ctl::NewLibraryName && code == kvo::ui::EN_CHANGE) {
    name = GetItemText(ctl::NewLibraryName);
    EnableItem(IDOK, !name.empty() && name.find("\\/.") == std::string::npos);
    return true;
  }
  return Dialog::OnCommand(id, code);
}

void CNewLibDlg::OnOK() {
  name = GetItemText(ctl::NewLibraryName);
  Dialog::OnOK();
}

bool IsLibraryFileName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (const char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

std::filesystem::path CreateLibraryFile(const std::filesystem::path& folder, std::string_view name,
                                        std::string_view extension) {
  if (!IsLibraryFileName(name)) return {};
  const std::string file = std::string(name) + std::string(extension);
  std::error_code error;
  // The editor's names do not count letter case: "Pumper" and "pumper" are one library.
  for (const auto& existing : std::filesystem::directory_iterator(folder, error))
    if (Lower(existing.path().filename().string()) == Lower(file)) return {};
  if (error) return {};
  const std::filesystem::path path = folder / file;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return {};
  ::close(fd);
  return path;
}

// ---------------------------------------------------------------------------
// Store in a library

template <class I>
ComPtr<I> LibraryManagerOf(IDispatch* document, const char* name) {
  ComPtr<I> manager;
  if (!document) return manager;
  kvo::com::Variant object;
  kvo::com::CallMethod(document, kvo::doc::GetObject, {kvo::com::Variant::Ansi(name)}, &object);
  if ((object.vt == VT_UNKNOWN || object.vt == VT_DISPATCH) && object.punkVal)
    object.punkVal->QueryInterface(I::iid, manager.PutVoid());
  return manager;
}
template ComPtr<ICmdFBManager> LibraryManagerOf<ICmdFBManager>(IDispatch*, const char*);
template ComPtr<ICmdFLManager> LibraryManagerOf<ICmdFLManager>(IDispatch*, const char*);

std::string LoginName() {
  char buffer[1024];
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
    return found->pw_name;
  const char* user = std::getenv("USER");
  return user ? user : "";
}

std::string LocalTimeText() {
  const kvo::sys::LocalTime now = kvo::sys::Now();
  std::tm tm{};
  tm.tm_year = now.year - 1900;
  tm.tm_mon = now.month - 1;
  tm.tm_mday = now.day;
  tm.tm_hour = now.hour;
  tm.tm_min = now.minute;
  tm.tm_sec = now.second;
  tm.tm_wday = now.dayOfWeek;
  tm.tm_isdst = -1;
  char text[128];
  const std::size_t length = std::strftime(text, sizeof text, "%c", &tm);
  return std::string(text, length);
}

CKeptFlags::CKeptFlags(IBasic* start) {
  ComPtr<IVisitAll> visit;
  CreateServerObject(CLSID_VisitAll, IVisitAll::iid, visit.PutVoid());
  if (!visit || !start || FAILED(visit->start(start, 4, Bstr::FromAnsi("").Get()))) return;
  LONG count = 0;
  visit->GetCount(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IBasic> element;
    if (FAILED(visit->GetItem(i, element.ReleaseAndGetAddressOf())) || !element) continue;
    LONG flags = 0;
    element->get_flags(&flags);
    flags_.emplace_back(std::move(element), flags);
  }
}

void CKeptFlags::Restore() const {
  for (const auto& [element, flags] : flags_) element->put_flags(flags);
}

CCmdStoreDlg::CCmdStoreDlg(LibraryKind kind)
    : Dialog(LibraryDialogResources(), kind == LibraryKind::FunctionBlocks ? dlg::StoreFB : dlg::StoreFL),
      kind_(kind) {}

void CCmdStoreDlg::LoadValue(IBasic* element, IDispatch* document) {
  element_ = element;
  document_ = document;
}

const char* CCmdStoreDlg::Section() const { return Blocks() ? "CCmdStoreFBDlg" : "CCmdStoreFLDlg"; }

bool CCmdStoreDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  if (AppProfile().GetProfileString("USER", "EDITLIBS") != "JQ") {
    // The narrow form: the fields from "Normaly hidden" on are cut off.
    kvo::ui::Rect frame = GetWindowRect();
    if (const kvo::ui::Control* hidden = item(ctl::StoreHidden)) {
      frame.right = hidden->GetWindowRect().left;
      MoveWindow(frame);
    }
  }
  std::string caption = GetWindowText();
  if (const auto at = caption.find("%P"); at != std::string::npos) caption.replace(at, 2, TextOf(element_.Get()));
  SetWindowText(caption);
  if (Blocks())
    manager_ = LibraryManagerOf<ICmdFBManager>(document_.Get(), kFBManagerName);
  else
    manager_ = LibraryManagerOf<ICmdFLManager>(document_.Get(), kFLManagerName);
  SetItemText(ctl::StoreDescription, SubNoteOf(element_.Get(), 0));
  FillLibraries();
  FillCategories();
  if (Blocks()) {
    hotKey_.Attach(item<kvo::ui::HotKeyCtrl>(ctl::StoreHotKey));
    hotKey_.ShowKey();
  }
  return true;
}

void CCmdStoreDlg::OnDestroy() {
  hotKey_.SetLibrary(nullptr);
  hotKey_.Attach(nullptr);
  manager_.Reset();
  Dialog::OnDestroy();
}

// The manager's library of an index; the two managers answer alike.
static HRESULT LibraryAt(IUnknown* manager, LONG index, IUnknown** library) {
  if (!manager) return E_FAIL;
  ComPtr<ICmdFBManager> blocks;
  if (SUCCEEDED(manager->QueryInterface(ICmdFBManager::iid, blocks.PutVoid())))
    return blocks->GetLibrary(index, library);
  ComPtr<ICmdFLManager> links;
  if (SUCCEEDED(manager->QueryInterface(ICmdFLManager::iid, links.PutVoid())))
    return links->GetLibrary(index, library);
  return E_FAIL;
}

static HRESULT CategoryAt(IUnknown* manager, LONG index, BSTR* category) {
  if (!manager) return E_FAIL;
  ComPtr<ICmdFBManager> blocks;
  if (SUCCEEDED(manager->QueryInterface(ICmdFBManager::iid, blocks.PutVoid())))
    return blocks->GetCategory(index, category);
  ComPtr<ICmdFLManager> links;
  if (SUCCEEDED(manager->QueryInterface(ICmdFLManager::iid, links.PutVoid())))
    return links->GetCategory(index, category);
  return E_FAIL;
}

void CCmdStoreDlg::FillLibraries() {
  auto* list = item<kvo::ui::ListBox>(ctl::StoreLibraries);
  if (!list) return;
  list->ResetContent();
  for (LONG index = 0;; ++index) {
    ComPtr<IUnknown> library;
    if (FAILED(LibraryAt(manager_.Get(), index, library.ReleaseAndGetAddressOf())) || !library) break;
    ComPtr<IFileManager> files;
    if (FAILED(library->QueryInterface(IFileManager::iid, files.PutVoid()))) continue;
    Bstr name;
    files->GetShortFileName(name.Out());
    const int at = list->AddString(name.Ansi());
    list->SetItemData(at, index);
  }
  const int chosen = FindPrefix(*list, AppProfile().GetProfileString(Section(), kLastLib));
  list->SetCurSel(chosen >= 0 ? chosen : 0);
  FillEntries();
}

void CCmdStoreDlg::FillCategories() {
  auto* combo = item<kvo::ui::ComboBox>(ctl::StoreCategories);
  if (!combo) return;
  combo->ResetContent();
  for (LONG index = 0;; ++index) {
    Bstr category;
    if (FAILED(CategoryAt(manager_.Get(), index, category.Out()))) break;
    const std::string name = category.Ansi();
    bool listed = false;
    for (int i = 0; i < combo->GetCount() && !listed; ++i) listed = combo->GetItemText(i) == name;
    if (!listed) combo->SetItemData(combo->AddString(name), 0);
  }
  combo->SetItemData(combo->AddString(LoadResString(str::AllCategories)), 1);
  const int chosen = FindPrefix(*combo, AppProfile().GetProfileString(Section(), kLastCat));
  combo->SetCurSel(chosen);
  if (chosen >= 0) combo->SetWindowText(combo->GetItemText(chosen));
  OnCategoryChange();
}

void CCmdStoreDlg::OnCategoryChange() {
  FillEntries();
  const auto* combo = item<kvo::ui::ComboBox>(ctl::StoreCategories);
  const int selected = combo ? combo->GetCurSel() : -1;
  EnableItem(IDOK, selected < 0 || combo->GetItemData(selected) != 1);
}

ComPtr<IFileManager> CCmdStoreDlg::SelectedLibrary() const {
  ComPtr<IFileManager> files;
  const auto* list = item<kvo::ui::ListBox>(ctl::StoreLibraries);
  const int selected = list ? list->GetCurSel() : -1;
  if (selected < 0) return files;
  ComPtr<IUnknown> library;
  if (SUCCEEDED(LibraryAt(manager_.Get(), static_cast<LONG>(list->GetItemData(selected)), library.ReleaseAndGetAddressOf())) &&
      library)
    library->QueryInterface(IFileManager::iid, files.PutVoid());
  return files;
}

void CCmdStoreDlg::FillEntries() {
  auto* entries = item<kvo::ui::ListBox>(ctl::StoreEntries);
  if (!entries) return;
  entries->ResetContent();
  const auto library = SelectedLibrary();
  if (!library) return;
  const auto* combo = item<kvo::ui::ComboBox>(ctl::StoreCategories);
  const int category = combo ? combo->GetCurSel() : -1;
  const std::string filter =
      category < 0 || combo->GetItemData(category) != 0 ? kAllCategories : combo->GetItemText(category);
  const Bstr type = Bstr::FromAnsi(RecordType());
  for (LONG at = 0; SUCCEEDED(library->Find(type.Get(), &at)) && at >= 0; ++at) {
    bool hasCategory = false;
    const std::string cat = RecordText(library.Get(), libtag::Category, &hasCategory);
    if (!hasCategory || (filter != kAllCategories && filter != cat)) continue;
    entries->SetItemData(entries->AddString(RecordText(library.Get(), libtag::Text)), at);
  }
}

bool CCmdStoreDlg::OnCommand(int id, int code) {
  if (id == ctl::StoreLibraries && code == kvo::ui::LBN_SELCHANGE) {
    FillEntries();
    return true;
  }
  if (id == ctl::StoreCategories && code == kvo::ui::CBN_SELCHANGE) {
    OnCategoryChange();
    return true;
  }
  return Dialog::OnCommand(id, code);
}

bool CCmdStoreDlg::CheckDuplicate() {
  const auto library = SelectedLibrary();
  if (!library) return false;
  const std::string text = TextOf(element_.Get());
  const Bstr type = Bstr::FromAnsi(RecordType());
  for (LONG at = 0; SUCCEEDED(library->Find(type.Get(), &at)) && at >= 0; ++at) {
    if (RecordText(library.Get(), libtag::Text) != text) continue;
    const int answer = kvo::ui::MessageBox(Blocks() ? kDuplicateBlock : kDuplicateLink, GetWindowText(),
                                           kvo::ui::MB_YESNOCANCEL | kvo::ui::MB_ICONQUESTION |
                                               kvo::ui::MB_DEFBUTTON2,
                                           this);
    if (answer == kvo::ui::IDCANCEL) return false;
    if (answer == kvo::ui::IDYES) library->DeleteElement(at);
    return true;
  }
  return true;
}

void CCmdStoreDlg::OnOK() {
  bool numeric = false;
  const int helpId = GetItemInt(ctl::StoreHelpId, &numeric);
  const std::string helpText = GetItemText(ctl::StoreHelpId);
  const bool emptyHelpId = helpText.find_first_not_of(' ') == std::string::npos;
  if (!emptyHelpId && (!numeric || helpId < -32768 || helpId > 32767)) {
    kvo::ui::MessageBox(kHelpIdRefused, GetWindowText(), kvo::ui::MB_OK | kvo::ui::MB_ICONEXCLAMATION, this);
    return;
  }
  helpId_ = static_cast<short>(emptyHelpId ? 0 : helpId);
  withHelpId_ = IsChecked(ctl::StoreHelpIdBox) == kvo::ui::BST_CHECKED;
  withHotKey_ = Blocks() && IsChecked(ctl::StoreHotKeyBox) == kvo::ui::BST_CHECKED;
  withIcon_ = IsChecked(ctl::StoreIconBox) == kvo::ui::BST_CHECKED;

  const std::string category = GetItemText(ctl::StoreCategories);
  if (TextOf(element_.Get()).find('|') != std::string::npos || category.find('|') != std::string::npos) {
    kvo::ui::MessageBox(kSeparatorRefused, GetWindowText(), kvo::ui::MB_OK | kvo::ui::MB_ICONEXCLAMATION, this);
    return;
  }
  if (!CheckDuplicate()) return;
  const auto* list = item<kvo::ui::ListBox>(ctl::StoreLibraries);
  const int selected = list ? list->GetCurSel() : -1;
  if (selected >= 0) AppProfile().WriteProfileString(Section(), kLastLib, list->GetItemText(selected));
  AppProfile().WriteProfileString(Section(), kLastCat, category);
  const auto library = SelectedLibrary();
  if (!library) return;
  Store(*library);
  EndDialog(IDOK);
}

LONG CCmdStoreDlg::ProxyType(const char* type) const {
  ComPtr<IVisitAll> visit;
  CreateServerObject(CLSID_VisitAll, IVisitAll::iid, visit.PutVoid());
  ComPtr<IBasic> found;
  const std::string rule = std::string("{(T='") + type + "')}";
  if (!visit || FAILED(visit->start(element_.Get(), 4, Bstr::FromAnsi(rule).Get())) ||
      FAILED(visit->GetItem(0, found.ReleaseAndGetAddressOf())) || !found)
    return 0;
  return TypeOf(FirstChildOf(found.Get()).Get());
}

void CCmdStoreDlg::Store(IFileManager& library) {
  IBasic* element = element_.Get();
  LONG icon = 0;
  element->get_Icon(&icon);
  // The element leaves with its permissions withdrawn and comes back with
  // exactly the flags it had, whatever happens between.
  const CKeptFlags kept(element);
  CFlagConverter().Apply(element, CFlagConverter::Lock);
  element->put_Icon(withIcon_ ? kLibraryIcon : kUserIcon);
  if (SUCCEEDED(library.StoreElement(element, Bstr::FromAnsi(RecordType()).Get()))) {
    if (withHelpId_) SetNumber(library, libtag::HelpId, helpId_);
    if (withHotKey_) {
      hotKey_.SetLibrary(&library);
      hotKey_.StoreKey();
    }
    SetText(library, libtag::Text, TextOf(element));
    if (!Blocks()) {
      SetNumber(library, libtag::PrimaryType, ProxyType("35"));
      SetNumber(library, libtag::SecondaryType, ProxyType("36"));
    }
    SetText(library, libtag::Description, SubNoteOf(element, 0));
    SetText(library, libtag::AppVersion, LoadResString(str::AppVersion));
    SetText(library, libtag::Category, GetItemText(ctl::StoreCategories));
    SetText(library, libtag::User, LoginName());
    SetText(library, libtag::Date, LocalTimeText());
    library.Save(nullptr);
    library.Close();
  }
  kept.Restore();
  element->put_Icon(icon);
}

}  // namespace kvo::server
