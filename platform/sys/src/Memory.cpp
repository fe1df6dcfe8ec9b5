#include "kvo/sys/Memory.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kvo::sys {

namespace {

// The block the heap keeps below its first large page (see below):
// reachable, never freed.
void* g_belowFirstLargePage = nullptr;

}  // namespace

MemoryRange GrowHeapInLargePages(std::size_t step) {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  if (step == 0 || step > static_cast<std::size_t>(INT_MAX)) return {};
  const auto end = [] { return reinterpret_cast<std::uintptr_t>(sbrk(0)); };
  const std::uintptr_t before = end();
  if (before == static_cast<std::uintptr_t>(-1) || mallopt(M_TOP_PAD, static_cast<int>(step)) == 0) return {};
  // Blocks under the mapping threshold come from the heap's free top; once
  // it is used up, the heap grows by the block and `step`. The blocks are
  // chained through their first word, so finding that moment allocates
  // nothing else; freed, they go back to the top. A heap that cannot grow
  // (its limit reached) stops the loop one block past the top's size.
  constexpr std::size_t kBlock = 64 * 1024;
  const std::size_t blocks = mallinfo2().keepcost / kBlock + 2;
  void* chain = nullptr;
  for (std::size_t i = 0; i < blocks && end() == before; ++i) {
    void* block = std::malloc(kBlock);
    if (!block) break;
    *static_cast<void**>(block) = chain;
    chain = block;
  }
  while (chain) {
    void* next = *static_cast<void**>(chain);
    std::free(chain);
    chain = next;
  }
  const std::uintptr_t after = end();
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (before + page - 1) & ~(page - 1);
  if (after <= begin) return {};
  if (madvise(reinterpret_cast<void*>(begin), after - begin, MADV_HUGEPAGE) != 0) return {};
  // Only whole aligned large pages are large; where the heap lies is
  // chosen at random for each process, so up to 2 MB of the grown range
  // lies below the first boundary and would be touched page by page. The
  // heap's free top (its last chunk, whose size the allocator reports as
  // keepcost) is moved up to that boundary by one block that stays
  // allocated and is never touched (address space, not memory). A block
  // the allocator found elsewhere would be memory kept for nothing: it
  // goes back.
  constexpr std::uintptr_t kLargePage = 2u << 20;
  constexpr std::uintptr_t kHeader = 2 * sizeof(std::size_t);
  const std::uintptr_t top = after - mallinfo2().keepcost;
  const std::uintptr_t boundary = (top + kLargePage - 1) & ~(kLargePage - 1);
  if (!g_belowFirstLargePage && top < boundary && boundary - top > kBlock && boundary + kLargePage <= after) {
    void* below = std::malloc(boundary - top - kHeader);
    if (reinterpret_cast<std::uintptr_t>(below) == top + kHeader) {
      g_belowFirstLargePage = below;
    } else {
      std::free(below);
    }
  }
  return {reinterpret_cast<void*>(begin), after - begin};
#else
  (void)step;
  return {};
#endif
}

}  // namespace kvo::sys
