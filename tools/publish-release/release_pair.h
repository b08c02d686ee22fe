// Internal to publish-release: the pair check that also hands over the entry it extracted, for the
// statement check that needs its bytes.
#pragma once

#include <string>

#include "platform/stream.h"

namespace lumen::tools {

// CheckReleasePair, leaving the extracted entry in `entry` (which must be empty).
std::string CheckReleasePair(const std::string& archivePath, const std::string& digestPath,
                             TMemoryStream& entry);

}  // namespace lumen::tools
