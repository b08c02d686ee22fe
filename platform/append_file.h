// Files that only grow at their end, such as logs: whole records appended through a handle held
// no longer than the caller keeps the object, and a full file set aside under another name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumen {

// The file at `path` opened for appending, created empty when nothing is there (on Linux with
// mode 0644 less the umask; on Windows an ordinary file with the folder's inherited rights).
// A link is followed to its file. Only a regular file is taken: a folder, a FIFO or a device is
// refused without waiting for another party to open it. Other programs may read, append to,
// rename or remove the file while it is open, on Windows too. Raises EFOpenError naming `path`.
class TAppendFile {
 public:
  explicit TAppendFile(const std::string& path);
  ~TAppendFile();
  TAppendFile(const TAppendFile&) = delete;
  TAppendFile& operator=(const TAppendFile&) = delete;

  // The file's size now, appends of other processes included. Raises EFOpenError.
  int64_t Size();
  // Puts `size` bytes at the end of the file, wherever another process's append has moved that
  // end: the system writes them in one piece unless the disk takes only a part, when the rest
  // follows. Raises EWriteError naming the file when not all bytes could be written.
  void Append(const void* bytes, size_t size);

 private:
  std::string path_;
  // A descriptor on Linux, a HANDLE on Windows.
  intptr_t handle_;
};

// Renames the file at `from` to `to` in one step, replacing a file at `to`; a link at `from` is
// renamed itself, never followed. Raises EFOpenError naming `from` when it cannot be renamed.
void RenameReplacing(const std::string& from, const std::string& to);

}  // namespace lumen
