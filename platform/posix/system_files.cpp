// File tests and the installation's file replacement.
//
// The new executable never overwrites the old one in place: a write that fails half-way (a full
// disk) would otherwise leave the user with a truncated program and nothing to go back to. It is
// written beside the old one and renamed over it, which the file system does atomically.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/exceptions.h"
#include "platform/posix/write_all.h"
#include "platform/staged_names.h"
#include "platform/system.h"

namespace lumen {
namespace {

// mkostemp replaces these with letters and digits; stale files are recognised by them.
constexpr std::string_view kTemporarySuffix = "XXXXXX";
static_assert(kTemporarySuffix.size() == kStagedSuffixLength);

struct TSplitPath {
  std::string folder;
  std::string name;
};

TSplitPath Split(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// What is at the path being replaced. A link is looked at, never through: whatever it points to
// belongs to someone else and is neither written nor consulted for permissions. Anything that is
// not a file cannot be a program, and replacing a FIFO or a device could only do harm.
enum class TTargetKind { Missing, Regular, Link };

TTargetKind InspectTarget(const std::string& path, struct stat& st) {
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return TTargetKind::Missing;
    throw EFOpenError(path, errno);
  }
  if (S_ISREG(st.st_mode)) return TTargetKind::Regular;
  if (S_ISLNK(st.st_mode)) return TTargetKind::Link;
  throw EFOpenError(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
}

// Closes a descriptor on every path out of a block.
class TDescriptor {
 public:
  explicit TDescriptor(int fd) noexcept : fd_(fd) {}
  ~TDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const noexcept { return fd_; }

 private:
  int fd_;
};

struct TDirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct TStagedFile::TImpl {
  std::string path;
  std::string folder;
  std::string temporaryPath;
  std::optional<uint32_t> mode;
  int fd = -1;
  std::unique_ptr<TFileStream> stream;
  bool committed = false;
};

TStagedFile::TStagedFile(const std::string& path, std::optional<uint32_t> mode)
    : impl_(std::make_unique<TImpl>()) {
  TImpl& s = *impl_;
  s.path = path;
  s.mode = mode;
  struct stat st {};
  InspectTarget(s.path, st);
  TSplitPath parts = Split(s.path);
  if (parts.name.empty()) throw EFOpenError(s.path, EISDIR);
  s.folder = std::move(parts.folder);

  // mkostemp writes the name it chose into the string itself.
  s.temporaryPath = s.folder + "/" + StagedPrefix<char>(parts.name) + std::string(kTemporarySuffix);
  s.fd = ::mkostemp(s.temporaryPath.data(), O_CLOEXEC);
  if (s.fd < 0) throw EFOpenError(s.path, errno);
  // The stream works on a second descriptor of the same open file: it shares the position and
  // the lock, while this object keeps the first for permissions, flushing and the lock's life.
  int streamFd = -1;
  try {
    if (::flock(s.fd, LOCK_EX | LOCK_NB) != 0) throw EFOpenError(s.path, errno);
    streamFd = ::fcntl(s.fd, F_DUPFD_CLOEXEC, 0);
    if (streamFd < 0) throw EFOpenError(s.path, errno);
    s.stream = std::make_unique<TFileStream>(s.temporaryPath, streamFd);
  } catch (...) {
    if (!s.stream && streamFd >= 0) ::close(streamFd);
    ::unlink(s.temporaryPath.c_str());
    ::close(s.fd);
    throw;
  }
}

TStagedFile::~TStagedFile() {
  TImpl& s = *impl_;
  if (!s.committed) ::unlink(s.temporaryPath.c_str());
  s.stream.reset();
  if (s.fd >= 0) ::close(s.fd);
}

TStream& TStagedFile::Stream() noexcept {
  return *impl_->stream;
}

void TStagedFile::Write(const void* bytes, size_t size) {
  WriteAll(impl_->fd, bytes, size, impl_->path);
}

int64_t TStagedFile::Size() {
  return impl_->stream->Size();
}

void TStagedFile::Commit() {
  Commit({});
}

void TStagedFile::Commit(const std::function<void(TStream&)>& lastCheck) {
  TImpl& s = *impl_;
  // Looked at again: the path may have changed while the contents were being prepared.
  struct stat old {};
  const TTargetKind kind = InspectTarget(s.path, old);
  // Unless the caller chose the mode, a regular file keeps its own permissions, but never set-id
  // bits: those were granted to the old contents, not to these. Anything else gets the usual
  // permissions of an executable.
  const mode_t mode = s.mode                         ? static_cast<mode_t>(*s.mode & 07777)
                      : kind == TTargetKind::Regular ? (old.st_mode & 0777)
                                                     : 0755;
  if (!s.mode && kind == TTargetKind::Regular &&
      (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // Only a privileged updater can give the file back to its owner; otherwise it becomes ours,
    // as any file we create does.
    [[maybe_unused]] const int chowned = ::fchown(s.fd, old.st_uid, old.st_gid);
  }
  if (::fchmod(s.fd, mode) != 0) throw EWriteError(s.path, errno);
  if (::fsync(s.fd) != 0) throw EWriteError(s.path, errno);
  if (lastCheck) {
    s.stream->SetPosition(0);
    lastCheck(*s.stream);
  }
  // rename replaces the name itself, whatever it is, and follows no link.
  if (::rename(s.temporaryPath.c_str(), s.path.c_str()) != 0) throw EFOpenError(s.path, errno);
  s.committed = true;
  // A file this process still holds open for writing cannot be started (ETXTBSY).
  s.stream.reset();
  ::close(s.fd);
  s.fd = -1;

  // Make the rename itself durable. It has already happened, so a failure here cannot be
  // reported as "the old file is intact"; the new file is in place either way.
  const TDescriptor dir(::open(s.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() >= 0) {
    [[maybe_unused]] const int synced = ::fsync(dir.Get());
  }
}

void CommitOverRunningProgram(TStagedFile& staged, const std::string& /*path*/,
                              const std::function<void(TStream&)>& lastCheck) {
  staged.Commit(lastCheck);
}

void RemoveStaleStagedFiles(const std::string& path) {
  const TSplitPath parts = Split(path);
  if (parts.name.empty()) return;
  const std::string prefix = StagedPrefix<char>(parts.name);
  const int dirFd = ::open(parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  const std::unique_ptr<DIR, TDirCloser> dir(::fdopendir(dirFd));
  if (!dir) {
    ::close(dirFd);
    return;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!IsStagedName<char>(entry->d_name, prefix)) continue;
    // Without blocking and without following a link: whatever sits under such a name, only a
    // regular file is a leftover of ours.
    const TDescriptor file(
        ::openat(dirFd, entry->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (file.Get() < 0 || ::fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    // A run that is still preparing its file holds the lock; a killed one held it no longer.
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    // The name must still be the file just judged, not one put there meanwhile.
    struct stat named {};
    if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
      continue;
    }
    ::unlinkat(dirFd, entry->d_name, 0);
  }
}

void ReplaceFileContents(const std::string& path, const void* bytes, size_t size) {
  TStagedFile staged(path);
  staged.Write(bytes, size);
  staged.Commit();
}

}  // namespace lumen
