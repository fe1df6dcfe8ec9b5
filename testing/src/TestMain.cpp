// The main of every test binary: each process runs with the offscreen Qt
// platform and a registry of its own, so tests never share state and never
// touch the user's settings.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class RegistryFolder {
 public:
  RegistryFolder() {
    // A child started by a test (a second writer, a helper program) shares
    // its parent's registry on purpose: keep an inherited folder.
    if (const char* inherited = std::getenv("HALMOR_REGISTRY_DIR"); inherited && std::getenv("KVO_TEST_CHILD")) {
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "kvo-registry-XXXXXX").string();
    if (mkdtemp(pattern.data())) {
      path_ = pattern;
      setenv("HALMOR_REGISTRY_DIR", pattern.c_str(), 1);
    }
  }
  ~RegistryFolder() {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }

 private:
  std::filesystem::path path_;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  RegistryFolder registry;
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
