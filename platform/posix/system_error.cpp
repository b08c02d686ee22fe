// The text of an errno value, and the errno values the portable code names.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/exceptions.h"

namespace lumen {

std::string SystemErrorText(int systemError) {
  return std::strerror(systemError);
}

int DiskFullError() noexcept {
  return ENOSPC;
}

}  // namespace lumen
