// The text record reader on outside bytes, as a project (OpenEx), and as a
// library or clipboard file (Open, then every record by its header line).
// Every record that builds a subtree must store, build again and store the
// same lines; header values must read back as they were set.

#include <cstddef>
#include <cstdint>
#include <string>

#include "ProjectRoundTrip.h"

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::MakeObject;
using kvo::server::CFileManager;

namespace {

// Records looked at per input: enough for any structure, bounded time.
constexpr std::size_t kRecordLimit = 32;

void CheckRecordRoundTrip(IBasic* root) {
  auto first = MakeObject<CFileManager>();
  KVO_FUZZ_CHECK(first->StoreElement(root, Bstr(u"COPY TYPE=|1|").Get()) == S_OK);
  ComPtr<IBasic> again;
  KVO_FUZZ_CHECK(first->CreateElement(0, again.ReleaseAndGetAddressOf()) == S_OK && again);
  auto second = MakeObject<CFileManager>();
  KVO_FUZZ_CHECK(second->StoreElement(again.Get(), Bstr(u"COPY TYPE=|1|").Get()) == S_OK);
  KVO_FUZZ_CHECK(first->Lines() == second->Lines());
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
