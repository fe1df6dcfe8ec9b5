// The XML project reader on outside bytes: the header read and the full
// read must agree and never fail unsafely; what opens must save, open
// again and save the same.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ProjectRoundTrip.h"

using kvo::com::ComPtr;
using kvo::com::MakeObject;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvo::fuzz::ScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = kvo::fuzz::WriteScratch("input.kvo", data, size);
  T_ProjectFileInfo info;
  const HRESULT header = MakeObject<kvo::server::CFileManager>()->GetProjectFileInfo(
      kvo::fuzz::PathText(file).Get(), &info);
  SysFreeString(info.customername);
  SysFreeString(info.projectnumber);
  ComPtr<IBasic> root;
  const HRESULT opened = kvo::fuzz::OpenProject(file, root);
  // A file that opens has a header that says it may.
  if (opened == S_OK) KVO_FUZZ_CHECK(header == S_OK || header == kvo::status::ProjectFileNewerMinor);
  // A text project opens too: its tree is checked as the text reader's is.
  const bool text = size >= 8 && std::memcmp(data, "<PROJECT", 8) == 0;
  if (opened == S_OK) kvo::fuzz::CheckProjectRoundTrip(root.Get(), text);
  return 0;
}
