// The fuzz targets' checks and scratch folder.

#include "kvo/testing/Fuzz.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace kvo::fuzz {

namespace {

// A function-local static is built on first use, so a name can be set or read no matter in which
// order the static objects of a program start.
std::string& InputName() {
  static std::string name;
  return name;
}

// Prefers /dev/shm when it is a writable directory. mkdtemp writes the final name into the pattern
// itself, hence the mutable string.
struct Scratch {
  std::filesystem::path path;
  Scratch() {
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0)
      base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "kvo-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path = pattern;
    // An inherited registry folder is kept; one made here lies inside the scratch folder and goes
    // with it.
    if (!std::getenv("HALMOR_REGISTRY_DIR")) {
      const std::filesystem::path registry = path / "registry";
      std::filesystem::create_directories(registry, ec);
      ::setenv("HALMOR_REGISTRY_DIR", registry.c_str(), 1);
    }
  }
  // Runs at a normal exit; the std::abort in Failed skips it.
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

void Failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)%s%s\n", what, file, line,
               InputName().empty() ? "" : " with input ", InputName().c_str());
  std::fflush(stderr);
  std::abort();
}

void SetInputName(std::string name) { InputName() = std::move(name); }

const std::filesystem::path& ScratchFolder() {
  static Scratch scratch;
  return scratch.path;
}

std::filesystem::path WriteScratch(std::string_view name, const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = ScratchFolder() / std::string(name);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing first flushes the buffer, so a late write error still shows in the stream's state.
  out.close();
  if (!out) Failed("the scratch file can be written", __FILE__, __LINE__);
  return file;
}

}  // namespace kvo::fuzz
