// Which entries of an archive share bytes with another entry or start inside the central
// directory: the shape of archives that make a few kilobytes decode to gigabytes by pointing many
// entries at one compressed stream.
//
// An entry's bytes are its local header with name and extra field, then its compressed data as
// long as the central directory says, up to the start of the central directory (the reader reads
// no further). A data descriptor after the data is not counted: writers differ in its length, and
// counting too much would flag sound archives. An entry without compressed data takes no part, as
// it decodes nothing whatever it shares (and the reader leaves a folder's offset unadjusted for a
// prefix, so it often points into another entry); neither does an entry whose local header does
// not fit in the archive, which the reader refuses on its own.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/stream.h"

namespace lumen::tools {

struct TEntryPlace {
  uint64_t localHeaderOffset = 0;
  uint64_t compressedSize = 0;
  // False for an entry the directory puts on another volume of a split archive. The reader reads
  // it from this stream all the same, so it is judged like any other, but the bytes it would read
  // here are not its own and count against no entry of this volume.
  bool onThisVolume = true;
};

struct TOverlap {
  bool intoDirectory = false;  // the local header lies in the central directory or after it
  int32_t other = -1;          // index of an entry sharing bytes with this one, or -1
  bool Any() const noexcept { return intoDirectory || other >= 0; }
};

// One verdict per entry, in the order given. Reads the local headers' two lengths from archive
// (moving its position); directoryOffset is where the central directory begins (the archive's
// size when there is none). Takes O(n log n) steps for n entries, whatever their offsets. Raises
// EReadError when the archive cannot be read.
std::vector<TOverlap> FindOverlaps(TStream& archive, uint64_t directoryOffset,
                                   const std::vector<TEntryPlace>& entries);

}  // namespace lumen::tools
