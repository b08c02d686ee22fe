// Reading and checking the signed release a folder serves.
#include "tools/publish-release/signed_folder.h"

#include <algorithm>
#include <exception>

#include "platform/codepage.h"
#include "release/release_error.h"
#include "release/text_fields.h"
#include "release/trust.h"
#include "release/utc_time.h"
#include "tools/common/archive_in_memory.h"
#include "tools/publish-release/folder_files.h"
#include "tools/publish-release/keyset_file.h"
#include "tools/publish-release/release.h"

namespace lumen::tools {

namespace {

constexpr std::string_view kArchiveSuffix = ".zip";
// A SHA-256 digest is 32 bytes, which is 64 hex digits.
constexpr size_t kHexDigits = 64;

std::string SetName(uint64_t version) {
  return "keyset " + std::to_string(version);
}

// From `from` along the folder's key sets up to version `to`, each signed by a threshold of the
// previous set's roots and of its own; none, with the reason, when the way breaks.
std::optional<TKeySet> WalkFolderKeySets(const std::string& folder, const TKeySet& from,
                                         uint64_t to, std::string& problem) {
  // Callers reach this only with `to` above `from.version`, so the difference cannot wrap. For
  // example, from 3 to 5 is 2 steps.
  if (to - from.version > kMaxKeySetSteps) {
    problem = "it names " + SetName(to) + ", more than " + std::to_string(kMaxKeySetSteps) +
              " key sets after " + SetName(from.version);
    return std::nullopt;
  }
  TKeySet current = from;
  // Each set is verified with the roots and root threshold of the one before it. From 3 to 5, the
  // files for 4 and then 5 are read.
  for (uint64_t version = from.version + 1; version <= to; ++version) {
    const std::string name = KeySetFileName(version);
    try {
      const std::string text = ReadKeySetText(folder + "/" + name);
      current = VerifyKeySetStep(text, current.roots, current.rootThreshold, version).keySet;
    } catch (const std::exception& e) {
      // The first step that fails ends the walk; the caller's `problem` names that file, and no
      // key set is returned.
      problem = name + ": " + e.what();
      return std::nullopt;
    }
  }
  return current;
}

std::string_view AsText(TMemoryStream& stream) {
  return std::string_view(reinterpret_cast<const char*>(stream.Memory()),
                          static_cast<size_t>(stream.Size()));
}

}  // namespace

bool IsContentArchiveName(std::string_view name) {
  // The name must be at least 68 characters (64 hex digits plus ".zip") and end in the suffix.
  if (name.size() < kHexDigits + kArchiveSuffix.size() || !name.ends_with(kArchiveSuffix)) {
    return false;
  }
  TSha256Digest digest{};
  // The hex is taken from the 64 characters just before the suffix. For a 72-character name, hexAt
  // = 72 − 4 − 64 = 4. Rebuilding the name with ReleaseArchiveName and comparing it checks the
  // prefix and rejects upper-case hex.
  const size_t hexAt = name.size() - kArchiveSuffix.size() - kHexDigits;
  return ParseLowerHex(name.substr(hexAt, kHexDigits), digest) &&
         ReleaseArchiveName(digest) == name;
}

bool SignedByReleaseKeys(const TSignedReleaseMeta& meta, const TKeySet& keySet) {
  // A set whose threshold exceeds its valid signatures fails even when some signatures are good.
  return CountValidSignatures(meta.body, meta.signatures, keySet.releaseKeys) >=
         keySet.releaseThreshold;
}

TReleaseDescription DescriptionOf(const TReleaseMeta& meta) {
  return {meta.archiveSize, meta.archiveSha256, meta.entrySize, meta.entrySha256, meta.entryMd5};
}

TFolderRelease ReadFolderRelease(const std::string& folder, const TPublisherState& state) {
  TFolderRelease release;
  std::optional<std::string> text;
  try {
    // A file that exists but cannot be read, or is too large, counts as present with a problem.
    // Only an absent file leaves `present` false.
    text = ReadFileIfThere(folder + "/" + kReleaseMetaName, kMaxReleaseMetaBytes, kReleaseMetaName);
  } catch (const std::exception& e) {
    release.present = true;
    release.problem = e.what();
    return release;
  }
  // With no file, the result has `present`, `verified` and `problem` all left at their defaults.
  if (!text) return release;
  release.present = true;
  try {
    release.meta = ParseReleaseMeta(*text);
  } catch (const std::exception& e) {
    release.problem = e.what();
    return release;
  }
  const uint64_t version = release.meta->fields.keySet;
  const TKeySet& current = state.KeySet();
  std::optional<TKeySet> signing;
  // The signing set is chosen in this order: the state's current set, then the set held before
  // this run adopted new ones, then a walk forward to a newer set. Anything older is refused.
  if (version == current.version) {
    signing = current;
  } else if (state.Before() && version == state.Before()->keySet.version) {
    signing = state.Before()->keySet;
  } else if (version > current.version) {
    // On a failed walk, `problem` is set by the walk and `signing` stays empty.
    signing = WalkFolderKeySets(folder, current, version, release.problem);
  } else {
    release.problem = "it is signed under " + SetName(version) + ", older than " +
                      SetName(current.version) + " of the publisher state";
  }
  // An empty `signing` always comes with `problem` already set, and `verified` stays false.
  if (!signing) return release;
  release.verified = SignedByReleaseKeys(*release.meta, *signing);
  if (!release.verified) {
    release.problem = "its signatures do not reach the release threshold of " + SetName(version);
  }
  return release;
}

std::string DescribedFilesFaults(const std::string& archivePath, const std::string& digestPath,
                                 const TReleaseMeta& meta, std::vector<std::string>& faults) {
  // The archive name comes from the metadata's own SHA-256, so a wrong hash there points at a file
  // that is not there.
  const std::string archiveName = ReleaseArchiveName(meta.archiveSha256);
  TMemoryStream entry;
  // Faults in the archive and digest pair itself raise rather than being added to `faults`.
  const std::string md5 = CheckReleasePair(archivePath, digestPath, entry, archiveName);
  TMemoryStream archive;
  try {
    // The whole archive is read again so that its size and SHA-256 can be held against the
    // description.
    archive.LoadFromFile(archivePath);
  } catch (const std::exception& e) {
    throw EReleaseRefused(archiveName + ": " + FailureText(e));
  }
  const std::vector<std::string> found =
      DescriptionFaults(DescriptionOf(meta), AsText(archive), AsText(entry), md5, archiveName);
  faults.insert(faults.end(), found.begin(), found.end());
  // Each listed updater is extracted by its platform's entry name. A failed extraction is recorded
  // as a fault, and the loop moves on to the next build.
  for (const TUpdaterBuild& updater : meta.updaters) {
    const std::string name = UpdaterEntryName(updater.platform);
    TMemoryStream build;
    try {
      TArchiveInMemory(archivePath).Extract(AnsiToWide(name), build);
    } catch (const std::exception& e) {
      faults.push_back(archiveName + ": the updater " + name + ": " + FailureText(e));
      continue;
    }
    // The size is compared first, so a build of the wrong size is not hashed.
    if (static_cast<uint64_t>(build.Size()) != updater.size ||
        Sha256(AsText(build)) != updater.sha256) {
      faults.push_back("the updater for " + updater.platform + " in " + archiveName +
                       " is not the size and SHA-256 the metadata lists");
    }
  }
  return md5;
}

TCheckedSignedRelease CheckSignedRelease(const std::string& folder, const std::string& statePath,
                                         int64_t now) {
  // Failures loading the state raise directly; they are not collected as faults.
  const TPublisherState state = TPublisherState::Load(statePath);
  const std::optional<std::string> text =
      ReadFileIfThere(folder + "/" + kReleaseMetaName, kMaxReleaseMetaBytes, kReleaseMetaName);
  // A missing metadata file is refused at once. Everything after this point is collected into
  // `faults`.
  if (!text) {
    throw EReleaseRefused(
        std::string(kReleaseMetaName) +
        " is missing; updaters that verify signed releases would refuse this one");
  }
  TSignedReleaseMeta signedMeta;
  try {
    signedMeta = ParseReleaseMeta(*text);
  } catch (const std::exception& e) {
    throw EReleaseRefused(std::string(kReleaseMetaName) + ": " + e.what());
  }
  const TReleaseMeta& meta = signedMeta.fields;
  const uint64_t stateVersion = state.KeySet().version;
  std::vector<std::string> faults;

  // Every key set an updater may have to walk, from the first, each against the one before.
  const uint64_t last = std::max(meta.keySet, stateVersion);
  std::optional<TKeySet> signing;
  if (meta.keySet < stateVersion) {
    faults.push_back("it is signed under " + SetName(meta.keySet) + ", older than " +
                     SetName(stateVersion) + " of the publisher state; updaters that hold " +
                     SetName(stateVersion) + " refuse it");
  } else if (last - stateVersion > kMaxKeySetSteps) {
    faults.push_back("it names " + SetName(meta.keySet) + ", too far past " +
                     SetName(stateVersion) + " for updaters to walk");
  } else {
    std::optional<TKeySet> previous;
    // The walk starts at set 1 because an updater may hold any earlier set, and each set must
    // verify against its predecessor.
    for (uint64_t version = 1; version <= last; ++version) {
      const std::string name = KeySetFileName(version);
      try {
        const std::optional<std::string> keySetText =
            ReadFileIfThere(folder + "/" + name, kMaxKeySetBytes, name);
        if (!keySetText) {
          faults.push_back(name +
                           " is missing; updaters that trust an earlier key set cannot "
                           "reach " +
                           SetName(meta.keySet));
          break;
        }
        // Set 1 has no predecessor, so it is parsed to obtain its own roots and then verified
        // against them.
        if (!previous) previous = ParseKeySet(*keySetText).keySet;  // the first signs itself
        previous =
            VerifyKeySetStep(*keySetText, previous->roots, previous->rootThreshold, version).keySet;
        // The folder's copy of the state's set must match the state's bytes exactly, not merely
        // verify.
        if (version == stateVersion && *keySetText != state.Trust().keySetText) {
          faults.push_back(name + " differs from the key set in the publisher state");
        }
      } catch (const std::exception& e) {
        faults.push_back(name + ": " + e.what());
        // A set that cannot be read or verified stops the walk. If this happens before
        // meta.keySet, `signing` stays empty and the signature and key-set expiry checks below are
        // skipped.
        break;
      }
      if (version == meta.keySet) signing = previous;
    }
    // When the metadata names the state's own set, the state's copy is used for signing even if
    // the walk broke earlier.
    if (meta.keySet == stateVersion) signing = state.KeySet();
  }
  if (signing) {
    if (!SignedByReleaseKeys(signedMeta, *signing)) {
      faults.push_back("its signatures do not reach the release threshold of " +
                       SetName(meta.keySet) + " (" + std::to_string(signing->releaseThreshold) +
                       ")");
    }
    // A key set counts as expired at the very second it expires (expires ≤ now).
    if (signing->expires <= now) {
      faults.push_back(SetName(meta.keySet) + " expired at " + FormatUtcTime(signing->expires));
    }
  }
  if (meta.expires <= now) {
    faults.push_back("it expired at " + FormatUtcTime(meta.expires) +
                     "; updaters refuse it until it is refreshed");
  }
  // The serial can go backwards only under the same key set; metadata under a newer set passes
  // this check at any serial.
  if (meta.keySet == stateVersion && meta.serial < state.Serial()) {
    faults.push_back("serial " + std::to_string(meta.serial) + " is below " +
                     std::to_string(state.Serial()) +
                     ", the last one the publisher state signed; updaters that installed that "
                     "one refuse it");
  }
  const std::string archiveName = ReleaseArchiveName(meta.archiveSha256);
  std::string md5;
  try {
    // A fault raised in the archive and digest pair becomes one more entry in `faults`, so it is
    // reported together with the rest.
    md5 = DescribedFilesFaults(folder + "/" + archiveName, folder + "/" + kReleaseDigestName, meta,
                               faults);
  } catch (const std::exception& e) {
    faults.push_back(e.what());
  }
  if (!faults.empty()) {
    throw EReleaseRefused(std::string(kReleaseMetaName) + " does not hold: " + JoinFaults(faults));
  }
  // This is reached only when no fault was found, so the returned md5 is the one from the checked
  // pair.
  return {md5, meta};
}

}  // namespace lumen::tools
