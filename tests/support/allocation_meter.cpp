// The counting operator new and delete behind TAllocationMeter. Sizes are the allocator's usable
// sizes, read back on release, so sized and unsized deletes count the same. The heap underneath
// is the platform's (allocation_heap.h).
#include "tests/support/allocation_meter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "tests/support/allocation_heap.h"

namespace lumen::test {

namespace {

// Bytes in all live counted blocks, measured by their usable size. Every thread and every meter
// shares this total.
std::atomic<int64_t> heldBytes{0};
// The highest value heldBytes has reached since the last meter was constructed. Constructing a
// meter lowers it to the current holding.
std::atomic<int64_t> peakBytes{0};
std::atomic<int64_t> allocationCount{0};

// Books a block the heap just handed out: it adds the block's usable size (which may exceed the
// request), counts one allocation, and raises peakBytes to the new total if higher.
void* Counted(void* p) {
  // A refused allocation passes through uncounted, so the throwing operators can raise bad_alloc.
  if (p == nullptr) return nullptr;
  const auto size = static_cast<int64_t>(HeapBlockSize(p));
  const int64_t now = heldBytes.fetch_add(size, std::memory_order_relaxed) + size;
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  int64_t peak = peakBytes.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop retries only while this total is still above the
  // stored peak. If held goes from 900 to 1000 here while another thread stores 1100 first, the
  // loop stops without lowering the peak.
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

// The size must be read before HeapFree, while the block still exists. Subtracting the same usable
// size that Counted added keeps heldBytes balanced whichever delete form is used.
void Release(void* p) noexcept {
  if (p == nullptr) return;
  heldBytes.fetch_sub(static_cast<int64_t>(HeapBlockSize(p)), std::memory_order_relaxed);
  HeapFree(p);
}

void* Allocate(std::size_t size, std::size_t alignment) {
  // operator new must return a distinct non-null pointer even for zero bytes, and HeapAllocate
  // requires a size of at least 1.
  if (size == 0) size = 1;
  return Counted(HeapAllocate(size, alignment));
}

}  // namespace

// Every reading is taken relative to the holding at construction. With 1000 bytes held then and a
// later high of 1600, PeakBytes reports 600.
TAllocationMeter::TAllocationMeter() noexcept
    : baseBytes_(heldBytes.load(std::memory_order_relaxed)),
      baseAllocations_(allocationCount.load(std::memory_order_relaxed)) {
  peakBytes.store(baseBytes_, std::memory_order_relaxed);
}

int64_t TAllocationMeter::PeakBytes() const noexcept {
  return peakBytes.load(std::memory_order_relaxed) - baseBytes_;
}

int64_t TAllocationMeter::CurrentBytes() const noexcept {
  return heldBytes.load(std::memory_order_relaxed) - baseBytes_;
}

int64_t TAllocationMeter::Allocations() const noexcept {
  return allocationCount.load(std::memory_order_relaxed) - baseAllocations_;
}

}  // namespace lumen::test

using lumen::test::Allocate;
using lumen::test::Release;

void* operator new(std::size_t size) {
  if (void* p = Allocate(size, alignof(std::max_align_t))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  // The array forms count exactly as the single-object forms do, because they delegate to them.
  return operator new(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = Allocate(size, static_cast<std::size_t>(alignment))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept {
  Release(p);
}
void operator delete[](void* p) noexcept {
  Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  Release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  Release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  Release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  Release(p);
}
