// Temporary files renamed into place, the copies that let a failed publish put the old files back,
// and the folder lock that makes removing what killed runs left safe.
#include "tools/publish-release/folder_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/exceptions.h"
#include "platform/stream.h"
#include "release/release_error.h"
#include "tools/common/archive_in_memory.h"

namespace lumen::tools {

namespace {

// The role suffixes IsPendingName accepts after the final name: "new" is TPendingFile's default
// and "previous" is the one TPreviousFile uses. A pending file made with any other role is never
// matched, so RemoveLeftovers leaves it in place.
constexpr std::string_view kRoles[] = {"new", "previous"};
// The random tail mkstemp puts in place of the six X's. A matching tail is role + '-' + these
// characters, so "new-Ab12Cd" is 3 + 1 + 6 = 10 characters long.
constexpr size_t kUniqueChars = 6;  // mkstemp's XXXXXX

// An open folder, closed on every path.
class TFolderHandle {
 public:
  // opendir may fail. dir_ is then null, and callers test Get() for that.
  explicit TFolderHandle(const std::string& folder) : dir_(::opendir(folder.c_str())) {}
  // Only a folder that opened is closed. Copying is deleted, so closedir runs at most once for
  // each handle.
  ~TFolderHandle() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  TFolderHandle(const TFolderHandle&) = delete;
  TFolderHandle& operator=(const TFolderHandle&) = delete;
  DIR* Get() const noexcept { return dir_; }

 private:
  DIR* dir_;
};

}  // namespace

// Takes the error as an argument instead of reading errno. Callers can then save errno before
// later calls overwrite it, as TFolderLock does around close.
std::string SystemReason(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// "a/b/c" gives "a/b", "/x" gives "/" and "x" gives ".". A trailing slash counts as the last one,
// so "a/" gives "a". TPendingFile uses this folder, which keeps its rename within one folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "a/b/c" gives "c" and "c" gives itself. A path ending in '/' gives an empty name.
std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// stat follows symbolic links, so a link to a folder passes.
void RequireFolder(const std::string& folder, const std::string& what) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0)
    throw EReleaseRefused(SystemReason(what + " " + folder, errno));
  if (!S_ISDIR(st.st_mode)) throw EReleaseRefused(what + " " + folder + " is not a folder");
}

std::optional<std::string> ReadFileIfThere(const std::string& path, size_t maxBytes,
                                           const std::string& what) {
  struct stat st {};
  // Only "not found" means the file is absent. Any other stat failure is refused.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw EReleaseRefused(SystemReason(what + " " + path, errno));
  }
  if (!S_ISREG(st.st_mode)) throw EReleaseRefused(what + " " + path + " is not a regular file");
  // The size is checked from stat before anything is loaded, so an oversized file is refused
  // without being read.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    throw EReleaseRefused(what + " " + path + " is " + std::to_string(st.st_size) +
                          " bytes long; at most " + std::to_string(maxBytes) + " are allowed");
  }
  TMemoryStream file;
  try {
    file.LoadFromFile(path);
  } catch (const std::exception& e) {
    throw EReleaseRefused(what + ": " + FailureText(e));
  }
  // The length is passed explicitly, so NUL bytes in the file are kept.
  return std::string(reinterpret_cast<const char*>(file.Memory()),
                     static_cast<size_t>(file.Size()));
}

TPendingFile::TPendingFile(const std::string& folder, const std::string& finalName,
                           const std::string& role)
    : finalPath_(folder + "/" + finalName) {
  // mkstemp fills in the XXXXXX and creates the file exclusively. For example, folder "pub" with
  // "update.md5" gives "pub/.update.md5.new-Ab12Cd". The descriptor is closed at once because
  // Write reopens the file by path.
  std::string pattern = folder + "/." + finalName + "." + role + "-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw EReleaseRefused(SystemReason("cannot create a file in " + folder, errno));
  ::close(fd);
  path_ = pattern;
}

TPendingFile::~TPendingFile() {
  // An empty path_ means Commit already renamed the file. Otherwise the temporary file is
  // unlinked, and any failure to do so is ignored.
  if (!path_.empty()) ::unlink(path_.c_str());
}

void TPendingFile::Write(const void* data, size_t size) {
  // O_TRUNC makes each Write replace the file's content instead of appending to it.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) throw EReleaseRefused(SystemReason("cannot write " + path_, errno));
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  int error = 0;
  // write may store only part of the data, so the loop resumes at done. EINTR retries the write. A
  // zero return is recorded as ENOSPC so the loop cannot spin forever.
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
  // The umask can only be read by setting it, so it is set to 0 and put back at once. With umask
  // 022 the file gets 0644, the same as a normal create. Later steps are skipped after an error,
  // but close always runs.
  if (error == 0 && ::fchmod(fd, 0666 & ~mask) != 0) error = errno;
  // Syncing before any rename means a renamed file is never exposed with data still unwritten.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) throw EReleaseRefused(SystemReason("cannot write " + path_, error));
}

