// Appending to files and renaming them on Windows.
#include "platform/append_file.h"

#include <windows.h>

#include "platform/exceptions.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/write_all.h"

namespace lumen {

namespace {

HANDLE Handle(intptr_t handle) noexcept {
  return reinterpret_cast<HANDLE>(handle);
}

int LastError() noexcept {
  return static_cast<int>(::GetLastError());
}

}  // namespace

TAppendFile::TAppendFile(const std::string& path) : path_(path) {
  // A handle with FILE_APPEND_DATA and no FILE_WRITE_DATA can only write at the end: the system
  // moves every write there, past whatever other processes appended meanwhile. Sharing delete
  // lets the file be renamed aside while another process appends.
  const HANDLE file = ::CreateFileW(win32::WidePath(path).c_str(),
                                    FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw EFOpenError(path, LastError());
  // A device (NUL, CON) or a pipe opens like a file but is none.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    throw EFOpenError(path, ERROR_BAD_FILE_TYPE);
  }
  handle_ = reinterpret_cast<intptr_t>(file);
}

TAppendFile::~TAppendFile() {
  ::CloseHandle(Handle(handle_));
}

int64_t TAppendFile::Size() {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(Handle(handle_), &size)) throw EFOpenError(path_, LastError());
  return size.QuadPart;
}

void TAppendFile::Append(const void* bytes, size_t size) {
  win32::WriteAll(Handle(handle_), bytes, size, path_);
}

void RenameReplacing(const std::string& from, const std::string& to) {
  // MoveFileEx renames a link itself; the write-through flag returns only once the rename is on
  // the disk.
  if (!::MoveFileExW(win32::WidePath(from).c_str(), win32::WidePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw EFOpenError(from, LastError());
  }
}

}  // namespace lumen
