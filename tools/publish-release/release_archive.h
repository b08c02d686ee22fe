// The archive a release is served as, made from a build of the companion program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "release/crypto.h"
#include "release/release_meta.h"

namespace lumen::tools {

// A build of the updater for a platform, named on the command line.
struct TUpdaterFile {
  std::string platform;
  std::string path;
};

struct TUpdaterBytes {
  TUpdaterBuild build;  // as the release metadata lists it
  std::string bytes;
};

struct TBuiltRelease {
  std::string executable;               // the program's bytes
  std::string archive;                  // the archive holding it, and the updater builds after it
  std::vector<TUpdaterBytes> updaters;  // ascending by platform
  std::string md5;                      // the program's MD5 as update.md5 holds it
  TSha256Digest entrySha256{};
  TSha256Digest archiveSha256{};
};

// Reads the build at `executablePath` and makes its archive: the deflated entry
// "Lumen_Courier.exe", then each updater build as UpdaterEntryName(platform), each stamped with
// its file's modification time. An empty or unreadable file, a platform name updaters do not
// accept, or one platform given twice is refused.
TBuiltRelease BuildRelease(const std::string& executablePath,
                           const std::vector<TUpdaterFile>& updaters = {});

}  // namespace lumen::tools
