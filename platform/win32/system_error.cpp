// The text of a GetLastError value, in the system's language, as ANSI text; and the error codes
// the portable code names.
#include <windows.h>

#include <string>

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/win32/wide_path.h"

namespace lumen {

std::string SystemErrorText(int systemError) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(systemError), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "System error " + std::to_string(systemError);
  std::wstring text(buffer, length);
  LocalFree(buffer);
  // The system's texts end in a line break, which a message built around them does not want.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  return WideToAnsi(win32::FromWide(text));
}

int DiskFullError() noexcept {
  return ERROR_DISK_FULL;
}

}  // namespace lumen
