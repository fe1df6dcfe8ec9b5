#include "kvo/sys/Memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace kvo::sys {
namespace {

// The flags of the mapping that holds `address`, from /proc/self/smaps.
std::string MappingFlags(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
      inside = lo <= at && at < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}

bool SystemOffersLargePages() {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(mode, text);
  return !text.empty() && text.find("[never]") == std::string::npos;
}

TEST(Memory, HeapGrowsByTheStepInLargePagesAndServesFromThere) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocator has no heap top to grow";
#endif
  constexpr std::size_t kStep = 8u << 20;
  const MemoryRange range = GrowHeapInLargePages(kStep);
  // Allocated first: the checks below allocate too.
  auto* block = static_cast<char*>(std::malloc(1u << 20));
  if (!SystemOffersLargePages()) {
    std::free(block);
    GTEST_SKIP() << "this system offers no large pages";
  }
  ASSERT_NE(range.begin, nullptr);
  // The heap's old free top, below the range, counts towards the step.
  EXPECT_GE(range.size, kStep - kStep / 8);
  EXPECT_NE(MappingFlags(range.begin).find(" hg"), std::string::npos) << MappingFlags(range.begin);

  // A block of a megabyte, over the threshold at which the allocator would
  // map it on its own, comes from the heap's top, now mostly the grown
  // range; memory stays usable.
  const auto begin = static_cast<char*>(range.begin);
  ASSERT_NE(block, nullptr);
  EXPECT_GT(block + (1u << 20), begin);
  EXPECT_LE(block + (1u << 20), begin + range.size);
  // The heap's free top starts at a large page's boundary, or was already
  // a step or less below one.
  const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(block) & ((2u << 20) - 1);
  EXPECT_TRUE(offset < 64 || offset > (2u << 20) - (64u << 10) - 64) << std::hex << offset;
  std::memset(block, 0x5a, 1u << 20);
  EXPECT_EQ(block[(1u << 20) - 1], 0x5a);
  std::free(block);
}

TEST(Memory, NoStepNoChange) {
  const MemoryRange range = GrowHeapInLargePages(0);
  EXPECT_EQ(range.begin, nullptr);
  EXPECT_EQ(range.size, 0u);
}

}  // namespace
}  // namespace kvo::sys
