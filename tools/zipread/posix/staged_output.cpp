// Temporary files for zipread extract: created beside the target so that the rename is one step
// on one file system, or unnamed in the temporary folder for standard output.
#include "tools/zipread/staged_output.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/exceptions.h"
#include "platform/system.h"

namespace lumen::tools {

namespace {

// Standard output gets the entry in pieces of this size once it has passed its checks.
constexpr size_t kCopyPiece = size_t{1} << 20;

// The permissions a newly created file gets, as if the tool had created it directly.
mode_t CreatedFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0644 & ~mask;
}

void WriteAll(int fd, const uint8_t* data, size_t size, const std::string& shown) {
  size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw EWriteError(shown, put < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(put);
  }
}

// A target that exists and is no regular file (a device such as /dev/null, a FIFO) is written
// into, never renamed over.
bool RenamedInto(const std::string& target) {
  struct stat st {};
  return ::stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

}  // namespace

struct TStagedOutput::TImpl {
  // Copies the temporary file to the descriptor, from its start.
  void CopyTo(int out);

  std::optional<std::string> target_;
  std::string shown_;
  // Beside a -o file that is renamed into place; otherwise an unnamed file copied out.
  std::optional<TStagedFile> staged_;
  int fd_ = -1;  // the unnamed file's, owned by file_
  std::unique_ptr<TFileStream> file_;
};

TStagedOutput::TStagedOutput(std::optional<std::string> target) : impl_(std::make_unique<TImpl>()) {
  TImpl& s = *impl_;
  s.target_ = std::move(target);
  s.shown_ = s.target_ ? *s.target_ : "standard output";
  if (s.target_ && RenamedInto(*s.target_)) {
    s.staged_.emplace(*s.target_, CreatedFileMode());
    return;
  }
  const char* folder = std::getenv("TMPDIR");
  const std::string where = folder != nullptr && *folder != '\0' ? folder : "/tmp";
  int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a named one, removed at once.
    std::string pattern = where + "/.zipread.XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw EFOpenError(where, errno);
    ::unlink(pattern.c_str());
  }
  s.fd_ = fd;
  s.file_ = std::make_unique<TFileStream>(where, fd);
}

TStagedOutput::~TStagedOutput() = default;

TStream& TStagedOutput::Stream() noexcept {
  return impl_->staged_ ? impl_->staged_->Stream() : *impl_->file_;
}

const std::string& TStagedOutput::Shown() const noexcept {
  return impl_->shown_;
}

void TStagedOutput::Publish() {
  TImpl& s = *impl_;
  if (s.staged_) {
    s.staged_->Commit();
    return;
  }
  int out = STDOUT_FILENO;
  if (s.target_) {
    // Read and write, so that opening a FIFO does not wait for a reader.
    out = ::open(s.target_->c_str(), O_RDWR | O_CLOEXEC);
    if (out < 0) throw EFOpenError(*s.target_, errno);
  }
  try {
    s.CopyTo(out);
  } catch (...) {
    if (out != STDOUT_FILENO) ::close(out);
    throw;
  }
  if (out != STDOUT_FILENO && ::close(out) != 0) throw EWriteError(s.shown_, errno);
}

void TStagedOutput::TImpl::CopyTo(int out) {
  TFileStream& file = *file_;
  const int64_t size = file.Size();
  // The kernel copies from the file's pages straight to the target where it can.
  off_t offset = 0;
  while (offset < size) {
    const ssize_t sent = ::sendfile(out, fd_, &offset,
                                    static_cast<size_t>(std::min<int64_t>(size - offset, 1 << 30)));
    if (sent > 0) continue;
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && offset == 0 && (errno == EINVAL || errno == ENOSYS)) break;
    throw EWriteError(shown_, sent < 0 ? errno : ENOSPC);
  }
  if (offset >= size) return;
  file.SetPosition(offset);
  std::vector<uint8_t> piece(kCopyPiece);
  for (;;) {
    const int64_t got = file.Read(piece.data(), static_cast<int64_t>(piece.size()));
    if (got <= 0) break;
    WriteAll(out, piece.data(), static_cast<size_t>(got), shown_);
  }
}

}  // namespace lumen::tools
