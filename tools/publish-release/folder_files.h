// Files of the published folder and of the publisher's state, written so that a reader, or a run
// killed at any moment, finds either the old file or the new one whole, never a part of one.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumen::tools {

std::string SystemReason(const std::string& what, int error);

// The folder part of a file's path ("." for a bare name).
std::string FolderOf(const std::string& path);
// The last part of a path.
std::string BaseNameOf(const std::string& path);

// Refuses a path that is missing or is not a folder.
void RequireFolder(const std::string& folder, const std::string& what);

// A file's whole content; none when nothing is at `path`. A file larger than `maxBytes` is
// refused without reading it, naming `what`.
std::optional<std::string> ReadFileIfThere(const std::string& path, size_t maxBytes,
                                           const std::string& what);

// A file under a unique temporary name in the folder of its final name (so that renaming it is
// atomic), removed again unless it was renamed into place.
class TPendingFile {
 public:
  // The temporary name is hidden and tells what it holds: ".<finalName>.<role>-XXXXXX".
  TPendingFile(const std::string& folder, const std::string& finalName,
               const std::string& role = "new");
  ~TPendingFile();
  TPendingFile(const TPendingFile&) = delete;
  TPendingFile& operator=(const TPendingFile&) = delete;

  const std::string& Path() const noexcept { return path_; }
  const std::string& FinalPath() const noexcept { return finalPath_; }

  // Writes the bytes and pushes them to the disk before anything is renamed over a good file.
  void Write(const void* data, size_t size);
  void Write(std::string_view text) { Write(text.data(), text.size()); }

  // Moves the file to its final name; it is then no longer removed. Returns errno, 0 on success.
  int Commit();

 private:
  std::string path_;
  std::string finalPath_;
};

// The names in `folder`, "." and ".." left out; none when it cannot be read.
std::vector<std::string> ListFolder(const std::string& folder);

// True for a name TPendingFile gives a temporary file whose final name `isOurs` accepts.
bool IsPendingName(std::string_view name, const std::function<bool(std::string_view)>& isOurs);

// Removes the temporary files that killed runs left in `folder` for final names `isOurs` accepts;
// returns how many. Only safe while the folder is locked (TFolderLock).
size_t RemoveLeftovers(const std::string& folder,
                       const std::function<bool(std::string_view)>& isOurs);

// A file that was published before, copied aside until the new release is complete, so that a
// failed later rename can put it back. A copy rather than a hard link, because the folder may be
// on a file system without links.
class TPreviousFile {
 public:
  TPreviousFile(const std::string& folder, const std::string& finalName);
  ~TPreviousFile();
  TPreviousFile(const TPreviousFile&) = delete;
  TPreviousFile& operator=(const TPreviousFile&) = delete;

  bool Existed() const noexcept { return copy_ != nullptr; }
  const std::string& Content() const noexcept { return content_; }
  // Puts the old file back, or removes the new one when there was none.
  bool Restore();

 private:
  std::string finalPath_;
  std::string content_;
  std::unique_ptr<TPendingFile> copy_;  // removed again unless restored
};

// One publish-release at a time per folder: the cleanup of temporary files must never take those
// of a run that is still writing. The lock ends with the process, so a killed run leaves none.
class TFolderLock {
 public:
  explicit TFolderLock(const std::string& folder);
  ~TFolderLock();
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

  // Whether `folder` is the folder this lock holds.
  bool Holds(const std::string& folder) const;

 private:
  int fd_ = -1;
};

// Makes the renames in the folder durable.
void SyncFolder(const std::string& folder);

}  // namespace lumen::tools
