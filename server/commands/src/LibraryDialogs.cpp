// The new-library dialog, what the library dialogs share, and the dialogs
// that store an element in a library (texts in UTF-8 here, except the
// Windows-1252 escapes).

#include "LibraryDialogs.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "EditCommands.h"
#include "kvo/com/Bstr.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/dialogs/NoteControls.h"
#include "kvo/server/Strings.h"
#include "kvo/server/commands/FlagConverter.h"
#include "kvo/sys/Clock.h"
#include "kvo/sys/Text.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/MessageBox.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::ui::ControlKind;
using kvo::ui::ControlTemplate;
using kvo::ui::DialogTemplate;
using kvo::ui::IDC_STATIC;
using kvo::ui::IDCANCEL;
using kvo::ui::IDOK;
namespace style = kvo::ui::style;

namespace {

constexpr const char* kFont = "MS Sans Serif";
// The store dialogs write these two keys in a section of their own kind, so blocks and links each
// remember their own last library and category.
constexpr const char* kLastLib = "LastLib";
constexpr const char* kLastCat = "LastCat";
// Store() puts one of these two icons on the element before it goes to the library: this one when
// the icon box is ticked, the other when it is not.
constexpr LONG kLibraryIcon = 14;  // "Halmor icon"
constexpr LONG kUserIcon = 16;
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
  // The "Normaly hidden" group must stay the rightmost thing in the dialog, since
  // CutMaintenanceFields() cuts the window at its left edge. It ends 7 units before the dialog's
  // width: 431 + 158 + 7 = 596 for blocks and 429 + 113 + 7 = 549 for links. Change hiddenX, the
  // group's width and the dialog's width together.
  const int entriesWidth = blocks ? 156 : 158;
  const int hiddenX = blocks ? 431 : 429;
  const int fieldX = blocks ? 460 : 443;
  std::vector<ControlTemplate> c = {
      {IDC_STATIC, ControlKind::GroupBox, "&Bibliotek", 7, 7, 111, 126},
      {ctl::Libraries, ControlKind::ListBox, "", 17, 20, 92, 104, style::Sorted},
      {IDC_STATIC, ControlKind::GroupBox, "&Menu kategori", 127, 7, 111, 126},
      {ctl::Categories, ControlKind::ComboBox, "", 137, 21, 92, 104, style::Simple},
      {IDC_STATIC, ControlKind::GroupBox, blocks ? "&Funktionsblokke i bibliotek" : "&Funktionslinks i bibliotek", 249,
       7, 174, 126},
      {ctl::Entries, ControlKind::ListBox, "", 258, 21, entriesWidth, 104, style::Sorted | style::Disabled},
      {IDOK, ControlKind::PushButton, "&Tilføj", 309, 176, 50, 14, style::Default},
      {IDCANCEL, ControlKind::PushButton, "&Annuller", 373, 176, 50, 14},
      {IDC_STATIC, ControlKind::GroupBox, "Funktions beskrivelse", 7, 138, 416, 32},
      {ctl::Description, ControlKind::Static, "", 18, 152, blocks ? 399 : 397, 8},
      {ctl::Hidden, ControlKind::GroupBox, "Normaly hidden", hiddenX, 7, blocks ? 158 : 113, 183},
      {ctl::StoreHelpIdBox, ControlKind::CheckBox, "HelpID", fieldX, 25, 38, 10},
      {ctl::StoreHelpId, ControlKind::Edit, "", fieldX, 39, 40, 14},
      {ctl::StoreIconBox, ControlKind::CheckBox, "Halmor icon", fieldX + 1, 129, 40, 10},
  };
  // Only the block form gets the hot key controls, so code that reaches for them has to ask
  // Blocks() first, as OnInitDialog() and OnOK() do.
  if (blocks) {
    c.push_back({ctl::StoreHotKeyBox, ControlKind::CheckBox, "HotKey", 460, 82, 39, 10});
    c.push_back({ctl::StoreHotKey, ControlKind::HotKey, "", 460, 94, 80, 14});
  }
  // "%P" stays in the title until SetCaption() puts the element's text in its place.
  return DialogTemplate(blocks ? dlg::StoreFB : dlg::StoreFL, "Tilføj %P", blocks ? 596 : 549, 197, std::move(c), 0,
                        kFont, 8);
}

