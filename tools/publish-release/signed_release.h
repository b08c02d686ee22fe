// Publishing and refreshing signed releases: the archive under its own name, the key sets it
// needs, the signed metadata, and the publisher's state that holds the serial.
//
// Contract: every refusal raises EReleaseRefused before anything is written when it can be found
// then (keys, state, key sets, the folder's release). Files are written under temporary names,
// read back and checked as updaters read them, and renamed into place in this order: archive,
// key sets, publisher state, Lumen_Courier.zip and its version-1 statement, Lumen_Courier.release,
// update.md5. A run killed between any two renames leaves the folder serving the old release or
// the new one whole; the state may then be one serial ahead, which only skips a serial.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "release/release_meta.h"
#include "tools/publish-release/key_files.h"
#include "tools/publish-release/release_archive.h"

namespace lumen::tools {

struct TSignedOptions {
  std::string folder;
  std::vector<TKeyFile> releaseKeys;  // private key files under their ids in the key set
  std::string statePath;
  std::vector<std::string>
      keySetPaths;  // adopted in this order; with newSeries the first starts it
  bool newSeries = false;
  uint64_t firstSerial = 1;
  int64_t expiresInDays = 7;
  // The share of installations whose background checks are offered the release; none: all for a
  // publish, the served release's share for a refresh.
  std::optional<uint32_t> rolloutPercent;
  std::optional<TKeyFile> v1Key;  // also writes the version-1 statement
  // Builds of the updater the archive carries beside the program; each must verify the release.
  std::vector<TUpdaterFile> updaters;
  // Where remarks go that do not stop the run (a folder release that is ignored, files removed).
  std::function<void(const std::string&)> note;
};

struct TSignedOutcome {
  std::string md5;
  TReleaseMeta meta;
  std::string archiveName;
};

// Publishes the build at `executablePath` as the next signed release in options.folder.
TSignedOutcome PublishSignedRelease(const std::string& executablePath,
                                    const TSignedOptions& options);

// Signs the release options.folder serves again, with the next serial, the state's key set, a new
// expiry and options.rolloutPercent when given; the archive and update.md5 stay as they are.
TSignedOutcome RefreshSignedRelease(const TSignedOptions& options);

}  // namespace lumen::tools
