// zipread's staged output on Windows. A -o file is staged beside its target with TStagedFile; an
// entry for standard output (or for a device such as NUL) waits in a temporary file the system
// deletes when it is closed, whatever ends the process.
#include "tools/zipread/staged_output.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/system.h"
#include "platform/win32/wide_path.h"

namespace lumen::tools {

namespace {

// Standard output gets the entry in pieces of this size once it has passed its checks.
constexpr size_t kCopyPiece = size_t{1} << 20;

int LastError() noexcept {
  return static_cast<int>(GetLastError());
}

// A target that exists and is no file on a disk (NUL, CON, a pipe) is written into, never
// renamed over.
bool RenamedInto(const std::string& target) {
  const HANDLE probe = CreateFileW(win32::WidePath(target).c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return true;
  const bool disk = GetFileType(probe) == FILE_TYPE_DISK;
  CloseHandle(probe);
  return disk;
}

std::wstring TemporaryFolder() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length == 0 || length >= buffer.size()) return L".\\";
  return std::wstring(buffer.data(), length);
}

// A new file of a name nobody holds, deleted by the system once its handle closes.
HANDLE CreateScratchFile(std::string& shownFolder) {
  const std::wstring folder = TemporaryFolder();
  shownFolder = WideToAnsi(win32::FromWide(folder));
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring path = folder + L"zipread-" + std::to_wstring(random()) + L".tmp";
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  throw EFOpenError(shownFolder, LastError());
}

void WriteAll(HANDLE out, const uint8_t* data, size_t size, const std::string& shown) {
  size_t done = 0;
  while (done < size) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(size - done, kCopyPiece));
    DWORD put = 0;
    if (!WriteFile(out, data + done, piece, &put, nullptr)) throw EWriteError(shown, LastError());
    if (put == 0) throw EWriteError(shown, DiskFullError());
    done += put;
  }
}

}  // namespace

struct TStagedOutput::TImpl {
  std::optional<std::string> target;
  std::string shown;
  // Beside a -o file that is renamed into place; otherwise a temporary file copied out.
  std::optional<TStagedFile> staged;
  std::unique_ptr<TFileStream> file;
};

TStagedOutput::TStagedOutput(std::optional<std::string> target) : impl_(std::make_unique<TImpl>()) {
  TImpl& s = *impl_;
  s.target = std::move(target);
  s.shown = s.target ? *s.target : "standard output";
  if (s.target && RenamedInto(*s.target)) {
    s.staged.emplace(*s.target);
    return;
  }
  std::string folder;
  const HANDLE file = CreateScratchFile(folder);
  s.file = std::make_unique<TFileStream>(folder, reinterpret_cast<intptr_t>(file));
}

TStagedOutput::~TStagedOutput() = default;

TStream& TStagedOutput::Stream() noexcept {
  return impl_->staged ? impl_->staged->Stream() : *impl_->file;
}

const std::string& TStagedOutput::Shown() const noexcept {
  return impl_->shown;
}

void TStagedOutput::Publish() {
  TImpl& s = *impl_;
  if (s.staged) {
    s.staged->Commit();
    return;
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const bool own = s.target.has_value();
  if (own) {
    out = CreateFileW(win32::WidePath(*s.target).c_str(), GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) throw EFOpenError(*s.target, LastError());
  }
  try {
    s.file->SetPosition(0);
    std::vector<uint8_t> piece(kCopyPiece);
    for (;;) {
      const int64_t got = s.file->Read(piece.data(), static_cast<int64_t>(piece.size()));
      if (got <= 0) break;
      WriteAll(out, piece.data(), static_cast<size_t>(got), s.shown);
    }
  } catch (...) {
    if (own) CloseHandle(out);
    throw;
  }
  if (own && !CloseHandle(out)) throw EWriteError(s.shown, LastError());
}

}  // namespace lumen::tools
