// Writing a whole buffer to a Linux descriptor: what staged files and append-only files share.
#pragma once

#include <cstddef>
#include <string>

namespace lumen {

// Writes all `size` bytes at the descriptor's position (at its end, for O_APPEND), in as many
// pieces as the kernel takes. Raises EWriteError naming `reportedName` when a write fails or the
// disk takes nothing more.
void WriteAll(int fd, const void* bytes, size_t size, const std::string& reportedName);

}  // namespace lumen
