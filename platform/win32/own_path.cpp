// The running program's own path on Windows.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/win32/wide_path.h"

namespace lumen {

namespace {

std::wstring ModuleFileName() {
  // The call truncates silently apart from its return value, so grow until the path fits; a
  // program may sit deeper than the classic path limit.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      throw Exception("Cannot determine the program's own path. " +
                      SystemErrorText(static_cast<int>(GetLastError())));
    }
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    if (buffer.size() >= 32768) throw Exception("Cannot determine the program's own path.");
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string OwnExecutablePath() {
  std::wstring path = ModuleFileName();
  // The \\?\ form of a long path opens as well without it, through the 8-bit paths' own rule.
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    path = L"\\\\" + path.substr(8);
  } else if (path.rfind(L"\\\\?\\", 0) == 0) {
    path = path.substr(4);
  }
  std::string ansi = WideToAnsi(win32::FromWide(path));
  if (AnsiToWide(ansi) == win32::FromWide(path)) return ansi;
  // A name the ANSI code page cannot spell still has its short 8.3 alias, which is plain ASCII
  // where the volume keeps such names.
  const DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (needed != 0) {
    std::wstring shortPath(needed, L'\0');
    const DWORD length = GetShortPathNameW(path.c_str(), shortPath.data(), needed);
    if (length != 0 && length < needed) {
      shortPath.resize(length);
      ansi = WideToAnsi(win32::FromWide(shortPath));
      if (AnsiToWide(ansi) == win32::FromWide(shortPath)) return ansi;
    }
  }
  throw Exception(
      "Cannot determine the program's own path: its folder's name does not fit the "
      "system's code page.");
}

}  // namespace lumen
