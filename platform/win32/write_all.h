// Writing a whole buffer to a Windows file handle: what staged files and append-only files share.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace lumen::win32 {

// Writes all `size` bytes at the handle's position (at the file's end, for a handle that may only
// append), in as many pieces as the system takes. Raises EWriteError naming `path` with the
// system's reason when a write fails, or ERROR_DISK_FULL when the disk takes nothing more.
void WriteAll(HANDLE file, const void* bytes, size_t size, const std::string& path);

}  // namespace lumen::win32
