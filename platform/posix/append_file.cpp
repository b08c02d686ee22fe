// Appending to files and renaming them on Linux.
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/exceptions.h"
#include "platform/posix/write_all.h"

namespace lumen {

TAppendFile::TAppendFile(const std::string& path) : path_(path) {
  // O_APPEND has the kernel move every write to the end, past whatever other processes appended
  // meanwhile. Without blocking, a FIFO without a reader fails at once and one with a reader is
  // refused below; the type is judged on the descriptor itself, so nothing can be swapped in
  // between.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) throw EFOpenError(path, errno);
  struct stat st {};
  const int error = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (error != 0) {
    ::close(fd);
    throw EFOpenError(path, error);
  }
  handle_ = fd;
}

TAppendFile::~TAppendFile() {
  ::close(static_cast<int>(handle_));
}

int64_t TAppendFile::Size() {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) throw EFOpenError(path_, errno);
  return static_cast<int64_t>(st.st_size);
}

void TAppendFile::Append(const void* bytes, size_t size) {
  WriteAll(static_cast<int>(handle_), bytes, size, path_);
}

void RenameReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw EFOpenError(from, errno);
}

}  // namespace lumen
