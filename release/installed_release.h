// The serial of the release that is installed, kept beside the program so that an older (validly
// signed) release is never installed over a newer one.
//
// The file is `<exePath>.release` (Lumen_Courier.exe.release): the decimal serial (1 to 2^63-1,
// no sign, no leading zero) followed by one LF, nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "release/release_error.h"

namespace lumen {

// The path of the serial file for the program at `exePath`.
std::string InstalledSerialPath(const std::string& exePath);

// None when no file is there. A file that is there but not exactly one serial line (or is not a
// regular file, or cannot be read) raises EReleaseRefused: the installation refuses rather than
// guessing which release it has.
std::optional<uint64_t> ReadInstalledSerial(const std::string& exePath);

// Replaces the file atomically (a temporary file in the same folder, renamed over it), so that a
// reader sees the old serial or the new one, never a part. Raises EFOpenError or EWriteError when
// it cannot be written, and EReleaseRefused for serial 0 or above 2^63-1.
void WriteInstalledSerial(const std::string& exePath, uint64_t serial);

// Refuses (EReleaseRefused) a release whose serial is below the installed one; equal is accepted,
// so that reinstalling the same release repairs a damaged program.
void CheckNotDowngrade(std::optional<uint64_t> installedSerial, uint64_t statementSerial);

}  // namespace lumen
