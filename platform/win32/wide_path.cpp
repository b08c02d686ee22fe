// Paths for the W calls. The \\?\ form turns off the system's own clean-up of a path (separators,
// "." and ".."), so it is applied only to a full path the system has already cleaned up.
#include "platform/win32/wide_path.h"

#include <windows.h>

#include <string>

#include "platform/codepage.h"

namespace lumen::win32 {

std::wstring ToWide(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}

std::u16string FromWide(const std::wstring& text) {
  return std::u16string(text.begin(), text.end());
}

std::wstring WidePath(const std::string& path) {
  std::wstring wide = ToWide(AnsiToWide(path));
  // Room for a file name a caller may still append (a staged file's temporary name) keeps short
  // paths on the classic form the whole way.
  constexpr size_t kClassicLimit = MAX_PATH - 16;
  if (wide.size() < kClassicLimit || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace lumen::win32
