// Internal to the Windows platform code: how the program's 8-bit paths reach the file system.
// Paths are ANSI text like every other 8-bit text of the program, so they are converted with the
// system's ANSI code page to UTF-16 and passed to the W calls; a path too long for the classic
// limit is made absolute and given the \\?\ prefix so that it still opens.
#pragma once

#include <string>

namespace lumen::win32 {

std::wstring WidePath(const std::string& path);

// The UTF-16 texts of the W calls as the u16string the code-page functions take, and back.
std::wstring ToWide(const std::u16string& text);
std::u16string FromWide(const std::wstring& text);

}  // namespace lumen::win32
