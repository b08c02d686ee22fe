// An archive file opened the way the updater opens its download: the whole file lies in memory
// (mapped read-only, so only the pages read become resident; a pipe or other unmappable file is
// read into a memory stream) and the archiver reads it in place. A file too large for the
// process's address space to map (on 32 bits) is read through the file instead.
//
// Contract: the object owns the stream and the archiver, and closes the archive before the
// stream goes away. The constructor raises EFOpenError / EReadError when the file cannot be read
// and the archiver's own EZAException when the bytes are not an archive it can open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/entry_reader.h"
#include "archive/zip_archiver.h"
#include "platform/stream.h"
#include "tools/common/entry_overlap.h"

namespace lumen::tools {

// One entry as the loaded central directory describes it.
struct TEntryInfo {
  std::u16string name;
  uint16_t method = 0;  // as stored: 99 for WinZip AES, whatever the method under it
  uint64_t size = 0;
  uint64_t compressedSize = 0;
  uint32_t crc32 = 0;
  bool encrypted = false;
  uint64_t localHeaderOffset = 0;
  uint32_t disk = 0;  // the volume of a split archive that holds the entry, as recorded
};

class TArchiveInMemory {
 public:
  explicit TArchiveInMemory(const std::string& path);
  ~TArchiveInMemory();
  TArchiveInMemory(const TArchiveInMemory&) = delete;
  TArchiveInMemory& operator=(const TArchiveInMemory&) = delete;

  TZipArchiver& Archiver() noexcept { return archiver_; }
  // Entries in central-directory order.
  std::vector<TEntryInfo> Entries() const;
  // For each of entries (as Entries() gave them), whether it shares bytes with another or starts
  // in the central directory; reads local headers only, never entry data.
  std::vector<TOverlap> Overlaps(const std::vector<TEntryInfo>& entries);
  // Extracts the entry found as the updater finds its entry (exact name regardless of case,
  // then the mask search) into output, at output's position, through the archiver itself.
  void Extract(const std::u16string& name, TStream& output);
  // The directory index of the entry Extract would take; raises the archiver's native code 15
  // (with the name) when none matches.
  int32_t IndexOf(const std::u16string& name);
  // The entry at a directory index through the entry reader; unlike a lookup by name it also
  // reaches an entry that a later entry of the same name hides. Raises the archiver's native code
  // for a damaged or Deflate64 entry; otherwise returns kIntact, kSkipped or kCancelled.
  TEntryOutcome ExtractAt(int32_t index, TEntrySink& sink, TEntryHooks& hooks);

 private:
  // Declared before the archiver so that the archiver, which reads it, is destroyed first.
  std::unique_ptr<TStream> stream_;
  TZipArchiver archiver_;
};

// The text of a failure for a terminal: the archiver's messages are ANSI (entry names included),
// the platform's are already plain bytes (file names as the system gave them).
std::string FailureText(const std::exception& failure);

}  // namespace lumen::tools
