// Counts the bytes a test binary holds through operator new, so that tests can state memory
// bounds as numbers ("opening this archive never holds more than 3x its size") instead of timing
// or watching the process from outside.
//
// Linking this file into a test binary replaces the global operator new and delete of that binary
// (every thread, every allocation made through them; malloc called directly is not seen). Counting
// costs two relaxed atomic additions per allocation and is always on; a meter only reads it.
#pragma once

#include <cstdint>

namespace lumen::test {

class TAllocationMeter {
 public:
  // Starts measuring from what the process holds now.
  TAllocationMeter() noexcept;
  TAllocationMeter(const TAllocationMeter&) = delete;
  TAllocationMeter& operator=(const TAllocationMeter&) = delete;

  // The most bytes held at any moment since the meter started, above what was held at its start.
  // Meters do not nest: starting one restarts the peak of every other.
  int64_t PeakBytes() const noexcept;
  // Bytes held now, above what was held at the start (negative when more was freed).
  int64_t CurrentBytes() const noexcept;
  // Allocations made since the start.
  int64_t Allocations() const noexcept;

 private:
  int64_t baseBytes_;
  int64_t baseAllocations_;
};

}  // namespace lumen::test