// The edit dialogs: the function-link form is taller, shows the types of
// the link's proxies and has no hot key.
DialogTemplate Edit(bool blocks) {
  // Other heights follow from this row. The details group starts at 162 and is bottom - 170 high,
  // so it ends 8 units above the buttons: 208 against 216 for blocks, 234 against 242 for links.
  const int bottom = blocks ? 216 : 242;  // the row of the buttons
  const int hiddenX = blocks ? 438 : 432;
  // The group fills what is left of the dialog's width less a margin of 7: 589 - 7 - 438 = 144 for
  // blocks, 609 - 7 - 432 = 170 for links. The widths 589 and 609 are repeated in the
  // DialogTemplate below and have to change with it.
  const int hiddenWidth = (blocks ? 589 : 609) - 7 - hiddenX;
  const int fieldX = hiddenX + 8;
  std::vector<ControlTemplate> c = {
      {IDC_STATIC, ControlKind::GroupBox, "&Bibliotek", 7, 7, 111, 150},
      {ctl::Libraries, ControlKind::ListBox, "", 17, 20, 92, 108, style::Sorted},
      {ctl::EditNew, ControlKind::PushButton, "&Nyt", 17, 134, 50, 14},
      {IDC_STATIC, ControlKind::GroupBox, "&Menu kategori", 127, 7, 111, 150},
      {ctl::Categories, ControlKind::ComboBox, "", 137, 21, 92, 127, style::Simple},
      {IDC_STATIC, ControlKind::GroupBox, blocks ? "&Funktionsblokke i bibliotek" : "&Funktionslinks i bibliotek", 249,
       7, 175, 150},
      {ctl::Entries, ControlKind::ListBox, "", 258, 21, 156, 108, style::Sorted},
      {blocks ? ctl::EditDeleteFB : ctl::EditDeleteFL, ControlKind::PushButton, "&Slet", 258, 134, 50, 14},
      {IDC_STATIC, ControlKind::GroupBox, blocks ? "Aktuel funktionsblok" : "Aktuel funktionslink", 7, 162, 417,
       bottom - 170},
      {IDC_STATIC, ControlKind::Static, "Beskrivelse:", 15, 176, 80, 8},
      {ctl::Description, ControlKind::Static, "", 98, 176, 318, 8},
      {IDC_STATIC, ControlKind::Static, "Gemt:", 15, 190, 80, 8},
      {ctl::EditDate, ControlKind::Static, "", 98, 190, 318, 8},
      {IDOK, ControlKind::PushButton, "OK", 312, bottom, 50, 14, style::Default},
      {IDCANCEL, ControlKind::PushButton, "&Annuller", 373, bottom, 50, 14},
      {ctl::Hidden, ControlKind::GroupBox, "Normaly hidden", hiddenX, 7, hiddenWidth, bottom + 7},
      {IDC_STATIC, ControlKind::Static, "Author:", fieldX, 22, 60, 8},
      {ctl::EditAuthor, ControlKind::Static, "", fieldX, 32, hiddenWidth - 16, 8},
      {IDC_STATIC, ControlKind::Static, "HelpId:", fieldX, 48, 60, 8},
      {ctl::EditHelpId, ControlKind::Static, "", fieldX, 58, hiddenWidth - 16, 8},
      {IDC_STATIC, ControlKind::Static, "App version:", fieldX, 74, 60, 8},
      {ctl::EditVersion, ControlKind::Static, "", fieldX, 84, hiddenWidth - 16, 8},
  };
  if (blocks) {
    c.push_back({IDC_STATIC, ControlKind::Static, "Hotkey:", fieldX, 100, 60, 8});
    c.push_back({ctl::EditHotKey, ControlKind::HotKey, "", fieldX, 110, 80, 14});
    c.push_back({ctl::EditUpdateKey, ControlKind::PushButton, "Update", fieldX, 130, 50, 14});
  } else {
    // The two type rows sit at 204 and 218, in the extra height that the link form's details group
    // has over the block form's.
    c.push_back({IDC_STATIC, ControlKind::Static, "Styrende variabel type:", 15, 204, 80, 8});
    c.push_back({ctl::EditPrimaryType, ControlKind::Static, "", 98, 204, 318, 8});
    c.push_back({IDC_STATIC, ControlKind::Static, "Styret variabel type:", 15, 218, 80, 8});
    c.push_back({ctl::EditSecondaryType, ControlKind::Static, "", 98, 218, 318, 8});
  }
  return DialogTemplate(blocks ? dlg::EditFB : dlg::EditFL,
                        blocks ? "Rediger Funktionsblok Biblioteker" : "Rediger Funktionslink Biblioteker",
                        blocks ? 589 : 609, blocks ? 237 : 263, std::move(c), 0, kFont, 8);
}

