// Random bytes from the Linux kernel's generator.
#include "platform/random.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/exceptions.h"

namespace lumen {

void SystemRandomBytes(void* out, size_t size) {
  auto* p = static_cast<uint8_t*>(out);
  while (size > 0) {
    // getrandom may return fewer bytes than asked (a signal, or more than 32 MiB at once); a
    // signal before any byte is EINTR. Either way the rest is asked for again.
    const ssize_t got = ::getrandom(p, std::min<size_t>(size, size_t{1} << 25), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Exception("Cannot get random bytes from the system. " + SystemErrorText(errno));
    }
    p += got;
    size -= static_cast<size_t>(got);
  }
}

}  // namespace lumen
