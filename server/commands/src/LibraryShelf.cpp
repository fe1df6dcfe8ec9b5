// The library files of one kind and their entries.

#include "LibraryShelf.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "kvo/com/Bstr.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/Strings.h"
#include "kvo/server/commands/LibraryManagers.h"
#include "kvo/sys/Hooks.h"
#include "kvo/sys/Text.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;

// Reads from the library's current record, so callers position the library with Find first.
// present tells a missing tag from an empty text; a null library counts as missing.
std::string RecordText(IFileManager* library, std::string_view tag, bool* present) {
  Bstr value;
  const bool found = library && SUCCEEDED(library->GetInfoString(Bstr::FromAnsi(tag).Get(), value.Out()));
  if (present) *present = found;
  return found ? value.Ansi() : std::string();
}

bool RecordNumber(IFileManager* library, std::string_view tag, LONG& value) {
  return library && SUCCEEDED(library->GetInfoLong(Bstr::FromAnsi(tag).Get(), &value));
}

namespace {

void SetRecordText(IFileManager* library, std::string_view tag, std::string_view text) {
  library->SetInfoString(Bstr::FromAnsi(tag).Get(), Bstr::FromAnsi(text).Get());
}

// A record this library may read: its version is checked, a record with the
// older separator converted first.
bool ReadableRecord(IFileManager2& library, LONG position) {
  // position must be the record just found: the version is read from the current record, and only
  // the conversion is told a position.
  LONG version = 0;
  if (!RecordNumber(&library, libtag::AppVersion, version)) library.Conv2newSep(position);
  LONG ok = 0;
  return SUCCEEDED(library.CheckVersion(&ok));
}

}  // namespace

CLibraryShelf::CLibraryShelf(std::string_view extension, std::string_view recordType, std::string_view traceName)
    : extension_(extension), recordType_(recordType), traceName_(traceName) {}

// Drops the libraries held so far, then opens each matching file. Entries read earlier keep
// indexes into the old list, so ReadEntries has to follow before a row is used again. A folder
// that cannot be read sets ec and leaves the shelf without libraries.
void CLibraryShelf::Open(const std::string& folder) {
  libraries_.clear();
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(std::filesystem::path(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    // Names match as the file system of the libraries' origin matched them: without case.
    if (it->is_regular_file(ec) && kvo::sys::EqualsNoCase(it->path().extension().string(), extension_))
      files.push_back(it->path());
  }
  // A directory is listed in no fixed order. Sorting keeps the rows, and with them the command
  // ids, the same from one start to the next while the files are unchanged.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    kvo::sys::Trace(traceName_ + "::OpenLibrarys():OPENLIB: " + file.string());
    ComPtr<IFileManager2> library;
    CreateServerObject(CLSID_FileManager, IFileManager2::iid, library.PutVoid());
    if (library && SUCCEEDED(library->Open(Bstr::FromUtf8(file.string()).Get()))) libraries_.push_back(library);
  }
}

void CLibraryShelf::ReadEntries(const std::function<void(IFileManager2&, LibraryEntry&, LONG)>& fill) {
  entries_.clear();
  const Bstr type = Bstr::FromAnsi(recordType_);
  for (std::size_t index = 0; index < libraries_.size(); ++index) {
    IFileManager2& library = *libraries_[index];
    // Find takes at as its start and returns the position found in it, so ++at goes on behind the
    // match. A failure or a negative position ends the library.
    for (LONG at = 0; SUCCEEDED(library.Find(type.Get(), &at)) && at >= 0; ++at) {
      if (!ReadableRecord(library, at)) continue;
      LibraryEntry entry;
      entry.category = RecordText(&library, libtag::Category);
      if (std::find(categories_.begin(), categories_.end(), entry.category) == categories_.end())
        categories_.push_back(entry.category);
      entry.description = RecordText(&library, libtag::Description);
      entry.library = static_cast<LONG>(index);
      entry.record = at;
      // fill gets the row the entry is about to take, which is the size before push_back, and runs
      // while the record is still current so that it can read further tags. Skipped records use up
      // no row.
      fill(library, entry, static_cast<LONG>(entries_.size()));
      entries_.push_back(std::move(entry));
    }
  }
}

const LibraryEntry* CLibraryShelf::EntryAt(LONG row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= entries_.size()) return nullptr;
  return &entries_[static_cast<std::size_t>(row)];
}