int TPendingFile::Commit() {
  // On failure path_ is kept, so the destructor still removes the temporary file. errno is
  // returned instead of thrown so the caller chooses what to undo.
  if (::rename(path_.c_str(), finalPath_.c_str()) != 0) return errno;
  path_.clear();
  return 0;
}

bool IsPendingName(std::string_view name, const std::function<bool(std::string_view)>& isOurs) {
  // For ".update.md5.new-Ab12Cd" the last dot is at index 11 and the tail "new-Ab12Cd" matches, so
  // isOurs receives "update.md5". A name with only its leading dot has no final name and is
  // rejected.
  if (name.size() < 2 || name[0] != '.') return false;
  const size_t dot = name.find_last_of('.');
  if (dot == 0) return false;
  const std::string_view tail = name.substr(dot + 1);
  for (std::string_view role : kRoles) {
    if (tail.size() == role.size() + 1 + kUniqueChars && tail.starts_with(role) &&
        tail[role.size()] == '-') {
      return isOurs(name.substr(1, dot - 1));
    }
  }
  return false;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  const TFolderHandle dir(folder);
  // An unreadable folder yields an empty list instead of an error, so RemoveLeftovers then removes
  // nothing.
  if (dir.Get() == nullptr) return names;
  while (const dirent* entry = ::readdir(dir.Get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

size_t RemoveLeftovers(const std::string& folder,
                       const std::function<bool(std::string_view)>& isOurs) {
  size_t removed = 0;
  for (const std::string& name : ListFolder(folder)) {
    // Failed unlinks are neither counted nor reported.
    if (IsPendingName(name, isOurs) && ::unlink((folder + "/" + name).c_str()) == 0) ++removed;
  }
  return removed;
}

TPreviousFile::TPreviousFile(const std::string& folder, const std::string& finalName)
    : finalPath_(folder + "/" + finalName) {
  TMemoryStream old;
  try {
    old.LoadFromFile(finalPath_);
  } catch (const EFOpenError& e) {
    // With no earlier file, no copy is made. Existed() is false, Content() is empty, and Restore
    // removes whatever was written.
    if (e.SystemError() == ENOENT) return;  // nothing published before
    throw EReleaseRefused("cannot keep the previous " + finalName + ": " + FailureText(e));
  } catch (const std::exception& e) {
    throw EReleaseRefused("cannot keep the previous " + finalName + ": " + FailureText(e));
  }
  content_.assign(reinterpret_cast<const char*>(old.Memory()), static_cast<size_t>(old.Size()));
  // The copy is a pending file with role "previous". Write syncs it to disk, and a killed run
  // leaves a name RemoveLeftovers recognizes.
  copy_ = std::make_unique<TPendingFile>(folder, finalName, "previous");
  copy_->Write(content_);
}

TPreviousFile::~TPreviousFile() = default;

bool TPreviousFile::Restore() {
  // "Not found" counts as restored, because nothing new is there to remove.
  if (!copy_) return ::unlink(finalPath_.c_str()) == 0 || errno == ENOENT;
  // Once committed, the copy is no longer removed when this object is destroyed.
  return copy_->Commit() == 0;
}

TFolderLock::TFolderLock(const std::string& folder) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw EReleaseRefused(SystemReason("cannot open the folder " + folder, errno));
  // LOCK_NB makes a second run fail at once instead of waiting. The descriptor is closed on
  // failure, so the destructor skips it.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK) {
      throw EReleaseRefused("another publish-release is working in " + folder +
                            "; run again once it has finished");
    }
    throw EReleaseRefused(SystemReason("cannot lock the folder " + folder, error));
  }
}

TFolderLock::~TFolderLock() {
  // Closing the descriptor also releases the flock.
  if (fd_ >= 0) ::close(fd_);
}

bool TFolderLock::Holds(const std::string& folder) const {
  struct stat mine {};
  struct stat other {};
  // Compares device and inode, so a relative or linked spelling of the same folder counts. A
  // failure of either stat call gives false.
  return ::fstat(fd_, &mine) == 0 && ::stat(folder.c_str(), &other) == 0 &&
         mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

void SyncFolder(const std::string& folder) {
  // Best effort: failures to open or sync the folder are ignored.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace lumen::tools
