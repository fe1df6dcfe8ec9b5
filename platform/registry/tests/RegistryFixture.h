#pragma once
// A registry folder of its own for each test (the binary may also be run as
// one process), and the damage reports collected instead of printed.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvo/registry/Registry.h"
#include "kvo/testing/TempDir.h"

namespace kvo::reg::test {

namespace fs = std::filesystem;

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetDamageReporter([this](const std::string& message) {
      std::lock_guard lock(mutex_);
      reports_.push_back(message);
    });
  }
  void TearDown() override { SetDamageReporter(previous_); }

  std::vector<std::string> Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

  // Makes the next read parse the file again rather than answer from the
  // cache: a changed modification time is a new version of the file.
  static void ForgetCache(Hive hive) {
    const fs::path file = HiveFile(hive);
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
  }

  // The files in the registry folder whose names start with `prefix`.
  std::vector<fs::path> FilesStartingWith(const std::string& prefix) const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) out.push_back(entry.path());
    }
    return out;
  }

  kvo::testing::TempDir dir_{"kvo-registry-test"};
  ScopedEnv env_{"HALMOR_REGISTRY_DIR", dir_.path().c_str()};

 private:
  DamageReporter previous_;
  std::mutex mutex_;
  std::vector<std::string> reports_;
};

}  // namespace kvo::reg::test
