// Memory hints for large stream buffers on Linux.
#include <sys/mman.h>

#include <cstdint>

#include "platform/stream_support.h"

namespace lumen {

// A download or an extracted release of a few hundred MiB is written once, front to back; in
// 4 KiB pages that is a page fault every 4 KiB, which costs more than copying the bytes. Where
// the kernel hands out transparent huge pages on request, the buffer asks for them.
void AdviseBulkFill(uint8_t* data, int64_t capacity) noexcept {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (capacity < static_cast<int64_t>(2 * kHugePage)) return;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + static_cast<uintptr_t>(capacity)) & ~(kHugePage - 1);
  // Only a hint: without huge pages the buffer works the same, page by page.
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace lumen
