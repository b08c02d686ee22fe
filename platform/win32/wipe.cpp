// Wiping memory with the system's SecureZeroMemory.
#include "platform/wipe.h"

#include <windows.h>

namespace lumen {

void WipeMemory(void* data, std::size_t size) noexcept {
  SecureZeroMemory(data, size);
}

}  // namespace lumen
