// Publishing a release: both files are written under temporary names beside their final names,
// checked, and only then renamed into place, so an interrupted or refused run leaves the pair
// that was there before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/zip_format.h"
#include "archive/zip_writer.h"
#include "digest/md5.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "release/signer.h"
#include "release/text_fields.h"
#include "tools/common/archive_in_memory.h"
#include "tools/publish-release/release.h"

namespace lumen::tools {

namespace {

std::string SystemReason(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// A file under a unique temporary name in the release folder (so that renaming it is atomic),
// removed again unless it was renamed into place.
class TPendingFile {
 public:
  // The temporary name is hidden and tells what it holds: ".<finalName>.<role>-XXXXXX".
  TPendingFile(const std::string& folder, const std::string& finalName,
               const std::string& role = "new")
      : finalPath_(folder + "/" + finalName) {
    std::string pattern = folder + "/." + finalName + "." + role + "-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw EReleaseRefused(SystemReason("cannot create a file in " + folder, errno));
    ::close(fd);
    path_ = pattern;
  }
  ~TPendingFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TPendingFile(const TPendingFile&) = delete;
  TPendingFile& operator=(const TPendingFile&) = delete;

  const std::string& Path() const noexcept { return path_; }
  const std::string& FinalPath() const noexcept { return finalPath_; }

  // Writes the bytes and pushes them to the disk before anything is renamed over a good file.
  void Write(const void* data, size_t size) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw EReleaseRefused(SystemReason("cannot write " + path_, errno));
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    int error = 0;
    while (done < size && error == 0) {
      const ssize_t put = ::write(fd, p + done, size - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error = put < 0 ? errno : ENOSPC;
      } else {
        done += static_cast<size_t>(put);
      }
    }
    // mkstemp makes the file private; a published file is read by the web server.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (error == 0 && ::fchmod(fd, 0666 & ~mask) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) throw EReleaseRefused(SystemReason("cannot write " + path_, error));
  }

  // Moves the file to its final name; it is then no longer removed.
  int Commit() {
    if (::rename(path_.c_str(), finalPath_.c_str()) != 0) return errno;
    path_.clear();
    return 0;
  }

 private:
  std::string path_;
  std::string finalPath_;
};

// A file that was published before (the archive, the statement), copied aside until the new
// release is complete, so that a failed later rename can put it back. A copy rather than a hard
// link, because the folder may be on a file system without links.
class TPreviousFile {
 public:
  TPreviousFile(const std::string& folder, const std::string& finalName)
      : finalPath_(folder + "/" + finalName) {
    TMemoryStream old;
    try {
      old.LoadFromFile(finalPath_);
    } catch (const EFOpenError& e) {
      if (e.SystemError() == ENOENT) return;  // nothing published before
      throw EReleaseRefused("cannot keep the previous " + finalName + ": " + FailureText(e));
    } catch (const std::exception& e) {
      throw EReleaseRefused("cannot keep the previous " + finalName + ": " + FailureText(e));
    }
    content_.assign(reinterpret_cast<const char*>(old.Memory()), static_cast<size_t>(old.Size()));
    copy_ = std::make_unique<TPendingFile>(folder, finalName, "previous");
    copy_->Write(content_.data(), content_.size());
  }

  bool Existed() const noexcept { return copy_ != nullptr; }
  const std::string& Content() const noexcept { return content_; }

  // Puts the old file back, or removes the new one when there was none.
  bool Restore() {
    if (!copy_) return ::unlink(finalPath_.c_str()) == 0 || errno == ENOENT;
    return copy_->Commit() == 0;
  }

 private:
  std::string finalPath_;
  std::string content_;
  std::unique_ptr<TPendingFile> copy_;  // removed again unless restored
};

std::vector<uint8_t> ReadExecutable(const std::string& path, std::time_t& modified) {
  std::vector<uint8_t> content;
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

// The archive of the one deflated entry, in the plainest form every reader knows: no Zip64, no
// data descriptor, no extra fields; made by MS-DOS, so the attributes are plain DOS attributes.
std::vector<uint8_t> ReleaseArchive(const std::vector<uint8_t>& executable, std::time_t modified) {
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
  writer.AddDeflated(std::move(fields), executable, 9);
  TZipFinish plain;
  plain.zip64 = TZip64Records::kNever;
  writer.Finish(plain);
  return std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size());
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The serial after the one of the statement already published; 1 when there is none. A statement
// that cannot be read stops the publish: starting again at 1 would make every updater that
// installed a later serial refuse the release as a downgrade.
uint64_t NextSerial(const TPreviousFile& previous) {
  if (!previous.Existed()) return 1;
  uint64_t serial = 0;
  try {
    serial = ParseStatement(previous.Content()).fields.serial;
  } catch (const std::exception& e) {
    throw EReleaseRefused("the published " + std::string(kReleaseStatementName) +
                          " cannot be read, so the next serial is unknown: " + e.what() +
                          "; fix or remove it by hand (updaters refuse serials below the one "
                          "they installed)");
  }
  if (serial >= kMaxReleaseNumber) {
    throw EReleaseRefused("the published serial " + std::to_string(serial) + " is the last one");
  }
  return serial + 1;
}

}  // namespace

TPublished PublishRelease(const std::string& executablePath, const std::string& folder,
                          const std::optional<TSigningKey>& signing) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    throw EReleaseRefused(SystemReason("output folder " + folder, errno));
  }
  if (!S_ISDIR(st.st_mode)) throw EReleaseRefused("output folder " + folder + " is not a folder");
  // A key that cannot sign is found before any work is done.
  const std::optional<TReleaseSigner> signer =
      signing ? std::optional<TReleaseSigner>(std::in_place, signing->privateKeyPem) : std::nullopt;

