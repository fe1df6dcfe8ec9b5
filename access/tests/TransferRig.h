#pragma once
// What the transfer tests and the transfer benchmark share: the model's
// classes offered by class identifier, a project file of the model, and
// files as gzip compresses them.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kvo/access/UpDownloadManager.h"
#include "kvo/com/Activation.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/sys/Process.h"

namespace kvo::access::test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using kvo::com::ComPtr;

inline constexpr std::uint32_t kProjectId1 = 0x01020304, kProjectId2 = 0x01020305;

inline Bytes ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// A project of the model: flags, an integer and a program, padded with a
// note long enough that its compressed copy takes several blocks.
inline std::string ProjectText(std::size_t noteLength = 0) {
  std::string note;
  for (std::size_t i = 0; note.size() < noteLength; ++i) note += std::to_string(i * 7919 % 100003) + ' ';
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
         "<revero_project version_major=\"1\" version_minor=\"0\" id1=\"_0x1020304\" id2=\"_0x1020305\" "
         "last_unique_id=\"_0x9\">\n"
         "<group id=\"_0x132\" note=\"" + note + "\">\n"
         "<resource_flag id=\"_0x20a\" inivalue=\"1\"/>\n"
         "<resource_flag id=\"_0x30a\"/>\n"
         "<resource_integer id=\"_0x50b\" inivalue=\"42\"/>\n"
         "<program_simple id=\"_0x41e\"><events id=\"_0x564\"/><actions id=\"_0x666\">"
         "<action id=\"_0x7ca\" link1=\"_0x20a\" method=\"_0xa\"/></actions></program_simple>\n"
         "</group>\n"
         "</revero_project>\n";
}

// The model's classes the compiler and the test create by identifier.
class ModelClasses {
 public:
  ModelClasses() {
    for (const CLSID& clsid : {kvo::server::CLSID_VisitAll, kvo::server::CLSID_FileManager}) {
      ComPtr<IClassFactory> factory;
      DWORD cookie = 0;
      if (kvo::server::GetServerClassObject(clsid, factory.ReleaseAndGetAddressOf()) == S_OK &&
          CoRegisterClassObject(clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie) == S_OK) {
        cookies_.push_back(cookie);
      }
    }
  }
  ~ModelClasses() {
    for (DWORD c : cookies_) CoRevokeClassObject(c);
  }

 private:
  std::vector<DWORD> cookies_;
};

// A file as gzip compresses it into the stored copy.
inline Bytes Compressed(const fs::path& gzip, const fs::path& folder, const std::string& text) {
  const fs::path file = folder / "sample.kvo";
  WriteFile(file, text);
  const auto r = kvo::sys::RunProcess(gzip, CompressArguments(file), std::chrono::seconds(60));
  if (!r.started || r.exitCode != 0) return {};
  return ReadFile(folder / "sample.kvo.compressed");
}

}  // namespace kvo::access::test