// The call names a tag and a value but no record, so the library itself decides where the value
// lands; Store() therefore calls this only after StoreElement(). The temporary strings live until
// the call returns.
void SetText(IFileManager& library, const char* tag, std::string_view text) {
  library.SetInfoString(Bstr::FromAnsi(tag).Get(), Bstr::FromAnsi(text).Get());
}

void SetNumber(IFileManager& library, const char* tag, LONG value) {
  library.SetInfoLong(Bstr::FromAnsi(tag).Get(), value);
}

// A template because the block and link managers are separate interfaces with methods of the same
// names. A missing manager, a failed or empty lookup and a library without IFileManager all give
// null, which FillLibraries() takes as the end of the list.
template <class Manager>
ComPtr<IFileManager> LibraryOf(Manager* manager, LONG index) {
  ComPtr<IFileManager> files;
  ComPtr<IUnknown> library;
  if (manager && SUCCEEDED(manager->GetLibrary(index, library.ReleaseAndGetAddressOf())) && library)
    library->QueryInterface(IFileManager::iid, files.PutVoid());
  return files;
}

// On failure `name` keeps its old content, so callers must go by the result and not by the text.
template <class Manager>
bool CategoryOf(Manager* manager, LONG index, std::string& name) {
  Bstr category;
  if (!manager || FAILED(manager->GetCategory(index, category.Out()))) return false;
  name = category.Ansi();
  return true;
}

}  // namespace

// The templates are built once, on the first call, and stay until the program ends, so the
// reference handed to the dialogs' base class remains valid for every dialog.
const kvo::ui::Resources& LibraryDialogResources() {
  static const kvo::ui::Resources resources = [] {
    kvo::ui::Resources r;
    r.AddDialog(NewLibrary());
    r.AddDialog(Store(true));
    r.AddDialog(Store(false));
    r.AddDialog(Edit(true));
    r.AddDialog(Edit(false));
    return r;
  }();
  return resources;
}

// ---------------------------------------------------------------------------
// New library

CNewLibDlg::CNewLibDlg(kvo::ui::Window* parent) : Dialog(LibraryDialogResources(), dlg::NewLibrary, parent) {
  // Each change of the edit copies its text to `name` and sets the OK button anew, so the button
  // follows the typing. The handler does not run before the first change.
  SetCommands({{ctl::NewLibraryName, kvo::ui::EN_CHANGE, [this] {
                  name = GetItemText(ctl::NewLibraryName);
                  EnableItem(IDOK, !name.empty() && name.find("\\/.") == std::string::npos);
                }}});
}

void CNewLibDlg::OnOK() {
  // Read once more because the change handler may not have run: a dialog confirmed without typing
  // gives whatever the edit holds, and CreateLibraryFile() refuses an empty name.
  name = GetItemText(ctl::NewLibraryName);
  Dialog::OnOK();
}

