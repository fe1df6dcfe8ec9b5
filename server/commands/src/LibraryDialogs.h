#pragma once
// The dialogs around the library files: the name of a new library, and the
// store of a function block or function link as a new library entry.

#include <filesystem>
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
}  // namespace dlg

namespace ctl {
inline constexpr int NewLibraryName = 290;
inline constexpr int StoreLibraries = 222;
inline constexpr int StoreCategories = 223;
inline constexpr int StoreEntries = 224;
inline constexpr int StoreDescription = 272;
inline constexpr int StoreHidden = 287;  // the group of the fields cut off in the narrow form
inline constexpr int StoreHelpIdBox = 299;
inline constexpr int StoreHelpId = 294;
inline constexpr int StoreHotKeyBox = 300;
inline constexpr int StoreHotKey = 295;
inline constexpr int StoreIconBox = 301;
}  // namespace ctl

const kvo::ui::Resources& LibraryDialogResources();

// The name of a new library file. The confirmation is refused while the
// name is empty or holds the sequence "\/." once the user has typed.
class CNewLibDlg : public kvo::ui::Dialog {
 public:
  explicit CNewLibDlg(kvo::ui::Window* parent = nullptr);
  std::string name;

 protected:
  bool OnCommand(int id, int code) override;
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

// Stores an element as a new entry of a library of its kind, under a
// category picked or typed; asks before an entry of the same text is
// replaced. The help id, hot key and icon fields show only when the
// profile value USER/EDITLIBS is "JQ".
class CCmdStoreDlg : public kvo::ui::Dialog {
 public:
  explicit CCmdStoreDlg(LibraryKind kind);
  void LoadValue(IBasic* element, IDispatch* document);

 protected:
  bool OnInitDialog() override;
  bool OnCommand(int id, int code) override;
  void OnOK() override;
  void OnDestroy() override;

 private:
  bool Blocks() const { return kind_ == LibraryKind::FunctionBlocks; }
  const char* Section() const;
  const char* RecordType() const { return Blocks() ? "FB" : "FL"; }
  kvo::com::ComPtr<IFileManager> SelectedLibrary() const;
  void FillLibraries();
  void FillCategories();
  void OnCategoryChange();
  void FillEntries();
  // Whether the store may go on; answers the question about an entry of
  // the same text.
  bool CheckDuplicate();
  void Store(IFileManager& library);
  // The link's proxy type below the element: the first child of the first
  // element of `type`.
  LONG ProxyType(const char* type) const;

  LibraryKind kind_;
  kvo::com::ComPtr<IBasic> element_;
  kvo::com::ComPtr<IDispatch> document_;
  kvo::com::ComPtr<IUnknown> manager_;
  CHotKeyEdit hotKey_;
  short helpId_ = 0;
  bool withHelpId_ = false, withHotKey_ = false, withIcon_ = false;
};

// The document's manager object of that name, asked for the interface.
template <class I>
kvo::com::ComPtr<I> LibraryManagerOf(IDispatch* document, const char* name);

// The Windows user name and the time stamp "%c" of a stored entry.
std::string LoginName();
std::string LocalTimeText();

// The permission flags of an element and its subtree, to be put back
// exactly as they were.
class CKeptFlags {
 public:
  explicit CKeptFlags(IBasic* start);
  void Restore() const;

 private:
  std::vector<std::pair<kvo::com::ComPtr<IBasic>, LONG>> flags_;
};

}  // namespace kvo::server
