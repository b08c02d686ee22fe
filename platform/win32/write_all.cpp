// Writing a whole buffer to a Windows file handle; see write_all.h.
#include "platform/win32/write_all.h"

#include <algorithm>
#include <cstdint>

#include "platform/exceptions.h"

namespace lumen::win32 {
namespace {

// Largest single WriteFile; its count is 32-bit.
constexpr size_t kIoChunk = size_t{1} << 30;

}  // namespace

void WriteAll(HANDLE file, const void* bytes, size_t size, const std::string& path) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    DWORD put = 0;
    const auto ask = static_cast<DWORD>(std::min(size, kIoChunk));
    if (!::WriteFile(file, p, ask, &put, nullptr)) {
      throw EWriteError(path, static_cast<int>(::GetLastError()));
    }
    if (put == 0) throw EWriteError(path, ERROR_DISK_FULL);
    p += put;
    size -= put;
  }
}

}  // namespace lumen::win32
