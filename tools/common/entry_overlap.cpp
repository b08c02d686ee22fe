// Overlap of entries, found by sorting their byte ranges once: after sorting by start, a range
// overlaps an earlier one exactly when it starts before the furthest end seen so far, and a later
// one exactly when the next range starts before it ends. That finds every entry involved without
// comparing each pair, which thousands of entries pointing at one stream would make quadratic.
#include "tools/common/entry_overlap.h"

#include <algorithm>

#include "archive/zip_format.h"
#include "archive/zip_records.h"

namespace lumen::tools {

namespace {

struct TRange {
  uint64_t start = 0;
  uint64_t end = 0;
  int32_t entry = -1;
};

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace

std::vector<TOverlap> FindOverlaps(const uint8_t* archive, uint64_t archiveSize,
                                   uint64_t directoryOffset,
                                   const std::vector<TEntryPlace>& entries) {
  std::vector<TOverlap> verdicts(entries.size());
  const uint64_t readable = std::min(directoryOffset, archiveSize);
  constexpr uint64_t kHeader = static_cast<uint64_t>(kLocalHeaderSize);
  std::vector<TRange> ranges;
  ranges.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint64_t start = entries[i].localHeaderOffset;
    if (start > archiveSize || archiveSize - start < kHeader) continue;
    if (start >= readable) {
      verdicts[i].intoDirectory = true;
      continue;
    }
    LocalHeader local;
    DecodeLocalHeader(archive + start, kHeader, local);
    const uint64_t dataStart = start + kHeader + local.NameLength + local.ExtraLength;
    // Never empty: start lies before readable and the data after the header.
    const uint64_t end = std::min(SaturatingAdd(dataStart, entries[i].compressedSize), readable);
    ranges.push_back({start, end, static_cast<int32_t>(i)});
  }
  std::sort(ranges.begin(), ranges.end(), [](const TRange& a, const TRange& b) {
    return a.start != b.start ? a.start < b.start : a.entry < b.entry;
  });

  size_t furthest = 0;  // among the ranges before the current one, the one that ends last
  for (size_t k = 0; k < ranges.size(); ++k) {
    TOverlap& verdict = verdicts[static_cast<size_t>(ranges[k].entry)];
    if (k > 0 && ranges[k].start < ranges[furthest].end) {
      verdict.other = ranges[furthest].entry;
    } else if (k + 1 < ranges.size() && ranges[k + 1].start < ranges[k].end) {
      verdict.other = ranges[k + 1].entry;
    }
    if (k == 0 || ranges[k].end > ranges[furthest].end) furthest = k;
  }
  return verdicts;
}

}  // namespace lumen::tools
