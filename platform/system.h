// System calls the installation needs: find the companion program's window and ask it to close,
// start a program, test for a file, replace a file's contents safely and clear away what a killed
// replacement left.
//
// Texts are 8-bit ANSI (Windows-1251). On Linux file paths are passed to the kernel as they are;
// on Windows they are converted from the ANSI code page to UTF-16 and handed to the wide calls.
// Every call here runs on the user-interface thread. On Linux the window calls open their own
// short-lived connection to the X server named by $DISPLAY, so they never disturb the toolkit's
// connection; on Windows they work on the desktop's top-level windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/stream.h"

namespace lumen {

// Identity of a top-level window: on Linux the client window's XID on the X server named by
// $DISPLAY (not a window manager's frame), on Windows its HWND. Holds no connection and needs no
// release.
struct TWindowHandle {
  uint64_t id = 0;
  friend bool operator==(const TWindowHandle&, const TWindowHandle&) = default;
};

// The first top-level window, from the top of the stacking order, whose title is exactly `title`,
// letter case included. On Linux the title is read from _NET_WM_NAME (UTF-8) and, when a window
// has none, from WM_NAME; on Windows it is the window text.
// A window counts while it is shown or minimised; a withdrawn (hidden) one does not.
// No display, or no such window: nullopt. Never raises.
std::optional<TWindowHandle> FindTopLevelWindow(const std::string& title);

// Asks the window to close (WM_DELETE_WINDOW on Linux, WM_CLOSE on Windows) and waits until it is
// destroyed or withdrawn, at most `timeout` in all, also when its program does not answer. True
// when the window is gone, also when it had gone before the request; false when it is still there
// after the timeout or there is no display. On Windows, once the window is destroyed, the wait
// goes on (within the same time) until its program's process has ended, whose file cannot be
// replaced before. Never raises.
bool SendCloseAndWait(const TWindowHandle& window,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Starts the executable at `path` as a new process in its own session (on Windows: its own
// process group, no console of ours), with no arguments (argv[0] is the path), the caller's
// environment and working folder, and no inherited file descriptors beyond 0-2 (on Windows no
// inherited handles). Does not wait for it and leaves no child or handle behind. True when the
// program was started; false when it could not be (missing, not executable, out of processes).
bool ShellOpen(const std::string& path);

// True only for an existing regular file (following symbolic links); folders and devices do not
// count.
bool FileExists(const std::string& path);

// The new contents of the file at `path`, written beside it and put in its place in one step.
//
// The bytes go to a hidden temporary file in path's folder, ".<name>.XXXXXX", created exclusively
// (never an existing name, never through a link) and locked for as long as this object lives, so
// that RemoveStaleStagedFiles leaves it alone (on Windows: held open without delete sharing).
// Commit flushes it, gives it its permissions and renames it over `path`: what was at `path` is
// replaced, a symbolic link included, which is never followed, so the file a link points to stays
// as it was. Without a successful Commit the temporary file is removed when the object goes, and
// `path` is untouched. On Windows a program running from `path` cannot be replaced: Commit raises.
//
// Only a regular file, a symbolic link or nothing may be at `path`; anything else (a folder, a
// FIFO, a device) is refused. Failures raise EFOpenError (cannot create, replace or refused) or
// EWriteError (cannot write or flush), both naming `path`.
class TStagedFile {
 public:
  // mode, when given, is the permission bits the file gets whatever was at `path` before, and
  // the file stays the process's; see Commit for what it gets otherwise. Windows files carry no
  // permission bits: there the mode is not used.
  explicit TStagedFile(const std::string& path, std::optional<uint32_t> mode = std::nullopt);
  ~TStagedFile();
  TStagedFile(const TStagedFile&) = delete;
  TStagedFile& operator=(const TStagedFile&) = delete;

  // The temporary file as a stream, for producers that write through one (at its position,
  // which Write moves too). Its Write returns fewer bytes than asked when the disk refuses them.
  TStream& Stream() noexcept;
  // Writes all `size` bytes at the file's position or raises EWriteError.
  void Write(const void* bytes, size_t size);
  int64_t Size();

  // Puts the file in place. Without a mode given, a regular file there passes on its permission
  // bits (never set-id bits) and, when the process may, its owner; a new file or one replacing a
  // link is 0755. On Windows the file gets the folder's inherited access rights, as any new file.
  // Afterwards the file is closed (so that it can be started) and Stream and Write are void.
  void Commit();
  // The same, with `lastCheck` run on the flushed file (through the descriptor or handle this
  // object holds, at position 0) immediately before the rename: what it reads is what the rename
  // puts in place. When it raises, nothing is renamed and the exception goes on.
  void Commit(const std::function<void(TStream&)>& lastCheck);

 private:
  friend void CommitOverRunningProgram(TStagedFile&, const std::string&,
                                       const std::function<void(TStream&)>&);
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// Removes the temporary files of TStagedFile for `path` that earlier runs left behind when they
// were killed: regular files in path's folder named ".<name>." and six letters or digits that no
// living TStagedFile holds. Never raises; what cannot be removed stays.
void RemoveStaleStagedFiles(const std::string& path);

// Puts `staged`, a TStagedFile for `path`, in place of the program at `path` that may be running
// now (the updater replacing itself), checked by `lastCheck` as Commit(lastCheck) does. On Linux
// that is all: a running process keeps the file it started from.
//
// On Windows a running program's file can be renamed but neither replaced nor removed, and a
// rename aside followed by a rename in would leave the name empty to a program killed between
// the two. So the staged file, after `lastCheck` has read it through a handle that lets no one
// change it, is started as this process's successor: once this process has ended it renames its
// own file over `path` in one step (platform/win32/successor.h). When this returns the successor
// runs and `path` is still the old program; when the staged file cannot be checked or started,
// it is removed and the failure goes on. Only a regular file at `path` is replaced this way.
void CommitOverRunningProgram(TStagedFile& staged, const std::string& path,
                              const std::function<void(TStream&)>& lastCheck);

// Makes `path` hold exactly `size` bytes from `bytes` through a TStagedFile (see there).
void ReplaceFileContents(const std::string& path, const void* bytes, size_t size);

}  // namespace lumen
