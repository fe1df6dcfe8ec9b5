#pragma once
// The process's heap, for programs that build megabytes of objects as they
// start (the editor: its class tree, command lists, a project, the window's
// pictures).

#include <cstddef>

namespace kvo::sys {

struct MemoryRange {
  void* begin = nullptr;
  std::size_t size = 0;
};

// Lets the heap grow in steps of at least `step` bytes, grows it now, and
// asks the system to back the part it grew by with large pages where it
// offers them (transparent huge pages). Building objects then costs one
// page fault per 2 MB instead of one per 4 KB, which on a virtual machine
// is most of the cost of touching new memory. Call it first in main,
// before threads start. Returns the range given that advice; empty when
// the heap could not grow or the system refused the advice (the allocator
// then works as before).
MemoryRange GrowHeapInLargePages(std::size_t step);

}  // namespace kvo::sys
