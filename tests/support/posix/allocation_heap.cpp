// The meter's heap on Linux: glibc's malloc, which reports a block's usable size itself and frees
// aligned blocks with plain free.
#include "tests/support/allocation_heap.h"

#include <malloc.h>

#include <cstdlib>

namespace lumen::test {

void* HeapAllocate(std::size_t size, std::size_t alignment) noexcept {
  return alignment <= alignof(std::max_align_t)
             ? std::malloc(size)
             : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

std::size_t HeapBlockSize(void* block) noexcept {
  return malloc_usable_size(block);
}

void HeapFree(void* block) noexcept {
  std::free(block);
}

}  // namespace lumen::test
