#pragma once
// The dialogs around the library files: the name of a new library, the
// store of a function block or function link as a new library entry, and
// the dialogs that look through the libraries of a kind and delete entries.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "LibraryShelf.h"
#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/server/commands/HotKeyEdit.h"
#include "kvo/server/commands/LibraryManagers.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/Resources.h"

namespace kvo::server {

namespace dlg {
inline constexpr int NewLibrary = 247;  // "Nyt bibliotek"
inline constexpr int StoreFB = 241;     // "Tilføj %P", function blocks
inline constexpr int StoreFL = 251;     // "Tilføj %P", function links
inline constexpr int EditFB = 246;      // "Rediger Funktionsblok Biblioteker"
inline constexpr int EditFL = 250;      // "Rediger Funktionslink Biblioteker"
}  // namespace dlg

namespace ctl {
inline constexpr int NewLibraryName = 290;
// Shared by the store and the edit dialogs.
inline constexpr int Libraries = 222;
inline constexpr int Categories = 223;
inline constexpr int Entries = 224;
inline constexpr int Description = 272;
inline constexpr int Hidden = 287;  // the group of the fields cut off in the narrow form
// The store dialogs.
inline constexpr int StoreLibraries = Libraries;
inline constexpr int StoreCategories = Categories;
inline constexpr int StoreEntries = Entries;
inline constexpr int StoreDescription = Description;
inline constexpr int StoreHidden = Hidden;
inline constexpr int StoreHelpIdBox = 299;
inline constexpr int StoreHelpId = 294;
inline constexpr int StoreHotKeyBox = 300;
inline constexpr int StoreHotKey = 295;
inline constexpr int StoreIconBox = 301;
// The edit dialogs.
inline constexpr int EditNew = 204;
inline constexpr int EditDeleteFB = 210;
inline constexpr int EditDeleteFL = 302;
inline constexpr int EditDate = 273;
inline constexpr int EditAuthor = 274;
inline constexpr int EditPrimaryType = 275;
inline constexpr int EditSecondaryType = 276;
inline constexpr int EditVersion = 291;
inline constexpr int EditHelpId = 292;
inline constexpr int EditHotKey = 284;
inline constexpr int EditUpdateKey = 285;
}  // namespace ctl

const kvo::ui::Resources& LibraryDialogResources();

// The name of a new library file. The confirmation is refused while the
// name is empty or holds the sequence "\/." once the user has typed.
class CNewLibDlg : public kvo::ui::Dialog {
 public:
  explicit CNewLibDlg(kvo::ui::Window* parent = nullptr);
  std::string name;

 protected:
  void OnOK() override;
};

// Whether a name may become a library file of the user-library folder: not
// empty, no path separators or control characters, no leading ".".
bool IsLibraryFileName(std::string_view name);

// Creates the empty library file `name` + `extension` in the folder; never
// replaces a file that exists under that name in any letter case. The new
// file's path, or an empty path when the name is refused or the file could
// not be made.
std::filesystem::path CreateLibraryFile(const std::filesystem::path& folder, std::string_view name,
                                        std::string_view extension);

// The library manager of a kind, as the document publishes it: its
// libraries and categories by index.
class CLibraryManagerRef {
 public:
  void Fetch(LibraryKind kind, IDispatch* document);
  void Reset();
  // Null past the last library.
  kvo::com::ComPtr<IFileManager> Library(LONG index) const;
  // False past the last category.
  bool Category(LONG index, std::string& name) const;

 private:
  kvo::com::ComPtr<ICmdFBManager> blocks_;
  kvo::com::ComPtr<ICmdFLManager> links_;
};

// What the store and the edit dialogs share: the element and document they
// were opened for, the manager of their kind, the library list and the
// category combo, the filter they give and the narrow form.
class CLibraryDlg : public kvo::ui::Dialog {
 public:
  // The element (its text replaces "%P" in the caption) and the document.
  void LoadValue(IBasic* element, IDispatch* document);

 protected:
  CLibraryDlg(LibraryKind kind, int templateId);

