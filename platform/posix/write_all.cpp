// Writing a whole buffer to a Linux descriptor; see write_all.h.
#include "platform/posix/write_all.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/exceptions.h"

namespace lumen {
namespace {

// Largest single write; the kernel caps one write a little below 2 GiB anyway.
constexpr size_t kWriteChunk = size_t{1} << 30;

}  // namespace

void WriteAll(int fd, const void* bytes, size_t size, const std::string& reportedName) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    const ssize_t put = ::write(fd, p, std::min(size, kWriteChunk));
    if (put < 0) {
      if (errno == EINTR) continue;
      throw EWriteError(reportedName, errno);
    }
    if (put == 0) throw EWriteError(reportedName, ENOSPC);
    p += put;
    size -= static_cast<size_t>(put);
  }
}

}  // namespace lumen
