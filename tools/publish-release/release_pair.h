// Internal to publish-release: the pair check that also hands over the entry it extracted, for the
// checks of signed descriptions that need its bytes, and those checks' shared comparison.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stream.h"
#include "release/crypto.h"

namespace lumen::tools {

// CheckReleasePair, leaving the extracted entry in `entry` (which must be empty); messages name
// the archive `archiveName`, the name it is served under.
std::string CheckReleasePair(const std::string& archivePath, const std::string& digestPath,
                             TMemoryStream& entry, const std::string& archiveName);

// What a signed statement or release metadata says about the files it stands for.
struct TReleaseDescription {
  uint64_t archiveSize = 0;
  TSha256Digest archiveSha256{};
  uint64_t entrySize = 0;
  TSha256Digest entrySha256{};
  std::string entryMd5;
};

// Every way the description disagrees with the archive (served as `archiveName`), the entry in
// it and the digest update.md5 holds, each named by its field.
std::vector<std::string> DescriptionFaults(const TReleaseDescription& description,
                                           std::string_view archive, std::string_view entry,
                                           const std::string& md5, const std::string& archiveName);

// The faults joined into one sentence.
std::string JoinFaults(const std::vector<std::string>& faults);

}  // namespace lumen::tools
