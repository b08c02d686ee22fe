// The archive a release is served as, made from a build of the companion program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "release/crypto.h"

namespace lumen::tools {

struct TBuiltRelease {
  std::string executable;  // the program's bytes
  std::string archive;     // the archive holding it as its one entry
  std::string md5;         // the program's MD5 as update.md5 holds it
  TSha256Digest entrySha256{};
  TSha256Digest archiveSha256{};
};

// Reads the build at `executablePath` and makes its archive: one deflated entry
// "Lumen_Courier.exe", stamped with the build's modification time. An empty or unreadable build
// is refused.
TBuiltRelease BuildRelease(const std::string& executablePath);

}  // namespace lumen::tools
