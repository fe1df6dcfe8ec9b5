// A definition file ("*.def") and a text table of the data folder on
// outside bytes. As a definition file it is read as the commands read
// one: its first record, or the first of a kind, made fresh for the open
// project and put into it, a link record twice as a pair of partners;
// the project must save and open again. As a text table its lines are
// entries without line ends that are written back unchanged, and as the list of the editable tables a
// table it names lies in the user-data folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "CommandDialogs.h"
#include "FreshCopy.h"
#include "kvo/server/dialogs/NoteControls.h"

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::MakeObject;
using kvo::server::CFileManager;

namespace {

void ReadAsDefinition(const std::filesystem::path& path) {
  auto file = MakeObject<CFileManager>();
  if (file->Open(kvo::fuzz::PathText(path).Get()) != S_OK) return;
  ComPtr<IBasic> project = kvo::fuzz::NewProject();
  kvo::fuzz::PasteIntoProject(*file, 0, project.Get());
  for (const char16_t* kind : {u"FL", u"LINK"}) {
    LONG at = 0;
    if (file->Find(Bstr(kind).Get(), &at) != S_OK || at < 0) continue;
    kvo::fuzz::PasteIntoProject(*file, at, project.Get());
  }
  // A follow or double link: two copies, each the other's partner.
  LONG at = 0;
  if (file->Find(Bstr(u"LINK").Get(), &at) != S_OK || at < 0) return;
  ComPtr<IBasic> a, b;
  file->CreateElementEx(at, project.Get(), a.ReleaseAndGetAddressOf());
  file->CreateElementEx(at, project.Get(), b.ReleaseAndGetAddressOf());
  if (!a || !b) return;
  a->put_Link2(b.Get());
  b->put_Link2(a.Get());
  ComPtr<IBasic> first;
  project->get_Child(first.ReleaseAndGetAddressOf());
  if (FAILED(project->InsertChild(a.Get(), nullptr))) return;
  if (FAILED((first ? first.Get() : project.Get())->InsertChild(b.Get(), nullptr))) return;
  kvo::fuzz::SaveProject(project.Get(), kvo::fuzz::ScratchFolder() / "linked.kvo");
  ComPtr<IBasic> again;
  KVO_FUZZ_CHECK(kvo::fuzz::OpenProject(kvo::fuzz::ScratchFolder() / "linked.kvo", again) == S_OK);
}

void ReadAsTables(const std::string& content) {
  const std::string dataFolder = (kvo::fuzz::ScratchFolder() / "Data").string();
  const std::filesystem::path userData = kvo::fuzz::ScratchFolder() / "Userdata";
  const std::vector<std::string> entries = kvo::server::EntryLines(content);
  // Written back as the table dialog writes a table, the entries read the same.
  std::string written;
  for (const std::string& entry : entries) written += entry + "\r\n";
  KVO_FUZZ_CHECK(kvo::server::EntryLines(written) == entries);
  for (const std::string& line : entries) {
    KVO_FUZZ_CHECK(line.find('\n') == std::string::npos);
    const auto [title, name] = kvo::server::TableOfLine(line);
    if (!kvo::server::IsPlainFileName(name)) continue;
    const std::filesystem::path table = kvo::server::UserTablePath(dataFolder, name);
    KVO_FUZZ_CHECK(table.parent_path() == userData && table.filename() == name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvo::fuzz::ScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReadAsDefinition(kvo::fuzz::WriteScratch("input.def", data, size));
  ReadAsTables(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