  bool Blocks() const { return kind_ == LibraryKind::FunctionBlocks; }
  const char* RecordType() const { return Blocks() ? "FB" : "FL"; }
  const char* Extension() const { return Blocks() ? ".kvb" : ".kvl"; }
  // Unless the maintenance setting is on, cuts the dialog at the left edge
  // of the "Normaly hidden" group.
  void CutMaintenanceFields();
  // "%P" in the caption replaced by the element's text.
  void SetCaption();
  // The library list: each library's short file name with its index.
  void FillLibraries();
  // Selects the first item of the list that begins with `prefix` without
  // regard to case; false (and nothing changed) when none does.
  bool SelectByPrefix(int listId, std::string_view prefix);
  // The category combo: the manager's categories (each text once, compared
  // with or without case), then "[Alle kategorier]".
  void FillCategories(bool ignoreCase);
  // The category the entry list shows: "_All" for none or the item of
  // every category.
  std::string CategoryFilter() const;
  // The manager's library of the selected list item; null for none.
  kvo::com::ComPtr<IFileManager> SelectedLibrary() const;
  std::string SelectedLibraryText() const;
  // Calls `listed`(position) for each record of the kind in the library,
  // in file order, that has a "CAT" matching the filter.
  void ForEachListed(IFileManager& library, const std::string& filter,
                     const std::function<void(LONG position)>& listed) const;

  void OnDestroy() override;

  LibraryKind kind_;
  CLibraryManagerRef manager_;
  kvo::com::ComPtr<IBasic> element_;
  kvo::com::ComPtr<IDispatch> document_;
  CHotKeyEdit hotKey_;
};

// Stores an element as a new entry of a library of its kind, under a
// category picked or typed; asks before an entry of the same text is
// replaced. The help id, hot key and icon fields show only when the
// profile value USER/EDITLIBS is "JQ".
class CCmdStoreDlg : public CLibraryDlg {
 public:
  explicit CCmdStoreDlg(LibraryKind kind);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  const char* Section() const { return Blocks() ? "CCmdStoreFBDlg" : "CCmdStoreFLDlg"; }
  void OnCategoryChange();
  void FillEntries();
  // Whether the store may go on; answers the question about an entry of
  // the same text.
  bool CheckDuplicate(IFileManager& library);
  void Store(IFileManager& library);
  // The link's proxy type below the element: the first child of the first
  // element of `type`.
  LONG ProxyType(const char* type) const;

  short helpId_ = 0;
  bool withHelpId_ = false, withHotKey_ = false, withIcon_ = false;
};

// Looks through the libraries of a kind by category, marks entries for
// deletion (applied on confirmation), makes new empty libraries and, in
// maintenance mode, shows an entry's author, help id and version and
// changes a function block's hot key.
class CCmdLibEditDlg : public CLibraryDlg {
 public:
  explicit CCmdLibEditDlg(LibraryKind kind);

  // An entry: the library index in the top 8 bits, the record position in
  // the low 24.
  static LONG EntryKey(LONG library, LONG position) { return (library << 24) | (position & 0xFFFFFF); }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  const char* Section() const { return Blocks() ? "CCmdFBLibEditDlg" : "CCmdFLLibEditDlg"; }
  const char* StoreSection() const { return Blocks() ? "CCmdStoreFBDlg" : "CCmdStoreFLDlg"; }
  int DeleteId() const;
  void FillEntries();
  // The details of the selected entry, or empty ones.
  void ShowEntry();
  // A chosen entry: its details, and the category combo on its category.
  void OnEntryChosen();
  void SetDetails(IFileManager* library);
  void DeleteEntry();
  void AddLibrary();
  void UpdateKey();
  // The library of an entry with the entry's record made current; null
  // when the record is not found.
  kvo::com::ComPtr<IFileManager> FindEntry(LONG key) const;
  LONG SelectedKey(bool* found) const;

  std::vector<LONG> deleted_;
};

// The Windows user name and the time stamp "%c" of a stored entry.
std::string LoginName();
std::string LocalTimeText();

// The permission flags and the icon of an element and its subtree, put
// back exactly as they were when this goes out of scope.
class CKeptFlags {
 public:
  explicit CKeptFlags(IBasic* start);
  ~CKeptFlags();
  CKeptFlags(const CKeptFlags&) = delete;
  CKeptFlags& operator=(const CKeptFlags&) = delete;

 private:
  kvo::com::ComPtr<IBasic> start_;
  LONG icon_ = 0;
  std::vector<std::pair<kvo::com::ComPtr<IBasic>, LONG>> flags_;
};

}  // namespace kvo::server
