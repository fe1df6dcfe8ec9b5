// kvoimage <project file>
//   Opens the project with Server's file manager (created by class
//   identifier, as the editor does), compiles it with kvolink's image
//   compiler and prints the image: the first block, then every data block,
//   one block a line as hexadecimal bytes.
//   The modem's access code travels in the image; its two bytes are shown
//   as "**" so a printed image does not hand it out.
//   Exit code: 0 printed, 1 the project does not compile (its code is
//   printed), 2 a bad command line or a project that cannot be opened.

#include <cstdio>
#include <set>
#include <string>

#include "kvo/access/ImageBuilder.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/interfaces/ServerClasses.h"

namespace {

using kvo::com::ComPtr;
namespace image = kvo::access::image;

// The data offsets of the access code: bytes 15 and 16 of the modem's
// record of kind 19 (section 0x130D), found through the first block.
std::set<std::size_t> SecretOffsets(const image::Bytes& first) {
  std::set<std::size_t> out;
  std::size_t offset = 0;
  for (std::size_t at = 0; at + 4 <= first.size(); at += 4) {
    const unsigned id = first[at] | first[at + 1] << 8, length = first[at + 2] | first[at + 3] << 8;
    if (id == 0 && length == 0) break;
    if (id == 0x130D && length >= 17) out = {offset + 15, offset + 16};
    offset += length;
  }
  return out;
}

void PrintBlock(const image::Bytes& block, std::size_t offset, const std::set<std::size_t>& hidden) {
  std::string line;
  for (std::size_t i = 0; i < block.size(); ++i) {
    char hex[4];
    if (hidden.contains(offset + i)) {
      line += "**";
    } else {
      std::snprintf(hex, sizeof hex, "%02X", block[i]);
      line += hex;
    }
    if (i + 1 < block.size()) line += ' ';
  }
  std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kvoimage <project file>\n");
    return 2;
  }
  CoInitialize(nullptr);
  int rc = 0;
  {
    ComPtr<IFileManager3> files;
    ComPtr<IBasic> root;
    HRESULT hr = kvo::com::CreateInstance(kvo::server::CLSID_FileManager, &files);
    if (FAILED(hr)) {
      std::fprintf(stderr, "kvoimage: Server's file manager is not available (0x%08X)\n", static_cast<unsigned>(hr));
      rc = 2;
    } else {
      kvo::com::Bstr file = kvo::com::Bstr::FromUtf8(argv[1]);
      hr = files->OpenEx(file.Get(), root.ReleaseAndGetAddressOf());
      if (hr != S_OK || !root) {
        std::fprintf(stderr, "kvoimage: cannot open %s (0x%08X)\n", argv[1], static_cast<unsigned>(hr));
        rc = 2;
      }
    }
    if (rc == 0) {
      image::CImageBuilder builder(root.Get());
      hr = builder.Build(nullptr);
      if (hr != S_OK) {
        std::fprintf(stderr, "kvoimage: the project does not compile (0x%08X)\n", static_cast<unsigned>(hr));
        rc = 1;
      } else {
        LONG count = 0;
        image::Bytes block;
        builder.GetFirstBlock(&count, &block);
        const std::set<std::size_t> hidden = SecretOffsets(block);
        PrintBlock(block, static_cast<std::size_t>(-1) / 2, {});
        std::size_t offset = 0;
        while (builder.GetNextBlock(&block)) {
          PrintBlock(block, offset, hidden);
          offset += block.size();
        }
      }
    }
    if (files) files->Close();
  }
  CoUninitialize();
  return rc;
}
