// The meter's heap on Windows. The C runtime's aligned blocks need their own free and their size
// can only be asked with the alignment, which an unsized delete does not know; so every block
// carries a small header in front saying where it starts and how large it was asked to be.
#include "tests/support/allocation_heap.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace lumen::test {

namespace {

struct Header {
  void* start;
  std::size_t size;
};

Header* HeaderOf(void* block) noexcept {
  return static_cast<Header*>(block) - 1;
}

}  // namespace

void* HeapAllocate(std::size_t size, std::size_t alignment) noexcept {
  if (alignment < alignof(std::max_align_t)) alignment = alignof(std::max_align_t);
  const std::size_t extra = sizeof(Header) + alignment;
  if (size > std::numeric_limits<std::size_t>::max() - extra) return nullptr;
  void* start = std::malloc(size + extra);
  if (start == nullptr) return nullptr;
  const auto first = reinterpret_cast<std::uintptr_t>(start) + sizeof(Header);
  const std::uintptr_t aligned = (first + alignment - 1) / alignment * alignment;
  void* block = reinterpret_cast<void*>(aligned);
  *HeaderOf(block) = Header{start, size};
  return block;
}

std::size_t HeapBlockSize(void* block) noexcept {
  return HeaderOf(block)->size;
}

void HeapFree(void* block) noexcept {
  std::free(HeaderOf(block)->start);
}

}  // namespace lumen::test
