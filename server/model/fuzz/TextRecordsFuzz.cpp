// The text record reader on outside bytes, as a project (OpenEx), and as a
// library or clipboard file (Open, then every record by its header line).
// Every record that builds a subtree must store, build again and store the
// same lines; header values must read back as they were set.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ProjectRoundTrip.h"

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::MakeObject;
using kvo::server::CFileManager;

namespace {

// Records looked at per input: enough for any structure, bounded time.
constexpr std::size_t kRecordLimit = 32;

// Stores the tree as a record and builds it again.
ComPtr<CFileManager> StoreAndBuild(IBasic* root, ComPtr<IBasic>& built) {
  auto fm = MakeObject<CFileManager>();
  KVO_FUZZ_CHECK(fm->StoreElement(root, Bstr(u"COPY TYPE=|1|").Get()) == S_OK);
  KVO_FUZZ_CHECK(fm->CreateElement(0, built.ReleaseAndGetAddressOf()) == S_OK && built);
  return fm;
}

// Stored, built and stored again: the same record. The first store may
// leave out links whose partner is not stored, and an element that
// followed one is then stored without a previous sibling (it reads back
// in the same place, after the others), so the comparison starts one
// round later.
void CheckRecordRoundTrip(IBasic* root) {
  ComPtr<IBasic> once, twice, thrice;
  StoreAndBuild(root, once);
  const auto first = StoreAndBuild(once.Get(), twice);
  const auto second = StoreAndBuild(twice.Get(), thrice);
  const auto& a = first->Lines();
  const auto& b = second->Lines();
  if (a != b) {
    // Where they part, for whoever reads the report.
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    std::fprintf(stderr, "record stored again differs at line %zu: \"%s\" / \"%s\"\n", i + 1,
                 i < a.size() ? a[i].c_str() : "<end>", i < b.size() ? b[i].c_str() : "<end>");
  }
  KVO_FUZZ_CHECK(a == b);
}

void CheckHeaderValues(CFileManager& fm, LONG record) {
  LONG at = record;
  KVO_FUZZ_CHECK(fm.Find(Bstr(u"").Get(), &at) == S_OK && at == record);
  for (const char16_t* tag : {u"TEXT", u"APPVERSION", u"HELPID"}) {
    Bstr value;
    if (fm.GetInfoString(Bstr(tag).Get(), value.Out()) != S_OK) continue;
    // A tag that stands twice is replaced at its first place only.
    Bstr all;
    fm.GetInfoString(Bstr(u"ALL").Get(), all.Out());
    const std::string key = " " + Bstr(tag).Ansi() + "=|";
    const std::string header = all.Ansi();
    if (header.find(key) != header.rfind(key)) continue;
    // Nor where taking the old value out joins what is left into another
    // one of the same tag.
    std::string rest = header;
    const std::size_t at = rest.find(key);
    rest.erase(at, rest.find('|', at + key.size()) + 1 - at);
    if (rest.find(key) != std::string::npos) continue;
    LONG number = 0;
    fm.GetInfoLong(Bstr(tag).Get(), &number);
    // Set again, a value reads back unchanged; a header left without a
    // ">" to put it before takes no value and stays as it was.
    const bool set = fm.SetInfoString(Bstr(tag).Get(), value.Get()) == S_OK;
    Bstr unchanged;
    fm.GetInfoString(Bstr(u"ALL").Get(), unchanged.Out());
    KVO_FUZZ_CHECK(set || unchanged.Ansi() == header);
    Bstr back;
    KVO_FUZZ_CHECK(fm.GetInfoString(Bstr(tag).Get(), back.Out()) == S_OK);
    KVO_FUZZ_CHECK(back.Ansi() == value.Ansi());
  }
  LONG passes = 0;
  fm.CheckVersion(&passes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvo::fuzz::ScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = kvo::fuzz::WriteScratch("input.kvt", data, size);

  ComPtr<IBasic> project;
  if (kvo::fuzz::OpenProject(file, project) == S_OK) kvo::fuzz::CheckProjectRoundTrip(project.Get(), true);
  project.Reset();

  auto fm = MakeObject<CFileManager>();
  if (fm->Open(kvo::fuzz::PathText(file).Get()) != S_OK) return 0;
  std::size_t records = 0;
  for (std::size_t i = 0; i < fm->Lines().size() && records < kRecordLimit; ++i) {
    const std::string& line = fm->Lines()[i];
    if (line.empty() || line[0] != '<' || line.find("</") != std::string::npos) continue;
    ++records;
    CheckHeaderValues(*fm, static_cast<LONG>(i));
    ComPtr<IBasic> root;
    if (fm->CreateElement(static_cast<LONG>(i), root.ReleaseAndGetAddressOf()) == S_OK) {
      KVO_FUZZ_CHECK(root);
      CheckRecordRoundTrip(root.Get());
    }
  }
  fm->Conv2newSep(-1);
  return 0;
}
