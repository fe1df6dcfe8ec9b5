#pragma once
// Support for the fuzz targets: a check that ends the run with the input
// that broke it, and a scratch folder for readers that take a file name.
// The same target code runs under libFuzzer (the fuzz preset) and in the
// replay tests of the ordinary build.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kvo::fuzz {

// Reports the failed check and the input being run, then aborts: libFuzzer
// keeps the input as a reproducer, a replay test fails.
[[noreturn]] void Failed(const char* what, const char* file, int line);

// The name of the input being run, for the report of a failed check.
void SetInputName(std::string name);

// A folder of this process, removed when it ends; in memory where the
// system offers it. The first call also gives the process a registry of
// its own when it has none, so no target touches the user's.
const std::filesystem::path& ScratchFolder();

// Writes the input to a file of the scratch folder and returns its path.
std::filesystem::path WriteScratch(std::string_view name, const std::uint8_t* data, std::size_t size);

}  // namespace kvo::fuzz

#define KVO_FUZZ_CHECK(condition)                                           \
  do {                                                                      \
    if (!(condition)) ::kvo::fuzz::Failed(#condition, __FILE__, __LINE__); \
  } while (false)