bool IsLibraryFileName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (const char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

// Refuses bad names first, then looks through the folder for the same name in another letter case,
// and only then creates the file. An empty path stands for every refusal and failure alike, so the
// caller cannot tell a taken name from an unwritable folder.
std::filesystem::path CreateLibraryFile(const std::filesystem::path& folder, std::string_view name,
                                        std::string_view extension) {
  if (!IsLibraryFileName(name)) return {};
  const std::string file = std::string(name) + std::string(extension);
  std::error_code error;
  // The editor's names do not count letter case: "Pumper" and "pumper" are one library.
  for (const auto& existing : std::filesystem::directory_iterator(folder, error))
    if (kvo::sys::EqualsNoCase(existing.path().filename().string(), file)) return {};
  // A folder that cannot be opened gives an empty loop, which would look like "no such name yet";
  // the error code tells the two apart.
  if (error) return {};
  const std::filesystem::path path = folder / file;
  // O_EXCL makes the creation itself fail when a file of exactly this name has appeared since the
  // scan, so its content is not touched. The descriptor is closed at once, because only the empty
  // file is wanted.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return {};
  ::close(fd);
  return path;
}

// ---------------------------------------------------------------------------
// What the library dialogs share

void CLibraryManagerRef::Fetch(LibraryKind kind, IDispatch* document) {
  // Clearing both first means at most one manager is set afterwards. Library() and Category() rely
  // on this, since they look at blocks_ first and would otherwise answer for the wrong kind.
  Reset();
  if (kind == LibraryKind::FunctionBlocks)
    blocks_ = BlockManagerOf(document);
  else
    links_ = LinkManagerOf(document);
}

void CLibraryManagerRef::Reset() {
  blocks_.Reset();
  links_.Reset();
}

ComPtr<IFileManager> CLibraryManagerRef::Library(LONG index) const {
  // With neither manager set the call goes to LibraryOf() with a null link manager and gives null,
  // so asking before Fetch() or after Reset() simply finds no libraries.
  return blocks_ ? LibraryOf(blocks_.Get(), index) : LibraryOf(links_.Get(), index);
}

bool CLibraryManagerRef::Category(LONG index, std::string& name) const {
  return blocks_ ? CategoryOf(blocks_.Get(), index, name) : CategoryOf(links_.Get(), index, name);
}

CLibraryDlg::CLibraryDlg(LibraryKind kind, int templateId)
    : Dialog(LibraryDialogResources(), templateId), kind_(kind) {}

// Must be called before the dialog is opened, because OnInitDialog() already uses the element for
// the caption and description and the document to fetch the manager.
void CLibraryDlg::LoadValue(IBasic* element, IDispatch* document) {
  element_ = element;
  document_ = document;
}

void CLibraryDlg::CutMaintenanceFields() {
  // Only the exact value keeps the wide form. The cut moves just the frame: the controls beyond it
  // still exist, and OnOK() reads them in the narrow form too.
  if (AppProfile().GetProfileString("USER", "EDITLIBS") == "JQ") return;
  const kvo::ui::Control* hidden = item(ctl::Hidden);
  if (!hidden) return;
  // The client area ends where the group begins; the frame keeps its edges.
  const kvo::ui::Rect group = hidden->GetWindowRect();
  const int clientWidth = ScreenToClient({group.left, group.top}).x;
  kvo::ui::Rect frame = GetWindowRect();
  // The frame loses only what the client area has to lose, so the borders keep their width. With a
  // client area 900 wide and a group starting at 650, the right edge moves left by 250.
  frame.right -= GetClientRect().Width() - clientWidth;
  MoveWindow(frame);
}

void CLibraryDlg::SetCaption() {
  std::string caption = GetWindowText();
  // Only the first "%P" is replaced; a caption without one is set back as it was. "Tilføj %P" for
  // an element with the text "Pumpe" becomes "Tilføj Pumpe".
  if (const auto at = caption.find("%P"); at != std::string::npos) caption.replace(at, 2, ElementText(element_.Get()));
  SetWindowText(caption);
}

void CLibraryDlg::FillLibraries() {
  auto* list = item<kvo::ui::ListBox>(ctl::Libraries);
  if (!list) return;
  list->ResetContent();
  // The manager is asked for indexes from 0 upwards until one gives no library, so the first null
  // ends the list.
  for (LONG index = 0;; ++index) {
    const auto library = manager_.Library(index);
    if (!library) break;
    Bstr name;
    library->GetShortFileName(name.Out());
    // The list is sorted, so a row's place says nothing about the manager's index. The index
    // travels as item data, and SelectedLibrary() reads it from there.
    list->SetItemData(list->AddString(name.Ansi()), index);
  }
}

// The first match in list order wins: "pum" selects "Pumper". An empty prefix matches the first
// item, so an empty remembered name selects the first row and gives true; false then means an
// empty or missing list. Only ASCII letters are folded, so "Å" and "å" stay different.
bool CLibraryDlg::SelectByPrefix(int listId, std::string_view prefix) {
  auto* list = item<kvo::ui::ListControl>(listId);
  if (!list) return false;
  const std::string wanted = kvo::sys::AsciiLower(prefix);
  for (int i = 0; i < list->GetCount(); ++i) {
    if (!kvo::sys::AsciiLower(list->GetItemText(i)).starts_with(wanted)) continue;
    list->SetCurSel(i);
    // The combo's edit text is set as well, since OnOK() and Store() take the category from the
    // text and not from the selected row.
    if (auto* combo = dynamic_cast<kvo::ui::ComboBox*>(list)) combo->SetWindowText(combo->GetItemText(i));
    return true;
  }
  return false;
}

void CLibraryDlg::FillCategories(bool ignoreCase) {
  auto* combo = item<kvo::ui::ComboBox>(ctl::Categories);
  if (!combo) return;
  combo->ResetContent();
  std::string name;
  for (LONG index = 0; manager_.Category(index, name); ++index) {
    bool listed = false;
    for (int i = 0; i < combo->GetCount() && !listed; ++i) {
      const std::string item = combo->GetItemText(i);
      // With ignoreCase, "Pumper" and "pumper" become one item in the spelling that came first;
      // without it they are two.
      listed = ignoreCase ? kvo::sys::EqualsNoCase(item, name) : item == name;
    }
    if (!listed) combo->SetItemData(combo->AddString(name), 0);
  }
  // Item data 1 marks the item for all categories and 0 a real one. CategoryFilter() and
  // CCmdStoreDlg::OnCategoryChange() tell them apart by this number, so the displayed text can
  // change freely.
  combo->SetItemData(combo->AddString(LoadResString(str::AllCategories)), 1);
}

std::string CLibraryDlg::CategoryFilter() const {
  const auto* combo = item<kvo::ui::ComboBox>(ctl::Categories);
  const int selected = combo ? combo->GetCurSel() : -1;
  // Without a selected row, as before the combo is filled, the filter lets every category through.
  if (selected < 0 || combo->GetItemData(selected) != 0) return kAllCategories;
  return combo->GetItemText(selected);
}

ComPtr<IFileManager> CLibraryDlg::SelectedLibrary() const {
  const auto* list = item<kvo::ui::ListBox>(ctl::Libraries);
  const int selected = list ? list->GetCurSel() : -1;
  if (selected < 0) return {};
  const auto index = list->GetItemData(selected);
  // The library is fetched from the manager again on each call; a negative index is not passed on.
  return index < 0 ? ComPtr<IFileManager>() : manager_.Library(static_cast<LONG>(index));
}

std::string CLibraryDlg::SelectedLibraryText() const {
  const auto* list = item<kvo::ui::ListBox>(ctl::Libraries);
  const int selected = list ? list->GetCurSel() : -1;
  return selected < 0 ? std::string() : list->GetItemText(selected);
}

// Find() takes the position to start from and writes back the one it found, so ++at steps past
// each hit. With records at 3 and 7 it is called with 0, 4 and 8, and the last call fails or gives
// a negative position. The record texts are read without a position, so they belong to the record
// Find() has just reached. Records without a category are left out even when the filter takes all.
void CLibraryDlg::ForEachListed(IFileManager& library, const std::string& filter,
                                const std::function<void(LONG)>& listed) const {
  const Bstr type = Bstr::FromAnsi(RecordType());
  for (LONG at = 0; SUCCEEDED(library.Find(type.Get(), &at)) && at >= 0; ++at) {
    bool hasCategory = false;
    const std::string category = RecordText(&library, libtag::Category, &hasCategory);
    if (hasCategory && (filter == kAllCategories || filter == category)) listed(at);
  }
}

void CLibraryDlg::OnDestroy() {
  // The hot key helper lets go of the library and the control while the window's controls still
  // exist; the base class gets its turn last.
  hotKey_.SetLibrary(nullptr);
  hotKey_.Attach(nullptr);
  manager_.Reset();
  Dialog::OnDestroy();
}

// ---------------------------------------------------------------------------
// Store in a library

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
  // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2. The
  // weekday has to be filled in too, because strftime() prints the fields as they stand and does
  // not work it out from the date.
  tm.tm_year = now.year - 1900;
  tm.tm_mon = now.month - 1;
  tm.tm_mday = now.day;
  tm.tm_hour = now.hour;
  tm.tm_min = now.minute;
  tm.tm_sec = now.second;
  tm.tm_wday = now.dayOfWeek;
  tm.tm_isdst = -1;
  char text[128];
  // strftime() returns 0 when the text does not fit, and the result is then an empty string.
  const std::size_t length = std::strftime(text, sizeof text, "%c", &tm);
  return std::string(text, length);
}

