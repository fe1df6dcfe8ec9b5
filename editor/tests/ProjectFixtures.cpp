/*
 * Builds small and large projects through the server's classes and turns them into files for tests
 * to open. The large project grows out of the small one. A fixture in a newer version starts as a
 * real save by the file manager, whose text is then patched, so the rest of it keeps the model's
 * own format. FullDisk stands apart: it changes a limit of the whole process, so it also reaches
 * writes from other threads while it lives.
 */
#include "ProjectFixtures.h"

#include <csignal>
#include <fstream>
#include <sstream>

#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"

namespace kvo::doctest {

namespace fs = std::filesystem;
using kvo::com::Bstr;
using kvo::com::ComPtr;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
void WriteFile(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

ComPtr<IBasic> MakeProject(const char* customer) {
  ComPtr<IBasic> project;
  kvo::server::CreateServerObject(kvo::server::CLSID_Project, IBasic::iid, project.PutVoid());
  project->PutSubNote(0, Bstr::FromAnsi("P-42").Get());
  project->PutSubNote(12, Bstr::FromAnsi(customer).Get());
  project.As<IProject>()->SetModifiedDate(kvo::com::DateFromParts(2026, 3, 4, 10, 20).value());
  return project;
}

ComPtr<IBasic> MakeLargeProject(const char* customer, int elements) {
  ComPtr<IBasic> project = MakeProject(customer);
  auto ids = project.As<IProject>();
  auto make = [&](REFCLSID clsid, LONG type, const std::string& text) {
    ComPtr<IBasic> e;
    kvo::server::CreateServerObject(clsid, IBasic::iid, e.PutVoid());
    e->put_type(type);
    e->put_Text(Bstr::FromAnsi(text).Get());
    LONG id = 0;
    if (ids && SUCCEEDED(ids->CreateUniqueIdEx(type, 0, &id))) e.As<IIdent>()->SetID(id);
    return e;
  };
  // The root counts as one element, so the loop makes elements - 1 more. With 201, groups fall on
  // n = 1 and 101 and the other 198 are flags: 1 + 2 + 198 = 201.
  constexpr int kPerGroup = 99;
  ComPtr<IBasic> group;
  for (int n = 1; n < elements; ++n) {
    if (!group || (n - 1) % (kPerGroup + 1) == 0) {
      group = make(kvo::server::CLSID_Simple, kvo::elem::TypeGroup, std::string("Rum ") + customer + std::to_string(n));
      project->InsertChild(group.Get(), nullptr);
      continue;
    }
    group->InsertChild(make(kvo::server::CLSID_Bool, kvo::elem::TypeFlag, std::string("Lys ") + customer + std::to_string(n)).Get(),
                       nullptr);
  }
  return project;
}

std::string SaveWithModel(IBasic* root, const fs::path& file) {
  ComPtr<IFileManager3> files;
  kvo::server::CreateServerObject(kvo::server::CLSID_FileManager, IFileManager3::iid, files.PutVoid());
  files->StoreElementXML(root, Bstr(u"PROJECT").Get());
  files->Save(Bstr::FromUtf8(file.string()).Get());
  return ReadFile(file);
}

fs::path MakeFixture(const fs::path& folder, Fixture kind, const char* customer) {
  const fs::path file = folder / ("fixture" + std::to_string(static_cast<int>(kind)) + ".kvo");
  if (kind == Fixture::Missing) return file;
  if (kind == Fixture::NotAProject) {
    WriteFile(file, "Indkøbsliste\r\nmælk\r\n");
    return file;
  }
  std::string text = SaveWithModel(MakeProject(customer).Get(), file);
  const std::string current = "version_major=\"1\" version_minor=\"0\"";
  const auto at = text.find(current);
  // An empty path means the saved text lacks the expected version attributes, so an unpatched file
  // is not handed out as a newer one.
  if (at == std::string::npos) return {};
  if (kind == Fixture::NewerMinor) text.replace(at, current.size(), "version_major=\"1\" version_minor=\"4\"");
  if (kind == Fixture::NewerMajor) text.replace(at, current.size(), "version_major=\"2\" version_minor=\"0\"");
  WriteFile(file, text);
  return file;
}

FullDisk::FullDisk() {
  ::getrlimit(RLIMIT_FSIZE, &old_);
  // Must come before the limit drops, since SIGXFSZ ends the process by default.
  oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_;
  // Only the soft limit changes; the hard one stays, which lets the destructor raise the limit
  // again without privileges.
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
}

FullDisk::~FullDisk() {
  ::setrlimit(RLIMIT_FSIZE, &old_);
  // Comes after the limit is back, so no write meets the small limit with the old handler in
  // place.
  std::signal(SIGXFSZ, oldSignal_);
}

std::string CustomerOf(IBasic* root) {
  Bstr customer;
  if (root) root->GetSubNote(12, customer.Out());
  return customer.Ansi();
}

}  // namespace kvo::doctest
