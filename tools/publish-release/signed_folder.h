// The signed release a folder serves, read as the publisher must judge it: the metadata, the key
// sets beside it, and the archive it names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "release/release_meta.h"
#include "tools/publish-release/publisher_state.h"
#include "tools/publish-release/release_pair.h"

namespace lumen::tools {

inline constexpr char kReleaseMetaName[] = "Lumen_Courier.release";

// Whether a name is one of the content-addressed archive names ReleaseArchiveName gives.
bool IsContentArchiveName(std::string_view name);

// Whether the set's release keys reached its threshold on `meta`.
bool SignedByReleaseKeys(const TSignedReleaseMeta& meta, const TKeySet& keySet);

TReleaseDescription DescriptionOf(const TReleaseMeta& meta);

// The metadata in a folder, and whether it verified against what the publisher's state trusts.
struct TFolderRelease {
  bool present = false;
  std::optional<TSignedReleaseMeta> meta;  // when it could be read
  bool verified = false;                   // a threshold of its key set's release keys signed it
  std::string problem;                     // why it is not verified
};

// Reads FOLDER/Lumen_Courier.release and verifies it under the key set it names: the state's
// current one, the one held before this run adopted it, or a newer one reached from the state's
// through the key sets published in the folder, each signed by its predecessor's roots.
TFolderRelease ReadFolderRelease(const std::string& folder, const TPublisherState& state);

// The archive at `archivePath` and the digest file at `digestPath`, checked as the updater would
// read them (a fault there raises) and held against the signed description. Returns the MD5 and
// fills `faults` with every way the description disagrees with them.
std::string DescribedFilesFaults(const std::string& archivePath, const std::string& digestPath,
                                 const TReleaseMeta& meta, std::vector<std::string>& faults);

struct TCheckedSignedRelease {
  std::string md5;
  TReleaseMeta meta;
};

// The whole check of a published signed release against the publisher's state at `statePath`,
// at time `now`: every fault is named, not only the first.
TCheckedSignedRelease CheckSignedRelease(const std::string& folder, const std::string& statePath,
                                         int64_t now);

}  // namespace lumen::tools
