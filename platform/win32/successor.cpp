// The two halves of a Windows program replacing its own file: the old one starting the new build
// as its successor, and the successor taking the old one's name once it has ended.
#include "platform/win32/successor.h"

#include <shellapi.h>

#include <cstdint>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exceptions.h"
#include "platform/owned_ptr.h"
#include "platform/staged_names.h"

namespace lumen::win32 {
namespace {

using THandle = TOwnedPtr<void, ::CloseHandle>;
using TArguments = TOwnedPtr<wchar_t*, ::LocalFree>;

// The attribute list that limits what a started process inherits, released however the start
// ends.
class TAttributeList {
 public:
  explicit TAttributeList(DWORD count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    buffer_.resize(size);
    if (size == 0 || !::InitializeProcThreadAttributeList(Get(), count, 0, &size)) {
      buffer_.clear();
    }
  }
  ~TAttributeList() {
    if (!buffer_.empty()) ::DeleteProcThreadAttributeList(Get());
  }
  TAttributeList(const TAttributeList&) = delete;
  TAttributeList& operator=(const TAttributeList&) = delete;

  bool Valid() const noexcept { return !buffer_.empty(); }
  LPPROC_THREAD_ATTRIBUTE_LIST Get() noexcept {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
  }

 private:
  std::vector<unsigned char> buffer_;
};

// The folder part of a path, up to and including its last separator.
std::wstring_view FolderOf(std::wstring_view path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring_view::npos ? std::wstring_view() : path.substr(0, slash + 1);
}

bool SameText(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::optional<std::wstring> ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
  return std::nullopt;
}

bool StillBusy(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION;
}

}  // namespace

void StartSuccessor(const std::wstring& program, const std::wstring& target,
                    const std::string& errorName) {
  // A handle of our own process, which the successor waits on: a process id could be taken by
  // another process once we have ended, a handle keeps naming this one.
  HANDLE self = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), &self,
                         SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0)) {
    throw EFOpenError(errorName, static_cast<int>(::GetLastError()));
  }
  const THandle ownedSelf(self);
  const std::wstring line = L"\"" + program + L"\" " + kTakeOverArgument + L" " +
                            std::to_wstring(reinterpret_cast<uintptr_t>(self)) + L" \"" + target +
                            L"\"";
  std::vector<wchar_t> commandLine(line.begin(), line.end());
  commandLine.push_back(L'\0');

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  DWORD flags = CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | CREATE_DEFAULT_ERROR_MODE;
  // Only the one handle goes to the successor, whatever else of ours is inheritable.
  TAttributeList attributes(1);
  if (attributes.Valid() &&
      ::UpdateProcThreadAttribute(attributes.Get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &self,
                                  sizeof self, nullptr, nullptr)) {
    startup.lpAttributeList = attributes.Get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        nullptr, &startup.StartupInfo, &started)) {
    throw EFOpenError(errorName, static_cast<int>(::GetLastError()));
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
}

bool IsSuccessorOf(const std::wstring& ownPath, const std::wstring& target) {
  const std::wstring_view folder = FolderOf(target);
  const std::wstring_view name = std::wstring_view(target).substr(folder.size());
  const std::wstring_view ownFolder = FolderOf(ownPath);
  return !folder.empty() && !name.empty() && SameText(folder, ownFolder) &&
         IsStagedName<wchar_t>(std::wstring_view(ownPath).substr(ownFolder.size()),
                               StagedPrefix<wchar_t>(name));
}

int TakeName(const std::wstring& ownPath, const std::wstring& target,
             std::chrono::milliseconds patience) {
  if (!IsSuccessorOf(ownPath, target)) return 2;
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(patience.count());
  for (;;) {
    // One rename: until it the old program carries the name, after it this one does.
    if (::MoveFileExW(ownPath.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    const DWORD error = ::GetLastError();
    if (!StillBusy(error) || ::GetTickCount64() >= deadline) return 1;
    ::Sleep(100);
  }
}

std::optional<int> TakeOverIfSuccessor() {
  int count = 0;
  const TArguments arguments(::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (!arguments || count < 2 || std::wcscmp(arguments.get()[1], kTakeOverArgument) != 0) {
    return std::nullopt;
  }
  if (count != 4) return 2;
  const wchar_t* text = arguments.get()[2];
  wchar_t* end = nullptr;
  const unsigned long long value = std::wcstoull(text, &end, 10);
  if (end == text || *end != L'\0') return 2;
  const auto raw = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  // Anything but a process handle, such as a number typed by hand, is refused before it is
  // waited on or closed.
  if (::GetProcessId(raw) == 0) return 2;
  const std::optional<std::wstring> own = ModulePath();
  const std::wstring target = arguments.get()[3];
  if (!own || !IsSuccessorOf(*own, target)) return 2;
  {
    const THandle predecessor(raw);
    if (::WaitForSingleObject(predecessor.get(), INFINITE) != WAIT_OBJECT_0) return 2;
  }
  // The handle is closed first: while a process is still referred to, the system may keep its
  // program's file in use.
  return TakeName(*own, target, std::chrono::seconds(30));
}

}  // namespace lumen::win32
