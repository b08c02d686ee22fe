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

// Marks every range of ranges that overlaps another of them, in verdicts of the entries they
// belong to, for which the predicate holds.
template <typename Judged>
void MarkOverlaps(std::vector<TRange> ranges, std::vector<TOverlap>& verdicts, Judged judged) {
  std::sort(ranges.begin(), ranges.end(), [](const TRange& a, const TRange& b) {
    return a.start != b.start ? a.start < b.start : a.entry < b.entry;
  });
  size_t furthest = 0;  // among the ranges before the current one, the one that ends last
  for (size_t k = 0; k < ranges.size(); ++k) {
    int32_t other = -1;
    if (k > 0 && ranges[k].start < ranges[furthest].end) {
      other = ranges[furthest].entry;
    } else if (k + 1 < ranges.size() && ranges[k + 1].start < ranges[k].end) {
      other = ranges[k + 1].entry;
    }
    if (other >= 0 && judged(ranges[k].entry)) {
      verdicts[static_cast<size_t>(ranges[k].entry)].other = other;
    }
    if (k == 0 || ranges[k].end > ranges[furthest].end) furthest = k;
  }
}

}  // namespace

std::vector<TOverlap> FindOverlaps(TStream& archive, uint64_t directoryOffset,
                                   const std::vector<TEntryPlace>& entries) {
  const uint64_t archiveSize = static_cast<uint64_t>(std::max<int64_t>(archive.Size(), 0));
  std::vector<TOverlap> verdicts(entries.size());
  const uint64_t readable = std::min(directoryOffset, archiveSize);
  constexpr uint64_t kHeader = static_cast<uint64_t>(kLocalHeaderSize);
  std::vector<TRange> all;
  std::vector<TRange> thisVolume;
  all.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const TEntryPlace& entry = entries[i];
    const uint64_t start = entry.localHeaderOffset;
    if (entry.compressedSize == 0) continue;
    if (start > archiveSize || archiveSize - start < kHeader) continue;
    if (start >= readable) {
      verdicts[i].intoDirectory = true;
      continue;
    }
    uint8_t header[kLocalHeaderSize];
    archive.Seek(static_cast<int64_t>(start), TSeekOrigin::soBeginning);
    archive.ReadBuffer(header, kLocalHeaderSize);
    LocalHeader local;
    DecodeLocalHeader(header, kHeader, local);
    const uint64_t dataStart = start + kHeader + local.NameLength + local.ExtraLength;
    // Never empty: start lies before readable and the data after the header.
    const uint64_t end = std::min(SaturatingAdd(dataStart, entry.compressedSize), readable);
    all.push_back({start, end, static_cast<int32_t>(i)});
    if (entry.onThisVolume) thisVolume.push_back(all.back());
  }
  MarkOverlaps(std::move(all), verdicts,
               [&entries](int32_t i) { return !entries[static_cast<size_t>(i)].onThisVolume; });
  MarkOverlaps(std::move(thisVolume), verdicts, [](int32_t) { return true; });
  return verdicts;
}

}  // namespace lumen::tools
