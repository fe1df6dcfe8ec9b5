#pragma once
// A fresh temporary folder for one test, removed with everything in it
// when the object goes away.

#include <filesystem>
#include <string_view>

namespace kvo::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "kvo-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// The temporary registry folder the test main set up for this process.
std::filesystem::path RegistryDir();

// The path of the running test binary (for tests that start themselves as
// a child process).
std::filesystem::path SelfExecutable();

}  // namespace kvo::testing
