// The POSIX file streams: TFileStream over a descriptor, TMappedFileStream over mmap.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/stream_support.h"

namespace lumen {

namespace {

// The stream's neutral handle is a descriptor here.
int Fd(intptr_t handle) noexcept {
  return static_cast<int>(handle);
}

}  // namespace

// ---- TMappedFileStream ----

TMappedFileStream::TMappedFileStream(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError(fileName, errno);
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    // A FIFO or a device has no pages to map; a folder is no archive.
    error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
  } else if (static_cast<uint64_t>(st.st_size) > std::numeric_limits<size_t>::max()) {
    // More than a 32-bit process can address: a length cut to size_t would map the front of the
    // file and let reads run past it.
    error = EFBIG;
  } else if (st.st_size > 0) {
    void* mapped = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      error = errno;
    } else {
      data_ = static_cast<const uint8_t*>(mapped);
      size_ = st.st_size;
      // Archives are read mostly front to back; the kernel may read ahead further.
      (void)::madvise(mapped, static_cast<size_t>(size_), MADV_SEQUENTIAL);
    }
  }
  ::close(fd);
  if (error != 0) throw EFOpenError(fileName, error);
}

TMappedFileStream::~TMappedFileStream() {
  if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(size_));
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : fileName_(fileName) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case TFileMode::fmOpenRead:
      flags |= O_RDONLY;
      break;
    case TFileMode::fmOpenReadExclusive:
    case TFileMode::fmOpenReadShared:
      // Opening a FIFO for reading would wait for a writer that may never come; without blocking
      // the open returns at once and the type is judged on the descriptor itself, so nothing can
      // be swapped in between the test and the use.
      flags |= O_RDONLY | O_NONBLOCK;
      break;
    case TFileMode::fmOpenReadWrite:
      flags |= O_RDWR;
      break;
    case TFileMode::fmCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  const int fd = ::open(fileName.c_str(), flags, 0644);
  if (fd < 0) throw EFOpenError(fileName, errno);
  handle_ = fd;
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(Fd(handle_));
    throw EFOpenError(fileName, err);
  }
  if (mode == TFileMode::fmOpenReadExclusive || mode == TFileMode::fmOpenReadShared) {
    int err = 0;
    if (!S_ISREG(st.st_mode)) {
      err = EINVAL;
    } else if (::fcntl(Fd(handle_), F_SETFL, ::fcntl(Fd(handle_), F_GETFL) & ~O_NONBLOCK) != 0 ||
               (mode == TFileMode::fmOpenReadExclusive &&
                ::flock(Fd(handle_), LOCK_EX | LOCK_NB) != 0)) {
      err = errno;
    }
    if (err != 0) {
      ::close(Fd(handle_));
      throw EFOpenError(fileName, err);
    }
  }
}

TFileStream::TFileStream(std::string fileName, intptr_t adoptedHandle) noexcept
    : fileName_(std::move(fileName)), handle_(adoptedHandle) {}

TFileStream::~TFileStream() {
  if (handle_ >= 0) ::close(Fd(handle_));
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    const ssize_t got =
        ::read(Fd(handle_), buffer, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)));
    if (got >= 0) return got;
    if (errno != EINTR) throw EReadError();
  }
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    const ssize_t put =
        ::write(Fd(handle_), buffer, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)));
    if (put >= 0) return put;
    if (errno != EINTR) return 0;
  }
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t target = ResolveSeek(offset, origin, ::lseek(Fd(handle_), 0, SEEK_CUR), Size());
  if (::lseek(Fd(handle_), target, SEEK_SET) < 0) throw Exception("Stream seek error");
  return target;
}

void TFileStream::SetSize(int64_t newSize) {
  if (newSize < 0 || ::ftruncate(Fd(handle_), newSize) != 0) throw EWriteError();
}

int64_t TFileStream::Size() {
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) throw EReadError();
  return st.st_size;
}

void TFileStream::Flush() {
  if (::fsync(Fd(handle_)) != 0) throw EWriteError();
}

}  // namespace lumen
