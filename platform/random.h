// Random bytes from the operating system's own generator, for identifiers that must not repeat
// between installations; not for a generator of our own to seed.
#pragma once

#include <cstddef>

namespace lumen {

// Fills `size` bytes at `out` from the system's cryptographically secure generator: getrandom(2)
// on Linux (waiting, at boot only, until the kernel's pool is ready), BCryptGenRandom with the
// system-preferred generator on Windows. Either all bytes are filled or Exception is raised,
// naming the system's reason.
void SystemRandomBytes(void* out, size_t size);

}  // namespace lumen