CKeptFlags::CKeptFlags(IBasic* start) : start_(start) {
  // The icon is kept for the start element alone, the flags for each element that
  // SubtreeElements() gives.
  if (start_) start_->get_Icon(&icon_);
  for (ComPtr<IBasic>& element : SubtreeElements(start)) {
    LONG flags = 0;
    element->get_flags(&flags);
    // The flags are read before this line because the move leaves `element` empty.
    flags_.emplace_back(std::move(element), flags);
  }
}

CKeptFlags::~CKeptFlags() {
  for (const auto& [element, flags] : flags_) element->put_flags(flags);
  if (start_) start_->put_Icon(icon_);
}

CCmdStoreDlg::CCmdStoreDlg(LibraryKind kind)
    : CLibraryDlg(kind, kind == LibraryKind::FunctionBlocks ? dlg::StoreFB : dlg::StoreFL) {
  SetCommands({{ctl::Libraries, kvo::ui::LBN_SELCHANGE, [this] { FillEntries(); }},
               {ctl::Categories, kvo::ui::CBN_SELCHANGE, [this] { OnCategoryChange(); }}});
}

// The order matters: the manager is fetched before the lists that are filled from it, and a
// library is selected before its entries are shown. The first FillEntries() runs while the combo
// is still empty and so shows all categories; OnCategoryChange() fills the list again for the
// remembered category and sets the OK button.
bool CCmdStoreDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  CutMaintenanceFields();
  SetCaption();
  manager_.Fetch(kind_, document_.Get());
  SetItemText(ctl::Description, SubNoteOf(element_.Get(), 0));
  FillLibraries();
  // Reached with false only when the list has no item with the remembered beginning, for instance
  // after the library was removed; the first row is taken instead.
  if (!SelectByPrefix(ctl::Libraries, AppProfile().GetProfileString(Section(), kLastLib)))
    if (auto* list = item<kvo::ui::ListBox>(ctl::Libraries)) list->SetCurSel(0);
  FillEntries();
  FillCategories(false);
  SelectByPrefix(ctl::Categories, AppProfile().GetProfileString(Section(), kLastCat));
  OnCategoryChange();
  if (Blocks()) {
    hotKey_.Attach(item<kvo::ui::HotKeyCtrl>(ctl::StoreHotKey));
    hotKey_.ShowKey();
  }
  return true;
}

