// Opening an archive file mapped into memory as the updater opens its download, listing its
// directory, extracting.
#include "tools/common/archive_in_memory.h"

#include <sys/stat.h>

#include <algorithm>

#include "archive/dir_manager.h"
#include "archive/za_exception.h"
#include "archive/zip_format.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"

namespace lumen::tools {

TArchiveInMemory::TArchiveInMemory(const std::string& path) {
  struct stat st {};
  const bool found = ::stat(path.c_str(), &st) == 0;
  if (found && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    auto memory = std::make_unique<TMemoryStream>();
    memory->LoadFromFile(path);
    stream_ = std::move(memory);
  } else {
    try {
      stream_ = std::make_unique<TMappedFileStream>(path);
    } catch (const EFOpenError&) {
      // A file that cannot be mapped, above all one larger than the address space has room for
      // (a 32-bit process holds 2 to 3 GiB of mappings), is read through the file instead:
      // slower, the same bytes. A folder fails as it did; whatever stat could not tell about
      // (a size beyond its 32-bit field) the file stream judges itself.
      if (found && !S_ISREG(st.st_mode)) throw;
      stream_ = std::make_unique<TFileStream>(path, TFileMode::fmOpenReadShared);
    }
  }
  // The updater hands over the download stream where the download left it, at its end; the
  // archiver positions it itself, so the tool does the same rather than rewinding.
  stream_->Seek(0, TSeekOrigin::soEnd);
  archiver_.OpenFromStream(*stream_, false);
}

TArchiveInMemory::~TArchiveInMemory() {
  archiver_.CloseCurrent();
}

std::vector<TEntryInfo> TArchiveInMemory::Entries() const {
  std::vector<TEntryInfo> entries;
  const TZADirArray& directory = archiver_.DirManager()->Directory();
  entries.reserve(static_cast<size_t>(directory.Count()));
  for (int32_t i = 0; i < directory.Count(); ++i) {
    const TDirItem& item = directory.GetItem(i);
    TEntryInfo info;
    info.name = item.Name;
    info.method = item.Method;
    info.size = item.UncompressedSizeValue();
    info.compressedSize = item.CompressedSizeValue();
    info.crc32 = item.Crc32;
    info.encrypted = item.IsEncrypted();
    info.localHeaderOffset = item.LocalHeaderOffsetValue();
    info.disk = item.DiskNumberStartValue();
    entries.push_back(std::move(info));
  }
  return entries;
}

std::vector<TOverlap> TArchiveInMemory::Overlaps(const std::vector<TEntryInfo>& entries) {
  const TZADirManager& manager = *archiver_.DirManager();
  // The volume this stream is, as the end record numbers it; a Zip64 archive may leave the number
  // to its locator.
  int64_t thisVolume = manager.EndRecord().DiskNumber;
  if (thisVolume == kZip64Marker16) {
    thisVolume = manager.IsZip64() ? int64_t{manager.Zip64Locator().TotalDisks} - 1 : 0;
  }
  std::vector<TEntryPlace> places;
  places.reserve(entries.size());
  for (const TEntryInfo& entry : entries) {
    places.push_back({entry.localHeaderOffset, entry.compressedSize, entry.disk == thisVolume});
  }
  const int64_t directoryOffset = manager.DirectoryOffset();
  const int64_t position = stream_->Seek(0, TSeekOrigin::soCurrent);
  std::vector<TOverlap> overlaps =
      FindOverlaps(*stream_, static_cast<uint64_t>(std::max<int64_t>(directoryOffset, 0)), places);
  stream_->Seek(position, TSeekOrigin::soBeginning);
  return overlaps;
}

void TArchiveInMemory::Extract(const std::u16string& name, TStream& output) {
  archiver_.ExtractEntryTo(name, output);
}

int32_t TArchiveInMemory::IndexOf(const std::u16string& name) {
  const int32_t index = archiver_.IndexOfEntry(name);
  if (index < 0) throw EZAException(TZANativeError::kEntryNotFound, {name});
  return index;
}

TEntryOutcome TArchiveInMemory::ExtractAt(int32_t index, TEntrySink& sink, TEntryHooks& hooks) {
  TEntryReader reader(*stream_, *archiver_.DirManager());
  const TEntryOutcome outcome = reader.Extract(index, sink, hooks);
  RaiseEntryFailure(outcome);
  return outcome;
}

std::string FailureText(const std::exception& failure) {
  if (const auto* za = dynamic_cast<const EZAException*>(&failure)) {
    return AnsiToUtf8(za->Message());
  }
  return failure.what();
}

}  // namespace lumen::tools
