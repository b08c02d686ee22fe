// The running program's own path on Linux, from /proc.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/paths.h"

namespace lumen {

std::string OwnExecutablePath() {
  // readlink does not say whether it truncated, so grow until the link fits with room to spare.
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      throw Exception(std::string("Cannot determine the program's own path. ") +
                      std::strerror(errno));
    }
    if (static_cast<size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace lumen
