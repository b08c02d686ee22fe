// The Windows file streams: TFileStream over a file HANDLE, TMappedFileStream over a read-only
// file mapping. Other programs may read, write, rename and delete a file this one holds open, as
// they may on Linux, except while it is held for exclusive reading.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/stream_support.h"
#include "platform/win32/wide_path.h"

namespace lumen {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Reads and writes go to the system in pieces it takes in one call.
constexpr int64_t kLargestTransfer = int64_t{1} << 30;

HANDLE Handle(intptr_t handle) noexcept {
  return reinterpret_cast<HANDLE>(handle);
}

int LastError() noexcept {
  return static_cast<int>(GetLastError());
}

// Opens path; a folder does not open at all without FILE_FLAG_BACKUP_SEMANTICS. With diskOnly,
// anything that is not a file on a disk (a pipe, a console, a device such as NUL) is refused:
// such a thing has no size to read up to and no pages to map.
HANDLE OpenFile(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                bool diskOnly = false) {
  const HANDLE file = CreateFileW(win32::WidePath(path).c_str(), access, share, nullptr,
                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw EFOpenError(path, LastError());
  if (diskOnly && GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    throw EFOpenError(path, ERROR_BAD_FILE_TYPE);
  }
  return file;
}

}  // namespace

// ---- TMappedFileStream ----

TMappedFileStream::TMappedFileStream(const std::string& fileName) {
  const HANDLE file = OpenFile(fileName, GENERIC_READ, kShareAll, OPEN_EXISTING, true);
  LARGE_INTEGER size{};
  int error = 0;
  if (!GetFileSizeEx(file, &size)) {
    error = LastError();
  } else if (static_cast<uint64_t>(size.QuadPart) > std::numeric_limits<size_t>::max()) {
    // More than a 32-bit process can address.
    error = ERROR_NOT_ENOUGH_MEMORY;
  } else if (size.QuadPart > 0) {
    // The view keeps the mapping, and the mapping the file, for as long as it lives; while it
    // does, the system refuses to shorten the file under it.
    const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
      error = LastError();
    } else {
      const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      if (view == nullptr) {
        error = LastError();
      } else {
        data_ = static_cast<const uint8_t*>(view);
        size_ = size.QuadPart;
      }
      CloseHandle(mapping);
    }
  }
  CloseHandle(file);
  if (error != 0) throw EFOpenError(fileName, error);
}

TMappedFileStream::~TMappedFileStream() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : fileName_(fileName) {
  HANDLE file = INVALID_HANDLE_VALUE;
  switch (mode) {
    case TFileMode::fmOpenRead:
      file = OpenFile(fileName, GENERIC_READ, kShareAll, OPEN_EXISTING);
      break;
    case TFileMode::fmOpenReadExclusive:
      // Nobody may write the file while it is read, and it cannot be opened while somebody does.
      file = OpenFile(fileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, true);
      break;
    case TFileMode::fmOpenReadShared:
      file = OpenFile(fileName, GENERIC_READ, kShareAll, OPEN_EXISTING, true);
      break;
    case TFileMode::fmOpenReadWrite:
      file = OpenFile(fileName, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING);
      break;
    case TFileMode::fmCreate:
      file = OpenFile(fileName, GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_ALWAYS);
      break;
  }
  handle_ = reinterpret_cast<intptr_t>(file);
}

TFileStream::TFileStream(std::string fileName, intptr_t adoptedHandle) noexcept
    : fileName_(std::move(fileName)), handle_(adoptedHandle) {}

TFileStream::~TFileStream() {
  if (Handle(handle_) != INVALID_HANDLE_VALUE && handle_ != 0) CloseHandle(Handle(handle_));
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  DWORD got = 0;
  if (!ReadFile(Handle(handle_), buffer, static_cast<DWORD>(std::min(count, kLargestTransfer)),
                &got, nullptr)) {
    // The writing end of a pipe going away is its end, not a failure.
    if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return 0;
    throw EReadError();
  }
  return got;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  DWORD put = 0;
  if (!WriteFile(Handle(handle_), buffer, static_cast<DWORD>(std::min(count, kLargestTransfer)),
                 &put, nullptr)) {
    return 0;
  }
  return put;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  LARGE_INTEGER zero{};
  LARGE_INTEGER current{};
  if (!SetFilePointerEx(Handle(handle_), zero, &current, FILE_CURRENT))
    throw Exception("Stream seek error");
  LARGE_INTEGER target{};
  target.QuadPart = ResolveSeek(offset, origin, current.QuadPart, Size());
  if (!SetFilePointerEx(Handle(handle_), target, nullptr, FILE_BEGIN))
    throw Exception("Stream seek error");
  return target.QuadPart;
}

void TFileStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EWriteError();
  // The end is set at the file pointer; the position itself stays where it was, as on Linux.
  LARGE_INTEGER zero{};
  LARGE_INTEGER current{};
  LARGE_INTEGER end{};
  end.QuadPart = newSize;
  const HANDLE file = Handle(handle_);
  if (!SetFilePointerEx(file, zero, &current, FILE_CURRENT) ||
      !SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) {
    throw EWriteError();
  }
  const bool sized = SetEndOfFile(file);
  if (!SetFilePointerEx(file, current, nullptr, FILE_BEGIN) || !sized) throw EWriteError();
}

int64_t TFileStream::Size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Handle(handle_), &size)) throw EReadError();
  return size.QuadPart;
}

void TFileStream::Flush() {
  if (!FlushFileBuffers(Handle(handle_))) throw EWriteError();
}

}  // namespace lumen
