#pragma once
// Project files as the model writes them, and as newer versions and other
// programs leave them: the fixtures of the file tests.

#include <filesystem>
#include <string>

#include <sys/resource.h>

#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::doctest {

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& text);

// A project of the model with a customer (sub-note 12), the number "P-42"
// and the date of change 04/03/2026 10:20.
kvo::com::ComPtr<IBasic> MakeProject(const char* customer);
// A project as MakeProject with `elements` elements in all: groups of
// flags named after `customer`, so two customers give different files of
// the same size.
kvo::com::ComPtr<IBasic> MakeLargeProject(const char* customer, int elements);
// Writes a project with the model's file manager; the file's text.
std::string SaveWithModel(IBasic* root, const std::filesystem::path& file);
// The customer of a project root.
std::string CustomerOf(IBasic* root);

// While alive, no file of this process grows past a few bytes, as on a
// full disk: a write fails (EFBIG) instead of ending the process.
class FullDisk {
 public:
  FullDisk();
  ~FullDisk();
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit old_{};
  void (*oldSignal_)(int) = nullptr;
};

enum class Fixture { Current, NewerMinor, NewerMajor, NotAProject, Missing };
// The fixture's file in `folder` (named "fixture<n>.kvo"); empty when it
// could not be made.
std::filesystem::path MakeFixture(const std::filesystem::path& folder, Fixture kind, const char* customer = "Hansen");

}  // namespace kvo::doctest
