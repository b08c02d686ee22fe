// The heap under the counting operator new of TAllocationMeter: blocks of any alignment that
// tell their own size and are freed without being told their alignment.
#pragma once

#include <cstddef>

namespace lumen::test {

// Null when the heap refuses. size is at least 1.
void* HeapAllocate(std::size_t size, std::size_t alignment) noexcept;
// What a block counts for: at least the size it was asked with.
std::size_t HeapBlockSize(void* block) noexcept;
void HeapFree(void* block) noexcept;

}  // namespace lumen::test