IFileManager2* CLibraryShelf::Library(LONG index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= libraries_.size()) return nullptr;
  return libraries_[static_cast<std::size_t>(index)].Get();
}

HRESULT CLibraryShelf::GetCategory(LONG index, BSTR* category) const {
  if (!category) return E_POINTER;
  *category = nullptr;
  if (index < 0 || static_cast<std::size_t>(index) >= categories_.size()) return E_FAIL;
  *category = kvo::com::AllocBstrFromAnsi(categories_[static_cast<std::size_t>(index)]);
  return S_OK;
}

HRESULT CLibraryShelf::GetLibrary(LONG index, IUnknown** library) const {
  if (!library) return E_POINTER;
  *library = nullptr;
  IFileManager2* held = Library(index);
  if (!held) return E_FAIL;
  return held->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(library));
}

// The element is made from the stored position. The Find after it makes that record current,
// without which the help id could come from another one. A failing Find is returned even though
// element is set.
HRESULT CLibraryShelf::CreateEntryElement(const LibraryEntry& entry, IBasic* project, ComPtr<IBasic>& element) const {
  element.Reset();
  IFileManager2* library = Library(entry.library);
  if (!library) return E_FAIL;
  library->CreateElementEx(entry.record, project, element.ReleaseAndGetAddressOf());
  if (!element) return E_FAIL;
  LONG at = entry.record;
  const HRESULT found = library->Find(Bstr::FromAnsi(recordType_).Get(), &at);
  LONG helpId = 0;
  if (SUCCEEDED(found) && RecordNumber(library, libtag::HelpId, helpId))
    element->put_HelpID(static_cast<SHORT>(helpId));
  return found;
}

HRESULT CLibraryShelf::Translate(IUnknown* visitor) {
  ComPtr<IVisitor> asVisitor;
  // A visitor that is null or lacks IVisitor leaves asVisitor null; the records are then still
  // rewritten, only not visited.
  if (visitor) visitor->QueryInterface(IVisitor::iid, asVisitor.PutVoid());
  for (const auto& library : libraries_) TranslateLibrary(*library, asVisitor.Get());
  return S_OK;
}

void CLibraryShelf::TranslateLibrary(IFileManager2& library, IVisitor* visitor) {
  struct Kept {
    LONG position;
    std::string header;
    ComPtr<IBasic> element;
  };
  std::vector<Kept> kept;
  const Bstr type = Bstr::FromAnsi(recordType_);
  for (LONG at = 0; SUCCEEDED(library.Find(type.Get(), &at)) && at >= 0; ++at) {
    // A newer record would come back older and poorer: it stays as it is.
    if (!ReadableRecord(library, at)) continue;
    // The header is taken now because StoreElement needs it after the record is gone. A record
    // whose element cannot be made is not kept, so it is neither deleted nor rewritten.
    Kept record{at, RecordText(&library, "ALL"), {}};
    library.CreateElement(at, record.element.ReleaseAndGetAddressOf());
    if (!record.element) continue;
    if (visitor) {
      LONG route = 1;
      record.element->Accept(visitor, &route);
    }
    kept.push_back(std::move(record));
  }
  if (kept.empty()) return;

  // The records go from memory only, the last first so the positions before
  // them hold; the file is replaced once the new lines are complete.
  bool complete = true;
  // With records kept at 2, 5 and 7 the order is 7, 5, 2; deleting 2 first would move 5 to 4.
  for (auto it = kept.rbegin(); it != kept.rend() && complete; ++it)
    complete = SUCCEEDED(library.DeleteElement(it->position));
  const std::string version = LoadResString(str::AppVersion);
  for (const Kept& record : kept) {
    if (!complete) break;
    // No Find precedes the tag calls below, so they rely on StoreElement leaving the new record
    // current.
    if (FAILED(library.StoreElement(record.element.Get(), Bstr::FromAnsi(record.header).Get()))) {
      complete = false;
      break;
    }
    // Each of the three texts is put between tildes, Pump becoming ~Pump~, before the record is
    // stamped with the running version.
    for (const char* tag : {libtag::Text, libtag::Category, libtag::Description})
      SetRecordText(&library, tag, "~" + RecordText(&library, tag) + "~");
    SetRecordText(&library, libtag::AppVersion, version);
  }
  // Whatever failed, the file on disk was not touched: read it back.
  if (!complete || FAILED(library.Save(nullptr))) library.Refresh();
}

}  // namespace kvo::server
