// Wiping memory with the C library's explicit_bzero.
#include "platform/wipe.h"

#include <string.h>

namespace lumen {

void WipeMemory(void* data, std::size_t size) noexcept {
  explicit_bzero(data, size);
}

}  // namespace lumen
