// The release archive in the plainest form every reader knows, made from the build's bytes.
#include "tools/publish-release/release_archive.h"

#include <sys/stat.h>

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

std::string ReadExecutable(const std::string& path, std::time_t& modified) {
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
  if (content.empty()) {
    throw EReleaseRefused(path + " is empty; the updater would install an empty program");
  }
  return content;
}

// No Zip64, no data descriptor, no extra fields; made by MS-DOS, so the attributes are plain DOS
// attributes.
std::string ReleaseArchive(const std::string& executable, std::time_t modified) {
  if (executable.size() >= kZip64Marker32) {
    throw std::length_error("the file is too large for an archive without Zip64 records");
  }
  TZipEntryFields fields;
  fields.name = kReleaseEntryName;
  const TDosDateTime stamp = DosDateTimeOf(modified);
  fields.modTime = stamp.time;
  fields.modDate = stamp.date;
  fields.externalAttributes = kAttrArchive;
  fields.zip64 = TZip64Records::kNever;
  TMemoryStream out;
  TZipWriter writer(out);
  writer.AddDeflated(std::move(fields),
                     std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(executable.data()),
                                              executable.size()),
                     9);
  TZipFinish plain;
  plain.zip64 = TZip64Records::kNever;
  writer.Finish(plain);
  return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

}  // namespace

TBuiltRelease BuildRelease(const std::string& executablePath) {
  std::time_t modified = 0;
  TBuiltRelease built;
  built.executable = ReadExecutable(executablePath, modified);
  try {
    built.archive = ReleaseArchive(built.executable, modified);
  } catch (const std::exception& e) {
    throw EReleaseRefused(executablePath + ": " + e.what());
  }
  built.md5 = DigestToLowerHex(DigestBytes(built.executable.data(), built.executable.size()));
  built.entrySha256 = Sha256(built.executable);
  built.archiveSha256 = Sha256(built.archive);
  return built;
}

}  // namespace lumen::tools
