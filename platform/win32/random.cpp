// Random bytes from the Windows generator (CNG).
#include "platform/random.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/exceptions.h"

namespace lumen {

void SystemRandomBytes(void* out, size_t size) {
  auto* p = static_cast<uint8_t*>(out);
  while (size > 0) {
    // The count is 32-bit; a 64-bit process may ask for more in one call.
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(size, ULONG{1} << 30));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      // An NTSTATUS is no GetLastError value, so the system's text for it cannot be looked up.
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
      throw Exception(std::string("Cannot get random bytes from the system (status ") + code +
                      ").");
    }
    p += chunk;
    size -= chunk;
  }
}

}  // namespace lumen
