// Path helpers: the folder part of a path, and the running program's own location.
#pragma once

#include <string>

// File names throughout the program are 8-bit text like every other text: ANSI. On Linux they
// reach the kernel byte for byte; on Windows they are converted with the system's ANSI code page
// to UTF-16 and opened with the W calls (platform/win32/wide_path.h), so a name the ANSI code page
// cannot spell cannot be named at all; such a folder is reached by its short 8.3 name.
namespace lumen {

// The path up to and including its last separator: "\", "/", or the colon of a bare drive
// ("D:name" gives "D:"). A path without any gives "". Works on bytes, so any 8-bit encoding
// of the names passes through untouched.
std::string ExtractFilePath(const std::string& fileName);

// The full path of the running executable, as the file system spells it. Raises Exception when
// the system cannot tell.
std::string OwnExecutablePath();

}  // namespace lumen