  std::time_t modified = 0;
  const std::vector<uint8_t> executable = ReadExecutable(executablePath, modified);
  TPublished published;
  published.md5 = DigestToLowerHex(DigestBytes(executable.data(), executable.size()));
  std::vector<uint8_t> archive;
  try {
    archive = ReleaseArchive(executable, modified);
  } catch (const std::exception& e) {
    throw EReleaseRefused(executablePath + ": " + e.what());
  }

  TPreviousFile previousStatement(folder, kReleaseStatementName);
  TPendingFile newArchive(folder, kReleaseArchiveName);
  TPendingFile newDigest(folder, kReleaseDigestName);
  std::optional<TPendingFile> newStatement;
  newArchive.Write(archive.data(), archive.size());
  newDigest.Write(published.md5.data(), published.md5.size());
  TReleaseFiles written{newArchive.Path(), newDigest.Path(), {}};
  std::optional<TReleaseKey> key;
  if (signer) {
    TReleaseStatement fields;
    fields.keyId = signing->id;
    fields.serial = NextSerial(previousStatement);
    fields.archiveSize = archive.size();
    fields.archiveSha256 =
        Sha256(std::string_view(reinterpret_cast<const char*>(archive.data()), archive.size()));
    fields.entrySize = executable.size();
    fields.entrySha256 = Sha256(
        std::string_view(reinterpret_cast<const char*>(executable.data()), executable.size()));
    fields.entryMd5 = published.md5;
    const std::string text = StatementText(fields, signer->Sign(StatementBody(fields)));
    newStatement.emplace(folder, kReleaseStatementName);
    newStatement->Write(text.data(), text.size());
    written.statement = newStatement->Path();
    key = TReleaseKey{signing->id, signer->PublicKeyPem()};
    published.serial = fields.serial;
  }

  // What the updater will see, read back from the written files with its own reader.
  const std::string checked = CheckRelease(written, key).md5;
  if (checked != published.md5) {
    throw EReleaseRefused("the written archive holds a different file (MD5 " + checked + ") than " +
                          executablePath + " (MD5 " + published.md5 + ")");
  }

  // The archive goes first and update.md5 last: the updater only downloads after update.md5
  // changed, and by then the archive and its statement are already in place.
  TPreviousFile previousArchive(folder, kReleaseArchiveName);
  if (const int error = newArchive.Commit()) {
    throw EReleaseRefused(SystemReason("cannot rename into " + newArchive.FinalPath(), error));
  }
  auto undo = [&](const std::string& reason) {
    bool back = previousArchive.Restore();
    if (newStatement || published.removedStatement) back = previousStatement.Restore() && back;
    if (!back) {
      throw EReleaseRefused(reason + "; the previous files could not all be put back, so " +
                            newArchive.FinalPath() + " may no longer match " +
                            newDigest.FinalPath() + ": fix this before users check for updates");
    }
    throw EReleaseRefused(reason + "; the previous files are unchanged");
  };
  if (newStatement) {
    if (const int error = newStatement->Commit()) {
      undo(SystemReason("cannot rename into " + newStatement->FinalPath(), error));
    }
  } else if (previousStatement.Existed()) {
    // An older statement no longer describes the new archive; updaters with a release key would
    // refuse the release either way, and without one they never read it.
    if (::unlink((folder + "/" + kReleaseStatementName).c_str()) != 0 && errno != ENOENT) {
      undo(SystemReason("cannot remove the stale " + std::string(kReleaseStatementName), errno));
    }
    published.removedStatement = true;
  }
  if (const int error = newDigest.Commit()) {
    undo(SystemReason("cannot rename into " + newDigest.FinalPath(), error));
  }
  SyncFolder(folder);
  return published;
}

}  // namespace lumen::tools
