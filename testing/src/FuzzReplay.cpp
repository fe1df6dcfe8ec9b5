// The replay test of a fuzz target: every committed seed and every
// reproducer found so far runs through the target once, so the ordinary
// test suite guards against regressions without clang or libFuzzer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kvo/sys/Paths.h"
#include "kvo/testing/Fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// The input folders, ":"-separated; a folder that does not exist holds
// nothing yet.
std::vector<std::filesystem::path> Inputs() {
  std::vector<std::filesystem::path> files;
  std::string folders = KVO_FUZZ_INPUTS;
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t colon = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path folder = folders.substr(start, colon - start);
    std::error_code ec;
    if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    }
    start = colon + 1;
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(FuzzReplay, EverySeedAndReproducerRunsCleanly) {
  if (LLVMFuzzerInitialize) {
    int argc = 0;
    char** argv = nullptr;
    LLVMFuzzerInitialize(&argc, &argv);
  }
  const auto files = Inputs();
  ASSERT_FALSE(files.empty()) << "no seeds in " << KVO_FUZZ_INPUTS;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const auto bytes = kvo::sys::ReadFile(file);
    ASSERT_TRUE(bytes) << file;
    kvo::fuzz::SetInputName(file.string());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  }
  kvo::fuzz::SetInputName("");
}
