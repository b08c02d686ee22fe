// File tests and the installation's file replacement on Windows.
//
// The new executable never overwrites the old one in place: a write that fails half-way (a full
// disk) would otherwise leave the user with a truncated program and nothing to go back to. It is
// written to a hidden file beside the old one and renamed over it, which NTFS does atomically.
// While the staged file lives this process holds it open without delete sharing: no one, another
// run clearing leftovers included, can remove or rename it under us, while a killed run's file
// is held by no one and may go.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/owned_ptr.h"
#include "platform/paths.h"
#include "platform/staged_names.h"
#include "platform/system.h"
#include "platform/win32/successor.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/write_all.h"

namespace lumen {
namespace {

using win32::WidePath;

// Names already taken are skipped; this many in a row means someone is filling the folder.
constexpr int kNameAttempts = 100;

// The exceptions carry the system's error codes.
[[noreturn]] void RaiseOpenError(const std::string& path, DWORD error) {
  throw EFOpenError(path, static_cast<int>(error));
}
[[noreturn]] void RaiseWriteError(const std::string& path, DWORD error) {
  throw EWriteError(path, static_cast<int>(error));
}

using THandle = TOwnedPtr<void, ::CloseHandle>;

THandle Own(HANDLE handle) {
  return THandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

struct TFindCloser {
  void operator()(HANDLE handle) const noexcept { ::FindClose(handle); }
};

// What is at the path being replaced. A link (any reparse point) is looked at, never through:
// whatever it points to belongs to someone else. Anything that is not a file on a disk (a
// folder, a device such as NUL or a pipe) cannot be a program.
enum class TTargetKind { Missing, Regular, Link };

TTargetKind InspectTarget(const std::wstring& wide, const std::string& path) {
  const THandle target = Own(::CreateFileW(
      wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!target) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return TTargetKind::Missing;
    RaiseOpenError(path, error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(target.get(), &info)) {
    RaiseOpenError(path, ::GetLastError());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return TTargetKind::Link;
  // Refused with the answer the system gives for writing a folder as a file.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      ::GetFileType(target.get()) != FILE_TYPE_DISK) {
    RaiseOpenError(path, ERROR_ACCESS_DENIED);
  }
  return TTargetKind::Regular;
}

// A relative path is taken from the current folder; a bare name in a rename would not be taken
// from the same place everywhere.
std::wstring FullPath(const std::wstring& wide, const std::string& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) RaiseOpenError(path, ::GetLastError());
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

std::string RandomSuffix(std::mt19937& generator) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string suffix(kStagedSuffixLength, '0');
  for (char& c : suffix) c = kAlphabet[pick(generator)];
  return suffix;
}

// Marks an open file for deletion; it goes when its last handle closes. Deleting through the
// handle removes exactly the file that was opened, whatever has been put under its name since.
bool DeleteThrough(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// A stream over a second handle of the same open file, sharing its position; the first stays
// the caller's.
std::unique_ptr<TFileStream> StreamOn(HANDLE file, const std::string& path) {
  HANDLE second = nullptr;
  const HANDLE process = ::GetCurrentProcess();
  if (!::DuplicateHandle(process, file, process, &second, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    RaiseOpenError(path, ::GetLastError());
  }
  return std::make_unique<TFileStream>(path, reinterpret_cast<intptr_t>(second));
}

// Pushes the written file to the disk and clears its hidden attribute: hidden was for the staged
// file only, and the program in place is an ordinary file. Zero times leave the file's times as
// they are.
void FlushAsOrdinaryFile(HANDLE file, const std::string& path) {
  if (!::FlushFileBuffers(file)) RaiseWriteError(path, ::GetLastError());
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
    RaiseWriteError(path, ::GetLastError());
  }
}

}  // namespace

struct TStagedFile::TImpl {
  std::string path;
  std::wstring widePath;
  // The target's full path, fixed when staging starts: the rename names it in full.
  std::wstring fullPath;
  // The staged file's own full path, for starting it.
  std::wstring stagedPath;
  THandle file;
  std::unique_ptr<TFileStream> stream;
  bool committed = false;
};

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  // Opened rather than asked for its attributes, so that a link is followed to what it names.
  const THandle file =
      Own(::CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  return file && ::GetFileInformationByHandle(file.get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         ::GetFileType(file.get()) == FILE_TYPE_DISK;
}

TStagedFile::TStagedFile(const std::string& path, std::optional<uint32_t> /*mode*/)
    : impl_(std::make_unique<TImpl>()) {
  TImpl& s = *impl_;
  s.path = path;
  s.widePath = WidePath(path);
  InspectTarget(s.widePath, path);
  const std::string folder = ExtractFilePath(path);
  const std::string name = path.substr(folder.size());
  if (name.empty()) RaiseOpenError(path, ERROR_ACCESS_DENIED);
  s.fullPath = FullPath(s.widePath, path);
  const std::string stem = folder + StagedPrefix<char>(name);

  // CREATE_NEW never opens what is there, and with FILE_FLAG_OPEN_REPARSE_POINT a link under the
  // chosen name is not followed either. DELETE access lets Commit rename the file through this
  // handle and the destructor remove it; sharing only reading keeps everyone else from both.
  std::random_device entropy;
  std::mt19937 generator(entropy() ^ ::GetCurrentProcessId() ^ ::GetTickCount());
  for (int attempt = 0; attempt < kNameAttempts && !s.file; ++attempt) {
    const std::wstring candidate = WidePath(stem + RandomSuffix(generator));
    s.stagedPath = FullPath(candidate, path);
    s.file = Own(::CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                               FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const DWORD error = ::GetLastError();
    if (!s.file && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      RaiseOpenError(path, error);
    }
  }
  if (!s.file) RaiseOpenError(path, ERROR_FILE_EXISTS);

  // The stream works on a second handle of the same open file: it shares the position, while
  // this object keeps the first for renaming, flushing and removal.
  try {
    s.stream = StreamOn(s.file.get(), path);
  } catch (...) {
    DeleteThrough(s.file.get());
    throw;
  }
}

TStagedFile::~TStagedFile() {
  TImpl& s = *impl_;
  if (s.file && !s.committed) DeleteThrough(s.file.get());
}

TStream& TStagedFile::Stream() noexcept {
  return *impl_->stream;
}

void TStagedFile::Write(const void* bytes, size_t size) {
  win32::WriteAll(impl_->file.get(), bytes, size, impl_->path);
}

int64_t TStagedFile::Size() {
  return impl_->stream->Size();
}

void TStagedFile::Commit() {
  Commit({});
}

void TStagedFile::Commit(const std::function<void(TStream&)>& lastCheck) {
  TImpl& s = *impl_;
  // Looked at again: the path may have changed while the contents were being prepared.
  InspectTarget(s.widePath, s.path);
  FlushAsOrdinaryFile(s.file.get(), s.path);
  if (lastCheck) {
    s.stream->SetPosition(0);
    lastCheck(*s.stream);
  }

  // Renamed through the handle we hold, so the file renamed is the one written, and no one could
  // take it away in between. The target's name itself is replaced, a link's included; a program
  // running from it cannot be, and the rename fails.
  const size_t nameBytes = s.fullPath.size() * sizeof(wchar_t);
  std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->FileName, s.fullPath.data(), nameBytes);
  if (!::SetFileInformationByHandle(s.file.get(), FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size()))) {
    RaiseOpenError(s.path, ::GetLastError());
  }
  s.committed = true;
  // A file this process still holds open for writing cannot be started.
  s.stream.reset();
  s.file.reset();
}

void CommitOverRunningProgram(TStagedFile& staged, const std::string& path,
                              const std::function<void(TStream&)>& lastCheck) {
  TStagedFile::TImpl& s = *staged.impl_;
  if (s.committed || !s.file) RaiseOpenError(path, ERROR_INVALID_HANDLE);
  if (InspectTarget(s.widePath, s.path) != TTargetKind::Regular) {
    RaiseOpenError(path, ERROR_FILE_NOT_FOUND);
  }
  FlushAsOrdinaryFile(s.file.get(), s.path);
  // No program starts from a file open for writing, and an open handle cannot give up its write
  // access: the file is closed and opened again, for reading and for removal only, sharing
  // nothing but reading. From then until the successor runs from it no one can change, rename or
  // remove it, and the last check reads what will run.
  s.stream.reset();
  s.file.reset();
  const THandle held =
      Own(::CreateFileW(s.stagedPath.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // Whatever stays behind is a leftover for RemoveStaleStagedFiles.
  if (!held) RaiseOpenError(path, ::GetLastError());
  try {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(held.get(), &info)) {
      RaiseOpenError(path, ::GetLastError());
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      RaiseOpenError(path, ERROR_ACCESS_DENIED);
    }
    if (lastCheck) lastCheck(*StreamOn(held.get(), path));
    win32::StartSuccessor(s.stagedPath, s.fullPath, path);
  } catch (...) {
    DeleteThrough(held.get());
    throw;
  }
  // The file is the successor's now: it goes in place or, when that fails, stays as a leftover.
  s.committed = true;
}

void RemoveStaleStagedFiles(const std::string& path) {
  const std::string folder = ExtractFilePath(path);
  const std::string name = path.substr(folder.size());
  if (name.empty()) return;
  const std::wstring wideFolder = folder.empty() ? std::wstring() : WidePath(folder);
  const std::wstring prefix = win32::ToWide(AnsiToWide(StagedPrefix<char>(name)));
  WIN32_FIND_DATAW found{};
  const std::unique_ptr<void, TFindCloser> search([&]() -> HANDLE {
    const HANDLE h = ::FindFirstFileW((wideFolder + L"*").c_str(), &found);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
  }());
  if (!search) return;
  do {
    if (!IsStagedName<wchar_t>(found.cFileName, prefix)) continue;
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
    // A living run holds its file without delete sharing, so asking for DELETE fails on it. The
    // open takes the name itself, never a link's target, and what it opened is judged again.
    const THandle file = Own(::CreateFileW(
        (wideFolder + found.cFileName).c_str(), DELETE | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !::GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        ::GetFileType(file.get()) != FILE_TYPE_DISK) {
      continue;
    }
    DeleteThrough(file.get());
  } while (::FindNextFileW(search.get(), &found));
}

void ReplaceFileContents(const std::string& path, const void* bytes, size_t size) {
  TStagedFile staged(path);
  staged.Write(bytes, size);
  staged.Commit();
}

}  // namespace lumen
