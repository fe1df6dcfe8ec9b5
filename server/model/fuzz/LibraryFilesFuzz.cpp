// A library (".kvb", ".kvl") or clipboard file on outside bytes, read as
// the library shelves and the paste command read one: every record of
// each kind with its header texts, an older record converted to the new
// separator, its version checked, its element made fresh for a project
// and pasted into it; then the library rewritten as the translation
// rewrites it, which must open again with as many records.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FreshCopy.h"

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::MakeObject;
using kvo::server::CFileManager;

namespace {

// Records looked at per input: enough for any structure, bounded time.
constexpr LONG kRecordLimit = 16;

constexpr const char16_t* kKinds[] = {u"FB", u"FL", u"COPY"};
constexpr const char16_t* kHeaderTags[] = {u"TEXT",     u"DESCRIBTION", u"CAT",  u"USER",    u"DATE",
                                           u"PRIMARYTYPE", u"SECONDARYTYPE", u"HELPID", u"POINTER", u"TYPE",
                                           u"PROCESS",  u"ID",          u"ALL"};

// Counts the records of a kind.
LONG CountRecords(CFileManager& file, const char16_t* kind) {
  LONG count = 0;
  for (LONG at = 0; count < 1000 && file.Find(Bstr(kind).Get(), &at) == S_OK && at >= 0; ++at) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvo::fuzz::ScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = kvo::fuzz::WriteScratch("input.kvb", data, size);
  auto file = MakeObject<CFileManager>();
  if (file->Open(kvo::fuzz::PathText(path).Get()) != S_OK) return 0;
  ComPtr<IBasic> project = kvo::fuzz::NewProject();
  LONG looked = 0;
  for (const char16_t* kind : kKinds) {
    const LONG records = CountRecords(*file, kind);
    for (LONG at = 0; looked < kRecordLimit && file->Find(Bstr(kind).Get(), &at) == S_OK && at >= 0; ++at) {
      ++looked;
      LONG version = 0;
      if (file->GetInfoLong(Bstr(u"APPVERSION").Get(), &version) != S_OK) file->Conv2newSep(at);
      LONG found = at;
      KVO_FUZZ_CHECK(file->Find(Bstr(kind).Get(), &found) == S_OK && found == at);
      for (const char16_t* tag : kHeaderTags) {
        Bstr text;
        file->GetInfoString(Bstr(tag).Get(), text.Out());
        LONG number = 0;
        file->GetInfoLong(Bstr(tag).Get(), &number);
      }
      LONG ok = 0;
      if (FAILED(file->CheckVersion(&ok))) continue;
      kvo::fuzz::PasteIntoProject(*file, at, project.Get());
    }
    // Rewritten as the translation does: the records taken out from the
    // last, then stored again from memory.
    struct Kept {
      std::string header;
      ComPtr<IBasic> element;
    };
    std::vector<Kept> kept;
    std::vector<LONG> positions;
    for (LONG at = 0; static_cast<LONG>(kept.size()) < kRecordLimit && file->Find(Bstr(kind).Get(), &at) == S_OK &&
                      at >= 0;
         ++at) {
      Kept record;
      Bstr all;
      file->GetInfoString(Bstr(u"ALL").Get(), all.Out());
      record.header = all.Ansi();
      if (file->CreateElement(at, record.element.ReleaseAndGetAddressOf()) != S_OK || !record.element) continue;
      positions.push_back(at);
      kept.push_back(std::move(record));
    }
    if (kept.empty() || records > kRecordLimit) continue;
    bool complete = true;
    for (auto it = positions.rbegin(); it != positions.rend() && complete; ++it)
      complete = SUCCEEDED(file->DeleteElement(*it));
    for (const Kept& record : kept) {
      if (!complete) break;
      complete = SUCCEEDED(file->StoreElement(record.element.Get(), Bstr::FromAnsi(record.header).Get()));
    }
    if (!complete) continue;
    const auto rewritten = kvo::fuzz::ScratchFolder() / "rewritten.kvb";
    KVO_FUZZ_CHECK(file->Save(kvo::fuzz::PathText(rewritten).Get()) == S_OK);
    auto again = MakeObject<CFileManager>();
    KVO_FUZZ_CHECK(again->Open(kvo::fuzz::PathText(rewritten).Get()) == S_OK);
    KVO_FUZZ_CHECK(CountRecords(*again, kind) == CountRecords(*file, kind));
  }
  return 0;
}
