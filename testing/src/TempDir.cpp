/*
 * Makes a uniquely named temporary folder that is removed with its contents when its object goes,
 * and looks up the registry folder and the running program.
 */
#include "kvo/testing/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

namespace kvo::testing {

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / std::string(prefix)).string() + "-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path RegistryDir() {
  const char* dir = std::getenv("HALMOR_REGISTRY_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

// The path is empty when the link cannot be read.
std::filesystem::path SelfExecutable() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

}  // namespace kvo::testing
