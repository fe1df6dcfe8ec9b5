#pragma once
// What the two library managers share: the library files of one kind in
// the user-library folder, each kept open in a file manager, the entries
// read from them, the categories met, and the rewrite of the files for
// translation.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/server/commands/LibraryManagers.h"

namespace kvo::server {

enum class LibraryKind { FunctionBlocks, FunctionLinks };

// The library edit dialog of a kind, run modally without a parent window;
// 1 when it changed the libraries.
int RunLibraryEditDialog(LibraryKind kind, IBasic* primary, IDispatch* document);

// One entry: one record of a library.
struct LibraryEntry {
  std::string menuText;
  std::string category;
  std::string description;
  LONG library = 0;  // index in the libraries
  LONG record = 0;   // the record's line position in its library
  LONG primaryType = 0;
  LONG secondaryType = 0;
};

class CLibraryShelf {
 public:
  // The file name ending (".kvb") and the record type ("FB") of the kind.
  CLibraryShelf(std::string_view extension, std::string_view recordType, std::string_view traceName);

  // Releases the libraries held and opens every file of the kind in the
  // folder (UTF-8), in name order; a file that cannot be read is left out.
  void Open(const std::string& folder);
  // Reads the entries again (the categories are only added to). Each record
  // that passes the version check (after converting an old separator) is
  // one row; `fill` completes the row from the record, which is current.
  void ReadEntries(const std::function<void(IFileManager2& library, LibraryEntry& entry, LONG row)>& fill);

  const std::vector<LibraryEntry>& Entries() const { return entries_; }
  const LibraryEntry* EntryAt(LONG row) const;
  IFileManager2* Library(LONG index) const;
  const std::string& RecordType() const { return recordType_; }

  HRESULT GetCategory(LONG index, BSTR* category) const;
  HRESULT GetLibrary(LONG index, IUnknown** library) const;

  // The element of a row's record with new ids of the project, its help id
  // taken from the record's "HELPID" when it has one; the result of making
  // the record current again.
  HRESULT CreateEntryElement(const LibraryEntry& entry, IBasic* project, kvo::com::ComPtr<IBasic>& element) const;

  // Rewrites every library for translation. The file is assembled in memory
  // and replaced through a temporary file; records of other kinds, records
  // of versions this library does not read and records that do not build
  // stay as they are.
  HRESULT Translate(IUnknown* visitor);

 private:
  void TranslateLibrary(IFileManager2& library, IVisitor* visitor);

  std::string extension_;
  std::string recordType_;
  std::string traceName_;
  std::vector<kvo::com::ComPtr<IFileManager2>> libraries_;
  std::vector<std::string> categories_;
  std::vector<LibraryEntry> entries_;
};

// A header value of the current record; empty when missing.
std::string RecordText(IFileManager* library, std::string_view tag, bool* present = nullptr);
bool RecordNumber(IFileManager* library, std::string_view tag, LONG& value);

}  // namespace kvo::server
