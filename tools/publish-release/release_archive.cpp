// The release archive in the plainest form every reader knows, made from the build's bytes.
#include "tools/publish-release/release_archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <span>
#include <stdexcept>

#include "archive/zip_format.h"
#include "archive/zip_writer.h"
#include "digest/md5.h"
#include "platform/stream.h"
#include "release/release_error.h"
#include "tools/common/archive_in_memory.h"
#include "tools/publish-release/release.h"

namespace lumen::tools {

namespace {

// ReadBuild reads the whole file into memory and stores its modification time in `modified` for
// the entry's stamp, falling back to the current time when stat fails. Open and read failures
// become refusals worded by FailureText.
std::string ReadBuild(const std::string& path, std::time_t& modified, std::string_view what) {
  std::string content;
  try {
    TFileStream file(path, TFileMode::fmOpenRead);
    const int64_t size = file.Size();
    content.resize(static_cast<size_t>(size));
    file.ReadBuffer(content.data(), size);
  } catch (const std::exception& e) {
    throw EReleaseRefused(FailureText(e));
  }
  struct stat st {};
  modified = ::stat(path.c_str(), &st) == 0 ? st.st_mtime : std::time(nullptr);
  // The emptiness check comes after the read, so an empty build is refused with a message naming
  // what the updater would install.
  if (content.empty()) {
    throw EReleaseRefused(path + " is empty; the updater would install an empty " +
                          std::string(what));
  }
  return content;
}

// No Zip64, no data descriptor, no extra fields; made by MS-DOS, so the attributes are plain DOS
// attributes.
void AddEntry(TZipWriter& writer, std::string name, const std::string& bytes,
              std::time_t modified) {
  // Sizes at or above the marker value cannot be stored in the 32-bit fields without Zip64
  // records. The length_error is turned into a refusal by BuildRelease.
  if (bytes.size() >= kZip64Marker32) {
    throw std::length_error("the file is too large for an archive without Zip64 records");
  }
  TZipEntryFields fields;
  fields.name = std::move(name);
  const TDosDateTime stamp = DosDateTimeOf(modified);
  fields.modTime = stamp.time;
  fields.modDate = stamp.date;
  // Only the DOS archive attribute is set on the entry.
  fields.externalAttributes = kAttrArchive;
  fields.zip64 = TZip64Records::kNever;
  // Each entry is written deflated at level 9.
  writer.AddDeflated(
      std::move(fields),
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 9);
}

}  // namespace

TBuiltRelease BuildRelease(const std::string& executablePath,
                           const std::vector<TUpdaterFile>& updaters) {
  std::time_t modified = 0;
  TBuiltRelease built;
  built.executable = ReadBuild(executablePath, modified, "program");
  // In the order the metadata lists them, where a platform given twice stands next to itself.
  std::vector<TUpdaterFile> sorted = updaters;
  // Sorting by platform sets the ascending order TBuiltRelease promises. It also puts a repeated
  // platform next to itself, so the loop below finds duplicates by comparing neighbours.
  std::sort(sorted.begin(), sorted.end(),
            [](const TUpdaterFile& a, const TUpdaterFile& b) { return a.platform < b.platform; });
  // The limit is checked on the full list, duplicates included, before any updater file is read.
  if (sorted.size() > kMaxUpdaterBuilds) {
    throw EReleaseRefused("a release carries at most " + std::to_string(kMaxUpdaterBuilds) +
                          " updater builds");
  }
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (!ValidUpdaterPlatform(sorted[i].platform)) {
      throw EReleaseRefused("--updater " + sorted[i].platform +
                            ": a platform is 1 to 32 characters of a-z 0-9 _ -");
    }
    if (i > 0 && sorted[i].platform == sorted[i - 1].platform) {
      throw EReleaseRefused("--updater " + sorted[i].platform + " is given twice");
    }
  }
  try {
    TMemoryStream out;
    TZipWriter writer(out);
    // The program entry goes first, and the updater entries follow in sorted order.
    AddEntry(writer, kReleaseEntryName, built.executable, modified);
    for (const TUpdaterFile& updater : sorted) {
      std::time_t updaterModified = 0;
      TUpdaterBytes read;
      read.bytes = ReadBuild(updater.path, updaterModified, "updater");
      // The metadata record is built from the bytes read: platform, byte count and SHA-256.
      read.build = {updater.platform, read.bytes.size(), Sha256(read.bytes)};
      AddEntry(writer, UpdaterEntryName(updater.platform), read.bytes, updaterModified);
      built.updaters.push_back(std::move(read));
    }
    TZipFinish plain;
    plain.zip64 = TZip64Records::kNever;
    writer.Finish(plain);
    built.archive.assign(reinterpret_cast<const char*>(out.Memory()),
                         static_cast<size_t>(out.Size()));
  } catch (const EReleaseRefused&) {
    throw;
  } catch (const std::exception& e) {
    throw EReleaseRefused(executablePath + ": " + e.what());
  }
  // The digests are computed from the bytes in memory. The MD5 is lower-case hex because
  // update.md5 must match byte for byte.
  built.md5 = DigestToLowerHex(DigestBytes(built.executable.data(), built.executable.size()));
  built.entrySha256 = Sha256(built.executable);
  built.archiveSha256 = Sha256(built.archive);
  return built;
}

}  // namespace lumen::tools