void CCmdStoreDlg::OnCategoryChange() {
  FillEntries();
  const auto* combo = item<kvo::ui::ComboBox>(ctl::Categories);
  const int selected = combo ? combo->GetCurSel() : -1;
  // The item for all categories is a filter and no place to store under, so OK is off while it is
  // selected. With no row selected OK stays on, which leaves room for a typed category.
  EnableItem(IDOK, selected < 0 || combo->GetItemData(selected) != 1);
}

void CCmdStoreDlg::FillEntries() {
  auto* entries = item<kvo::ui::ListBox>(ctl::Entries);
  if (!entries) return;
  // Emptied before the library is looked up, so that without a selected library no old entries
  // remain in view.
  entries->ResetContent();
  const auto library = SelectedLibrary();
  if (!library) return;
  ForEachListed(*library, CategoryFilter(), [&](LONG at) {
    entries->SetItemData(entries->AddString(RecordText(library.Get(), libtag::Text)), at);
  });
}

// Looks through the whole library, whatever the category, for a record with exactly the element's
// text, and asks about the first one only. Yes removes it, No keeps it beside the new entry, and
// Cancel gives false, so that OnOK() returns with the dialog still open. No is the default button.
bool CCmdStoreDlg::CheckDuplicate(IFileManager& library) {
  const std::string text = ElementText(element_.Get());
  const Bstr type = Bstr::FromAnsi(RecordType());
  for (LONG at = 0; SUCCEEDED(library.Find(type.Get(), &at)) && at >= 0; ++at) {
    if (RecordText(&library, libtag::Text) != text) continue;
    const int answer =
        kvo::ui::MessageBox(LoadResString(Blocks() ? str::DuplicateBlock : str::DuplicateLink), GetWindowText(),
                            kvo::ui::MB_YESNOCANCEL | kvo::ui::MB_ICONQUESTION | kvo::ui::MB_DEFBUTTON2, this);
    if (answer == IDCANCEL) return false;
    // The record goes only from memory; the file loses it with the store's save.
    if (answer == kvo::ui::IDYES) library.DeleteElement(at);
    return true;
  }
  return true;
}

void CCmdStoreDlg::OnOK() {
  // A help id that is no 16-bit number is corrected before anything is written.
  bool numeric = false;
  const int helpId = GetItemInt(ctl::StoreHelpId, &numeric);
  // An edit that is empty or holds only spaces counts as no help id and gives 0 instead of a
  // complaint.
  const bool emptyHelpId = GetItemText(ctl::StoreHelpId).find_first_not_of(' ') == std::string::npos;
  // The limits are those of the short that helpId_ is; unchecked, 40000 would turn into -25536 in
  // the cast below. The test applies even when the help id box is not ticked.
  if (!emptyHelpId && (!numeric || helpId < -32768 || helpId > 32767)) {
    kvo::ui::MessageBox(kHelpIdRefused, GetWindowText(), kvo::ui::MB_OK | kvo::ui::MB_ICONEXCLAMATION, this);
    return;
  }
  helpId_ = static_cast<short>(emptyHelpId ? 0 : helpId);
  withHelpId_ = IsChecked(ctl::StoreHelpIdBox) == kvo::ui::BST_CHECKED;
  withHotKey_ = Blocks() && IsChecked(ctl::StoreHotKeyBox) == kvo::ui::BST_CHECKED;
  withIcon_ = IsChecked(ctl::StoreIconBox) == kvo::ui::BST_CHECKED;

  const std::string category = GetItemText(ctl::Categories);
  if (ElementText(element_.Get()).find('|') != std::string::npos || category.find('|') != std::string::npos) {
    kvo::ui::MessageBox(kSeparatorRefused, GetWindowText(), kvo::ui::MB_OK | kvo::ui::MB_ICONEXCLAMATION, this);
    return;
  }
  const auto library = SelectedLibrary();
  // The duplicate question comes last because its Yes already deletes a record from the library in
  // memory; no later check may stop the store after that.
  if (!library || !CheckDuplicate(*library)) return;
  // Remembered only once all checks have passed, so a refused or cancelled attempt leaves the last
  // choice alone.
  AppProfile().WriteProfileString(Section(), kLastLib, SelectedLibraryText());
  AppProfile().WriteProfileString(Section(), kLastCat, category);
  // Runs before EndDialog() because it still reads the category from the combo.
  Store(*library);
  EndDialog(IDOK);
}

// Builds a search text such as "{(T='35')}" for the element's subtree and takes the first hit's
// first child. Without a hit the type is 0.
LONG CCmdStoreDlg::ProxyType(const char* type) const {
  const auto found = SubtreeElements(element_.Get(), std::string("{(T='") + type + "')}");
  return found.empty() ? 0 : TypeOf(FirstChildOf(found.front().Get()).Get());
}

void CCmdStoreDlg::Store(IFileManager& library) {
  IBasic* element = element_.Get();
  // The element leaves with its guarded permissions withdrawn and comes
  // back with exactly the flags and the icon it had.
  const CKeptFlags kept(element);
  CFlagConverter().Apply(element, CFlagConverter::Lock);
  // The icon is set before StoreElement() so that the element is handed over already wearing it.
  element->put_Icon(withIcon_ ? kLibraryIcon : kUserIcon);
  if (FAILED(library.StoreElement(element, Bstr::FromAnsi(RecordType()).Get()))) return;
  // From here on the values describe the entry just stored, so these calls have to stay between
  // StoreElement() and Save().
  if (withHelpId_) SetNumber(library, libtag::HelpId, helpId_);
  if (withHotKey_) {
    // The helper needs to know the library before StoreKey() can write to it; OnDestroy() takes
    // the library away from it again.
    hotKey_.SetLibrary(&library);
    hotKey_.StoreKey();
  }
  SetText(library, libtag::Text, ElementText(element));
  if (!Blocks()) {
    // The types are looked up in the element's own subtree; a link without a matching proxy gets
    // 0.
    SetNumber(library, libtag::PrimaryType, ProxyType("35"));
    SetNumber(library, libtag::SecondaryType, ProxyType("36"));
  }
  SetText(library, libtag::Description, SubNoteOf(element, 0));
  SetText(library, libtag::AppVersion, LoadResString(str::AppVersion));
  SetText(library, libtag::Category, GetItemText(ctl::Categories));
  SetText(library, libtag::User, LoginName());
  SetText(library, libtag::Date, LocalTimeText());
  // Save() comes after the last tag, and Close() after Save(), so that the file receives the whole
  // entry.
  library.Save(nullptr);
  library.Close();
}

}  // namespace kvo::server
